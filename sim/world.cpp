// xpsim's earth model, terrain and the test API for objects and instances.
#include "world.h"

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace xpsim::detail {
namespace {
// Sphere radius in metres, shared by both frame conversions, the terrain distance maths and
// metresNorth.
constexpr double kEarthR = 6378137.0;
// Degrees to radians; dividing by it turns radians back into degrees.
constexpr double kRad = M_PI / 180.0;

struct Vec {
    double x, y, z;
};
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec mul(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The tangent plane's axes at the origin: east, north, up (earth-centred coordinates).
void axes(double lat0, double lon0, Vec& e, Vec& n, Vec& u)
{
    double sa = std::sin(lat0 * kRad), ca = std::cos(lat0 * kRad);
    double so = std::sin(lon0 * kRad), co = std::cos(lon0 * kRad);
    // e is horizontal and perpendicular to the meridian, n points poleward along the surface and u
    // is the outward radial. At lat0 = 0, lon0 = 0 they are e = (0,1,0), n = (0,0,1) and u =
    // (1,0,0).
    e = {-so, co, 0};
    n = {-sa * co, -sa * so, ca};
    u = {ca * co, ca * so, sa};
}
}  // namespace

World& world()
{
    // Function-local static, built on first use; every detail and test function reaches the same
    // World through it.
    static World w;
    return w;
}

void resetWorld()
{
    // Assigning a default World drops objects, instances, terrain and origin, and sets
    // nextInstance back to 1, so instance numbers given out before a reset can be given out again.
    world() = World();
}

// Places the point on a sphere of radius kEarthR + alt and takes its offset from the origin's
// sea-level point. It then projects that offset onto the tangent axes. y is height along the
// origin's up, so curvature lowers distant points: 1 degree away at alt 0 gives y of about -971 m.
void worldToLocal(double lat, double lon, double alt, double lat0, double lon0, double* x, double* y, double* z)
{
    Vec e, n, u;
    axes(lat0, lon0, e, n, u);
    double r = kEarthR + alt;
    Vec p = {r * std::cos(lat * kRad) * std::cos(lon * kRad), r * std::cos(lat * kRad) * std::sin(lon * kRad),
             r * std::sin(lat * kRad)};
    // Offset from the origin's sea-level point, so the origin itself at alt 0 maps to (0, 0, 0).
    Vec d = add(p, mul(u, -kEarthR));
    *x = dot(d, e);
    *y = dot(d, u);
    *z = -dot(d, n);
}

// Rebuilds the earth-centred point from the origin's sea-level point plus each axis component,
// with z negated because local z points south. Because the axes are orthonormal, this undoes
// worldToLocal.
void localToWorld(double x, double y, double z, double lat0, double lon0, double* lat, double* lon, double* alt)
{
    Vec e, n, u;
    axes(lat0, lon0, e, n, u);
    Vec p = add(add(add(mul(u, kEarthR), mul(e, x)), mul(u, y)), mul(n, -z));
    // Altitude is the distance from the centre minus the radius, so it is measured along the
    // point's own radial and not along the origin's up.
    double r = std::sqrt(dot(p, p));
    *lat = std::atan2(p.z, std::hypot(p.x, p.y)) / kRad;
    *lon = std::atan2(p.y, p.x) / kRad;
    *alt = r - kEarthR;
}

bool terrainAt(double lat, double lon, double* elev)
{
    const World& w = world();
    // The frame gate comes first, so before terrainFromFrame even the default flat ground gives a
    // miss.
    if (st().frame < w.terrainFromFrame)
        return false;
    // An empty terrain function means flat ground at sea level, which always hits.
    if (!w.terrain) {
        *elev = 0;
        return true;
    }
    return w.terrain(lat, lon, elev);
}

// Matches the handle against the address of each deque element; push_back on a deque keeps
// existing element addresses valid. A purged object is still found, so its violation can name the
// path.
bool liveObject(void* handle, const char* fn)
{
    for (Object& o : world().objects)
        if (&o == handle) {
            if (o.purged) {
                addViolation(std::string(fn) + " with a purged object (" + o.path + ")");
                return false;
            }
            return true;
        }
    addViolation(std::string(fn) + " with an unknown object");
    return false;
}

namespace {
// Outside the canonical x86-64 address range, so a handle can never be mistaken for a pointer.
constexpr std::uintptr_t kInstanceBase = 0x7e57000000000000ULL, kInstanceStep = 16;
}  // namespace

void* instanceHandle(std::uint64_t n)
{
    // Instance n becomes base + 16·n, so n = 3 gives base + 0x30.
    return reinterpret_cast<void*>(kInstanceBase + n * kInstanceStep);
}

std::uint64_t instanceNumber(const void* handle)
{
    const std::uintptr_t h = reinterpret_cast<std::uintptr_t>(handle);
    // Rejects the base itself (number 0), handles below it and handles not on a 16-byte step.
    if (h <= kInstanceBase || (h - kInstanceBase) % kInstanceStep != 0)
        return 0;
    const std::uint64_t n = (h - kInstanceBase) / kInstanceStep;
    // Numbers at or above nextInstance were never handed out, so they also give 0.
    return n < world().nextInstance ? n : 0;
}

bool inDrawCallback()
{
    return world().drawing;
}

void checkNotDrawing(const char* fn)
{
    // Only records the break; the caller's call still goes ahead.
    if (world().drawing)
        addViolation(std::string(fn) + " inside a draw callback");
}

void worldLeaks(std::vector<std::string>& out)
{
    // Destroyed instances are erased from the map, so every entry left at this point is reported.
    for (const auto& [n, i] : world().instances)
        out.push_back("leak: instance of " + i.obj->path + " not destroyed");
    for (const Object& o : world().objects)
        if (!o.purged && o.refs > 0)
            out.push_back("leak: object " + o.path + " still loaded (" + std::to_string(o.refs) + " reference(s))");
}

}  // namespace xpsim::detail

namespace xpsim {
using namespace detail;

namespace {
// Metres along a meridian to degrees of latitude: 111319.49 m (kEarthR·kRad) gives 1 degree.
double metresNorth(double m) { return m / (kEarthR * kRad); }
}  // namespace

void setTerrain(std::function<bool(double lat, double lon, double* elev)> fn)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    // Replaces the whole terrain chain, so any holes added earlier are gone.
    world().terrain = std::move(fn);
}

void setFlatTerrain(double elev)
{
    setTerrain([elev](double, double, double* e) {
        *e = elev;
        return true;
    });
}

void setSlopedTerrain(double lat0, double lon0, double elev0, double riseNorth, double riseEast)
{
    setTerrain([=](double lat, double lon, double* e) {
        // Flat-earth offsets from the anchor, with east metres scaled by cos(lat0). With riseNorth
        // = 0.01, a point 1000 m north gives elev0 + 10.
        double north = (lat - lat0) * kRad * kEarthR;
        double east = (lon - lon0) * kRad * kEarthR * std::cos(lat0 * kRad);
        *e = elev0 + riseNorth * north + riseEast * east;
        return true;
    });
}

void addTerrainHole(double lat, double lon, double radiusM)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    // Captures the current terrain, holes included, so repeated calls nest holes around one
    // another.
    auto inner = world().terrain;
    // Assigns directly under the lock already held; calling setTerrain here would lock the same
    // non-recursive std::mutex a second time.
    world().terrain = [=](double la, double lo, double* e) {
        double dn = (la - lat) * kRad * kEarthR;
        double de = (lo - lon) * kRad * kEarthR * std::cos(lat * kRad);
        // The distance uses the hole centre's cos(lat) for east, so the hole is round only while
        // it stays small.
        if (std::hypot(dn, de) <= radiusM)
            return false;
        // Mirrors terrainAt's default: outside a hole, an empty base is flat ground at sea level.
        if (!inner) {
            *e = 0;
            return true;
        }
        return inner(la, lo, e);
    };
}

