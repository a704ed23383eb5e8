// Turning Hold records into fixture bodies and light positions on the terrain.
#include "lights/placement.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/ihp_geometry.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"

#include <XPLMGraphics.h>
#include <XPLMInstance.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace {
constexpr double kRad = M_PI / 180.0;
constexpr double kEarthR = 6378137.0;

struct Station {
    double lat = 0, lon = 0;
    std::int32_t seg = 0;
    float t = 0;
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool probe(float x, float y, float z, XPLMProbeInfo_t& info)
{
    info = XPLMProbeInfo_t();
    info.structSize = sizeof(XPLMProbeInfo_t);
    return XPLMProbeTerrainXYZ(g_probe, x, y, z, &info) == xplm_ProbeHitTerrain;
}

double segLength(const GeoPt& a, const GeoPt& b)
{
    double dN = (b.lat - a.lat) * kRad * kEarthR;
    double dE = (b.lon - a.lon) * kRad * kEarthR * std::cos((a.lat + b.lat) / 2.0 * kRad);
    return std::sqrt(dN * dN + dE * dE);
}

// fmod(h + 720, 360): below 1080 by subtractions, which are exact there (each within a factor of
// two of what it subtracts), so the same number as fmod's at a fraction of its cost.
float wrapHeading(double h)
{
    const double x = h + 720.0;
    if (x >= 0.0 && x < 360.0)
        return float(x);
    if (x >= 360.0 && x < 720.0)
        return float(x - 360.0);
    if (x >= 720.0 && x < 1080.0)
        return float(x - 720.0);
    return float(std::fmod(x, 360.0));
}
}  // namespace

XPLMDrawInfo_t drawInfo(float x, float y, float z, float heading)
{
    XPLMDrawInfo_t d;
    d.structSize = sizeof(XPLMDrawInfo_t);
    d.x = x;
    d.y = y;
    d.z = z;
    d.pitch = 0;
    d.heading = heading;
    d.roll = 0;
    return d;
}

