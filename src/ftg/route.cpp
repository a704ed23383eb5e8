// Greens along the assigned routes: route spans, junction arcs with their trim zones, and the draw
// step with its revision check.
#include "ftg/route.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "lights/glow_files.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/placement.h"
#include "net/slots.h"
#include "net/worker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

namespace {
constexpr double kMPerDeg = 111320.0;
constexpr double kRad = M_PI / 180.0;
constexpr double kNoEnd = 1e18, kEndIsNone = 1e17;
constexpr double kArcJoinM = 3.0;       // ends farther apart than this meet without an arc
constexpr double kArcZoneGapM = 3.0;    // a junction this near an existing arc gets none
constexpr double kArcLegShare = 0.4;    // of the shorter string
constexpr double kArcLegMaxM = 35.0, kArcLegMinM = 5.0;
constexpr double kArcStraightCos = -0.93969;  // legs within 20 degrees of a straight line
constexpr double kArcSharpCos = 0.76604;      // legs closer than 40 degrees
constexpr double kArcStepM = 7.5;
constexpr double kEndMarginM = 0.5;
// The greens end this far before a lit stop bar, so that rounding never puts one on its red
// lights, whichever way the string is drawn.
constexpr double kBarClearM = 1.0;
constexpr double kMinIntervalM = 0.5;

// New arcs left the lit strings to be placed again: their old lights are taken away before any
// new light is placed.
bool s_stringsStale = false;

// Metres east and north of o.
struct Xy {
    double x = 0, y = 0;
};
Xy local(const GeoPt& o, const GeoPt& p)
{
    return {(p.lon - o.lon) * kMPerDeg * std::cos(o.lat * kRad), (p.lat - o.lat) * kMPerDeg};
}

// The ends of A and B that lie closest together; aFirst / bFirst say which ends they are.
double closestEnds(const FtgLightStr& a, const FtgLightStr& b, bool* aFirst, bool* bFirst)
{
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 4; ++k) {
        const bool af = k < 2, bf = k % 2 == 0;
        const double d = ftgDistM(af ? a.pts.front() : a.pts.back(), bf ? b.pts.front() : b.pts.back());
        if (d < best) {
            best = d;
            *aFirst = af;
            *bFirst = bf;
        }
    }
    return best;
}

// The trim zones built so far by where they lie, so that a junction is tested against the zones
// near it only: cells of kArcZoneGapM of latitude on a side (in degrees), and per zone the cosine of
// its latitude, as the distance from the zone scales its east offset by.
struct ZoneGrid {
    std::vector<double> zoneCos;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
};
constexpr double kCellDeg = kArcZoneGapM / kMPerDeg;
// Nearer the poles than this cosine a junction is tested against every zone.
constexpr double kGridMinCos = 0.1;

std::uint64_t cellKey(std::int64_t la, std::int64_t lo)
{
    return (std::uint64_t(la) << 32) ^ std::uint64_t(std::uint32_t(lo));
}

bool gridUsable(const GeoPt& p)
{
    return std::isfinite(p.lat) && std::isfinite(p.lon) && std::fabs(p.lat) <= 90.0 && std::fabs(p.lon) <= 360.0;
}

// A trim zone lies within kArcZoneGapM of j: either offset alone at least the gap rules it out
// without the distance.
bool nearZone(const ZoneGrid& grid, const GeoPt& j)
{
    auto near = [&](std::size_t i) {
        const FtgArcZone& z = g_ftgTrimZones[i];
        return std::fabs(z.lat - j.lat) * kMPerDeg < kArcZoneGapM &&
               std::fabs((z.lon - j.lon) * kMPerDeg * grid.zoneCos[i]) < kArcZoneGapM &&
               ftgDistM(GeoPt{z.lat, z.lon}, j) < kArcZoneGapM;
    };
    // a zone passing the latitude test is at most one cell away in latitude, so its cosine is at
    // least cLow, and its longitude within kCellDeg / cLow of j's
    const double cLow = std::cos(std::min(90.0, std::fabs(j.lat) + kCellDeg) * kRad);
    if (!gridUsable(j) || cLow < kGridMinCos) {
        for (std::size_t i = 0; i < g_ftgTrimZones.size(); ++i)
            if (near(i))
                return true;
        return false;
    }
    const std::int64_t la = std::int64_t(std::floor(j.lat / kCellDeg)), lo = std::int64_t(std::floor(j.lon / kCellDeg));
    const std::int64_t span = std::int64_t(std::ceil(1.0 / cLow)) + 1;
    for (std::int64_t a = la - 1; a <= la + 1; ++a)
        for (std::int64_t o = lo - span; o <= lo + span; ++o) {
            auto c = grid.cells.find(cellKey(a, o));
            if (c != grid.cells.end())
                for (std::uint32_t i : c->second)
                    if (near(i))
                        return true;
        }
    return false;
}

