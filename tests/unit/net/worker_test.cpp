// The worker's cycle rules with a scripted transport and a hand-moved clock.
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "fake_transport.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/worker.h"
#include "sim_fixture.h"
#include "xpsim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using testsupport::FakeCall;
using testsupport::FakeClock;
using testsupport::FakeReply;
using testsupport::FakeTransport;
using testsupport::failed;
using testsupport::okBody;

namespace {
// One hold B1 with two nodes, shown as lit, under map revision EDDF-1. The tests on the geometry
// signature reuse it.
const char* kEddfDoc = R"({"icao":"EDDF","mapRev":"EDDF-1","holds":[{"id":"B1","nodes":[{"lat":50.03,"lon":8.54},{"lat":50.03,"lon":8.55}]}],
                           "status":{"B1":true}})";

// Resets every hand-over flag and the queues under g_netMtx, so each test starts with nothing
// handed over, no posts, no callsign and no update version. g_haveNetTaken is not reset here; the
// test that checks it clears it itself.
void clearSlots()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = g_haveNetStatus = g_haveNetIhp = false;
    g_haveNetThlLen = g_haveNetLeadPlan = g_haveNetLeadCut = g_haveNetIcao = g_haveNetControllers = false;
    g_netClear = false;
    g_postQueue.clear();
    g_callsign.clear();
    g_updateVer.clear();
}

// The build's own version as the service reports it, and a version one patch level above it.
std::string versionBody(const std::string& v)
{
    return R"({"version":")" + v + R"("})";
}
// Raises the number after the last dot by one, for example 1.6.2 to 1.6.3. With no dot the whole
// string is that number, so 7 becomes 8.
std::string newerThanBuild()
{
    const std::string own = kPluginVersion;
    const std::size_t dot = own.rfind('.');
    const std::size_t at = dot == std::string::npos ? 0 : dot + 1;
    return own.substr(0, at) + std::to_string(std::stoi(own.substr(at)) + 1);
}

// Each test drives netCycle by hand against FakeClock, and FakeTransport stands in for the
// network. netCycle's return value is the pause in 100 ms steps.
class WorkerCycle : public ::testing::Test {
protected:
    FakeClock clock;
    NetWorkerState st;
    void SetUp() override
    {
        testsupport::freshSimulator();
        FakeTransport::install();
        // By default the version check finds the build's own version, so no update is flagged, and
        // every other request fails.
        FakeTransport::reply = [](const FakeCall& c) {
            if (c.path == ep::kVersion)
                return okBody(versionBody(kPluginVersion));
            return FakeReply{};
        };
        g_serverOn = true;
        g_serverHost = "127.0.0.1";
        g_serverPort = 8080;
        // With no position and a huge AGL, no nearest document is fetched until a test calls
        // low().
        g_havePos = false;
        g_acAgl = 1e9;
        g_updateAvail = false;
        g_ftgSess = 0;
        clearSlots();
        // The trace queue has its own mutex, g_trMtx, separate from g_netMtx.
        std::lock_guard<std::mutex> lk(g_trMtx);
        g_trUpload.clear();
    }
    void TearDown() override
    {
        // Restores the real HTTP transport for tests outside this fixture.
        g_netTransport = httpTransport();
        clearSlots();
    }
    void low(double aglM = 10.0)
    {
        // These coordinates show up as lat=50.033300&lon=8.570600 in the expected nearest paths.
        g_havePos = true;
        g_acLat = 50.0333;
        g_acLon = 8.5706;
        g_acAgl = aglM;
    }
    void nearestAnswers(const std::string& doc)
    {
        FakeTransport::reply = [doc](const FakeCall& c) {
            // The version answer has no version member, so no update is flagged. rfind with
            // position 0 is a prefix test, so any nearest variant gets the same document.
            if (c.path == ep::kVersion)
                return okBody("{}");
            if (c.path.rfind("/api/nearest", 0) == 0)
                return okBody(doc);
            return FakeReply{};
        };
    }
    size_t beacons() { return FakeTransport::callsOf(ep::kBeacon).size(); }
};
}  // namespace

