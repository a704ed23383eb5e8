// Paths as the operating system takes them. Every path in the plug-in is UTF-8 (the simulator hands
// them over so); the Windows forms convert it once, here, and call the wide functions, because the
// narrow ones read bytes in the ANSI code page and lose every letter outside it. Also the system's
// own text for a failure, for messages that say why a file operation failed.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// The system's text for a Win32 error code (GetLastError), without the trailing full stop.
std::string winErrorText(unsigned long code);
#endif

// A UTF-8 path for std::filesystem and the file streams (which would read a narrow name in the
// ANSI code page on Windows).
std::filesystem::path nativePath(const std::string& utf8);
// True when the path holds a NUL byte. The system reads a path only up to its first NUL, so such a
// path names another file than the one it spells (an apt.dat's ".stoplume-tmp" beside it would be
// the apt.dat itself): every file operation of the plug-in refuses it.
bool pathHoldsNul(const std::string& path);
// fopen, remove and mkdir of a UTF-8 path; each refuses a path that holds a NUL (errno EINVAL). removeFile leaves errno as it was: it mostly cleans up
// after a failure whose reason is still to be reported.
std::FILE* openFile(const std::string& path, const char* mode);
bool removeFile(const std::string& path);
bool makeDir(const std::string& path);
// An environment variable's value as UTF-8; empty when it is unset.
std::string envVar(const char* name);
// The system's text for an errno value.
std::string errnoText(int err);
