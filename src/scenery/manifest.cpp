// The cut manifest, ftg_manifest.json: which apt.dat files are cut, shared with the Stoplume Launcher.
#include "scenery/durable.h"

#include "core/json_shape.h"

#include <limits>

namespace ftg {

std::string manifestPath(const std::string& pluginDir)
{
    return pluginDir + "/ftg_manifest.json";
}

std::string recordStr(const nlohmann::json& rec, const char* key)
{
    if (!rec.is_object())
        return "";
    const auto it = rec.find(key);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t recordInt(const nlohmann::json& rec, const char* key)
{
    if (!rec.is_object())
        return 0;
    const auto it = rec.find(key);
    if (it == rec.end())
        return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!(v == v))
            return 0;
        if (v >= 9.2e18)
            return kMax;
        if (v <= -9.2e18)
            return kMin;
        return static_cast<std::int64_t>(v);
    }
    return 0;
}

bool launcherOwns(const nlohmann::json& records, const std::string& icao)
{
    if (!records.is_array())
        return false;
    for (const auto& rec : records)
        if (recordStr(rec, "icao") == icao && recordStr(rec, "owner") == "launcher")
            return true;
    return false;
}

ManifestRead readManifest(const std::string& pluginDir, nlohmann::json& records)
{
    records = nlohmann::json::array();
    const std::string path = manifestPath(pluginDir);
    std::string text;
    if (!readSmallFile(path, text, kManifestMaxBytes))
        return fileExists(path) ? ManifestRead::unreadable : ManifestRead::missing;
    if (text.empty())
        return ManifestRead::ok;
    if (!jsonShapeRefusal(text, kManifestMaxDepth, kManifestMaxValues).empty())
        return ManifestRead::unreadable;
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        return ManifestRead::unreadable;
    records = std::move(j);
    return ManifestRead::ok;
}

nlohmann::json loadManifest(const std::string& pluginDir)
{
    nlohmann::json records;
    readManifest(pluginDir, records);
    return records;
}

bool editManifest(const std::string& pluginDir, const std::function<bool(nlohmann::json&)>& edit)
{
    nlohmann::json records;
    if (readManifest(pluginDir, records) == ManifestRead::unreadable)
        return false;
    return !edit(records) || saveManifest(pluginDir, records);
}

bool manifestKeeps(const std::string& text)
{
    try {
        const nlohmann::json stored = nlohmann::json::parse(
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return stored.is_string() && stored.get<std::string>() == text;
    } catch (...) {
        return false;
    }
}

bool saveManifest(const std::string& pluginDir, const nlohmann::json& records)
{
    std::string text;
    try {
        text = records.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return false;
    }
    return writeFileReplacing(manifestPath(pluginDir), text);
}

int stateFor(const std::string& icao, const std::string& pluginDir, std::string& file)
{
    const nlohmann::json records = loadManifest(pluginDir);
    for (const auto& rec : records) {
        if (!rec.is_object() || recordStr(rec, "icao") != icao)
            continue;
        file = recordStr(rec, "file");
        std::int64_t size = 0, mtime = 0;
        if (!fileStat(file, size, mtime))
            return 2;
        return size == recordInt(rec, "size") && mtime == recordInt(rec, "mtime") ? 1 : 2;
    }
    return 0;
}

CutMark manifestMark(const std::string& pluginDir, const std::string& file)
{
    CutMark mark;
    const nlohmann::json records = loadManifest(pluginDir);
    for (const auto& rec : records) {
        if (!rec.is_object() || recordStr(rec, "file") != file)
            continue;
        mark.size = recordInt(rec, "size");
        mark.mtime = recordInt(rec, "mtime");
        mark.ok = mark.size > 0;
        return mark;
    }
    return mark;
}

}  // namespace ftg
