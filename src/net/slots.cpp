// The result slots of the network thread and their hand-over lock.
#include "net/slots.h"

std::vector<NetHold> g_netHolds;
std::vector<NetThl> g_netThl;
std::vector<NetRel> g_netRel;
std::vector<NetLead> g_netLead;
bool g_haveNetHolds = false, g_haveNetThl = false, g_haveNetRel = false, g_haveNetLead = false;
std::map<std::string, bool> g_netStatus;
bool g_haveNetStatus = false;
std::map<std::string, bool> g_netIhp;
std::set<std::string> g_netInop;
bool g_haveNetIhp = false;
std::map<std::string, int> g_netThlLen;
bool g_haveNetThlLen = false;
std::map<std::string, int> g_netLeadPlan, g_netLeadMax;
bool g_haveNetLeadPlan = false;
std::map<std::string, int> g_netLeadCut;
bool g_haveNetLeadCut = false;
std::string g_netNewIcao;
bool g_haveNetIcao = false;
std::string g_netControllers;
std::vector<std::string> g_netUnmanaged;
bool g_netUnmanagedKey = false;
bool g_haveNetControllers = false;
std::vector<ftg::TakenRec> g_netTakenRuns;
bool g_haveNetTaken = false;
bool g_netClear = false;
std::string g_focusReqId;
bool g_focusReqHasLL = false;
double g_focusReqLat = 0.0, g_focusReqLon = 0.0;
bool g_haveFocusReq = false;
// Read without the lock by the take-over. Each writer raises it after its slot values are in
// place, so a reader that sees it set finds them stored.
std::atomic<bool> g_netSlotsSet{false};

std::vector<std::string> g_netFtgRequests, g_netFtgActive;
std::map<int, bool> g_netFtgGreens;
std::string g_netFtgRev, g_netFtgReqBy;
std::map<std::string, std::vector<int>> g_netFtgRoutes;
std::vector<int> g_netFtgRoute;
std::map<std::string, std::pair<double, double>> g_netFtgWindows;
std::map<std::string, double> g_netFtgEnds;
std::map<std::string, std::string> g_netFtgHoldBars;
std::string g_ftgSrvIcao;
std::vector<NetFtgStr> g_ftgSrvStrs;
std::string g_ftgSrvRev;
bool g_ftgSrvBaseFrame = false;
std::string g_ftgSrvWant;
std::string g_ftgSrvNoPub;
std::time_t g_ftgSrvNoPubAt = 0;
std::atomic<bool> g_ftgSrvDirty{false};

// Only storeFtgDataLocked increments it, always with g_netMtx held by the caller.
unsigned long long g_netFtgGen = 0;

void storeFocusRequest(const std::string& id, bool hasLL, double lat, double lon)
{
    // A request not yet taken over is overwritten, so only the latest focus request survives.
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_focusReqId = id;
    g_focusReqHasLL = hasLL;
    g_focusReqLat = lat;
    g_focusReqLon = lon;
    g_haveFocusReq = true;
    g_netSlotsSet.store(true);
}

void storeFtgDataLocked(NetFtgData d)
{
    // most documents repeat the last one: the draw step recomputes only when what it reads changed
    if (d.greens != g_netFtgGreens || d.rev != g_netFtgRev || d.route != g_netFtgRoute || d.routes != g_netFtgRoutes ||
        d.windows != g_netFtgWindows || d.ends != g_netFtgEnds || d.holdBars != g_netFtgHoldBars)
        ++g_netFtgGen;
    // The comparison above runs before any assignment, because afterwards the slots already equal
    // d. Requests, active and reqBy are not compared, so a change to them alone does not increment
    // g_netFtgGen.
    g_netFtgRequests = std::move(d.requests);
    g_netFtgActive = std::move(d.active);
    g_netFtgGreens = std::move(d.greens);
    // An empty revision leaves a recorded no-publisher airport in place; any non-empty one clears
    // it.
    if (!d.rev.empty())
        g_ftgSrvNoPub.clear();
    g_netFtgRev = std::move(d.rev);
    g_netFtgRoute = std::move(d.route);
    g_netFtgReqBy = std::move(d.reqBy);
    g_netFtgRoutes = std::move(d.routes);
    g_netFtgWindows = std::move(d.windows);
    g_netFtgEnds = std::move(d.ends);
    g_netFtgHoldBars = std::move(d.holdBars);
    // Raised on every store, including one that changed nothing.
    g_ftgListsSet.store(true);
}

void publishGeometry(NetGeometry geo, const std::string* icao, std::vector<ftg::TakenRec>* taken)
{
    {
        // The inner scope releases g_netMtx before the two flags are raised. By the time the flags
        // are raised, all slot values and have-flags are already stored.
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netHolds = std::move(geo.holds);
        g_netThl = std::move(geo.thl);
        g_netRel = std::move(geo.rel);
        g_netLead = std::move(geo.lead);
        g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = true;
        // A null icao leaves the previous airport slot and its flag as they were; the same holds
        // for taken.
        if (icao) {
            g_netNewIcao = *icao;
            g_haveNetIcao = true;
        }
        if (taken) {
            // The caller's vector is moved from and should not be relied on afterwards.
            g_netTakenRuns = std::move(*taken);
            g_haveNetTaken = true;
        }
    }
    g_netSlotsSet.store(true);
    // The old value is discarded, so this acts as a store of true.
    g_netDirty.exchange(true);
}

void resetNetSlots()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netHolds.clear();
    g_netThl.clear();
    g_netRel.clear();
    g_netLead.clear();
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = false;
    g_netStatus.clear();
    g_haveNetStatus = false;
    g_netIhp.clear();
    g_netInop.clear();
    g_haveNetIhp = false;
    g_netThlLen.clear();
    g_haveNetThlLen = false;
    g_netLeadPlan.clear();
    g_netLeadMax.clear();
    g_haveNetLeadPlan = false;
    g_netLeadCut.clear();
    g_haveNetLeadCut = false;
    g_netNewIcao.clear();
    g_haveNetIcao = false;
    g_netControllers.clear();
    g_netUnmanaged.clear();
    g_netUnmanagedKey = false;
    g_haveNetControllers = false;
    g_netTakenRuns.clear();
    g_haveNetTaken = false;
    g_netClear = false;
    g_focusReqId.clear();
    g_focusReqHasLL = false;
    g_focusReqLat = g_focusReqLon = 0.0;
    g_haveFocusReq = false;
    // Lowered while g_netMtx is still held, so no take-over can see the flag raised with emptied
    // slots.
    g_netSlotsSet.store(false);
    // Empty data is stored with the lock already held, as storeFtgDataLocked requires. This
    // empties the FTG values, increments g_netFtgGen if any compared value was non-empty, and
    // raises g_ftgListsSet. Its rev is empty, so g_ftgSrvNoPub is cleared separately below.
    storeFtgDataLocked(NetFtgData{});
    g_ftgSrvIcao.clear();
    g_ftgSrvStrs.clear();
    g_ftgSrvRev.clear();
    g_ftgSrvBaseFrame = false;
    g_ftgSrvWant.clear();
    g_ftgSrvNoPub.clear();
    g_ftgSrvNoPubAt = 0;
    g_ftgSrvDirty.store(false);
}
