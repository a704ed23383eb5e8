// XPLMScenery: the Y terrain probe and OBJ8 objects loaded by path with reference counts.
#include "world.h"

#include <XPLMScenery.h>

#include <cmath>
#include <filesystem>
#include <sstream>

using namespace xpsim::detail;
namespace fs = std::filesystem;

XPLM_API XPLMProbeRef XPLMCreateProbe(XPLMProbeType inProbeType)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateProbe");
    if (inProbeType != xplm_ProbeY) {
        addViolation("XPLMCreateProbe of an unknown probe type");
        return nullptr;
    }
    auto cell = std::make_unique<int>(0);
    void* p = cell.get();
    st().probes.emplace(p, std::move(cell));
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
}

// The Y probe looks along the local Y axis through (x, z) for the point whose elevation equals
// the terrain's there; the axis leans away from true vertical off the origin, so it iterates.
XPLM_API XPLMProbeResult XPLMProbeTerrainXYZ(XPLMProbeRef inProbe, float inX, float, float inZ,
                                             XPLMProbeInfo_t* outInfo)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMProbeTerrainXYZ");
    if (!st().probes.count(inProbe)) {
        addViolation("XPLMProbeTerrainXYZ with an unknown probe");
        return xplm_ProbeError;
    }
    if (!outInfo || outInfo->structSize != 44) {
        addViolation("XPLMProbeTerrainXYZ with a bad structSize");
        return xplm_ProbeError;
    }
    const World& w = world();
    double y = 0;
    for (int it = 0; it < 8; ++it) {
        double lat, lon, alt, elev;
        localToWorld(inX, y, inZ, w.originLat, w.originLon, &lat, &lon, &alt);
        if (!terrainAt(lat, lon, &elev))
            return xplm_ProbeMissed;
        double step = elev - alt;
        y += step;
        if (std::fabs(step) < 1e-6)
            break;
    }
    outInfo->locationX = inX;
    outInfo->locationY = float(y);
    outInfo->locationZ = inZ;
    outInfo->normalX = 0;
    outInfo->normalY = 1;
    outInfo->normalZ = 0;
    outInfo->velocityX = outInfo->velocityY = outInfo->velocityZ = 0;
    outInfo->is_wet = 0;
    return xplm_ProbeHitTerrain;
}

namespace {
std::set<std::string> knownLightNames(bool* haveFile)
{
    std::set<std::string> names;
    std::ifstream in(xpsim::u8(st().root + "/Resources/bitmaps/world/lites/lights.txt"));
    *haveFile = bool(in);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string a, b;
        if (ls >> a >> b && a[0] >= 'A' && a[0] <= 'Z')
            names.insert(b);
    }
    return names;
}

bool knownCommand(const std::string& c)
{
    static const std::set<std::string> kCommands = {
        "TEXTURE", "TEXTURE_LIT", "TEXTURE_NORMAL", "TEXTURE_DRAPED", "POINT_COUNTS", "VT", "IDX", "IDX10",
        "TRIS", "LINES", "LIGHTS", "VLINE", "VLIGHT", "LIGHT_NAMED", "LIGHT_PARAM", "LIGHT_CUSTOM",
        "LIGHT_SPILL_CUSTOM", "SMOKE_BLACK", "SMOKE_WHITE", "BLEND_GLASS", "NORMAL_METALNESS", "LOD_DRAPED",
        "SLOPE_LIMIT", "TILTED", "REQUIRE_WET", "REQUIRE_DRY"};
    return kCommands.count(c) || c.rfind("ATTR_", 0) == 0 || c.rfind("ANIM_", 0) == 0 ||
           c.rfind("GLOBAL_", 0) == 0;
}

