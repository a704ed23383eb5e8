// The simulator's handles the core keeps for the main thread: datarefs and the terrain probe (owned
// by sim_state.cpp) and the pilot clients' datarefs (owned by vatsim.cpp). Apart from sim_state.h
// and vatsim.h, so that what the network layer includes names no SDK type.
#pragma once
#include <XPLMDataAccess.h>
#include <XPLMScenery.h>

// Datarefs found at start (main thread; null when the simulator does not know one).
extern XPLMDataRef g_drJoyAx, g_drSunPitch, g_drAptLights, g_drLat, g_drLon, g_drAgl, g_drEle, g_drPsi;
// The one Y terrain probe shared by every ground probe (main thread).
extern XPLMProbeRef g_probe;
// The pilot clients' link-status datarefs, looked up every frame until found (main thread).
extern XPLMDataRef g_drXpilot, g_drSwift, g_drXsb;
