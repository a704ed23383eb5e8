// The xPilot bridge's status file, as far as the panel needs it: has the bridge ever run.
#include "ftg/bridge_alive.h"

#include "core/paths.h"
#include "scenery/durable.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace {
constexpr std::int64_t kMaxStatusBytes = 64 * 1024;  // the bridge writes a few hundred bytes
}

bool xpilotBridgeAlive(bool* canReconnect)
{
    const std::string dir = slmAppDataDir();
    if (dir.empty())
        return false;
    const std::string path = dir + "/xpilot.json";
    std::int64_t size = 0, mtime = 0;
    std::string text;
    if (!ftg::fileStat(path, size, mtime) || size > kMaxStatusBytes || !ftg::readSmallFile(path, text))
        return false;
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object())
        return false;
    const auto ts = doc.find("ts");
    if (ts != doc.end() && !ts->is_number())
        return false;
    const auto can = doc.find("canReconnect");
    if (can != doc.end() && !can->is_boolean())
        return false;
    if (ts == doc.end() || !(ts->get<double>() >= 1.0))  // "ts" as a whole number above 0
        return false;
    if (canReconnect)
        *canReconnect = can != doc.end() && can->get<bool>();
    return true;
}
