// XPLMInstance: instances of loaded objects, each holding a reference to its object.
#include "world.h"

#include <XPLMInstance.h>

using namespace xpsim::detail;

namespace {
// Turns a handle into its live Instance and reports a violation naming the caller fn.
// instanceNumber returning 0 marks a handle it does not recognise, and a number missing from
// world().instances marks one already destroyed.
Instance* liveInstance(void* h, const char* fn)
{
    const std::uint64_t n = instanceNumber(h);
    if (n == 0) {
        addViolation(std::string(fn) + " on an unknown instance");
        return nullptr;
    }
    auto it = world().instances.find(n);
    if (it == world().instances.end()) {
        addViolation(std::string(fn) + " on a destroyed instance");
        return nullptr;
    }
    return &it->second;
}
}  // namespace

XPLM_API XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef obj, const char** datarefs)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateInstance");
    checkNotDrawing("XPLMCreateInstance");
    if (!obj) {
        addViolation("XPLMCreateInstance with a null object");
        return nullptr;
    }
    if (!datarefs) {
        addViolation("XPLMCreateInstance with a null dataref array");
        return nullptr;
    }
    if (!liveObject(obj, "XPLMCreateInstance"))
        return nullptr;
    World& w = world();
    // failInstances makes that many upcoming creations fail, one per call, and it is consumed only
    // after every argument check has passed.
    if (w.failInstances > 0) {
        w.failInstances -= 1;
        return nullptr;
    }
    // Numbers come from a post-incremented counter and an erased number is never handed out again
    // here, so a destroyed handle keeps failing the lookup in liveInstance.
    const std::uint64_t n = w.nextInstance++;
    Instance& i = w.instances[n];
    i.obj = static_cast<Object*>(obj);
    i.createdFrame = st().frame;
    // XPLMUnloadObject checks this count when the object's last load reference goes, and
    // XPLMDestroyInstance brings it back down.
    i.obj->instances += 1;
    return instanceHandle(n);
}

XPLM_API void XPLMDestroyInstance(XPLMInstanceRef instance)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDestroyInstance");
    checkNotDrawing("XPLMDestroyInstance");
    Instance* i = liveInstance(instance, "XPLMDestroyInstance");
    if (!i)
        return;
    i->obj->instances -= 1;
    world().instances.erase(instanceNumber(instance));
}

XPLM_API void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t* new_position, const float* data)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMInstanceSetPosition");
    checkNotDrawing("XPLMInstanceSetPosition");
    Instance* i = liveInstance(instance, "XPLMInstanceSetPosition");
    if (!i)
        return;
    if (!new_position) {
        addViolation("XPLMInstanceSetPosition with a null position");
        return;
    }
    // The struct must be 28 bytes, both by its own structSize and by the compiled sizeof.
    if (new_position->structSize != int(sizeof(XPLMDrawInfo_t)) || new_position->structSize != 28) {
        addViolation("XPLMInstanceSetPosition with structSize " + std::to_string(new_position->structSize));
        return;
    }
    // A null data pointer is recorded, but the position is still stored.
    if (!data)
        addViolation("XPLMInstanceSetPosition with a null data pointer");
    i->pos = *new_position;
    i->everSet = true;
    i->setCount += 1;
    // The world origin at the time of the call is kept with the position, since local coordinates
    // are measured from it, as in XPLMProbeTerrainXYZ.
    i->originLat = world().originLat;
    i->originLon = world().originLon;
}
