// XPLMScenery: terrain probes. Probing the terrain and loading objects come with the light layout.
#include "internal.h"

#include <XPLMScenery.h>

using namespace xpsim::detail;

XPLM_API XPLMProbeRef XPLMCreateProbe(XPLMProbeType inProbeType)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateProbe");
    if (inProbeType != xplm_ProbeY) {
        addViolation("XPLMCreateProbe of an unknown probe type");
        return nullptr;
    }
    void* p = new int(0);
    st().probes.insert(p);
    return p;
}

XPLM_API void XPLMDestroyProbe(XPLMProbeRef inProbe)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDestroyProbe");
    if (!st().probes.erase(inProbe)) {
        addViolation("XPLMDestroyProbe of a probe that does not exist");
        return;
    }
    delete static_cast<int*>(inProbe);
}

XPLM_API XPLMProbeResult XPLMProbeTerrainXYZ(XPLMProbeRef, float, float, float, XPLMProbeInfo_t*)
{
    notImplemented("XPLMProbeTerrainXYZ");
}
XPLM_API XPLMObjectRef XPLMLoadObject(const char*) { notImplemented("XPLMLoadObject"); }
XPLM_API void XPLMUnloadObject(XPLMObjectRef) { notImplemented("XPLMUnloadObject"); }
