// XPLMScenery: the Y terrain probe and OBJ8 objects loaded by path with reference counts.
#include "world.h"

#include <XPLMScenery.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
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
    // The handle is the address of a heap int owned by st().probes, so it stays unique and valid
    // until XPLMDestroyProbe erases it.
    auto cell = std::make_unique<int>(0);
    void* p = cell.get();
    st().probes.emplace(p, std::move(cell));
    return p;
}

XPLM_API void XPLMDestroyProbe(XPLMProbeRef inProbe)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDestroyProbe");
    // erase returns the number removed; zero means the handle was never made or was already
    // destroyed.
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
    // The caller's struct must say 44 bytes; the Y coordinate passed in is not used.
    if (!outInfo || outInfo->structSize != 44) {
        addViolation("XPLMProbeTerrainXYZ with a bad structSize");
        return xplm_ProbeError;
    }
    const World& w = world();
    // Starts at local Y 0 and moves Y by the gap between the terrain's elevation and the point's
    // altitude, for up to 8 steps, stopping once a step is below 1e-6. If the point at y 0 has
    // altitude 100 and the terrain 120, y becomes 20 and the next step measures again there.
    double y = 0;
    for (int it = 0; it < 8; ++it) {
        double lat, lon, alt, elev;
        localToWorld(inX, y, inZ, w.originLat, w.originLon, &lat, &lon, &alt);
        // A point with no terrain returns a miss, even after earlier steps succeeded.
        if (!terrainAt(lat, lon, &elev))
            return xplm_ProbeMissed;
        double step = elev - alt;
        y += step;
        if (std::fabs(step) < 1e-6)
            break;
    }
    // The last y is reported even if 8 steps did not settle; the normal always points straight up,
    // velocity is zero, and nothing is wet.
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
// Each line of lights.txt whose first word begins with a capital A to Z gives its second word as a
// light name. haveFile reports whether the file opened; without it the set is empty.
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
    // Exact command names, or any word starting ATTR_, ANIM_ or GLOBAL_, pass without a look at
    // their arguments.
    return kCommands.count(c) || c.rfind("ATTR_", 0) == 0 || c.rfind("ANIM_", 0) == 0 ||
           c.rfind("GLOBAL_", 0) == 0;
}

// A whole token that is a finite number; `suffix` may end it ("2000cd").
bool number(const std::string& t, double* v, const char* suffix = "")
{
    std::string body = t;
    const std::size_t n = std::strlen(suffix);
    // The suffix is cut only when the token is longer than it, so "2000cd" reads 2000, while "cd"
    // alone stays "cd" and fails.
    if (n && body.size() > n && body.compare(body.size() - n, n, suffix) == 0)
        body.resize(body.size() - n);
    if (body.empty())
        return false;
    char* end = nullptr;
    const double d = std::strtod(body.c_str(), &end);
    // strtod must consume the whole body, so "12x" is refused, and "inf" is refused as not finite.
    if (end != body.c_str() + body.size() || !std::isfinite(d))
        return false;
    if (v)
        *v = d;
    return true;
}

bool count(const std::string& t, long* v)
{
    double d = 0;
    // A count is a whole number from 0 to 1e9, so "3.0" gives 3, while "-1" and "2.5" fail.
    if (!number(t, &d) || d < 0 || d != std::floor(d) || d > 1e9)
        return false;
    *v = long(d);
    return true;
}

// The parameterised lights the plug-in writes, with the parameters their definitions in the
// simulator's light list take after the position (X-Plane's published lights documentation).
struct ParamLight {
    // Compared with the second token of a LIGHT_PARAM line.
    const char* name;
    // Parameter names in the order they follow the X Y Z position.
    std::vector<const char*> params;
};
const std::vector<ParamLight>& paramLights()
{
    static const std::vector<ParamLight> kLights = {
        {"spot_params_bb_day_pm", {"R", "G", "B", "INTENSITY", "DX", "DY", "DZ", "WIDTH"}},
        {"airplane_generic_sp", {"R", "G", "B", "INDEX", "SIZE", "WIDTH"}},
    };
    return kLights;
}

