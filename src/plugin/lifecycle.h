// The plug-in's entry points and the handles that start-up acquires and stop releases (the
// datarefs, the probe and the folder copies other subsystems read are in core/sim_state.h).
#pragma once
#include <XPLMDisplay.h>
#include <XPLMMenus.h>
#include <XPLMUtilities.h>

#include <chrono>

// The command that nudges the IHP centre right (its handler tells it from the left one; main thread).
extern XPLMCommandRef g_cmdIhpRight;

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
// One toggle of the taxi trace per press (the key sniffer and the IHP nudge commands: keys.h).
int ftgTraceCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void* refcon);

// How long stop and disable wait for a running scan, suppress or restore, seconds: far beyond what
// an operation on the largest apt.dat takes, so that only a hung disk runs into it.
constexpr int kBackgroundWaitS = 60;
// Polls the busy flags of the FTG operations and of the scenery-pack scan until both are clear;
// false when limit passed first. Main thread.
bool waitBackgroundIdle(std::chrono::milliseconds limit);