TEST(WorkerRules, BeaconBodyHasItsMembersInNameOrderAndWholeFeet)
{
    BeaconInputs in;
    in.callsign = "DLH4AB";
    in.ftgCapable = true;
    in.icao = "EDDF";
    in.scenery = "Pack";
    in.publisher = "Acme";
    in.havePos = true;
    in.lat = 50.5;
    in.lon = 8.25;
    in.aglM = 10.0;   // 32.8 ft
    in.mslM = 100.2;  // 328.7 ft
    // Members come in name order, and heights are given in whole feet: 10 m is 32.8 ft, giving 33,
    // and 100.2 m is 328.7 ft, giving 329.
    EXPECT_EQ(beaconBody(in), R"({"agl":33,"callsign":"DLH4AB","ftg":true,"ftgState":"idle","icao":"EDDF",)"
                              R"("lat":50.5,"lon":8.25,"msl":329,"publisher":"Acme","scenery":"Pack","sim":"X-Plane",)"
                              R"("version":")" + std::string(kPluginVersion) + "\"}");
    BeaconInputs bare;
    bare.callsign = "X";
    bare.scenery = "ignored without an airport";
    bare.ftgSess = 1;
    // Without an airport, the scenery is left out. Without a position there are no lat, lon, agl
    // or msl members. Session 1 reads as prompt.
    EXPECT_EQ(beaconBody(bare), R"({"callsign":"X","ftg":false,"ftgState":"prompt","sim":"X-Plane","version":")" +
                                    std::string(kPluginVersion) + "\"}");
    struct Case { int sess; bool reload; const char* state; };
    // Session 2 reads as controlled. Session 0 reads as reload-pending when a reload waits,
    // otherwise idle.
    for (const Case& c : std::vector<Case>{{2, true, "controlled"}, {0, true, "reload-pending"}, {0, false, "idle"}}) {
        bare.ftgSess = c.sess;
        bare.reloadPending = c.reload;
        EXPECT_NE(beaconBody(bare).find(std::string("\"ftgState\":\"") + c.state + "\""), std::string::npos) << c.state;
    }
}

TEST(WorkerRules, VersionComparisonTable)
{
    struct Case { const char* server; bool newer; };
    // The cases imply a part-by-part numeric compare: 1.6.10 beats 1.6.2, and a trailing .0 counts
    // as equal. An unparsable string counts as newer and an empty one does not. A part beyond any
    // int still counts as newer.
    for (const Case& c : std::vector<Case>{{"1.6.2", false}, {"1.6.2.0", false}, {"1.6.1", false}, {"1.5.9", false},
                                           {"1.6.3", true}, {"1.6.10", true}, {"1.7", true}, {"2", true},
                                           {"v1.6.x3", true}, {"", false}, {"99999999999999999999.0", true}})
        EXPECT_EQ(versionNewer(c.server, "1.6.2"), c.newer) << c.server;
}

TEST(WorkerRules, SleepTableAndIcaoCheck)
{
    // Counts are in 100 ms steps, so 6 is 0.6 s and 30 is 3 s.
    EXPECT_EQ(sleepSteps(true, false, true, true), 6);
    EXPECT_EQ(sleepSteps(false, true, true, false), 6);
    EXPECT_EQ(sleepSteps(false, false, true, true), 10);
    EXPECT_EQ(sleepSteps(false, false, false, true), 15);
    EXPECT_EQ(sleepSteps(false, false, false, false), 30);
    for (const char* good : {"EDDF", "X", "K1-2_A", "ABCDEFGHIJ"})
        EXPECT_TRUE(validIcao(good)) << good;
    // Accepted: 1 to 10 characters of letters, digits, '-' and '_'. Rejected: empty, 11
    // characters, a slash or dot path, a space, a query character and non-ASCII bytes.
    for (const char* bad : {"", "ABCDEFGHIJK", "../x", "ED DF", "EDDF&x=1", "\xc3\xa9"})
        EXPECT_FALSE(validIcao(bad)) << bad;
}

