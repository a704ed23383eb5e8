// Start-up, stop, enable, disable and the scenery-loaded message, in the order the simulator
// expects its resources acquired and given back.
#include "plugin/lifecycle.h"

#include "core/boundary.h"
#include "core/file_ops.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/native_path.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "ftg/background_ops.h"
#include "ftg/draft_strings.h"
#include "ftg/greens.h"
#include "ftg/lifecycle_restore.h"
#include "ftg/manifest_view.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "lights/aim_line.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "net/editor_link.h"
#include "net/publishers.h"
#include "net/slots.h"
#include "net/taxi_trace.h"
#include "net/worker.h"
#include "plugin/flight_loop.h"
#include "plugin/keys.h"
#include "scene/apply_net.h"
#include "scene/edit_camera.h"
#include "scene/taken_sync.h"
#include "ui/bridge_block.h"
#include "ui/editor_tools.h"
#include "ui/ftg_card.h"
#include "ui/panel.h"
#include "ui/xp_imgui.h"

#include <XPLMPlugin.h>
#include <XPLMProcessing.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <thread>

XPLMCommandRef g_cmdIhpRight = nullptr;

namespace {
// The plug-in's submenu under the simulator's plug-ins menu, and its other commands.
XPLMMenuID g_menu = nullptr;
XPLMCommandRef g_cmdTogglePanel = nullptr, g_cmdFtgTrace = nullptr, g_cmdIhpLeft = nullptr;
char s_panelItemRef[] = "panel";  // the menu item's reference: menuCb acts on this text only
bool s_loopRegistered = false;     // the flight loop and key sniffer that stop gives back
bool s_snifferRegistered = false;

void copyIdentity(char* out, const char* text)
{
    if (!out)
        return;
    std::strncpy(out, text, 255);
    out[255] = 0;
}

void findDatarefs()
{
    // none may keep a handle of an earlier run when a lookup below fails
    g_drJoyAx = g_drSunPitch = g_drAptLights = g_drLat = g_drLon = g_drAgl = g_drEle = g_drPsi = nullptr;
    g_drJoyAx = XPLMFindDataRef("sim/joystick/joystick_axis_values");
    g_drSunPitch = XPLMFindDataRef("sim/graphics/scenery/sun_pitch_degrees");
    g_drAptLights = XPLMFindDataRef("sim/graphics/scenery/airport_lights_on");
    g_drLat = XPLMFindDataRef("sim/flightmodel/position/latitude");
    g_drLon = XPLMFindDataRef("sim/flightmodel/position/longitude");
    g_drAgl = XPLMFindDataRef("sim/flightmodel/position/y_agl");
    g_drEle = XPLMFindDataRef("sim/flightmodel/position/elevation");
    g_drPsi = XPLMFindDataRef("sim/flightmodel/position/psi");
}

void addMenu()
{
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    int item = XPLMAppendMenuItem(plugins, "Stoplume", nullptr, 0);
    g_menu = XPLMCreateMenu("Stoplume", plugins, item, menuCb, nullptr);
    if (g_menu)
        XPLMAppendMenuItem(g_menu, "Show control panel", s_panelItemRef, 0);
}

void createCommands()
{
    g_cmdTogglePanel = XPLMCreateCommand("Stoplume/toggle_panel", "Stoplume: show/hide the control panel");
    if (g_cmdTogglePanel)
        XPLMRegisterCommandHandler(g_cmdTogglePanel, togglePanelCmd, 1, nullptr);
    g_cmdFtgTrace = XPLMCreateCommand("Stoplume/ftg_trace_toggle",
                                      "Stoplume: FTG editor - toggle taxi trace recording");
    if (g_cmdFtgTrace)
        XPLMRegisterCommandHandler(g_cmdFtgTrace, ftgTraceCmd, 1, nullptr);
    g_cmdIhpLeft = XPLMCreateCommand("Stoplume/ihp_centre_left",
                                     "Stoplume: contribution - slide the amber (IHP) row left 0.25 m");
    g_cmdIhpRight = XPLMCreateCommand("Stoplume/ihp_centre_right",
                                      "Stoplume: contribution - slide the amber (IHP) row right 0.25 m");
    if (g_cmdIhpLeft)
        XPLMRegisterCommandHandler(g_cmdIhpLeft, ihpCentreCmd, 1, nullptr);
    if (g_cmdIhpRight)
        XPLMRegisterCommandHandler(g_cmdIhpRight, ihpCentreCmd, 1, nullptr);
}

void unregisterCommands()
{
    if (g_cmdTogglePanel)
        XPLMUnregisterCommandHandler(g_cmdTogglePanel, togglePanelCmd, 1, nullptr);
    if (g_cmdFtgTrace)
        XPLMUnregisterCommandHandler(g_cmdFtgTrace, ftgTraceCmd, 1, nullptr);
    if (g_cmdIhpLeft)
        XPLMUnregisterCommandHandler(g_cmdIhpLeft, ihpCentreCmd, 1, nullptr);
    if (g_cmdIhpRight)
        XPLMUnregisterCommandHandler(g_cmdIhpRight, ihpCentreCmd, 1, nullptr);
    g_cmdTogglePanel = g_cmdFtgTrace = g_cmdIhpLeft = g_cmdIhpRight = nullptr;
}

// Stops the background operations (a scan or a cut ends at its next block, a restore finishes)
// and collects their threads; false when one still runs after the bound, in which case nothing may
// touch the files it works on. A thread that cannot be joined is kept joinable, never detached:
// detached, it would run the plug-in's code after the plug-in is gone.
bool settleBackgroundOps(const char* moment)
{
    g_ftgStopOps.store(true);
    if (waitBackgroundIdle(std::chrono::seconds(kBackgroundWaitS))) {
        ftgJoinOp();
        joinSceneryScan();
        g_ftgStopOps.store(false);
        flushLogQueue();  // their last lines before the restore's
        return true;
    }
    logAt(LOG_INFO, std::string(moment) + ": a scenery operation still runs after " + std::to_string(kBackgroundWaitS) +
                        " s - its thread is kept to be joined once it ends, its files are left to the next lifecycle "
                        "restore");
    return false;
}
}  // namespace

