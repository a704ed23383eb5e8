// Status, flush, replace and the atomic copy per platform.
#include "core/file_ops.h"

#include "core/native_path.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ftg {

namespace {

// Why the last file operation of this thread failed: the system's text, recorded by the system's
// operations where errno does not carry it, and the message built from it for the caller.
struct FaultSlot {
    std::string reason;
    bool held = false;
    FileFault fault;
    ~FaultSlot();
};
thread_local bool t_slotGone = false;
thread_local FaultSlot t_slot;
FaultSlot::~FaultSlot()
{
    t_slotGone = true;
}

// A process leaving by exit() destroys its main thread's thread-locals before the exit handlers
// run, and a host may stop the plug-in from one of them: from then on the faults go to a record
// that is never destroyed.
FaultSlot& slot()
{
    if (!t_slotGone)
        return t_slot;
    static FaultSlot* const spare = new FaultSlot;
    return *spare;
}

std::string reasonNow()
{
    const std::string& r = slot().reason;
    return r.empty() ? errnoText(errno) : r;
}

void beginOp()
{
    errno = 0;
}

bool fault(const std::string& what, const std::string& path)
{
    FaultSlot& f = slot();
    f.fault.reason = reasonNow();
    f.fault.text = what + " " + path + ": " + f.fault.reason;
    f.fault.held = f.held;
    f.reason.clear();
    f.held = false;
    return false;
}

std::FILE* sysOpen(const char* path, const char* mode)
{
    return openFile(path, mode);
}

long long sysRead(std::FILE* f, char* buf, std::size_t n)
{
    const std::size_t got = std::fread(buf, 1, n, f);
    if (got == 0 && std::ferror(f))
        return -1;
    return static_cast<long long>(got);
}

bool sysWrite(std::FILE* f, const char* data, std::size_t n)
{
    return std::fwrite(data, 1, n, f) == n;
}

bool sysClose(std::FILE* f)
{
    return std::fclose(f) == 0;
}

#if defined(_WIN32)
bool sysSync(const char* path)
{
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        slot().reason = winErrorText(GetLastError());
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    if (!ok)
        slot().reason = winErrorText(GetLastError());
    CloseHandle(h);
    return ok;
}

// A refused move: is the target held by another program (worth waiting for, and worth telling the
// user to close it) or may this user not replace it at all? A read-only target, a folder in its
// place or one that denies the change refuse with "access denied", and so do a DLL another program
// has loaded and a reader without delete sharing; an open for writing and deleting that shares
// everything tells them apart, as only a file in use refuses it as a sharing violation.
bool targetHeld(const std::wstring& dst, DWORD err)
{
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        return true;
    if (err != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attrs = GetFileAttributesW(dst.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY))
        return false;
    HANDLE h = CreateFileW(dst.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD openErr = GetLastError();
    return openErr == ERROR_SHARING_VIOLATION || openErr == ERROR_LOCK_VIOLATION;
}

// A reader that opened the target without delete sharing (as the C library's fopen does) makes the
// move fail for as long as it holds the file; such readers are brief, so the move is tried a few
// more times, for at most 150 ms in all. A target this user may not replace is not waited for.
bool sysRename(const char* src, const char* dst)
{
    const std::wstring wsrc = widen(src), wdst = widen(dst);
    DWORD waitMs = 10;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wsrc.c_str(), wdst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD err = GetLastError();
        const bool held = targetHeld(wdst, err);
        if (!held || attempt == 4) {
            slot().reason = held ? "held by another program (" + winErrorText(err) + ")" : winErrorText(err);
            slot().held = held;
            return false;
        }
        Sleep(waitMs);
        waitMs *= 2;
    }
}

bool sysStat(const char* path, std::int64_t& size, std::int64_t& mtime)
{
    struct _stat st;  // the 32-bit size field, as the Windows build reads it
    if (_wstat(widen(path).c_str(), &st) != 0)
        return false;
    size = static_cast<std::int64_t>(st.st_size);
    mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}
#else
bool sysSync(const char* path)
{
    const int fd = ::open(path, O_RDWR);
    if (fd < 0)
        return false;
#if defined(__APPLE__)
    // A plain fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC reaches the platter.
    int rc = ::fcntl(fd, F_FULLFSYNC);
    if (rc == -1)
        rc = ::fsync(fd);
#else
    const int rc = ::fsync(fd);
#endif
    ::close(fd);
    return rc == 0;
}

bool sysRename(const char* src, const char* dst)
{
    return std::rename(src, dst) == 0;
}

bool sysStat(const char* path, std::int64_t& size, std::int64_t& mtime)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    size = static_cast<std::int64_t>(st.st_size);
    mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}
#endif

// The portable copy: reads and writes through the table, so that its faults reach it too.
bool copyRangeByBuffer(std::FILE* in, long long from, long long n, std::FILE* out)
{
    if (!seekTo(in, from))
        return false;
    std::vector<char> buf(static_cast<std::size_t>(std::min<long long>(n, 4 << 20)));
    while (n > 0) {
        const long long got = readUnlessStopped(in, buf.data(), static_cast<std::size_t>(std::min<long long>(n, buf.size())));
        if (got <= 0 || !g_fileOps.write(out, buf.data(), static_cast<std::size_t>(got)))
            return false;
        n -= got;
    }
    return true;
}

