// The flight loop's light steps.
#include "core/light_steps.h"

#include "core/flight_loop.h"
#include "core/hold.h"
#include "core/light_objects.h"
#include "core/lit_state.h"
#include "core/log.h"
#include "core/placement.h"

void loadAndLayOutLights()
{
    g_objReady = true;
    loadLightObject();
    for (Hold& h : g_holds) {
        // Each hold is cleared before it is placed, so its layout is rebuilt from nothing rather
        // than added to.
        clearLights(h);
        placeLights(h);
    }
    logAt(LOG_DEBUG, "light objects loaded (deferred ~5s after start)");
}

void relightAllHolds()
{
    // Only the glows are refreshed here; no hold is laid out again.
    for (Hold& h : g_holds)
        updateGlows(h);
}

void repairHolds()
{
    for (Hold& h : g_holds)
        if (needsRelayout(h)) {
            clearLights(h);
            placeLights(h);
        }
}

void clearAllHoldLights()
{
    for (Hold& h : g_holds)
        clearLights(h);
}
