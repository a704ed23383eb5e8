// The network worker's cycle: copies, beacon, queued posts, version check, trace uploads, the
// editor link, the main document and the sleep; and the thread's start and stop.
#include "net/worker.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/thread_name.h"
#include "core/vatsim.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "net/published.h"
#include "net/publishers.h"
#include "net/records.h"
#include "net/service.h"
#include "net/slots.h"

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>

using nlohmann::json;

NetTransport httpTransport()
{
    return NetTransport{net::get, net::getSlow, net::getCond, net::post, net::lastFailure};
}

NetTransport g_netTransport = httpTransport();

// Posts with no token and no status pointer; the service's answer is read into a local and
// dropped, so only the transport's boolean reaches the caller.
bool postToService(const std::string& path, const std::string& body)
{
    std::string answer;
    return g_netTransport.post(apiHost(), g_serverPort, path, body, &answer, "", nullptr);
}
std::atomic<bool> g_netStop{false};
std::atomic<bool> g_forceRepoll{false};
std::atomic<bool> g_contribCancelled{false};
std::atomic<bool> g_netLive{false};
std::atomic<long long> g_netLastEpoch{0};
std::string g_updateVer;
std::atomic<bool> g_updateAvail{false};
std::atomic<bool> g_ftgCapable{false};
bool g_netFtgOwnOnly = false;
std::string g_netFtgOwnOnlyAt;

std::string g_contribCode;
std::atomic<bool> g_ftgEdMode{false};
std::atomic<int> g_ftgSess{0};
std::string g_ftgSessIcao;
std::atomic<bool> g_ftgReloadPending{false};
std::atomic<bool> g_aptUpPend{false};
std::string g_aptUpRoot, g_aptUpPub;
std::string g_ftgEdCode, g_ftgEdIcao;
std::atomic<bool> g_relAptPend{false};
std::string g_relAptRoot;
std::atomic<int> g_relAptTries{0};
std::string g_curIcao;
std::mutex g_trMtx;
std::vector<TrSeg> g_trUpload;

namespace {
constexpr double kLowAglM = 304.8;  // 1000 ft

// The thread running netWorker (main thread starts and joins it).
std::thread g_netThread;

// Sends at most one beacon per 20 s: it goes out only when more than 19 s have passed since
// `lastBeacon`. The stamp is set before the post, so a slow post cannot cause a second send on the
// next cycle.
void sendBeacon(NetWorkerState& st, const std::string& callsign, std::time_t now)
{
    if (!g_serverOn.load() || callsign.empty() || now - st.lastBeacon <= 19)
        return;
    st.lastBeacon = now;
    BeaconInputs in;
    in.callsign = callsign;
    in.ftgCapable = g_ftgCapable.load();
    in.ftgSess = g_ftgSess.load();
    in.reloadPending = g_ftgReloadPending.load();
    in.icao = st.netIcao;
    // Scenery is reported only when the pack recorded under g_netMtx belongs to the airport being
    // followed, so a pack left from an earlier airport is never sent with a new code.
    if (!st.netIcao.empty()) {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            if (g_sceneryPackIcao == st.netIcao)
                in.scenery = g_sceneryPack;
        }
        in.publisher = publisherForIcao(st.netIcao);
    }
    in.havePos = g_havePos.load();
    in.lat = g_acLat.load();
    in.lon = g_acLon.load();
    in.aglM = g_acAgl.load();
    in.mslM = g_acMsl.load();
    const bool ok = postToService(ep::kBeacon, beaconBody(in));
    noteLink(st, ok, ok ? std::string() : transportFailure(0));
    if (!ok)
        st.lastBeacon = now - 15;  // try again 5 s later
}

// Asks for the version until one GET succeeds, then stops for the rest of the worker's life. A
// reply that is malformed, has no version or is not newer still counts as done; only a failed
// request is retried on later cycles.
void checkVersion(NetWorkerState& st, bool* cycleOk)
{
    if (st.versionDone || !g_serverOn.load())
        return;
    std::string body;
    if (!g_netTransport.get(apiHost(), g_serverPort, ep::kVersion, &body, "")) {
        noteLink(st, false, transportFailure(0));
        return;
    }
    noteLink(st, true, std::string());
    st.versionDone = true;
    *cycleOk = true;
    json doc = parseAnswer(body);
    if (doc.is_discarded() || !doc.is_object())
        return;
    auto it = doc.find("version");
    if (it == doc.end() || !it->is_string())
        return;
    std::string ver = it->get<std::string>();
    if (ver.empty() || !versionNewer(ver, kPluginVersion))
        return;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // The text is stored under g_netMtx before the flag is raised, so a reader that sees the
        // flag and then takes the lock finds the version.
        g_updateVer = ver;
    }
    g_updateAvail.exchange(true);
}

