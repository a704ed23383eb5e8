// The flight loop's light steps: the deferred object load, the relight after a band change, the
// swap after a brightness change, the repair of holds whose layout failed, and the clearing at stop
// and disable. Main thread only.
#pragma once
#include "lights/hold.h"

#include <cstddef>

// The light state's start values: no holds, no generation in use, no row selected for the node
// arrows, the placement's retry time and re-probe reference unset (start-up; stop left every hold
// without instances).
void resetLightState();
// Loads the light objects and starts laying every hold out (the deferred load, once 5 s have
// passed); the repair step goes on with it frame by frame.
void loadAndLayOutLights();
// Lights every hold with the current band's objects: from the next repair step on, in slices of
// the frame's layout budget (each hold keeps its old band's lights until its turn).
void relightAllHolds();
// The first hold (index into g_holds) the relight under way has not reached; past any index when
// none is under way.
std::size_t relightNext();
// A relight under way starts again from the first hold (the list was reordered: a hold it had not
// reached may now stand before where it was); holds already relit cost a comparison.
void relightFromStart();
// Lays out again the holds whose layout failed or that have no lights, nearest the aircraft first,
// with what the frame's layout budget has left (layoutBudgetLeft), a whole hold beyond it at most.
void repairHolds();
// Every hold's lights go and the repair lays them out again from the next repair step on, at its
// budget a frame and nearest first (the lights' instances are destroyed at destroyRetired's pace);
// the node markers are redrawn once the last hold is laid out.
void relayOutAllHolds();
// The last repair stopped at its budget: the flight loop repairs every frame until it is done.
bool repairPending();
// Every hold's instances go (the records stay), the retired ones' too.
void clearAllHoldLights();
// A hold leaving the list hands its instances over and is left as clearLights leaves it; they are
// destroyed by destroyRetired in the order handed over, so that a document replacing many lights
// spreads their destruction over frames.
void retireLights(Hold& hold);
// Hands any other instances over to the same destruction (the list is left empty), e.g. greens
// given up all at once: whoever releases an object first destroys what is retired.
void retireInstances(std::vector<XPLMInstanceRef>& list);
// Destroys up to `budget` of the retired instances.
void destroyRetired(std::size_t budget);
// Retired instances not destroyed yet.
std::size_t retiredLeft();
// The instances one frame destroys at most: above what a frame's layout creates (a body and a lit
// instance per light), so that the retired ones never pile up under documents arriving every frame.
constexpr std::size_t kRetireInstancesPerFrame = 6000;
// After a brightness change: a new generation of the four families' objects, loaded beside the old
// ones; every hold is relit in slices like after a band switch (relightAllHolds), and the old
// objects are released by destroyRetired once the relight is done and no retired instance is
// left. False when nothing changed (no new generation). Whoever shows other instances of the four
// families hands them over first (retireInstances) or takes them away before the old objects go.
bool reloadGlowsOnly();
