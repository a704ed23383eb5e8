// applyNet: the network thread's latest results become the airport's holds and their lit state.
// The slots are taken over in one short locked section; the rebuild keeps the instances of every
// hold whose geometry did not change, so that a switched bar never re-lays the others.
#include "scene/apply_net.h"

#include "core/clock.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/light_objects.h"
#include "lights/lit_state.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/publishers.h"
#include "net/slots.h"
#include "net/worker.h"
#include "scene/edit_camera.h"
#include "scene/taken_sync.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

std::string g_curControllers;
std::map<std::string, bool> g_curStatus;
std::map<std::string, bool> g_curIhp;
std::set<std::string> g_unmanagedBars;
bool g_haveUnmanaged = false;
int g_uiSel = -1;
std::set<std::string> g_amberBars;
bool g_lastStale = false;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kMPerDeg = 111320.0;
constexpr double kFt = 0.3048;
constexpr double kLowAglM = 304.8;
constexpr long long kStaleAfterS = 20;
constexpr int kNoPlanOutbound = 1073741824;  // an outbound line without a plan is lit while managed

bool s_wasStale = false;

// The rest of the airport's tables, applied to the holds here alone.
std::set<std::string> g_curInop;            // inoperative bars
std::map<std::string, int> g_thlLen;        // THL row id -> lit length
std::map<std::string, int> g_leadPlan;      // lead-on id -> planned lights, negative = none
std::map<std::string, int> g_leadMax;       // lead-on id -> highest lit step
std::map<std::string, int> g_leadCut;       // lead-on id -> first lit step

// The holds of the current list not laid out yet, in list order, each with its place in the list
// and its light count. They have no instances, so nothing else (the repair step, the re-probe,
// stop) needs to see them; applyNet lays out a budget of lights of them per frame and moves them
// into g_holds, which gets the list order back when the last one is in.
struct Waiting {
    Hold hold;
    std::size_t rank = 0;
    int lights = 0;
};
std::deque<Waiting> s_waiting;
std::vector<std::size_t> s_ranks;  // the list place of each g_holds entry while some wait

// Everything one call took over from the slots; what it does not apply is dropped at its end.
struct TakeOver {
    bool holds = false, thl = false, rel = false, lead = false;
    std::vector<NetHold> netHolds;
    std::vector<NetThl> netThl;
    std::vector<NetRel> netRel;
    std::vector<NetLead> netLead;
    bool status = false;
    std::map<std::string, bool> statusTab;
    bool ihp = false;
    std::map<std::string, bool> ihpTab;
    std::set<std::string> inop;
    bool thlLen = false;
    std::map<std::string, int> thlLenTab;
    bool leadPlan = false;
    std::map<std::string, int> plan, max;
    bool leadCut = false;
    std::map<std::string, int> cut;
    bool icao = false;
    std::string newIcao;
    bool controllers = false;
    std::string ctrlText;
    std::vector<std::string> unmanaged;
    bool unmanagedKey = false;
    bool taken = false;
    std::vector<ftg::TakenRec> takenRuns;
    bool clear = false;
    bool focus = false;  // the editor's focus request: a hold id and/or a position
    std::string focusId;
    bool focusHasLL = false;
    double focusLat = 0, focusLon = 0;
};

template <typename T>
void takeSlot(bool& have, T& slot, bool& took, T& out)
{
    if (!have)
        return;
    out = std::move(slot);
    slot = T();
    have = false;
    took = true;
}

