// What the scenery operations need of the FTG light strings: the flag that asks for a reload of
// the strings' file, the current strings as a reference network for a cut, and the darkening of
// every green before a restore.
#pragma once
#include "scenery/light_runs.h"

#include <atomic>
#include <string>

// Raised by a scan or suppress that wrote a new ftg_lights_<ICAO>.json (any thread); the strings
// are reloaded from it.
extern std::atomic<bool> g_ftgStrsDirty;

// The current strings as polylines, one per string of at least 2 points in list order, when they
// are the web service's strings of icao; empty otherwise. Main thread.
ftg::Polylines ftgServerNetworkOf(const std::string& icao);

// Destroys every green-light instance and junction arc; the string records stay. Main thread.
void ftgClearAllStrings();