// Checks the file as the simulator's loader would; on success fills texture and lights.
bool parseObj8(const std::string& bytes, Object& o, std::string& why)
{
    std::istringstream in(bytes);
    std::string line;
    std::vector<std::string> head;
    while (head.size() < 3 && std::getline(in, line)) {
        std::istringstream ls(line);
        std::string t;
        if (ls >> t)
            head.push_back(t);
    }
    if (head.size() < 3 || (head[0] != "I" && head[0] != "A") || head[1] != "800" || head[2] != "OBJ") {
        why = "not an OBJ8 file (header)";
        return false;
    }
    bool haveCounts = false, lightsTxt = false;
    long nVt = 0, nIdx = 0, seenVt = 0, seenIdx = 0;
    std::vector<long> idx;
    std::set<std::string> names = knownLightNames(&lightsTxt);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> tok;
        std::string t;
        while (ls >> t)
            tok.push_back(t);
        if (tok.empty() || tok[0][0] == '#')
            continue;
        const std::string& c = tok[0];
        if (!knownCommand(c)) {
            why = "unknown command " + c;
            return false;
        }
        auto num = [&](std::size_t k) { return k < tok.size() ? std::strtol(tok[k].c_str(), nullptr, 10) : -1L; };
        if (c == "POINT_COUNTS") {
            if (tok.size() != 5) {
                why = "POINT_COUNTS needs four numbers";
                return false;
            }
            haveCounts = true;
            nVt = num(1);
            nIdx = num(4);
        } else if (c == "VT") {
            if (!haveCounts || tok.size() < 9) {
                why = "VT before POINT_COUNTS or short";
                return false;
            }
            seenVt += 1;
        } else if (c == "IDX" || c == "IDX10") {
            if (!haveCounts) {
                why = c + " before POINT_COUNTS";
                return false;
            }
            for (std::size_t k = 1; k < tok.size(); ++k)
                idx.push_back(num(k));
            seenIdx += long(tok.size()) - 1;
        } else if (c == "TRIS") {
            long off = num(1), cnt = num(2);
            if (off < 0 || cnt < 0 || off + cnt > nIdx) {
                why = "TRIS outside the index table";
                return false;
            }
        } else if (c == "TEXTURE" && tok.size() >= 2) {
            o.texture = tok[1];
        } else if (c == "LIGHT_NAMED" || c == "LIGHT_PARAM") {
            LightLine l;
            l.tokens = tok;
            if (c == "LIGHT_NAMED" && lightsTxt && tok.size() >= 2)
                l.known = names.count(tok[1]) > 0;
            o.lights.push_back(l);
        }
    }
    if (seenVt != nVt || seenIdx != nIdx) {
        why = "POINT_COUNTS do not match the VT and IDX lines";
        return false;
    }
    for (long i : idx)
        if (i < 0 || i >= nVt) {
            why = "an index outside the vertex table";
            return false;
        }
    return true;
}

void logObjError(const std::string& path, const std::string& why)
{
    std::string line = "E/OBJ: could not load " + path + ": " + why;
    st().log.push_back(xpsim::LogLine{line, std::this_thread::get_id(), true});
    appendLogFile(line);
}
}  // namespace

XPLM_API XPLMObjectRef XPLMLoadObject(const char* inPath)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMLoadObject");
    World& w = world();
    if (!inPath || !*inPath) {
        addViolation("XPLMLoadObject with an empty path");
        return nullptr;
    }
    std::string given = inPath;
    bool absolute = given[0] == '/';
    if (absolute && w.strictPaths) {
        addViolation("XPLMLoadObject with an absolute path: " + given);
        return nullptr;
    }
    fs::path full = absolute ? xpsim::u8(given) : xpsim::u8(st().root) / xpsim::u8(given);
    std::string key = full.lexically_normal().u8string();
    std::string rel = key;
    if (rel.rfind(st().root + "/", 0) == 0)
        rel = rel.substr(st().root.size() + 1);
    for (Object& o : w.objects)
        if (!o.purged && o.path == rel) {
            o.refs += 1;
            return &o;
        }
    std::ifstream in(xpsim::u8(key), std::ios::binary);
    if (!in) {
        logObjError(rel, "file not found");
        return nullptr;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    Object o;
    o.path = rel;
    o.bytes = ss.str();
    std::string why;
    if (!parseObj8(o.bytes, o, why)) {
        logObjError(rel, why);
        return nullptr;
    }
    o.refs = 1;
    if (w.recycleHandles)
        for (Object& old : w.objects)
            if (old.purged && old.bytes == o.bytes) {
                old = o;  // the simulator's cache hands the same object back
                return &old;
            }
    w.objects.push_back(o);
    return &w.objects.back();
}

XPLM_API void XPLMUnloadObject(XPLMObjectRef inObject)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMUnloadObject");
    if (!liveObject(inObject, "XPLMUnloadObject"))
        return;
    Object* o = static_cast<Object*>(inObject);
    if (o->refs <= 0) {
        addViolation("XPLMUnloadObject of " + o->path + " without a load reference");
        return;
    }
    o->refs -= 1;
    if (o->refs > 0)
        return;
    // The simulator frees an object with its last load reference; instances of it would draw
    // freed memory.
    if (o->instances > 0)
        addViolation("XPLMUnloadObject released the last reference to " + o->path + " while " +
                     std::to_string(o->instances) + " instance(s) of it live");
    o->purged = true;
}

bool xpsim::checkObjFile(const std::string& path, std::string* why)
{
    std::ifstream in(xpsim::u8(path), std::ios::binary);
    std::string w;
    if (!in) {
        w = "file not found";
    } else {
        std::ostringstream ss;
        ss << in.rdbuf();
        Object o;
        std::lock_guard<std::mutex> lk(st().mtx);
        if (parseObj8(ss.str(), o, w))
            return true;
    }
    if (why)
        *why = w;
    return false;
}
