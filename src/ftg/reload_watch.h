// The scenery reload that a cut or restore of an apt.dat asked for, and the watch of the VATSIM
// link after it: a drop that does not heal by itself is told to the user and, when the settings
// allow it, handed to the xPilot bridge. Everything here runs on the main thread.
#pragma once
#include <ctime>
#include <string>

// The watch (wall-clock seconds; 0 = unset).
extern std::time_t g_reloadAtSec;    // the reload was started; 0 = no watch running
extern std::time_t g_watchReadyAt;   // the reloaded scenery counted as ready
// The card shows the link-down notice (read by the card and the panel; cleared by their buttons
// and by the link coming back).
extern bool g_vatDropNotice;
// A go-ahead was written for this reload (read by the card and the panel).
extern bool g_vatReconnectAsked;

// The card's size for the drop notice, centred.
constexpr int kDropCardW = 460, kDropCardH = 215;

enum class ReloadWatch { idle, waitingReady, readyNoDrop, dropSeen };
ReloadWatch reloadWatchState();

// The flight loop's reload step: runs a requested reload, expires a go-ahead left 3 minutes, and
// ticks the watch. True when a drop was declared in this call: the caller then shows the card at
// kDropCardW x kDropCardH and opens the panel when it is hidden.
bool reloadWatchStep();
// Called by the flight loop while the VATSIM link is on, right after it was read: clears the drop
// notice (true: the caller hides the card) and, at most once per 31 s, reports an outstanding
// go-ahead as answered and removes the markers.
bool reloadLinkBack();
// Puts the watch, the link-back timer and the bridge exchange back to their start values.
void resetReloadWatch();
// Plug-in stop: the watch ends, and a go-ahead still outstanding is withdrawn, since no one is left
// to expire it.
void reloadWatchStop();

// What the card and the panel show for the drop notice.
// The pilot client named by the link-status datarefs known: "xPilot", "swift", "XSquawkBox" or
// "your VATSIM client".
std::string vatClientName();
// The card's advice under the notice (the bridge asked or not, alive or not, a session to restore
// or not). May look the xPilot status dataref up.
std::string vatDropCardAdvice();
// The panel's advice under its notice line.
std::string vatDropPanelAdvice();
