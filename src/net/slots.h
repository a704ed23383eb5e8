// The hand-over of network results to the main thread: value slots with have-flags under
// g_netMtx (net_dirty.h, with g_netDirty).
#pragma once
#include "core/net_dirty.h"
#include "net/records.h"
#include "scenery/taken_file.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Written by the network thread, moved out by the main thread's take-over (applyNet).
extern std::vector<NetHold> g_netHolds;
extern std::vector<NetThl> g_netThl;
extern std::vector<NetRel> g_netRel;
extern std::vector<NetLead> g_netLead;
extern bool g_haveNetHolds, g_haveNetThl, g_haveNetRel, g_haveNetLead;
extern std::map<std::string, bool> g_netStatus;  // row id -> lit
extern bool g_haveNetStatus;
extern std::map<std::string, bool> g_netIhp;  // bar id -> IHP lit
extern std::set<std::string> g_netInop;
extern bool g_haveNetIhp;  // for both
extern std::map<std::string, int> g_netThlLen;
extern bool g_haveNetThlLen;
extern std::map<std::string, int> g_netLeadPlan, g_netLeadMax;
extern bool g_haveNetLeadPlan;  // for both
extern std::map<std::string, int> g_netLeadCut;
extern bool g_haveNetLeadCut;
extern std::string g_netNewIcao;  // the airport of the latest geometry
extern bool g_haveNetIcao;
extern std::string g_netControllers;
extern std::vector<std::string> g_netUnmanaged;
extern bool g_netUnmanagedKey;      // the document carried "unmanaged"
extern bool g_haveNetControllers;   // for the three above
extern std::vector<ftg::TakenRec> g_netTakenRuns;  // the launcher's runs of the airport (takenLoadRuns)
extern bool g_haveNetTaken;
extern bool g_netClear;             // the airport was left: clear every bar (itself the flag)
extern std::string g_focusReqId;    // the editor's focus request (an event, not a state)
extern bool g_focusReqHasLL;
extern double g_focusReqLat, g_focusReqLon;
extern bool g_haveFocusReq;
// Raised after any of the have-flags above (g_netClear and g_haveFocusReq among them) was set, by
// the writer that set it; the take-over clears it before it takes g_netMtx, so that an unchanged
// frame takes no lock and a slot stored meanwhile leaves it raised for the next frame.
extern std::atomic<bool> g_netSlotsSet;

// The FTG values of the latest nearest document (Follow the Greens reads them every frame). The
// vACC rule's g_netFtgOwnOnly is the worker's.
extern std::vector<std::string> g_netFtgRequests, g_netFtgActive;
extern std::map<int, bool> g_netFtgGreens;
extern std::string g_netFtgRev, g_netFtgReqBy;
extern std::map<std::string, std::vector<int>> g_netFtgRoutes;
extern std::vector<int> g_netFtgRoute;
extern std::map<std::string, std::pair<double, double>> g_netFtgWindows;
extern std::map<std::string, double> g_netFtgEnds;
extern std::map<std::string, std::string> g_netFtgHoldBars;
// +1 whenever a store changed what the greens are drawn from (greens, rev, routes, windows, ends,
// hold bars).
extern unsigned long long g_netFtgGen;

// The airport's published FTG network. The FTG code asks for one by setting g_ftgSrvWant and takes
// the fetched strings over (moving g_ftgSrvStrs out) after g_ftgSrvDirty was raised; the worker
// records an airport that has none in g_ftgSrvNoPub with the time of that answer.
extern std::string g_ftgSrvIcao;
extern std::vector<NetFtgStr> g_ftgSrvStrs;
extern std::string g_ftgSrvRev;
extern bool g_ftgSrvBaseFrame;  // fetched with a publisher and not in the publisher's frame
extern std::string g_ftgSrvWant;
extern std::string g_ftgSrvNoPub;
extern std::time_t g_ftgSrvNoPubAt;
extern std::atomic<bool> g_ftgSrvDirty;  // raised after the strings were stored

// Hands the editor's focus request (a hold id, a point, or both) to the main thread; takes g_netMtx.
void storeFocusRequest(const std::string& id, bool hasLL, double lat, double lon);

// Stores the FTG values of one document (g_netMtx held by the caller); a revision empties
// g_ftgSrvNoPub.
void storeFtgDataLocked(NetFtgData data);

// Moves the geometry into its slots with the four have-flags in one section; when icao is given
// the airport slot is set in the same section, and when taken is given the launcher's runs too.
void publishGeometry(NetGeometry geo, const std::string* icao, std::vector<ftg::TakenRec>* taken = nullptr);
// Every slot empty and no have-flag raised (plug-in start, before the network thread runs): nothing
// an earlier run's worker left is taken over.
void resetNetSlots();
