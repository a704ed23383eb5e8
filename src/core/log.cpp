// logAt and the queue that carries other threads' log lines to the main thread.
#include "core/log.h"

#include "core/clock.h"

#include <XPLMUtilities.h>

#include <deque>
#include <mutex>
#include <thread>

std::atomic<int> g_logLevel{kDefaultLogLevel};

namespace {
const char* const LOG_TAG[] = {"DEBUG", "INFO"};

std::mutex s_queueMtx;
std::deque<std::string> s_queue;  // finished lines from other threads, oldest first
std::size_t s_dropped = 0;         // lines lost to the bound since the last flush
// Raised under s_queueMtx with each queued line and lowered under it by the flush that takes them,
// so that the usual frame reads one atomic and takes no lock.
std::atomic<bool> s_queued{false};

std::atomic<std::thread::id> s_mainThread{std::thread::id()};

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Appends text with every control byte written as \xNN, so that a NUL (where the simulator's log
// would stop reading) or a line end from a file or the service cannot cut or split a line.
void appendEscaped(std::string& out, const char* p, std::size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (!isControl(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

void queueLine(std::string line)
{
    std::lock_guard<std::mutex> lk(s_queueMtx);
    if (s_queue.size() >= kLogQueueMax) {
        s_queue.pop_front();
        ++s_dropped;
    }
    s_queue.push_back(std::move(line));
    s_queued.store(true, std::memory_order_release);
}
}  // namespace

void setMainThread()
{
    s_mainThread.store(std::this_thread::get_id());
}

bool onMainThread()
{
    return s_mainThread.load() == std::this_thread::get_id();
}

std::string formatLogLine(int level, const std::string& text, std::time_t when)
{
    std::tm tmv{};
#if defined(_WIN32)
    gmtime_s(&tmv, &when);
#else
    gmtime_r(&when, &tmv);
#endif
    char stamp[24] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    const char* tag = LOG_TAG[level <= LOG_DEBUG ? 0 : 1];
    std::string line;
    line.reserve(text.size() + 48);
    line += "Stoplume: ";
    line += stamp;
    line += " [";
    line += tag;
    line += "] ";
    appendEscaped(line, text.data(), text.size());
    line += '\n';
    return line;
}

std::string escapeControl(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text.data(), text.size());
    return out;
}

void logRaw(const std::string& line)
{
    // A finished line keeps its one final line end; anything else of control is escaped.
    const std::size_t body = (!line.empty() && line.back() == '\n') ? line.size() - 1 : line.size();
    bool clean = true;
    for (std::size_t i = 0; i < body && clean; ++i)
        clean = !isControl(static_cast<unsigned char>(line[i]));
    std::string safe;
    if (!clean) {
        safe.reserve(line.size() + 8);
        appendEscaped(safe, line.data(), body);
        safe += '\n';
    }
    const std::string& out = clean ? line : safe;
    if (onMainThread())
        XPLMDebugString(out.c_str());
    else
        queueLine(out);
}

void logAt(int level, const std::string& text)
{
    if (!logOn(level))
        return;
    logRaw(formatLogLine(level, text, wallNow()));
}

void flushLogQueue()
{
    if (!s_queued.load(std::memory_order_acquire))
        return;  // the usual frame: nothing to write, no lock, nothing allocated
    std::unique_lock<std::mutex> lk(s_queueMtx);
    s_queued.store(false, std::memory_order_relaxed);
    std::deque<std::string> lines;
    lines.swap(s_queue);
    const std::size_t dropped = s_dropped;
    s_dropped = 0;
    lk.unlock();
    if (dropped > 0)
        XPLMDebugString(formatLogLine(LOG_INFO, std::to_string(dropped) + " log lines dropped", wallNow()).c_str());
    for (const std::string& l : lines)
        XPLMDebugString(l.c_str());
}
