// The Hold record's copy without lights, signature and facing heading.
#include "lights/hold.h"

#include <cmath>
#include <cstring>
#include <limits>

// Hold is move-only, so elements enter this list by move or through copyWithoutLights.
std::vector<Hold> g_holds;

Hold copyWithoutLights(const Hold& hold)
{
    // Every field not assigned here keeps its default, including the instance lists, so the copy
    // owns no instances.
    Hold h;
    h.id = hold.id;
    h.name = hold.name;
    h.nodes = hold.nodes;
    h.runways = hold.runways;
    h.state = hold.state;
    h.hasFace = hold.hasFace;
    h.face = hold.face;
    h.lightCount = hold.lightCount;
    h.faces = hold.faces;
    h.ihpMode = hold.ihpMode;
    h.ihpCentre = hold.ihpCentre;
    h.ihpDefaultOn = hold.ihpDefaultOn;
    h.isIhpRow = hold.isIhpRow;
    h.parentBarId = hold.parentBarId;
    h.perNodeRow = hold.perNodeRow;
    h.isThl = hold.isThl;
    h.isRel = hold.isRel;
    h.leadOn = hold.leadOn;
    h.amber = hold.amber;
    h.unidirectional = hold.unidirectional;
    h.outbound = hold.outbound;
    h.leadPlan = hold.leadPlan;
    h.leadCut = hold.leadCut;
    h.leadMax = hold.leadMax;
    h.lightStep = hold.lightStep;
    h.thlLen = hold.thlLen;
    h.hasRevTwin = hold.hasRevTwin;
    h.isRevOfExisting = hold.isRevOfExisting;
    return h;
}

// One FNV-1a step per byte; passing the previous result as h chains several buffers into one hash.
std::uint64_t fnv1a(std::uint64_t h, const void* bytes, std::size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

namespace {
// Feeds numbers as little-endian bytes, whatever the host's order. The byte loop is inlined with a
// fixed length: the rebuild hashes every hold of every document.
struct SigFeed {
    std::uint64_t h = kFnvStart;
    void bytes(const unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= kFnvPrime;
        }
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            // Byte i is bits 8i to 8i+7, lowest first: 0x01020304 feeds 04, 03, 02, 01.
            h ^= static_cast<unsigned char>(v >> (8 * i));
            h *= kFnvPrime;
        }
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void flag(bool v) { u32(v ? 1u : 0u); }
    // Only the low 32 bits of a size are fed.
    void count(std::size_t n) { u32(static_cast<std::uint32_t>(n & 0xffffffffu)); }
    void f64(double v)
    {
        std::uint64_t bits;
        // The bit pattern is hashed, so 0.0 and -0.0 differ and a NaN hashes by its exact bits;
        // sameBits compares the same way.
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<unsigned char>(bits >> (8 * i));
            h *= kFnvPrime;
        }
    }
};
}  // namespace

std::uint64_t holdSig(const Hold& hold)
{
    SigFeed f;
    f.bytes(reinterpret_cast<const unsigned char*>(hold.id.data()), hold.id.size());
    // Each list's length comes before its items, so items cannot shift from one list into the next
    // and still give the same stream.
    f.count(hold.nodes.size());
    for (const GeoPt& p : hold.nodes) {
        f.f64(p.lat);
        f.f64(p.lon);
    }
    f.count(hold.faces.size());
    for (double v : hold.faces)
        f.f64(v);
    f.f64(hold.face);
    f.flag(hold.hasFace);
    f.i32(hold.lightCount);
    f.i32(hold.ihpMode);
    f.f64(hold.ihpCentre);
    f.flag(hold.isIhpRow);
    for (bool b : {hold.perNodeRow, hold.isThl, hold.isRel, hold.leadOn, hold.amber, hold.unidirectional,
                   hold.outbound})
        f.flag(b);
    f.count(hold.lightStep.size());
    for (std::int32_t s : hold.lightStep)
        f.i32(s);
    // Name, runways, state, ihpDefaultOn, parentBarId, the lead-on plan, cut and max, and thlLen
    // are not fed, so changing only these keeps the signature.
    f.flag(hold.hasRevTwin);
    f.flag(hold.isRevOfExisting);
    return f.h;
}

namespace {
bool sameBits(double a, double b)
{
    // Compares bits rather than values, so a NaN equals the same NaN, matching holdSig.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // The empty check keeps memcmp away from vectors whose data pointer may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
// Without padding in GeoPt, comparing its bytes compares only lat and lon.
static_assert(sizeof(GeoPt) == 2 * sizeof(double), "nodes compare as bytes");
}  // namespace

bool sameSigFields(const Hold& a, const Hold& b)
{
    return a.id == b.id && sameBytes(a.nodes, b.nodes) && sameBytes(a.faces, b.faces) && sameBits(a.face, b.face) &&
           a.hasFace == b.hasFace && a.lightCount == b.lightCount && a.ihpMode == b.ihpMode &&
           sameBits(a.ihpCentre, b.ihpCentre) && a.isIhpRow == b.isIhpRow && a.perNodeRow == b.perNodeRow &&
           a.isThl == b.isThl && a.isRel == b.isRel && a.leadOn == b.leadOn && a.amber == b.amber &&
           a.unidirectional == b.unidirectional && a.outbound == b.outbound && a.lightStep == b.lightStep &&
           a.hasRevTwin == b.hasRevTwin && a.isRevOfExisting == b.isRevOfExisting;
}

double faceAtNode(const Hold& hold, int i)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int n = int(hold.nodes.size());
    int f = int(hold.faces.size());
    if (i < 0 || i >= n)
        return nan;
    // One face per segment: node i takes segment i's face and the last node the last segment's;
    // with four nodes and three faces, node 3 gets faces[2].
    if (f == n - 1) {
        if (n < 2)
            return hold.hasFace ? hold.face : nan;
        return i < n - 1 ? hold.faces[i] : hold.faces[n - 2];
    }
    if (hold.hasFace)
        return hold.face;
    if (n < 2)
        return nan;
    const GeoPt& a = i < n - 1 ? hold.nodes[i] : hold.nodes[i - 1];
    const GeoPt& b = i < n - 1 ? hold.nodes[i + 1] : hold.nodes[i];
    // Perpendicular to the segment at the node, the last node using the segment before it; a
    // bearing of 350 gives (350 + 90 + 360) mod 360 = 80.
    return std::fmod(bearingDeg(a, b) + 90.0 + 360.0, 360.0);
}
