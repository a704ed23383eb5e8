// The network worker thread: one cycle of beacon, posts, version check, uploads and the
// nearest-airport document, then a sleep that watches the stop flag.
#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The HTTP operations the worker calls (net::* unless a test replaced them before the thread
// starts).
struct NetTransport {
    bool (*get)(const std::string& host, int port, const std::string& path, std::string* outBody,
                const std::string& token);
    bool (*getSlow)(const std::string& host, int port, const std::string& path, std::string* outBody,
                    int timeoutSec);
    bool (*getCond)(const std::string& host, int port, const std::string& path, std::string* outBody,
                    const std::string& token, const std::string& ifNoneMatch, int* outStatus,
                    std::string* outEtag, std::string* outMapRev, int* outRetryAfter);
    bool (*post)(const std::string& host, int port, const std::string& path, const std::string& body,
                 std::string* outBody, const std::string& token, int* outStatus);
    // Why the last operation failed ("time-out", "HTTP 503", ...); may be null.
    std::string (*lastFailure)() = nullptr;
};
extern NetTransport g_netTransport;
// The libcurl client's operations.
NetTransport httpTransport();
// One POST of a JSON body to the service, without token; true on a 2xx.
bool postToService(const std::string& path, const std::string& body);

// Raised by stop; the worker tests it before each cycle and each 100 ms sleep step.
extern std::atomic<bool> g_netStop;
// Set by the panel's reload: forget the followed airport. Exchanged by the worker.
extern std::atomic<bool> g_forceRepoll;
// Set when a contribution pairing is cancelled: forget the geometry signatures.
extern std::atomic<bool> g_contribCancelled;
// Outcome of the last cycle's main request, and the wall-clock second of the last good one
// (written by the worker, read by the main thread's staleness rule and the panel).
extern std::atomic<bool> g_netLive;
extern std::atomic<long long> g_netLastEpoch;
// A newer plug-in version reported by the service (under g_netMtx) and its signal.
extern std::string g_updateVer;
extern std::atomic<bool> g_updateAvail;
// The nearest document's "ftgAvail"; the beacon reports it.
extern std::atomic<bool> g_ftgCapable;
// The vACC "own route only" rule is on, and at which airport (under g_netMtx; worker only).
extern bool g_netFtgOwnOnly;
extern std::string g_netFtgOwnOnlyAt;

// Inputs of the cycle written on the main thread: the FTG session's by the session tick and the
// card, the editor pairing's by its panel switches.
extern std::string g_contribCode;            // contribution pairing code (under g_netMtx)
extern std::atomic<bool> g_ftgEdMode;        // the taxi-network editor pairing is on
extern std::atomic<int> g_ftgSess;           // FTG session: 0 idle, 1 requested, 2 controlled
extern std::string g_ftgSessIcao;            // airport of the request or session (main thread)
extern std::atomic<bool> g_ftgReloadPending; // a scenery reload waits for the pilot

// The web editors' layout-upload requests (the editor pairing sets them): the taxi-network
// editor's (pending flag; root folder and publisher under g_netMtx) and its cursor code and
// airport (under g_netMtx); the contribution editor's backdrop (pending flag, failed tries, root
// folder under g_netMtx).
extern std::atomic<bool> g_aptUpPend;
extern std::string g_aptUpRoot, g_aptUpPub;
extern std::string g_ftgEdCode, g_ftgEdIcao;
extern std::atomic<bool> g_relAptPend;
extern std::string g_relAptRoot;
extern std::atomic<int> g_relAptTries;
// The main thread's current airport, written by applyNet under g_netMtx.
extern std::string g_curIcao;

// One cut taxi-trace segment waiting for upload.
struct TrSeg {
    std::string code;
    std::string icao;
    std::string publisher;
    int tries = 0;
    std::vector<std::pair<double, double>> pts;  // latitude, longitude
};
// Guards the trace segments waiting for upload.
extern std::mutex g_trMtx;
// Segments waiting for the uploader (under g_trMtx; appended by the recorder).
extern std::vector<TrSeg> g_trUpload;

// The link's health for its log line: this cycle's outcome so far, and what the log last said.
struct LinkHealth {
    bool tried = false;    // a request was made this cycle
    bool ok = false;       // one succeeded; the main document's outcome decides when it was fetched
    bool mainDoc = false;  // the main document's outcome is in
    std::string why;       // the reason of the failure that decides
    int failedCycles = 0;  // cycles in a row whose requests failed
    bool loggedUp = true;  // the last line said "back" (or there was none yet)
    std::time_t lineAt = 0;  // when the last line was written
};
// Lines about the link's state are at least this far apart; a change within is told after. The
// link counts as lost after two failed cycles in a row (one failed request is no news).
constexpr std::time_t kLinkLineEverySec = 30;
constexpr int kLinkLostAfterCycles = 2;

