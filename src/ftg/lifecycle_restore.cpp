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
#include <map>
#include <set>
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

// Refusal lines one restore writes at most (a manifest may list thousands of foreign paths); the
// rest are counted in one line.
constexpr int kRefusalLines = 10;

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

// A cut whose pack is gone (neither the apt.dat nor its backup is there) needs no file work, only
// its record dropped: what a restore of it would do, less the note and the manifest write of each.
bool packGone(const std::string& file)
{
    return !ftg::fileExists(file) && !ftg::fileExists(file + ftg::kBackupSuffix);
}

// Drops the records of the gone cuts together, in one manifest write, and removes what a restore
// of each would remove (the mark and the temporary files, most likely gone with the pack).
void dropGone(const std::string& dir, const std::string& prefix, const std::set<std::string>& gone)
{
    if (gone.empty())
        return;
    for (const std::string& file : gone)
        for (const std::string& p : {file + ftg::kCutMarkSuffix, file + ftg::kTmpSuffix, file + ftg::kPartSuffix,
                                     file + ftg::kBackupSuffix + ftg::kPartSuffix,
                                     file + ftg::kCutMarkSuffix + ftg::kTmpSuffix})
            removeFile(p);
    const bool saved = ftg::editManifest(dir, [&](json& records) {
        json kept = json::array();
        for (json& rec : records)
            if (!gone.count(ftg::recordStr(rec, "file")))
                kept.push_back(std::move(rec));
        records = std::move(kept);
        return true;
    });
    if (saved)
        logAt(LOG_INFO, prefix + "dropped the record(s) of " + std::to_string(gone.size()) +
                            " cut(s) whose pack is gone (uninstalled?)");
    else
        logAt(LOG_INFO, prefix + "could not drop the record(s) of " + std::to_string(gone.size()) +
                            " cut(s) whose pack is gone from ftg_manifest.json (" + ftg::lastFileFault().text + ")");
}

// The records' files this moment restores, then the launcher's list of taken runs.
void restoreListed(const std::string& dir, const std::string& prefix, const json& records, bool atStop)
{
    enum class Kind { restore, refused, gone, left };
    struct Listed {
        Kind kind;
        bool launcher;  // a launcher record asked for it
    };
    std::map<std::string, Listed> files;
    std::vector<std::string> targets;  // in the manifest's order
    std::set<std::string> gone;
    bool launcherPassed = false, tooMany = false;
    int malformed = 0, refused = 0;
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
        if (const auto it = files.find(file); it != files.end()) {
            it->second.launcher = it->second.launcher || launcher;
            continue;
        }
        Kind kind = Kind::restore;
        if (const std::string refusal = ftg::cutPathRefusal(file); !refusal.empty()) {
            // The manifest would decide what the start overwrites and deletes: only the surgery's
            // own kind of path is acted on.
            kind = Kind::refused;
            if (refused++ < kRefusalLines)
                logAt(LOG_INFO, prefix + "FAILED " + escapeControl(file) + " - restore refused: " + refusal +
                                    " (listed in ftg_manifest.json)");
        } else if (packGone(file)) {
            kind = Kind::gone;
            gone.insert(file);
        } else if (targets.size() >= kRestoreMaxFiles) {
            kind = Kind::left;
            tooMany = true;
        } else {
            targets.push_back(file);
        }
        files.emplace(file, Listed{kind, launcher});
    }
    if (malformed > 0)
        logAt(LOG_INFO, prefix + "passed over " + std::to_string(malformed) + " malformed record(s) in ftg_manifest.json");
    if (refused > kRefusalLines)
        logAt(LOG_INFO, prefix + std::to_string(refused - kRefusalLines) +
                            " more record(s) of ftg_manifest.json refused for their path");
    if (tooMany)
        logAt(LOG_INFO, prefix + "more than " + std::to_string(kRestoreMaxFiles) +
                            " files listed - the rest stay for the next restore");
    dropGone(dir, prefix, gone);

    int launcherTaken = 0, launcherFailed = 0;
    for (const std::string& file : targets) {
        bool ok = false;
        restoreOne(dir, prefix, file, "", ok);
        if (files.at(file).launcher) {
            ++launcherTaken;
            launcherFailed += ok ? 0 : 1;
        }
    }
    for (const auto& [file, listed] : files) {
        if (!listed.launcher || (listed.kind != Kind::refused && listed.kind != Kind::gone))
            continue;
        ++launcherTaken;
        launcherFailed += listed.kind == Kind::refused ? 1 : 0;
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
    if (!ftg::fileExists(inflightPath(dir)))
        return;
    // A note past its bound reads as a malformed one.
    json note = json(json::value_t::discarded);
    if (ftg::readSmallFile(inflightPath(dir), text, kInflightMaxBytes))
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
        // The note names what the start would overwrite and delete: only the surgery's own kind of
        // path, the check of the restore itself, is acted on.
        if (const std::string refusal = ftg::cutPathRefusal(file); !refusal.empty()) {
            logAt(LOG_INFO, prefix + "ftg_inflight.json names " + escapeControl(file) + " - " + refusal +
                                ", nothing restored or removed there");
        } else {
            if (!listed(records, file) && ftg::fileExists(file + ftg::kBackupSuffix)) {
                bool ok = false;
                restoreOne(dir, prefix, file, icao, ok);
            }
            for (const std::string& p : {file + ftg::kTmpSuffix, file + ftg::kPartSuffix,
                                         file + ftg::kBackupSuffix + ftg::kPartSuffix,
                                         file + ftg::kCutMarkSuffix + ftg::kTmpSuffix})
                removeFile(p);
        }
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