void clearTerrainHoles(std::function<bool(double, double, double*)> base)
{
    // An empty base gives flat terrain at sea level again.
    setTerrain(std::move(base));
}

void setTerrainLoadsAtFrame(std::int64_t frame)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().terrainFromFrame = frame;
}

bool terrainElevation(double lat, double lon, double* elev)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    // Takes the lock that terrainAt expects its caller to hold.
    return terrainAt(lat, lon, elev);
}

void shiftOrigin(double lat, double lon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().originLat = lat;
    world().originLon = lon;
    // Every call is logged, including repeats of the same origin, so originShiftCount counts calls
    // rather than distinct origins.
    world().originShifts.emplace_back(lat, lon);
}

void originOf(double* lat, double* lon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    *lat = world().originLat;
    *lon = world().originLon;
}

int originShiftCount()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return int(world().originShifts.size());
}

void setStrictObjectPaths(bool on)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().strictPaths = on;
}

void setRecycleObjectHandles(bool on)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().recycleHandles = on;
}

void failNextInstances(int n)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().failInstances = n;
}

void setDrawing(bool on)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    world().drawing = on;
}

namespace {
ObjectInfo infoOf(const Object& o)
{
    ObjectInfo i;
    // The handle is the deque element's address, the same value that liveObject and objectInfo
    // compare against.
    i.handle = const_cast<Object*>(&o);
    i.path = o.path;
    i.refs = o.refs;
    i.instances = o.instances;
    i.purged = o.purged;
    i.texture = o.texture;
    for (const LightLine& l : o.lights) {
        i.lights.push_back(l.tokens);
        // An unknown light with a name records tokens[1], the word after the keyword.
        if (!l.known && l.tokens.size() >= 2)
            i.droppedLights.push_back(l.tokens[1]);
    }
    return i;
}

InstanceInfo infoOf(std::uint64_t n, const Instance& in)
{
    InstanceInfo i;
    i.handle = instanceHandle(n);
    i.object = in.obj->path;
    i.objectHandle = in.obj;
    i.everSet = in.everSet;
    i.setCount = in.setCount;
    i.createdFrame = in.createdFrame;
    i.x = in.pos.x;
    i.y = in.pos.y;
    i.z = in.pos.z;
    i.heading = in.pos.heading;
    i.pitch = in.pos.pitch;
    i.roll = in.pos.roll;
    i.setOriginLat = in.originLat;
    i.setOriginLon = in.originLon;
    // Parked needs a set position at or below -99999, so an instance that was never set is not
    // parked.
    i.parked = in.everSet && in.pos.y <= -99999.0f;
    // The origin stored at the last set gives where the instance was meant to be; the current
    // origin gives where its unchanged local numbers now land after a shiftOrigin.
    localToWorld(in.pos.x, in.pos.y, in.pos.z, in.originLat, in.originLon, &i.latWhenSet, &i.lonWhenSet, &i.altWhenSet);
    localToWorld(in.pos.x, in.pos.y, in.pos.z, world().originLat, world().originLon, &i.latNow, &i.lonNow, &i.altNow);
    double elev = 0;
    // On a miss elev stays 0, so heightAboveTerrain equals altWhenSet. The probe also obeys the
    // terrain-loading frame.
    i.overTerrain = terrainAt(i.latWhenSet, i.lonWhenSet, &elev);
    i.heightAboveTerrain = i.altWhenSet - elev;
    return i;
}
}  // namespace

