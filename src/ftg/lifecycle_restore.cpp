// The lifecycle restore: walks the cut manifest, restores the files it may restore, and tells the
// launcher's records from the plug-in's own; and the note of the running operation, which lets
// the start after a crash finish what the manifest does not list yet.
#include "ftg/lifecycle_restore.h"

#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"
#include "ftg/background_ops.h"
#include "scenery/apt_file.h"
#include "scenery/durable.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

RestoreSaveFailed g_restoreSaveFailed;

namespace {

using nlohmann::json;

constexpr std::size_t kInflightMaxBytes = 64u << 10;

// Lines one restore writes at most for one reason (a manifest may list thousands of foreign or gone
// packs); the rest are counted in one line.
constexpr std::size_t kReasonLines = 10;

std::string inflightPath(const std::string& dir)
{
    return dir + "/ftg_inflight.json";
}

// The manifest's records, or false (with one log line naming the cause) when it cannot be read;
// a record that cannot be read is left out with a line of its own, the others read. A missing
// manifest is an empty one.
bool readRecords(const std::string& dir, json& records, const std::string& prefix)
{
    ftg::ManifestFaults faults;
    if (ftg::readManifest(dir, records, &faults) == ftg::ManifestRead::unreadable) {
        logAt(LOG_INFO, prefix + "cannot read ftg_manifest.json (" + escapeControl(faults.cause) + ") - nothing restored");
        return false;
    }
    for (std::size_t i = 0; i < faults.records.size() && i < kReasonLines; ++i)
        logAt(LOG_INFO, prefix + "FAILED a record of ftg_manifest.json - it cannot be read (" +
                            escapeControl(faults.causes[i]) + ") - kept, nothing restored for it");
    if (faults.records.size() > kReasonLines)
        logAt(LOG_INFO, prefix + std::to_string(faults.records.size() - kReasonLines) +
                            " more record(s) of ftg_manifest.json cannot be read - kept, nothing restored for them");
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

// One restore, noted like a background operation: a start stopped inside it (its clean-up too)
// leaves the note, and the next start finishes the file.
ftg::OpResult restoreOne(const std::string& dir, const std::string& prefix, const std::string& file, const std::string& icao)
{
    if (!ftgNoteInflight(dir, icao, file))
        logAt(LOG_INFO, prefix + "could not note the restore of " + file +
                            " in ftg_inflight.json - a crash during it is not repaired at the next start");
    const ftg::OpResult r = g_ftgOps.restoreFile(file, dir, false);
    ftgClearInflight(dir);
    logAt(LOG_INFO, prefix + (r.ok ? "restored " : "FAILED ") + escapeControl(file) + " - " + r.msg);
    return r;
}

// The spelling of path without its empty and "." components (lexically the same file), or ""
// when it has none of them or a ".." one. Only a listed record's file can be its plain spelling,
// and that one passed the path check itself.
std::string plainSpelling(const std::string& path)
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::size_t lead = p.size() > 2 && p[1] == ':' && p[2] == '/' ? 3 : (!p.empty() && p[0] == '/' ? 1 : 0);
    if (lead == 0)
        return std::string();
    std::string out = p.substr(0, lead);
    bool changed = false;
    for (std::size_t at = lead; at <= p.size();) {
        std::size_t end = p.find('/', at);
        if (end == std::string::npos)
            end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part == "..")
            return std::string();
        if (part.empty() || part == ".") {
            changed = true;
        } else {
            if (out.size() > lead)
                out += '/';
            out += part;
        }
        at = end + 1;
    }
    return changed ? out : std::string();
}

// Lines of one reason, the first kReasonLines written, the rest counted.
struct ReasonLines {
    std::size_t n = 0;
    void say(const std::string& line)
    {
        if (n++ < kReasonLines)
            logAt(LOG_INFO, line);
    }
    void sum(const std::string& prefix, const std::string& what) const
    {
        if (n > kReasonLines)
            logAt(LOG_INFO, prefix + std::to_string(n - kReasonLines) + " more record(s) of ftg_manifest.json " + what);
    }
};

// Drops the records whose file is in files, in one manifest write.
bool dropRecords(const std::string& dir, const std::set<std::string>& files)
{
    return ftg::editManifest(dir, [&](json& records) {
        json kept = json::array();
        for (json& rec : records)
            if (!files.count(ftg::recordStr(rec, "file")))
                kept.push_back(std::move(rec));
        const bool dropped = kept.size() != records.size();
        records = std::move(kept);
        return dropped;
    });
}

