// What the session, the panel and the operation starters need of the cut manifest, kept from one
// read until the file's size or modification time changes, so that a frame parses the manifest
// only when it changed (the launcher and the scenery operations rewrite it) and never twice for
// one change. Main thread.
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
// it was read (a rewrite within the same second could keep both).
const FtgManifestView& ftgManifestView();
// The airport's cut state as ftg::stateFor tells it, from the view: 0 not cut, 1 cut and still the
// file that was cut, 2 recorded but changed or gone; file receives the recorded path.
int ftgCutState(const std::string& icao, std::string& file);
// The view holds a record of icao owned by the launcher (false when the manifest is unreadable).
bool ftgLauncherOwnsCut(const std::string& icao);
// The launcher's airports in records, each counted once (a record without a code counts as one).
int ftgLauncherAirportsIn(const nlohmann::json& records);
// Forgets the view: the next call reads the file (start, disable, tests).
void ftgForgetManifestView();
