// xpsim's world: its own earth model and local frame, the terrain, loaded objects and instances.
// Guarded by st().mtx like the rest of the state.
#pragma once
#include "internal.h"

#include <XPLMScenery.h>

#include <cstdint>
#include <functional>
#include <map>

namespace xpsim::detail {

struct LightLine {
    std::vector<std::string> tokens;  // the whole line split at blanks, the keyword first
    bool known = true;                // a LIGHT_NAMED whose name lights.txt knows (or no lights.txt)
};

struct Object {
    std::string path;  // relative to the root when inside it
    std::string bytes;
    int refs = 0;       // load references
    int instances = 0;  // live instances made from it
    bool purged = false;
    std::string texture;
    std::vector<LightLine> lights;
};

struct Instance {
    Object* obj = nullptr;
    std::int64_t createdFrame = 0;
    bool everSet = false;
    int setCount = 0;
    XPLMDrawInfo_t pos{};
    double originLat = 0, originLon = 0;  // the local origin when it was last set
};

struct World {
    double originLat = 0, originLon = 0;
    std::vector<std::pair<double, double>> originShifts;
    std::function<bool(double, double, double*)> terrain;  // null: flat at sea level
    std::int64_t terrainFromFrame = 0;
    bool strictPaths = false;
    bool recycleHandles = false;
    bool drawing = false;
    int failInstances = 0;
    std::deque<Object> objects;
    // Live instances only, by number (creation order). A destroyed instance leaves nothing behind:
    // its handle encodes a number that is never given out again, which is all the checks need.
    std::map<std::uint64_t, Instance> instances;
    std::uint64_t nextInstance = 1;
};

// The handle the plug-in sees for instance number n, and the reverse (0 for a handle that was
// never given out). Handles are not addresses, so a freed instance's handle is never reused.
void* instanceHandle(std::uint64_t n);
std::uint64_t instanceNumber(const void* handle);

World& world();
void resetWorld();                                // mtx held
void worldLeaks(std::vector<std::string>& out);   // mtx held
// Terrain elevation at a point, false where there is none (or it has not loaded yet). mtx held.
bool terrainAt(double lat, double lon, double* elev);
void worldToLocal(double lat, double lon, double alt, double origLat, double origLon, double* x, double* y, double* z);
void localToWorld(double x, double y, double z, double origLat, double origLon, double* lat, double* lon, double* alt);
bool liveObject(void* handle, const char* fn);  // mtx held; records a violation when not

}  // namespace xpsim::detail
