/* Plug-in identity, features and the messages the simulator sends. */
#pragma once
#include "XPLMDefs.h"

/* Messages delivered to XPluginReceiveMessage. xpsim's sendMessage gives XPLM_NO_PLUGIN_ID as the
   sender, and a finished scenery reload sends XPLM_MSG_SCENERY_LOADED. */
#define XPLM_MSG_PLANE_CRASHED 101
#define XPLM_MSG_PLANE_LOADED 102
#define XPLM_MSG_AIRPORT_LOADED 103
#define XPLM_MSG_SCENERY_LOADED 104
#define XPLM_MSG_AIRPLANE_COUNT_CHANGED 105

XPLM_API XPLMPluginID XPLMGetMyID(void);
XPLM_API void XPLMGetPluginInfo(XPLMPluginID inPlugin, char* outName, char* outFilePath,
                                char* outSignature, char* outDescription);
XPLM_API void XPLMEnableFeature(const char* inFeature, int inEnable);
