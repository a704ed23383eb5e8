// The per-frame flight loop: the frame's steps in their fixed order.
#pragma once

// Registered at start for every frame; runs the frame's steps in their fixed order. Returns -1.
float flightLoopCB(float sinceLastCall, float sinceLastLoop, int counter, void* refcon);

// Puts every piece of per-run flight-loop state back to its start value (plug-in start).
void resetFrameState();

// The band that follows `band` at sun pitch `pitchDeg`: at most one step, with hysteresis.
int nextBand(int band, float pitchDeg);
