// The put-back on the ground: which launcher runs show now (nobody else lights that ground), their
// lights laid out with the simulator's own objects nearest the aircraft first, and the re-seat that
// keeps them on the terrain when the simulator moves its local origin. Main thread only.
#include "scene/taken_sync.h"

#include "core/log.h"
#include "core/net_dirty.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/placement.h"
#include "net/worker.h"
#include "scene/apply_net.h"

#include <XPLMGraphics.h>
#include <XPLMProcessing.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

std::vector<TakenRun> g_taken;
float g_takenWinAt = -1e9f;
bool g_takenBacklog = false;
std::int64_t g_takenSweepAt = -1;
std::uint64_t g_takenSyncCalls = 0;
int g_takenShownLast = -1;
float g_takenShownAt = -1e9f;

namespace {
// The aircraft position of the last nearest-first sort.
double g_takenWinLat = 0, g_takenWinLon = 0;
// The elapsed time of the last visibility pass.
float s_syncAt = -1e9f;

constexpr double kPi = 3.14159265358979;
constexpr double kMPerDeg = 111320.0;
constexpr double kEarthR = 6378137.0;
constexpr double kResortAfterM = 100.0;
constexpr float kResortAfterS = 5.0f;
// The radius follows the aircraft at any speed: a pass at least this often (100 m alone would be
// almost 2 s at take-off speed and far more while taxiing).
constexpr float kFollowEveryS = 1.0f;
constexpr double kHideBeyondRadiusM = 150.0;  // hysteresis: shown runs stay this far past the radius
constexpr float kSummaryEveryS = 2.0f;
constexpr double kCentrelineStepM = 15.0, kHoldStepM = 3.0;
constexpr int kMinRunLights = 2, kMaxRunLights = 80;
constexpr double kOriginTolM = 0.005;
constexpr float kMoveXzM = 0.02f, kMoveYM = 0.01f;

// What the rule table of the put-back reads besides the run.
struct TakenGate {
    bool stale = false;
    bool gate = false;        // VATSIM connected, a forced connection or contribution mode
    bool contrib = false;
    bool exclTest = false;
    bool sessionHere = false; // an FTG session controls the current airport
    bool dayHide = false;     // the put-back follows the airport lights and they are off
    bool haveUnmanaged = false;
    const std::set<std::string>* unmanaged = nullptr;
    const std::set<std::string>* amberBars = nullptr;
    bool controllers = false;  // some controller is online
};
enum class TakenOutcome { Hidden, Shown, ByDistance };

// Indices into g_taken, nearest the aircraft first, and the list they were sorted for.
std::vector<int> s_order;
std::uint64_t s_orderGen = 0;
std::uint64_t s_takenGen = 1;  // changes whenever g_taken is emptied (new runs always follow that)
// The re-seat reference: the local position of the first run's first point.
bool s_have = false;
double s_lx = 0, s_ly = 0, s_lz = 0;

double flatDistM(double acLat, double acLon, const GeoPt& p)
{
    const double north = kMPerDeg * (p.lat - acLat);
    const double east = kMPerDeg * std::cos(acLat * kPi / 180.0) * (p.lon - acLon);
    return std::sqrt(north * north + east * east);
}

const GeoPt* middleOf(const TakenRun& run)
{
    return run.pts.empty() ? nullptr : &run.pts[run.pts.size() / 2];
}

double distToRun(double acLat, double acLon, const TakenRun& run)
{
    const GeoPt* m = middleOf(run);
    return m ? flatDistM(acLat, acLon, *m) : HUGE_VAL;
}

void sortOrder(double acLat, double acLon)
{
    s_order.resize(g_taken.size());
    std::iota(s_order.begin(), s_order.end(), 0);
    std::vector<double> d(g_taken.size());
    for (std::size_t i = 0; i < g_taken.size(); ++i)
        d[i] = distToRun(acLat, acLon, g_taken[i]);
    std::sort(s_order.begin(), s_order.end(), [&d](int a, int b) { return d[a] < d[b]; });
    s_orderGen = s_takenGen;
}

void order(double acLat, double acLon, float now)
{
    const double moved = flatDistM(acLat, acLon, GeoPt{g_takenWinLat, g_takenWinLon});
    if (moved >= kResortAfterM || now - g_takenWinAt >= kResortAfterS) {
        g_takenWinLat = acLat;
        g_takenWinLon = acLon;
        g_takenWinAt = now;
        sortOrder(acLat, acLon);
    } else if (s_order.size() != g_taken.size() || s_orderGen != s_takenGen) {
        sortOrder(acLat, acLon);
    }
}

// The bar's facing heading, from the first hold of that id that has one.
bool barFace(const std::string& barId, double* face)
{
    if (barId.empty())
        return false;
    for (const Hold* h : holdsInListOrder())
        if (h->id == barId && h->hasFace) {
            *face = h->face;
            return true;
        }
    return false;
}

XPLMObjectRef objectFor(int code, int k)
{
    switch (code) {
    case 101:
        return g_objSimCtrGG;
    case 105:
        return k % 2 == 0 ? g_objSimCtrYY : g_objSimCtrGG;
    case 103:
        return g_objSimHoldY;
    case 104: {
        XPLMObjectRef o = k % 2 == 0 ? g_objSimHoldY1 : g_objSimHoldY2;
        return o ? o : g_objSimHoldY;
    }
    default:
        return nullptr;
    }
}

// Lays the run's lights out along its polyline (the run has no instances and is drawable).
void layOut(TakenRun& run)
{
    const std::size_t segs = run.pts.size() - 1;
    std::vector<double> len(segs), start(segs);
    double total = 0;
    for (std::size_t i = 0; i < segs; ++i) {
        const GeoPt& a = run.pts[i];
        const GeoPt& b = run.pts[i + 1];
        const double north = (b.lat - a.lat) * kPi / 180.0 * kEarthR;
        const double east = (b.lon - a.lon) * kPi / 180.0 * kEarthR * std::cos((a.lat + b.lat) / 2 * kPi / 180.0);
        start[i] = total;
        len[i] = std::sqrt(north * north + east * east);
        total += len[i];
    }
    const bool hold = run.code == 103 || run.code == 104;
    const double spacing = hold ? kHoldStepM : kCentrelineStepM;
    const int n = static_cast<int>(std::clamp<long>(std::lround(total / spacing) + 1, kMinRunLights, kMaxRunLights));
    double face = 0;
    const bool hasFace = barFace(run.barId, &face);
    for (int k = 0; k < n; ++k) {
        const double at = static_cast<double>(k) / (n - 1) * total;
        std::size_t s = 0;
        while (s + 1 < segs && start[s] + len[s] < at)
            ++s;
        const double t = len[s] <= 1e-6 ? 0.0 : std::clamp((at - start[s]) / len[s], 0.0, 1.0);
        const GeoPt& a = run.pts[s];
        const GeoPt& b = run.pts[s + 1];
        const double lat = a.lat + (b.lat - a.lat) * t;
        const double lon = a.lon + (b.lon - a.lon) * t;
        double dir = std::atan2(std::cos((a.lat + b.lat) / 2 * kPi / 180.0) * (b.lon - a.lon), b.lat - a.lat) * 180.0 / kPi;
        if (dir < 0)
            dir += 360.0;
        double heading = dir;
        if (hold)
            heading = hasFace ? face + 180.0 : dir + 90.0;
        heading = std::fmod(heading + 360.0, 360.0);
        XPLMInstanceRef inst = XPLMCreateInstance(objectFor(run.code, k), kNoDatarefs);
        if (!inst)
            continue;
        float x, y, z;
        const bool hit = worldToGround(lat, lon, x, y, z);
        const XPLMDrawInfo_t pos = drawInfo(x, hit ? y : kParkedY, z, static_cast<float>(heading));
        XPLMInstanceSetPosition(inst, &pos, kNoInstanceData);
        run.inst.push_back(inst);
        run.lightPos.push_back(pos);
        run.lightLat.push_back(lat);
        run.lightLon.push_back(lon);
        run.probeOk.push_back(hit);
    }
    run.shown = true;
}

bool managedBar(const std::string& barId, const TakenGate& g)
{
    if (g.stale)
        return false;
    if (g.contrib)
        return true;
    if (g.haveUnmanaged)
        return g.unmanaged && g.unmanaged->count(barId) == 0;
    return g.controllers;
}

bool unmanagedBar(const std::string& barId, const TakenGate& g)
{
    if (g.haveUnmanaged)
        return g.unmanaged && g.unmanaged->count(barId) > 0;
    return !g.controllers;
}

// Whether the run is hidden, shown, or shown within the radius around the aircraft.
TakenOutcome takenRule(const TakenRun& run, const TakenGate& g)
{
    if (run.code != 103 && run.code != 104 && g.dayHide)
        return TakenOutcome::Hidden;
    const bool managed = managedBar(run.barId, g);
    if (run.ftgTagged) {
        if (g.exclTest || g.sessionHere || (g.gate && managed && run.onLeadCorridor))
            return TakenOutcome::Hidden;
        return TakenOutcome::ByDistance;
    }
    if (run.onLeadCorridor) {
        if (g.exclTest || (g.gate && managed))
            return TakenOutcome::Hidden;
        return TakenOutcome::ByDistance;
    }
    if (run.barId.empty() || g.exclTest)
        return TakenOutcome::Hidden;
    if (g.stale)
        return TakenOutcome::Shown;
    if (g.amberBars && g.amberBars->count(run.barId) > 0)
        return TakenOutcome::Hidden;
    if (!g.gate || unmanagedBar(run.barId, g))
        return TakenOutcome::Shown;
    return TakenOutcome::Hidden;
}

// Counts the shown runs and writes the summary line when the count changed (at most every 2 s).
void summary(float now, bool dayHide)
{
    int shown = 0;
    for (const TakenRun& r : g_taken)
        shown += r.shown ? 1 : 0;
    if (shown == g_takenShownLast || now - g_takenShownAt <= kSummaryEveryS)
        return;
    g_takenShownLast = shown;
    g_takenShownAt = now;
    if (!logOn(LOG_DEBUG))
        return;
    std::string icao;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        icao = g_curIcao;
    }
    logAt(LOG_DEBUG, "put-back " + icao + ": " + std::to_string(shown) + " of " + std::to_string(g_taken.size()) +
                         " run(s) lit (radius " + std::to_string(static_cast<long long>(g_takenRadiusM)) + " m" +
                         (dayHide ? ", X-Plane's airport lights are off" : "") + ")");
}

