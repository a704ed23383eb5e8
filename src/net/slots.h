// The hand-over of network results to the main thread: value slots with have-flags under
// g_netMtx (net_dirty.h, with g_netDirty).
#pragma once
#include "core/net_dirty.h"
#include "net/records.h"

#include <atomic>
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
extern bool g_netClear;             // the airport was left: clear every bar (itself the flag)
extern std::string g_focusReqId;    // the editor's focus request (an event, not a state)
extern bool g_focusReqHasLL;
extern double g_focusReqLat, g_focusReqLon;
extern bool g_haveFocusReq;

// Moves the geometry into its slots with the four have-flags in one section; when icao is given
// the airport slot is set in the same section.
void publishGeometry(NetGeometry geo, const std::string* icao);