TEST_F(WorkerCycle, BeaconEvery20sAndAFailedOneAgain5sLater)
{
    netCycle(st);
    EXPECT_EQ(beacons(), 0u) << "no callsign, no beacon";
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = "DLH4AB";
    }
    bool beaconOk = false;
    // Only beacon requests can succeed, and only while beaconOk is set.
    FakeTransport::reply = [&](const FakeCall& c) { return c.path == ep::kBeacon && beaconOk ? okBody("{}") : FakeReply{}; };
    netCycle(st);  // fails at t
    EXPECT_EQ(beacons(), 1u);
    // A failed beacon is not retried 4 s later.
    FakeClock::now += 4;
    netCycle(st);
    EXPECT_EQ(beacons(), 1u);
    FakeClock::now += 1;  // t + 5
    beaconOk = true;
    netCycle(st);
    EXPECT_EQ(beacons(), 2u);
    // 19 s after a good beacon, none is sent yet.
    FakeClock::now += 19;
    netCycle(st);
    EXPECT_EQ(beacons(), 2u);
    FakeClock::now += 1;  // 20 s after the good one
    netCycle(st);
    EXPECT_EQ(beacons(), 3u);
    EXPECT_NE(FakeTransport::callsOf(ep::kBeacon).back().extra.find("\"callsign\":\"DLH4AB\""), std::string::npos);
}

TEST_F(WorkerCycle, VersionCheckedUntilTheFirstGoodAnswer)
{
    int n = 0;
    FakeTransport::reply = [&](const FakeCall& c) {
        if (c.path != ep::kVersion)
            return FakeReply{};
        ++n;
        if (n == 1)
            return failed(500);
        return okBody(versionBody(newerThanBuild()));
    };
    // The first version answer is a 500, so checking goes on and the link is not marked live.
    netCycle(st);
    EXPECT_FALSE(st.versionDone);
    EXPECT_FALSE(g_netLive);
    netCycle(st);
    EXPECT_TRUE(st.versionDone);
    EXPECT_TRUE(g_netLive);
    EXPECT_TRUE(g_updateAvail);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_updateVer, newerThanBuild());
    }
    // Once done, the version is not asked again, so n stays at 2.
    netCycle(st);
    EXPECT_EQ(n, 2);

    NetWorkerState other;
    g_updateAvail = false;
    // A fresh NetWorkerState checks again. Any 2xx ends the checking, but an answer that is not
    // JSON flags no update.
    FakeTransport::reply = [](const FakeCall&) { return okBody("<html>portal</html>"); };
    netCycle(other);
    EXPECT_TRUE(other.versionDone) << "a 2xx that is not JSON still ends the checking";
    EXPECT_FALSE(g_updateAvail);
}

TEST_F(WorkerCycle, QueuedPostsGoOutOnceInOrderAndAFailedOneIsLost)
{
    g_serverOn = true;
    netPost("/api/a", "{\"n\":1}");
    netPost("/api/b", "{\"n\":2}");
    netPost("/api/c", "{\"n\":3}");
    // /api/b fails. Across two cycles each post is still sent exactly once, so the failed one is
    // not resent.
    FakeTransport::reply = [](const FakeCall& c) { return c.path == "/api/b" ? FakeReply{} : okBody("{}"); };
    netCycle(st);
    netCycle(st);
    auto posts = FakeTransport::callsOf("/api/");
    std::vector<std::string> paths;
    for (const auto& p : posts)
        if (p.kind == "POST")
            paths.push_back(p.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/a", "/api/b", "/api/c"}));
}

TEST_F(WorkerCycle, TraceSegmentDroppedAfterTenFailuresUploadedOnTheTenthTry)
{
    {
        std::lock_guard<std::mutex> lk(g_trMtx);
        g_trUpload.push_back(TrSeg{"CUR123", "EDDF", "Acme", 0, {{50.0, 8.0}, {50.1, 8.1}}});
        g_trUpload.push_back(TrSeg{"CUR123", "EDDF", "", 0, {{1.0, 2.0}}});
    }
    int tries = 0;
    FakeTransport::reply = [&](const FakeCall& c) {
        if (c.path != ep::kFtgTrace)
            return FakeReply{};
        bool second = c.extra.find("[[1.0,2.0]]") != std::string::npos;
        if (!second)
            ++tries;
        return second && tries >= 9 ? okBody("{}") : FakeReply{};  // the second succeeds on its 10th
    };
    for (int i = 0; i < 12; ++i)
        netCycle(st);
    // The first segment is dropped after exactly ten attempts. By the end of twelve cycles both
    // segments have left the queue.
    EXPECT_EQ(tries, 10);
    {
        std::lock_guard<std::mutex> lk(g_trMtx);
        EXPECT_TRUE(g_trUpload.empty());
    }
    flushLogQueue();
    int dropped = 0;
    for (const auto& t : xpsim::logTexts())
        dropped += t.find("FTG trace: upload failed 10x - segment dropped") != std::string::npos;
    EXPECT_EQ(dropped, 1);
    // The first recorded trace call carries the first segment. Its code also fills callsign, and
    // members are in name order with platform xplane.
    auto body = FakeTransport::callsOf(ep::kFtgTrace).front().extra;
    EXPECT_EQ(body, R"({"callsign":"CUR123","code":"CUR123","icao":"EDDF","platform":"xplane",)"
                    R"("pts":[[50.0,8.0],[50.1,8.1]],"publisher":"Acme"})");
}

TEST_F(WorkerCycle, ClimbingThroughThousandFeetClearsTheAirportOnce)
{
    low();
    nearestAnswers(kEddfDoc);
    // Low at an airport with no lit REL row or THL lengths asks for 15 steps.
    EXPECT_EQ(netCycle(st), 15);
    EXPECT_EQ(st.netIcao, "EDDF");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_haveNetIcao);
        EXPECT_EQ(g_netNewIcao, "EDDF");
        EXPECT_FALSE(g_netClear);
    }
    // 304.9 m is just over 1000 ft, which is 304.8 m. Above that, no nearest request is made, 30
    // steps are asked and the airport is cleared.
    g_acAgl = 304.9;
    size_t before = FakeTransport::callsOf("/api/nearest").size();
    EXPECT_EQ(netCycle(st), 30);
    EXPECT_EQ(FakeTransport::callsOf("/api/nearest").size(), before);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_netClear);
        // The flag is reset by hand, so a second clearing would show on the next cycle.
        g_netClear = false;
    }
    netCycle(st);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_FALSE(g_netClear) << "set once, not every cycle above the band";
}