void addZone(ZoneGrid& grid, const FtgArcZone& z)
{
    g_ftgTrimZones.push_back(z);
    grid.zoneCos.push_back(std::cos(z.lat * kRad));
    const GeoPt p{z.lat, z.lon};
    // a zone the grid cannot place is found by the full test of every junction that needs it
    if (gridUsable(p))
        grid.cells[cellKey(std::int64_t(std::floor(p.lat / kCellDeg)), std::int64_t(std::floor(p.lon / kCellDeg)))]
            .push_back(std::uint32_t(g_ftgTrimZones.size() - 1));
}

// One junction arc between a (ending at J) and b, appended to the arcs with its trim zone.
void buildArc(const FtgLightStr& a, const FtgLightStr& b, const std::map<int, double>& lastAlong, double end,
              ZoneGrid& grid)
{
    bool aFirst = false, bFirst = false;
    if (closestEnds(a, b, &aFirst, &bFirst) > kArcJoinM)
        return;
    const GeoPt j = aFirst ? a.pts.front() : a.pts.back();
    if (end < kEndIsNone) {
        auto ia = lastAlong.find(a.id), ib = lastAlong.find(b.id);
        if (ia != lastAlong.end() && ib != lastAlong.end() && std::max(ia->second, ib->second) >= end - kEndMarginM)
            return;
    }
    if (nearZone(grid, j))
        return;
    const double r = std::min(kArcLegShare * std::min(ftgPolyLenM(a.pts), ftgPolyLenM(b.pts)), kArcLegMaxM);
    if (r < kArcLegMinM)
        return;
    const GeoPt p = ftgPointAtM(a.pts, aFirst, r);
    const GeoPt q = ftgPointAtM(b.pts, bFirst, r);
    const Xy u = local(j, p), v = local(j, q);
    const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
    if (lu < 1e-6 || lv < 1e-6)
        return;
    const double c = (u.x * v.x + u.y * v.y) / (lu * lv);
    if (c < kArcStraightCos || c > kArcSharpCos)
        return;
    const int n = std::max(3, int(std::lround((M_PI - std::acos(std::clamp(c, -1.0, 1.0))) * r / kArcStepM)));
    for (int k = 0; k <= n; ++k) {
        const double t = double(k) / n;
        const double w0 = (1 - t) * (1 - t), w1 = 2 * (1 - t) * t, w2 = t * t;
        g_ftgArcPending.push_back(GeoPt{w0 * p.lat + w1 * j.lat + w2 * q.lat, w0 * p.lon + w1 * j.lon + w2 * q.lon});
    }
    FtgArcZone z;
    z.lat = j.lat;
    z.lon = j.lon;
    z.radiusA = z.radiusB = r;
    z.idA = a.id;
    z.idB = b.id;
    addZone(grid, z);
}

// The hold a callsign holds at, while its bar is lit.
const Hold* litBar(const std::string& id)
{
    if (id.empty())
        return nullptr;
    for (const Hold& h : g_holds)
        if (h.id == id)
            return h.state == 1 && h.nodes.size() >= 2 ? &h : nullptr;
    return nullptr;
}

// The own junctions as the other routes look them up: the pairs of string ids of the arcs'
// zones (smaller id first, sorted) and, per string id, the zones it belongs to (sorted by id).
// Built once per recomputation, so that a route's cost grows with its length, not with its
// length times the number of junctions.
using IdPair = std::pair<int, int>;
struct Junctions {
    std::vector<IdPair> pairs;
    std::vector<std::pair<int, IdPair>> ofId;  // (string id, its zone's pair)
};
Junctions junctionIndex()
{
    Junctions j;
    for (const FtgArcZone& z : g_ftgTrimZones) {
        const IdPair p = std::minmax(z.idA, z.idB);
        j.pairs.push_back(p);
        j.ofId.push_back({z.idA, p});
        if (z.idB != z.idA)
            j.ofId.push_back({z.idB, p});
    }
    std::sort(j.pairs.begin(), j.pairs.end());
    std::sort(j.ofId.begin(), j.ofId.end());
    return j;
}

