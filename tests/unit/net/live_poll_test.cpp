// The nearest-airport document against the stand-in web service: full form, long poll, DELTA
// merge, fall-backs to the full form, ETag reuse and answers that must not renew the link.
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "fake_transport.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/worker.h"
#include "stub_service.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using nlohmann::json;
using testsupport::FakeClock;
using testsupport::StubService;

namespace {
// The data the service starts with; the tests expect airport EDDF and hold B1 from it.
const std::string kData = std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json";
// The full-form query for the position set in SetUp, with six decimals; live polls add their
// parameters after it.
const std::string kQuery = "lat=50.033300&lon=8.570600";

// Lowers every g_haveNet* flag and g_netClear under g_netMtx, as if the consumer had taken all
// published data. A later check then shows what a cycle published again.
void takeOverAll()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = g_haveNetStatus = g_haveNetIhp = false;
    g_haveNetThlLen = g_haveNetLeadPlan = g_haveNetLeadCut = g_haveNetIcao = g_haveNetControllers = false;
    g_netClear = false;
}

class LivePolling : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<StubService> stub;
    NetWorkerState st;

    void SetUp() override
    {
        stub = std::make_unique<StubService>(kData);
        // If the service cannot start, the test is skipped rather than failed.
        if (!stub->running())
            GTEST_SKIP() << "the stand-in service did not start";
        // These tests use the real HTTP transport against the running service.
        g_netTransport = httpTransport();
        g_netStop = false;  // a plug-in stop in an earlier case left it raised
        g_serverOn = true;
        g_serverHost = "127.0.0.1";
        g_serverPort = stub->port;
        g_havePos = true;
        g_acLat = 50.0333;
        g_acLon = 8.5706;
        g_acAgl = 5.0;
        g_ftgSess = 0;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_callsign.clear();
            g_postQueue.clear();
        }
        takeOverAll();
    }
    void TearDown() override { takeOverAll(); }

    std::vector<json> nearestRequests() { return stub->requests("/api/nearest"); }
    std::map<std::string, bool> status()
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        return g_netStatus;
    }
};
}  // namespace

TEST_F(LivePolling, FullThenLongPollAndASwitchArrivesWithinThatPoll)
{
    // The first cycle fetches the full form and stores mapRev and liveRev. The second cycle sends
    // them back with live=1 and wait=8 as a long poll.
    netCycle(st);
    ASSERT_EQ(st.netIcao, "EDDF");
    EXPECT_TRUE(status().at("B1"));
    ASSERT_FALSE(st.nearMapRev.empty());
    ASSERT_GE(st.nearLiveRev, 0);
    const std::string expected = kQuery + "&live=1&mapRev=" + st.nearMapRev + "&liveRev=" +
                                 std::to_string(st.nearLiveRev) + "&wait=8";
    takeOverAll();

    auto t0 = std::chrono::steady_clock::now();
    auto cycle = std::async(std::launch::async, [&] { return netCycle(st); });
    // the service logs a request as it arrives: the second is the long poll, now held
    EXPECT_TRUE(testsupport::waitUntil([&] { return nearestRequests().size() >= 2; }, "the long poll to reach the service"));
    // The switch is posted only after the service has logged the second request, so it arrives
    // while the poll is held, and the poll must return the changed state at once.
    stub->post("switch", json{{"icao", "EDDF"}, {"id", "B1"}, {"lit", false}, {"kind", "bar"}});
    cycle.get();
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 4.0) << "the switch must end the 8 s long poll";
    EXPECT_FALSE(status().at("B1"));
    EXPECT_TRUE(g_netLive);

    auto reqs = nearestRequests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["rawQuery"], kQuery);
    EXPECT_EQ(reqs[1]["rawQuery"], expected);
}

TEST_F(LivePolling, DeltaIsMergedWithTheStoredStaticPart)
{
    netCycle(st);
    takeOverAll();
    stub->post("states", json{{"icao", "EDDF"}, {"hidden", {"THL-25C"}}, {"leadOffIds", {"LO1"}}});
    // The state change makes the old liveRev stale, so the live poll gets a DELTA at once. Only
    // the changing parts arrive, and they are merged with the static part stored from the full
    // fetch.
    netCycle(st);  // the long poll with the old revision answers at once
    auto reqs = nearestRequests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[1]["rawQuery"].get<std::string>().find("&live=1"), std::string::npos);
    std::lock_guard<std::mutex> lk(g_netMtx);
    ASSERT_TRUE(g_haveNetHolds);
    // The three holds come from the stored full document, since the DELTA does not carry them.
    EXPECT_EQ(g_netHolds.size(), 3u);
    EXPECT_TRUE(g_netThl.empty());
    EXPECT_EQ(g_netRel.size(), 1u);
    std::vector<std::string> leads;
    for (const auto& l : g_netLead)
        leads.push_back(l.id);
    EXPECT_EQ(leads, (std::vector<std::string>{"L1"}));
}