TEST_F(WorkerCycle, LitRelRowOrThlLengthsAskForTheShortSleep)
{
    low();
    // A lit REL row asks for the short 6-step pause. An unlit one with empty THL lengths gives 15,
    // and any THL length again gives 6.
    nearestAnswers(R"({"icao":"EDDF","holds":[],"status":{"REL-09L":true}})");
    EXPECT_EQ(netCycle(st), 6);
    nearestAnswers(R"({"icao":"EDDF","holds":[],"status":{"REL-09L":false},"thlLen":{}})");
    EXPECT_EQ(netCycle(st), 15);
    nearestAnswers(R"({"icao":"EDDF","holds":[],"thlLen":{"THL-1":4}})");
    EXPECT_EQ(netCycle(st), 6);
}

TEST_F(WorkerCycle, InvalidAirportCodePublishesNothing)
{
    low();
    // A path-like code, a code carrying a query and an 11-character code are each rejected.
    // Nothing is published and netIcao stays empty.
    for (const char* icao : {"../../x", "EDDF?x=1", "ABCDEFGHIJK"}) {
        clearSlots();
        nearestAnswers(std::string(R"({"icao":")") + icao + R"(","holds":[],"status":{"B1":true},"controllers":["A"]})");
        netCycle(st);
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_FALSE(g_haveNetHolds || g_haveNetIcao || g_haveNetStatus || g_haveNetControllers) << icao;
        EXPECT_EQ(st.netIcao, "");
    }
}

TEST_F(WorkerCycle, SameGeometryIsHandedOverOnceStatesEveryTime)
{
    low();
    nearestAnswers(kEddfDoc);
    netCycle(st);
    clearSlots();
    // Same map revision and geometry, new states: holds are not handed over again, but the states
    // are.
    nearestAnswers(R"({"icao":"EDDF","mapRev":"EDDF-1","holds":[{"id":"B1","nodes":[{"lat":50.03,"lon":8.54},{"lat":50.03,"lon":8.55}]}],
                       "status":{"B1":false},"controllers":["EDDF_TWR","EDDF_GND"],"unmanaged":["B9",3]})");
    netCycle(st);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_FALSE(g_haveNetHolds);
    EXPECT_TRUE(g_haveNetStatus);
    EXPECT_FALSE(g_netStatus.at("B1"));
    EXPECT_TRUE(g_haveNetControllers);
    // Controllers are joined with ", ". Of the unmanaged list only strings are kept, so 3 is
    // dropped.
    EXPECT_EQ(g_netControllers, "EDDF_TWR, EDDF_GND");
    EXPECT_EQ(g_netUnmanaged, (std::vector<std::string>{"B9"}));
    EXPECT_TRUE(g_netUnmanagedKey);
}

