// Geometry along light strings and the placing of their green instances on the terrain.
#include "ftg/greens.h"

#include "core/log.h"
#include "core/sim_state.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/lit_state.h"
#include "lights/placement.h"

#include <XPLMGraphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

std::vector<XPLMInstanceRef> g_ftgArcInsts;
std::vector<GeoPt> g_ftgArcAt;
std::vector<FtgArcZone> g_ftgTrimZones;
std::string g_ftgArcSig;
std::vector<GeoPt> g_ftgArcPending;
unsigned long long g_ftgGreensGen = 0;

namespace {
constexpr double kMPerDeg = 111320.0;
constexpr double kRad = M_PI / 180.0;
constexpr double kStepM = 15.0, kDenseStepM = 7.5;
constexpr double kDenseRate = 0.143;  // degrees of turn per metre
constexpr double kDenseHalfM = 60.0;
constexpr double kTrimMarginM = 1.0;
constexpr double kOriginTolM = 0.005;

// A fixed world point and its local position when last checked: a change means the simulator moved
// its local origin. Taken at the first green placed.
struct OriginRef {
    bool have = false;
    double lat = 0, lon = 0;
    double x = 0, y = 0, z = 0;
};
OriginRef s_ref;
bool s_airportCapSaid = false;
std::size_t s_arcNext = 0;  // the first of g_ftgArcPending not placed yet
std::vector<XPLMInstanceRef> s_arcRetired;  // lights of arcs given up, to be taken away
// The lights placed for the strings of g_ftgStrs together, kept as they are placed and destroyed,
// so that the airport's cap is known without walking every string.
std::size_t s_strLights = 0;

// A re-seat after an origin move in progress: every green and arc light as it stood then, nearest
// the aircraft first, and the next one to re-seat. A light is named by its list (a string's index
// in g_ftgStrs, or kArcs) and its index there; one placed since stands where it belongs already,
// and one that went is passed over. A replaced string list drops the pass (its lights went too).
constexpr std::uint32_t kArcs = 0xffffffffu;
struct SeatRef {
    double key;
    std::uint32_t list, index;
    bool operator<(const SeatRef& o) const { return key < o.key; }
};
struct ReseatPass {
    std::vector<SeatRef> order;
    std::size_t next = 0;
    int gen = 0;
};
ReseatPass s_reseat;

void noteOrigin(const GeoPt& p)
{
    if (s_ref.have)
        return;
    s_ref.have = true;
    s_ref.lat = p.lat;
    s_ref.lon = p.lon;
    XPLMWorldToLocal(p.lat, p.lon, 0.0, &s_ref.x, &s_ref.y, &s_ref.z);
}

}  // namespace

bool ftgPlaceGreen(XPLMObjectRef obj, const GeoPt& p, XPLMInstanceRef* out)
{
    *out = nullptr;
    float x, y, z;
    if (!worldToGround(p.lat, p.lon, x, y, z))
        return false;
    noteOrigin(p);
    *out = XPLMCreateInstance(obj, kNoDatarefs);
    if (*out) {
        const XPLMDrawInfo_t pos = drawInfo(x, y + kFtgLiftM, z, 0.0f);
        XPLMInstanceSetPosition(*out, &pos, kNoInstanceData);
    }
    return true;
}

