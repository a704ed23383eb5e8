// Wall-clock seconds for the web link's timers and the log's time stamps, behind one seam so
// that tests can drive the 5 s, 20 s and 299 s rules without waiting.
#pragma once
#include <ctime>

using WallClockFn = std::time_t (*)();

// The current wall-clock time in seconds (time() unless a test clock is set). Any thread.
std::time_t wallNow();
// Replaces the clock; nullptr restores time(). For tests.
void setWallClock(WallClockFn fn);