// A LIGHT_PARAM line as the loader reads it: a light it knows, its parameter count, numbers it can
// use (an intensity may be given in candela, "2000cd"; none is negative, a spill has a size).
bool checkParamLight(const std::vector<std::string>& tok, std::string& why)
{
    // Tokens are LIGHT_PARAM, the name, X Y Z, then the parameters: spot_params_bb_day_pm needs 13
    // tokens in all, airplane_generic_sp 11.
    if (tok.size() < 5) {
        why = "LIGHT_PARAM without a name and a position";
        return false;
    }
    for (std::size_t k = 2; k < 5; ++k)
        if (!number(tok[k], nullptr)) {
            why = "LIGHT_PARAM " + tok[1] + " with a position that is not a number";
            return false;
        }
    for (const ParamLight& l : paramLights()) {
        if (tok[1] != l.name)
            continue;
        // Size is at least 5 here, so the unsigned subtraction cannot wrap.
        if (tok.size() - 5 != l.params.size()) {
            why = "LIGHT_PARAM " + tok[1] + " with " + std::to_string(tok.size() - 5) + " parameters, it takes " +
                  std::to_string(l.params.size());
            return false;
        }
        for (std::size_t k = 0; k < l.params.size(); ++k) {
            const std::string p = l.params[k];
            double v = 0;
            if (!number(tok[5 + k], &v, p == "INTENSITY" ? "cd" : "")) {
                why = "LIGHT_PARAM " + tok[1] + " with " + p + " \"" + tok[5 + k] + "\", not a number";
                return false;
            }
            // Colour and intensity may not be negative and SIZE must be above zero; the other
            // parameters take any finite number.
            const bool nonNegative = p == "R" || p == "G" || p == "B" || p == "INTENSITY";
            if ((nonNegative && v < 0) || (p == "SIZE" && v <= 0)) {
                why = "LIGHT_PARAM " + tok[1] + " with " + p + " " + tok[5 + k] + " out of its range";
                return false;
            }
        }
        return true;
    }
    why = "LIGHT_PARAM of a light xpsim's table does not know: " + tok[1];
    return false;
}

// The header's line: its first word, without a comment or a carriage return after it.
std::string headerWord(const std::string& line)
{
    std::istringstream ls(line);
    std::string t;
    // Extraction with >> skips leading spaces and stops at whitespace, a carriage return included,
    // so "800\r" gives "800".
    ls >> t;
    return t;
}

// Checks the file as the simulator's loader would; on success fills texture and lights.
bool parseObj8(const std::string& bytes, Object& o, std::string& why)
{
    std::istringstream in(bytes);
    std::string line;
    std::string head[3];
    for (std::string& h : head)
        if (std::getline(in, line))
            h = headerWord(line);
    if ((head[0] != "I" && head[0] != "A") || head[1] != "800" || head[2] != "OBJ") {
        why = "not an OBJ8 file (header)";
        return false;
    }
    bool haveCounts = false, lightsTxt = false;
    long nVt = 0, nLines = 0, nLights = 0, nIdx = 0, seenVt = 0, seenIdx = 0;
    std::vector<long> idx;
    // lights.txt is read once per file; without it, LIGHT_NAMED lines are kept but never marked
    // known.
    std::set<std::string> names = knownLightNames(&lightsTxt);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> tok;
        std::string t;
        while (ls >> t)
            tok.push_back(t);
        // Blank lines and lines whose first word begins with # are skipped.
        if (tok.empty() || tok[0][0] == '#')
            continue;
        const std::string& c = tok[0];
        if (!knownCommand(c)) {
            why = "unknown command " + c;
            return false;
        }
        if (c == "POINT_COUNTS") {
            if (haveCounts || tok.size() != 5 || !count(tok[1], &nVt) || !count(tok[2], &nLines) ||
                !count(tok[3], &nLights) || !count(tok[4], &nIdx)) {
                why = "POINT_COUNTS needs four counts, once";
                return false;
            }
            // Only triangle files are taken, so the line and light point counts must be zero.
            if (nLines != 0 || nLights != 0) {
                why = "POINT_COUNTS with VLINE or VLIGHT points the file does not give";
                return false;
            }
            haveCounts = true;
        } else if (c == "VT") {
            if (!haveCounts || tok.size() != 9) {
                why = "VT before POINT_COUNTS or without its eight numbers";
                return false;
            }
            for (std::size_t k = 1; k < tok.size(); ++k)
                if (!number(tok[k], nullptr)) {
                    why = "VT with \"" + tok[k] + "\", not a number";
                    return false;
                }
            seenVt += 1;
        } else if (c == "IDX" || c == "IDX10") {
            const std::size_t want = c == "IDX" ? 1 : 10;
            if (!haveCounts || tok.size() != want + 1) {
                why = c + " before POINT_COUNTS or without its " + std::to_string(want) + " index(es)";
                return false;
            }
            for (std::size_t k = 1; k < tok.size(); ++k) {
                long i = 0;
                if (!count(tok[k], &i)) {
                    why = c + " with \"" + tok[k] + "\", not an index";
                    return false;
                }
                idx.push_back(i);
            }
            // IDX adds one index and IDX10 adds ten, and the totals are compared with POINT_COUNTS
            // at the end. For example, POINT_COUNTS 4 0 0 12 needs four VT lines and twelve
            // indices, such as one IDX10 and two IDX lines.
            seenIdx += long(want);
        } else if (c == "TRIS") {
            long off = 0, cnt = 0;
            if (tok.size() != 3 || !count(tok[1], &off) || !count(tok[2], &cnt)) {
                why = "TRIS needs an offset and a count";
                return false;
            }
            // This is checked against the declared index count, so TRIS 0 12 passes with 12
            // declared. Before POINT_COUNTS, nIdx is 0 and only TRIS 0 0 passes.
            if (off + cnt > nIdx) {
                why = "TRIS outside the index table";
                return false;
            }
            if (cnt % 3 != 0) {
                why = "TRIS with " + std::to_string(cnt) + " indices, not whole triangles";
                return false;
            }
        } else if (c == "TEXTURE" && tok.size() >= 2) {
            // The last TEXTURE line that has a name wins.
            o.texture = tok[1];
        } else if (c == "LIGHT_NAMED" || c == "LIGHT_PARAM") {
            if (c == "LIGHT_PARAM" && !checkParamLight(tok, why))
                return false;
            if (c == "LIGHT_NAMED" && (tok.size() < 5 || !number(tok[2], nullptr) || !number(tok[3], nullptr) ||
                                       !number(tok[4], nullptr))) {
                why = "LIGHT_NAMED without a name and a position";
                return false;
            }
            LightLine l;
            l.tokens = tok;
            // known is set only for named lights when lights.txt was read; otherwise it keeps
            // LightLine's default.
            if (c == "LIGHT_NAMED" && lightsTxt)
                l.known = names.count(tok[1]) > 0;
            o.lights.push_back(l);
        }
    }
    if (seenVt != nVt || seenIdx != nIdx) {
        why = "POINT_COUNTS do not match the VT and IDX lines";
        return false;
    }
    // Indices are checked after all lines are read, against the declared vertex count: with 4
    // vertices, index 4 fails.
    for (long i : idx)
        if (i >= nVt) {
            why = "an index outside the vertex table";
            return false;
        }
    return true;
}