// The own junctions a route turns at itself: the junction pairs among its pairs of ids that
// follow each other, sorted.
std::vector<IdPair> turnsAt(const std::vector<int>& route, const Junctions& j)
{
    std::vector<IdPair> out;
    for (std::size_t k = 0; k + 1 < route.size(); ++k) {
        const IdPair p = std::minmax(route[k], route[k + 1]);
        if (std::binary_search(j.pairs.begin(), j.pairs.end(), p))
            out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What the draw step decides per string id.
struct Shown {
    std::set<int> full;
    std::map<int, FtgWindows> windows;
    std::set<int> noTrim;
};

// A shown string's intervals (none when full) and the signature of its placement.
struct Placement {
    bool full = false, noTrim = false;
    FtgWindows windows;
    std::string sig;
};

// The FTG data of the latest document, copied for one draw.
struct FtgView {
    std::string callsign;
    std::vector<int> route;
    std::map<std::string, std::vector<int>> routes;
    std::map<std::string, std::pair<double, double>> windows;
    std::map<std::string, double> ends;
    std::map<std::string, std::string> holdBars;
    std::map<int, bool> greens;
    bool ownOnly = false;
};

FtgView copyView()
{
    FtgView v;
    std::lock_guard<std::mutex> lk(g_netMtx);
    v.callsign = g_callsign;
    v.route = g_netFtgRoute;
    v.routes = g_netFtgRoutes;
    v.windows = g_netFtgWindows;
    v.ends = g_netFtgEnds;
    v.holdBars = g_netFtgHoldBars;
    v.greens = g_netFtgGreens;
    v.ownOnly = g_netFtgOwnOnly;
    return v;
}

// The same lights as the windows, with those that overlap or touch made one: many routes through
// one string would otherwise give it a window per pass, and its placing would test them all at
// every position.
FtgWindows mergedWindows(FtgWindows w)
{
    std::sort(w.begin(), w.end());
    FtgWindows out;
    for (const auto& iv : w)
        if (!out.empty() && iv.first <= out.back().second)
            out.back().second = std::max(out.back().second, iv.second);
        else
            out.push_back(iv);
    return out;
}

// The part of one callsign's route that shows, added to what the strings show.
void routeShows(const std::string& c, const std::vector<int>& ids, const FtgView& v, bool own,
                const std::map<int, FtgLightStr*>& byId, const Junctions& junctions, Shown& out)
{
    const std::vector<FtgEdgeSpan> spans = ftgRouteSpans(ids, byId);
    auto e = v.ends.find(c);
    const bool haveEnd = e != v.ends.end() && e->second > 0;
    auto w = v.windows.find(c);
    const bool haveWin = w != v.windows.end();
    auto hb = v.holdBars.find(c);
    const Hold* bar = hb != v.holdBars.end() ? litBar(hb->second) : nullptr;
    const double lo = haveWin ? w->second.first : 0.0;
    double hi = std::numeric_limits<double>::infinity();
    bool unlimited = false;
    if (bar && !spans.empty()) {
        hi = ftgBarAlong(spans, bar->nodes) - kBarClearM;
        if (haveEnd)
            hi = std::min(hi, e->second);
    } else {
        if (haveEnd)
            hi = e->second;
        if (haveWin)
            hi = std::min(hi, w->second.second);
        unlimited = !haveEnd && !haveWin;
    }
    std::optional<std::vector<IdPair>> turns;
    std::map<int, FtgWindows> mine;  // this route's windows, merged into out's at the end
    for (const FtgEdgeSpan& sp : spans) {
        const int id = sp.str->id;
        if (unlimited) {
            out.full.insert(id);
        } else {
            const double len = sp.len;
            const double a = std::max(sp.along0, lo), b = std::min(sp.along0 + len, hi);
            if (b <= a + kMinIntervalM)
                continue;
            const double fa = a - sp.along0, fb = b - sp.along0;
            mine[id].push_back(sp.reversed ? std::make_pair(len - fb, len - fa) : std::make_pair(fa, fb));
        }
        if (own || junctions.pairs.empty())
            continue;
        // another aircraft's greens keep their straight lights at the own route's junctions,
        // unless that aircraft turns there too
        auto z = std::lower_bound(junctions.ofId.begin(), junctions.ofId.end(), std::make_pair(id, IdPair{INT_MIN, INT_MIN}));
        for (; z != junctions.ofId.end() && z->first == id; ++z) {
            if (!turns)
                turns = turnsAt(ids, junctions);
            if (!std::binary_search(turns->begin(), turns->end(), z->second)) {
                out.noTrim.insert(id);
                break;
            }
        }
    }
    // a route through one string many times leaves it a few windows, not one per pass
    for (auto& w : mine) {
        FtgWindows& all = out.windows[w.first];
        all.insert(all.end(), w.second.begin(), w.second.end());
        all = mergedWindows(std::move(all));
    }
}

std::string placementSig(bool full, bool noTrim, const FtgWindows& wins)
{
    std::string sig = noTrim ? "N" : "";
    if (full)
        return sig + "F";
    for (const auto& iv : wins)
        sig += std::to_string(static_cast<long long>(iv.first * 0.5)) + "-" +
               std::to_string(static_cast<long long>(iv.second * 0.5)) + ",";
    return sig;
}
}  // namespace

std::vector<FtgEdgeSpan> ftgRouteSpans(const std::vector<int>& route, const std::map<int, FtgLightStr*>& byId)
{
    std::vector<FtgLightStr*> kept;
    for (int id : route) {
        auto it = byId.find(id);
        if (it != byId.end() && it->second && it->second->pts.size() >= 2)
            kept.push_back(it->second);
    }
    std::vector<FtgEdgeSpan> spans;
    if (kept.empty())
        return spans;
    bool reversed = false;
    if (kept.size() >= 2) {
        const FtgLightStr& b = *kept[1];
        auto toB = [&](const GeoPt& p) { return std::min(ftgDistM(p, b.pts.front()), ftgDistM(p, b.pts.back())); };
        reversed = toB(kept[0]->pts.back()) > toB(kept[0]->pts.front());
    }
    double along = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        FtgLightStr* s = kept[i];
        const double len = ftgPolyLenM(s->pts);
        spans.push_back({s, along, reversed, len});
        if (i + 1 == kept.size())
            break;
        const GeoPt exit = reversed ? s->pts.front() : s->pts.back();
        const FtgLightStr& next = *kept[i + 1];
        const double dStart = ftgDistM(exit, next.pts.front()), dEnd = ftgDistM(exit, next.pts.back());
        along += len + std::min(dStart, dEnd);
        reversed = dStart > dEnd;
    }
    return spans;
}