namespace {
// The fixture body of this hold's kind, or null when none is loaded.
XPLMObjectRef bodyObject(const Hold& h)
{
    int bit = h.isRel ? 4 : h.isThl ? 2 : 1;
    if ((g_hideFixtures.load() & bit) && !g_contribMode.load() && g_objFixtureHidden)
        return g_objFixtureHidden;
    if (h.hasRevTwin && g_objFixtureBidi)
        return g_objFixtureBidi;
    return g_objFixture;
}

// Room for n lights in the per-light lists, so that laying a hold out allocates each list once.
void reserveLights(Hold& h, std::size_t n, bool segments)
{
    h.bodies.reserve(n);
    h.lightPos.reserve(n);
    h.lightLat.reserve(n);
    h.lightLon.reserve(n);
    h.probeOk.reserve(n);
    if (segments) {
        h.lightSeg.reserve(n);
        h.lightT.reserve(n);
    }
}

void appendLight(Hold& h, XPLMInstanceRef body, const XPLMDrawInfo_t& pos, double lat, double lon, bool hit)
{
    h.bodies.push_back(body);
    h.lightPos.push_back(pos);
    h.lightLat.push_back(lat);
    h.lightLon.push_back(lon);
    h.probeOk.push_back(hit);
}

// Creates a body at pos; false when creation failed.
bool makeBody(XPLMObjectRef obj, const XPLMDrawInfo_t& pos, XPLMInstanceRef& out)
{
    out = XPLMCreateInstance(obj, kNoDatarefs);
    if (!out)
        return false;
    XPLMInstanceSetPosition(out, &pos, kNoInstanceData);
    return true;
}

void placePerNodeRow(Hold& h, XPLMObjectRef body)
{
    const int count = std::min(int(h.nodes.size()), kMaxLights);
    const double base = h.hasFace ? std::fmod(h.face + 360.0, 360.0) : 0.0;
    const double flip = litWithSimObject(h) ? 180.0 : 0.0;
    const bool perNodeFaces = h.faces.size() == h.nodes.size();
    reserveLights(h, std::size_t(count), false);
    int appended = 0, hits = 0;
    for (int i = 0; i < count; ++i) {
        float x, y, z;
        bool hit = worldToGround(h.nodes[i].lat, h.nodes[i].lon, x, y, z);
        float heading = wrapHeading((perNodeFaces ? h.faces[i] : base) + flip);
        XPLMDrawInfo_t pos = drawInfo(x, hit ? y + g_offY : kParkedY, z, heading);
        XPLMInstanceRef inst = nullptr;
        if (!h.leadOn && !makeBody(body, pos, inst))
            continue;
        appendLight(h, inst, pos, h.nodes[i].lat, h.nodes[i].lon, hit);
        ++appended;
        hits += hit ? 1 : 0;
    }
    h.glowObj = nullptr;
    updateGlows(h);
    h.placedOk = appended == count && hits == count;
    const char* kind = h.isRel ? "REL" : h.isThl ? "THL" : h.leadOn ? "lead-on" : "row";
    SLM_LOG(LOG_DEBUG, fmt("[%s] %s %d lights, inst %d/%d, probe %d/%d", h.id.c_str(), kind, count, appended, count,
                            hits, count));
}

// The lights of a plain bar of length L: its own count, or one every 3 m.
int barLightCount(const Hold& h, double L)
{
    int c = h.lightCount;
    if (c < 2)
        c = int(std::lround(L / 3.0)) + 1;
    return std::clamp(c, 2, kMaxLights);
}

std::vector<Station> barStations(const Hold& h, double L)
{
    const int n = barLightCount(h, L);
    std::vector<double> segs;
    segs.reserve(h.nodes.size());
    for (std::size_t k = 0; k + 1 < h.nodes.size(); ++k)
        segs.push_back(segLength(h.nodes[k], h.nodes[k + 1]));
    std::vector<Station> out;
    out.reserve(std::size_t(n));
    for (int j = 0; j < n; ++j) {
        double a = double(j) / double(n - 1) * L;
        std::size_t k = 0;
        double covered = 0;
        while (a > covered + segs[k] && k + 1 < segs.size()) {
            covered += segs[k];
            ++k;
        }
        double t = segs[k] > 1e-6 ? std::clamp((a - covered) / segs[k], 0.0, 1.0) : 0.0;
        const GeoPt& s = h.nodes[k];
        const GeoPt& e = h.nodes[k + 1];
        out.push_back({s.lat + t * (e.lat - s.lat), s.lon + t * (e.lon - s.lon), std::int32_t(k), float(t)});
    }
    return out;
}

std::vector<ihp::Node> ihpNodes(const Hold& h)
{
    std::vector<ihp::Node> n;
    n.reserve(h.nodes.size());
    for (const GeoPt& p : h.nodes)
        n.push_back({p.lat, p.lon});
    return n;
}

double centreFraction(const Hold& h)
{
    return h.ihpCentre >= 0 ? h.ihpCentre : std::numeric_limits<double>::quiet_NaN();
}

double polylineLength(const Hold& h)
{
    double L = 0;
    for (std::size_t k = 0; k + 1 < h.nodes.size(); ++k)
        L += segLength(h.nodes[k], h.nodes[k + 1]);
    return L;
}

// The stations of a bar or IHP row; degenerate is set for an IHP row with no amber station.
std::vector<Station> layoutStations(const Hold& h, double L, bool& degenerate)
{
    degenerate = false;
    if (h.ihpMode == 0)
        return barStations(h, L);
    std::vector<ihp::Pt> pts = h.ihpMode == 2 ? ihp::positions(ihpNodes(h), 3, 1.5, centreFraction(h))
                                              : ihp::stations(ihpNodes(h), h.lightCount, centreFraction(h));
    std::vector<Station> st;
    st.reserve(pts.size());
    for (const ihp::Pt& p : pts)
        if (!h.isIhpRow || p.centre)
            st.push_back({p.lat, p.lon, p.seg, float(p.t)});
    if (st.empty()) {
        if (h.isIhpRow)
            degenerate = true;
        else
            st = barStations(h, L);
    }
    return st;
}

// The ground height and hit of a bar light at (segment k, fraction t), interpolated between the
// node heights unless bar_flush asks for its own probe.
void barLightGround(const slm::NodeGround& ng, int k, float t, bool stationHit, float stationY, float& y, bool& hit)
{
    if (g_barFlush != 0) {
        y = stationY;
        hit = stationHit;
        return;
    }
    if (k < 0 || k + 1 >= int(ng.y.size())) {
        y = stationY;
        hit = false;
        return;
    }
    y = ng.y[k] + (ng.y[k + 1] - ng.y[k]) * t;
    hit = ng.hit[k] && ng.hit[k + 1];
}

void placeBar(Hold& h, XPLMObjectRef body)
{
    if (h.nodes.size() < 2) {
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] SKIP: fewer than 2 nodes");
        return;
    }
    const double L = polylineLength(h);
    bool degenerate = false;
    std::vector<Station> st = layoutStations(h, L, degenerate);
    if (degenerate) {
        h.placedOk = true;
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] no amber stations (degenerate polyline)");
        return;
    }
    const slm::NodeGround ng = slm::probeNodes(h.nodes, worldToGround);
    const double flip = h.isIhpRow && g_objIhp ? 180.0 : 0.0;
    const bool perSegFaces = h.faces.size() + 1 == h.nodes.size();
    const bool noBodies = h.isIhpRow || h.isRevOfExisting;
    const int n = int(st.size());
    reserveLights(h, st.size(), true);
    int appended = 0, fails = 0, hits = 0;
    for (const Station& s : st) {
        const int k = s.seg;
        double hd;
        if (perSegFaces && k >= 0 && k < int(h.faces.size()))
            hd = h.faces[k];
        else if (h.hasFace)
            hd = h.face;
        else
            hd = bearingDeg(h.nodes[std::min<std::size_t>(k, h.nodes.size() - 2)],
                         h.nodes[std::min<std::size_t>(k + 1, h.nodes.size() - 1)]);
        float x, y, z;
        bool sHit = worldToGround(s.lat, s.lon, x, y, z);
        float gy;
        bool hit;
        barLightGround(ng, k, s.t, sHit, y, gy, hit);
        XPLMDrawInfo_t pos = drawInfo(x, hit ? gy + g_offY : kParkedY, z, wrapHeading(hd + flip));
        XPLMInstanceRef inst = nullptr;
        if (!noBodies && !makeBody(body, pos, inst)) {
            ++fails;
            continue;
        }
        appendLight(h, inst, pos, s.lat, s.lon, hit);
        h.lightSeg.push_back(k);
        h.lightT.push_back(s.t);
        ++appended;
        hits += hit ? 1 : 0;
    }
    h.glowObj = nullptr;
    updateGlows(h);
    h.placedOk = appended == n && hits == n;
    SLM_LOG(LOG_DEBUG, fmt("[%s] %d %s over %.1f m, inst %d/%d (fail %d), probe %d/%d", h.id.c_str(), n,
                            h.isIhpRow ? "amber lamps" : "fixtures", L, appended, n, fails, hits, n));
    if (appended == 0)
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] no instances created");
    else if (hits == 0)
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] terrain probe missed every fixture");
}