// Called once g_netSlotsSet was lowered: a slot stored after that point raises it again for the
// next frame.
void takeOverSlots(TakeOver& t)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    takeSlot(g_haveNetThl, g_netThl, t.thl, t.netThl);
    takeSlot(g_haveNetRel, g_netRel, t.rel, t.netRel);
    takeSlot(g_haveNetLead, g_netLead, t.lead, t.netLead);
    takeSlot(g_haveNetHolds, g_netHolds, t.holds, t.netHolds);
    takeSlot(g_haveNetStatus, g_netStatus, t.status, t.statusTab);
    if (g_haveNetIhp) {
        t.ihpTab = std::move(g_netIhp);
        t.inop = std::move(g_netInop);
        g_netIhp.clear();
        g_netInop.clear();
        g_haveNetIhp = false;
        t.ihp = true;
    }
    takeSlot(g_haveNetThlLen, g_netThlLen, t.thlLen, t.thlLenTab);
    if (g_haveNetLeadPlan) {
        t.plan = std::move(g_netLeadPlan);
        t.max = std::move(g_netLeadMax);
        g_netLeadPlan.clear();
        g_netLeadMax.clear();
        g_haveNetLeadPlan = false;
        t.leadPlan = true;
    }
    takeSlot(g_haveNetLeadCut, g_netLeadCut, t.leadCut, t.cut);
    if (g_haveNetIcao) {
        t.newIcao = g_netNewIcao;
        g_haveNetIcao = false;
        t.icao = true;
    }
    if (g_haveNetControllers) {
        t.ctrlText = std::move(g_netControllers);
        t.unmanaged = std::move(g_netUnmanaged);
        t.unmanagedKey = g_netUnmanagedKey;
        g_netControllers.clear();
        g_netUnmanaged.clear();
        g_haveNetControllers = false;
        t.controllers = true;
    }
    takeSlot(g_haveNetTaken, g_netTakenRuns, t.taken, t.takenRuns);
    if (g_netClear) {
        t.clear = true;
        g_netClear = false;
    }
    if (g_haveFocusReq) {
        t.focus = true;
        t.focusId = g_focusReqId;
        t.focusHasLL = g_focusReqHasLL;
        t.focusLat = g_focusReqLat;
        t.focusLon = g_focusReqLon;
        g_haveFocusReq = false;
    }
}

double wrap360(double h)
{
    return std::fmod(360.0 + h, 360.0);
}

void leaveAirport()
{
    releaseFocusCamera();
    forgetAirport();
    SLM_LOG(LOG_DEBUG, "left airport area; cleared stop bars");
}

void takeAirport(const std::string& icao)
{
    bool packUnknown = false;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_curIcao = icao;
        packUnknown = !icao.empty() && g_sceneryPackIcao != icao;
    }
    if (packUnknown)
        startSceneryScan(systemPath(), icao);  // refused while another scan runs
}

void takeControllers(TakeOver& t)
{
    std::set<std::string> unmanaged(t.unmanaged.begin(), t.unmanaged.end());
    if (t.unmanagedKey != g_haveUnmanaged || unmanaged != g_unmanagedBars ||
        g_curControllers.empty() != t.ctrlText.empty())
        g_netDirty.store(true);
    g_unmanagedBars = std::move(unmanaged);
    g_haveUnmanaged = t.unmanagedKey;
    g_curControllers = std::move(t.ctrlText);
}

void takeTables(TakeOver& t)
{
    if (t.status)
        g_curStatus = std::move(t.statusTab);
    if (t.ihp) {
        g_curIhp = std::move(t.ihpTab);
        g_curInop = std::move(t.inop);
    }
    if (t.thlLen)
        g_thlLen = std::move(t.thlLenTab);
    if (t.leadPlan) {
        g_leadPlan = std::move(t.plan);
        g_leadMax = std::move(t.max);
    }
    if (t.leadCut)
        g_leadCut = std::move(t.cut);
}

void markTwins(std::vector<Hold>& holds)
{
    std::unordered_set<std::string> ids;
    for (const Hold& h : holds)
        if (!h.perNodeRow && !h.isIhpRow)
            ids.insert(h.id);
    for (Hold& h : holds) {
        if (h.perNodeRow || h.isIhpRow)
            continue;
        if (!isTwinId(h.id))
            h.hasRevTwin = ids.count(h.id + "__rev") > 0;
        else
            h.isRevOfExisting = ids.count(h.id.substr(0, h.id.size() - 5)) > 0;
    }
}