void logObjError(const std::string& path, const std::string& why)
{
    // A load failure goes to the log as an E/OBJ line, not as a violation, and is marked as coming
    // from the main thread.
    std::string line = "E/OBJ: could not load " + path + ": " + why;
    st().log.push_back(xpsim::LogLine{line, std::this_thread::get_id(), true});
    appendLogFile(line);
}
}  // namespace

XPLM_API XPLMObjectRef XPLMLoadObject(const char* inPath)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMLoadObject");
    checkNotDrawing("XPLMLoadObject");
    World& w = world();
    if (!inPath || !*inPath) {
        addViolation("XPLMLoadObject with an empty path");
        return nullptr;
    }
    std::string given = inPath;
    // A leading slash is the only test for an absolute path.
    bool absolute = given[0] == '/';
    if (absolute && w.strictPaths) {
        addViolation("XPLMLoadObject with an absolute path: " + given);
        return nullptr;
    }
    fs::path full = absolute ? xpsim::u8(given) : xpsim::u8(st().root) / xpsim::u8(given);
    // The normalised full path is the file key. rel drops the root and its slash when the file
    // lies under the root, so "a/../b.obj" and "b.obj" share one entry.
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
        // A missing or unparsable file returns null after the logged error and leaves w.objects
        // unchanged.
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
    // With recycleHandles, a new load whose bytes equal a purged object's overwrites that entry,
    // so the handle returned equals one unloaded earlier.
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
    checkNotDrawing("XPLMUnloadObject");
    if (!liveObject(inObject, "XPLMUnloadObject"))
        return;
    Object* o = static_cast<Object*>(inObject);
    // refs at zero means every load has already been matched by an unload.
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
    // The object stays in w.objects, marked purged, so a later load of the same path reads the
    // file again.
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
        // The lock is taken only for parsing, which reads st().root to find lights.txt. The
        // texture and lights parsed into o are dropped.
        std::lock_guard<std::mutex> lk(st().mtx);
        if (parseObj8(ss.str(), o, w))
            return true;
    }
    // why is written only on failure.
    if (why)
        *why = w;
    return false;
}
