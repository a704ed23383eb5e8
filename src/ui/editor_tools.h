// The pairing of the simulator with the web service's editor pages (the contribution editor and
// the taxi-network editor), the codes it draws, and the editor tools section of the panel. Main
// thread only.
#pragma once
#include <string>
#include <vector>

// Starts a contribution pairing when none is on, else ends it.
void toggleContribMode();
// Starts a taxi-network editor pairing when none is on, else ends it.
void toggleFtgEditor();
// The editor tools section, drawn inside the panel's current window while a pairing is on.
void edToolsUI();

// A contribution pairing code: 32 of "0123456789abcdef". A taxi-network cursor code: 6 of
// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789". Both come from the operating system's random source; empty
// when it failed.
std::string genPairCode();
std::string genCursorCode();

// The contribution editor's page address: pair, icao, the scenery's platform, sig and publisher
// when a publisher is known, and the cursor code when one is given.
std::string contribPageUrl(const std::string& base, const std::string& code, const std::string& icao,
                           const std::string& sig, const std::string& publisher, const std::string& cursor);
// The taxi-network editor's page address: icao, cursor, platform and the publisher when known.
std::string networkPageUrl(const std::string& base, const std::string& icao, const std::string& cursor,
                           const std::string& publisher);
// The address with the values of the named query parameters left out, for the log.
std::string withoutValues(const std::string& url, const std::vector<std::string>& names);
