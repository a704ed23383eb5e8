// The reload and its watch. Times are whole wall-clock seconds: the reload stalls the simulator,
// so the frame gap is itself one of the signs that the new scenery is in.
#include "ftg/reload_watch.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/background_ops.h"
#include "ftg/xpilot_bridge.h"
#include "scenery/durable.h"

#include <XPLMUtilities.h>

std::time_t g_reloadAtSec = 0;
std::time_t g_watchReadyAt = 0;
bool g_vatDropNotice = false;
bool g_vatReconnectAsked = false;

namespace {
// The rest of the watch (wall-clock seconds; 0 = unset).
bool g_reloadVatWasOn = false;        // the link was on at the reload or when its operation began
std::time_t g_watchDropAt = 0;        // the link was first seen down after ready
std::time_t g_watchUpAt = 0;          // the link was seen back after a drop
std::time_t g_watchLastTick = 0;      // the previous flight-loop call (every frame, watch or not)

constexpr std::time_t kReadyAfterS = 90;     // the scenery counts as in without any other sign
constexpr std::time_t kStallGapS = 2;        // a frame gap this long: the simulator was loading
constexpr std::time_t kQuietAfterS = 90;     // up this long after ready without a drop: done
constexpr std::time_t kBackForS = 5;         // a return counts once it lasted this long
constexpr std::time_t kGraceLateS = 15;      // a drop seen after ready may still heal this long
constexpr std::time_t kGraceAtReadyS = 3;    // a drop already there at ready
constexpr std::time_t kGoAheadLifeS = 181;
constexpr std::time_t kLinkBackEveryS = 30;  // strictly more than this between two link-back checks

std::time_t s_clearAt = 0;  // the last link-back check

void endWatch()
{
    g_reloadAtSec = 0;
}

void startReload()
{
    g_reloadAtSec = wallNow();
    g_vatReconnectAsked = false;
    g_reloadVatWasOn = g_vatsimConn.load() || g_ftgOpVatWasOn;
    g_sceneryLoaded.exchange(false);
    g_watchReadyAt = g_watchDropAt = g_watchUpAt = 0;
    g_watchLastTick = g_reloadAtSec;
    clearReloadMark();
    if (XPLMCommandRef cmd = XPLMFindCommand("sim/operation/reload_scenery"))
        XPLMCommandOnce(cmd);
    else
        logAt(LOG_INFO, "scenery reload: the simulator has no command sim/operation/reload_scenery - the scenery "
                        "stays as it is until X-Plane reloads it");
}

void expireGoAhead()
{
    if (!g_reloadMarkAt || wallNow() - g_reloadMarkAt < kGoAheadLifeS)
        return;
    const std::string report = xpilotBridgeReport();
    const bool consumed = !g_reloadMarkPath.empty() && !ftg::fileExists(g_reloadMarkPath);
    clearReloadMark();
    logAt(LOG_INFO, std::string("xPilot bridge: still no VATSIM link 3 min after the go-ahead - giving up. Marker was ") +
                        (consumed ? "CONSUMED by the bridge"
                                  : "NEVER TOUCHED - the bridge never looked (not installed, no scheduler, or xPilot "
                                    "restarted)"));
    if (!report.empty())
        SLM_LOG(LOG_DEBUG, "xPilot bridge state: " + report);
    // the card and the panel stop saying the bridge is at work and tell the pilot what is left
    g_vatReconnectAsked = false;
    ftgSetStatus("VATSIM still down 3 min after the go-ahead - the xPilot bridge gave up; reconnect in " +
                 vatClientName());
}

// The first line of the ladder that applies; true when the go-ahead was written.
bool askTheBridge(std::time_t now)
{
    const std::string type = aircraftType();
    bool canReconnect = false;
    if (!g_ftgAutoReconnect) {
        logAt(LOG_INFO, "xPilot bridge: auto-reconnect is off in settings - not asking");
        return false;
    }
    if (!xpilotBridgeAlive(&canReconnect)) {
        logAt(LOG_INFO, "xPilot bridge: not installed, or it has never run (no xpilot.json)");
        return false;
    }
    if (!canReconnect) {
        logAt(LOG_INFO, "xPilot bridge: loaded but holds no session to restore");
        return false;
    }
    if (type.empty()) {
        logAt(LOG_INFO, "xPilot bridge: no aircraft ICAO type - a connect without one is dropped without trace");
        return false;
    }
    if (!writeGoAhead(type, now)) {
        logAt(LOG_INFO, "xPilot bridge: could not write the go-ahead marker");
        return false;
    }
    g_vatReconnectAsked = true;
    logAt(LOG_INFO, "xPilot bridge: go-ahead written (type=" + type + ") - reconnecting the dropped session");
    SLM_LOG(LOG_DEBUG, "xPilot bridge state BEFORE the attempt: " + xpilotBridgeReport());
    ftgSetStatus("VATSIM dropped during the reload - the xPilot bridge is reconnecting you");
    return true;
}

void declareDrop(std::time_t now)
{
    endWatch();
    g_vatDropNotice = true;
    logAt(LOG_INFO, "VATSIM link is DOWN after the scenery reload - ATC cannot see you");
    if (!askTheBridge(now))
        ftgSetStatus("VATSIM disconnected during the reload - reconnect in " + vatClientName());
}

// One frame of the watch; true when it declared a drop.
bool watchTick()
{
    const std::time_t now = wallNow();
    const std::time_t gap = g_watchLastTick ? now - g_watchLastTick : 0;
    g_watchLastTick = now;
    if (!g_reloadAtSec)
        return false;
    if (!g_reloadVatWasOn) {
        endWatch();  // a user who was not connected is not watched
        return false;
    }
    if (!g_watchReadyAt) {
        const bool loaded = g_sceneryLoaded.exchange(false);
        if (!loaded && gap < kStallGapS && now - g_reloadAtSec < kReadyAfterS)
            return false;
        g_watchReadyAt = now;
    }
    const bool up = g_vatsimConn.load();
    if (!g_watchDropAt) {
        if (!up)
            g_watchDropAt = now;
        else if (now - g_watchReadyAt >= kQuietAfterS)
            endWatch();
        return false;
    }
    if (up) {
        if (!g_watchUpAt)
            g_watchUpAt = now;
        if (now - g_watchUpAt >= kBackForS) {
            logAt(LOG_INFO, "VATSIM link came back on its own after the scenery reload (" +
                                std::to_string(static_cast<long long>(g_watchUpAt - g_watchDropAt)) +
                                "s down) - no action needed");
            endWatch();
        }
        return false;
    }
    g_watchUpAt = 0;  // a return must last without a break
    const std::time_t grace = g_watchReadyAt + 1 < g_watchDropAt ? kGraceLateS : kGraceAtReadyS;
    if (now - g_watchDropAt < grace)
        return false;
    declareDrop(now);
    return true;
}

// The client's name without xPilot: the sentence for a user of another client.
std::string otherClientName()
{
    if (g_drSwift)
        return "swift";
    if (g_drXsb)
        return "XSquawkBox";
    return "your VATSIM client";
}
}  // namespace