void keepInstances(Hold& from, Hold& to)
{
    to.bodies = std::move(from.bodies);
    to.lightPos = std::move(from.lightPos);
    to.lightLat = std::move(from.lightLat);
    to.lightLon = std::move(from.lightLon);
    to.probeOk = std::move(from.probeOk);
    to.lightSeg = std::move(from.lightSeg);
    to.lightT = std::move(from.lightT);
    to.glows = std::move(from.glows);
    to.glowLight = std::move(from.glowLight);
    to.glowObj = from.glowObj;
    from.glowObj = nullptr;
    to.markers = std::move(from.markers);
    to.placedOk = from.placedOk;
    to.layoutSig = from.layoutSig;
    to.state = from.state;
    to.thlLen = from.thlLen;
    to.leadPlan = from.leadPlan;
    to.leadCut = from.leadCut;
    to.leadMax = from.leadMax;
}

// Moves the instances of unchanged namesakes into the new list; returns how many were kept.
std::size_t keepUnchanged(std::vector<Hold>& fresh)
{
    std::unordered_map<std::string, std::size_t> oldById;
    for (std::size_t i = 0; i < g_holds.size(); ++i)
        oldById.emplace(g_holds[i].id, i);
    std::vector<bool> used(g_holds.size(), false);
    std::size_t kept = 0;
    for (Hold& h : fresh) {
        auto it = oldById.find(h.id);
        if (it == oldById.end() || used[it->second])
            continue;
        Hold& old = g_holds[it->second];
        h.layoutSig = holdSig(h);  // once per document: placeLights takes it as it is
        if (!old.placedOk || old.layoutSig != h.layoutSig)
            continue;
        keepInstances(old, h);
        used[it->second] = true;
        ++kept;
    }
    for (std::size_t i = 0; i < g_holds.size(); ++i)
        if (!used[i])
            clearLights(g_holds[i]);
    return kept;
}

// Keeps the holds in list order while their lights fit within kMaxDocLights; the rest are left
// out with one line. Returns each kept hold's light count.
std::vector<int> boundLights(std::vector<Hold>& fresh)
{
    std::vector<int> lights;
    lights.reserve(fresh.size());
    long total = 0;
    for (const Hold& h : fresh) {
        const int n = expectedLights(h);
        if (total + n > kMaxDocLights)
            break;
        total += n;
        lights.push_back(n);
    }
    if (lights.size() < fresh.size()) {
        logAt(LOG_INFO, "web service document: left out " + std::to_string(fresh.size() - lights.size()) + " of " +
                            std::to_string(fresh.size()) + " rows beyond " + std::to_string(kMaxDocLights) + " lights");
        fresh.resize(lights.size());
    }
    return lights;
}

// Holds that kept their instances go to g_holds at once, the others wait for their layout.
// The waiting ones queue nearest the aircraft first.
void stageHolds(std::vector<Hold>& fresh, const std::vector<int>& lights)
{
    g_holds.clear();
    s_ranks.clear();
    s_waiting.clear();
    g_holds.reserve(fresh.size());
    s_ranks.reserve(fresh.size());
    for (std::size_t i : holdsNearestFirst(fresh)) {
        if (!fresh[i].bodies.empty()) {
            g_holds.push_back(std::move(fresh[i]));
            s_ranks.push_back(i);
        } else {
            s_waiting.push_back(Waiting{std::move(fresh[i]), i, lights[i]});
        }
    }
}

// Puts g_holds back into list order once nothing waits (unless something else changed it).
void restoreOrder()
{
    if (!s_waiting.empty() || s_ranks.empty())
        return;
    if (s_ranks.size() == g_holds.size()) {
        std::vector<std::size_t> order(g_holds.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return s_ranks[a] < s_ranks[b]; });
        std::vector<Hold> sorted;
        sorted.reserve(g_holds.size());
        for (std::size_t i : order)
            sorted.push_back(std::move(g_holds[i]));
        g_holds = std::move(sorted);
    }
    s_ranks.clear();
}

