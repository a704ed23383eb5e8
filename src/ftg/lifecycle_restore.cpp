// The lifecycle restore: walks the cut manifest, restores the files it may restore, and tells the
// launcher's records from the plug-in's own; and the note of the running operation, which lets
// the start after a crash finish what the manifest does not list yet.
#include "ftg/lifecycle_restore.h"

#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"
#include "ftg/background_ops.h"
#include "scenery/durable.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using nlohmann::json;

constexpr std::size_t kInflightMaxBytes = 64u << 10;

std::string inflightPath(const std::string& dir)
{
    return dir + "/ftg_inflight.json";
}

// The manifest's records, or false (with one log line) when it is too large or unreadable. A
// missing manifest is an empty one.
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

// One restore, noted like a background operation: a start stopped inside it (its clean-up too)
// leaves the note, and the next start finishes the file.
void restoreOne(const std::string& dir, const std::string& prefix, const std::string& file, const std::string& icao,
                bool& ok)
{
    if (!ftgNoteInflight(dir, icao, file))
        logAt(LOG_INFO, prefix + "could not note the restore of " + file +
                            " in ftg_inflight.json - a crash during it is not repaired at the next start");
    const ftg::OpResult r = g_ftgOps.restoreFile(file, dir, false);
    ftgClearInflight(dir);
    logAt(LOG_INFO, prefix + (r.ok ? "restored " : "FAILED ") + file + " - " + r.msg);
    ok = r.ok;
}

// The records' files this moment restores, then the launcher's list of taken runs.
void restoreListed(const std::string& dir, const std::string& prefix, const json& records, bool atStop)
{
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
        bool ok = false;
        restoreOne(dir, prefix, t.file, "", ok);
        if (t.launcher) {
            ++launcherTaken;
            launcherFailed += ok ? 0 : 1;
        }
    }
    if (launcherTaken > 0) {
        // The launcher's list of the runs it took out is only stale once every cut it names is gone.
        if (launcherFailed == 0)
            removeFile(dir + "/slm_taken.json");
        else
            logAt(LOG_INFO, prefix + "slm_taken.json kept - " + std::to_string(launcherFailed) +
                                " launcher cut(s) could not be restored");
        return;
    }
    if (atStop && launcherPassed)
        logAt(LOG_INFO, prefix + "restore-on-quit is off in the launcher's pass - the scenery stays suppressed until "
                                 "the launcher runs again");
}

bool listed(const json& records, const std::string& file)
{
    return std::any_of(records.begin(), records.end(), [&](const json& rec) { return ftg::recordStr(rec, "file") == file; });
}

// An operation that did not end: its cut is restored when no record lists the file yet (a cut
// stopped between replacing the apt.dat and recording it), and the temporary files it may have
// left go. Kept when the manifest cannot be read, so that a later start can finish it.
void finishInflight(const std::string& dir, const std::string& prefix, bool readable, const json& records)
{
    std::string text;
    std::int64_t size = 0, mtime = 0;
    if (!ftg::fileStat(inflightPath(dir), size, mtime))
        return;
    json note = json::object();
    if (size <= static_cast<std::int64_t>(kInflightMaxBytes) && ftg::readSmallFile(inflightPath(dir), text))
        note = json::parse(text, nullptr, false);
    std::string icao, file;
    if (!note.is_object() || !stringMember(note, "icao", icao) || !stringMember(note, "file", file)) {
        logAt(LOG_INFO, prefix + "ftg_inflight.json is malformed - ignored");
        file.clear();
        icao.clear();
    }
    if (!readable)
        return;
    if (!file.empty()) {
        if (!listed(records, file) && ftg::fileExists(file + ftg::kBackupSuffix)) {
            bool ok = false;
            restoreOne(dir, prefix, file, icao, ok);
        }
        for (const std::string& p : {file + ftg::kTmpSuffix, file + ftg::kPartSuffix,
                                     file + ftg::kBackupSuffix + ftg::kPartSuffix,
                                     file + ftg::kCutMarkSuffix + ftg::kTmpSuffix})
            removeFile(p);
    }
    removeFile(ftg::manifestPath(dir) + ftg::kTmpSuffix);
    if (ftg::validIcao(icao))
        removeFile(ftg::lightStringsPath(dir, icao) + ftg::kTmpSuffix);
    removeFile(inflightPath(dir));
}

void restoreAll(const std::string& why, bool atStop)
{
    const std::string dir = pluginDir();
    const std::string prefix = "lifecycle restore (" + why + "): ";
    removeFile(inflightPath(dir) + ftg::kTmpSuffix);
    json records;
    const bool readable = readRecords(dir, records, prefix);
    // The note of an operation that did not end first: the restores below write notes of their own.
    finishInflight(dir, prefix, readable, records);
    if (readable && !records.empty())
        restoreListed(dir, prefix, records, atStop);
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
    return readRecords(pluginDir(), records, "") && ftg::launcherOwns(records, icao);
}

bool ftgNoteInflight(const std::string& dir, const std::string& icao, const std::string& file)
{
    const json note{{"icao", icao}, {"file", file}};
    return ftg::writeFileReplacing(inflightPath(dir), note.dump(1, ' ', false, json::error_handler_t::replace));
}

void ftgClearInflight(const std::string& dir)
{
    removeFile(inflightPath(dir));
}