ReloadWatch reloadWatchState()
{
    if (!g_reloadAtSec)
        return ReloadWatch::idle;
    if (!g_watchReadyAt)
        return ReloadWatch::waitingReady;
    return g_watchDropAt ? ReloadWatch::dropSeen : ReloadWatch::readyNoDrop;
}

bool reloadWatchStep()
{
    if (g_ftgNeedReload.exchange(false))
        startReload();
    expireGoAhead();
    return watchTick();
}

bool reloadLinkBack()
{
    const bool hide = g_vatDropNotice;
    if (g_vatDropNotice) {
        g_vatDropNotice = false;
        ftgSetStatus("VATSIM reconnected");
    }
    const std::time_t now = wallNow();
    if (now - s_clearAt > kLinkBackEveryS) {
        s_clearAt = now;
        if (g_reloadMarkAt)
            logAt(LOG_INFO, "xPilot bridge: VATSIM is back " + std::to_string(static_cast<long long>(now - g_reloadMarkAt)) +
                                "s after the go-ahead - " + xpilotBridgeReport());
        clearReloadMark();
    }
    return hide;
}

void resetReloadWatch()
{
    g_reloadAtSec = g_watchReadyAt = g_watchDropAt = g_watchUpAt = g_watchLastTick = 0;
    g_reloadVatWasOn = false;
    g_vatDropNotice = false;
    g_vatReconnectAsked = false;
    s_clearAt = 0;
    resetBridgeExchange();
}

void reloadWatchStop()
{
    if (g_reloadMarkAt) {
        clearReloadMark();
        logAt(LOG_INFO, "xPilot bridge: plug-in stopping - the outstanding go-ahead is withdrawn");
    }
    endWatch();
    g_vatDropNotice = false;
}

std::string vatClientName()
{
    return g_drXpilot ? "xPilot" : otherClientName();
}

std::string vatDropCardAdvice()
{
    bool canReconnect = false;
    const bool alive = xpilotBridgeAlive(&canReconnect);
    const char* const nothingToRestore = "The bridge is loaded but saw no earlier session, so it has nothing to restore.";
    if (alive && g_vatReconnectAsked)
        return canReconnect ? "Stoplume asked the xPilot bridge to put the same session back - watch xPilot."
                            : nothingToRestore;
    if (alive) {
        if (!canReconnect)
            return nothingToRestore;
        return "Reconnect in " + vatClientName() + " to carry on.";
    }
    if (!g_drXpilot)
        g_drXpilot = XPLMFindDataRef("xpilot/login/status");
    if (g_drXpilot)
        return "Install the xPilot bridge (Stoplume panel) and this can be done for you next time.";
    return "Reconnect in " + otherClientName() + " to carry on.";
}

std::string vatDropPanelAdvice()
{
    if (g_vatReconnectAsked)
        return "The xPilot bridge is putting the same session back - watch its window.";
    if (xpilotBridgeAlive())
        return "Reconnect in xPilot - ATC cannot see you until you do.";
    return "Reconnect in xPilot - ATC cannot see you until you do. (Install the Stoplume xPilot bridge to have this "
           "done for you.)";
}