// Moves light i to (x, y, z) when it moved enough or was parked; keeps lightPos and its body in step.
// True when the light moved.
bool reseat(Hold& h, std::size_t i, bool hit, float x, float y, float z)
{
    if (!hit) {
        h.probeOk[i] = false;
        return false;
    }
    XPLMDrawInfo_t& p = h.lightPos[i];
    bool move = !h.probeOk[i] || std::fabs(x - p.x) >= 0.02f || std::fabs(y - p.y) >= 0.01f ||
                std::fabs(z - p.z) >= 0.02f;
    h.probeOk[i] = true;
    if (!move)
        return false;
    p.x = x;
    p.y = y;
    p.z = z;
    if (h.bodies[i])
        XPLMInstanceSetPosition(h.bodies[i], &p, kNoInstanceData);
    return true;
}

void reprobeHold(Hold& h)
{
    const bool perLight = (h.perNodeRow && !h.isIhpRow) || h.lightSeg.empty() || h.nodes.size() < 2;
    slm::NodeGround ng;
    if (!perLight && g_barFlush == 0)
        ng = slm::probeNodes(h.nodes, worldToGround);
    std::vector<bool> moved(h.lightPos.size(), false);  // only a moved light's lit instance follows
    bool anyMoved = false;
    for (std::size_t i = 0; i < h.bodies.size() && i < h.lightLat.size() && i < moved.size(); ++i) {
        float x, y, z;
        bool hit = worldToGround(h.lightLat[i], h.lightLon[i], x, y, z);
        if (!perLight && i < h.lightSeg.size() && i < h.lightT.size()) {
            float gy;
            barLightGround(ng, h.lightSeg[i], h.lightT[i], hit, y, gy, hit);
            y = gy;
        }
        if (reseat(h, i, hit, x, y + g_offY, z))
            moved[i] = anyMoved = true;
    }
    for (std::size_t k = 0; anyMoved && k < h.glows.size() && k < h.glowLight.size(); ++k) {
        int li = h.glowLight[k];
        if (li < 0 || li >= int(h.lightPos.size()) || !h.glows[k] || !moved[li])
            continue;
        XPLMInstanceSetPosition(h.glows[k], &h.lightPos[li], kNoInstanceData);
    }
    // every expected light must exist too: a hold with a failed creation is re-laid by the repair
    if (!h.placedOk && !h.bodies.empty() &&
        std::all_of(h.probeOk.begin(), h.probeOk.end(), [](bool b) { return b; }) &&
        int(h.bodies.size()) == expectedLights(h))
        h.placedOk = true;
}
}  // namespace