// One sweep step over the shown runs' lights, from g_takenSweepAt on.
void sweep()
{
    int budget = kTakenReseatLights;
    std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(g_takenSweepAt, 0));
    for (; i < g_taken.size(); ++i) {
        if (budget <= 0) {
            g_takenSweepAt = static_cast<std::int64_t>(i);
            return;
        }
        TakenRun& run = g_taken[i];
        if (!run.shown)
            continue;
        for (std::size_t k = 0; k < run.inst.size() && k < run.lightPos.size(); ++k) {
            float x, y, z;
            if (!worldToGround(run.lightLat[k], run.lightLon[k], x, y, z)) {
                run.probeOk[k] = false;
                continue;
            }
            XPLMDrawInfo_t& pos = run.lightPos[k];
            const bool missed = !run.probeOk[k];
            run.probeOk[k] = true;
            if (missed || std::fabs(x - pos.x) >= kMoveXzM || std::fabs(z - pos.z) >= kMoveXzM ||
                std::fabs(y - pos.y) >= kMoveYM) {
                pos.x = x;
                pos.y = y;
                pos.z = z;
                if (run.inst[k])
                    XPLMInstanceSetPosition(run.inst[k], &pos, kNoInstanceData);
            }
        }
        budget -= static_cast<int>(run.inst.size());
    }
    g_takenSweepAt = -1;
}
}  // namespace

