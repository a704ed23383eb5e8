// The flight loop's light steps.
#include "lights/light_steps.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/sim_state.h"
#include "lights/aim_line.h"
#include "lights/glow_files.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/markers.h"
#include "lights/placement.h"

#include <XPLMInstance.h>
#include <XPLMScenery.h>

#include <algorithm>
#include <cstdio>

namespace {
bool s_repairMore = false;  // the last repair stopped at its budget with holds left to lay out
bool s_markersAfter = false;  // the pass re-lays every hold: the node markers are redrawn at its end
// Instances of holds that left the list, destroyed from s_retiredNext on.
std::vector<XPLMInstanceRef> s_retired;
std::size_t s_retiredNext = 0;
// The next hold the relight after a band switch goes on at; past the list when none is under way.
constexpr std::size_t kNoRelight = ~std::size_t(0);
std::size_t s_relightNext = kNoRelight;
// A brightness change replaced objects: they are released once the relight and the retired are done.
bool s_releaseAfter = false;

// The objects a brightness change replaced go once every hold is relit and the retired instances,
// among them the greens and arcs of those objects, are gone.
void releaseWhenDone()
{
    if (s_releaseAfter && s_relightNext == kNoRelight) {
        s_releaseAfter = false;
        releaseReplacedObjects();
        sweepGlowGens(pluginDir() + "/resources/", g_glowGen);
    }
}

void retire(std::vector<XPLMInstanceRef>& list)
{
    for (XPLMInstanceRef i : list)
        if (i)
            s_retired.push_back(i);
    list.clear();
}
}  // namespace

void retireInstances(std::vector<XPLMInstanceRef>& list)
{
    if (s_retiredNext == s_retired.size()) {
        s_retired.clear();
        s_retiredNext = 0;
    }
    retire(list);
}

void resetLightState()
{
    g_holds.clear();
    g_glowGen = 0;
    g_glowSig.clear();
    g_markersDirty = false;
    g_selBarId.clear();
    g_selNodeIdx = 0;
    resetPlacement();
    resetMarkers();
    s_repairMore = false;
    s_markersAfter = false;
    s_retired.clear();
    s_retiredNext = 0;
    s_relightNext = kNoRelight;
    s_releaseAfter = false;
}

void loadAndLayOutLights()
{
    g_objReady = true;
    destroyRetired(retiredLeft());  // before any object they were made of is released
    loadLightObject();
    for (Hold& h : g_holds)
        clearLights(h);
    repairHolds();  // the layout itself goes in slices like any other
    SLM_LOG(LOG_DEBUG, "light objects loaded (deferred ~5s after start)");
}

void relightAllHolds()
{
    s_relightNext = 0;
    s_repairMore = true;
}

std::size_t relightNext()
{
    return s_relightNext;
}

void relightFromStart()
{
    if (s_relightNext != kNoRelight)
        s_relightNext = 0;
}

namespace {
// Goes on with the relight, holds in list order, with what the frame's layout budget has left (a
// hold's old lit instances and its new ones count as one light each), a whole hold beyond it at
// most; true once every hold is done.
bool relightStep()
{
    for (; s_relightNext < g_holds.size(); ++s_relightNext) {
        if (layoutBudgetLeft() <= 0)
            return false;
        Hold& h = g_holds[s_relightNext];
        const std::size_t before = h.glows.size();
        updateGlows(h);
        spendLayoutBudget(int(std::max(before, h.glows.size())));
    }
    s_relightNext = kNoRelight;
    return true;
}
}  // namespace

void repairHolds()
{
    s_repairMore = false;
    if (!relightStep()) {
        s_repairMore = true;
        return;
    }
    // the usual call: nothing to order, nothing allocated, and no call for a placed hold
    if (!allHoldsPlaced() &&
        std::any_of(g_holds.begin(), g_holds.end(), [](const Hold& h) { return !h.placedOk && needsRelayout(h); })) {
        int budget = layoutBudgetLeft();
        for (std::size_t i : holdsNearestFirst(g_holds)) {
            Hold& h = g_holds[i];
            if (!needsRelayout(h))
                continue;
            if (budget <= 0) {
                s_repairMore = true;
                return;
            }
            clearLights(h);
            placeLights(h);
            budget -= std::max(int(h.lightPos.size()), 1);
        }
    }
    // the layout took the markers of the holds it re-laid with their other instances
    if (s_markersAfter) {
        s_markersAfter = false;
        g_markersDirty = true;
    }
}

