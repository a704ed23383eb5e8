// The flight loop's light steps.
#include "core/light_steps.h"

#include "core/hold.h"
#include "core/light_inputs.h"
#include "core/light_objects.h"
#include "core/log.h"
#include "core/placement.h"

void lightsDeferredLoadStep(float sinceLastCall)
{
    g_upTime += sinceLastCall;
    if (g_objReady || g_upTime < 5.0f)
        return;
    g_objReady = true;
    loadLightObject();
    for (Hold& h : g_holds) {
        clearLights(h);
        placeLights(h);
    }
    logAt(LOG_DEBUG, "light objects loaded (deferred ~5s after start)");
}

void lightsRepairStep()
{
    static int s_healTick = 0;
    if (++s_healTick < 30)
        return;
    s_healTick = 0;
    for (Hold& h : g_holds)
        if (needsRelayout(h)) {
            clearLights(h);
            placeLights(h);
        }
}

void lightsReprobeStep()
{
    static int s_reprobeTick = 0;
    if (++s_reprobeTick < 10)
        return;
    s_reprobeTick = 0;
    reprobeGround();
}

void clearAllHoldLights()
{
    for (Hold& h : g_holds)
        clearLights(h);
}
