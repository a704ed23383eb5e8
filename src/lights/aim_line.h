// The editor aim line's instances (main thread): each one's offset along the heading in metres,
// and the band and green mode it was built for.
#pragma once
#include <XPLMInstance.h>

#include <vector>

extern std::vector<XPLMInstanceRef> g_beacon;
extern std::vector<double> g_beaconAlong;
extern int g_beaconBand;
extern bool g_beaconGreen;
// Destroys every aim-line instance and empties the lists.
void beaconDestroy();