void ftgUpdateArcs(const std::vector<int>& route, double end)
{
    std::string sig = std::string(kBandFile[std::clamp(g_band, 0, 2)]) + "|";
    for (int id : route)
        sig += std::to_string(id) + ",";
    sig += "|" + (end >= kEndIsNone ? std::string("-1") : std::to_string(static_cast<long long>(end)));
    // while the lights of the arcs given up last are still being taken away, the arcs stay as
    // they are: at most one set of arcs is on its way out
    if (sig == g_ftgArcSig || ftgArcsRetiring())
        return;
    ftgRetireArcs();
    g_ftgArcSig = sig;
    if (g_objFtg[g_band] && route.size() >= 2) {
        const std::map<int, FtgLightStr*>& byId = ftgStrIndex();
        std::map<int, double> lastAlong;
        ZoneGrid grid;
        for (const FtgEdgeSpan& sp : ftgRouteSpans(route, byId))
            lastAlong[sp.str->id] = sp.along0;
        for (std::size_t k = 0; k + 1 < route.size(); ++k) {
            auto a = byId.find(route[k]), b = byId.find(route[k + 1]);
            if (a == byId.end() || b == byId.end() || a->second->pts.size() < 2 || b->second->pts.size() < 2)
                continue;
            buildArc(*a->second, *b->second, lastAlong, end, grid);
        }
    }
    // every string is placed again against the new trim zones, within the draw step's budget
    for (FtgLightStr& s : g_ftgStrs)
        s.litSig.clear();
    ++g_ftgGreensGen;
    s_stringsStale = true;
}