TEST_F(LivePolling, ForeignDeltaOrFailedLivePollFetchesInFullInTheSameCycle)
{
    netCycle(st);
    // A live answer whose mapRev is not the stored one is not applied, and the same cycle fetches
    // the full form.
    stub->post("fault", json{{"path", "/api/nearest"}, {"kind", "body"}, {"count", 1},
                             {"body", R"({"icao":"EDDF","mapRev":"OTHER-1","liveRev":999,"status":{}})"}});
    netCycle(st);
    // A 500 on the live poll also falls back to a full fetch in that cycle. That fetch sends the
    // stored ETag and gets 304.
    stub->post("fault", json{{"path", "/api/nearest"}, {"kind", "status"}, {"status", 500}, {"count", 1}});
    netCycle(st);
    auto reqs = nearestRequests();
    // Full, live, full, live, full: each of the two later cycles made two requests.
    ASSERT_EQ(reqs.size(), 5u);
    for (int i : {1, 3})
        EXPECT_NE(reqs[i]["rawQuery"].get<std::string>().find("&live=1"), std::string::npos) << i;
    for (int i : {2, 4})
        EXPECT_EQ(reqs[i]["rawQuery"], kQuery) << i;
    EXPECT_TRUE(reqs[4]["headers"].contains("If-None-Match"));
    EXPECT_EQ(reqs[4]["status"], 304);
    EXPECT_TRUE(status().at("B1")) << "the foreign DELTA's empty status was not applied";
    EXPECT_TRUE(g_netLive);
}

TEST_F(LivePolling, FullFormAfterTheWindowReusesTheCachedDocumentOn304)
{
    netCycle(st);
    takeOverAll();
    // Advancing the fake clock by 300 s ends the live window, so the cycle asks for the full form
    // again. The 304 answer reuses the cached document and renews the link time.
    FakeClock::now += 300;
    netCycle(st);
    auto reqs = nearestRequests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1]["rawQuery"], kQuery);
    EXPECT_EQ(reqs[1]["status"], 304);
    EXPECT_TRUE(g_netLive);
    EXPECT_EQ(g_netLastEpoch.load(), static_cast<long long>(FakeClock::now));
    EXPECT_TRUE(status().at("B1"));
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_haveNetStatus);
    EXPECT_FALSE(g_haveNetHolds) << "same geometry: not handed over again";
}

TEST_F(LivePolling, NonJsonAnswerDoesNotRenewTheLink)
{
    netCycle(st);
    const long long lastGood = g_netLastEpoch.load();
    FakeClock::now += 300;
    // A 200 with a body that is not JSON must not count as contact. g_netLive drops, and
    // g_netLastEpoch keeps the last good time.
    stub->post("fault", json{{"path", "/api/nearest"}, {"kind", "garbage"}, {"count", 1}});
    netCycle(st);
    EXPECT_FALSE(g_netLive);
    EXPECT_EQ(g_netLastEpoch.load(), lastGood);
    netCycle(st);  // the cache was forgotten: a plain full fetch
    auto reqs = nearestRequests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(reqs[2]["headers"].contains("If-None-Match"));
    EXPECT_TRUE(g_netLive);
}

TEST_F(LivePolling, AnswerNamingAnInvalidAirportPublishesNothing)
{
    // An icao holding path characters makes the whole answer rejected before anything is stored,
    // even its valid holds, status and controllers.
    stub->post("fault", json{{"path", "/api/nearest"}, {"kind", "body"}, {"count", 1},
                             {"body", R"({"icao":"../../x","holds":[],"status":{"B1":false},"controllers":["X"]})"}});
    netCycle(st);
    EXPECT_EQ(st.netIcao, "");
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_FALSE(g_haveNetHolds || g_haveNetIcao || g_haveNetStatus || g_haveNetIhp || g_haveNetControllers);
}
