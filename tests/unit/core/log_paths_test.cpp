// The log line, its level gate, the queue of other threads' lines, and the path and id helpers.
#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <new>
#include <regex>
#include <thread>

using testsupport::SimTest;

// Heap allocations made by the calling thread (this program's operator new counts them).
namespace {
// Being thread_local, allocations made by the worker thread in the queue test, or by any thread
// but the test's own, leave the difference measured there unchanged.
thread_local std::size_t t_allocations = 0;
}

// The replacements pair operator new with malloc and operator delete with free, which the
// compiler cannot see through when it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    // The count goes up before the allocation, so a failed request is counted too. A zero-size
    // request asks malloc for one byte, because malloc(0) may return null and operator new must
    // return a usable non-null pointer.
    ++t_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    // Failure throws std::bad_alloc instead of returning null, with no new-handler retry.
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    // Array allocations go through the counting form, so they are tallied too.
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
// The sized forms ignore the size and free like the unsized ones, so every block from malloc above
// is released with free whichever delete the compiler picks.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {
// setWallClock takes a plain function pointer, so the fixed time lives in this global, and a test
// may move it while the clock is installed, as the worker in the queue test does.
std::time_t s_fixed = 0;
std::time_t fixedClock() { return s_fixed; }

// Installs fixedClock for one scope; the destructor hands setWallClock nullptr when the scope
// ends.
struct ClockGuard {
    explicit ClockGuard(std::time_t t)
    {
        s_fixed = t;
        setWallClock(fixedClock);
    }
    ~ClockGuard() { setWallClock(nullptr); }
};

// Saves the atomic g_logLevel and puts it back at scope end, so a test's level does not carry over
// to the next.
struct LevelGuard {
    explicit LevelGuard(int l) : old(g_logLevel.load()) { g_logLevel = l; }
    ~LevelGuard() { g_logLevel = old; }
    int old;
};
}  // namespace

// The time argument is seconds since the epoch, shown as UTC: 0 is 1970-01-01 00:00:00. Each line
// ends with a newline.
TEST(LogLine, FormatIsPrefixUtcTimeTagAndText)
{
    EXPECT_EQ(formatLogLine(LOG_INFO, "x", 0), "Stoplume: 1970-01-01 00:00:00 [INFO] x\n");
    EXPECT_EQ(formatLogLine(LOG_DEBUG, "holds applied: 3", 1781870400),
              "Stoplume: 2026-06-19 12:00:00 [DEBUG] holds applied: 3\n");
}

TEST(LogLine, ControlBytesOfTheTextAreEscapedSoThatALineStaysOneLine)
{
    // text is a std::string so the first case keeps the NUL at byte 13; built from the bare
    // literal it would stop there, hence the explicit length 37.
    struct Case {
        std::string text;
        const char* shown;
    } cases[] = {
        {std::string("restored /x/a\0/Earth nav data/apt.dat", 37), "restored /x/a\\x00/Earth nav data/apt.dat"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {"tab\there \x1F\x7F", "tab\\x09here \\x1F\\x7F"},
        {"C:\\X-Plane 12\\Custom Scenery \xC3\xA9", "C:\\X-Plane 12\\Custom Scenery \xC3\xA9"},
    };
    // The control bytes shown (NUL, tab, LF, CR, 0x1F and 0x7F) become \xHH in upper-case hex,
    // while backslashes and the two UTF-8 bytes of é stay as written. The text part of the
    // formatted line equals escapeControl of the text.
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogLine(LOG_INFO, c.text, 0), std::string("Stoplume: 1970-01-01 00:00:00 [INFO] ") + c.shown + "\n");
        EXPECT_EQ(escapeControl(c.text), c.shown);
    }
}

// The simulator's airport lights on, so that the flight loop's own report stays out of these logs.
class LogTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        xpsim::setInt("sim/graphics/scenery/airport_lights_on", 1);
    }
};

TEST_F(LogTest, LevelGateWritesOnlyAtOrAboveTheSetting)
{
    xpsim::start();
    // 86400 s is one day, so the lines are stamped 1970-01-02 00:00:00.
    ClockGuard clock(86400);
    {
        LevelGuard info(LOG_INFO);
        // DEBUG ranks below INFO, so with the gate at INFO only the second call is written; the
        // next block lowers the gate and its DEBUG line passes.
        logAt(LOG_DEBUG, "hidden");
        logAt(LOG_INFO, "shown");
    }
    {
        LevelGuard debug(LOG_DEBUG);
        logAt(LOG_DEBUG, "now shown");
    }
    // Lines logged on the main thread reach the simulator log at once, without a frame, and the
    // recorded texts lack the newline formatLogLine adds.
    EXPECT_THAT(xpsim::logTextsWith("Stoplume: "), ::testing::ElementsAre("Stoplume: 1970-01-02 00:00:00 [INFO] shown",
                                                          "Stoplume: 1970-01-02 00:00:00 [DEBUG] now shown"));
}

