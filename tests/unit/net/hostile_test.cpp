// The plug-in in xpsim against a hostile web service on loopback (hostile_service.py), one way of
// misbehaving per case: it must refuse what it cannot use with one clear line, keep its frames
// bounded, and stop at once, also when the stop comes while the network thread works on a large
// answer. Each case prints its peak memory and, where it applies, its stop time and worst frame
// (figures; the time targets live in the benchmarks).
#include "scene/apply_net.h"
#include "sim_fixture.h"
#include "stub_service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

using testsupport::StubService;
namespace fs = std::filesystem;

namespace {
double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sanitized builds run several times slower, and free memory slowest of all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSanitizerSlowdown = 6.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double kSanitizerSlowdown = 6.0;
#else
constexpr double kSanitizerSlowdown = 1.0;
#endif
#else
constexpr double kSanitizerSlowdown = 1.0;
#endif

// The processor time the network thread may still spend once the stop flag is up: what is left of
// a step that looks at the flag (a value parsed, a piece written, an element dumped) and freeing
// what the step had built. The whole of a step that does not look at it is several times this.
// Processor time stretches far less than the stop's wall time on a busy machine, but it does
// stretch, most of all in freeing: a parse stopped halfway frees the large document it had built
// (30 ms alone, 55 ms beside a whole suite), where a whole parse that does not look at the flag
// costs 500 ms and more; a transfer has nothing of that size to free.
constexpr double kStopCpuMs = 40.0 * kSanitizerSlowdown;
constexpr double kStopCpuParseMs = 150.0 * kSanitizerSlowdown;

// The network thread ("Stoplume-net") of this process: its processor time in ms so far, from the
// kernel's schedstat (updated at least every scheduler tick), or -1 once the thread has ended.
struct WorkerClock {
    std::string stat;

    static WorkerClock find()
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
            std::string name;
            std::getline(std::ifstream(e.path() / "comm"), name);
            if (name == "Stoplume-net")
                return WorkerClock{(e.path() / "schedstat").string()};
        }
        return WorkerClock{};
    }
    double ms() const
    {
        unsigned long long ns = 0;
        std::ifstream f(stat);
        return f >> ns ? static_cast<double>(ns) / 1e6 : -1.0;
    }
};

class Hostile : public testsupport::SimTest {
protected:
    std::unique_ptr<StubService> svc;