namespace {
bool inside(const FtgWindows& spans, double along)
{
    for (const auto& w : spans)
        if (w.first <= along && along <= w.second)
            return true;
    return false;
}

// The trim zones of one string: each zone's junction and the radius its lights keep clear of it.
// Gathered once per string, so that each light position tests the string's own zones only.
using TrimZones = std::vector<std::pair<GeoPt, double>>;
TrimZones trimZonesOf(const FtgLightStr& s)
{
    TrimZones out;
    for (const FtgArcZone& z : g_ftgTrimZones) {
        double r;
        if (z.idA == s.id)
            r = z.radiusA;
        else if (z.idB == s.id)
            r = z.radiusB;
        else
            continue;
        if (r >= 0)
            out.push_back({GeoPt{z.lat, z.lon}, r});
    }
    return out;
}

bool trimmed(const TrimZones& zones, const GeoPt& p)
{
    for (const auto& z : zones)
        if (ftgDistM(p, z.first) < z.second + kTrimMarginM)
            return true;
    return false;
}

// The string is one of g_ftgStrs (and not, say, an editor's draft).
bool inList(const FtgLightStr& str)
{
    const std::less<const FtgLightStr*> before;
    return !g_ftgStrs.empty() && !before(&str, g_ftgStrs.data()) && before(&str, g_ftgStrs.data() + g_ftgStrs.size());
}

// Green lights of the airport other than str's, with the arcs' lights still to be placed.
std::size_t otherLights(const FtgLightStr& str)
{
    const std::size_t arcs = g_ftgArcInsts.size() + s_arcRetired.size() + (g_ftgArcPending.size() - s_arcNext);
    return arcs + s_strLights - (inList(str) ? std::min(str.inst.size(), s_strLights) : 0);
}

// Light i of the list on the ground again; a light that is gone is passed over (false).
bool reseat(std::vector<XPLMInstanceRef>& inst, const std::vector<GeoPt>& at, std::size_t i)
{
    if (i >= inst.size() || i >= at.size() || !inst[i])
        return false;
    float x, y, z;
    if (worldToGround(at[i].lat, at[i].lon, x, y, z)) {
        const XPLMDrawInfo_t pos = drawInfo(x, y + kFtgLiftM, z, 0.0f);
        XPLMInstanceSetPosition(inst[i], &pos, kNoInstanceData);
    }
    return true;
}

void startReseat()
{
    s_reseat.order.clear();
    s_reseat.next = 0;
    s_reseat.gen = g_ftgStrsGen;
    const bool havePos = g_havePos.load();
    const double lat = g_acLat.load(), lon = g_acLon.load();
    const double cosLat = std::cos(lat * kRad);
    auto add = [&](const std::vector<GeoPt>& at, std::uint32_t list) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            const double dN = at[i].lat - lat, dE = (at[i].lon - lon) * cosLat;
            const double d = dN * dN + dE * dE;
            s_reseat.order.push_back({havePos && !std::isnan(d) ? d : 0.0, list, std::uint32_t(i)});
        }
    };
    for (std::size_t k = 0; k < g_ftgStrs.size(); ++k)
        add(g_ftgStrs[k].instAt, std::uint32_t(k));
    add(g_ftgArcAt, kArcs);
    std::stable_sort(s_reseat.order.begin(), s_reseat.order.end());
}

std::string metres(double m)
{
    return std::to_string(static_cast<long long>(m)) + " m";
}
}  // namespace

double ftgPolyLenM(const std::vector<GeoPt>& pts)
{
    double len = 0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k)
        len += ftgDistM(pts[k], pts[k + 1]);
    return len;
}

GeoPt ftgPointAtM(const std::vector<GeoPt>& pts, bool fromStart, double d)
{
    if (pts.empty())
        return GeoPt{};
    const std::size_t n = pts.size();
    d = std::max(d, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::size_t lo = fromStart ? k : n - 2 - k;  // the segment's first point in polyline order
        const GeoPt& nearEnd = fromStart ? pts[lo] : pts[lo + 1];
        const GeoPt& farEnd = fromStart ? pts[lo + 1] : pts[lo];
        const double len = ftgDistM(pts[lo], pts[lo + 1]);
        if (len >= d && len > 1e-9) {
            const double t = d / len;
            return GeoPt{nearEnd.lat + t * (farEnd.lat - nearEnd.lat), nearEnd.lon + t * (farEnd.lon - nearEnd.lon)};
        }
        d -= len;
    }
    return fromStart ? pts.back() : pts.front();
}

std::vector<std::pair<double, double>> ftgDenseZones(const std::vector<GeoPt>& pts)
{
    std::vector<std::pair<double, double>> out;
    if (pts.size() < 3)
        return out;
    double along = 0, prevHdg = 0, prevLen = 0;
    bool havePrev = false;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const double len = ftgDistM(pts[k], pts[k + 1]);
        if (len < 1e-6)
            continue;
        const double north = (pts[k + 1].lat - pts[k].lat) * kMPerDeg;
        const double east = (pts[k + 1].lon - pts[k].lon) * kMPerDeg * std::cos(pts[k].lat * kRad);
        const double hdg = std::atan2(east, north) / kRad;
        if (havePrev) {
            double turn = std::fabs(hdg - prevHdg);
            if (turn > 180.0)
                turn = 360.0 - turn;
            const double mean = (prevLen + len) / 2.0;
            const double rate = mean > 1.0 ? turn / mean : turn;
            if (rate >= kDenseRate) {
                const std::pair<double, double> iv{std::max(0.0, along - kDenseHalfM), along + kDenseHalfM};
                if (!out.empty() && out.back().second >= iv.first)
                    out.back().second = std::max(out.back().second, iv.second);
                else
                    out.push_back(iv);
            }
        }
        along += len;
        prevHdg = hdg;
        prevLen = len;
        havePrev = true;
    }
    return out;
}

