// The lifecycle restore: walks the cut manifest, restores the files it may restore, and tells the
// launcher's records from the plug-in's own.
#include "ftg/lifecycle_restore.h"

#include "core/log.h"
#include "core/paths.h"
#include "ftg/background_ops.h"
#include "scenery/durable.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using nlohmann::json;

// The manifest's records, or false (with one log line when prefix is given) when it is too large
// or unreadable. A missing manifest is an empty one.
bool readRecords(const std::string& dir, json& records, const std::string& prefix)
{
    records = json::array();
    std::int64_t size = 0, mtime = 0;
    if (ftg::fileStat(ftg::manifestPath(dir), size, mtime) && size > static_cast<std::int64_t>(kManifestMaxBytes)) {
        if (!prefix.empty())
            logAt(LOG_INFO, prefix + "ftg_manifest.json is larger than " + std::to_string(kManifestMaxBytes) +
                                " bytes - nothing restored");
        return false;
    }
    if (ftg::readManifest(dir, records) == ftg::ManifestRead::unreadable) {
        if (!prefix.empty())
            logAt(LOG_INFO, prefix + "cannot read ftg_manifest.json - nothing restored");
        return false;
    }
    return true;
}

// A member that is absent reads as empty; one of another type makes the record malformed.
bool stringMember(const json& rec, const char* key, std::string& out)
{
    out.clear();
    const auto it = rec.find(key);
    if (it == rec.end())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

struct Target {
    std::string file;
    bool launcher = false;  // a launcher record asked for it
};

}  // namespace

namespace {

void restoreAll(const std::string& why, bool atStop)
{
    const std::string dir = pluginDir();
    const std::string prefix = "lifecycle restore (" + why + "): ";
    json records;
    if (!readRecords(dir, records, prefix) || records.empty())
        return;

    std::vector<Target> targets;
    bool launcherPassed = false, tooMany = false;
    int malformed = 0;
    for (const json& rec : records) {
        std::string owner, file;
        if (!rec.is_object() || !stringMember(rec, "owner", owner) || !stringMember(rec, "file", file)) {
            ++malformed;
            continue;
        }
        const bool launcher = owner == "launcher";
        if (launcher) {
            const auto q = rec.find("quitrestore");
            if (!atStop || q == rec.end() || !q->is_boolean() || !q->get<bool>()) {
                launcherPassed = true;
                continue;
            }
        }
        if (file.empty())
            continue;
        auto it = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.file == file; });
        if (it == targets.end()) {
            if (targets.size() >= kRestoreMaxFiles) {
                tooMany = true;
                continue;
            }
            targets.push_back({file, false});
            it = targets.end() - 1;
        }
        it->launcher = it->launcher || launcher;
    }
    if (malformed > 0)
        logAt(LOG_INFO, prefix + "passed over " + std::to_string(malformed) + " malformed record(s) in ftg_manifest.json");
    if (tooMany)
        logAt(LOG_INFO, prefix + "more than " + std::to_string(kRestoreMaxFiles) +
                            " files listed - the rest stay for the next restore");

    int launcherTaken = 0, launcherFailed = 0;
    for (const Target& t : targets) {
        const ftg::OpResult r = g_ftgOps.restoreFile(t.file, dir, false);
        logAt(LOG_INFO, prefix + (r.ok ? "restored " : "FAILED ") + t.file + " - " + r.msg);
        if (t.launcher) {
            ++launcherTaken;
            launcherFailed += r.ok ? 0 : 1;
        }
    }
    if (launcherTaken > 0) {
        // The launcher's list of the runs it took out is only stale once every cut it names is gone.
        if (launcherFailed == 0)
            std::remove((dir + "/slm_taken.json").c_str());
        else
            logAt(LOG_INFO, prefix + "slm_taken.json kept - " + std::to_string(launcherFailed) +
                                " launcher cut(s) could not be restored");
        return;
    }
    if (atStop && launcherPassed)
        logAt(LOG_INFO, prefix + "restore-on-quit is off in the launcher's pass - the scenery stays suppressed until "
                                 "the launcher runs again");
}

}  // namespace

void ftgRestoreAllSync(const std::string& why, bool atStop)
{
    // Start, stop and disable go on whatever happens here.
    try {
        restoreAll(why, atStop);
    } catch (const std::exception& e) {
        logAt(LOG_INFO, "lifecycle restore (" + why + ") failed: " + e.what());
    } catch (...) {
        logAt(LOG_INFO, "lifecycle restore (" + why + ") failed");
    }
}

bool ftgLauncherOwnsIcao(const std::string& icao)
{
    if (icao.empty())
        return false;
    json records;
    if (!readRecords(pluginDir(), records, ""))
        return false;
    for (const json& rec : records) {
        std::string recIcao, owner;
        if (rec.is_object() && stringMember(rec, "icao", recIcao) && stringMember(rec, "owner", owner) &&
            recIcao == icao && owner == "launcher")
            return true;
    }
    return false;
}
