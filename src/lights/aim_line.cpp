// The editor aim line's instances.
#include "lights/aim_line.h"

std::vector<XPLMInstanceRef> g_beacon;
std::vector<double> g_beaconAlong;
int g_beaconBand = -1;
bool g_beaconGreen = false;

void beaconDestroy()
{
    for (XPLMInstanceRef inst : g_beacon) {
        if (inst)
            XPLMDestroyInstance(inst);
    }
    g_beacon.clear();
    g_beaconAlong.clear();
}
