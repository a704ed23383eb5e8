// The simulator-facing state that several subsystems read (the simulator's handles themselves are
// in core/sim_refs.h, which the network layer does not include): the folders handed to other threads, the light band, the airport-lights switch, the aircraft
// position and the edit camera's. Written by the plug-in's start-up and flight loop (main thread)
// unless a line says otherwise.
#pragma once
#include <atomic>
#include <string>

// A copy of pluginDir() made at start before the network thread starts; that thread's own copy.
extern std::string g_pdirNet;
// The simulator's folder, read once at start on the main thread for the other threads.
extern std::string g_sysDirNet;
// Set by the scenery-loaded message, consumed by the reload watch (main thread).
extern std::atomic<bool> g_sceneryLoaded;

// Light bands by the sun's pitch.
enum Band { BAND_DAY = 0, BAND_DUSK = 1, BAND_NIGHT = 2 };
constexpr const char* kBandName[3] = {"Day", "Dusk", "Night"};
// The current band; written by the flight loop, read by the lit-state, light-object and FTG code
// (main thread).
extern int g_band;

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
// The edit camera (scene/edit_camera.h): on, and where it is (degrees, heading in [0, 360)).
// Written by the main thread's camera; read by the network thread's editor cursor and the taxi trace.
extern std::atomic<bool> g_edCamOn;
extern std::atomic<double> g_edCamLat, g_edCamLon, g_edCamHdgSh;

// Summed flight-loop time since start, seconds (main thread).
extern float g_upTime;

// Puts the band, the switch, the position and the up-time back to their start values.
void resetSimState();
