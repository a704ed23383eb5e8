// The light runs the Stoplume Launcher took out of the scenery, put back with the simulator's own
// airport light objects where nobody else lights that ground: the runs the network thread loads
// (net/taken_load.h) are attributed to the bars, lead-on lines and FTG network of the current
// airport and shown or hidden around the aircraft. Main thread.
#pragma once
#include "lights/hold.h"

#include <XPLMInstance.h>

#include <cstdint>
#include <string>
#include <vector>

// One recorded run and, while it is shown, its instances. Moved, never copied: freeing a record
// does not destroy its instances (takenHide does).
struct TakenRun {
    int code = 0;  // apt.dat light code: 101, 105, 103 and 104 are drawn
    std::vector<GeoPt> pts;
    std::string barId;  // the bar the run belongs to; empty = none
    bool ftgTagged = false;
    bool onLeadCorridor = false;
    bool shown = false;
    // One entry per instance created, in the same order.
    std::vector<XPLMInstanceRef> inst;
    std::vector<XPLMDrawInfo_t> lightPos;
    std::vector<double> lightLat;
    std::vector<double> lightLon;
    std::vector<bool> probeOk;

    TakenRun() = default;
    TakenRun(TakenRun&&) = default;
    TakenRun& operator=(TakenRun&&) = default;
    TakenRun(const TakenRun&) = delete;
    TakenRun& operator=(const TakenRun&) = delete;
};

// The runs of the current airport (main thread; replaced by applyNet).
extern std::vector<TakenRun> g_taken;
// Elapsed time of the last nearest-first sort; the panel sets it to -1e9 to force a new sort
// (main thread).
extern float g_takenWinAt;
// The last takenSync left runs to show: the flight loop calls it again next frame (main thread).
extern bool g_takenBacklog;
// Run index where the re-seat sweep resumes; -1 = no sweep (main thread).
extern std::int64_t g_takenSweepAt;
// The shown-runs count of the last summary line and when it was written (main thread): the line
// comes again when the count changes or its interval has passed.
extern int g_takenShownLast;
extern float g_takenShownAt;
// takenSync calls so far: the flight loop calls it for a backlog only in a frame whose applyNet did
// not, so that a frame lights at most kTakenSpawnsPerCall runs (main thread).
extern std::uint64_t g_takenSyncCalls;

// Spawns per takenSync call; lights one re-seat call re-probes.
constexpr int kTakenSpawnsPerCall = 8;
constexpr int kTakenReseatLights = 400;

// Sets barId and onLeadCorridor of every run of g_taken from the current hold list and logs the
// counts. Each run must be hidden first. Main thread.
void takenAttribute();
// The DEBUG line of the runs that cannot be drawn because their object did not load; nothing until
// the deferred object load has run (attribution usually comes before it).
void takenLogSkipped();

// The simulator objects the run's code needs are loaded and it has 2 points.
bool takenDrawable(const TakenRun& run);

// Shows and hides the runs by the rules, nearest first, at most kTakenSpawnsPerCall spawns per call.
void takenSync(bool stale);
// A pass is due without a service answer: the aircraft moved 100 m since the last sort, or a
// second went by since the last pass (the radius follows the aircraft while the service is silent).
bool takenFollowDue();
// Destroys the run's instances and empties its per-light lists.
void takenHide(TakenRun& run);
// takenHide on every run, then empties g_taken.
void takenClearAll();
// takenHide on every run, keeping the records, with the put-back marked for re-evaluation at the
// next frame (plug-in disable).
void takenHideAll();
// The flight loop's re-seat step: keeps the lights on the terrain when the origin moved or a
// probe missed, at most kTakenReseatLights per call.
void takenReseat();
// Start values of the put-back state (plug-in start; no instance may exist).
void resetTaken();