double ftgBarAlong(const std::vector<FtgEdgeSpan>& spans, const std::vector<GeoPt>& barNodes)
{
    if (spans.empty() || barNodes.empty())
        return -1;
    GeoPt m;
    for (const GeoPt& n : barNodes) {
        m.lat += n.lat;
        m.lon += n.lon;
    }
    m.lat /= double(barNodes.size());
    m.lon /= double(barNodes.size());
    double best = std::numeric_limits<double>::infinity(), along = -1;
    for (const FtgEdgeSpan& sp : spans) {
        const std::vector<GeoPt>& pts = sp.str->pts;
        const double len = sp.len;
        double base = 0;
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const Xy a = local(m, pts[k]), b = local(m, pts[k + 1]);
            const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
            const double t = l2 < 1e-9 ? 0.0 : std::clamp(-(a.x * dx + a.y * dy) / l2, 0.0, 1.0);
            const double px = a.x + t * dx, py = a.y + t * dy, d2 = px * px + py * py;
            const double segLen = ftgDistM(pts[k], pts[k + 1]);
            if (d2 < best) {
                best = d2;
                const double s = base + t * segLen;
                along = sp.along0 + (sp.reversed ? len - s : s);
            }
            base += segLen;
        }
    }
    return along;
}

namespace {
// Route ids gone through per frame at most while deciding what the strings show (whole routes):
// a hundred routes at their bound take several frames.
constexpr std::size_t kDecideBudget = 10000;

// A recomputation of what the strings show under way, over as many frames as its routes need:
// what the routes done so far show and the ids they name.
struct Decision {
    std::size_t routesDone = 0;
    bool others = true;  // other aircraft's routes are drawn
    Junctions junctions;
    Shown shown;
    std::vector<int> greenIds;     // the greens list's ids, sorted
    std::vector<char> greenInRoute;  // per id of greenIds: some route names it
};

// What the last recomputation of the draw step was made from and what it decided. While none of
// its inputs changed, a frame only compares each string's placement with what it should be.
// While a recomputation is under way its inputs stay as they were when it began; a change that
// arrives meanwhile starts the next one when it is complete.
struct DrawCache {
    bool valid = false;
    unsigned long long netGen = 0;
    int strsGen = 0, band = -1;
    bool hideOthers = false, ownOnly = false;
    std::uint64_t bars = 0;
    std::string arcSig;
    FtgView view;
    std::set<std::string> barIds;  // the hold bars the routes name
    double arcEnd = kNoEnd;
    std::map<int, Placement> shown;
    std::size_t next = 0;  // the string the next frame's placing starts at
    bool deciding = false;
    Decision decision;
    bool arcsRetry = false;  // the arcs waited for the last ones' lights to go: asked again
    // The last pass over the strings found each as it should be, and no light of the greens was
    // placed or taken away since (g_ftgGreensGen): a frame without changes skips the pass.
    bool placed = false;
    unsigned long long placedGen = 0;
};
DrawCache s_draw;

// Takes away the old lights of strings left to be placed again (lit, no signature), whole
// strings while work is below the budget; clears s_stringsStale once none is left.
void takeAwayStale(std::size_t& work)
{
    if (!s_stringsStale)
        return;
    for (FtgLightStr& s : g_ftgStrs) {
        if (!s.lit || !s.litSig.empty() || s.inst.empty())
            continue;
        if (work >= kFtgPlaceLightsPerFrame)
            return;
        work += s.inst.size();
        ftgDestroyStr(s);
    }
    s_stringsStale = false;
}

// The lit state and position of the holds the routes name, folded into one number.
std::uint64_t barsSignature(const std::set<std::string>& ids)
{
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    if (ids.empty())
        return h;
    for (const Hold& b : g_holds) {
        if (!ids.count(b.id))
            continue;
        mix(std::hash<std::string>()(b.id));
        mix(std::uint64_t(b.state));
        mix(b.nodes.size());
        for (const GeoPt& n : b.nodes) {
            mix(std::hash<double>()(n.lat));
            mix(std::hash<double>()(n.lon));
        }
    }
    return h;
}

// The own end for the arcs: the callsign's end, lowered to the lit bar it holds at.
double ownArcEnd(const FtgView& v, const std::map<int, FtgLightStr*>& byId)
{
    auto ownEnd = v.ends.find(v.callsign);
    double arcEnd = ownEnd != v.ends.end() && ownEnd->second > 0 ? ownEnd->second : kNoEnd;
    // no arc beyond the lit stop bar the aircraft holds at: greens there would lead past a red bar
    auto ownBar = v.holdBars.find(v.callsign);
    if (const Hold* h = ownBar != v.holdBars.end() ? litBar(ownBar->second) : nullptr) {
        const double at = ftgBarAlong(ftgRouteSpans(v.route, byId), h->nodes);
        if (at >= 0)
            arcEnd = std::min(arcEnd, at);
    }
    return arcEnd;
}

// Goes on with the decision for about kDecideBudget route ids more (whole routes); true when it
// is complete, out then holding what every string shows.
bool decideStep(Decision& d, const FtgView& v, const std::map<int, FtgLightStr*>& byId,
                std::map<int, Placement>& out)
{
    auto r = std::next(v.routes.begin(), std::ptrdiff_t(d.routesDone));
    std::size_t ids = 0;
    for (; r != v.routes.end(); ++r, ++d.routesDone) {  // callsigns in name order
        if (ids >= kDecideBudget)
            return false;
        ids += r->second.size();
        if (!d.greenIds.empty())
            for (int id : r->second) {
                auto g = std::lower_bound(d.greenIds.begin(), d.greenIds.end(), id);
                if (g != d.greenIds.end() && *g == id)
                    d.greenInRoute[std::size_t(g - d.greenIds.begin())] = 1;
            }
        const bool own = r->first == v.callsign;
        if (!own && !d.others)
            continue;
        routeShows(r->first, r->second, v, own, byId, d.junctions, d.shown);
    }
    if (ids > 0 && ids + v.greens.size() > kDecideBudget)
        return false;  // the rest is a frame's work of its own
    Shown& shown = d.shown;
    std::size_t i = 0;
    for (auto g = v.greens.begin(); g != v.greens.end(); ++g, ++i)
        if (g->second && !d.greenInRoute[i] && !shown.full.count(g->first) && !shown.windows.count(g->first))
            shown.full.insert(g->first);
    out.clear();
    for (int id : shown.full)
        out[id].full = true;
    for (auto& w : shown.windows)
        if (!w.second.empty() && !out.count(w.first))
            out[w.first].windows = std::move(w.second);
    for (auto& p : out) {
        p.second.noTrim = shown.noTrim.count(p.first) > 0;
        p.second.sig = placementSig(p.second.full, p.second.noTrim, p.second.windows);
    }
    return true;
}
}  // namespace