std::string traceBody(const TrSeg& seg, const std::string& callsign)
{
    json pts = json::array();
    for (const auto& p : seg.pts)
        pts.push_back(json::array({p.first, p.second}));
    // With no callsign, the segment's own code stands in. Points go out as `[lat, lon]` pairs in
    // recorded order.
    json body = {{"callsign", callsign.empty() ? seg.code : callsign},
                 {"code", seg.code},
                 {"icao", seg.icao},
                 {"platform", "xplane"},
                 {"publisher", seg.publisher},
                 {"pts", std::move(pts)}};
    return compactDump(body);
}

void uploadTraces(const std::string& callsign)
{
    std::vector<TrSeg> segs;
    {
        std::lock_guard<std::mutex> lk(g_trMtx);
        // The queue is swapped out under the lock, so the recorder can keep appending while the
        // slow posts run unlocked.
        segs.swap(g_trUpload);
    }
    if (segs.empty())
        return;
    std::vector<TrSeg> kept;
    for (TrSeg& seg : segs) {
        if (postToService(ep::kFtgTrace, traceBody(seg, callsign))) {
            SLM_LOG(LOG_DEBUG, "FTG trace: uploaded segment (" + std::to_string(seg.pts.size()) + " pts)");
        } else if (++seg.tries > 9) {
            logAt(LOG_INFO, "FTG trace: upload failed 10x - segment dropped");
        } else {
            kept.push_back(std::move(seg));
        }
    }
    std::lock_guard<std::mutex> lk(g_trMtx);
    // Segments that failed are appended after any the recorder queued during the posts. A retried
    // segment can therefore be sent after newer ones.
    g_trUpload.insert(g_trUpload.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

// The pause between cycles: one wait with a deadline, ended early by stopNetThread's notify. The
// stop flag is tested under s_sleepMtx, and stop raises it under the same lock, so a stop raised
// just before the wait cannot be missed.
std::mutex s_sleepMtx;
std::condition_variable s_sleepCv;

void sleepFor(int steps)
{
    // Each step is 100 ms, so 30 steps give a 3 s deadline. The predicate is checked before
    // waiting, so a stop already raised returns at once; spurious wakeups are waited out again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100) * steps;
    std::unique_lock<std::mutex> lk(s_sleepMtx);
    s_sleepCv.wait_until(lk, until, [] { return g_netStop.load(); });
}

}  // namespace

std::string beaconBody(const BeaconInputs& in)
{
    json b;
    b["callsign"] = in.callsign;
    b["sim"] = "X-Plane";
    b["version"] = kPluginVersion;
    b["ftg"] = in.ftgCapable;
    // Precedence runs controlled, then prompt, then reload-pending, then idle. A pending reload
    // shows only when no session is requested or running.
    b["ftgState"] = in.ftgSess == 2   ? "controlled"
                    : in.ftgSess == 1 ? "prompt"
                    : in.reloadPending ? "reload-pending"
                                       : "idle";
    if (!in.icao.empty()) {
        b["icao"] = in.icao;
        if (!in.scenery.empty())
            b["scenery"] = in.scenery;
        if (!in.publisher.empty())
            b["publisher"] = in.publisher;
    }
    if (in.havePos) {
        b["lat"] = in.lat;
        b["lon"] = in.lon;
        // Metres to whole feet, rounded: the low-level limit of 304.8 m times 3.28084 gives
        // 1000.0, which becomes 1000.
        b["agl"] = std::lround(in.aglM * 3.28084);
        b["msl"] = std::lround(in.mslM * 3.28084);
    }
    return compactDump(b);
}

// Compares components split at dots from left to right, and a missing component counts as 0. So
// "1.10" beats "1.9" (10 > 9), while "1.2" against "1.2.0" is not newer. Non-digits inside a
// component are skipped, so "2a" reads as 2. Digits stop adding once the value reaches 10^12.
bool versionNewer(const std::string& server, const std::string& ours)
{
    size_t a = 0, b = 0;
    while (a < server.size() || b < ours.size()) {
        auto component = [](const std::string& s, size_t& at) {
            long long v = 0;
            for (; at < s.size() && s[at] != '.'; ++at)
                if (s[at] >= '0' && s[at] <= '9' && v < 1000000000000LL)
                    v = v * 10 + (s[at] - '0');
            if (at < s.size())
                ++at;  // the dot
            return v;
        };
        long long x = component(server, a), y = component(ours, b);
        if (x != y)
            return x > y;
    }
    return false;
}

int sleepSteps(bool contribActive, bool fastPoll, bool edMode, bool isLow)
{
    // Precedence decides the pause: 0.6 s while pairing or fast-polling, 1 s in editor mode, 1.5 s
    // when low, and 3 s otherwise.
    if (contribActive || fastPoll)
        return 6;
    if (edMode)
        return 10;
    if (isLow)
        return 15;
    return 30;
}

bool validIcao(const std::string& icao)
{
    if (icao.empty() || icao.size() > 10)
        return false;
    for (char c : icao) {
        // Only ASCII letters, digits, '_' and '-' pass; any byte above 127 is rejected.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void noteLink(NetWorkerState& st, bool ok, const std::string& why, bool mainDoc)
{
    LinkHealth& l = st.link;
    // Once the main document's outcome is in, later notes in the same cycle change nothing.
    if (l.mainDoc)
        return;
    // The first note of a cycle, or the first success after failures, sets the outcome. A failure
    // after a success leaves ok standing. Example: a beacon fails, then the version check
    // succeeds, so ok becomes true and the reason is cleared.
    if (mainDoc || !l.tried || (ok && !l.ok)) {
        l.ok = ok;
        l.why = why;
    } else if (!ok && !l.ok) {
        // While every request so far has failed, the latest failure's reason replaces the earlier
        // one.
        l.why = why;
    }
    l.tried = true;
    l.mainDoc = mainDoc;
}

std::string transportFailure(int status)
{
    std::string why = g_netTransport.lastFailure ? g_netTransport.lastFailure() : std::string();
    if (!why.empty())
        return why;
    return status > 0 ? "HTTP " + std::to_string(status) : std::string("no answer");
}

void reportLink(NetWorkerState& st, std::time_t now)
{
    LinkHealth& l = st.link;
    const bool tried = l.tried, up = l.ok;
    const std::string why = l.why;
    // The cycle's fields are cleared before any test, so each cycle starts afresh even when
    // nothing is logged.
    l.tried = l.ok = l.mainDoc = false;
    l.why.clear();
    if (!tried)
        return;
    // A cycle without requests returned above, so it neither resets nor extends the run of
    // failures.
    l.failedCycles = up ? 0 : l.failedCycles + 1;
    if (!up && l.failedCycles < kLinkLostAfterCycles)
        return;
    // A line is written only when the state differs from the last line, and at most one per
    // interval. A change held back by the interval is written on a later cycle, because `loggedUp`
    // still differs then. Since `loggedUp` starts true, a first success writes nothing.
    if (up == l.loggedUp || (l.lineAt != 0 && now - l.lineAt < kLinkLineEverySec))
        return;
    logAt(LOG_INFO, up ? std::string("web service link back") : "web service link lost: " + why);
    l.loggedUp = up;
    l.lineAt = now;
}

int netCycle(NetWorkerState& st)
{
    // 1. forgetting on request
    if (g_forceRepoll.exchange(false)) {
        st.netIcao.clear();
        st.docSig.clear();
        st.draftSig.clear();
        logAt(LOG_INFO, "manual reload: re-detecting nearest airport");
    }
    if (g_contribCancelled.exchange(false)) {
        st.docSig.clear();
        st.draftSig.clear();
    }
    // 2. copies
    std::string contribCode, callsign;
    std::vector<std::pair<std::string, std::string>> posts;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        contribCode = g_contribCode;
        // Queued posts are taken out here and tried once each; a failed one is not queued again.
        posts.swap(g_postQueue);
        callsign = g_callsign;
    }
    // Pairing counts as active only when both the mode is on and a code is set.
    bool contribActive = g_contribMode.load() && !contribCode.empty();
    const std::time_t now = wallNow();
    // 3. beacon
    sendBeacon(st, callsign, now);
    // 4. height
    const bool isLow = g_havePos.load() && g_acAgl.load() < kLowAglM;
    // 5. queued posts, each once; the stop flag is tested between the steps
    bool cycleOk = false;
    for (const auto& p : posts) {
        if (g_netStop.load())
            return 0;
        const bool ok = postToService(p.first, p.second);
        noteLink(st, ok, ok ? std::string() : transportFailure(0));
        cycleOk = cycleOk || ok;
    }
    if (g_netStop.load())
        return 0;
    // 6. version check
    checkVersion(st, &cycleOk);
    if (g_netStop.load())
        return 0;
    // 7. trace uploads
    uploadTraces(callsign);
    if (g_netStop.load())
        return 0;
    // 8, 9. layout uploads for the web editors
    uploadEditorLayout();
    uploadBackdrop(contribCode);
    if (g_netStop.load())
        return 0;
    // 10. the editor link: cursor, authoring mode, taxi-network draft
    serveEditorLink(st, contribCode, &cycleOk);
    if (g_netStop.load())
        return 0;
    // 11. the main document
    bool fastPoll = false;
    // The draft takes precedence over the nearest document. The nearest document is fetched only
    // below 1000 ft AGL with the server on; otherwise the followed airport is dropped.
    // `fetchContribDraft` may clear `contribActive`, which then shortens or lengthens the pause.
    if (contribActive) {
        fetchContribDraft(st, contribCode, &contribActive, &cycleOk);
    } else if (isLow && g_serverOn.load()) {
        if (fetchNearest(st, now, &fastPoll))
            cycleOk = true;
    } else {
        dropFollowedAirport(st);
    }
    if (g_netStop.load())
        return 0;
    // 12. the published FTG network, when the FTG code wants one
    fetchFtgNetwork(st, now);
    // 13. end of cycle
    g_netLive.store(cycleOk);
    if (cycleOk)
        g_netLastEpoch.store(static_cast<long long>(wallNow()));
    // The clock is read again after the requests, so the interval between log lines is measured at
    // the cycle's end.
    reportLink(st, wallNow());
    return sleepSteps(contribActive, fastPoll, g_ftgEdMode.load(), isLow);
}

void netWorker()
{
    NetWorkerState st;
    while (!g_netStop.load()) {
        // If the cycle throws, `steps` stays 30 and the worker waits 3 s. `st` survives, so the
        // next cycle continues with its caches.
        int steps = 30;
        try {
            steps = netCycle(st);
        } catch (const std::exception& e) {
            logAt(LOG_INFO, std::string("network thread error: ") + e.what());
        } catch (...) {
            logAt(LOG_INFO, "network thread error");
        }
        sleepFor(steps);
    }
}

void startNetThread()
{
    // Does nothing when the link is off or a thread already runs.
    if (!g_serverOn.load() || g_netThread.joinable())
        return;
    SLM_LOG(LOG_DEBUG, std::string("web server link enabled: ") + (g_serverPort == 443 ? "https://" : "http://") +
                           g_serverHost + ":" + std::to_string(g_serverPort));
    // The flag is cleared before the thread starts; otherwise a stop left from an earlier run
    // would end the loop at once.
    g_netStop.store(false);
    net::setAbortFlag(&g_netStop);  // a stop aborts the transfer in progress
    g_netThread = std::thread([] {
        nameThisThread("Stoplume-net");
        netWorker();
    });
}

void resetNetWorker()
{
    g_netStop.store(false);
    g_forceRepoll.store(false);
    g_contribCancelled.store(false);
    g_netLive.store(false);
    g_netLastEpoch.store(0);
    g_updateAvail.store(false);
    g_ftgCapable.store(false);
    g_netFtgOwnOnly = false;
    g_netFtgOwnOnlyAt.clear();
    g_ftgEdMode.store(false);
    g_aptUpPend.store(false);
    g_relAptPend.store(false);
    g_relAptTries.store(0);
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_updateVer.clear();
    g_contribCode.clear();
    g_aptUpRoot.clear();
    g_aptUpPub.clear();
    g_ftgEdCode.clear();
    g_ftgEdIcao.clear();
    g_relAptRoot.clear();
    g_curIcao.clear();
    g_postQueue.clear();
}

void raiseNetStop()
{
    {
        // The flag is stored under the sleep mutex so the worker cannot test it and then start
        // waiting after the notify.
        std::lock_guard<std::mutex> lk(s_sleepMtx);
        g_netStop.store(true);
    }
    s_sleepCv.notify_all();
    net::wakeTransfer();  // a transfer waiting for a silent peer ends now
}

void stopNetThread()
{
    raiseNetStop();
    if (g_netThread.joinable())
        g_netThread.join();
    // The shutdown comes after the join, once the worker can no longer use the client.
    net::httpShutdown();  // no transfer can run any more
}
