// The contribution mode's node markers.
#include "lights/markers.h"

#include "core/settings.h"
#include "core/vatsim.h"
#include "lights/hold.h"
#include "lights/ihp_geometry.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/placement.h"

#include <cmath>
#include <limits>

bool g_markersDirty = false;
std::string g_selBarId;
int g_selNodeIdx = 0;

namespace {
// Places one marker of obj at (lat, lon); a null object or a failed creation places nothing.
void addMarker(Hold& h, XPLMObjectRef obj, double lat, double lon)
{
    if (!obj)
        return;
    XPLMInstanceRef inst = XPLMCreateInstance(obj, kNoDatarefs);
    if (!inst)
        return;
    float x, y, z;
    bool hit = worldToGround(lat, lon, x, y, z);
    XPLMDrawInfo_t d = drawInfo(x, hit ? y + g_offY : kParkedY, z, 0);
    XPLMInstanceSetPosition(inst, &d, kNoInstanceData);
    h.markers.push_back(inst);
}

void addIhpCentreMarker(Hold& h)
{
    if (h.ihpMode == 0 || !g_objNodeAmber)
        return;
    std::vector<ihp::Node> nodes;
    for (const GeoPt& p : h.nodes)
        nodes.push_back({p.lat, p.lon});
    double frac = h.ihpCentre >= 0 ? h.ihpCentre : std::numeric_limits<double>::quiet_NaN();
    ihp::Pt pt;
    double usedFrac, len;
    if (ihp::centrePoint(nodes, frac, pt, usedFrac, len))
        addMarker(h, g_objNodeAmber, pt.lat, pt.lon);
}
}  // namespace

void rebuildMarkers(int authorMode, const std::string& selBarId, int selNodeIdx)
{
    const bool wanted = g_contribMode.load() && authorMode != 1 && authorMode != 2;
    for (Hold& h : g_holds) {
        destroyInstances(h.markers);
        if (!wanted || (h.perNodeRow && !h.isIhpRow))
            continue;
        if (h.id == selBarId) {
            for (int i = 0; i < int(h.nodes.size()); ++i)
                addMarker(h, i == selNodeIdx ? g_objNodeBig : g_objNode, h.nodes[i].lat, h.nodes[i].lon);
            addIhpCentreMarker(h);
            continue;
        }
        if (!g_objNode)
            continue;
        for (const GeoPt& p : h.nodes)
            addMarker(h, g_objNode, p.lat, p.lon);
    }
}
