// The flight loop: one call per step, in the order the frame runs them. The state the steps write
// for other subsystems (band, airport-lights switch, position, up-time) is the core's.
#include "plugin/flight_loop.h"

#include "core/boundary.h"
#include "core/geo.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/draft_strings.h"
#include "ftg/greens.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "lights/aim_line.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "net/publishers.h"
#include "net/taxi_trace.h"
#include "net/worker.h"
#include "plugin/keys.h"
#include "scene/apply_net.h"
#include "scene/contrib_link.h"
#include "scene/edit_camera.h"
#include "scene/taken_sync.h"
#include "ui/bridge_block.h"
#include "ui/xp_imgui.h"

#include <XPLMProcessing.h>

#include <cmath>
#include <string>

namespace {
bool s_bridgeNagged = false;  // the one-time bridge check has run
bool s_updatePopped = false;  // the panel was opened for a newer version once
int s_lastGate = -1;          // the connection gate seen last frame
int s_healTick = 0;           // counts to the 30th frame's repair
int s_reprobeTick = 0;        // counts to the 10th frame's re-probe

// Day and Dusk meet between 1.5 and 4.5 degrees, Dusk and Night between -4.5 and -7.5.
constexpr float kDuskBelow = 1.5f, kDayFrom = 4.5f, kDuskAbove = -4.5f, kNightFrom = -7.5f;
constexpr float kAptLightsSettleS = 5.0f;
constexpr float kBridgeCheckAfterS = 10.0f;
constexpr float kObjectLoadAfterS = 5.0f;
constexpr int kRepairEvery = 30, kReprobeEvery = 10;

// Sums the flight-loop time; the work deferred past the first seconds after start keys off it.
void deferredStartup(float sinceLastCall)
{
    g_upTime += sinceLastCall;
    if (!g_objReady && g_upTime >= kObjectLoadAfterS) {
        loadAndLayOutLights();
        takenLogSkipped();       // now it is known which runs' objects are missing
        g_netDirty.store(true);  // the put-back's runs can be drawn now: re-evaluated this frame
    }
    if (g_objReady && !s_bridgeNagged && g_upTime >= kBridgeCheckAfterS) {
        s_bridgeNagged = true;  // once per run, whatever the check finds
        bridgeStartupCheck();   // the Windows build's; nothing elsewhere
    }
}

void switchLightBand()
{
    if (!g_drSunPitch)
        return;
    const float pitch = XPLMGetDataf(g_drSunPitch);
    const int next = nextBand(g_band, pitch);
    if (next == g_band)
        return;
    g_band = next;
    relightAllHolds();
    ftgRespawnDraftStrs();
    ftgRetireGreens();  // gone over the next frames; the session's next draws place the new band's
    g_netDirty.store(true);
    SLM_LOG(LOG_DEBUG, std::string("switched to ") + kBandName[g_band] + " lights (sun " +
                            std::to_string(std::lround(pitch)) + " deg)");
}

void reportAirportLights()
{
    g_netDirty.store(true);
    std::string line = std::string("X-Plane's airport lights are ") + (g_aptLights.on ? "on" : "off");
    if (g_takenDayHide)
        line += " - the green put-back follows";
    logAt(LOG_INFO, line);
}

// A new raw value must hold for 5 s before it counts; the first reading counts at once.
void followAirportLights()
{
    if (!g_drAptLights)
        return;
    const float t = XPLMGetElapsedTime();
    const bool v = XPLMGetDatai(g_drAptLights) != 0;
    AirportLights& a = g_aptLights;
    if (!a.seen) {
        a.seen = true;
        a.raw = v;
        a.rawAt = t;
        const bool changed = v != a.on;
        a.on = v;
        if (changed)
            reportAirportLights();
    } else if (v != a.raw) {
        a.raw = v;
        a.rawAt = t;
    } else if (v != a.on && t - a.rawAt >= kAptLightsSettleS) {
        a.on = v;
        reportAirportLights();
    }
}

void publishPosition()
{
    if (!g_drLat || !g_drLon)
        return;
    g_acLat.exchange(XPLMGetDatad(g_drLat));
    g_acLon.exchange(XPLMGetDatad(g_drLon));
    if (g_drAgl)
        g_acAgl.exchange(XPLMGetDataf(g_drAgl));
    if (g_drEle)
        g_acMsl.exchange(XPLMGetDatad(g_drEle));
    if (g_drPsi)
        g_acHdg.exchange(XPLMGetDataf(g_drPsi));
    g_havePos.exchange(true);
}

bool editorPaired()
{
    return g_ftgEdMode.load() || g_contribMode.load();
}

// The editor asked the edit camera to a point; without a pairing the request is dropped.
void editorJump()
{
    if (!g_edGotoPend.exchange(false) || !editorPaired())
        return;
    const double lat = g_edGotoLat.load(), lon = g_edGotoLon.load();
    if (!onEarth(lat, lon)) {
        logAt(LOG_INFO, "editor jump refused: the position is not on the earth");
        return;
    }
    edCamStart(lat, lon);
}

// The aim line is wanted in a pairing with an anchor (the edit camera, else a known position),
// in the taxi-network editor, on the REL and lead-on halves of a contribution, or while the edit
// camera flies in one.
void aimLine()
{
    const bool camOn = g_edCamOn.load(), edMode = g_ftgEdMode.load();
    const int mode = g_authorMode.load();
    const bool wanted = editorPaired() && (camOn || g_havePos.load()) &&
                        (edMode || mode == 1 || mode == 2 || (camOn && g_contribMode.load()));
    if (camOn)
        aimLineStep(wanted, edMode, g_edCamLat.load(), g_edCamLon.load(), g_edCamHdgSh.load());
    else
        aimLineStep(wanted, edMode, g_acLat.load(), g_acLon.load(), g_acHdg.load());
}

// Any change of contribution mode or of connected-or-forced has every hold re-evaluated.
void watchNetGate()
{
    const int gate = (g_contribMode.load() ? 2 : 0) + ((g_vatsimConn.load() || g_forceConn.load()) ? 1 : 0);
    if (gate != s_lastGate) {
        s_lastGate = gate;
        g_netDirty.store(true);
    }
}

// Opens the panel once per run when the service names a newer version.
void popUpdateNotice()
{
    if (s_updatePopped || !g_updateAvail.load())
        return;
    s_updatePopped = true;
    if (!xpimgui::visible())
        xpimgui::toggle();
}

// The reload watch declared a VATSIM drop: the card tells the user, and the panel opens beside it.
void showDropNotice()
{
    xpimgui::dialogShow(kDropCardW, kDropCardH);
    if (!xpimgui::visible())
        xpimgui::toggle();
}

// The pilot client's link, what a link coming back settles, then the callsign.
void followVatsimClient()
{
    const bool on = detectVatsimLink();
    if (on && reloadLinkBack())
        xpimgui::dialogHide();
    detectCallsign(on);
}

void frameSteps(float sinceLastCall)
{
    flushLogQueue();  // other threads' lines first, in order
    startLayoutFrame();
    runPendingJobs();
    serveLinkWants();
    if (g_pubDirty.exchange(false))
        savePublishers();
    if (reloadWatchStep())
        showDropNotice();
    ftgSessionTick();
    deferredStartup(sinceLastCall);
    switchLightBand();
    followAirportLights();
    publishPosition();
    editorJump();
    heldKeysToPanel();
    net::reapOpeners();
    trSample();
    ftgMirrorDraft();
    aimLine();
    followVatsimClient();
    watchNetGate();
    const std::uint64_t syncs = g_takenSyncCalls;
    applyNet();
    if ((g_takenBacklog || takenFollowDue()) && g_takenSyncCalls == syncs)
        takenSync(g_lastStale);
    // the markers wait while a repair is under way: it takes the markers of the holds it lays out
    if (!repairPending()) {
        if (g_markersDirty) {
            g_markersDirty = false;
            rebuildMarkers(g_authorMode.load(), g_selBarId, g_selNodeIdx);
        } else if (markersPending()) {
            markersStep();
        }
    }
    popUpdateNotice();
    // a repair or re-probe that stopped at its budget goes on the next frame
    if (++s_healTick >= kRepairEvery || repairPending()) {
        s_healTick = 0;
        repairHolds();
    }
    if (++s_reprobeTick >= kReprobeEvery) {
        s_reprobeTick = 0;
        reprobeGround();
        takenReseat();
        ftgReseatGround();
    } else {
        if (reprobePending())
            reprobeGround();
        if (ftgReseatPending())
            ftgReseatGround();
    }
    // what a thread logged before a hand-over this frame took is written with the frame
    flushLogQueue();
}
}  // namespace

int nextBand(int band, float pitchDeg)
{
    switch (band) {
    case BAND_DAY:
        return pitchDeg < kDuskBelow ? BAND_DUSK : BAND_DAY;
    case BAND_NIGHT:
        return pitchDeg > kDuskAbove ? BAND_DUSK : BAND_NIGHT;
    default:
        if (pitchDeg >= kDayFrom)
            return BAND_DAY;
        return pitchDeg <= kNightFrom ? BAND_NIGHT : BAND_DUSK;
    }
}

void resetFrameState()
{
    dropPendingJobs();
    resetSimState();
    g_objReady = false;
    s_bridgeNagged = false;
    s_updatePopped = false;
    s_lastGate = -1;
    s_healTick = 0;
    s_reprobeTick = 0;
    resetVatsimDetection();
    resetReloadWatch();
    ftgResetGreens();
}

float flightLoopCB(float sinceLastCall, float, int, void*)
{
    runGuarded("flight loop", [&] { frameSteps(sinceLastCall); });
    return -1.0f;
}
