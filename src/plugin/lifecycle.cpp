// Start-up, stop, enable, disable and the scenery-loaded message, in the order the simulator
// expects its resources acquired and given back.
#include "plugin/lifecycle.h"

#include "core/boundary.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "ftg/background_ops.h"
#include "ftg/lifecycle_restore.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "net/publishers.h"
#include "net/worker.h"
#include "plugin/flight_loop.h"

#include <XPLMPlugin.h>
#include <XPLMProcessing.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <thread>

XPLMMenuID g_menu = nullptr;
XPLMCommandRef g_cmdTogglePanel = nullptr, g_cmdFtgTrace = nullptr, g_cmdIhpLeft = nullptr,
               g_cmdIhpRight = nullptr;

namespace {
char s_panelItemRef[] = "panel";  // the menu item's reference: menuCb acts on this text only

void copyIdentity(char* out, const char* text)
{
    if (!out)
        return;
    std::strncpy(out, text, 255);
    out[255] = 0;
}

void findDatarefs()
{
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

// Waits for the background operations and collects their threads; false when one still runs
// after the bound, in which case nothing may touch the files it works on.
bool settleBackgroundOps(const char* moment)
{
    if (waitBackgroundIdle(std::chrono::seconds(kBackgroundWaitS))) {
        ftgJoinOp();
        joinSceneryScan();
        flushLogQueue();  // their last lines before the restore's
        return true;
    }
    logAt(LOG_INFO, std::string(moment) + ": a scenery operation still runs after " + std::to_string(kBackgroundWaitS) +
                        " s - its files are left to the next lifecycle restore");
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
    setMainThread();
    // 1. identity
    copyIdentity(outName, kPluginName);
    copyIdentity(outSig, kPluginSig);
    copyIdentity(outDesc, kPluginDesc);
    // 2. native paths
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    // 3. the user-interface library's version (settings not loaded yet: INFO hides it)
    logAt(LOG_DEBUG, std::string("Dear ImGui linked: ") + IMGUI_VERSION);
    // 4. datarefs
    findDatarefs();
    // 5. terrain probe
    g_probe = XPLMCreateProbe(xplm_ProbeY);
    // 6. settings
    loadSettings();
    // 7. what a crash left cut is put back before anything reads the scenery
    ftgRestoreAllSync("startup - crash leftover", false);
    // 8. publisher map
    readPublishersFile(pluginDir() + "/resources/publishers.json");
    // 10. flight loop, every frame, from its start state
    resetFrameState();
    XPLMRegisterFlightLoopCallback(flightLoopCB, -1.0f, nullptr);
    // 11. key sniffer ahead of the windows
    XPLMRegisterKeySniffer(keySniffer, 1, nullptr);
    // 12. the network thread's copies of the folders
    g_pdirNet = pluginDir();
    g_sysDirNet = systemPath();
    // 13. the network thread, when the web link is on
    startNetThread();
    // 14. menu
    addMenu();
    // 15. commands
    createCommands();
    return 1;
}

void pluginStop()
{
    // 1. the network thread: stop flag, join, then the HTTP client's resources
    stopNetThread();
    // 2. no background operation may still use what follows; 3. no cut outlives the plug-in
    if (settleBackgroundOps("plugin stop")) {
        ftgRestoreAllSync("plugin stop", true);
    } else {
        // The plug-in is going: a thread it cannot join must not end the process when its handle goes.
        if (g_ftgOpThread.joinable())
            g_ftgOpThread.detach();
        if (g_sceneryScanThread.joinable())
            g_sceneryScanThread.detach();
    }
    // 4. callbacks and commands
    XPLMUnregisterFlightLoopCallback(flightLoopCB, nullptr);
    XPLMUnregisterKeySniffer(keySniffer, 1, nullptr);
    unregisterCommands();
    // 8. every hold's lights (the records stay); 11. the light objects
    clearAllHoldLights();
    unloadLightObjects();
    // 12. probe and submenu
    if (g_probe) {
        XPLMDestroyProbe(g_probe);
        g_probe = nullptr;
    }
    if (g_menu) {
        XPLMDestroyMenu(g_menu);
        g_menu = nullptr;
    }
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
    // 8. every hold's lights; the repair step lays them out again after Enable
    clearAllHoldLights();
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
        if (itemRef && std::strcmp(static_cast<const char*>(itemRef), "panel") == 0) {
            // toggles the control panel once the panel window exists
        }
    });
}

int togglePanelCmd(XPLMCommandRef, XPLMCommandPhase phase, void*)
{
    runGuarded("toggle_panel", [&] {
        if (phase == xplm_CommandBegin) {
            // toggles the control panel once the panel window exists
        }
    });
    return 1;
}

int ftgTraceCmd(XPLMCommandRef, XPLMCommandPhase, void*)
{
    return 1;
}

int ihpCentreCmd(XPLMCommandRef, XPLMCommandPhase, void*)
{
    return 1;
}

int keySniffer(char, XPLMKeyFlags, char, void*)
{
    return 1;  // pass every key on
}