std::vector<ObjectInfo> objects()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<ObjectInfo> out;
    for (const Object& o : world().objects)
        if (!o.purged)
            out.push_back(infoOf(o));
    return out;
}

bool objectInfo(void* handle, ObjectInfo* out)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    // Unlike objects(), this also finds purged objects, so their info can still be read.
    for (const Object& o : world().objects)
        if (&o == handle) {
            *out = infoOf(o);
            return true;
        }
    return false;
}

int objectRefsHeld()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    int n = 0;
    for (const Object& o : world().objects)
        if (!o.purged)
            n += o.refs;
    return n;
}

std::vector<InstanceInfo> instances()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<InstanceInfo> out;
    out.reserve(world().instances.size());
    for (const auto& [n, i] : world().instances)
        out.push_back(infoOf(n, i));
    return out;
}

bool instanceInfo(void* handle, InstanceInfo* out)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    // A handle that was never given out maps to number 0.
    auto it = world().instances.find(instanceNumber(handle));
    if (it == world().instances.end())
        return false;
    *out = infoOf(it->first, it->second);
    return true;
}

std::size_t instanceRecords()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return world().instances.size();
}

std::string objectFileName(const std::string& path)
{
    // Accepts both separators, so Windows-style and POSIX paths give the same file name.
    std::size_t s = path.find_last_of("/\\");
    return s == std::string::npos ? path : path.substr(s + 1);
}

bool familyAndBand(const std::string& path, std::string* family, std::string* band)
{
    std::string n = objectFileName(path);
    // The length of at least 5 rejects a bare ".obj".
    if (n.size() < 5 || n.compare(n.size() - 4, 4, ".obj") != 0)
        return false;
    n.resize(n.size() - 4);
    std::size_t us = n.find_last_of('_');
    if (us == std::string::npos)
        return false;
    std::string b = n.substr(us + 1);
    if (b != "day" && b != "dusk" && b != "night")
        return false;
    std::string f = n.substr(0, us);
    // A trailing "_g" plus digits is stripped: "stopbar_light_g12_night.obj" gives family
    // "stopbar_light" and band "night", while "stopbar_glow_day.obj" keeps "stopbar_glow" because
    // 'l' is not a digit.
    std::size_t g = f.rfind("_g");
    if (g != std::string::npos && g + 2 < f.size() &&
        f.find_first_not_of("0123456789", g + 2) == std::string::npos)
        f.resize(g);
    *family = f;
    *band = b;
    return true;
}

std::vector<InstanceInfo> instancesOf(const std::string& fileName)
{
    std::vector<InstanceInfo> out;
    // Goes through instances(), which takes the lock itself, so these filters must not hold it.
    for (const InstanceInfo& i : instances())
        if (objectFileName(i.object) == fileName)
            out.push_back(i);
    return out;
}

std::vector<InstanceInfo> instancesOfFamily(const std::string& family, const std::string& band)
{
    std::vector<InstanceInfo> out;
    for (const InstanceInfo& i : instances()) {
        std::string f, b;
        // An empty band accepts any of day, dusk or night. Paths that do not follow the naming
        // pattern are skipped.
        if (familyAndBand(i.object, &f, &b) && f == family && (band.empty() || b == band))
            out.push_back(i);
    }
    return out;
}

std::vector<InstanceInfo> parkedInstances()
{
    std::vector<InstanceInfo> out;
    for (const InstanceInfo& i : instances())
        if (i.parked)
            out.push_back(i);
    return out;
}

double metresNorthToDegrees(double m)
{
    return metresNorth(m);
}

}  // namespace xpsim