void relayOutAllHolds()
{
    for (Hold& h : g_holds)
        retireLights(h);
    s_repairMore = g_objReady;  // before the objects load, their deferred load lays every hold out
    s_markersAfter = true;
}

bool repairPending()
{
    return s_repairMore;
}

void clearAllHoldLights()
{
    for (Hold& h : g_holds)
        clearLights(h);
    destroyRetired(s_retired.size());
}

void retireLights(Hold& h)
{
    if (s_retiredNext == s_retired.size()) {
        s_retired.clear();
        s_retiredNext = 0;
    }
    retire(h.bodies);
    retire(h.glows);
    retire(h.markers);
    clearLights(h);
}

void destroyRetired(std::size_t budget)
{
    if (s_retired.empty()) {  // the usual frame
        releaseWhenDone();
        return;
    }
    const std::size_t end = s_retiredNext + std::min(budget, s_retired.size() - s_retiredNext);
    for (; s_retiredNext < end; ++s_retiredNext)
        XPLMDestroyInstance(s_retired[s_retiredNext]);
    if (s_retiredNext == s_retired.size()) {
        s_retired.clear();
        s_retiredNext = 0;
        releaseWhenDone();
    }
}

std::size_t retiredLeft()
{
    return s_retired.size() - s_retiredNext;
}

bool reloadGlowsOnly()
{
    if (!g_objReady)
        return false;
    const int old = g_glowGen;
    if (!regenGlow()) {
        SLM_LOG(LOG_DEBUG, "brightness reload: no new glow generation, staying on g" + std::to_string(g_glowGen) +
                                " (inputs unchanged, or nothing could be written - see above)");
        return false;
    }
    SLM_LOG(LOG_DEBUG, "reloading glow objects (brightness)...");
    beaconDestroy();  // the aim line is rebuilt by its own per-frame step
    // the new objects load beside the old ones, which stay until no instance of them is left
    XPLMObjectRef oldBar = g_objGlow[g_band], oldFtg = g_objFtg[g_band];
    for (XPLMObjectRef* fam : {g_objGlow, g_objRel, g_objFtg, g_objLeadAmb})
        for (int b = 0; b < 3; ++b)
            replaceLater(fam[b]);
    loadBandObjs(g_objGlow, "stopbar_light");
    loadBandObjs(g_objRel, "rel_light");
    loadBandObjs(g_objFtg, "ftg_green");
    loadBandObjs(g_objLeadAmb, "lead_amber");
    XPLMObjectRef newBar = g_objGlow[g_band], newFtg = g_objFtg[g_band];
    if (logOn(LOG_DEBUG)) {
        char line[256];
        std::snprintf(line, sizeof line, "obj swap [%s] g%d -> g%d: bar %p -> %p %s | ftg %p -> %p %s",
                      kBandFile[g_band], old, g_glowGen, oldBar, newBar, oldBar == newBar ? "SAME (cached)" : "new",
                      oldFtg, newFtg, oldFtg == newFtg ? "SAME (cached)" : "new");
        logAt(LOG_DEBUG, line);
    }
    if (!g_objGlow[0] || !g_objGlow[1] || !g_objGlow[2])
        logAt(LOG_INFO, "FAILED to load a glow object after brightness change");
    if (!g_objFtg[0] || !g_objFtg[1] || !g_objFtg[2])
        logAt(LOG_INFO, "FAILED to load an FTG green object after brightness change");
    relightAllHolds();  // each hold keeps its old lights until its turn
    s_releaseAfter = true;
    return true;
}
