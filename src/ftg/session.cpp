// The session tick: the airport's cut state and strings kept current, the move between idle,
// requested and controlled, the answers to the service, and the hand-over to the draw step.
#include "ftg/session.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/background_ops.h"
#include "ftg/greens.h"
#include "ftg/lifecycle_restore.h"
#include "ftg/manifest_view.h"
#include "ftg/route.h"
#include "ftg/strings.h"
#include "lights/placement.h"
#include "net/service.h"
#include "net/slots.h"
#include "scenery/durable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

bool g_ftgAwaitAccept = false;
std::string g_ftgReloadFile, g_ftgReloadIcao;
bool g_ftgEndNotice = false;
int g_ftgState = 0;
std::string g_ftgStateIcao;
bool g_ftgLauncherOwns = false;

FtgCardOps ftgNoCard()
{
    return {[](int, int) {}, [](int, int) {}, [](int, int) {}, [] {}, [] { return true; }, [] {}};
}

FtgCardOps g_ftgCard = ftgNoCard();

namespace {
// The wall-clock second the accept was sent (g_ftgAwaitAccept).
std::time_t g_ftgAwaitSince = 0;
// Controlled without the published network since this wall-clock second (0 = not waiting), and
// whether the notice about it was given.
std::time_t g_ftgCtrlSince = 0;
bool g_ftgStarve = false;

constexpr std::time_t kConfirmWaitSec = 16;  // an accept not confirmed by then is dropped
constexpr std::time_t kStarveSec = 30;       // controlled without the network this long: say so
constexpr double kLowAglM = 304.8;           // other aircraft's greens only below 1000 ft

bool s_wasLit = false;  // greens were drawn by an earlier tick
// The request the pilot rejected (airport and callsign), kept until the service stops listing it.
std::string s_declinedIcao, s_declinedCallsign;
// The airport whose session ended while an operation ran: its cut is offered for restore once the
// operation has finished.
std::string s_offerAfterOp;

// What a tick reads from the network thread's hand-over: copied when g_ftgListsSet was raised,
// kept from the last copy otherwise. The timers of the session are the tick's own and run on.
struct TickView {
    std::vector<std::string> requests, active;
    std::string callsign;
    bool othersAny = false;  // some route or green of another aircraft is published
};
TickView s_view;

const TickView& currentLists()
{
    // lowered before the copy: lists stored meanwhile raise it again for the next tick
    if (g_ftgListsSet.exchange(false)) {
        std::lock_guard<std::mutex> lk(g_netMtx);
        s_view.requests = g_netFtgRequests;
        s_view.active = g_netFtgActive;
        s_view.callsign = g_callsign;
        s_view.othersAny = !g_netFtgRoutes.empty() || !g_netFtgGreens.empty();
    }
    return s_view;
}

bool listed(const std::vector<std::string>& list, const std::string& callsign)
{
    return !list.empty() && std::find(list.begin(), list.end(), callsign) != list.end();
}

// No strings are loaded, and no read of the local file is under way that may bring some.
bool noLocalStrings()
{
    return g_ftgStrs.empty() && !ftgStringLoadPending();
}

bool cutInPlace(const std::string& airport)
{
    return g_ftgState == 1 && g_ftgStateIcao == airport;
}

void startConfirmWait()
{
    g_ftgAwaitAccept = true;
    g_ftgAwaitSince = wallNow();
}

void setSession(int state)
{
    g_ftgSess.store(state);
    if (state != 1)
        g_ftgAwaitAccept = false;  // an accept only waits while the request stands
}

// Whenever greens stop showing, the junction arcs go dark with the strings: an arc left alone
// would still lead round a corner that nobody guides any more.
void darkenEverything()
{
    ftgDarkenLit();
    ftgDestroyArcs();
}

void showControlledBar()
{
    if (g_ftgHideCard)
        g_ftgCard.hide();
    else
        g_ftgCard.showTopLeft(kFtgCardBarW, kFtgCardBarH);
}

// No airport or no callsign: whatever was shown goes, and the session with it.
void offlineStep()
{
    const int sess = g_ftgSess.load();
    if (sess == 2)
        ftgSetStatus("FTG session ended (offline)");
    if (sess != 0) {
        g_ftgCard.hide();
        darkenEverything();
        g_ftgStrsSrv = false;
        g_ftgStrsIcao.clear();
        g_ftgStrsRev.clear();
        setSession(0);
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvWant.clear();
    }
    if (s_wasLit) {
        // other aircraft's greens drawn while idle are no longer driven by anyone either
        s_wasLit = false;
        darkenEverything();
        ftgServerDrop();
    }
    g_ftgAwaitAccept = false;
    g_ftgCtrlSince = 0;
    g_ftgStarve = false;
}

// The manifest's view that the airport's cut state was taken from.
unsigned s_stateViewGen = 0;

void airportStep(const std::string& airport)
{
    // a view read in the background since: the state is taken again from it
    if (g_ftgStateDirty.exchange(false) || s_stateViewGen != g_ftgManifestGen)
        g_ftgStateIcao.clear();
    ftgTakeScanReload();
    if (g_ftgStateIcao != airport) {
        std::string file;
        const FtgManifestView& view = ftgManifestView();
        g_ftgState = ftgCutStateIn(view, airport, file);
        g_ftgLauncherOwns = ftgLauncherOwnsIn(view, airport);
        g_ftgStateIcao = airport;
        s_stateViewGen = g_ftgManifestGen;
    }
    if (g_ftgStrsIcao != airport)
        ftgLoadStringsInBackground(airport);
}

// Other aircraft's greens may be shown.
bool othersShown(const std::string& airport, bool any)
{
    const bool gate = g_vatsimConn.load() || g_forceConn.load() || g_contribMode.load();
    return any && g_ftgSess.load() != 2 && !g_ftgHideOthers && gate && g_acAgl.load() < kLowAglM &&
           !cutInPlace(airport);
}

// A rejected request stays unanswered while the service still lists it.
bool stillDeclined(const std::string& airport, const std::string& callsign, bool requested)
{
    if (s_declinedIcao.empty())
        return false;
    if (s_declinedIcao != airport || s_declinedCallsign != callsign || !requested) {
        s_declinedIcao.clear();
        s_declinedCallsign.clear();
        return false;
    }
    return true;
}

void logRequest(const std::string& callsign, const std::string& airport, const char* tail)
{
    logAt(LOG_INFO, "FTG: ATC requests control of " + callsign + " at " + airport + tail);
}

void answerRequest(const std::string& airport, const std::string& callsign)
{
    g_ftgSessIcao = airport;
    setSession(1);
    const bool ready = cutInPlace(airport) || g_ftgLauncherOwns;
    if (g_ftgAutoAccept == 0) {
        g_ftgCard.show(kFtgCardReqW, ready ? kFtgCardReqReadyH : kFtgCardReqH);
        logRequest(callsign, airport, "");
        return;
    }
    ftgRespond(airport, callsign, true);
    if (g_ftgAutoAccept == 1 && !ready) {
        // a refused cut leaves the starter's reason on the status line
        if (ftgKickSuppress(airport)) {
            ftgSetStatus("ATC requested FTG - auto-accepted (reloading scenery)");
            logRequest(callsign, airport, " - auto-accepted (reload)");
        } else {
            logRequest(callsign, airport, " - auto-accepted");
        }
    } else {
        if (noLocalStrings())
            ftgKickScan(airport);
        ftgSetStatus("ATC requested FTG - auto-accepted");
        logRequest(callsign, airport, " - auto-accepted");
    }
    startConfirmWait();
}

// The plug-in's cut of the airport as the manifest records it: its apt.dat, or empty for none (or
// the launcher's).
std::string pluginCutFile(const std::string& airport)
{
    std::string file;
    if (airport.empty())
        return "";
    const FtgManifestView& view = ftgManifestView();
    if (ftgLauncherOwnsIn(view, airport) || ftgCutStateIn(view, airport, file) == 0)
        return "";
    return file;
}

void offerRestore(const std::string& airport, const std::string& file)
{
    g_ftgReloadPending.store(true);
    g_ftgReloadFile = file;
    g_ftgReloadIcao = airport;
    ftgSetStatus("ATC cancelled FTG - click Reload Scenery when ready to revert to original lighting");
    // centred, not grown from the controlled bar's corner: there it would cover the panel's header
    g_ftgCard.show(kFtgCardEndW, kFtgCardEndH);
    g_ftgEndNotice = true;
    if (!g_ftgCard.panelVisible())
        g_ftgCard.panelToggle();
}

// A session ended (or never started) at airport: when the plug-in cut it, the restore is offered;
// while an operation still runs (the cut the accept started), the offer waits for its end, when
// the tick looks at the manifest again. Without a cut the reason stays on the status line.
void endedSession(const std::string& airport, const char* reason)
{
    s_offerAfterOp.clear();
    const std::string file = pluginCutFile(airport);
    if (!file.empty()) {
        offerRestore(airport, file);
        return;
    }
    ftgSetStatus(reason);
    g_ftgCard.hide();
    g_ftgEndNotice = false;
    if (g_ftgBusy.load())
        s_offerAfterOp = airport;
}

// The operation running when a session ended has finished: its cut, if it made one, is offered
// for restore now.
void offerAfterOperation()
{
    if (s_offerAfterOp.empty() || g_ftgBusy.load())
        return;
    const std::string airport = std::move(s_offerAfterOp);
    s_offerAfterOp.clear();
    if (g_ftgSess.load() != 0 || g_ftgReloadPending.load())
        return;
    const std::string file = pluginCutFile(airport);
    if (!file.empty())
        offerRestore(airport, file);
}

void endOfControl(const std::string& airport)
{
    setSession(0);
    logAt(LOG_INFO, "FTG: session ended at " + airport);
    darkenEverything();
    const std::string target = !airport.empty() ? airport : !g_ftgSessIcao.empty() ? g_ftgSessIcao : g_ftgStateIcao;
    endedSession(target, "ATC ended FTG control");
    g_netDirty.store(true);
}

void transitions(const std::string& airport, const std::string& callsign, bool requested, bool controlled)
{
    switch (g_ftgSess.load()) {
    case 0:
        if (!requested && !controlled)
            return;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_ftgSrvNoPub.clear();
        }
        g_ftgReloadPending.store(false);
        g_ftgEndNotice = false;  // the last session's end is old news
        s_offerAfterOp.clear();
        if (controlled) {
            g_ftgSessIcao = airport;
            setSession(2);
            g_netDirty.store(true);
            showControlledBar();
        } else {
            answerRequest(airport, callsign);
        }
        return;
    case 1:
        if (controlled) {
            setSession(2);
            g_netDirty.store(true);
            showControlledBar();
        } else if (g_ftgAwaitAccept) {
            if (wallNow() - g_ftgAwaitSince >= kConfirmWaitSec) {
                setSession(0);
                endedSession(airport, "FTG accept not confirmed - ask ATC to re-request");
            }
        } else if (!requested) {
            setSession(0);
            endedSession(airport, "FTG request expired / cancelled");
        }
        return;
    default:
        if (!controlled)
            endOfControl(airport);
        return;
    }
}

