// Durable file operations: status, flush, replace and the atomic copy per platform, behind one
// table of operations that tests can make fail; every file the plug-in rewrites goes through them.
// Every operation refuses a path that holds a NUL byte (pathHoldsNul), whatever its caller: the
// backstop under the readers that refuse one where it enters.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace ftg {

constexpr const char* kTmpSuffix = ".stoplume-tmp";
constexpr const char* kPartSuffix = ".stoplume-part";

// The file operations that can fail in the field, behind one table so that tests can make them fail
// without privileges. Every reader and writer of the
// scenery, the manifest and the settings goes through it.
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
// The operations in use. Written only by tests (between calls); read by every file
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

// The stop flag that the calling thread's long file work (a scan or a cut of a large apt.dat) looks
// at between the blocks it reads and copies; null for none (a restore always runs to its end). The
// reads and copies below fail, errno ECANCELED, once it is up.
void watchStop(const std::atomic<bool>* flag);
bool stopRequested();
// g_fileOps.read, failing (-1, errno ECANCELED) once the calling thread's stop flag is up.
long long readUnlessStopped(std::FILE* f, char* buf, std::size_t n);

// Moves a stream to a byte offset (64-bit on every platform).
bool seekTo(std::FILE* f, long long offset);
// The size of a read buffer for f from offset from to its end: one byte more than is left there
// (so that the read meeting the end needs no room made), at most cap (at least 1), and cap when
// the stream's size is unknown. Opening a small file then allocates and clears no large buffer,
// which would cost more than the reading.
std::size_t readBufferSize(std::FILE* f, long long from, std::size_t cap);

bool fileStat(const std::string& path, std::int64_t& size, std::int64_t& mtime);
// What a look at a file found: whether it stood, its size and modification time, and the
// wall-clock second of the look (the file system's clock, not the plug-in's timer seam).
struct FileStamp {
    bool exists = false;
    std::int64_t size = 0, mtime = 0;
    std::time_t at = 0;
};
FileStamp fileStampNow(const std::string& path);
// The file has not changed since the look that found then, now found by a later look: the same
// presence, size and modification time, and that time was already past at the earlier look (a
// rewrite of the same size within that second could keep both).
bool unchangedSince(const FileStamp& then, const FileStamp& now);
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
// The whole content of a (small) file; false when it cannot be opened or read, or holds more than
// maxBytes bytes (then out holds none, and no more than that was read).
bool readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes = static_cast<std::size_t>(-1));
// readSmallFile of a regular file only (a link to one included): a device, a pipe or a folder is
// refused unopened. absent (when given) tells a missing file from one that cannot be read.
bool readRegularFile(const std::string& path, std::string& out, std::size_t maxBytes, bool* absent = nullptr);
// True when both files can be read and hold the same bytes.
bool sameContent(const std::string& a, const std::string& b);

}  // namespace ftg