// Removes what a restore of a gone cut would remove (the mark and the temporary files, most likely
// gone with the pack).
void removeLeftovers(const std::string& file)
{
    for (const std::string& p : {file + ftg::kCutMarkSuffix, file + ftg::kTmpSuffix, file + ftg::kPartSuffix,
                                 file + ftg::kBackupSuffix + ftg::kPartSuffix,
                                 file + ftg::kCutMarkSuffix + ftg::kTmpSuffix})
        removeFile(p);
}

// The records' files this moment restores, then the launcher's list of taken runs. False when a
// manifest save of the pass failed.
bool restoreListed(const std::string& dir, const std::string& prefix, const json& records, bool atStop)
{
    enum class Kind { restore, refused, unreachable, gone, left, twin };
    struct Listed {
        Kind kind;
        bool launcher;     // a launcher record asked for it
        std::string why;   // refused, unreachable: the reason
        std::string plain; // twin: the spelling it is another of
        bool ok = false;   // restore: it was restored
    };
    const std::string root = systemPath();
    const std::set<std::string> packs = ftg::listedPackFiles(root);
    std::map<std::string, Listed> files;
    std::vector<std::string> order;  // in the manifest's order
    std::set<std::string> gone;
    std::size_t targets = 0;
    bool launcherPassed = false, tooMany = false, saveFailed = false;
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
        if (const auto it = files.find(file); it != files.end()) {
            it->second.launcher = it->second.launcher || launcher;
            continue;
        }
        Listed l{Kind::restore, launcher, "", ""};
        // The manifest would decide what the start overwrites and deletes: only the surgery's own
        // kind of path, in a pack of this simulator's scenery, is acted on.
        std::string refusal = ftg::cutPathRefusal(file);
        if (refusal.empty())
            refusal = ftg::sceneryTieRefusal(root, file, packs);
        if (!refusal.empty()) {
            l.plain = plainSpelling(file);
            l.kind = l.plain.empty() ? Kind::refused : Kind::twin;
            l.why = refusal;
        } else {
            switch (ftg::packState(file, l.why)) {
            case ftg::PackState::gone:
                l.kind = Kind::gone;
                gone.insert(file);
                break;
            case ftg::PackState::unreachable:
                l.kind = Kind::unreachable;
                break;
            default:
                if (targets >= kRestoreMaxFiles) {
                    l.kind = Kind::left;
                    tooMany = true;
                } else {
                    ++targets;
                }
            }
        }
        files.emplace(file, std::move(l));
        order.push_back(file);
    }
    // Another spelling of a file that is listed too is that file's record: it goes with it. Alone,
    // it is refused like any path the surgery does not write.
    std::set<std::string> twinsOfGone;
    for (auto& [file, l] : files) {
        if (l.kind != Kind::twin)
            continue;
        const auto it = files.find(l.plain);
        if (it == files.end() || it->second.kind == Kind::twin || it->second.kind == Kind::refused)
            l.kind = Kind::refused;
        else if (it->second.kind == Kind::gone)
            twinsOfGone.insert(file);
    }
    if (malformed > 0)
        logAt(LOG_INFO, prefix + "passed over " + std::to_string(malformed) + " malformed record(s) in ftg_manifest.json");
    if (tooMany)
        logAt(LOG_INFO, prefix + "more than " + std::to_string(kRestoreMaxFiles) +
                            " files listed - the rest stay for the next restore");
    // The records of gone packs leave together, in one manifest write.
    bool goneDropped = true;
    if (!gone.empty()) {
        for (const std::string& file : gone)
            removeLeftovers(file);
        std::set<std::string> drop = gone;
        drop.insert(twinsOfGone.begin(), twinsOfGone.end());
        goneDropped = dropRecords(dir, drop);
        if (!goneDropped) {
            saveFailed = true;
            logAt(LOG_INFO, prefix + "could not drop the record(s) of " + std::to_string(gone.size()) +
                                " cut(s) whose pack is gone from ftg_manifest.json (" + ftg::lastFileFault().text + ")");
        }
    }
    ReasonLines goneLines, refusedLines, unreachableLines;
    for (const std::string& file : order) {
        Listed& l = files.at(file);
        switch (l.kind) {
        case Kind::gone:
            if (goneDropped)
                goneLines.say(prefix + "restored " + escapeControl(file) + " - the pack is gone (uninstalled?) - dropped its record");
            break;
        case Kind::refused:
            refusedLines.say(prefix + "FAILED " + escapeControl(file) + " - restore refused: " + l.why +
                             " (listed in ftg_manifest.json)");
            break;
        case Kind::unreachable:
            unreachableLines.say(prefix + "FAILED " + escapeControl(file) + " - the pack cannot be reached (" +
                                 escapeControl(l.why) + ") - its record is kept for the next restore");
            break;
        case Kind::restore: {
            const ftg::OpResult r = restoreOne(dir, prefix, file, "");
            l.ok = r.ok;
            saveFailed = saveFailed || (!r.ok && r.msg.find("ftg_manifest.json") != std::string::npos);
            break;
        }
        default:
            break;
        }
    }
    goneLines.sum(prefix, "dropped - their pack is gone (uninstalled?)");
    refusedLines.sum(prefix, "refused for their path");
    unreachableLines.sum(prefix, "kept - their pack cannot be reached");
    std::set<std::string> twinsOfRestored;
    for (const auto& [file, l] : files)
        if (l.kind == Kind::twin && files.at(l.plain).kind == Kind::restore && files.at(l.plain).ok)
            twinsOfRestored.insert(file);
    if (!twinsOfRestored.empty() && !dropRecords(dir, twinsOfRestored)) {
        saveFailed = true;
        logAt(LOG_INFO, prefix + "could not drop " + std::to_string(twinsOfRestored.size()) +
                            " record(s) of restored files under another spelling from ftg_manifest.json (" +
                            ftg::lastFileFault().text + ")");
    }

    int launcherTaken = 0, launcherFailed = 0;
    for (const auto& [file, l] : files) {
        if (!l.launcher || l.kind == Kind::left)
            continue;
        const Listed& target = l.kind == Kind::twin ? files.at(l.plain) : l;
        ++launcherTaken;
        const bool done = target.kind == Kind::gone ? goneDropped : target.kind == Kind::restore && target.ok;
        launcherFailed += done ? 0 : 1;
    }
    if (launcherTaken > 0) {
        // The launcher's list of the runs it took out is only stale once every cut it names is gone.
        if (launcherFailed == 0)
            removeFile(dir + "/slm_taken.json");
        else
            logAt(LOG_INFO, prefix + "slm_taken.json kept - " + std::to_string(launcherFailed) +
                                " launcher cut(s) could not be restored");
        return !saveFailed;
    }
    if (atStop && launcherPassed)
        logAt(LOG_INFO, prefix + "restore-on-quit is off in the launcher's pass - the scenery stays suppressed until "
                                 "the launcher runs again");
    return !saveFailed;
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
        std::string refusal = ftg::cutPathRefusal(file);
        if (refusal.empty())
            refusal = ftg::sceneryTieRefusal(systemPath(), file, ftg::listedPackFiles(systemPath()));
        if (!refusal.empty()) {
            logAt(LOG_INFO, prefix + "ftg_inflight.json names " + escapeControl(file) + " - " + refusal +
                                ", nothing restored or removed there");
        } else {
            if (!listed(records, file) && ftg::fileExists(file + ftg::kBackupSuffix))
                restoreOne(dir, prefix, file, icao);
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

// What the manifest holds now, for telling whether anything changed since a pass whose save failed;
// 0 when it cannot be read.
std::size_t manifestDigest(const std::string& dir)
{
    std::string text;
    if (!ftg::readSmallFile(ftg::manifestPath(dir), text, kManifestMaxBytes))
        return 0;
    return std::hash<std::string>()(text) ^ (text.size() << 1);
}

void restoreAll(const std::string& why, bool atStop)
{
    const std::string dir = pluginDir();
    const std::string prefix = "lifecycle restore (" + why + "): ";
    removeFile(inflightPath(dir) + ftg::kTmpSuffix);
    // A pass whose manifest save failed was said once; the same manifest and no operation's note
    // since would only repeat it, and over a large manifest that costs every stop and disable.
    if (atStop && g_restoreSaveFailed.failed && !ftg::fileExists(inflightPath(dir)) &&
        g_restoreSaveFailed.digest == manifestDigest(dir) && g_restoreSaveFailed.dir == dir)
        return;
    g_restoreSaveFailed = RestoreSaveFailed{};
    json records;
    const bool readable = readRecords(dir, records, prefix);
    // The note of an operation that did not end first: the restores below write notes of their own.
    finishInflight(dir, prefix, readable, records);
    if (readable && !records.empty() && !restoreListed(dir, prefix, records, atStop)) {
        g_restoreSaveFailed.failed = true;
        g_restoreSaveFailed.digest = manifestDigest(dir);
        g_restoreSaveFailed.dir = dir;
    }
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

bool ftgNoteInflight(const std::string& dir, const std::string& icao, const std::string& file)
{
    const json note{{"icao", icao}, {"file", file}};
    return ftg::writeFileReplacing(inflightPath(dir), note.dump(1, ' ', false, json::error_handler_t::replace));
}

void ftgClearInflight(const std::string& dir)
{
    removeFile(inflightPath(dir));
}
