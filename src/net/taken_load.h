// The launcher's runs of an airport, read from slm_taken.json on the network thread and handed to
// the main thread with the airport's holds (net/slots.h), where the put-back draws them.
#pragma once
#include "scenery/taken_file.h"

#include <string>
#include <vector>

// The runs of icao in <pluginDir>/slm_taken.json, read only while the manifest says the launcher
// owns that airport; what the file held that was refused is logged in one line. Network thread
// (no simulator call); the worker publishes them with the airport's holds (publishGeometry).
std::vector<ftg::TakenRec> takenLoadRuns(const std::string& pluginDir, const std::string& icao);
