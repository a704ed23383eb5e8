// The scan, suppress and restore of an airport's apt.dat on a background thread, one at a time,
// with the FTG status line they share with the session, the panel and the card.
#pragma once
#include "scenery/surgery.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// An operation runs. Taken by exchange in a starter, cleared as the last step of its thread.
extern std::atomic<bool> g_ftgBusy;
// An operation finished: the session tick recomputes the airport's cut state.
extern std::atomic<bool> g_ftgStateDirty;
// The apt.dat changed: the flight loop reloads the scenery.
extern std::atomic<bool> g_ftgNeedReload;
// The VATSIM client was connected when the last suppress or restore started (main thread).
extern bool g_ftgOpVatWasOn;
// The thread of the last operation started; joined before the next start and at stop and
// disable (main thread).
extern std::thread g_ftgOpThread;

// Stop and disable raise it: a running scan or suppress ends at its next block, leaving every file
// as it was; a restore runs to its end. Lowered once the operation is collected.
extern std::atomic<bool> g_ftgStopOps;

// The scenery operations the threads run (ftg::extract, suppress and restoreFile unless a test
// replaced them while no operation runs). The lifecycle restore uses the same restore.
struct FtgOperations {
    ftg::OpResult (*extract)(const std::string& root, const std::string& icao, const std::string& pluginDir);
    ftg::OpResult (*suppress)(const std::string& root, const std::string& icao, const std::string& pluginDir,
                              const ftg::SuppressScope& scope);
    ftg::OpResult (*restoreFile)(const std::string& file, const std::string& pluginDir, bool force);
};
extern FtgOperations g_ftgOps;
FtgOperations sceneryOperations();

// Replaces the status line; any thread.
void ftgSetStatus(const std::string& text);
// A copy of the status line; any thread.
std::string ftgStatus();

// The starters (main thread). Each answers whether its thread started; a refusal because another
// operation runs says so on the status line, except for the scan, which the session starts on the
// side and whose refusal changes nothing.
bool ftgKickScan(const std::string& icao);
bool ftgKickSuppress(const std::string& icao);
bool ftgKickRestore(const std::string& file, const std::string& icao);

// The flags and the status line of the operations at their start values (plug-in start). A
// thread an earlier stop could not join keeps g_ftgBusy and reports when it ends.
void resetBackgroundOps();
// Joins the last operation's thread once it has cleared g_ftgBusy (main thread).
void ftgJoinOp();
