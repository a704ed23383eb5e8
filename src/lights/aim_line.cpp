// The editor aim line's instances: built once per band and green mode, placed every frame.
#include "lights/aim_line.h"

#include "core/geo.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/placement.h"

std::vector<XPLMInstanceRef> g_beacon;

namespace {
// Each instance's offset along the heading in metres, and the band and green mode the line was
// built for.
std::vector<double> g_beaconAlong;
int g_beaconBand = -1;
bool g_beaconGreen = false;

void add(XPLMObjectRef obj, double along)
{
    XPLMInstanceRef inst = XPLMCreateInstance(obj, kNoDatarefs);
    if (!inst)
        return;
    g_beacon.push_back(inst);
    g_beaconAlong.push_back(along);
}

void build(bool greens, XPLMObjectRef green)
{
    g_beaconBand = g_band;
    g_beaconGreen = greens;
    for (int k = -kAimArrowsEachSide; k <= kAimArrowsEachSide; ++k) {
        if (k == 0)
            continue;
        const double along = k * kAimSpacingM;
        if (greens)
            add(green, along);
        add(g_objNode, along);
    }
    add(g_objNodeBig, 0.0);
}
}  // namespace

void beaconDestroy()
{
    for (XPLMInstanceRef inst : g_beacon) {
        if (inst)
            XPLMDestroyInstance(inst);
    }
    g_beacon.clear();
    g_beaconAlong.clear();
}

void aimLineStep(bool wanted, bool greens, double lat, double lon, double hdgDeg)
{
    if (!wanted) {
        if (!g_beacon.empty())
            beaconDestroy();
        return;
    }
    XPLMObjectRef green = g_objFtg[g_band];
    if (!g_objNode || !g_objNodeBig || (greens && !green))
        return;  // what stands stays until the objects are back
    if (g_beacon.empty() || g_beaconBand != g_band || g_beaconGreen != greens) {
        beaconDestroy();
        build(greens, green);
    }
    for (std::size_t i = 0; i < g_beacon.size(); ++i) {
        double plat, plon;
        geoOffset(lat, lon, hdgDeg, g_beaconAlong[i], 0.0, plat, plon);
        float x, y, z;
        const bool hit = worldToGround(plat, plon, x, y, z);
        const XPLMDrawInfo_t d = drawInfo(x, hit ? y + g_offY : kParkedY, z, float(hdgDeg));
        XPLMInstanceSetPosition(g_beacon[i], &d, kNoInstanceData);
    }
}
