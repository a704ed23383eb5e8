// The user settings of resources/settings.json: program-wide values with their defaults.
// Main-thread values unless marked; the network thread reads the link settings after start-up
// has loaded them (it starts later).
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

extern int g_dayPct, g_duskPct, g_nightPct;           // stop-bar and REL brightness per band, percent
extern int g_ftgDayPct, g_ftgDuskPct, g_ftgNightPct;  // FTG green and lead-on brightness per band
extern int g_spillSize;                               // light spill size in metres; 0 = none
// The bounds of the panel's brightness and spill sliders, which the loader holds a file to as well.
constexpr int kBrightnessPctMax = 100, kSpillSizeMaxM = 50;
extern std::atomic<int> g_hideFixtures;               // bits: 1 bars and IHP, 2 THL, 4 REL (read by the network thread)
extern bool g_suppressScenery;
extern std::atomic<bool> g_serverOn;                  // the web-service link (read by the network thread)
extern std::string g_serverHost;
extern int g_serverPort;                              // 443 means https
// g_logLevel (log_level) lives with the log: core/log.h
extern int g_barFlush;
extern float g_offY;                                  // metres added to every placed instance's height
extern bool g_ftgHideCard, g_ftgHideOthers;
extern int g_ftgAutoAccept;                           // 0 ask, 1 accept with cut and reload, 2 accept at once
extern bool g_ftgAutoReconnect;
extern double g_ftgSuppressTolM;
extern double g_takenRadiusM;                         // put-back radius; 0 = no limit
extern bool g_takenDayHide;
extern double g_leadSuppressTolM;
extern double g_barPadAlongM;
extern float g_edCamSpeed;
extern int g_edAx[3];       // edit-camera joystick axis per slot, -1 none
extern float g_edAxCtr[3];  // the axis centre per slot
extern bool g_edAxInv[3];   // the axis inverted per slot

// The default web-service host: this machine, so that nothing reaches a third party until the
// user points the plug-in at a service.
constexpr const char* kDefaultServerHost = "localhost";

// Every setting (the log level included) back to its default: a start begins from them, so that a
// key the file lacks has its default and not an earlier run's value; tests and fuzz targets call it
// so that one case's settings never leak into the next.
void resetSettings();
// Reads <pluginDir>/resources/settings.json into the variables above, with their limits and
// derivations; a missing or broken file leaves the defaults, a wrong type stops the reading at
// that key. A file larger than kSettingsMaxBytes is not read (one line says so), like one that
// cannot be opened; so is the server_host that holds a NUL byte, which stops the reading there
// like a wrong type. Removes the temporary file a save that was cut short left. Main thread, once
// at start-up before the network thread starts.
void loadSettings();
// Far above the some hundred bytes the file holds, and its bound on nesting.
constexpr std::size_t kSettingsMaxBytes = 256u << 10;
constexpr int kSettingsMaxDepth = 64;
// Writes every setting, in a fixed key order, beside the file and renames it over; a failure logs
// "could not save settings.json" and keeps the old file. Main thread, from a queued job.
void saveSettings();