void networkWait()
{
    const std::time_t now = wallNow();
    if (g_ftgCtrlSince == 0) {
        g_ftgCtrlSince = now;
    } else if (!g_ftgStarve && now - g_ftgCtrlSince > kStarveSec) {
        g_ftgStarve = true;
        ftgSetStatus("FTG: published network not received yet - greens stay dark");
        logAt(LOG_INFO, "FTG: controlled without the published network for 30 s (still fetching)");
    }
}
}  // namespace

void ftgRespond(const std::string& icao, const std::string& callsign, bool accept)
{
    const nlohmann::json body = {{"accept", accept}, {"callsign", callsign}};
    netPost(ep::ftgRespond(icao), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ftgAcceptRequest(const std::string& icao, const std::string& callsign, bool withCut)
{
    ftgRespond(icao, callsign, true);
    bool started = true;
    if (withCut)
        started = ftgKickSuppress(icao);
    else if (noLocalStrings())
        ftgKickScan(icao);
    startConfirmWait();
    if (started)  // a refused cut keeps the starter's reason on the status line
        ftgSetStatus("FTG accepted - waiting for ATC confirmation");
}

bool ftgStartOfferedRestore()
{
    if (!g_ftgReloadPending.load() || !ftgKickRestore(g_ftgReloadFile, g_ftgReloadIcao))
        return false;  // a refusal leaves its reason on the status line, and the offer stands
    g_ftgReloadPending.store(false);
    g_ftgCard.hide();
    return true;
}

void ftgRejectRequest(const std::string& icao, const std::string& callsign)
{
    ftgRespond(icao, callsign, false);
    setSession(0);
    s_declinedIcao = icao;
    s_declinedCallsign = callsign;
    ftgSetStatus("FTG declined");
}

void ftgSessionTick()
{
    const TickView& v = currentLists();
    if (g_ftgStrsLoading)
        ftgStringLoadStep();
    if (g_ftgManifestReading)
        ftgManifestStep();
    // only the main thread writes g_curIcao, and nothing the tick calls does
    const std::string& airport = g_curIcao;
    if (airport.empty()) {
        offlineStep();
        return;
    }
    if (!g_ftgBusy.load()) {
        airportStep(airport);
        offerAfterOperation();
    }
    if (v.callsign.empty()) {
        offlineStep();
        return;
    }
    if (g_ftgSess.load() != 0 && g_ftgSessIcao != airport) {
        setSession(0);
        if (!g_ftgReloadPending.load())
            g_ftgCard.hide();  // nothing it shows belongs to this airport
    }
    bool requested = listed(v.requests, v.callsign);
    const bool controlled = listed(v.active, v.callsign);
    if (stillDeclined(airport, v.callsign, requested))
        requested = false;
    const bool need = requested || controlled || g_ftgSess.load() != 0;
    const bool others = othersShown(airport, v.othersAny);
    // a network taken in now is drawn from the next frame on: its take-in is a frame's work
    const bool tookNetwork = ftgServerSwitch(airport, need || others);
    if (tookNetwork)
        spendLayoutBudget(int(g_ftgStrs.size() / kFtgItemsPerLight));
    if (need || others)
        ftgServerWant(airport);
    else
        ftgServerDrop();
    transitions(airport, v.callsign, requested, controlled);

    if (g_ftgSess.load() == 2 || others) {
        // While an operation runs the airport step waits, so the strings may still be the last
        // airport's: those are not drawn here.
        if (g_ftgStrsSrv && g_ftgStrsIcao == airport) {
            s_wasLit = true;
            g_ftgCtrlSince = 0;
            g_ftgStarve = false;
            if (!tookNetwork)
                ftgDrawGreens();
            return;
        }
        if (s_wasLit) {
            s_wasLit = false;
            darkenEverything();
        }
        if (g_ftgSess.load() == 2)
            networkWait();
        return;
    }
    g_ftgCtrlSince = 0;
    g_ftgStarve = false;
    if (s_wasLit) {
        s_wasLit = false;
        darkenEverything();
    }
}

void ftgResetSession()
{
    g_ftgSess.store(0);
    g_ftgSessIcao.clear();
    g_ftgReloadPending.store(false);
    g_ftgReloadFile.clear();
    g_ftgReloadIcao.clear();
    g_ftgEndNotice = false;
    g_ftgAwaitAccept = false;
    g_ftgAwaitSince = 0;
    g_ftgState = 0;
    g_ftgStateIcao.clear();
    g_ftgLauncherOwns = false;
    g_ftgCtrlSince = 0;
    g_ftgStarve = false;
    s_wasLit = false;
    s_declinedIcao.clear();
    s_declinedCallsign.clear();
    s_offerAfterOp.clear();
    s_view = TickView();
    g_ftgListsSet.store(true);
    ftgForgetManifestView();
    s_stateViewGen = 0;
    ftgForgetDrawn();
}
