// The scan, suppress and restore operations on an airport's active apt.dat, with their backup,
// cut mark, manifest record and light-string file.
#include "scenery/surgery.h"

#include "core/log.h"
#include "core/native_path.h"
#include "scenery/durable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ftg {

namespace {

using nlohmann::json;

constexpr const char* kStopped = "stopped - the plug-in is stopping; nothing was changed";

// Drops every record for which pred holds; true when one was dropped.
template <typename Pred>
bool dropRecords(json& records, Pred pred)
{
    const std::size_t before = records.size();
    json kept = json::array();
    for (auto& rec : records)
        if (!pred(rec))
            kept.push_back(std::move(rec));
    records = std::move(kept);
    return records.size() != before;
}

bool writeLightStrings(const std::string& path, const std::string& icao, const std::string& source,
                       const std::vector<LightString>& runs)
{
    json strings = json::array();
    for (const LightString& run : runs) {
        json pts = json::array();
        for (const Pt& p : run.pts)
            pts.push_back(json::array({p.lat, p.lon}));
        strings.push_back(json{{"alt", run.alt}, {"name", run.name}, {"pts", std::move(pts)}});
    }
    const json doc{{"icao", icao}, {"source", source}, {"strings", std::move(strings)}};
    return writeFileReplacing(path, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool hasRecord(const json& records, const std::string& file)
{
    for (const auto& rec : records)
        if (recordStr(rec, "file") == file)
            return true;
    return false;
}

// Temporary files an interrupted operation can leave beside the files it writes (the rewrite,
// both copies, the mark and the manifest); removed before an operation starts.
void removeStaleTemps(const std::string& file, const std::string& pluginDir)
{
    for (const std::string& p : {file + kTmpSuffix, file + kPartSuffix, file + kBackupSuffix + kPartSuffix,
                                 file + kCutMarkSuffix + kTmpSuffix, manifestPath(pluginDir) + kTmpSuffix})
        removeFile(p);
}

// Forgets the cut of file once the original is in place again. The backup goes last, so that an
// interrupted clean-up leaves a backup equal to the file, which the next operation recognises; and
// it stays while a record still lists the cut (the manifest could not be saved), so that the
// record is never left without it. False in that case.
bool finishRestore(const std::string& file, const std::string& pluginDir)
{
    clearCutMark(file);
    if (!editManifest(pluginDir, [&](json& records) {
            return dropRecords(records, [&](const json& rec) { return recordStr(rec, "file") == file; });
        }))
        return false;
    removeFile(file + kBackupSuffix);
    return true;
}

// Records the cut of file: final mark and manifest record. False when the manifest could not be saved.
bool recordCut(const std::string& file, const std::string& icao, const std::string& pluginDir, const std::string& sig)
{
    std::int64_t size = 0, mtime = 0;
    if (fileStat(file, size, mtime))
        writeMark(file, size, mtime);
    else
        size = mtime = 0;
    return editManifest(pluginDir, [&](json& records) {
        dropRecords(records, [&](const json& rec) { return recordStr(rec, "file") == file && recordStr(rec, "icao") == icao; });
        records.push_back(json{{"file", file}, {"icao", icao}, {"backup", file + kBackupSuffix}, {"size", size},
                               {"mtime", mtime}, {"sig", sig}});
        return true;
    });
}

// The failed file step's path and the system's reason, for the end of a message.
std::string why()
{
    return " (" + lastFileFault().text + ")";
}

OpResult failed(OpResult r, const std::string& msg)
{
    r.ok = false;
    r.msg = msg;
    return r;
}

OpResult extractBody(const std::string& root, const std::string& icao, const std::string& pluginDir)
{
    OpResult r;
    if (!validIcao(icao))
        return failed(r, "no apt.dat defines " + icao);
    // The pass that chooses the file (it opened and read it) also read the airport's block there.
    const ActiveAirport active = findActiveAirport(root, icao);
    if (stopRequested())
        return failed(r, kStopped);
    r.file = active.file;
    if (r.file.empty())
        return failed(r, "no apt.dat defines " + icao + (active.skipped.empty() ? "" : " (" + active.skipped + ")"));
    if (!active.found.hasBlock) {
        if (!active.found.failed)
            return failed(r, icao + " not found in " + r.file);
        return failed(r, "cannot read " + r.file + ": " + errnoText(active.found.err));
    }
    const BlockLights lights = classifyBlock(active.found.rows, scanScope());
    const std::string out = lightStringsPath(pluginDir, icao);
    if (!writeLightStrings(out, icao, r.file, lights.runs))
        return failed(r, "cannot write " + out + why());
    r.ok = true;
    r.captured = static_cast<int>(lights.runs.size());
    r.msg = "captured " + std::to_string(r.captured) + " NETWORK string(s) (of " + std::to_string(lights.total) +
            "; kept default: " + std::to_string(lights.standLeadIns) + " stand lead-in, " + std::to_string(lights.kept) +
            " misc)";
    return r;
}

OpResult suppressBody(const std::string& root, const std::string& icao, const std::string& pluginDir,
                      const SuppressScope& scope)
{
    OpResult r = extractBody(root, icao, pluginDir);
    if (!r.ok)
        return r;
    const std::string& file = r.file;
    const std::string orig = file + kBackupSuffix;
    if (scope.onFile)
        scope.onFile(file);
    // A linked apt.dat is usually shared with another simulator install, which would see its
    // scenery cut with no record of it; and the replacing move would turn the link into a copy.
    if (isSymlink(file))
        return failed(r, file + " is a symbolic link (shared with another install?) - Stoplume cuts only a file of "
                               "its own; nothing was cut");
    // A cut is restored only through a path the restore accepts.
    if (const std::string refusal = cutPathRefusal(file); !refusal.empty())
        return failed(r, "cannot cut " + escapeControl(file) + ": " + refusal + " - nothing was cut");
    removeStaleTemps(file, pluginDir);
    if (!manifestKeeps(file))
        return failed(r, "cannot record " + file + " in ftg_manifest.json (not UTF-8) - nothing was cut");
    json records;
    if (readManifest(pluginDir, records) == ManifestRead::unreadable)
        return failed(r, "cannot read " + manifestPath(pluginDir) + " - nothing was cut");
    CutMark mark = readCutMark(file);
    if (!mark.ok)
        mark = manifestMark(pluginDir, file);
    bool haveBackup = fileExists(orig);
    // A backup is the original only while a mark or a record vouches for it, or when it holds the
    // file's bytes: then a restore stopped before its clean-up left it, and it goes.
    if (haveBackup && !markSays(mark, file)) {
        if (!sameContent(file, orig)) {
            if (mark.ok)
                return failed(r, file + " changed since Stoplume cut it (a sim or scenery update?) - the copy at " + file +
                                     ".stoplume-orig is from BEFORE that change. Delete it (or put it back by hand) "
                                     "before suppressing again.");
            return failed(r, "no cut of " + file + " is recorded, yet the copy at " + orig +
                                 " differs from it (left from before a sim or scenery update?) - it is not taken as the "
                                 "original. Delete it (or put it back by hand) before suppressing again.");
        }
        if (!finishRestore(file, pluginDir))
            return failed(r, "could not drop the record of " + file + " from ftg_manifest.json" + why() + " - nothing was cut");
        haveBackup = false;
        mark = CutMark{};
    }
    bool madeBackup = false;
    if (!haveBackup) {
        if (markSays(mark, file))
            return failed(r, "Stoplume already cut " + file + " and its backup is gone - restore the scenery first");
        clearCutMark(file);
        if (!copyFile(file, orig))
            return failed(r, stopRequested() ? kStopped : "backup copy failed for " + file + why());
        writeMark(file, -1, 0);
        madeBackup = true;
    }
    bool changed = false;
    clearFileFault();
    errno = 0;
    if (!rewriteAirport(file, icao, suppressHandler(icao, scope, r), changed)) {
        if (stopRequested()) {
            // Stopped before the rewrite landed: the file is untouched, and what this call made goes.
            if (madeBackup) {
                removeFile(orig);
                clearCutMark(file);
            }
            return failed(r, kStopped);
        }
        if (lastFileFault().text.empty())
            noteFileFault("cannot rewrite", file);
        const std::string cause = why();
        // The file is untouched (or was put back): the backup and mark this call made would only
        // take room, on what may be a full disk.
        if (madeBackup && sameContent(file, orig)) {
            removeFile(orig);
            clearCutMark(file);
            return failed(r, "rewrite failed for " + file + cause + " - nothing was cut");
        }
        return failed(r, "rewrite failed for " + file + cause + " - the original is backed up at " + orig);
    }
    if (changed) {
        if (!recordCut(file, icao, pluginDir, scope.sig)) {
            const std::string cause = why();
            // An unrecorded cut would never be restored: put the original back.
            if (copyFile(orig, file)) {
                removeFile(orig);
                clearCutMark(file);
                return failed(r, "could not record the cut in ftg_manifest.json" + cause + " - the original apt.dat was kept");
            }
            return failed(r, "could not record the cut in ftg_manifest.json" + cause + " - the original is backed up at " + orig);
        }
        r.msg = "suppressed (" + std::to_string(r.captured) +
                " string(s) captured, length-preserving blank, backup: .stoplume-orig)";
        return r;
    }
    if (madeBackup) {
        removeFile(orig);
        clearCutMark(file);
    } else if (!hasRecord(loadManifest(pluginDir), file)) {
        // A cut interrupted after its rewrite left the backup but no record: record it now, so
        // that it is restored like any other.
        recordCut(file, icao, pluginDir, scope.sig);
    }
    r.msg += " - no light rows found (already suppressed?)";
    return r;
}

OpResult restoreBody(const std::string& file, const std::string& pluginDir, bool force)
{
    OpResult r;
    r.file = file;
    if (const std::string refusal = cutPathRefusal(file); !refusal.empty())
        return failed(r, "restore refused: " + refusal);
    const std::string orig = file + kBackupSuffix;
    if (isSymlink(file))
        return failed(r, "restore refused: " + file + " is a symbolic link now - the original is kept at " + orig +
                             "; put it back by hand");
    removeStaleTemps(file, pluginDir);
    json records;
    if (readManifest(pluginDir, records) == ManifestRead::unreadable)
        return failed(r, "cannot read " + manifestPath(pluginDir) + " - nothing was restored");
    if (!fileExists(orig)) {
        std::int64_t size = 0, mtime = 0;
        if (fileStat(file, size, mtime))
            return failed(r, "no backup found (" + orig + ")");
        // A record dropped wrongly loses its restore for good: only a pack proven gone loses it.
        std::string unreached;
        if (packState(file, unreached) != PackState::gone)
            return failed(r, "the pack cannot be reached (" + unreached + ") - its record is kept for the next restore");
        if (!finishRestore(file, pluginDir))
            return failed(r, "could not drop the record of " + file + " from ftg_manifest.json" + why());
        r.ok = true;
        r.msg = "the pack is gone (uninstalled?) - dropped its record";
        return r;
    }
    CutMark mark = readCutMark(file);
    if (!mark.ok)
        mark = manifestMark(pluginDir, file);
    std::int64_t size = 0, mtime = 0;
    std::string refusal;
    if (fileStat(file, size, mtime) && size >= 1 && !force) {
        if (!mark.ok)
            refusal = "a backup with no record of the cut - the apt.dat beside it may not be ours; restore it by hand "
                      "if it is (" + orig + ")";
        else if (!markSays(mark, file))
            refusal = "the scenery changed since Stoplume cut it (updated or verified?) - our copy is kept at " + orig +
                      "; restore it by hand if that is what you want";
    }
    // A file equal to its backup (a restore or a cut stopped before its clean-up) needs no copy,
    // only the clean-up. A file the final mark still describes is the cut one, which differs.
    const bool cutAsMarked = mark.ok && mark.size >= 0 && markSays(mark, file);
    const bool equal = !cutAsMarked && sameContent(file, orig);
    if (!refusal.empty() && !equal)
        return failed(r, refusal);
    if (!equal && !copyFile(orig, file)) {
        const std::string cause = why();
        if (!cutAsMarked || !sameContent(file, orig))
            return failed(r, "restore copy failed for " + file + cause);
    }
    if (!finishRestore(file, pluginDir))
        return failed(r, "the original apt.dat is back, but its record could not be dropped from ftg_manifest.json" +
                             why() + " - the backup stays until the next restore");
    r.ok = true;
    r.msg = "restored original apt.dat";
    return r;
}

// Every operation answers instead of throwing: an unexpected exception becomes a failed result.
template <typename Body>
OpResult guarded(Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        return failed(OpResult{}, std::string("scenery operation failed: ") + e.what());
    } catch (...) {
        return failed(OpResult{}, "scenery operation failed");
    }
}

}  // namespace

bool validIcao(const std::string& icao)
{
    if (icao.empty() || icao.size() > 10)
        return false;
    return std::all_of(icao.begin(), icao.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string lightStringsPath(const std::string& pluginDir, const std::string& icao)
{
    return pluginDir + "/ftg_lights_" + icao + ".json";
}

OpResult extract(const std::string& root, const std::string& icao, const std::string& pluginDir)
{
    return guarded([&] { return extractBody(root, icao, pluginDir); });
}

OpResult suppress(const std::string& root, const std::string& icao, const std::string& pluginDir,
                  const SuppressScope& scope)
{
    return guarded([&] { return suppressBody(root, icao, pluginDir, scope); });
}

OpResult restoreFile(const std::string& file, const std::string& pluginDir, bool force)
{
    return guarded([&] { return restoreBody(file, pluginDir, force); });
}

}  // namespace ftg
