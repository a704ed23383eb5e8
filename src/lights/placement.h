// Laying holds out on the terrain: fixture bodies and light positions per light, the ground under
// them, and keeping them on the ground when the local origin moves or the terrain loads late.
// Main thread only.
#pragma once
#include "lights/hold.h"

#include <vector>

// Local position of a point on the terrain (two-pass probe); true when the probe hit.
bool worldToGround(double lat, double lon, float& x, float& y, float& z);

namespace slm {
struct NodeGround {
    std::vector<float> y;   // ground height (local y, metres), one per point
    std::vector<bool> hit;  // the probe hit, one per point
};
using GroundFn = bool (*)(double lat, double lon, float& x, float& y, float& z);
NodeGround probeNodes(const std::vector<GeoPt>& points, GroundFn probe);
}  // namespace slm

// The height of a light whose probe missed: out of sight.
constexpr float kParkedY = -100000.0f;
// Lights per hold at most.
constexpr int kMaxLights = 80;

// The draw record of an instance at local (x, y, z) with pitch and roll 0.
XPLMDrawInfo_t drawInfo(float x, float y, float z, float heading);
// Lays the hold out and lights it; expects a hold without instances.
void placeLights(Hold& hold);
// Destroys every instance of the hold and empties its per-light lists.
void clearLights(Hold& hold);
// How many lights a complete layout of the hold has.
int expectedLights(const Hold& hold);
// The repair step lays a hold out again: not placed, and without lights or with lights missing
// (a failed instance creation).
bool needsRelayout(const Hold& hold);
// Every hold of g_holds is placed (placedOk); cheap while no hold was laid out, cleared or
// re-probed and the list is the same.
bool allHoldsPlaced();
// The fixture-object retry time and the re-probe reference back to their start values (start-up).
void resetPlacement();
// Re-seats every hold's lights on the ground when the origin moved or a hold is not fully placed:
// one call probes a slice of about kReprobeLightsPerFrame lights, nearest the aircraft first, and
// the next call goes on where it stopped (a changed hold list starts the pass again).
void reprobeGround();
// A re-probe pass has holds left: the flight loop calls reprobeGround every frame until it ends.
bool reprobePending();
constexpr int kReprobeLightsPerFrame = 2000;
// The lights one frame lays out at most, in each of the layout steps (a whole hold at least).
constexpr int kPlaceLightsPerFrame = 2000;
// The frame's layout steps share kPlaceLightsPerFrame: the flight loop starts each frame's count,
// and the repair lays out what the steps before it left of the budget.
void startLayoutFrame();
int layoutBudgetLeft();
// Other work on the lights that takes its share of the frame's budget (the relight).
void spendLayoutBudget(int lights);
// The indices of holds ordered by distance from the aircraft (list order without a position).
std::vector<std::size_t> holdsNearestFirst(const std::vector<Hold>& holds);
