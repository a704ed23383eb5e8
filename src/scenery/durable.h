// The scenery surgery's own durable files: the cut mark beside a cut apt.dat and the cut manifest
// shared with the Stoplume Launcher (the file operations beneath them are core/file_ops.h).
#pragma once
#include "core/file_ops.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ftg {

// The size and modification time an apt.dat had right after its cut. size < 0: provisional mark.
struct CutMark {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    bool ok = false;
};
constexpr const char* kCutMarkSuffix = ".stoplume-cut";
constexpr const char* kBackupSuffix = ".stoplume-orig";
// The most of a mark that is read: a mark is some 40 bytes.
constexpr std::size_t kCutMarkMaxBytes = 256;

// Writes the mark through a temporary file and a rename, so that it is never seen half-written.
void writeMark(const std::string& file, std::int64_t size, std::int64_t mtime);
// A mark that is no regular file of at most kCutMarkMaxBytes, or cannot be read, is no mark (with
// one line); a missing one is no mark without a line.
CutMark readCutMark(const std::string& file);
void clearCutMark(const std::string& file);
// True while the mark still describes file (a provisional mark vouches for an hour after it was written).
bool markSays(const CutMark& mark, const std::string& file);

// Whether the pack of a cut apt.dat is there. gone only when that is proven: the file and its
// backup are absent ("no such file") from a folder that can be reached (the apt.dat's own, the
// pack's, or the parent the pack folder is absent from). A pack that cannot be reached (a folder
// that cannot be read, an I/O error, a link loop, a link whose target is missing) is not a gone
// one: why says what could not be reached.
enum class PackState { present, gone, unreachable };
PackState packState(const std::string& file, std::string& why);

// The cut manifest, <plug-in folder>/ftg_manifest.json: an array of records, one per cut file.
std::string manifestPath(const std::string& pluginDir);
// The largest manifest read (the launcher writes it too).
constexpr std::size_t kManifestMaxBytes = 4u << 20;
// Its bounds on nesting and on values, those of the web service's documents: a record is two
// levels deep.
constexpr int kManifestMaxDepth = 64;
constexpr std::size_t kManifestMaxValues = 1000000;
// The records for a reader: a manifest that is missing or does not read as an array gives none.
nlohmann::json loadManifest(const std::string& pluginDir);
// The records for a change. A missing or empty manifest is an empty array; one that cannot be read
// or parsed, is larger or nested deeper than its bounds, or is no array, is unreadable and must not be saved over (it may hold the launcher's
// records).
// A record that cannot be read (bytes that are not UTF-8) is left out of records alone and kept,
// as its bytes, by every save of an edit.
enum class ManifestRead { ok, missing, unreadable };
struct ManifestFaults {
    std::string cause;                    // why the manifest is unreadable
    std::vector<std::string> records;     // the records that could not be read, as their bytes
    std::vector<std::string> causes;      // why each of them could not
};
ManifestRead readManifest(const std::string& pluginDir, nlohmann::json& records, ManifestFaults* faults = nullptr);
// Loads, edits and saves the manifest; edit answers whether to save. False, with nothing saved,
// when the manifest is unreadable or the save failed.
bool editManifest(const std::string& pluginDir, const std::function<bool(nlohmann::json&)>& edit);
// True when text is stored in the manifest as it is (a path that is not UTF-8 would be mangled).
bool manifestKeeps(const std::string& text);
// Rewrites the manifest (indent 1, sorted keys) through a temporary file; false when it could not
// be saved, in which case the old manifest is left as it was.
bool saveManifest(const std::string& pluginDir, const nlohmann::json& records);
// 0 not cut; 1 cut and still the file that was cut; 2 recorded as cut but changed or gone. file
// receives the recorded path when a record exists.
int stateFor(const std::string& icao, const std::string& pluginDir, std::string& file);
// The same from records already read.
int stateIn(const nlohmann::json& records, const std::string& icao, std::string& file);
CutMark manifestMark(const std::string& pluginDir, const std::string& file);

// True when one of the records has "icao" equal to icao and "owner" "launcher": the launcher cut
// that airport's scenery.
bool launcherOwns(const nlohmann::json& records, const std::string& icao);
// Member readers for manifest records that never throw (a missing or mistyped member gives the default).
std::string recordStr(const nlohmann::json& rec, const char* key);
std::int64_t recordInt(const nlohmann::json& rec, const char* key);

}  // namespace ftg
