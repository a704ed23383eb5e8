// The contribution mode's node markers.
#include "lights/markers.h"

#include "core/settings.h"
#include "core/vatsim.h"
#include "lights/hold.h"
#include "lights/ihp_geometry.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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
    // When the probe misses, the marker is parked at kParkedY, out of sight; a hit is lifted by
    // g_offY like the lights.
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
    // A negative ihpCentre means no centre fraction, and NaN is passed in its place.
    double frac = h.ihpCentre >= 0 ? h.ihpCentre : std::numeric_limits<double>::quiet_NaN();
    ihp::Pt pt;
    double usedFrac, len;
    if (ihp::centrePoint(nodes, frac, pt, usedFrac, len))
        addMarker(h, g_objNodeAmber, pt.lat, pt.lon);
}
}  // namespace

namespace {
// A rebuild in progress: the holds nearest the aircraft first (the selected bar's before them),
// the next one, the list it was ordered for and what it draws.
struct MarkerPass {
    std::vector<std::size_t> order;
    std::size_t next = 0;
    // base and size identify the g_holds buffer the order was built for; a reallocation or resize
    // makes the indices stale.
    const Hold* base = nullptr;
    std::size_t size = 0;
    int authorMode = 0;
    std::string selBarId;
    int selNodeIdx = 0;
};
MarkerPass s_pass;

void markHold(Hold& h, const MarkerPass& p)
{
    // Per-node rows get no markers, unless they are IHP rows.
    if (h.perNodeRow && !h.isIhpRow)
        return;
    if (h.id == p.selBarId) {
        // An out-of-range selNodeIdx gives the selected bar only small arrows.
        for (int i = 0; i < int(h.nodes.size()); ++i)
            addMarker(h, i == p.selNodeIdx ? g_objNodeBig : g_objNode, h.nodes[i].lat, h.nodes[i].lon);
        addIhpCentreMarker(h);
        return;
    }
    if (!g_objNode)
        return;
    for (const GeoPt& n : h.nodes)
        addMarker(h, g_objNode, n.lat, n.lon);
}
}  // namespace

void rebuildMarkers(int authorMode, const std::string& selBarId, int selNodeIdx)
{
    const bool wanted = g_contribMode.load() && authorMode != 1 && authorMode != 2;
    // Old markers go for every hold even when markers are not wanted, so turning the mode off
    // clears them.
    for (Hold& h : g_holds)
        destroyInstances(h.markers);
    s_pass = MarkerPass();
    if (!wanted)
        return;
    s_pass.order = holdsNearestFirst(g_holds);
    // stable_partition puts the selected bar first and keeps the nearest-first order among the
    // rest.
    std::stable_partition(s_pass.order.begin(), s_pass.order.end(),
                          [&](std::size_t i) { return g_holds[i].id == selBarId; });
    s_pass.base = g_holds.data();
    s_pass.size = g_holds.size();
    s_pass.authorMode = authorMode;
    s_pass.selBarId = selBarId;
    s_pass.selNodeIdx = selNodeIdx;
    // The first slice is placed at once.
    markersStep();
}

void markersStep()
{
    if (s_pass.next >= s_pass.order.size())
        return;
    if (s_pass.base != g_holds.data() || s_pass.size != g_holds.size()) {
        // The pass is moved into a local first, because rebuildMarkers resets s_pass while it
        // still reads selBarId by reference.
        const MarkerPass p = std::move(s_pass);  // another list: its markers from the start
        rebuildMarkers(p.authorMode, p.selBarId, p.selNodeIdx);
        return;
    }
    std::size_t budget = kMarkersPerFrame;
    while (budget > 0 && s_pass.next < s_pass.order.size()) {
        Hold& h = g_holds[s_pass.order[s_pass.next++]];
        markHold(h, s_pass);
        // Each hold costs its marker count, and at least 1, so holds without markers still use
        // budget. The min keeps the unsigned budget from wrapping: budget 3 and a hold with 5
        // markers leaves 0.
        budget -= std::min(budget, std::max<std::size_t>(h.markers.size(), 1));
    }
    if (s_pass.next >= s_pass.order.size())
        s_pass = MarkerPass();
}

bool markersPending()
{
    return s_pass.next < s_pass.order.size();
}

void resetMarkers()
{
    // Only the pass is forgotten; markers already placed stay.
    s_pass = MarkerPass();
}
