// Follow the Greens light strings: the taxiway centreline runs along which green lights are laid,
// from the scan's ftg_lights_<ICAO>.json or from the airport's published network, kept in one
// order, with a generation counter that tells other code the list was replaced. Main thread only
// unless a line says otherwise.
#pragma once
#include "lights/hold.h"
#include "scenery/light_runs.h"

#include <XPLMInstance.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One light string. Moved, never copied; its destructor frees memory only and never destroys an
// instance, so whoever drops strings destroys their instances first (ftgClearAllStrings).
struct FtgLightStr {
    bool alt = false;          // every other light uses the amber lead-on object
    std::string name;          // taxiway name, empty for an unnamed run
    std::vector<GeoPt> pts;    // the centreline, at least 2 points
    std::int32_t id = -1;      // file entry index, or the service's edge id
    bool lit = false;          // meant to show lights now
    std::vector<XPLMInstanceRef> inst;  // the instances placed for it, owned by it
    std::vector<GeoPt> instAt;          // where each instance stands, for the re-seat after an origin move
    std::string litSig;        // signature of what is placed; empty = nothing, or to be placed again

    FtgLightStr() = default;
    FtgLightStr(FtgLightStr&&) = default;
    FtgLightStr& operator=(FtgLightStr&&) = default;
    FtgLightStr(const FtgLightStr&) = delete;
    FtgLightStr& operator=(const FtgLightStr&) = delete;
};

// The active strings of the airport g_ftgStrsIcao, sorted.
extern std::vector<FtgLightStr> g_ftgStrs;
extern std::string g_ftgStrsIcao;  // emptied to ask for a reload of the local file
extern bool g_ftgStrsSrv;          // the strings came from the web service
extern std::string g_ftgStrsRev;   // revision of the published network in use
extern bool g_ftgStrsBaseFrame;    // the fetched network's base-frame flag (shown by the panel)
extern int g_ftgStrsGen;           // +1 whenever g_ftgStrs is replaced; starts at 1
// Raised by a scan or suppress that wrote a new light-string file (any thread).
extern std::atomic<bool> g_ftgStrsDirty;

// The one order of strings: named before unnamed, names byte by byte (a prefix first), then more
// points first.
bool ftgStrBefore(const FtgLightStr& a, const FtgLightStr& b);
void ftgSortStrings(std::vector<FtgLightStr>& strs);

// Replaces g_ftgStrs by the strings of <plug-in dir>/ftg_lights_<icao>.json, read in this call.
void ftgLoadStrings(const std::string& icao);
// The same from a given file (the loader's body).
void ftgLoadStringsFrom(const std::string& path, const std::string& icao);
// The session's load, which reads no file on this thread: the current strings go at once (their
// lights retired at the retire queue's pace) and g_ftgStrs is icao's empty list; the file (up to
// 8 MiB) is read, parsed and sorted on a background thread, and ftgStringLoadStep takes its strings
// over in a later frame, unless the list was replaced or asked for again meanwhile.
void ftgLoadStringsInBackground(const std::string& icao);
// Every frame while g_ftgStrsLoading: takes a finished read over, starts the one wanted, and frees
// up to kFtgFreeStrsPerFrame strings that were replaced. True while a read is wanted or runs.
bool ftgStringLoadStep();
// A read is wanted or runs, or replaced strings wait to be freed: the step has work.
extern bool g_ftgStrsLoading;
constexpr std::size_t kFtgFreeStrsPerFrame = 1000;
// A read is wanted or its thread not collected yet.
bool ftgStringLoadPending();
// Drops the read wanted, tells a running one to give up and waits for its thread (stop, disable,
// reset).
void ftgStopStringLoad();

// The steps of the session tick. Server switch: takes a fetched network over when it is for
// airport and server strings are needed now, else drops it; true when adopted.
bool ftgServerSwitch(const std::string& airport, bool needed);
// Server want: asks the network thread for airport's published network unless its strings are in
// use, or the service said within the last 60 s that it has none.
void ftgServerWant(const std::string& airport);
// Server drop: no network is wanted; server strings in use give way to the local file.
void ftgServerDrop();
// After a scan wrote a new file: local strings are reloaded (their airport emptied); true when so.
bool ftgTakeScanReload();

// String id -> the (later) string of that id in g_ftgStrs, rebuilt only when the list was replaced.
const std::map<int, FtgLightStr*>& ftgStrIndex();

// Puts the list and its state back to the start (tests; the instances must be gone).
void ftgResetStrings();

// The current strings as polylines, one per string of at least 2 points in list order, when they
// are the web service's strings of icao (a cut then takes the runs they cover); empty otherwise.
// Main thread.
ftg::Polylines ftgServerNetworkOf(const std::string& icao);