    void TearDown() override
    {
        const long peakMiB = peakKiB() / 1024;
        std::cout << "[figure] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": peak memory " << peakMiB << " MiB\n";
        testsupport::SimTest::TearDown();
    }
    static long peakKiB()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    }

    // Starts the service in its mode and the plug-in following it at the default log level.
    bool start(const std::string& mode, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{std::string(STOPLUME_SOURCE_DIR) + "/tests/unit/net/hostile_service.py", "--mode",
                                      mode};
        args.insert(args.end(), extra.begin(), extra.end());
        svc = std::make_unique<StubService>(args);
        if (!svc->running())
            return false;
        const std::string res = tree.pluginDir + "/resources/";
        fs::create_directories(res);
        for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
            if (e.path().extension() == ".obj" || e.path().extension() == ".png")
                fs::copy_file(e.path(), res + e.path().filename().string(), fs::copy_options::overwrite_existing);
        std::ofstream(res + "settings.json") << R"({"server_enabled": true, "server_host": "127.0.0.1", "server_port": )"
                                             << svc->port << R"(, "log_level": 1})";
        xpsim::installAirportLights(tree);
        xpsim::setFlatTerrain(100.0);
        xpsim::setDouble("sim/flightmodel/position/latitude", 50.0333);
        xpsim::setDouble("sim/flightmodel/position/longitude", 8.5706);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 5.0f);
        startEnabled();
        return true;
    }
    // Frames of 0.1 s simulator time (the light objects load after 5 s) until done or the wait runs out.
    static ::testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what,
                                               double* worstFrameMs = nullptr)
    {
        return testsupport::waitUntil(done, what, testsupport::kWaitLimit, [&] {
            const auto f0 = std::chrono::steady_clock::now();
            xpsim::runFrame(0.1f);
            if (worstFrameMs)
                *worstFrameMs = std::max(*worstFrameMs, 1000.0 * secondsSince(f0));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    static bool logHas(const std::string& part)
    {
        for (const std::string& l : xpsim::logTexts())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    static ::testing::AssertionResult runUntilLogged(const std::string& part)
    {
        return runUntil([&] { return logHas(part); }, "the log line \"" + part + "\"");
    }
    int requestsSeen(const char* kind) { return svc->call("/_hostile/count").value(kind, -1); }
    // Stops the plug-in: no rule broken, nothing left, and no request sent once the stop began;
    // justBefore runs right before it.
    // The count taken before it is exact only while the worker's one request is under way at the
    // service, every earlier one answered: the case's own held transfer, or holdThenStop's.
    void stopPromptly(const std::function<void()>& justBefore = nullptr)
    {
        const int before = requestsSeen("all");
        if (justBefore)
            justBefore();
        const auto t0 = std::chrono::steady_clock::now();
        stopClean();
        const double secs = secondsSince(t0);
        std::cout << "[figure] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": stop took "
                  << secs << " s\n";
        EXPECT_LT(secs, 3.0) << "the transfer in progress was not aborted";
        EXPECT_EQ(requestsSeen("all"), before) << "no retry and no full fetch after the stop";
    }
    // For a worker that cycles freely: the plug-in is disabled first (with many holds its teardown
    // can outlast a cycle, during which the worker rightly goes on), then the service holds the
    // worker's next request open, and the stop comes while it is held.
    void holdThenStop()
    {
        xpsim::disable();
        svc->call("/_hostile/hold");
        ASSERT_TRUE(testsupport::waitUntil([&] { return requestsSeen("held") >= 1; },
                                           "a request of the worker held open by the service"));
        stopPromptly();
    }
    // The link's lost line names the reason; the plug-in lives on and stops at once.
    void expectLinkLost(const std::string& mode, const std::vector<std::string>& args, const std::string& why)
    {
        if (!start(mode, args))
            GTEST_SKIP() << "the hostile service did not start";
        EXPECT_TRUE(runUntilLogged("web service link lost: " + why));
        holdThenStop();
    }
    // The stop comes settleMs after the first request of the kind ("live", "nearest") arrived.
    void expectStopDuring(const std::string& mode, const char* kind, int settleMs)
    {
        if (!start(mode))
            GTEST_SKIP() << "the hostile service did not start";
        ASSERT_TRUE(runUntil([&] { return requestsSeen(kind) >= 1; }, std::string("the first request of kind ") + kind));
        // a moment into the transfer, which the service holds open for seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        stopPromptly();
    }
    // The stop comes while the network thread works on the one answer the gated service lets
    // through: once the service has sent what `when` names ("sending": the first piece is with the
    // plug-in; "sent": the whole answer) and the thread has worked on it for intoMs of processor
    // time. Bounded: the stop's wall time (generously) and the thread's processor time after the
    // flag rose (kStopCpuMs).
    void expectStopInsideStep(const std::string& mode, std::vector<std::string> args, const char* when, double intoMs,
                              double cpuBoundMs = kStopCpuMs)
    {
        args.push_back("--gate");
        if (!start(mode, args))
            GTEST_SKIP() << "the hostile service did not start";
        ASSERT_TRUE(runUntil([&] { return requestsSeen("gated") >= 1; }, "the worker's nearest request at the gate"));
        const WorkerClock clock = WorkerClock::find();
        if (clock.ms() < 0)
            GTEST_SKIP() << "no schedstat for the network thread";
        svc->call("/_hostile/go");
        ASSERT_TRUE(testsupport::waitUntil([&] { return requestsSeen(when) >= 1; }, std::string("the answer ") + when));
        const double at = clock.ms();
        ASSERT_TRUE(testsupport::waitUntil([&] { return clock.ms() >= at + intoMs; }, "the network thread at work",
                                           testsupport::kWaitLimit, [] { std::this_thread::yield(); }));
        // the thread's last figure before it ends is its total
        double stopAt = -1, last = -1;
        std::atomic<bool> watching{true};
        std::thread watch;
        stopPromptly([&] {
            stopAt = last = clock.ms();
            watch = std::thread([&] {
                for (double v; (v = clock.ms()) >= 0 && watching.load();)
                    last = v;
            });
        });
        watching.store(false);
        watch.join();
        const double after = last - stopAt;
        std::cout << "[figure] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": network thread's processor time after the stop " << after << " ms\n";
        EXPECT_LT(after, cpuBoundMs) << "the step in progress did not look at the stop flag";
    }
    static std::set<std::string> holdIds()
    {
        std::set<std::string> ids;
        for (const Hold& h : g_holds)
            ids.insert(h.id);
        return ids;
    }
    static bool allPlaced()
    {
        return !g_holds.empty() && holdsWaiting() == 0 &&
               std::all_of(g_holds.begin(), g_holds.end(), [](const Hold& h) { return h.placedOk; });
    }
};
}  // namespace

TEST_F(Hostile, AnswerNestedAHundredThousandDeepIsRefused)
{
    expectLinkLost("nested", {}, "malformed answer (nested deeper than 64 levels)");
}

TEST_F(Hostile, HundredMegabyteAnswerFailsAtTheCap)
{
    expectLinkLost("huge", {"--huge-mib", "100"}, "answer larger than 16 MiB");
}

TEST_F(Hostile, GzipBombOfAGigabyteFailsAtTheCap)
{
    expectLinkLost("gzip", {"--bomb-mib", "1024"}, "answer larger than 16 MiB");
}

TEST_F(Hostile, StopAbortsAHealthyLongPoll)
{
    expectStopDuring("longpoll", "live", 500);
}

TEST_F(Hostile, StopAbortsALongPollThatIsNeverAnswered)
{
    expectStopDuring("stall-live", "live", 500);
}

TEST_F(Hostile, StopAbortsASlowLorisAnswer)
{
    expectStopDuring("slowloris", "nearest", 1500);
}

TEST_F(Hostile, RowsOffTheEarthAreRefusedAndTheGoodBarIsLaidOut)
{
    if (!start("coords"))
        GTEST_SKIP() << "the hostile service did not start";
    EXPECT_TRUE(runUntil(allPlaced, "every hold laid out"));
    EXPECT_EQ(holdIds(), (std::set<std::string>{"B1"}));
    EXPECT_TRUE(logHas("web service document: refused 5 records with a number that is not finite or a point off the "
                       "earth: hold \"FAR\", hold \"POLE\", hold \"EAST\", THL \"THL-N\", REL \"REL-FAR\""));
    holdThenStop();
}

TEST_F(Hostile, TenThousandHoldsAreBoundedAndLaidOutOverFrames)
{
    if (!start("many-holds"))
        GTEST_SKIP() << "the hostile service did not start";
    double worst = 0;
    std::set<void*> seen;
    std::size_t mostCreated = 0;
    EXPECT_TRUE(runUntil(
        [&] {
            std::size_t n = 0;
            for (const auto& i : xpsim::instances())
                n += seen.insert(i.handle).second ? 1 : 0;
            mostCreated = std::max(mostCreated, n);
            return allPlaced();
        },
        "every hold laid out", &worst));
    std::cout << "[figure] TenThousandHoldsAreBoundedAndLaidOutOverFrames: worst frame " << worst << " ms\n";
    std::size_t lights = 0;
    for (const Hold& h : g_holds)
        lights += h.lightPos.size();
    EXPECT_LE(g_holds.size(), 2000u);
    EXPECT_GT(g_holds.size(), 1500u);
    EXPECT_LE(lights, std::size_t(kMaxDocLights));
    EXPECT_LE(mostCreated, std::size_t(2 * (kPlaceLightsPerFrame + 80))) << "a body and a lit light per light";
    EXPECT_TRUE(logHas("web service document: left out 8000 holds over 2000"));
    holdThenStop();
}

TEST_F(Hostile, HoldOfAHundredThousandNodesIsLeftOut)
{
    if (!start("many-nodes"))
        GTEST_SKIP() << "the hostile service did not start";
    EXPECT_TRUE(runUntil(allPlaced, "every hold laid out"));
    EXPECT_EQ(holdIds(), (std::set<std::string>{"B1"}));
    EXPECT_TRUE(logHas("web service document: left out 1 hold with more than 64 nodes"));
    holdThenStop();
}

// The stop comes while the network thread is busy with a large answer: inflating a compressed one
// into the write callback, reading one at the cap, parsing and signing one of many holds or of one
// very long hold. The answers are sized so that the whole step takes many times the bound.
TEST_F(Hostile, StopWhileAGzipBombInflatesEndsTheTransfer)
{
    expectStopInsideStep("gzip", {"--bomb-mib", "1024"}, "sending", 2);
}

TEST_F(Hostile, StopWhileAHundredMegabyteAnswerComesEndsTheTransfer)
{
    expectStopInsideStep("huge", {"--huge-mib", "100"}, "sending", 2);
}

TEST_F(Hostile, StopWhileAHoldOfManyNodesIsParsedEndsTheParse)
{
    expectStopInsideStep("many-nodes", {"--nodes", "300000"}, "sent", 50, kStopCpuParseMs);
}

TEST_F(Hostile, StopWhileManyHoldsAreParsedEndsTheParse)
{
    expectStopInsideStep("many-holds", {"--holds", "60000"}, "sent", 50, kStopCpuParseMs);
}
