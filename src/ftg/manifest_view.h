// What the session, the panel and the operation starters need of the cut manifest, kept from one
// read until the file's size or modification time changes, so that the manifest is parsed only
// when it changed (the launcher and the scenery operations rewrite it) and never twice for one
// change; a small one where it is asked for, a larger one (up to its 4 MiB bound) on a background
// thread, the last view standing until that read is done. Main thread.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// The manifest as last read: its records (none when missing), whether it could be read, and the
// launcher's airports among them.
struct FtgManifestView {
    bool readable = true;
    nlohmann::json records = nlohmann::json::array();
    int launcherAirports = 0;
};

// The view of <plug-in folder>/ftg_manifest.json, read again only when the file's size or
// modification time differs from the last read's, or its modification time was not yet past when
// it was read (a rewrite within the same second could keep both). A manifest larger than
// kFtgManifestInlineBytes is read on a background thread: until it is done the last view stands
// (none at first), and ftgManifestViewGen tells when a new one was taken over.
const FtgManifestView& ftgManifestView();
// About 140 instructions a byte parse: a manifest up to this size costs a frame some 9 M.
constexpr std::size_t kFtgManifestInlineBytes = 64u << 10;
// Takes a finished background read over (every frame: the session tick); true when one was.
bool ftgManifestStep();
// +1 whenever a view with other records than the last was taken over (read by the session every
// frame: a variable, not a call).
extern unsigned g_ftgManifestGen;
// A background read runs or waits to be collected (read by the session every frame).
extern bool g_ftgManifestReading;
// The airport's cut state as ftg::stateFor tells it, from the view: 0 not cut, 1 cut and still the
// file that was cut, 2 recorded but changed or gone; file receives the recorded path.
int ftgCutState(const std::string& icao, std::string& file);
// The view holds a record of icao owned by the launcher (false when the manifest is unreadable).
bool ftgLauncherOwnsCut(const std::string& icao);
// The same two from a view taken once, for a caller that needs both.
int ftgCutStateIn(const FtgManifestView& view, const std::string& icao, std::string& file);
bool ftgLauncherOwnsIn(const FtgManifestView& view, const std::string& icao);
// The launcher's airports in records, each counted once (a record without a code counts as one).
int ftgLauncherAirportsIn(const nlohmann::json& records);
// Waits for a background read and forgets the view: the next call reads the file (start, stop,
// disable, tests).
void ftgForgetManifestView();