bool sysCopyRange(std::FILE* in, long long from, long long n, std::FILE* out)
{
#if defined(__linux__)
    // In the kernel, as cp does it; the stream's own buffer is emptied first.
    if (std::fflush(out) != 0)
        return false;
    loff_t off = from;
    long long left = n;
    // In blocks, so that a stop waits for one block and not for the whole range.
    constexpr long long kBlock = 8 << 20;
    while (left > 0) {
        if (stopRequested()) {
            errno = ECANCELED;
            return false;
        }
        const ssize_t done = ::copy_file_range(::fileno(in), &off, ::fileno(out), nullptr,
                                               static_cast<std::size_t>(std::min(left, kBlock)), 0);
        if (done <= 0)
            break;
        left -= done;
    }
    if (left == 0)
        return true;
    return copyRangeByBuffer(in, from + (n - left), left, out);
#else
    return copyRangeByBuffer(in, from, n, out);
#endif
}

// Reads until n bytes or the end of the file; -1 on a read error.
long long readUpTo(std::FILE* f, char* buf, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const long long r = g_fileOps.read(f, buf + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(got);
}

// The backstop under every caller: a path holding a NUL names another file than it spells, so it
// is refused (the log shows the byte escaped when the fault is logged).
bool refusedPath(const std::string& path)
{
    if (!pathHoldsNul(path))
        return false;
    slot().reason = "the path holds a NUL byte";
    fault("refused", path);
    errno = EINVAL;
    return true;
}

void removeQuietly(const std::string& path)
{
    removeFile(path);
}

}  // namespace

FileOps systemFileOps()
{
    return FileOps{sysOpen, sysRead, sysWrite, sysClose, sysSync, sysRename, sysStat, sysCopyRange};
}

FileOps g_fileOps = systemFileOps();

const FileFault& lastFileFault()
{
    return slot().fault;
}

void noteFileFault(const std::string& what, const std::string& path)
{
    fault(what, path);
}

void clearFileFault()
{
    slot().fault = FileFault{};
}

bool seekTo(std::FILE* f, long long offset)
{
#if defined(_WIN32)
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}  // namespace

void watchStop(const std::atomic<bool>* flag)
{
    t_stop = flag;
}

bool stopRequested()
{
    return t_stop && t_stop->load();
}

long long readUnlessStopped(std::FILE* f, char* buf, std::size_t n)
{
    if (stopRequested()) {
        errno = ECANCELED;
        return -1;
    }
    return g_fileOps.read(f, buf, n);
}

std::size_t readBufferSize(std::FILE* f, long long from, std::size_t cap)
{
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0)
        return cap;
#else
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0)
        return cap;
#endif
    const long long left = std::max(0LL, static_cast<long long>(st.st_size) - std::max(0LL, from));
    return static_cast<std::size_t>(std::min(left, static_cast<long long>(cap) - 1)) + 1;
}

bool fileStat(const std::string& path, std::int64_t& size, std::int64_t& mtime)
{
    if (pathHoldsNul(path)) {
        errno = EINVAL;
        return false;
    }
    return g_fileOps.stat(path.c_str(), size, mtime);
}

FileStamp fileStampNow(const std::string& path)
{
    FileStamp s;
    s.exists = fileStat(path, s.size, s.mtime);
    s.at = std::time(nullptr);
    return s;
}

bool unchangedSince(const FileStamp& then, const FileStamp& now)
{
    if (then.exists != now.exists)
        return false;
    return !now.exists || (then.size == now.size && then.mtime == now.mtime && now.mtime < std::int64_t(then.at));
}

bool fileExists(const std::string& path)
{
    std::int64_t size = 0, mtime = 0;
    return fileStat(path, size, mtime);
}

