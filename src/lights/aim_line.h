// The editor aim line: a row of arrows on the ground along the heading of the edit camera or the
// aircraft, with greens beside the arrows in the taxi-network editor, that helps the user aim while
// editing in the web editor. Main thread only.
#pragma once
#include <XPLMInstance.h>

#include <vector>

// Its instances.
extern std::vector<XPLMInstanceRef> g_beacon;
// Destroys every aim-line instance and empties the lists.
void beaconDestroy();

// Arrows every 5 m, 20 before and 20 after the anchor, and the big arrow on it.
constexpr int kAimArrowsEachSide = 20;
constexpr double kAimSpacingM = 5.0;

// The flight loop's step: without `wanted` the line goes; otherwise it is built for the current
// band (greens too when `greens`, the taxi-network editor) unless it stands already, and placed
// along heading hdgDeg from (lat, lon).
void aimLineStep(bool wanted, bool greens, double lat, double lon, double hdgDeg);