bool waitBackgroundIdle(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (g_ftgBusy.load() || g_sceneryScanBusy.load()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int pluginStart(char* outName, char* outSig, char* outDesc)
{
    // Each step is guarded on its own: one that throws is logged and the others still run, so that
    // a start-up fault never leaves the plug-in without its menu, commands or flight loop.
    setMainThread();
    runGuarded("start (identity)", [&] {
        copyIdentity(outName, kPluginName);
        copyIdentity(outSig, kPluginSig);
        copyIdentity(outDesc, kPluginDesc);
    });
    runGuarded("start (native paths)", [] { XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1); });
    // the user-interface library's version (settings not loaded yet: INFO hides it)
    SLM_LOG(LOG_DEBUG, std::string("Dear ImGui linked: ") + IMGUI_VERSION);
    runGuarded("start (datarefs)", [] { findDatarefs(); });
    runGuarded("start (terrain probe)", [] { g_probe = XPLMCreateProbe(xplm_ProbeY); });
    runGuarded("start (settings)", [] {
        resetSettings();
        loadSettings();
    });
    // what a crash left cut is put back before anything reads the scenery
    runGuarded("start (crash leftovers)", [] { ftgRestoreAllSync("startup - crash leftover", false); });
    runGuarded("start (publishers)", [] {
        resetPublishers();
        // a save a crash cut short leaves its temporary file
        removeFile(pluginDir() + "/resources/publishers.json" + ftg::kTmpSuffix);
        readPublishersFile(pluginDir() + "/resources/publishers.json");
    });
    // every frame, from the start state of the program (a restart in the same process included):
    // nothing an earlier run left in memory carries over
    runGuarded("start (program state)", [] {
        resetFrameState();
        resetLightState();
        resetApplyNet();
        ftgResetSession();
        ftgResetStrings();
        resetBackgroundOps();
        resetTaken();
        resetNetWorker();
        resetNetSlots();
        resetEditorLink();
        resetEditCamera();
        resetTaxiTrace();
        resetPanelSections();
        resetBridgeBlock();
        g_netDirty.store(true);
    });
    // the control panel's and the FTG card's windows, both hidden
    runGuarded("start (windows)", [] {
        xpimgui::init(imguiBuildUI);
        xpimgui::dialogInit(ftgDialogUI);
        g_ftgCard = {xpimgui::dialogShow, xpimgui::dialogShowTopLeft, xpimgui::dialogResize, xpimgui::dialogHide,
                     xpimgui::visible, xpimgui::toggle};
    });
    runGuarded("start (flight loop)", [] {
        XPLMRegisterFlightLoopCallback(flightLoopCB, -1.0f, nullptr);
        s_loopRegistered = true;
    });
    runGuarded("start (key sniffer)",
               [] { s_snifferRegistered = XPLMRegisterKeySniffer(keySniffer, 1, nullptr) != 0; });
    // the network thread's copies of the folders, then the thread when the web link is on
    runGuarded("start (network thread)", [] {
        g_pdirNet = pluginDir();
        g_sysDirNet = systemPath();
        startNetThread();
    });
    runGuarded("start (menu)", [] { addMenu(); });
    runGuarded("start (commands)", [] { createCommands(); });
    return 1;
}

void pluginStop()
{
    // 1. the network thread: stop flag, join, then the HTTP client's resources
    runGuarded("stop (network thread)", [] { stopNetThread(); });
    // 2. no background operation may still use what follows; 3. no cut outlives the plug-in
    runGuarded("stop (scenery operations)", [] {
        if (settleBackgroundOps("plugin stop"))
            ftgRestoreAllSync("plugin stop", true);
    });
    // the light-string reader gives up; its thread and the manifest's reader are collected
    runGuarded("stop (file readers)", [] {
        ftgStopStringLoad();
        ftgForgetManifestView();
    });
    // no go-ahead to the xPilot bridge outlives the watch that would expire it
    runGuarded("stop (reload watch)", [] { reloadWatchStop(); });
    // 4. callbacks and commands
    runGuarded("stop (callbacks)", [] {
        if (s_loopRegistered)
            XPLMUnregisterFlightLoopCallback(flightLoopCB, nullptr);
        s_loopRegistered = false;
        if (s_snifferRegistered)
            XPLMUnregisterKeySniffer(keySniffer, 1, nullptr);
        s_snifferRegistered = false;
        unregisterCommands();
    });
    // a stop runs no queued job: what still waits belongs to this run and goes with it
    runGuarded("stop (queued jobs)", [] { dropPendingJobs(); });
    // 5. both cameras give the view back; 6. the aim line's instances
    runGuarded("stop (cameras)", [] { releaseCameras(); });
    runGuarded("stop (aim line)", [] { beaconDestroy(); });
    // 7. the editor's draft strings; 8. every hold's lights (the records stay); 9. the put-back runs;
    // 11. the light objects
    runGuarded("stop (lights)", [] {
        ftgDestroyDraftStrs();
        clearAllHoldLights();
    });
    runGuarded("stop (put-back)", [] { takenClearAll(); });
    // 10. the panel and card windows and their contexts
    runGuarded("stop (windows)", [] {
        g_ftgCard = ftgNoCard();
        xpimgui::shutdown();
    });
    runGuarded("stop (light objects)", [] { unloadLightObjects(); });
    // 12. probe and submenu
    runGuarded("stop (probe and menu)", [] {
        if (g_probe) {
            XPLMDestroyProbe(g_probe);
            g_probe = nullptr;
        }
        if (g_menu) {
            XPLMDestroyMenu(g_menu);
            g_menu = nullptr;
        }
    });
    flushLogQueue();
}

int pluginEnable()
{
    return 1;
}

void pluginDisable()
{
    // 1. no background operation runs; 2. no cut outlives the disable
    if (settleBackgroundOps("plugin disable"))
        ftgRestoreAllSync("plugin disable", true);
    // 3. no session and no restore waiting; 4. every green string and junction arc goes dark, the
    // string records stay
    ftgResetSession();
    ftgStopStringLoad();
    ftgClearAllStrings();
    // 5. the taxi-network editor pairing ends; 6. its draft strings go; 7. both cameras give the
    // view back
    if (g_ftgEdMode.load())
        toggleFtgEditor();
    ftgDestroyDraftStrs();
    releaseCameras();
    // 8. every hold's lights; the repair step lays them out again after Enable. The put-back runs
    // go dark but stay, so that the first frame after Enable puts them back.
    clearAllHoldLights();
    takenHideAll();
    flushLogQueue();
}

void pluginReceiveMessage(int, int message, void*)
{
    if (message == XPLM_MSG_SCENERY_LOADED)
        g_sceneryLoaded.exchange(true);
}

void menuCb(void*, void* itemRef)
{
    runGuarded("menu", [&] {
        if (itemRef && std::strcmp(static_cast<const char*>(itemRef), "panel") == 0)
            xpimgui::toggle();
    });
}

int togglePanelCmd(XPLMCommandRef, XPLMCommandPhase phase, void*)
{
    runGuarded("toggle_panel", [&] {
        if (phase == xplm_CommandBegin)
            xpimgui::toggle();
    });
    return 1;
}

int ftgTraceCmd(XPLMCommandRef, XPLMCommandPhase phase, void*)
{
    runGuarded("ftg_trace_toggle", [&] {
        if (phase == xplm_CommandBegin)
            trToggle();
    });
    return 1;
}
