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
#include "lights/light_steps.h"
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
#include <memory>
#include <string_view>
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
unsigned long long g_holdListGen = 0;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kMPerDeg = 111320.0;
constexpr double kFt = 0.3048;
constexpr double kLowAglM = 304.8;
constexpr long long kStaleAfterS = 20;
constexpr int kNoPlanOutbound = 1073741824;  // an outbound line without a plan is lit while managed

bool s_wasStale = false;

void fillBarHold(Hold& h, const NetHold& r);

// The rest of the airport's tables, applied to the holds here alone.
std::set<std::string> g_curInop;            // inoperative bars
std::map<std::string, int> g_thlLen;        // THL row id -> lit length
std::map<std::string, int> g_leadPlan;      // lead-on id -> planned lights, negative = none
std::map<std::string, int> g_leadMax;       // lead-on id -> highest lit step
std::map<std::string, int> g_leadCut;       // lead-on id -> first lit step

// The holds of the current list not laid out yet stay where the rebuild built them, in the list's
// own vector at their list place (no second large list of holds to allocate), queued by place
// nearest the aircraft first. They have no instances, so nothing else (the repair step, the
// re-probe, stop) needs to see them; applyNet lays out a budget of lights of them per frame and
// moves them into g_holds, which gets the list order back when the last one is in.
struct WaitQueue {
    std::vector<Hold> list;          // the new list; the waiting holds are not moved out yet
    std::vector<std::size_t> order;  // the waiting holds' list places, nearest first
    std::size_t head = 0;
    bool empty() const { return head == order.size(); }
    std::size_t size() const { return order.size() - head; }
    void clear()
    {
        list.clear();
        order.clear();
        head = 0;
    }
};
WaitQueue s_waiting;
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
    // the same tables again (every answer brings them) leave the panel's lists as they are
    if ((t.status && t.statusTab != g_curStatus) || (t.ihp && t.ihpTab != g_curIhp))
        ++g_holdListGen;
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
    bool twins = false;
    for (Hold& h : holds) {
        h.hasRevTwin = h.isRevOfExisting = false;
        twins = twins || (!h.perNodeRow && !h.isIhpRow && isTwinId(h.id));
    }
    if (!twins)
        return;  // the usual list: nothing to index
    std::unordered_set<std::string_view> ids;
    ids.reserve(holds.size());
    for (const Hold& h : holds)
        if (!h.perNodeRow && !h.isIhpRow)
            ids.insert(h.id);
    std::string key;
    for (Hold& h : holds) {
        if (h.perNodeRow || h.isIhpRow)
            continue;
        if (!isTwinId(h.id)) {
            key.assign(h.id).append("__rev");
            h.hasRevTwin = ids.count(key) > 0;
        } else {
            h.isRevOfExisting = ids.count(std::string_view(h.id).substr(0, h.id.size() - 5)) > 0;
        }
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

void takeRoom(Hold& from, Hold& to)
{
    to.bodies.swap(from.bodies);
    to.lightPos.swap(from.lightPos);
    to.lightLat.swap(from.lightLat);
    to.lightLon.swap(from.lightLon);
    to.probeOk.swap(from.probeOk);
    to.lightSeg.swap(from.lightSeg);
    to.lightT.swap(from.lightT);
    to.glows.swap(from.glows);
    to.glowLight.swap(from.glowLight);
    to.markers.swap(from.markers);
}

// The old namesakes of the new holds as they are built: the first hold of g_holds with an id, for
// the first new hold with that id only. An open-addressing table in buffers kept between documents.
std::vector<std::ptrdiff_t> s_slots;
std::vector<bool> s_namesakeTaken;

std::size_t slotOf(const std::string& id)
{
    const std::size_t mask = s_slots.size() - 1;
    std::size_t k = std::hash<std::string_view>()(id) & mask;
    while (s_slots[k] >= 0 && g_holds[std::size_t(s_slots[k])].id != id)
        k = (k + 1) & mask;
    return k;
}

void indexOldHolds()
{
    std::size_t cap = 16;
    while (cap < 2 * g_holds.size())
        cap *= 2;
    s_slots.assign(cap, -1);
    s_namesakeTaken.assign(g_holds.size(), false);
    for (std::size_t i = 0; i < g_holds.size(); ++i) {
        const std::size_t k = slotOf(g_holds[i].id);
        if (s_slots[k] < 0)
            s_slots[k] = std::ptrdiff_t(i);
    }
}

std::ptrdiff_t takeNamesake(const std::string& id)
{
    if (g_holds.empty())
        return -1;
    const std::ptrdiff_t o = s_slots[slotOf(id)];
    if (o < 0 || s_namesakeTaken[std::size_t(o)])
        return -1;
    s_namesakeTaken[std::size_t(o)] = true;
    return o;
}

// The new list as it is built, in document order, with each hold's old namesake (-1 none) and the
// lights so far.
struct Fresh {
    std::vector<Hold> holds;
    std::vector<std::ptrdiff_t> old;
    std::vector<bool> same;  // the fields holdSig feeds were the namesake's, before the twins were marked
    long lights = 0;
    bool full = false;  // a hold did not fit within kMaxDocLights: nothing more is built
};

// The hold just added to the list is counted (its namesake's count when the geometry is the same)
// and kept while the lights fit within kMaxDocLights; false when it was dropped.
bool admit(Fresh& f)
{
    Hold& h = f.holds.back();
    const std::ptrdiff_t o = takeNamesake(h.id);
    const Hold* prev = o >= 0 ? &g_holds[std::size_t(o)] : nullptr;
    const bool same = prev && sameSigFields(*prev, h);
    h.layoutLights = same && prev->layoutLights >= 0 ? prev->layoutLights : expectedLights(h);
    if (f.lights + h.layoutLights > kMaxDocLights) {
        f.holds.pop_back();
        f.full = true;
        return false;
    }
    f.lights += h.layoutLights;
    f.old.push_back(o);
    f.same.push_back(same);
    return true;
}

// The holds of the document while their lights fit within kMaxDocLights, in document order; the
// rows beyond are not built and are left out with one line.
Fresh buildFresh(const TakeOver& t)
{
    Fresh f;
    std::size_t rows = t.netHolds.size() + t.netThl.size() + t.netRel.size();
    for (const NetHold& r : t.netHolds)
        rows += r.ihpMode != 0 ? 1 : 0;
    for (const NetLead& r : t.netLead)
        rows += r.lights.empty() ? 0 : r.ga && r.lights.size() > 1 ? 2 : 1;
    f.holds.reserve(rows);  // exactly: a large list is memory touched for the first time
    f.old.reserve(rows);
    f.same.reserve(rows);
    indexOldHolds();
    for (const NetHold& r : t.netHolds) {
        f.holds.emplace_back();
        fillBarHold(f.holds.back(), r);
        if (!admit(f))
            break;
        if (r.ihpMode != 0) {
            f.holds.push_back(ihpRowOf(f.holds.back()));
            if (!admit(f))
                break;
        }
    }
    for (std::size_t i = 0; i < t.netThl.size() && !f.full; ++i) {
        f.holds.push_back(thlHold(t.netThl[i]));
        admit(f);
    }
    for (std::size_t i = 0; i < t.netRel.size() && !f.full; ++i) {
        f.holds.push_back(relHold(t.netRel[i]));
        admit(f);
    }
    for (std::size_t i = 0; i < t.netLead.size() && !f.full; ++i)
        for (Hold& h : leadHolds(t.netLead[i])) {
            f.holds.push_back(std::move(h));
            if (!admit(f))
                break;
        }
    if (f.full)
        logAt(LOG_INFO, "web service document: left out " + std::to_string(rows - f.holds.size()) + " of " +
                            std::to_string(rows) + " rows beyond " + std::to_string(kMaxDocLights) + " lights");
    return f;
}

// Each new hold's signature, where keepUnchanged compares it with a placed namesake's, kept with it
// (placeLights takes it as it is, and hashes one left at 0 in its own slice): the same geometry as
// its namesake's takes the namesake's signature without hashing. (A hold that was the same before
// the twins were marked still is unless marking set one of its flags.) A hold without a placed
// namesake is hashed by its layout: a first document's holds cost the frame no hashing.
void signHolds(Fresh& f)
{
    for (std::size_t i = 0; i < f.holds.size(); ++i) {
        Hold& h = f.holds[i];
        const Hold* prev = f.old[i] >= 0 ? &g_holds[std::size_t(f.old[i])] : nullptr;
        if (!prev || !prev->placedOk)
            continue;
        const bool same = prev && (f.same[i] && !h.hasRevTwin && !h.isRevOfExisting ? true : sameSigFields(*prev, h));
        h.layoutSig = same && prev->layoutSig != 0 ? prev->layoutSig : holdSig(h);
    }
}

// Moves the instances of unchanged namesakes into the new list; the other old holds' instances are
// retired, nearest the aircraft first. Returns how many were kept.
std::size_t keepUnchanged(std::vector<Hold>& fresh, const std::vector<std::ptrdiff_t>& old)
{
    std::vector<bool> used(g_holds.size(), false);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (old[i] < 0)
            continue;
        Hold& o = g_holds[std::size_t(old[i])];
        if (!o.placedOk || o.layoutSig != fresh[i].layoutSig)
            continue;
        keepInstances(o, fresh[i]);
        used[std::size_t(old[i])] = true;
        ++kept;
    }
    if (kept == g_holds.size())
        return kept;
    for (std::size_t i : holdsNearestFirst(g_holds))
        if (!used[i])
            retireLights(g_holds[i]);
    // a hold re-laid with new geometry takes over its namesake's emptied lists, whose room its
    // layout most likely needs again
    for (std::size_t i = 0; i < fresh.size(); ++i)
        if (old[i] >= 0 && !used[std::size_t(old[i])])
            takeRoom(g_holds[std::size_t(old[i])], fresh[i]);
    return kept;
}