bool isSymlink(const std::string& path)
{
    if (pathHoldsNul(path))
        return false;
#if defined(_WIN32)
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

bool syncFile(const std::string& path)
{
    if (refusedPath(path))
        return false;
    return g_fileOps.sync(path.c_str());
}

bool replaceFile(const std::string& src, const std::string& dst)
{
    if (refusedPath(src) || refusedPath(dst))
        return false;
    return g_fileOps.rename(src.c_str(), dst.c_str());
}

bool copyFile(const std::string& src, const std::string& dst)
{
    beginOp();
    if (refusedPath(src) || refusedPath(dst))
        return false;
    const std::string part = dst + kPartSuffix;
    std::int64_t srcSize = 0, srcTime = 0;
    if (!fileStat(src, srcSize, srcTime))
        return fault("cannot read", src);
    std::FILE* in = g_fileOps.open(src.c_str(), "rb");
    if (!in)
        return fault("cannot open", src);
    std::FILE* out = g_fileOps.open(part.c_str(), "wb");
    if (!out) {
        fault("cannot create", part);
        g_fileOps.close(in);
        removeQuietly(part);
        return false;
    }
    std::vector<char> buf(readBufferSize(in, 0, 1 << 20));
    bool ok = true;
    for (;;) {
        const long long got = readUnlessStopped(in, buf.data(), buf.size());
        if (got < 0) {
            ok = fault("cannot read", src);
            break;
        }
        if (got == 0)
            break;
        if (!g_fileOps.write(out, buf.data(), static_cast<std::size_t>(got))) {
            ok = fault("cannot write", part);
            break;
        }
    }
    g_fileOps.close(in);
    if (!g_fileOps.close(out) && ok)
        ok = fault("cannot write", part);
    std::int64_t partSize = -1, partTime = 0;
    if (ok && !fileStat(part, partSize, partTime))
        ok = fault("cannot read", part);
    if (ok && partSize != srcSize) {
        slot().reason = std::to_string(partSize) + " of " + std::to_string(srcSize) + " bytes landed (is the disk full?)";
        ok = fault("cannot write", part);
    }
    if (!ok) {
        removeQuietly(part);
        return false;
    }
    return landTempFile(part, dst);
}

bool landTempFile(const std::string& tmp, const std::string& dst)
{
    if (refusedPath(tmp) || refusedPath(dst))
        return false;
    if (!syncFile(tmp))
        fault("cannot flush", tmp);
    else if (!replaceFile(tmp, dst))
        fault("cannot move " + tmp + " over", dst);
    else
        return true;
    removeQuietly(tmp);
    return false;
}

bool writeFileReplacing(const std::string& path, const std::string& text)
{
    beginOp();
    if (refusedPath(path))
        return false;
    const std::string tmp = path + kTmpSuffix;
    std::FILE* f = g_fileOps.open(tmp.c_str(), "w");
    if (!f)
        return fault("cannot create", tmp);
    bool ok = g_fileOps.write(f, text.data(), text.size()) || fault("cannot write", tmp);
    if (!g_fileOps.close(f) && ok)
        ok = fault("cannot write", tmp);
    if (!ok) {
        removeQuietly(tmp);
        return false;
    }
    return landTempFile(tmp, path);
}

bool readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes)
{
    beginOp();
    out.clear();
    if (refusedPath(path))
        return false;
    std::FILE* f = g_fileOps.open(path.c_str(), "rb");
    if (!f)
        return fault("cannot open", path);
    char buf[65536];
    bool ok = true;
    for (;;) {
        // Never more than one byte past the bound: a small bound reads a small file.
        const std::size_t room = maxBytes - out.size();
        const long long got = g_fileOps.read(f, buf, room < sizeof buf ? room + 1 : sizeof buf);
        if (got < 0)
            ok = fault("cannot read", path);
        if (got <= 0)
            break;
        if (static_cast<std::size_t>(got) > maxBytes - out.size()) {
            slot().reason = "larger than " + std::to_string(maxBytes) + " bytes";
            ok = fault("cannot read", path);
            out.clear();
            break;
        }
        out.append(buf, static_cast<std::size_t>(got));
    }
    g_fileOps.close(f);
    return ok;
}

bool readRegularFile(const std::string& path, std::string& out, std::size_t maxBytes, bool* absent)
{
    beginOp();
    out.clear();
    if (absent)
        *absent = false;
    if (refusedPath(path))
        return false;
#if defined(_WIN32)
    struct _stat64 st;
    const bool found = _wstat64(widen(path).c_str(), &st) == 0;
    const bool regular = found && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    const bool found = ::stat(path.c_str(), &st) == 0;
    const bool regular = found && S_ISREG(st.st_mode);
#endif
    if (!found) {
        if (absent)
            *absent = errno == ENOENT;
        return fault("cannot open", path);
    }
    if (!regular) {
        slot().reason = "not a regular file";
        return fault("cannot read", path);
    }
    if (!readSmallFile(path, out, maxBytes)) {
        if (absent)
            *absent = errno == ENOENT;  // removed between the two looks
        return false;
    }
    return true;
}

bool sameContent(const std::string& a, const std::string& b)
{
    std::int64_t sizeA = 0, sizeB = 0, t = 0;
    if (!fileStat(a, sizeA, t) || !fileStat(b, sizeB, t) || sizeA != sizeB)
        return false;
    std::FILE* fa = g_fileOps.open(a.c_str(), "rb");
    std::FILE* fb = fa ? g_fileOps.open(b.c_str(), "rb") : nullptr;
    bool same = fa && fb;
    std::vector<char> bufA(same ? readBufferSize(fa, 0, 1 << 20) : 0), bufB(bufA.size());
    while (same) {
        const long long gotA = readUpTo(fa, bufA.data(), bufA.size());
        const long long gotB = readUpTo(fb, bufB.data(), bufB.size());
        if (gotA < 0 || gotA != gotB || std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(gotA)) != 0)
            same = false;
        else if (gotA == 0)
            break;
    }
    if (fa)
        g_fileOps.close(fa);
    if (fb)
        g_fileOps.close(fb);
    return same;
}

}  // namespace ftg