void rebuildHolds(const TakeOver& t)
{
    std::vector<Hold> fresh;
    fresh.reserve(2 * t.netHolds.size() + t.netThl.size() + t.netRel.size() + 2 * t.netLead.size());
    for (const NetHold& r : t.netHolds) {
        fresh.push_back(barHold(r));
        if (r.ihpMode != 0)
            fresh.push_back(ihpRowOf(fresh.back()));
    }
    for (const NetThl& r : t.netThl)
        fresh.push_back(thlHold(r));
    for (const NetRel& r : t.netRel)
        fresh.push_back(relHold(r));
    for (const NetLead& r : t.netLead)
        for (Hold& h : leadHolds(r))
            fresh.push_back(std::move(h));
    const std::vector<int> lights = boundLights(fresh);
    std::set<std::string> amber;
    int leadIn = 0, leadOut = 0;
    std::size_t thl = 0, rel = 0;
    for (const Hold& h : fresh) {
        if (h.isIhpRow)
            amber.insert(h.parentBarId);
        thl += h.isThl ? 1 : 0;
        rel += h.isRel ? 1 : 0;
        if (h.leadOn && !h.amber)
            (h.outbound ? leadOut : leadIn) += 1;
    }
    g_amberBars = std::move(amber);
    markTwins(fresh);
    const std::size_t kept = keepUnchanged(fresh);
    const std::size_t size = fresh.size();
    g_uiSel = -1;
    stageHolds(fresh, lights);
    if (kept < size)
        SLM_LOG(LOG_DEBUG, "holds applied: " + std::to_string(size - kept) + " re-laid, " + std::to_string(kept) +
                                " kept in place");
    // the put-back runs follow the new bars (runs that came with this list are attributed below)
    if (kept < size && !t.taken && !g_taken.empty()) {
        for (TakenRun& r : g_taken)
            takenHide(r);
        takenAttribute();
    }
    std::string icao;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        icao = g_curIcao;
    }
    SLM_LOG(LOG_DEBUG, "server holds for " + icao + ": " + std::to_string(size) + " (" + std::to_string(thl) +
                          " THL runways, " + std::to_string(rel) + " REL rows, " + std::to_string(leadIn) +
                          " lead-on lines + " + std::to_string(leadOut) + " outbound)");
    if (g_selNodeIdx < 0)
        g_selNodeIdx = 0;
    if (kept < size)
        g_markersDirty = true;
}

// The launcher's runs of the new hold list replace the old ones and are attributed to it.
void takeRuns(TakeOver& t)
{
    takenClearAll();
    g_taken.reserve(t.takenRuns.size());
    for (const ftg::TakenRec& rec : t.takenRuns) {
        TakenRun r;
        r.code = rec.code;
        r.ftgTagged = rec.ftgTagged;
        r.pts.reserve(rec.pts.size());
        for (const ftg::Pt& p : rec.pts)
            r.pts.push_back(GeoPt{p.lat, p.lon});
        g_taken.push_back(std::move(r));
    }
    if (g_taken.empty())
        return;
    for (TakenRun& r : g_taken)
        takenHide(r);
    takenAttribute();
}

// The editor selected a hold (it becomes the contribution selection and the camera looks at it)
// or named a point to look at.
void takeFocus(const TakeOver& t)
{
    if (!t.focusId.empty()) {
        if (t.focusId != g_selBarId) {
            g_selBarId = t.focusId;
            g_selNodeIdx = 0;
            SLM_LOG(LOG_DEBUG, "contribution: selected bar " + t.focusId + " (arrows nudge · Tab = next node)");
        }
        g_markersDirty = true;
        for (const Hold& h : g_holds) {
            if (h.id == t.focusId) {
                focusCameraOnHold(h);
                return;
            }
        }
    }
    if (!t.focusHasLL)
        return;
    if (!onEarth(t.focusLat, t.focusLon)) {
        logAt(LOG_INFO, "editor focus refused: the position is not on the earth");
        return;
    }
    focusCameraOnPoint(t.focusLat, t.focusLon);
}

