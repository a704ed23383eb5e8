// Choosing and placing the lit instances of a hold.
#include "lights/lit_state.h"

#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/light_objects.h"

const char* kNoDatarefs[1] = {nullptr};
const float kNoInstanceData[1] = {0.0f};

namespace {

// True when any one of the three flags is set; holds other than IHP rows stay dark while all three
// are clear.
bool gateOn()
{
    return g_vatsimConn.load() || g_forceConn.load() || g_contribMode.load();
}

XPLMObjectRef firstOf(XPLMObjectRef a, XPLMObjectRef b)
{
    return a ? a : b;
}

// The lead-on object, by the same rows the placement uses for its heading flip.
XPLMObjectRef leadOnObject(const Hold& h, int band)
{
    if (h.unidirectional && g_objSimCtrGUni && g_objSimCtrYUni)
        return h.amber ? g_objSimCtrYUni : g_objSimCtrGUni;
    if (h.amber)
        return firstOf(g_objSimCtrYY, g_objLeadAmb[band]);
    return firstOf(g_objSimCtrGG, g_objFtg[band]);
}
}  // namespace

XPLMObjectRef glowObjectFor(const Hold& h)
{
    // Any g_band outside 0..2 falls back to band 0, so the band-indexed object tables are only
    // read at 0, 1 or 2.
    const int band = g_band >= 0 && g_band < 3 ? g_band : 0;
    // IHP rows ignore the connection gate and light only in state 2; any other state leaves them
    // dark.
    if (h.isIhpRow)
        return h.state == 2 ? firstOf(g_objIhp, g_objLeadAmb[band]) : nullptr;
    if (!gateOn() || h.state != 1)
        return nullptr;
    if (h.isRel)
        return firstOf(g_objRel[band], g_objGlow[band]);
    if (h.leadOn)
        return leadOnObject(h, band);
    return g_objGlow[band];
}

bool litWithSimObject(const Hold& h)
{
    if (h.isIhpRow)
        return g_objIhp != nullptr;
    if (!h.leadOn)
        return false;
    // Band 0 is enough here: the simulator's own objects do not depend on the band, which only
    // picks the fallback.
    XPLMObjectRef o = leadOnObject(h, 0);
    return o && (o == g_objSimCtrGG || o == g_objSimCtrYY || o == g_objSimCtrGUni || o == g_objSimCtrYUni);
}

bool lightShown(const Hold& h, int i)
{
    if (h.isThl) {
        int half = int(h.bodies.size()) / 2;
        // THL lights form two halves, and i % half is the light's place within its half. With 10
        // bodies (half 5) and thlLen 250, places 0, 1 and 2 show (0, 100, 200 ≤ 250) and places 3
        // and 4 do not. With fewer than two bodies, every light shows.
        return half < 1 || (i % half) * 100 <= h.thlLen;
    }
    if (h.leadOn) {
        bool have = i >= 0 && i < int(h.lightStep.size());
        int s = have ? h.lightStep[i] : 0;
        // A light without a step entry is hidden whenever a plan or maximum is set. With plan 5,
        // cut 2 and no maximum, only steps 2 to 4 show.
        if (h.leadPlan >= 0 && (!have || s >= h.leadPlan))
            return false;
        if (h.leadCut > 0 && have && s < h.leadCut)
            return false;
        if (h.leadMax >= 0 && (!have || s >= h.leadMax))
            return false;
    }
    return true;
}

void destroyInstances(std::vector<XPLMInstanceRef>& list)
{
    for (XPLMInstanceRef i : list)
        if (i)
            XPLMDestroyInstance(i);
    list.clear();
}

void destroyGlows(Hold& h)
{
    destroyInstances(h.glows);
    h.glowLight.clear();
    h.glowObj = nullptr;
}

void updateGlows(Hold& h)
{
    XPLMObjectRef o = glowObjectFor(h);
    // Each frame's call costs one lookup while the object stays the same; placement clears glowObj
    // first to force the instances to be made again.
    if (o == h.glowObj)
        return;
    destroyGlows(h);
    if (!o)
        return;
    h.glows.reserve(h.bodies.size());
    h.glowLight.reserve(h.bodies.size());
    // The bound takes the shorter of bodies and lightPos, because lead-on and IHP holds can have
    // null bodies but still have positions.
    for (int i = 0; i < int(h.bodies.size()) && i < int(h.lightPos.size()); ++i) {
        if (!lightShown(h, i))
            continue;
        XPLMInstanceRef inst = XPLMCreateInstance(o, kNoDatarefs);
        if (!inst)
            continue;
        XPLMInstanceSetPosition(inst, &h.lightPos[i], kNoInstanceData);
        h.glows.push_back(inst);
        // glowLight[k] is the light index of glows[k], since hidden or failed lights leave gaps;
        // the re-probe uses it to move only the glows of moved lights.
        h.glowLight.push_back(i);
    }
    // A failed creation is not retried until the chosen object changes, because glowObj is set
    // anyway.
    h.glowObj = o;
}
