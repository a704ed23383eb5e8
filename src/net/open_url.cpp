// The opener of web pages: the desktop's own opener program, spawned with the address as its one
// argument, so that no text of the address is ever read by a shell.
#include "core/log.h"
#include "core/native_path.h"
#include "net/http.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <string>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace net {
namespace {
#ifdef _WIN32
// The shell's open verb hands a web address to the default browser (openUrl lets only http:// and
// https:// addresses through: the verb would also start a program named by a path).
void spawnOpener(const std::string& cleanUrl)
{
    if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(cleanUrl).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
        logAt(LOG_INFO, "web page not opened: the shell could not open it (error " + std::to_string(GetLastError()) + ")");
}
#else
// Openers spawned and not yet reaped (main thread): reapOpeners, every frame, waits for none of
// them; one left behind at the end of the process is reaped by the system.
std::vector<pid_t> s_openers;

void spawnOpener(const std::string& cleanUrl)
{
    std::vector<std::string> args = openerArgv(cleanUrl);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return;
    }
    // the opener and whatever it starts (the browser, when none ran yet) get nothing of ours:
    // no standard streams and, where the platform can, none of the simulator's open files
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    if (rc == 0)
        s_openers.push_back(pid);
    else  // the address stays out of the log: its query may carry a pairing code
        logAt(LOG_INFO, std::string("web page not opened: ") + argv[0] + " could not be started (" + std::strerror(rc) + ")");
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
}
#endif

UrlOpener g_opener = spawnOpener;  // main thread (openUrl) and tests
}  // namespace

std::string openerUrl(const std::string& url)
{
    std::string clean;
    clean.reserve(url.size());
    for (char c : url) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || c == '"' || c == '\'' || c == '\\')
            continue;
        clean += c;
    }
    return clean;
}

std::vector<std::string> openerArgv(const std::string& cleanUrl)
{
#ifdef __APPLE__
    return {"open", cleanUrl};
#else
    return {"xdg-open", cleanUrl};
#endif
}

void reapOpeners()
{
#ifndef _WIN32
    if (s_openers.empty())
        return;  // the usual frame: no browser was started
    s_openers.erase(std::remove_if(s_openers.begin(), s_openers.end(),
                                   [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                    s_openers.end());
#endif
}

void setUrlOpener(UrlOpener opener)
{
    g_opener = opener ? opener : spawnOpener;
}

void openUrl(const std::string& url)
{
    const std::string clean = openerUrl(url);
    if (clean.rfind("http://", 0) != 0 && clean.rfind("https://", 0) != 0) {
        logAt(LOG_INFO, "web page not opened: its address is not http:// or https://");
        return;
    }
    g_opener(clean);
}

}  // namespace net