bool statusLit(const std::string& key)
{
    auto it = g_curStatus.find(key);
    return it != g_curStatus.end() && it->second;
}

template <typename M>
int tableOr(const M& m, const std::string& key, int fallback)
{
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

void setThlState(Hold& h, bool stale)
{
    h.state = (!stale && statusLit(h.id)) ? 1 : 0;
    const int len = tableOr(g_thlLen, h.id, 1500);
    if (len != h.thlLen) {
        h.thlLen = len;
        destroyGlows(h);
    }
}

void setLeadState(Hold& h, bool stale)
{
    const std::string key = statusKeyOf(h.id);
    int plan = tableOr(g_leadPlan, key, -1);
    if (plan < 0 && h.outbound)
        plan = kNoPlanOutbound;
    const int cut = plan < 0 ? tableOr(g_leadCut, key, 0) : 0;
    const int max = plan < 0 ? tableOr(g_leadMax, key, -1) : -1;
    if (plan != h.leadPlan || cut != h.leadCut || max != h.leadMax) {
        h.leadPlan = plan;
        h.leadCut = cut;
        h.leadMax = max;
        destroyGlows(h);
    }
    const bool managed =
        g_exclTest.load() ||
        (!stale && (g_contribMode.load() ||
                    (g_haveUnmanaged ? g_unmanagedBars.count(h.name) == 0 : !g_curControllers.empty())));
    if (plan >= 0)
        h.state = managed ? 1 : 0;
    else
        h.state = (!stale && statusLit(key)) ? 1 : 0;
}

void setIhpState(Hold& h, bool stale)
{
    const std::string& p = h.parentBarId;
    const bool gate = g_vatsimConn.load() || g_forceConn.load() || g_contribMode.load();
    const bool inop = g_curInop.count(p) > 0 || (isTwinId(p) && g_curInop.count(p.substr(0, p.size() - 5)) > 0);
    auto ihpIt = g_curIhp.find(p);
    const bool ihpOn = ihpIt != g_curIhp.end() && ihpIt->second;
    h.state = ihpRowState(stale, statusLit(p), ihpOn, gate, h.ihpDefaultOn, inop);
}

void setHoldState(Hold& h, bool stale)
{
    if (h.isThl)
        setThlState(h, stale);
    else if (h.leadOn)
        setLeadState(h, stale);
    else if (h.isIhpRow)
        setIhpState(h, stale);
    else
        h.state = (!stale && statusLit(h.id)) ? 1 : 0;
}

// A hold without lights is laid out while the frame's budget lasts; the repair step lays out the
// rest.
void setHoldStates(bool stale, int& budget)
{
    for (Hold& h : g_holds) {
        setHoldState(h, stale);
        if (!h.bodies.empty()) {
            updateGlows(h);
        } else if (budget > 0) {
            placeLights(h);
            budget -= std::max(int(h.lightPos.size()), 1);
        }
    }
}

// Lays out waiting holds until this frame's budget of lights is spent (at least one hold), once
// the light objects are loaded.
void layOutWaiting(bool stale, int budget)
{
    if (s_waiting.empty() || !g_objReady)
        return;
    budget = std::max(budget, 1);
    while (!s_waiting.empty() && budget > 0) {
        Waiting w = std::move(s_waiting.front());
        s_waiting.pop_front();
        setHoldState(w.hold, stale);
        placeLights(w.hold);
        budget -= std::max(w.lights, 1);
        g_holds.push_back(std::move(w.hold));
        s_ranks.push_back(w.rank);
    }
    restoreOrder();
    // the node markers stand on laid-out holds: redrawn once the last waiting one is in
    if (s_waiting.empty() && g_contribMode.load())
        g_markersDirty = true;
}
}  // namespace

