// The restore of every cut apt.dat at start, stop and disable, so that no cut outlives the plug-in,
// and the test that keeps the plug-in's offers away from airports the Stoplume Launcher cut.
#pragma once
#include "scenery/durable.h"

#include <cstddef>
#include <string>

// The manifest's bound on its size (the launcher writes it too), and the files one call restores
// (the rest stay listed for the next call).
using ftg::kManifestMaxBytes;
constexpr std::size_t kRestoreMaxFiles = 256;

// The last lifecycle restore could not save the manifest: the next one at a stop or disable, over
// the same manifest (digest) in the same folder and with no operation's note, is not run again.
// Main thread.
struct RestoreSaveFailed {
    bool failed = false;
    std::size_t digest = 0;
    std::string dir;
};
extern RestoreSaveFailed g_restoreSaveFailed;

// Restores, synchronously, every apt.dat the manifest lists as the plug-in's cut and, when atStop,
// every launcher cut the launcher asked to restore on quit. why names the moment in the log lines.
// Main thread; no operation may run meanwhile.
void ftgRestoreAllSync(const std::string& why, bool atStop);

// The operation that runs, noted in <plug-in folder>/ftg_inflight.json from before it touches a
// file until it returned: a start after a crash restores a cut that the manifest does not list yet
// and removes the temporary files the operation left. file is the apt.dat it works on (empty
// when not known). Operation threads; false when the note could not be written.
bool ftgNoteInflight(const std::string& pluginDir, const std::string& icao, const std::string& file);
void ftgClearInflight(const std::string& pluginDir);

