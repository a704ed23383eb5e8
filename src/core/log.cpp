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
    line += text;
    line += '\n';
    return line;
}

void logRaw(const std::string& line)
{
    if (onMainThread())
        XPLMDebugString(line.c_str());
    else
        queueLine(line);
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