TEST_F(LogTest, ASuppressedLineIsNeverBuiltAndAnEmptyQueueCostsNoAllocation)
{
    xpsim::start();
    LevelGuard info(LOG_INFO);
    int built = 0;
    auto text = [&] {
        ++built;
        return std::string("a DEBUG line long enough to need the heap: ") + std::to_string(built);
    };
    // SLM_LOG evaluates its text argument only when the level passes, so the DEBUG call never runs
    // the lambda.
    SLM_LOG(LOG_DEBUG, text());
    SLM_LOG(LOG_INFO, text());
    EXPECT_EQ(built, 1) << "only the written line is formatted";
    // One flush happens before the count, so any first-flush work falls outside the measured span;
    // the 100 flushes of an empty queue must then allocate nothing on this thread.
    flushLogQueue();
    const std::size_t before = t_allocations;
    for (int i = 0; i < 100; ++i)
        flushLogQueue();
    EXPECT_EQ(t_allocations - before, 0u) << "the steady frame's flush of an empty queue";
    // A line from another thread waits in the queue until a flush writes it, giving two prefixed
    // lines: the INFO one above and this one.
    std::thread([] { logAt(LOG_INFO, "from another thread"); }).join();
    flushLogQueue();
    EXPECT_EQ(xpsim::logTextsWith("Stoplume: ").size(), 2u);
}

TEST_F(LogTest, OtherThreadsLinesArriveInOrderWithTheirOwnTimeAtTheNextFrame)
{
    startEnabled();
    ClockGuard clock(1000);
    // The worker sets s_fixed before each call, so the queued lines carry 1000, 1001 and 1002 s,
    // that is 00:16:40 to 00:16:42.
    std::thread worker([] {
        for (int i = 0; i < 3; ++i) {
            s_fixed = 1000 + i;  // each line keeps the time of its call
            logAt(LOG_INFO, "worker " + std::to_string(i));
        }
    });
    worker.join();
    EXPECT_TRUE(xpsim::logTextsWith("Stoplume: ").empty()) << "nothing is written from the worker thread itself";
    // The frame drains the queue on the main thread in the order the lines were logged, which the
    // mainThread flag then shows.
    xpsim::runFrame();
    std::vector<xpsim::LogLine> lines;
    for (const xpsim::LogLine& l : xpsim::logLines())
        if (l.text.rfind("Stoplume: ", 0) == 0)
            lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].text, "Stoplume: 1970-01-01 00:16:4" + std::to_string(i) + " [INFO] worker " + std::to_string(i));
        EXPECT_TRUE(lines[i].mainThread);
    }
    stopClean();
}

TEST_F(LogTest, EveryLineReachesTheSimulatorAsOneLineFromEveryThread)
{
    startEnabled();
    // The explicit length keeps the NUL inside the string.
    const std::string nul("a\0b", 3);
    std::thread worker([&] {
        logAt(LOG_INFO, "worker " + nul);
        // logRaw's final newline ends the line; the one inside it is escaped as \x0A.
        logRaw("Stoplume: raw\nsplit\n");
    });
    worker.join();
    logAt(LOG_INFO, "main\r\nend");
    logRaw("Stoplume: raw " + nul + "\n");
    xpsim::runFrame();
    const auto texts = xpsim::logTextsWith("Stoplume: ");
    EXPECT_THAT(texts, ::testing::Contains(::testing::EndsWith("[INFO] worker a\\x00b")));
    EXPECT_THAT(texts, ::testing::Contains("Stoplume: raw\\x0Asplit"));
    EXPECT_THAT(texts, ::testing::Contains(::testing::EndsWith("[INFO] main\\x0D\\x0Aend")));
    EXPECT_THAT(texts, ::testing::Contains("Stoplume: raw a\\x00b"));
    // Built with length 2, the search set holds NUL and CR; from the literal alone it would be
    // empty.
    for (const std::string& t : texts)
        EXPECT_EQ(t.find_first_of(std::string("\0\r", 2)), std::string::npos) << t;
    stopClean();
}

TEST_F(LogTest, FullQueueDropsTheOldestAndSaysHowMany)
{
    startEnabled();
    std::thread worker([] {
        for (std::size_t i = 0; i < kLogQueueMax + 5; ++i)
            logAt(LOG_INFO, "line " + std::to_string(i));
    });
    worker.join();
    xpsim::runFrame();
    auto texts = xpsim::logTextsWith("Stoplume: ");
    ASSERT_EQ(texts.size(), kLogQueueMax + 1);
    EXPECT_THAT(texts.front(), ::testing::EndsWith("[INFO] 5 log lines dropped"));
    EXPECT_THAT(texts[1], ::testing::EndsWith("] line 5"));
    EXPECT_THAT(texts.back(), ::testing::EndsWith("] line " + std::to_string(kLogQueueMax + 4)));
    stopClean();
}

