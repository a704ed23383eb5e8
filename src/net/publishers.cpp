// Reading and keeping the publisher map.
#include "net/publishers.h"

#include <nlohmann/json.hpp>

#include <fstream>

std::mutex g_sceneryMtx;
std::map<std::string, std::string> g_publisherMap;

void readPublishersFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return;
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.value().is_string())
            g_publisherMap[it.key()] = it.value().get<std::string>();
    }
}
