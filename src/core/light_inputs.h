// The flags and counters the light code reads from the flight loop and the panel.
#pragma once
#include <atomic>

// The light band: 0 Day, 1 Dusk, 2 Night. Written by the flight loop (main thread).
extern int g_band;
// Summed flight-loop time since start, seconds; the deferred object load is done (main thread).
extern float g_upTime;
extern bool g_objReady;
// The connection gate's inputs: a pilot client's link, the panel's forced connection and
// contribution mode. Written by the flight loop and the panel; read by every thread.
extern std::atomic<bool> g_vatsimConn;
extern std::atomic<bool> g_forceConn;
extern std::atomic<bool> g_contribMode;
