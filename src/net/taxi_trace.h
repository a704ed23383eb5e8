// Taxi-trace recording for the web editors: while on, the edit camera's (or the aircraft's)
// position is sampled every metre; switching off cuts the trace into segments of at most 1000
// points and queues them for the network thread's upload. Main thread unless a line says otherwise.
#pragma once
#include "core/geo.h"

#include <atomic>
#include <vector>

// Recording is on. Written by the main thread (and cleared by the network thread when the
// contribution editor ends a pairing); the network thread sends the points with its cursor.
extern std::atomic<bool> g_trOn;
// The points of the recording in progress, under g_trMtx (the network thread reads and empties it).
extern std::vector<GeoPt> g_trPts;

// Points one uploaded segment holds at most; each next segment starts with the previous one's last.
constexpr std::size_t kTrSegMaxPts = 1000;
// A trace is kept from this length on, metres.
constexpr double kTrMinLenM = 10.0;
// A new point is taken once the position is this far from the last one, metres.
constexpr double kTrStepM = 1.0;

// Switches recording on (with a paired editor, and not on the bar half of a contribution) or off
// (cutting and queueing the trace).
void trToggle();
// Switches recording off, only when it is on: what ends a pairing or the edit camera asks for.
void trStop();
// The flight loop's step: the current position is appended when it is the first or at least a
// metre from the last point.
void trSample();
// The segments a trace is cut into for upload.
std::vector<std::vector<GeoPt>> trSegments(const std::vector<GeoPt>& pts);
// Recording off, no points and no segment waiting for upload (plug-in start, before the network
// thread runs).
void resetTaxiTrace();