// The signature covers the geometry only: a move to another airport with the same (here empty)
// geometry still hands over the new airport's code with its launcher runs.
TEST_F(WorkerCycle, AnotherAirportWithTheSameGeometryIsHandedOverAgain)
{
    low();
    nearestAnswers(R"({"icao":"EDDF","holds":[]})");
    netCycle(st);
    clearSlots();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // clearSlots leaves this flag alone, so it is reset here to see it raised again.
        g_haveNetTaken = false;
    }
    nearestAnswers(R"({"icao":"EDDM","holds":[]})");
    netCycle(st);
    EXPECT_EQ(st.netIcao, "EDDM");
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_haveNetHolds);
    EXPECT_TRUE(g_haveNetIcao);
    EXPECT_EQ(g_netNewIcao, "EDDM");
    EXPECT_TRUE(g_haveNetTaken);
}

TEST_F(WorkerCycle, OwnRouteRuleWritesItsTwoDirectLines)
{
    low();
    nearestAnswers(R"({"icao":"EDDF","holds":[],"ftg":{"ownOnly":true}})");
    // Two cycles with the rule still give a single line. The cycle without it writes the second
    // line.
    netCycle(st);
    netCycle(st);
    nearestAnswers(R"({"icao":"EDDF","holds":[]})");
    netCycle(st);
    flushLogQueue();
    std::vector<std::string> lines;
    for (const auto& t : xpsim::logTexts())
        if (t.rfind("Stoplume: FTG @ ", 0) == 0)
            lines.push_back(t);
    EXPECT_EQ(lines, (std::vector<std::string>{"Stoplume: FTG @ EDDF: own route only under my session (vACC rule)",
                                               "Stoplume: FTG @ EDDF: vACC rule lifted, the toggle decides"}));
}

TEST_F(WorkerCycle, StopIsSeenWithinOneSleepStep)
{
    g_netStop = false;
    std::atomic<bool> asked{false};
    FakeTransport::reply = [&](const FakeCall&) {
        // The reply marks the worker's first request, after which the thread sleeps about 3 s.
        asked = true;
        return okBody(versionBody(kPluginVersion));
    };
    std::thread t(netWorker);
    // the cycle's one request made, the thread goes into its 3 s sleep
    EXPECT_TRUE(testsupport::waitUntil([&] { return asked.load(); }, "the worker's first cycle"));
    auto t0 = std::chrono::steady_clock::now();
    raiseNetStop();
    t.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Joining well under 200 ms means the sleep checks the stop flag in small steps instead of
    // sleeping the whole pause.
    EXPECT_LT(ms, 200);
    g_netStop = false;
}

// Between two cycles the worker waits the pause its cycle asked for: no window shorter than that
// pause holds two of its polls of the airport's document.
TEST_F(WorkerCycle, TheWorkerWaitsThePauseItsCycleAsksBeforeTheNextPoll)
{
    struct Case {
        const char* what;
        const char* doc;
        int steps;  // of 100 ms
    };
    const Case cases[] = {
        {"a lit REL row: the short pause", R"({"icao":"EDDF","holds":[],"status":{"REL-09L":true}})", 6},
        {"low at the airport", R"({"icao":"EDDF","holds":[],"status":{}})", 15},
    };
    low();
    for (const Case& c : cases) {
        // The mutex and list are per case. The reply runs on the worker thread and is replaced
        // only after that thread has been joined.
        std::mutex m;
        std::vector<std::chrono::steady_clock::time_point> polls;
        FakeTransport::reply = [&](const FakeCall& call) {
            if (call.path == ep::kVersion)
                return okBody("{}");
            if (call.path.rfind("/api/nearest", 0) == 0) {
                std::lock_guard<std::mutex> lk(m);
                polls.push_back(std::chrono::steady_clock::now());
                return okBody(c.doc);
            }
            return FakeReply{};
        };
        g_netStop = false;
        std::thread t(netWorker);
        const auto three = testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lk(m);
                return polls.size() >= 3;
            },
            "three polls of the document");
        // The stop and join come before ASSERT_TRUE, because leaving the test with a joinable
        // std::thread would call std::terminate.
        raiseNetStop();
        t.join();
        g_netStop = false;
        ASSERT_TRUE(three) << c.what;
        const auto pause = std::chrono::milliseconds(100) * c.steps;
        // Expected gaps are 6 x 100 = 600 ms for the lit row and 1500 ms for the low case.
        for (std::size_t i = 1; i < polls.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(polls[i] - polls[i - 1]);
            EXPECT_GE(gap.count(), pause.count()) << c.what << ": poll " << i << " came within the pause";
        }
    }
}

