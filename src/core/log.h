// The one logging function of the plug-in, callable from every thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>

enum LogLevel { LOG_DEBUG = 0, LOG_INFO = 1 };

// Minimum level written (setting log_level, kDefaultLogLevel until set). Written by the settings
// loader and the panel; read by every thread.
extern std::atomic<int> g_logLevel;
constexpr int kDefaultLogLevel = LOG_INFO;

// Writes "Stoplume: <UTC time> [DEBUG|INFO] <text>\n" when level >= g_logLevel. On the main thread
// the line goes straight to the simulator's log; on any other thread it is formatted at the call
// and queued for the flight loop, since the simulator must only be called from its main thread.
void logAt(int level, const std::string& text);

// Whether lines of this level are written now.
inline bool logOn(int level)
{
    return level >= g_logLevel.load(std::memory_order_relaxed);
}

// logAt whose text is built only when the level is written: use it wherever the text is formatted
// or concatenated, so that a suppressed DEBUG line costs one load and a compare.
#define SLM_LOG(level, text)          \
    do {                              \
        if (logOn(level))             \
            logAt((level), (text));   \
    } while (0)

// Hands a finished line (with its own prefix and newline) to the simulator's log, queued off the
// main thread like logAt's lines. Control bytes before its final newline are escaped.
void logRaw(const std::string& line);

// The text with every control byte (below 0x20, and 0x7F) written as \xNN: what logAt does to its
// message, for callers that show outside text (a path from a file) in a message of their own.
std::string escapeControl(const std::string& text);

// Builds one log line exactly as logAt writes it, with the given time; control bytes in the text
// are escaped (escapeControl), so that every line stays one line.
std::string formatLogLine(int level, const std::string& text, std::time_t when);

// Writes the queued lines of other threads, in order. Main thread only: the flight loop calls it
// first thing each frame, stop and disable after their joins.
void flushLogQueue();

// Remembers the calling thread as the simulator's main thread (XPluginStart calls it).
void setMainThread();
bool onMainThread();

// Lines the queue holds at most; when full the oldest go and one line says how many were dropped.
constexpr std::size_t kLogQueueMax = 1000;
