// The plug-in's entry points and the handles that start-up acquires and stop releases.
#pragma once
#include <XPLMDataAccess.h>
#include <XPLMDisplay.h>
#include <XPLMMenus.h>
#include <XPLMScenery.h>
#include <XPLMUtilities.h>

#include <atomic>
#include <string>

// Datarefs found at start (main thread; null when the simulator does not know one).
extern XPLMDataRef g_drJoyAx, g_drSunPitch, g_drAptLights, g_drLat, g_drLon, g_drAgl, g_drEle, g_drPsi;
// The one Y terrain probe shared by every ground probe (main thread).
extern XPLMProbeRef g_probe;
// The plug-in's submenu under the simulator's plug-ins menu (main thread).
extern XPLMMenuID g_menu;
extern XPLMCommandRef g_cmdTogglePanel, g_cmdFtgTrace, g_cmdIhpLeft, g_cmdIhpRight;
// A copy of pluginDir() made at start before the network thread starts; that thread's own copy.
extern std::string g_pdirNet;
// The simulator's folder, read once at start on the main thread for the other threads.
extern std::string g_sysDirNet;
// Set by the scenery-loaded message, consumed by the reload watch (main thread).
extern std::atomic<bool> g_sceneryLoaded;

constexpr const char* kPluginName = "Stoplume";
constexpr const char* kPluginSig = "com.halvik.stoplume";
constexpr const char* kPluginDesc = "Controllable runway stop bars for X-Plane 12";

// The bodies of the five entry points (entry.cpp exports them with their boundary catch).
int pluginStart(char* outName, char* outSig, char* outDesc);
void pluginStop();
int pluginEnable();
void pluginDisable();
void pluginReceiveMessage(int from, int message, void* param);

// Menu and command handlers registered at start.
void menuCb(void* menuRef, void* itemRef);
int togglePanelCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void* refcon);
int ftgTraceCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void* refcon);
int ihpCentreCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void* refcon);
int keySniffer(char inChar, XPLMKeyFlags flags, char virtualKey, void* refcon);
