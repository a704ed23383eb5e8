// The exchange with the xPilot bridge, a companion plug-in of the pilot client in the same
// simulator: the status file it writes, and the go-ahead markers this plug-in writes and removes
// so that it reconnects a VATSIM session a scenery reload dropped. Main thread only.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

// The files in slmAppDataDir().
constexpr const char* kBridgeStatusFile = "xpilot.json";
constexpr const char* kGoAheadFile = "xpilot-reload.json";    // plain text: the aircraft type
constexpr const char* kGoAheadTypedPrefix = "xpilot-reload-";  // + type + ".json", empty
// The status file is a few hundred bytes; a bigger one is not read, so that its parse cannot stall
// a frame (the card asks for it while it shows the drop notice: it is read again only when its size
// or modification time changed).
constexpr std::size_t kBridgeStatusMaxBytes = 64u << 10;
// Each text of the status file goes into the log at most this long, control bytes replaced.
constexpr std::size_t kBridgeTextMax = 128;

// When the go-ahead was written (wall-clock seconds); 0 = none outstanding.
extern std::time_t g_reloadMarkAt;
// The per-type marker of the outstanding go-ahead; empty when none.
extern std::string g_reloadMarkPath;

// True when the bridge has run: its status file parses as an object whose "ts" is above 0. Then
// *canReconnect (when given) receives "canReconnect". Any failure gives false and leaves it alone.
bool xpilotBridgeAlive(bool* canReconnect = nullptr);
// A one-line summary of the status file for the log; empty when it cannot be read.
std::string xpilotBridgeReport();
// Removes the plain marker and the outstanding per-type one (missing files are no error) and
// forgets the go-ahead.
void clearReloadMark();
// Writes the go-ahead for an aircraft type: the empty per-type marker first, then the plain one
// holding the type; each through a temporary file renamed in place, so that the bridge never reads
// one half-written. False when there is no folder or the per-type marker could not be written (a
// failure of the plain one is not reported). Records the outstanding go-ahead at now.
bool writeGoAhead(const std::string& type, std::time_t now);

// The aircraft type as the bridge wants it: A-Z and 0-9 kept, a-z made capitals, every other byte
// skipped, up to the first zero byte and at most 8 characters.
std::string aircraftTypeOf(const char* bytes, std::size_t n);
// The type from the simulator's ICAO type dataref (looked up once); empty without it.
std::string aircraftType();

// Forgets the go-ahead, the dataref lookup and the status file as last read (plug-in start).
void resetBridgeExchange();