// Holds that kept their instances go to g_holds at once, the others wait for their layout.
// The waiting ones queue nearest the aircraft first.
void stageHolds(std::vector<Hold>& fresh)
{
    relightFromStart();
    s_ranks.clear();
    s_waiting.clear();
    if (std::all_of(fresh.begin(), fresh.end(), [](const Hold& h) { return !h.bodies.empty(); })) {
        g_holds = std::move(fresh);  // nothing waits: the list order at once
        return;
    }
    g_holds.clear();
    g_holds.reserve(fresh.size());
    s_ranks.reserve(fresh.size());
    for (std::size_t i : holdsNearestFirst(fresh)) {
        if (!fresh[i].bodies.empty()) {
            g_holds.push_back(std::move(fresh[i]));
            s_ranks.push_back(i);
        } else {
            s_waiting.order.push_back(i);
        }
    }
    s_waiting.list = std::move(fresh);
}

// Puts g_holds back into list order once nothing waits (unless something else changed it). The
// ranks are then a permutation of the list places: it is applied in place, cycle by cycle, each
// hold moved once (a Hold is large to move, and a second list of them a large allocation).
void restoreOrder()
{
    if (!s_waiting.empty() || s_ranks.empty())
        return;
    ++g_holdListGen;
    relightFromStart();
    if (s_ranks.size() == g_holds.size()) {
        const std::size_t n = g_holds.size();
        static std::vector<std::size_t> from;  // from[k]: where the hold for place k is now
        from.assign(n, n);
        bool permutation = true;
        for (std::size_t i = 0; i < n && permutation; ++i) {
            permutation = s_ranks[i] < n && from[s_ranks[i]] == n;
            if (permutation)
                from[s_ranks[i]] = i;
        }
        for (std::size_t start = 0; permutation && start < n; ++start) {
            if (from[start] == start || from[start] == n) {
                from[start] = n;
                continue;
            }
            Hold held = std::move(g_holds[start]);
            std::size_t k = start;
            while (from[k] != start) {
                const std::size_t src = from[k];
                g_holds[k] = std::move(g_holds[src]);
                from[k] = n;
                k = src;
            }
            g_holds[k] = std::move(held);
            from[k] = n;
        }
    }
    s_ranks.clear();
}