TEST_F(WorkerCycle, StopFlagIsTestedBetweenTheCycleSteps)
{
    low();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_postQueue = {{"/api/a", "{}"}, {"/api/b", "{}"}};
    }
    FakeTransport::reply = [](const FakeCall&) {
        // Each request raises the flag, so the cycle must stop after the first one.
        g_netStop = true;  // the stop rises while the first post is sent
        return FakeReply{};
    };
    netCycle(st);
    ASSERT_EQ(FakeTransport::calls.size(), 1u) << "no second post, version check or nearest document";
    EXPECT_EQ(FakeTransport::calls[0].path, "/api/a");

    // a live poll cut by the stop is not followed by the full fetch
    g_netStop = false;
    nearestAnswers(R"({"icao":"EDDF","mapRev":"EDDF-7","liveRev":41,"holds":[]})");
    // This cycle gets the full document with a live revision, so the next cycle long-polls.
    netCycle(st);
    FakeTransport::calls.clear();
    FakeTransport::reply = [](const FakeCall&) {
        g_netStop = true;
        // The cut long poll fails with the stop raised. The cycle must then end without a fallback
        // fetch.
        return failed(0, "stopped");
    };
    netCycle(st);
    ASSERT_EQ(FakeTransport::calls.size(), 1u);
    EXPECT_EQ(FakeTransport::calls[0].kind, "SLOW");
    g_netStop = false;
}

TEST_F(WorkerCycle, LinkStateChangesWriteOneRateLimitedLineWithTheReason)
{
    low();
    std::string answer = R"({"icao":"EDDF","holds":[]})";
    FakeReply failure;
    bool good = true;
    FakeTransport::reply = [&](const FakeCall& c) {
        if (c.path == ep::kVersion)
            return okBody("{}");
        return good ? okBody(answer) : failure;
    };
    // The log queue is flushed first, and each line is cut at its marker so any prefix is ignored.
    auto linkLines = [] {
        flushLogQueue();
        std::vector<std::string> out;
        for (const auto& t : xpsim::logTexts())
            if (t.find("web service link") != std::string::npos)
                out.push_back(t.substr(t.find("web service link")));
        return out;
    };
    struct Step {
        int after;  // seconds since the step before
        bool good;
        FakeReply failure;
        std::string answer;
    };
    // 100 nested brackets exceed the 64-level limit. The transfer succeeds, but the answer counts
    // as a failure.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Traced: the second failure at 6 s writes lost, and the recovery at 9 s waits until the cycle
    // at 39 s. The two deep answers at 79 s and 82 s write lost again. The refused connection at
    // 122 s adds nothing, and the recovery at 125 s, 43 s after that line, is written at once.
    const std::vector<Step> steps = {
        {0, true, {}, answer},                          // up from the start: nothing to say
        {3, false, failed(503), answer},                // one failed cycle is no news
        {3, false, failed(0, "time-out"), answer},      // the second: lost, with its reason
        {3, true, {}, answer},                          // back within 30 s of that line: told later
        {30, true, {}, answer},                         // ... here
        {40, true, {}, deep},                           // good transfers, malformed answers
        {3, true, {}, deep},
        {40, false, failed(0, "connection refused"), answer},  // still lost: no line
        {3, true, {}, answer},                          // back
    };
    for (const Step& s : steps) {
        FakeClock::now += s.after;
        good = s.good;
        failure = s.failure;
        answer = s.answer;
        netCycle(st);
    }
    EXPECT_EQ(linkLines(), (std::vector<std::string>{
                               "web service link lost: time-out",
                               "web service link back",
                               "web service link lost: malformed answer (nested deeper than 64 levels)",
                               "web service link back",
                           }));
}

