// The publisher chosen per scenery pack or airport, remembered in resources/publishers.json.
#pragma once
#include <map>
#include <mutex>
#include <string>

// Scenery pack, publisher choice and publisher map; taken by the main and network threads.
extern std::mutex g_sceneryMtx;
// Publisher key (pack or airport) to publisher name. Under g_sceneryMtx.
extern std::map<std::string, std::string> g_publisherMap;

// Reads a publishers.json into g_publisherMap: string members are stored, other members skipped;
// a parse error or a non-object top level leaves what was read. A missing file is skipped.
void readPublishersFile(const std::string& path);