int expectedLights(const Hold& h)
{
    if (h.nodes.empty())
        return 0;
    if (h.perNodeRow && !h.isIhpRow)
        return std::min(int(h.nodes.size()), kMaxLights);
    if (h.nodes.size() < 2)
        return 0;
    // layoutStations(...).size() without the stations: an IHP row and an IHP-only bar have the
    // centre cluster of three, a bar with an IHP its side lamps too; a bar without a frame falls
    // back to the plain layout, an IHP row to none
    if (h.ihpMode == 0)
        return barLightCount(h, polylineLength(h));
    const std::vector<ihp::Node> nodes = ihpNodes(h);
    int n = 0;
    if (h.isIhpRow || h.ihpMode == 2) {
        ihp::Frame f;
        n = ihp::frameOf(nodes, f) ? 3 : 0;
    } else {
        n = int(ihp::stationCount(nodes, h.lightCount, centreFraction(h)));
    }
    return n == 0 && !h.isIhpRow ? barLightCount(h, polylineLength(h)) : n;
}

bool needsRelayout(const Hold& h)
{
    return !h.placedOk && (h.bodies.empty() || int(h.bodies.size()) < expectedLights(h));
}

bool worldToGround(double lat, double lon, float& x, float& y, float& z)
{
    double lx, ly, lz;
    XPLMWorldToLocal(lat, lon, 0.0, &lx, &ly, &lz);
    x = float(lx);
    y = float(ly);
    z = float(lz);
    if (!g_probe)
        return false;
    XPLMProbeInfo_t info;
    if (!probe(x, y, z, info))
        return false;
    double hl, hn, elev;
    XPLMLocalToWorld(info.locationX, info.locationY, info.locationZ, &hl, &hn, &elev);
    double sx, sy, sz;
    XPLMWorldToLocal(lat, lon, elev, &sx, &sy, &sz);
    if (!probe(float(sx), float(sy), float(sz), info))
        return false;
    x = info.locationX;
    y = info.locationY;
    z = info.locationZ;
    return true;
}