TEST_F(WorkerCycle, LongPollAfterAFullDocumentQuickPollWhilePostsWait)
{
    low();
    nearestAnswers(R"({"icao":"EDDF","mapRev":"EDDF-7","liveRev":41,"holds":[]})");
    netCycle(st);
    netCycle(st);
    auto slow = FakeTransport::callsOf("SLOW");
    // The long poll has a 14 s timeout and carries liveRev=41 and wait=8 after the live path.
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].timeout, 14);
    EXPECT_EQ(slow[0].path, "/api/nearest?lat=50.033300&lon=8.570600&live=1&mapRev=EDDF-7&liveRev=41&wait=8");
    // While an FTG session is set, a quick GET without liveRev or wait is used instead.
    g_ftgSess = 1;  // an FTG request: quick polls
    netCycle(st);
    g_ftgSess = 0;
    auto quick = FakeTransport::callsOf("GET");
    ASSERT_FALSE(quick.empty());
    EXPECT_EQ(quick.back().path, "/api/nearest?lat=50.033300&lon=8.570600&live=1&mapRev=EDDF-7");
    // 300 s after the full document, the worker fetches it again with a conditional request.
    FakeClock::now += 300;  // the live window is over: a conditional full fetch
    netCycle(st);
    EXPECT_EQ(FakeTransport::calls.back().kind, "COND");
}

TEST_F(WorkerCycle, IdleDeltaKeepsTheMergedGeometryUntilItsListsChange)
{
    low();
    const std::string full = R"({"icao":"EDDF","mapRev":"EDDF-7","liveRev":1,"holds":[],
        "thl":[{"id":"T1","thr":{"lat":50,"lon":8}},{"id":"T2","thr":{"lat":50.1,"lon":8}}],
        "leadOut":[{"id":"O1","lights":[[50,8],[50,8.1]]},{"id":"O2","lights":[[50,8],[50,8.1]]}]})";
    std::string delta;
    FakeTransport::reply = [&](const FakeCall& c) {
        if (c.kind == "COND")
            return okBody(full);
        if (c.kind == "SLOW")
            return okBody(delta);
        return okBody("{}");
    };
    // the ids of the THL rows and lead lines handed over since the last look
    auto handed = [] {
        std::lock_guard<std::mutex> lk(g_netMtx);
        std::vector<std::string> ids;
        if (g_haveNetThl)
            for (const NetThl& t : g_netThl)
                ids.push_back(t.id);
        if (g_haveNetLead)
            for (const NetLead& l : g_netLead)
                ids.push_back(l.id);
        // The flags are cleared after reading, so each call reports only what the last cycle
        // handed over.
        g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = false;
        return ids;
    };
    const std::vector<std::string> none, all{"T1", "T2", "O1", "O2"}, second{"T2", "O1", "O2"};
    netCycle(st);
    EXPECT_EQ(handed(), all);
    struct Step {
        const char* lists;
        bool forceRepoll;
        std::vector<std::string> handed;
    };
    // Traced: hiding T1 hands over the rest once, and repeating it hands over nothing. A forced
    // repoll merges again without a new full fetch. Clearing the list returns all four, and
    // turning O2 off hands over the others once.
    for (const Step& s : std::vector<Step>{{R"("hidden":["T1"])", false, second},
                                           {R"("hidden":["T1"])", false, none},
                                           {R"("hidden":["T1"])", true, second},  // geometry forgotten: merged then
                                           {R"("hidden":["T1"])", false, none},
                                           {R"("hidden":[])", false, all},
                                           {R"("hidden":[],"leadOffIds":["O2"])", false, {"T1", "T2", "O1"}},
                                           {R"("hidden":[],"leadOffIds":["O2"])", false, none}}) {
        delta = std::string(R"({"icao":"EDDF","mapRev":"EDDF-7","liveRev":2,)") + s.lists + "}";
        g_forceRepoll = s.forceRepoll;
        netCycle(st);
        EXPECT_EQ(handed(), s.handed) << s.lists << s.forceRepoll;
    }
    EXPECT_EQ(FakeTransport::callsOf("COND").size(), 1u) << "every DELTA was taken";
}

namespace {
// A simulator folder with one scenery pack "Pack" whose apt.dat holds EDDF with a routing network
// of two nodes and one edge.
void writePackTree(const testsupport::TempDir& tree)
{
    const std::string apt = tree.str() + "/Custom Scenery/Pack/Earth nav data/apt.dat";
    std::filesystem::create_directories(std::filesystem::path(apt).parent_path());
    // One airport row for EDDF, two routing node rows and one edge row, ended by 99.
    // scenery_packs.ini lists the pack so it can be found under Custom Scenery.
    std::ofstream(apt) << "I\n1200 x\n\n1 364 0 0 EDDF Frankfurt\n1201 50.0 8.5 both 0 n0\n1201 50.1 8.6 both 1 n1\n"
                          "1202 0 1 twoway taxiway A\n\n99\n";
    std::ofstream(tree.str() + "/Custom Scenery/scenery_packs.ini") << "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Pack/\n";
}
}  // namespace