// What the worker keeps for its whole life.
struct NetWorkerState {
    std::string netIcao;   // the airport followed; empty = none
    std::string docSig;    // signature of the last nearest-document geometry handed over
    std::string draftSig;  // signature of the last contribution-draft geometry handed over
    bool versionDone = false;
    long long lastFocusSeq = -1;
    // The editor's last goto acted on, and the wall-clock second it came.
    bool gotoTaken = false;
    double gotoLat = 0, gotoLon = 0;
    long long gotoAt = 0;
    std::time_t lastBeacon = 0;
    // The nearest document: its static part, live revisions, 299 s window and ETag cache.
    nlohmann::json nearStatic;  // null = none
    std::string nearMapRev;
    long long nearLiveRev = -1;
    std::time_t nearFullAt = 0;
    std::string nearCondKey;
    std::string nearEtag;
    // The published map: its cache (one request path at a time) and the map source last logged.
    std::string pubKey;
    std::string pubEtag;
    nlohmann::json pubCache;  // null = none
    std::string lastServed;
    // The airport and time of the last FTG network fetch.
    std::string ftgLastTry;
    std::time_t ftgLastTryAt = 0;
    std::string nearCacheBody;  // the text of the stored full document; empty = none
    // The last DELTA merged with the stored static part: its map revision with its hidden and
    // lead-off lists (empty = none since the static part changed), and its geometry signature.
    std::string deltaKey;
    std::string deltaSig;
    LinkHealth link;
    // The answer of the cycle's main document (nearest or contribution draft) and the scratch of
    // its geometry signature, kept from cycle to cycle with their memory: a large answer then
    // costs its parse, not pages taken and given back each time.
    std::string body;
    std::string sig;
};

// The values the beacon reports.
struct BeaconInputs {
    std::string callsign;
    bool ftgCapable = false;
    int ftgSess = 0;
    bool reloadPending = false;
    std::string icao;
    std::string scenery;
    std::string publisher;
    bool havePos = false;
    double lat = 0, lon = 0, aglM = 0, mslM = 0;
};
// The beacon's JSON body (members in name order, heights in whole feet).
std::string beaconBody(const BeaconInputs& in);
// True when the server's version text is newer than ours, component by component.
bool versionNewer(const std::string& server, const std::string& ours);
// The sleep after a cycle, in 100 ms steps.
int sleepSteps(bool contribActive, bool fastPoll, bool edMode, bool isLow);
// An airport code the service may name: 1 to 10 of A-Z a-z 0-9 _ -.
bool validIcao(const std::string& icao);

// The two layout uploads of a cycle (network thread).
void uploadEditorLayout();
void uploadBackdrop(const std::string& contribCode);

// Records a request's outcome for the link's log line; the main document's outcome (mainDoc)
// decides the cycle's.
void noteLink(NetWorkerState& st, bool ok, const std::string& why, bool mainDoc = false);
// Why the transport's last operation failed; the status stands in when the transport cannot say.
std::string transportFailure(int status);
// At the end of a cycle with requests: one INFO line when the link was lost (with the reason) or
// is back, at most one per kLinkLineEverySec.
void reportLink(NetWorkerState& st, std::time_t now);

// Runs one cycle on st and returns the sleep steps it asks for.
int netCycle(NetWorkerState& st);
// The thread body: cycles until g_netStop, pausing between cycles for the steps (100 ms each) the
// cycle asked for; a stop ends the pause at once.
void netWorker();
// The worker's flags, the cycle's inputs (pairing codes, layout uploads, queued posts) and the
// current airport at their start values: an earlier run's stop flag or pairing does not carry over
// (plug-in start, before the thread runs).
void resetNetWorker();
// Start-up: the "web server link enabled" line and the thread, when the link is on (main thread).
void startNetThread();
// Raises g_netStop and wakes the worker out of its pause between cycles.
void raiseNetStop();
// Stop: raise g_netStop, join the thread, then release the HTTP client (main thread).
void stopNetThread();

// The nearest-airport document for the current position (part of the cycle). Returns whether a
// document was obtained; sets fastPoll.
bool fetchNearest(NetWorkerState& st, std::time_t now, bool* fastPoll);
// Hands one nearest document to the readers and slots; returns fastPoll. Throws on a malformed
// member (what was published before stays). knownSig, when given, is the signature of the
// document's geometry; unmerged says the document is a DELTA whose stored geometry (signature
// knownSig) is filled in only when it must be read. The stop flag is looked at between its steps:
// a stop ends it where it is (false).
bool processNearestDoc(NetWorkerState& st, nlohmann::json& doc, const std::string* knownSig = nullptr,
                       bool unmerged = false);
// Forgets the followed airport and asks the main thread to clear it (once per airport).
void dropFollowedAirport(NetWorkerState& st);
// The geometry signature in *out: the compact dumps of holds, thl, rel, leadOn, leadOut joined by
// 0x1F. False when the stop flag rose while it was made (compactDumpsOf).
bool geometrySig(const nlohmann::json& doc, std::string* out);