void rebuildHolds(const TakeOver& t)
{
    ++g_holdListGen;
    Fresh built = buildFresh(t);
    std::vector<Hold>& fresh = built.holds;
    markTwins(fresh);
    signHolds(built);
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
    const std::size_t kept = keepUnchanged(fresh, built.old);
    const std::size_t size = fresh.size();
    g_uiSel = -1;
    stageHolds(fresh);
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

// g_curStatus by key for one pass over the holds: an open-addressing table of its entries, built
// at the pass's start in a buffer kept between passes (a lookup hashes once and compares once,
// where the map compares a key at every level).
std::vector<const std::pair<const std::string, bool>*> s_statusSlots;

void indexStatus()
{
    std::size_t cap = 16;
    while (cap < 2 * g_curStatus.size())
        cap *= 2;
    s_statusSlots.assign(cap, nullptr);
    const std::size_t mask = cap - 1;
    for (const auto& e : g_curStatus) {
        std::size_t k = std::hash<std::string_view>()(e.first) & mask;
        while (s_statusSlots[k])
            k = (k + 1) & mask;
        s_statusSlots[k] = &e;
    }
}

// Lit in g_curStatus, as indexStatus indexed it.
bool statusLit(const std::string& key)
{
    if (s_statusSlots.empty())
        return false;
    const std::size_t mask = s_statusSlots.size() - 1;
    for (std::size_t k = std::hash<std::string_view>()(key) & mask; s_statusSlots[k]; k = (k + 1) & mask)
        if (s_statusSlots[k]->first == key)
            return s_statusSlots[k]->second;
    return false;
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
    indexStatus();
    const std::size_t relightFrom = relightNext();
    for (std::size_t i = 0; i < g_holds.size(); ++i) {
        Hold& h = g_holds[i];
        setHoldState(h, stale);
        if (!h.bodies.empty()) {
            // a lit hold the band's relight has not reached yet keeps its lights until its turn:
            // the relight goes in slices, a switched one changes now
            if (i >= relightFrom && h.glowObj && glowObjectFor(h))
                continue;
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
    indexStatus();
    ++g_holdListGen;
    while (!s_waiting.empty() && budget > 0) {
        const std::size_t rank = s_waiting.order[s_waiting.head++];
        Hold& h = s_waiting.list[rank];
        setHoldState(h, stale);
        placeLights(h);
        budget -= std::max(int(h.layoutLights), 1);
        g_holds.push_back(std::move(h));
        s_ranks.push_back(rank);
    }
    if (s_waiting.empty())
        s_waiting.clear();
    restoreOrder();
    // the node markers stand on laid-out holds: redrawn once the last waiting one is in
    if (s_waiting.empty() && g_contribMode.load())
        g_markersDirty = true;
}
}  // namespace

namespace {
// The bar's record in place (the rebuild fills its list's own element: a Hold is large to move).
void fillBarHold(Hold& h, const NetHold& r)
{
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
}
}  // namespace

Hold barHold(const NetHold& r)
{
    Hold h;
    fillBarHold(h, r);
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
        retireLights(h);  // destroyed at the frame's retire pace
    ++g_holdListGen;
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
    const auto waiting = [](std::size_t k) { return s_waiting.order[k]; };
    if (s_waiting.empty() || s_ranks.size() != g_holds.size()) {
        for (const Hold& h : g_holds)
            out.push_back(&h);
        for (std::size_t k = s_waiting.head; k < s_waiting.order.size(); ++k)
            out.push_back(&s_waiting.list[waiting(k)]);
        return out;
    }
    std::vector<std::pair<std::size_t, const Hold*>> ranked;
    ranked.reserve(out.capacity());
    for (std::size_t i = 0; i < g_holds.size(); ++i)
        ranked.emplace_back(s_ranks[i], &g_holds[i]);
    for (std::size_t k = s_waiting.head; k < s_waiting.order.size(); ++k)
        ranked.emplace_back(waiting(k), &s_waiting.list[waiting(k)]);
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : ranked)
        out.push_back(r.second);
    return out;
}

void resetApplyNet()
{
    ++g_holdListGen;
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
        // the network thread logs what it refused or left out of a document before it hands the
        // document over: those lines come before anything the frame logs or lights from it
        flushLogQueue();
        taken = std::make_unique<TakeOver>();
        takeOverSlots(*taken);
    }
    TakeOver& t = taken ? *taken : s_nothing;
    destroyRetired(kRetireInstancesPerFrame);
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
    int budget = layoutBudgetLeft();  // what the frame's steps before left (the greens' take-in)
    if (t.holds)
        budget -= int(std::min<std::size_t>(g_holds.size() + holdsWaiting(), kMaxDocLights) / kRebuiltHoldsPerLight);
    if (stale != s_wasStale || dirty || tookState) {
        s_wasStale = stale;
        g_lastStale = stale;
        takenSync(stale);
        setHoldStates(stale, budget);
    }
    layOutWaiting(s_wasStale, budget);
}