// pluginDirOf drops the file name, turns backslashes into slashes, then drops a last folder named
// lin_x64, win_x64, mac_x64 or 64; x64 and linux are kept. With no parent above it the platform
// folder stays, and a path without a slash, or an empty one, comes back unchanged.
TEST(PluginDir, CutsTheFileAndAPlatformFolder)
{
    struct Case {
        const char* xpl;
        const char* dir;
    } cases[] = {
        {"/xp/Resources/plugins/Stoplume/lin_x64/Stoplume.xpl", "/xp/Resources/plugins/Stoplume"},
        {"C:\\X-Plane 12\\Resources\\plugins\\P\\win_x64\\P.xpl", "C:/X-Plane 12/Resources/plugins/P"},
        {"/xp/plugins/P/mac_x64/P.xpl", "/xp/plugins/P"},
        {"/xp/plugins/P/64/P.xpl", "/xp/plugins/P"},
        {"/xp/plugins/P/x64/P.xpl", "/xp/plugins/P/x64"},
        {"/xp/plugins/P/linux/P.xpl", "/xp/plugins/P/linux"},
        {"lin_x64/P.xpl", "lin_x64"},
        {"P.xpl", "P.xpl"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pluginDirOf(c.xpl), c.dir) << c.xpl;
}

// The simulator folder is cut only when the path starts with it and is longer. The folder itself,
// a path elsewhere, any path with an empty folder, and /xpx, which shares only its first letters,
// all come back as given.
TEST(SystemRelative, OnlyPathsStrictlyInsideTheSimulatorFolder)
{
    struct Case {
        const char* path;
        const char* sys;
        const char* out;
    } cases[] = {
        {"/xp/Resources/plugins/S/resources/a.obj", "/xp/", "Resources/plugins/S/resources/a.obj"},
        {"/xp/", "/xp/", "/xp/"},
        {"/other/a.obj", "/xp/", "/other/a.obj"},
        {"/xp/a.obj", "", "/xp/a.obj"},
        {"/xpx", "/xp/", "/xpx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(systemRelativeTo(c.path, c.sys), c.out) << c.path;
}

TEST_F(LogTest, PluginDirAndSystemRelativeAskTheSimulator)
{
    xpsim::start();
    // Both helpers take their paths from the running simulator. The relative result shows that the
    // system folder is the tree's root, and an empty plug-in path gives an empty directory.
    EXPECT_EQ(pluginDir(), tree.pluginDir);
    EXPECT_EQ(systemRelative(tree.pluginDir + "/resources/x.obj"), "Resources/plugins/Stoplume/resources/x.obj");
    xpsim::setPluginPath("");
    EXPECT_EQ(pluginDir(), "");
}

TEST(Identifiers, NormLowerStatusKeyAndTwin)
{
    // normLower drops spaces and lowers the case but keeps a tab. statusKeyOf keeps what precedes
    // the #, or the whole id without one. isTwinId needs a non-empty stem before a lower-case
    // __rev suffix.
    EXPECT_EQ(normLower("My Pack 2"), "mypack2");
    EXPECT_EQ(normLower("A\tB"), "a\tb");
    EXPECT_EQ(statusKeyOf("A1#2"), "A1");
    EXPECT_EQ(statusKeyOf("#x"), "");
    EXPECT_EQ(statusKeyOf("A1"), "A1");
    EXPECT_TRUE(isTwinId("B__rev"));
    EXPECT_FALSE(isTwinId("__rev"));
    EXPECT_FALSE(isTwinId("B__REV"));
}

TEST(SlmAppDataDir, FollowsAppdata)
{
    const char* old = std::getenv("APPDATA");
    // getenv's pointer may not survive setenv, so the old value is copied first and put back, or
    // the variable unset, at the end.
    std::string keep = old ? old : "";
    unsetenv("APPDATA");
    // An unset or empty APPDATA gives no folder; a set one gets /Stoplume appended.
    EXPECT_EQ(slmAppDataDir(), "");
    setenv("APPDATA", "/home/u/AppData", 1);
    EXPECT_EQ(slmAppDataDir(), "/home/u/AppData/Stoplume");
    setenv("APPDATA", "", 1);
    EXPECT_EQ(slmAppDataDir(), "") << "an empty APPDATA is no folder at the root";
    if (old)
        setenv("APPDATA", keep.c_str(), 1);
    else
        unsetenv("APPDATA");
}
