// Detection of a VATSIM pilot client (xPilot, swift, XSquawkBox) and its callsign, and the flags
// of the connection gate that decides whether controlled lights show.
#pragma once
#include <atomic>
#include <string>

// A pilot client reports a VATSIM connection. Written by the flight loop; read by every thread.
extern std::atomic<bool> g_vatsimConn;
// The panel's forced connection; cleared by the flight loop when a real link is up. Any thread reads.
extern std::atomic<bool> g_forceConn;
// The panel's exclusion test mode (not saved): lead-on lines count as managed and the put-back
// hides its runs. Written by the panel; any thread reads.
extern std::atomic<bool> g_exclTest;
// Contribution mode, switched in the panel's tools. Any thread reads.
extern std::atomic<bool> g_contribMode;
// The pilot's VATSIM callsign, empty without a link. Written by the flight loop under g_netMtx;
// read under g_netMtx by the network thread and the FTG session.
extern std::string g_callsign;

// The client and callsign step of the flight loop, in two halves so that what follows a link
// coming back runs between them. Main thread.
// Reads the link state into g_vatsimConn (a real link ends a forced connection); true when on.
bool detectVatsimLink();
// The callsign of the first client that offers one, empty without a link, into g_callsign.
void detectCallsign(bool linkIsOn);
// Forgets the looked-up handles, the logged source, the link and the panel's gate flags (plug-in
// start).
void resetVatsimDetection();