std::size_t ftgSpawnStr(FtgLightStr& str, const FtgWindows* windows, bool noTrim)
{
    ftgDestroyStr(str);
    XPLMObjectRef green = g_objFtg[g_band];
    XPLMObjectRef amber = g_objLeadAmb[g_band];
    if (!green || str.pts.size() < 2)
        return 1;
    const std::size_t others = otherLights(str);
    const std::size_t room = others < std::size_t(kFtgMaxAirportLights) ? kFtgMaxAirportLights - others : 0;
    // at the cap, once it was said, the first light the string would show leaves it dark: it does
    // without the walk along its points, at the cost of a comparison
    if (room == 0 && s_airportCapSaid)
        return 0;
    const FtgWindows dense = ftgDenseZones(str.pts);
    const TrimZones zones = noTrim ? TrimZones{} : trimZonesOf(str);
    double offset = 0, base = 0;
    int probes = 0, positions = 0;
    bool capped = false;
    for (std::size_t k = 0; k + 1 < str.pts.size() && !capped; ++k) {
        const GeoPt& a = str.pts[k];
        const GeoPt& b = str.pts[k + 1];
        const double len = ftgDistM(a, b);
        if (len < 1e-6)
            continue;
        while (offset <= len) {
            const double along = base + offset;
            if (positions >= kFtgMaxStrLights) {
                logAt(LOG_INFO, "FTG: string " + std::to_string(str.id) + " has more than " +
                                    std::to_string(kFtgMaxStrLights) + " light positions - left dark from " +
                                    metres(along) + " of " + metres(ftgPolyLenM(str.pts)));
                capped = true;
                break;
            }
            ++positions;
            const double t = offset / len;
            const GeoPt p{a.lat + t * (b.lat - a.lat), a.lon + t * (b.lon - a.lon)};
            const bool show = (!windows || inside(*windows, along)) && (noTrim || !trimmed(zones, p));
            if (show && str.inst.size() >= room) {
                if (!s_airportCapSaid)
                    logAt(LOG_INFO, "FTG: " + std::to_string(kFtgMaxAirportLights) +
                                        " green lights at this airport, the most there may be - string " +
                                        std::to_string(str.id) + " left dark from " + metres(along) +
                                        ", and any string lit after it");
                s_airportCapSaid = true;
                capped = true;
                break;
            }
            XPLMInstanceRef inst = nullptr;
            if (show && ftgPlaceGreen(str.alt && amber && probes % 2 == 1 ? amber : green, p, &inst)) {
                ++probes;
                if (inst) {
                    str.inst.push_back(inst);
                    str.instAt.push_back(p);
                }
            }
            offset += inside(dense, along) ? kDenseStepM : kStepM;
        }
        offset -= len;
        base += len;
    }
    if (inList(str))
        s_strLights += str.inst.size();
    return std::max<std::size_t>(str.inst.size(), 1) + str.pts.size() / kFtgPointsPerLight;
}

void ftgDestroyStr(FtgLightStr& str)
{
    if (!str.inst.empty() || !str.litSig.empty())
        ++g_ftgGreensGen;
    if (inList(str))
        s_strLights -= std::min(str.inst.size(), s_strLights);
    destroyInstances(str.inst);
    str.instAt.clear();
    str.litSig.clear();
}

std::size_t ftgTakeAwayRetiredArcs(std::size_t budget)
{
    std::size_t n = 0;
    for (; n < budget && !s_arcRetired.empty(); ++n) {
        if (s_arcRetired.back())
            XPLMDestroyInstance(s_arcRetired.back());
        s_arcRetired.pop_back();
    }
    return n;
}