void ftgForgetDrawn()
{
    s_draw = DrawCache();
    s_stringsStale = false;
}

namespace {
// What a draw step's work takes of the frame's layout budget, once the step returns: the lights it
// placed or took away, and a recomputation at a light for every kFtgItemsPerLight strings, greens
// and route ids it went through, so that a frame that takes in greens lays out fewer holds.
struct Charge {
    std::size_t lights = 0, items = 0;
    ~Charge() { spendLayoutBudget(int(std::min<std::size_t>(lights + items / kFtgItemsPerLight, INT_MAX))); }
};
}  // namespace

void ftgDrawGreens()
{
    Charge charge;
    std::size_t& work = charge.lights;
    std::string rev, callsign;
    unsigned long long gen;
    bool ownOnlyRule;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        rev = g_netFtgRev;
        gen = g_netFtgGen;
        callsign = g_callsign;
        ownOnlyRule = g_netFtgOwnOnly;
    }
    if (!rev.empty() && !g_ftgStrsRev.empty() && rev != g_ftgStrsRev) {
        logAt(LOG_INFO, "FTG: network rev changed (" + g_ftgStrsRev + " -> " + rev + ") - dark + refetch");
        ftgDarkenLit();
        ftgDestroyArcs();
        g_ftgStrsSrv = false;
        g_ftgStrsIcao.clear();
        g_ftgStrsRev.clear();
        s_draw.valid = false;
        s_draw.deciding = false;
        return;
    }
    const bool ownOnly = ownOnlyRule && g_ftgSess.load() == 2;
    const std::map<int, FtgLightStr*>& byId = ftgStrIndex();
    DrawCache& c = s_draw;
    bool changed = false;
    if (!c.deciding) {
        changed = !c.valid || c.netGen != gen || c.strsGen != g_ftgStrsGen || c.band != g_band ||
                  c.hideOthers != g_ftgHideOthers || c.ownOnly != ownOnly || c.view.callsign != callsign;
        if (changed) {
            c.view = copyView();
            c.barIds.clear();
            for (const auto& hb : c.view.holdBars)
                c.barIds.insert(hb.second);
        }
        const std::uint64_t bars = barsSignature(c.barIds);
        changed = changed || bars != c.bars;
        if (changed) {
            c.valid = true;
            c.netGen = gen;
            c.strsGen = g_ftgStrsGen;
            c.band = g_band;
            c.hideOthers = g_ftgHideOthers;
            c.ownOnly = ownOnly;
            c.bars = bars;
            c.arcEnd = ownArcEnd(c.view, byId);
        }
    }
    // a frame that copies the data, builds arcs or decides is charged for going through all of it
    auto chargeAll = [&] {
        charge.items = g_ftgStrs.size() + c.view.greens.size() + c.view.route.size();
        for (const auto& r : c.view.routes)
            charge.items += r.second.size();
    };
    if (changed || c.deciding)
        chargeAll();
    // the arcs' signature is built only when what it is made of may have changed
    if (changed || c.arcsRetry || g_ftgArcSig.empty()) {
        chargeAll();
        ftgUpdateArcs(c.view.route, c.arcEnd);
        c.arcsRetry = ftgArcsRetiring();
    }
    // new arcs bring new trim zones, which decide the other aircraft's junction lights
    if (!c.deciding && (changed || c.arcSig != g_ftgArcSig)) {
        chargeAll();
        c.placed = false;
        c.arcSig = g_ftgArcSig;
        c.decision = Decision();
        c.decision.others = !c.hideOthers && !c.ownOnly;
        c.decision.junctions = junctionIndex();
        for (const auto& g : c.view.greens)
            c.decision.greenIds.push_back(g.first);  // the map's order: sorted
        c.decision.greenInRoute.assign(c.decision.greenIds.size(), 0);
        c.deciding = true;
    }
    // Lights placed and taken away in one frame are bounded: first the lights of given-up arcs
    // and of strings to be placed again go, then the new arcs' lights come, then the strings'
    // (a string is never split). Nothing new is placed before the old is gone, so that the
    // airport's cap leaves the same greens as if all of it had happened at once.
    work = ftgTakeAwayRetiredArcs(kFtgPlaceLightsPerFrame);
    takeAwayStale(work);
    const bool cleared = !ftgArcsRetiring() && !s_stringsStale;
    if (cleared && work < kFtgPlaceLightsPerFrame)
        work += ftgPlaceArcs(kFtgPlaceLightsPerFrame - work);
    if (c.deciding) {
        // the strings keep what they show until the whole decision is made
        if (!decideStep(c.decision, c.view, byId, c.shown))
            return;
        c.deciding = false;
        c.decision = Decision();
        c.placed = false;
    }
    if (!cleared || (c.placed && c.placedGen == g_ftgGreensGen && work == 0 && g_ftgArcPending.empty()))
        return;

    // Data that changes thousands of strings at once is carried out over several frames, each
    // going on where the last one stopped.
    const std::size_t n = g_ftgStrs.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (c.next + k) % n;
        if (work >= kFtgPlaceLightsPerFrame) {
            c.next = i;
            return;
        }
        FtgLightStr& s = g_ftgStrs[i];
        auto p = c.shown.find(s.id);
        if (p == c.shown.end()) {
            if (s.lit) {
                s.lit = false;
                work += s.inst.size();
                ftgDestroyStr(s);
            }
            continue;
        }
        if (s.lit && s.litSig == p->second.sig)
            continue;
        s.lit = true;
        work += s.inst.size();
        work += ftgSpawnStr(s, p->second.full ? nullptr : &p->second.windows, p->second.noTrim);
        if (g_objFtg[g_band] && s.pts.size() >= 2)
            s.litSig = p->second.sig;
    }
    // a whole pass that changed nothing: the next frames skip it until something changes
    c.placed = work == 0 && g_ftgArcPending.empty();
    c.placedGen = g_ftgGreensGen;
    c.next = 0;
}
