// The main thread's application of the network results to the airport's holds: the take-over of
// the result slots, the rebuild of the hold list, and every hold's lit state. Main thread only.
#pragma once
#include "lights/hold.h"
#include "lights/placement.h"  // kPlaceLightsPerFrame
#include "net/records.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The main thread's copy of the followed airport's state (applyNet writes; the panel reads).
// g_curIcao itself lives with the network worker, which reads it under g_netMtx.
extern std::string g_curControllers;               // empty = no controller online
extern std::map<std::string, bool> g_curStatus;    // status key -> lit
extern std::map<std::string, bool> g_curIhp;       // bar id -> IHP row switched on
extern std::set<std::string> g_unmanagedBars;      // bars the service reports as unmanaged
extern bool g_haveUnmanaged;                       // the last document carried an "unmanaged" list
extern std::set<std::string> g_amberBars;          // bars that have an IHP row
// The panel's selected row of the contribution list (an index into g_holds), -1 none; a new hold
// list or leaving the airport clears it.
extern int g_uiSel;
// The staleness verdict of the last full pass.
extern bool g_lastStale;
// +1 whenever the hold list or the status and IHP tables change (a new list, a waiting hold laid
// out, its order restored, the airport left, new tables), so that the panel's lists are built again.
extern unsigned long long g_holdListGen;

// Once per frame from the flight loop: takes the network results over and applies them. A new
// hold list is laid out over as many frames as its lights need at kPlaceLightsPerFrame; the frame
// that rebuilt the list lays out kRebuiltHoldsPerLight fewer lights for each hold of it (at least
// one hold), as the rebuild of a long list costs that frame about as much as a full slice.
void applyNet();
constexpr int kRebuiltHoldsPerLight = 4;
// Lights one document may bring (its rows beyond are left out), far above the largest real
// airport (the lights laid out per frame, kPlaceLightsPerFrame, are the placement's).
constexpr long kMaxDocLights = 20000;
// Holds of the current list still waiting for their layout.
std::size_t holdsWaiting();
// The current hold list in its list order, the holds still waiting for their layout included.
std::vector<const Hold*> holdsInListOrder();

// The hold records built from the service's records (used by applyNet's rebuild).
Hold barHold(const NetHold& r);
Hold ihpRowOf(const Hold& bar);
Hold thlHold(const NetThl& r);
Hold relHold(const NetRel& r);
// One record for a plain line, two (even and "#a" odd lights) for an alternating one.
std::vector<Hold> leadHolds(const NetLead& r);
// The lit state of an IHP row: stale, the bar's status, the IHP switch, the gate and inop.
int ihpRowState(bool stale, bool barLit, bool ihpOn, bool gate, bool defaultOn, bool inop);
// Data goes stale when a good answer came once, the aircraft is low, and 20 s passed since.
bool netStale(long long lastEpoch, bool havePos, double aglM, long long now);
// Drops every hold, its lights retired (retireLights), and forgets the current airport with its
// tables (leaving the airport, and the panel's manual reload).
void forgetAirport();
// Forgets the airport state (the next start begins afresh).
void resetApplyNet();
