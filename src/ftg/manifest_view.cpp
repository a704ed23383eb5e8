// The cut manifest's view, kept by the file's size and modification time.
#include "ftg/manifest_view.h"

#include "core/paths.h"
#include "scenery/durable.h"

#include <ctime>
#include <set>

namespace {
struct Kept {
    bool have = false;     // a view was read
    bool exists = false;   // the file stood then, with this size and modification time
    std::int64_t size = 0, mtime = 0;
    std::time_t readAt = 0;  // the wall-clock second of the read
    std::string dir;
    FtgManifestView view;
};
Kept s_kept;

bool stillValid(const std::string& dir, bool exists, std::int64_t size, std::int64_t mtime)
{
    if (!s_kept.have || s_kept.dir != dir || s_kept.exists != exists)
        return false;
    return !exists || (s_kept.size == size && s_kept.mtime == mtime && mtime < std::int64_t(s_kept.readAt));
}
}  // namespace

int ftgLauncherAirportsIn(const nlohmann::json& records)
{
    if (!records.is_array())
        return 0;
    std::set<std::string> airports;
    for (const nlohmann::json& rec : records)
        if (rec.is_object() && ftg::recordStr(rec, "owner") == "launcher")
            airports.insert(ftg::recordStr(rec, "icao"));
    return int(airports.size());
}

const FtgManifestView& ftgManifestView()
{
    const std::string dir = pluginDir();
    std::int64_t size = 0, mtime = 0;
    const bool exists = ftg::fileStat(ftg::manifestPath(dir), size, mtime);
    if (stillValid(dir, exists, size, mtime))
        return s_kept.view;
    s_kept = Kept{};
    s_kept.dir = dir;
    s_kept.exists = exists;
    s_kept.size = size;
    s_kept.mtime = mtime;
    // the wall clock of the file system, not the plug-in's timer seam
    s_kept.readAt = std::time(nullptr);
    FtgManifestView& v = s_kept.view;
    if (exists && size > std::int64_t(ftg::kManifestMaxBytes))
        v.readable = false;  // refused without reading it, like the lifecycle restore
    else if (exists)
        v.readable = ftg::readManifest(dir, v.records) != ftg::ManifestRead::unreadable;
    if (!v.readable)
        v.records = nlohmann::json::array();
    v.launcherAirports = ftgLauncherAirportsIn(v.records);
    s_kept.have = true;
    return v;
}

int ftgCutState(const std::string& icao, std::string& file)
{
    for (const auto& rec : ftgManifestView().records) {
        if (!rec.is_object() || ftg::recordStr(rec, "icao") != icao)
            continue;
        file = ftg::recordStr(rec, "file");
        std::int64_t size = 0, mtime = 0;
        if (!ftg::fileStat(file, size, mtime))
            return 2;
        return size == ftg::recordInt(rec, "size") && mtime == ftg::recordInt(rec, "mtime") ? 1 : 2;
    }
    return 0;
}

bool ftgLauncherOwnsCut(const std::string& icao)
{
    if (icao.empty())
        return false;
    const FtgManifestView& v = ftgManifestView();
    return v.readable && ftg::launcherOwns(v.records, icao);
}

void ftgForgetManifestView()
{
    s_kept = Kept{};
}