Hold barHold(const NetHold& r)
{
    Hold h;
    h.id = r.id;
    h.name = r.name;
    h.runways = r.runways;
    h.face = r.face;
    h.lightCount = r.lightCount;
    h.faces = r.faces;
    h.nodes = r.nodes;
    h.ihpCentre = r.ihpCentre;
    h.ihpMode = r.ihpMode;
    h.ihpDefaultOn = r.ihpDefaultOn;
    h.hasFace = true;
    return h;
}

Hold ihpRowOf(const Hold& bar)
{
    Hold h = copyWithoutLights(bar);
    h.id = "IHP-" + bar.id;
    h.parentBarId = bar.id;
    h.perNodeRow = true;
    h.isIhpRow = true;
    return h;
}

Hold thlHold(const NetThl& r)
{
    Hold h;
    h.id = r.id;
    h.runways = r.runway;
    h.perNodeRow = true;
    h.isThl = true;
    h.hasFace = true;
    h.face = std::fmod(r.hdg + 180.0, 360.0);
    const double rad = r.hdg * kPi / 180.0;
    const double c = std::cos(r.thrLat * kPi / 180.0);
    const double lonDiv = c > 1e-6 ? kMPerDeg * c : kMPerDeg * 1e-6;
    for (int s : {-1, 1}) {
        for (int i = 0; i < 16; ++i) {
            const double a = (375.0 + 100.0 * i) * kFt;
            const double o = s * 6.0 * kFt;
            h.nodes.push_back(GeoPt{r.thrLat + (a * std::cos(rad) - o * std::sin(rad)) / kMPerDeg,
                                    r.thrLon + (a * std::sin(rad) + o * std::cos(rad)) / lonDiv});
        }
    }
    return h;
}

Hold relHold(const NetRel& r)
{
    Hold h;
    h.id = r.id;
    h.runways = r.rwy;
    h.perNodeRow = true;
    h.isRel = true;
    h.hasFace = true;
    h.face = wrap360(r.face);
    for (const NetRelL& l : r.lights) {
        const double hd = l.hasHdg ? l.hdg : r.face;
        const double a = (r.right ? hd - 90.0 : hd + 90.0) * kPi / 180.0;
        const double c = std::cos(l.lat * kPi / 180.0);
        h.nodes.push_back(GeoPt{l.lat + 0.6 * std::cos(a) / kMPerDeg, l.lon + 0.6 * std::sin(a) / (kMPerDeg * c)});
        h.faces.push_back(wrap360(hd));
    }
    return h;
}

std::vector<Hold> leadHolds(const NetLead& r)
{
    std::vector<Hold> out;
    const int passes = r.ga ? 2 : 1;
    const std::size_t step = r.ga ? 2 : 1;
    for (int p = 0; p < passes; ++p) {
        Hold h;
        h.id = p == 0 ? r.id : r.id + "#a";
        h.name = r.bar;
        h.perNodeRow = true;
        h.leadOn = true;
        h.amber = p == 1;
        h.unidirectional = r.uni;
        h.outbound = r.outbound;
        h.hasFace = true;
        h.face = wrap360(r.face);
        for (std::size_t i = std::size_t(p); i < r.lights.size(); i += step) {
            const NetLeadL& l = r.lights[i];
            h.nodes.push_back(GeoPt{l.lat, l.lon});
            h.lightStep.push_back(int(i));
            h.faces.push_back(l.hasHdg ? wrap360(l.hdg) : h.face);
        }
        if (!h.nodes.empty())
            out.push_back(std::move(h));
    }
    return out;
}