// The taxi-network editor's layout goes once per request, failed or not: no cycle after it sends
// it again.
TEST_F(WorkerCycle, EditorLayoutIsSentOncePerRequest)
{
    testsupport::TempDir tree;
    writePackTree(tree);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // The root ends with a slash.
        g_aptUpRoot = tree.str() + "/";
        g_aptUpPub = "Acme";
        g_ftgEdCode = "ABC234";
        g_ftgEdIcao = "EDDF";
    }
    g_logLevel = LOG_DEBUG;
    auto logged = [](const std::string& line) {
        flushLogQueue();
        int n = 0;
        for (const auto& t : xpsim::logTexts())
            n += t.find(line) != std::string::npos;
        return n;
    };
    const std::string sent = "FTG editor: sent \"Pack\" layout (2 nodes / 1 edges, 4 rows)",
                      failed = "FTG editor: layout upload failed - the editor falls back to the global apt.dat";
    struct Step {
        bool ok;
        std::size_t posts;  // all so far
        int sentLines, failedLines;
    };
    // The first request fails: one post and the failure line. The second succeeds: two posts in
    // total and the sent line.
    for (const Step& s : {Step{false, 1, 0, 1}, Step{true, 2, 1, 1}}) {
        FakeTransport::reply = [ok = s.ok](const FakeCall& c) {
            return ok && c.path == ep::kFtgAptdat ? okBody("{}") : FakeReply{};
        };
        g_aptUpPend = true;
        // Three cycles per request, yet only one post, since the pending flag is cleared after the
        // first attempt whatever its result.
        for (int i = 0; i < 3; ++i)
            netCycle(st);
        EXPECT_FALSE(g_aptUpPend.load());
        EXPECT_EQ(FakeTransport::callsOf(ep::kFtgAptdat).size(), s.posts) << (s.ok ? "sent" : "failed");
        EXPECT_EQ(logged(sent), s.sentLines);
        EXPECT_EQ(logged(failed), s.failedLines);
    }
    // The body comes from the last post, the one that succeeded.
    const nlohmann::json body = nlohmann::json::parse(FakeTransport::callsOf(ep::kFtgAptdat).back().extra);
    EXPECT_EQ(body["code"], "ABC234");
    EXPECT_EQ(body["icao"], "EDDF");
    EXPECT_EQ(body["publisher"], "Acme");
    EXPECT_EQ(body["pack"], "Pack");
    EXPECT_EQ(body["lines"].size(), 4u);
    // No TearDown covers these globals, so the test restores them itself.
    g_logLevel = LOG_INFO;
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_aptUpRoot.clear();
    g_aptUpPub.clear();
    g_ftgEdCode.clear();
    g_ftgEdIcao.clear();
}

TEST_F(WorkerCycle, BackdropUploadGivesUpAtTheFortiethFailure)
{
    testsupport::TempDir tree;
    writePackTree(tree);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode = "C0DE";
        g_relAptRoot = tree.str() + "/";
        g_curIcao = "EDDF";
    }
    g_contribMode = true;
    // The try count starts from zero, so the 40th failing cycle is the one that gives up.
    g_relAptTries = 0;
    g_relAptPend = true;
    // The default reply fails everything but the version, so each cycle makes one failed upload.
    for (int i = 0; i < 39; ++i)
        netCycle(st);
    EXPECT_TRUE(g_relAptPend.load()) << "39 failures: still trying";
    netCycle(st);
    EXPECT_FALSE(g_relAptPend.load());
    EXPECT_EQ(FakeTransport::callsOf(ep::kPluginAptdat).size(), 40u);
    // The body names the contribution code and the pack, and carries the apt.dat rows verbatim.
    const std::string body = FakeTransport::callsOf(ep::kPluginAptdat).front().extra;
    EXPECT_NE(body.find("\"code\":\"C0DE\""), std::string::npos);
    EXPECT_NE(body.find("\"pack\":\"Pack\""), std::string::npos);
    EXPECT_NE(body.find("\"1202 0 1 twoway taxiway A\""), std::string::npos);
    g_contribMode = false;
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_contribCode.clear();
    g_curIcao.clear();
}
