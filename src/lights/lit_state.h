// The lit part of a laid-out hold: one set of instances of the light object that its kind,
// state, the light band and the connection gate call for. Main thread only.
#pragma once
#include "lights/hold.h"

// Lights or darkens the hold; nothing happens when the chosen object is already shown.
void updateGlows(Hold& hold);
// Destroys every lit instance; the fixture bodies stay.
void destroyGlows(Hold& hold);
// The object the hold should show now; null when it is dark.
XPLMObjectRef glowObjectFor(const Hold& hold);
// Destroys every non-null instance of the list and empties it.
void destroyInstances(std::vector<XPLMInstanceRef>& list);
// Whether light i of a lit hold shows (THL length, lead-on plan, cut and maximum).
bool lightShown(const Hold& hold, int i);
// Whether the hold would be lit with one of the simulator's own objects (they face the other way).
bool litWithSimObject(const Hold& hold);
// The empty dataref list every instance is made with, and the data its position is set with
// (a valid pointer: older simulators need one).
extern const char* kNoDatarefs[1];
extern const float kNoInstanceData[1];