void takenHide(TakenRun& run)
{
    destroyInstances(run.inst);
    run.lightPos.clear();
    run.lightLat.clear();
    run.lightLon.clear();
    run.probeOk.clear();
    run.shown = false;
}

void takenClearAll()
{
    for (TakenRun& r : g_taken)
        takenHide(r);
    g_taken.clear();
    g_takenSweepAt = -1;
    ++s_takenGen;
}

void takenHideAll()
{
    for (TakenRun& r : g_taken)
        takenHide(r);
    g_takenSweepAt = -1;
    g_takenBacklog = !g_taken.empty();
    g_takenWinAt = -1e9f;
}

void takenSync(bool stale)
{
    ++g_takenSyncCalls;
    TakenGate g;
    g.stale = stale;
    g.contrib = g_contribMode.load();
    g.gate = g_vatsimConn.load() || g_forceConn.load() || g.contrib;
    g.exclTest = g_exclTest.load();
    g.sessionHere = g_ftgSess.load() == 2 && g_ftgSessIcao == g_curIcao;
    g.dayHide = g_takenDayHide && !g_aptLights.on;
    g.haveUnmanaged = g_haveUnmanaged;
    g.unmanaged = &g_unmanagedBars;
    g.amberBars = &g_amberBars;
    g.controllers = !g_curControllers.empty();
    const float now = XPLMGetElapsedTime();
    s_syncAt = now;
    const double acLat = g_acLat.load(), acLon = g_acLon.load();
    order(acLat, acLon, now);
    const double radius = g_takenRadiusM;
    int budget = kTakenSpawnsPerCall, backlog = 0;
    for (int idx : s_order) {
        if (idx < 0 || static_cast<std::size_t>(idx) >= g_taken.size())
            continue;
        TakenRun& run = g_taken[static_cast<std::size_t>(idx)];
        const TakenOutcome o = takenRule(run, g);
        bool spawn = false;
        if (o == TakenOutcome::Hidden) {
            if (run.shown)
                takenHide(run);
        } else if (o == TakenOutcome::Shown || radius <= 0) {
            spawn = !run.shown;
        } else {
            const double d = distToRun(acLat, acLon, run);
            if (run.shown && d > radius + kHideBeyondRadiusM)
                takenHide(run);
            spawn = !run.shown && d <= radius;
        }
        // a run that cannot be drawn waits dark without taking a spawn from the others
        if (!spawn || !takenDrawable(run))
            continue;
        if (budget <= 0) {
            ++backlog;
            continue;
        }
        --budget;
        takenHide(run);
        layOut(run);
    }
    g_takenBacklog = backlog > 0;
    summary(now, g.dayHide);
}