namespace slm {
NodeGround probeNodes(const std::vector<GeoPt>& points, GroundFn probeFn)
{
    NodeGround ng;
    ng.y.assign(points.size(), 0.0f);
    ng.hit.assign(points.size(), false);
    for (std::size_t i = 0; i < points.size(); ++i) {
        float x = 0, y = 0, z = 0;
        ng.hit[i] = probeFn(points[i].lat, points[i].lon, x, y, z);
        ng.y[i] = y;
    }
    return ng;
}
}  // namespace slm

namespace {
// Raised by every layout, clearing and re-probe of a hold: while it, the list's buffer and its
// size stay, so does whether every hold is placed.
std::uint64_t s_layoutGen = 0;
struct AllPlaced {
    std::uint64_t gen = ~std::uint64_t(0);
    const Hold* base = nullptr;
    std::size_t size = 0;
    bool value = false;
};
AllPlaced s_allPlaced;
int s_laidOut = 0;  // lights laid out since the frame began
float s_objRetryAt = -1e9f;                     // g_upTime of the last fixture-object retry
double s_refLat = 1e9, s_refLon = 1e9;         // the re-probe's reference point and its local
double s_refLx = 0, s_refLy = 0, s_refLz = 0;  // position when last seen

// A re-probe pass in progress: the holds' indices nearest the aircraft first, the next one to
// probe, and the list it was ordered for (a changed list starts the pass again).
struct ReprobePass {
    std::vector<std::size_t> order;
    std::size_t next = 0;
    const Hold* base = nullptr;
    std::size_t size = 0;
};
ReprobePass s_pass;

double distanceKey(const Hold& h, double lat, double lon, double cosLat)
{
    if (h.nodes.empty())
        return std::numeric_limits<double>::max();
    const double dN = h.nodes[0].lat - lat;
    const double dE = (h.nodes[0].lon - lon) * cosLat;
    const double d = dN * dN + dE * dE;
    return std::isnan(d) ? std::numeric_limits<double>::max() : d;  // a strict order for the sort
}

bool passCurrent()
{
    return s_pass.next < s_pass.order.size() && s_pass.base == g_holds.data() && s_pass.size == g_holds.size();
}

void startPass()
{
    s_pass.order = holdsNearestFirst(g_holds);
    s_pass.next = 0;
    s_pass.base = g_holds.data();
    s_pass.size = g_holds.size();
}
}  // namespace

std::vector<std::size_t> holdsNearestFirst(const std::vector<Hold>& holds)
{
    std::vector<std::size_t> order(holds.size());
    if (!g_havePos.load()) {
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        return order;
    }
    const double lat = g_acLat.load(), lon = g_acLon.load();
    const double cosLat = std::cos(lat * kRad);
    // (distance, index) sorted is the stable order by distance; the buffer is kept for the next
    // call, as a large allocation per document is what a fragmented heap makes slow
    static std::vector<std::pair<double, std::size_t>> keyed;
    keyed.clear();
    keyed.reserve(holds.size());
    for (std::size_t i = 0; i < holds.size(); ++i)
        keyed.emplace_back(distanceKey(holds[i], lat, lon, cosLat), i);
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = keyed[i].second;
    return order;
}

bool allHoldsPlaced()
{
    AllPlaced& a = s_allPlaced;
    if (a.gen != s_layoutGen || a.base != g_holds.data() || a.size != g_holds.size()) {
        a.gen = s_layoutGen;
        a.base = g_holds.data();
        a.size = g_holds.size();
        a.value = std::all_of(g_holds.begin(), g_holds.end(), [](const Hold& h) { return h.placedOk; });
    }
    return a.value;
}

void resetPlacement()
{
    s_allPlaced = AllPlaced();
    s_laidOut = 0;
    s_objRetryAt = -1e9f;
    s_refLat = s_refLon = 1e9;
    s_refLx = s_refLy = s_refLz = 0;
    s_pass = ReprobePass();
}

