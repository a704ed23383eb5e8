// The per-frame flight loop, the light band, the airport-lights switch, the aircraft position it
// publishes, and the editor aim line's instances.
#pragma once
#include <XPLMInstance.h>

#include <atomic>
#include <vector>

// Registered at start for every frame; runs the frame's steps in their fixed order. Returns -1.
float flightLoopCB(float sinceLastCall, float sinceLastLoop, int counter, void* refcon);

// Puts every piece of per-run flight-loop state back to its start value (plug-in start).
void resetFrameState();

// Light bands by the sun's pitch.
enum Band { BAND_DAY = 0, BAND_DUSK = 1, BAND_NIGHT = 2 };
constexpr const char* kBandName[3] = {"Day", "Dusk", "Night"};
// The current band; written by the flight loop, read by the lit-state, light-object and FTG code
// (main thread).
extern int g_band;
// The band that follows `band` at sun pitch `pitchDeg`: at most one step, with hysteresis.
int nextBand(int band, float pitchDeg);

// The simulator's airport-lights switch, debounced over 5 s (main thread; the put-back reads `on`).
struct AirportLights {
    bool on = true;     // the debounced state
    bool seen = false;  // a first reading was taken
    bool raw = true;    // the last raw reading
    float rawAt = 0;    // the simulator's elapsed time when `raw` last changed
};
extern AirportLights g_aptLights;

// The aircraft position, published by the flight loop for every thread.
extern std::atomic<double> g_acLat, g_acLon;  // degrees
extern std::atomic<double> g_acAgl;           // metres above ground; 1e9 until first read
extern std::atomic<double> g_acMsl;           // metres above sea level
extern std::atomic<double> g_acHdg;           // true heading, degrees
extern std::atomic<bool> g_havePos;

// Summed flight-loop time since start, seconds, and whether the deferred object load is done
// (main thread).
extern float g_upTime;
extern bool g_objReady;

// The editor aim line (main thread): its instances, each one's offset along the heading in metres,
// and the band and green mode it was built for.
extern std::vector<XPLMInstanceRef> g_beacon;
extern std::vector<double> g_beaconAlong;
extern int g_beaconBand;
extern bool g_beaconGreen;
// Destroys every aim-line instance and empties the lists.
void beaconDestroy();

// The point reached from (lat, lon) by `forward` metres along the heading and `right` metres to its
// right (flat earth, 111320 m per degree). The outputs may alias the inputs.
void geoOffset(double lat, double lon, double headingDeg, double forward, double right, double& outLat,
               double& outLon);
