// What the network worker fetches or reads for the scenery publishers and Follow the Greens: the
// publisher list of an airport, the publisher's own map of it, the "ftg" object of the nearest
// document and the airport's published FTG taxi network. Network thread only.
#pragma once
#include "net/records.h"
#include "net/worker.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

// GETs the publishers listed for icao into g_knownPublishers, and chooses the one that matches the
// scenery pack when none is chosen yet.
void fetchPublisherList(const std::string& icao);

// The nearest document doc with its geometry members replaced by the published map of publisher
// (the chosen one; empty = none), into *mapped, when the service serves one (true); logs the
// "map source" line when the source changed. doc itself stays as the service sent it, since its
// static part is stored.
bool applyPublishedMap(NetWorkerState& st, const std::string& icao, const std::string& publisher,
                       const nlohmann::json& doc, nlohmann::json* mapped);

// The "ftg" object of a document; callsign is the pilot's. Throws on a type error ("requests" or
// "active" elements that are not strings, a window that is not two numbers).
NetFtgData readFtgObject(const nlohmann::json& doc, const std::string& callsign);

// The strings of a published network answer whose "available" is true. Throws on a type error and
// on a point that is not on the earth; *tooMany counts the strings left out over kFtgMaxStrings.
std::vector<NetFtgStr> parseFtgNetwork(const nlohmann::json& answer, std::size_t* tooMany);

// Cycle step: fetches the published network of the airport the FTG code wants, at most every 20 s
// for the same airport, and hands it over in g_ftgSrv*.
void fetchFtgNetwork(NetWorkerState& st, std::time_t now);
