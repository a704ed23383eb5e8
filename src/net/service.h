// Where the web service's requests go: hosts, page addresses, the endpoint catalogue and the
// queue that carries main-thread posts to the network thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

// The plug-in version the service is told and compared with: project(... VERSION ...) in
// CMakeLists.txt, handed to every layer as STOPLUME_VERSION.
#ifndef STOPLUME_VERSION
#error "STOPLUME_VERSION is defined by the build (src/CMakeLists.txt)"
#endif
constexpr const char* kPluginVersion = STOPLUME_VERSION;
// The API sub-host used while server_host is the built-in default host.
constexpr const char* kDefaultApiHost = "api.localhost";

// Queued (path, JSON body) posts in queue order. Under g_netMtx; appended by netPost on any
// thread, taken over whole by the network thread every cycle.
extern std::vector<std::pair<std::string, std::string>> g_postQueue;

// The host of every API request: server_host, or the API sub-host for the default host.
std::string apiHost();
// The start of every browser page address: scheme by port, server_host, ":port" unless 80 or 443.
std::string baseUrl();
// Percent-encodes a query value: A-Z a-z 0-9 - . _ ~ stay, every other byte is %XX (upper case).
std::string urlEncode(const std::string& text);
// Queues one POST for the network thread; dropped at once while the web link is off.
void netPost(const std::string& path, const std::string& body);

// The web service's endpoints. ICAO and pairing codes go in unencoded (they are checked where
// they are taken in); publisher names always pass through urlEncode.
namespace ep {
constexpr const char* kBeacon = "/api/beacon";
constexpr const char* kVersion = "/api/version?platform=xplane";
constexpr const char* kFtgTrace = "/api/ftg/trace";
constexpr const char* kFtgAptdat = "/api/ftg/aptdat";
constexpr const char* kPluginAptdat = "/api/plugin/aptdat";
constexpr const char* kFtgCursor = "/api/ftg/cursor";
constexpr int kLongPollWaitSec = 8;      // "&wait=" of the live long poll
constexpr int kLongPollTimeoutSec = 14;  // its total time-out

// Browser pages, on baseUrl().
constexpr const char* kPageDownloads = "/dashboard#downloads";
constexpr const char* kPageEditPair = "/console/edit.html?pair=";
constexpr const char* kPageNetworkIcao = "/console/network.html?icao=";

// "/api/nearest?lat=%.6f&lon=%.6f", written without the process locale.
std::string nearest(double lat, double lon);
// The live form of a nearest path: + "&live=1&mapRev=" + rev.
std::string nearestLive(const std::string& nearestPath, const std::string& mapRev);
// The long poll of a live path: + "&liveRev=" + n + "&wait=8".
std::string nearestLongPoll(const std::string& livePath, long long liveRev);
std::string publishers(const std::string& icao);
std::string published(const std::string& icao, const std::string& publisher);
// "/api/ftg/<ICAO>/net?platform=xplane", with "&publisher=" when one is given.
std::string ftgNet(const std::string& icao, const std::string& publisher);
std::string ftgNetDraft(const std::string& edIcao);
std::string ftgRespond(const std::string& icao);
std::string pluginDraft(const std::string& code);
// "/api/plugin/draft/<CODE>/" + what ("plugin-mode", "plugin-holds", "plugin-focus").
std::string pluginDraftPost(const std::string& code, const char* what);
}  // namespace ep