int ihpRowState(bool stale, bool barLit, bool ihpOn, bool gate, bool defaultOn, bool inop)
{
    if (stale)
        return 0;
    if (gate)
        return (ihpOn && !barLit) ? 2 : 0;
    return (defaultOn && !inop) ? 2 : 0;
}

bool netStale(long long lastEpoch, bool havePos, double aglM, long long now)
{
    return lastEpoch != 0 && havePos && aglM < kLowAglM && now - lastEpoch > kStaleAfterS;
}

void forgetAirport()
{
    for (Hold& h : g_holds)
        clearLights(h);
    takenClearAll();
    g_holds.clear();
    s_waiting.clear();
    s_ranks.clear();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_curIcao.clear();
    }
    g_curControllers.clear();
    g_curStatus.clear();
    g_curIhp.clear();
    g_curInop.clear();
    g_amberBars.clear();
    g_uiSel = -1;
}

std::size_t holdsWaiting()
{
    return s_waiting.size();
}

std::vector<const Hold*> holdsInListOrder()
{
    std::vector<const Hold*> out;
    out.reserve(g_holds.size() + s_waiting.size());
    if (s_waiting.empty() || s_ranks.size() != g_holds.size()) {
        for (const Hold& h : g_holds)
            out.push_back(&h);
        for (const Waiting& w : s_waiting)
            out.push_back(&w.hold);
        return out;
    }
    std::vector<std::pair<std::size_t, const Hold*>> ranked;
    ranked.reserve(out.capacity());
    for (std::size_t i = 0; i < g_holds.size(); ++i)
        ranked.emplace_back(s_ranks[i], &g_holds[i]);
    for (const Waiting& w : s_waiting)
        ranked.emplace_back(w.rank, &w.hold);
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : ranked)
        out.push_back(r.second);
    return out;
}

void resetApplyNet()
{
    s_waiting.clear();
    s_ranks.clear();
    s_wasStale = false;
    g_lastStale = false;
    g_uiSel = -1;
    g_curControllers.clear();
    g_curStatus.clear();
    g_curIhp.clear();
    g_curInop.clear();
    g_thlLen.clear();
    g_leadPlan.clear();
    g_leadMax.clear();
    g_leadCut.clear();
    g_unmanagedBars.clear();
    g_haveUnmanaged = false;
    g_amberBars.clear();
}

void applyNet()
{
    // an unchanged frame takes no lock and builds no TakeOver: it applies the empty s_nothing,
    // into which nothing is ever moved
    static TakeOver s_nothing;
    std::unique_ptr<TakeOver> taken;
    if (g_netSlotsSet.exchange(false)) {
        taken = std::make_unique<TakeOver>();
        takeOverSlots(*taken);
    }
    TakeOver& t = taken ? *taken : s_nothing;
    if (t.clear)
        leaveAirport();
    if (t.icao)
        takeAirport(t.newIcao);
    if (t.controllers)
        takeControllers(t);
    takeTables(t);
    if (t.holds)
        rebuildHolds(t);
    if (t.taken)
        takeRuns(t);
    if (t.focus)
        takeFocus(t);

    // Without a followed airport there are no service holds to light: the dirty flag waits for the
    // next airport, whose hold list runs the full pass anyway. (Only this thread writes g_curIcao.)
    if (g_curIcao.empty())
        return;
    const bool stale = netStale(g_netLastEpoch.load(), g_havePos.load(), g_acAgl.load(),
                                static_cast<long long>(wallNow()));
    const bool dirty = g_netDirty.exchange(false);
    const bool tookState = t.holds || t.status || t.ihp || t.thlLen || t.leadPlan || t.leadCut || t.clear || t.taken;
    int budget = kPlaceLightsPerFrame;
    if (stale != s_wasStale || dirty || tookState) {
        s_wasStale = stale;
        g_lastStale = stale;
        takenSync(stale);
        setHoldStates(stale, budget);
    }
    layOutWaiting(s_wasStale, budget);
}
