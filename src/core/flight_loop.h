// The per-frame flight loop.
#pragma once

// Registered at start for every frame; runs the frame's steps in their fixed order. Returns -1.
float flightLoopCB(float sinceLastCall, float sinceLastLoop, int counter, void* refcon);
