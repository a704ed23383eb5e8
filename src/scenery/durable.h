// Durable file operations under the scenery surgery: status, flush, replace, the atomic copy, the
// cut mark beside a cut apt.dat, and the cut manifest shared with the Stoplume Launcher.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace ftg {

// The file operations that can fail in the field, behind one table so that tests can make them fail
// without privileges. Every scenery reader and writer goes through it.
struct FileOps {
    std::FILE* (*open)(const char* path, const char* mode);
    // Bytes read into buf (at most n); 0 at the end of the file; -1 on a read error.
    long long (*read)(std::FILE* f, char* buf, std::size_t n);
    // True when all n bytes were written.
    bool (*write)(std::FILE* f, const char* data, std::size_t n);
    // Closes f (flushing the stream); true when the flush and close succeeded.
    bool (*close)(std::FILE* f);
    // Flushes the file's data to the disk.
    bool (*sync)(const char* path);
    // Moves src over dst, replacing it.
    bool (*rename)(const char* src, const char* dst);
    // Size in bytes and modification time in whole seconds; false when the path cannot be queried.
    bool (*stat)(const char* path, std::int64_t& size, std::int64_t& mtime);
    // Appends n bytes of in, from offset from, to out (flushed first); true when all were copied.
    bool (*copyRange)(std::FILE* in, long long from, long long n, std::FILE* out);
};
// The operations in use. Written only by tests (between calls); read by every scenery file
// operation on whichever thread runs it.
extern FileOps g_fileOps;
// The operating system's operations (what g_fileOps holds unless a test replaced some).
FileOps systemFileOps();

// Why the last failed file operation of the calling thread failed: "cannot write <path>: <the
// system's reason>"; held is set when the target was held open by another program.
struct FileFault {
    std::string text;
    std::string reason;  // the system's reason alone
    bool held = false;
};
const FileFault& lastFileFault();
// Records a failure of a caller's own file step (what, the path and errno's reason).
void noteFileFault(const std::string& what, const std::string& path);
void clearFileFault();

// Moves a stream to a byte offset (64-bit on every platform).
bool seekTo(std::FILE* f, long long offset);
// The size of a read buffer for f from offset from to its end: one byte more than is left there
// (so that the read meeting the end needs no room made), at most cap (at least 1), and cap when
// the stream's size is unknown. Opening a small file then allocates and clears no large buffer,
// which would cost more than the reading.
std::size_t readBufferSize(std::FILE* f, long long from, std::size_t cap);

bool fileStat(const std::string& path, std::int64_t& size, std::int64_t& mtime);
bool fileExists(const std::string& path);
// True when path itself is a symbolic link (or, on Windows, another reparse point).
bool isSymlink(const std::string& path);
bool syncFile(const std::string& path);
bool replaceFile(const std::string& src, const std::string& dst);
// Copies src to dst through dst + ".stoplume-part": size-checked, flushed, then renamed over dst.
bool copyFile(const std::string& src, const std::string& dst);
// Flushes tmp to the disk and moves it over dst; on failure tmp is removed and dst untouched.
bool landTempFile(const std::string& tmp, const std::string& dst);
// Writes text to path + ".stoplume-tmp" (text mode), flushes it and moves it over path; every step
// checked. On failure the temporary file is removed and path is untouched.
bool writeFileReplacing(const std::string& path, const std::string& text);
// The whole content of a (small) file; false when it cannot be opened or read.
bool readSmallFile(const std::string& path, std::string& out);
// True when both files can be read and hold the same bytes.
bool sameContent(const std::string& a, const std::string& b);

// The size and modification time an apt.dat had right after its cut. size < 0: provisional mark.
struct CutMark {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    bool ok = false;
};
constexpr const char* kCutMarkSuffix = ".stoplume-cut";
constexpr const char* kBackupSuffix = ".stoplume-orig";
constexpr const char* kTmpSuffix = ".stoplume-tmp";
constexpr const char* kPartSuffix = ".stoplume-part";

// Writes the mark through a temporary file and a rename, so that it is never seen half-written.
void writeMark(const std::string& file, std::int64_t size, std::int64_t mtime);
CutMark readCutMark(const std::string& file);
void clearCutMark(const std::string& file);
// True while the mark still describes file (a provisional mark vouches for an hour after it was written).
bool markSays(const CutMark& mark, const std::string& file);

// The cut manifest, <plug-in folder>/ftg_manifest.json: an array of records, one per cut file.
std::string manifestPath(const std::string& pluginDir);
// The largest manifest read (the launcher writes it too).
constexpr std::size_t kManifestMaxBytes = 4u << 20;
// The records for a reader: a manifest that is missing or does not read as an array gives none.
nlohmann::json loadManifest(const std::string& pluginDir);
// The records for a change. A missing or empty manifest is an empty array; one that cannot be read
// or parsed, or is no array, is unreadable and must not be saved over (it may hold the launcher's
// records).
enum class ManifestRead { ok, missing, unreadable };
ManifestRead readManifest(const std::string& pluginDir, nlohmann::json& records);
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
CutMark manifestMark(const std::string& pluginDir, const std::string& file);

// True when one of the records has "icao" equal to icao and "owner" "launcher": the launcher cut
// that airport's scenery.
bool launcherOwns(const nlohmann::json& records, const std::string& icao);
// Member readers for manifest records that never throw (a missing or mistyped member gives the default).
std::string recordStr(const nlohmann::json& rec, const char* key);
std::int64_t recordInt(const nlohmann::json& rec, const char* key);

}  // namespace ftg