std::size_t ftgPlaceArcs(std::size_t budget)
{
    std::size_t n = 0;
    XPLMObjectRef green = g_objFtg[g_band];
    for (; n < budget && s_arcNext < g_ftgArcPending.size(); ++n) {
        const GeoPt p = g_ftgArcPending[s_arcNext++];
        XPLMInstanceRef inst = nullptr;
        if (green && ftgPlaceGreen(green, p, &inst) && inst) {
            g_ftgArcInsts.push_back(inst);
            g_ftgArcAt.push_back(p);
        }
    }
    if (s_arcNext == g_ftgArcPending.size()) {
        g_ftgArcPending.clear();
        s_arcNext = 0;
    }
    return n;
}

void ftgRetireArcs()
{
    s_arcRetired.insert(s_arcRetired.end(), g_ftgArcInsts.begin(), g_ftgArcInsts.end());
    g_ftgArcInsts.clear();
    g_ftgArcAt.clear();
    g_ftgArcPending.clear();
    s_arcNext = 0;
    g_ftgTrimZones.clear();
    g_ftgArcSig.clear();
}

bool ftgArcsRetiring()
{
    return !s_arcRetired.empty();
}

namespace {
// The arcs' positions, pending lights, trim zones and signature go (their instances are gone).
void forgetArcs()
{
    g_ftgArcAt.clear();
    g_ftgArcPending.clear();
    s_arcNext = 0;
    g_ftgTrimZones.clear();
    g_ftgArcSig.clear();
}
}  // namespace

void ftgDestroyArcs()
{
    destroyInstances(s_arcRetired);
    destroyInstances(g_ftgArcInsts);
    forgetArcs();
}

void ftgRetireGreens()
{
    ++g_ftgGreensGen;
    retireInstances(s_arcRetired);
    retireInstances(g_ftgArcInsts);
    forgetArcs();
    for (FtgLightStr& s : g_ftgStrs) {
        retireInstances(s.inst);
        s.instAt.clear();
        s.litSig.clear();
    }
    s_strLights = 0;
}

void ftgDarkenLit()
{
    for (FtgLightStr& s : g_ftgStrs)
        if (s.lit) {
            s.lit = false;
            ftgDestroyStr(s);
        }
}

void ftgUnplaceAll()
{
    ftgDestroyArcs();
    for (FtgLightStr& s : g_ftgStrs)
        ftgDestroyStr(s);
}

void ftgRetireAllStrings()
{
    ftgRetireGreens();
    for (FtgLightStr& s : g_ftgStrs)
        s.lit = false;
    s_airportCapSaid = false;
}

void ftgClearAllStrings()
{
    ftgDestroyArcs();
    for (FtgLightStr& s : g_ftgStrs) {
        ftgDestroyStr(s);
        s.lit = false;
    }
    s_airportCapSaid = false;
}

namespace {
// Starts a re-seat pass when the simulator moved its local origin since the last check.
void originMoved()
{
    if (!s_ref.have)
        return;
    double x, y, z;
    XPLMWorldToLocal(s_ref.lat, s_ref.lon, 0.0, &x, &y, &z);
    if (std::fabs(x - s_ref.x) <= kOriginTolM && std::fabs(y - s_ref.y) <= kOriginTolM &&
        std::fabs(z - s_ref.z) <= kOriginTolM)
        return;
    s_ref.x = x;
    s_ref.y = y;
    s_ref.z = z;
    startReseat();
}
}  // namespace

void ftgReseatGround()
{
    originMoved();
    if (s_reseat.gen != g_ftgStrsGen)
        s_reseat = ReseatPass();
    std::size_t budget = kFtgReseatLightsPerFrame;
    while (budget > 0 && s_reseat.next < s_reseat.order.size()) {
        const SeatRef& r = s_reseat.order[s_reseat.next++];
        bool seated;
        if (r.list == kArcs)
            seated = reseat(g_ftgArcInsts, g_ftgArcAt, r.index);
        else
            seated = r.list < g_ftgStrs.size() && reseat(g_ftgStrs[r.list].inst, g_ftgStrs[r.list].instAt, r.index);
        budget -= seated ? 1 : 0;
    }
    if (s_reseat.next >= s_reseat.order.size())
        s_reseat = ReseatPass();
}

bool ftgReseatPending()
{
    return s_reseat.next < s_reseat.order.size();
}

void ftgResetGreens()
{
    s_strLights = 0;
    s_ref = OriginRef{};
    s_airportCapSaid = false;
    s_reseat = ReseatPass();
}

std::size_t ftgRetiredArcsLeft()
{
    return s_arcRetired.size();
}
