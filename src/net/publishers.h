// The scenery pack that serves the current airport, its publisher key and the publisher chosen
// per key, remembered in resources/publishers.json.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Scenery pack, publisher choice and publisher map; taken by the main and network threads.
extern std::mutex g_sceneryMtx;
// Publisher key (pack or airport) to publisher name. Under g_sceneryMtx.
extern std::map<std::string, std::string> g_publisherMap;
// The last detection (network thread writes, panel reads; under g_sceneryMtx): its airport, the
// custom pack folder serving it (empty = default scenery), the publisher chosen for it, its key,
// and the publishers the service lists for it.
extern std::string g_sceneryIcao, g_scenerySig, g_scenerypublisher, g_publisherKey;
extern std::vector<std::string> g_knownPublishers;
// The network worker must fetch the publisher list of the detected airport.
extern std::atomic<bool> g_needPublishersFetch;
// g_publisherMap changed and must be saved; set by the network thread, taken by the flight loop.
extern std::atomic<bool> g_pubDirty;
// A scenery-pack scan thread runs.
extern std::atomic<bool> g_sceneryScanBusy;
// The scan's result under g_netMtx: the pack folder (at most 48 characters, empty for the global
// airports) whose apt.dat serves g_sceneryPackIcao. Written by the scan thread, read by the
// worker's beacon and by applyNet.
extern std::string g_sceneryPack, g_sceneryPackIcao;
// The scan thread, kept so that stop and disable can join it (main thread).
extern std::thread g_sceneryScanThread;

// No detection, publisher list or choice and an empty map (plug-in start, before the file is read
// and the network thread runs). A scan thread an earlier stop could not join keeps its busy flag.
void resetPublishers();
// Reads a publishers.json into g_publisherMap: string members are stored, other members skipped;
// a parse error or a non-object top level leaves what was read. A missing file is skipped.
void readPublishersFile(const std::string& path);

// The folder name of the custom pack serving icao under the simulator folder root, or empty.
std::string packFolderFor(const std::string& root, const std::string& icao);
// Detects the pack and publisher of a newly named airport once (network thread).
void detectScenery(const std::string& icao);
// The chosen publisher when icao is the detected airport, else empty. Any thread.
std::string publisherForIcao(const std::string& icao);
// A publisher guess from a pack folder name: the text before the first " - ", right-trimmed.
std::string derivePublisher(const std::string& packName);
// Merges publishers.json with the map and writes it back through a temporary file and a rename.
// Main thread.
void savePublishers();
// savePublishers() on a given file path.
void savePublishersTo(const std::string& path);
// The scan thread's body: the pack of icao under root into g_sceneryPack; clears the busy flag.
void sceneryScanBody(const std::string& root, const std::string& icao);
// Starts the scan thread unless one runs (applyNet, main thread); false when refused.
bool startSceneryScan(const std::string& root, const std::string& icao);
// Joins a finished or running scan thread (stop and disable, main thread).
void joinSceneryScan();