void placeLights(Hold& h)
{
    ++s_layoutGen;
    if (!g_objReady)
        return;
    // The retry is rate-limited, not the layout: a hold whose own body is loaded (hidden fixtures)
    // is laid out even while the fixture body is missing.
    if (!g_objFixture && g_upTime - s_objRetryAt >= 5.0f) {
        s_objRetryAt = g_upTime;
        loadMissingFixtures();
    }
    XPLMObjectRef body = bodyObject(h);
    if (!body) {
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] SKIP: fixture object not loaded");
        return;
    }
    if (h.nodes.empty()) {
        SLM_LOG(LOG_DEBUG, "[" + h.id + "] SKIP: no nodes");
        return;
    }
    if (h.layoutSig == 0)  // the rebuild hashed it already; kept with the lights for the next one
        h.layoutSig = holdSig(h);
    if (h.perNodeRow && !h.isIhpRow)
        placePerNodeRow(h, body);
    else
        placeBar(h, body);
    s_laidOut += std::max(int(h.lightPos.size()), 1);
}

void startLayoutFrame()
{
    s_laidOut = 0;
}

int layoutBudgetLeft()
{
    return kPlaceLightsPerFrame - s_laidOut;
}

void spendLayoutBudget(int lights)
{
    s_laidOut += lights;
}

void clearLights(Hold& h)
{
    ++s_layoutGen;
    destroyGlows(h);
    destroyInstances(h.bodies);
    destroyInstances(h.markers);
    h.lightPos.clear();
    h.lightLat.clear();
    h.lightLon.clear();
    h.probeOk.clear();
    h.lightSeg.clear();
    h.lightT.clear();
    h.glowObj = nullptr;
    h.placedOk = false;
    h.layoutSig = 0;
    h.layoutLights = -1;
}

bool reprobePending()
{
    return passCurrent();
}

void reprobeGround()
{
    if (!g_objReady || g_holds.empty()) {
        s_pass = ReprobePass();
        return;
    }
    if (!passCurrent()) {
        // a pass whose list changed under it (its order no longer fits) starts again from the
        // nearest hold, not resumed should a later list have the same place and size
        const bool cut = s_pass.next < s_pass.order.size();
        s_pass = ReprobePass();
        const Hold& first = g_holds.front();
        double lat = first.nodes.empty() ? 0.0 : first.nodes[0].lat;
        double lon = first.nodes.empty() ? 0.0 : first.nodes[0].lon;
        double lx, ly, lz;
        XPLMWorldToLocal(lat, lon, 0.0, &lx, &ly, &lz);
        auto still = [](double x, double y, double z) {
            return std::fabs(x - s_refLx) <= 0.005 && std::fabs(y - s_refLy) <= 0.005 && std::fabs(z - s_refLz) <= 0.005;
        };
        bool unchanged = lat == s_refLat && lon == s_refLon && still(lx, ly, lz);
        // A new first hold is not a move of the origin: the old reference point tells whether it
        // moved, so that a new list's lights, just probed where they stand, are not probed again.
        if (!unchanged && s_refLat != 1e9 && (lat != s_refLat || lon != s_refLon)) {
            double ox, oy, oz;
            XPLMWorldToLocal(s_refLat, s_refLon, 0.0, &ox, &oy, &oz);
            unchanged = still(ox, oy, oz);
        }
        s_refLat = lat;
        s_refLon = lon;
        s_refLx = lx;
        s_refLy = ly;
        s_refLz = lz;
        if (unchanged && !cut && allHoldsPlaced())
            return;
        startPass();
    }
    // a slice: whole holds until the frame's light budget is spent, nearest the aircraft first
    int budget = kReprobeLightsPerFrame;
    while (budget > 0 && s_pass.next < s_pass.order.size()) {
        Hold& h = g_holds[s_pass.order[s_pass.next++]];
        ++s_layoutGen;
        reprobeHold(h);
        budget -= std::max(int(h.lightPos.size()), 1);
    }
    if (s_pass.next >= s_pass.order.size())
        s_pass = ReprobePass();
}