bool takenFollowDue()
{
    if (g_taken.empty())
        return false;
    if (XPLMGetElapsedTime() - s_syncAt >= kFollowEveryS)
        return true;
    return flatDistM(g_acLat.load(), g_acLon.load(), GeoPt{g_takenWinLat, g_takenWinLon}) >= kResortAfterM;
}

void takenReseat()
{
    if (g_taken.empty() || g_taken.front().pts.empty())
        return;
    bool missing = false;
    for (const TakenRun& r : g_taken)
        if (r.shown && std::find(r.probeOk.begin(), r.probeOk.end(), false) != r.probeOk.end()) {
            missing = true;
            break;
        }
    const GeoPt& ref = g_taken.front().pts.front();
    double x, y, z;
    XPLMWorldToLocal(ref.lat, ref.lon, 0.0, &x, &y, &z);
    const bool moved = !s_have || std::fabs(x - s_lx) > kOriginTolM || std::fabs(y - s_ly) > kOriginTolM ||
                       std::fabs(z - s_lz) > kOriginTolM;
    s_have = true;
    s_lx = x;
    s_ly = y;
    s_lz = z;
    if (moved || (missing && g_takenSweepAt < 0))
        g_takenSweepAt = 0;
    if (g_takenSweepAt >= 0)
        sweep();
}

void resetTaken()
{
    g_taken.clear();
    s_order.clear();
    ++s_takenGen;
    g_takenWinLat = g_takenWinLon = 0;
    g_takenWinAt = -1e9f;
    g_takenBacklog = false;
    g_takenShownLast = -1;
    g_takenShownAt = -1e9f;
    g_takenSweepAt = -1;
    s_have = false;
    s_lx = s_ly = s_lz = 0;
}
