/*
 * Gives file opening, removal, directory creation and environment reads a UTF-8 string interface.
 * On Windows each string is widened to UTF-16 and passed to the wide runtime calls; elsewhere it
 * goes unchanged to the narrow calls. Every file operation first refuses a path holding a NUL
 * byte. Two helpers turn a Win32 code or an errno value into words for messages.
 */
#include "core/native_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <direct.h>
#else
#include <sys/stat.h>
#endif

bool pathHoldsNul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

#if defined(_WIN32)
std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The first call, with no buffer, returns the length needed in wide characters; the second
    // fills the string. A failed conversion (n <= 0) yields an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& utf16)
{
    if (utf16.empty())
        return std::string();
    // Same two-pass length-then-fill scheme as widen, in the other direction.
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string winErrorText(unsigned long code)
{
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates buf, which is why it is released
    // with LocalFree.
    std::string text = n && buf ? narrow(std::wstring(buf, n)) : std::string();
    if (buf)
        LocalFree(buf);
    // Trailing line ends, spaces and full stops are trimmed: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // With no system text the code alone is given, as "error 5".
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::filesystem::path nativePath(const std::string& utf8)
{
    return std::filesystem::path(widen(utf8));
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    if (pathHoldsNul(path)) {
        errno = EINVAL;
        return nullptr;
    }
    // The mode is widened too, since _wfopen takes both arguments as wide strings.
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool removeFile(const std::string& path)
{
    if (pathHoldsNul(path))
        return false;
    // errno is saved and put back around the remove, so a caller's earlier failure reason survives
    // the cleanup.
    const int err = errno;
    const bool ok = _wremove(widen(path).c_str()) == 0;
    errno = err;
    return ok;
}

bool makeDir(const std::string& path)
{
    if (pathHoldsNul(path)) {
        errno = EINVAL;
        return false;
    }
    return _wmkdir(widen(path).c_str()) == 0;
}

std::string envVar(const char* name)
{
    const wchar_t* v = _wgetenv(widen(name).c_str());
    return v ? narrow(v) : std::string();
}
#else
std::filesystem::path nativePath(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    if (pathHoldsNul(path)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path.c_str(), mode);
}

bool removeFile(const std::string& path)
{
    // Unlike openFile and makeDir, the refusal sets no errno, in keeping with removeFile leaving
    // errno as it was.
    if (pathHoldsNul(path))
        return false;
    const int err = errno;
    const bool ok = std::remove(path.c_str()) == 0;
    errno = err;
    return ok;
}

bool makeDir(const std::string& path)
{
    if (pathHoldsNul(path)) {
        errno = EINVAL;
        return false;
    }
    // The new folder's mode 0755 is further narrowed by the process umask.
    return ::mkdir(path.c_str(), 0755) == 0;
}

std::string envVar(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
#endif

std::string errnoText(int err)
{
    // An errno of 0 gives "unknown error" rather than strerror(0).
    return err ? std::strerror(err) : "unknown error";
}
