// The publishers' data and Follow the Greens against the stand-in web service: the publisher list
// and the published map with its "map source" line, a published network taking the place of the
// local strings, and answers that fail their checks publishing nothing.
#include "ftg_fixture.h"
#include "lights/light_steps.h"

#include "fake_transport.h"
#include "net_state.h"
#include "stub_service.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "net/publishers.h"
#include "net/worker.h"

using namespace ftgtest;
using nlohmann::json;
using testsupport::StubService;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json";

// Each test drives the network worker itself by calling netCycle on the test thread against a
// StubService started from kData. TearDown puts the shared network globals back so the next test
// starts with no holds, airport code, controllers or FTG revision.
class FtgService : public FtgTest {
protected:
    std::unique_ptr<StubService> stub;
    // Worker state carried from one netCycle to the next within a test; the last test clears its
    // ftgLastTry to get past the per-airport wait.
    NetWorkerState st;

    void SetUp() override
    {
        FtgTest::SetUp();
        stub = std::make_unique<StubService>(kData, "1");
        // Without a listening stub every request would fail, so the whole test is skipped rather
        // than failed.
        if (!stub->running())
            GTEST_SKIP() << "the stand-in service did not start";
        // Points the real HTTP transport at the stub's loopback port, so requests go through the
        // same code path as in flight.
        g_netTransport = httpTransport();
        g_serverOn = true;  // no network thread runs (the settings said off): the test runs the cycles
        g_serverHost = "127.0.0.1";
        g_serverPort = stub->port;
        // A position the tests below expect to resolve to EDDF; aircraftAt also sets 5 m above
        // ground.
        aircraftAt(50.0333, 8.5706);
        // Cleared both before and after, so no detection result crosses from one test into
        // another.
        testsupport::forgetDetection();
    }
    void TearDown() override
    {
        testsupport::forgetDetection();
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            // Taken under g_netMtx because the network globals are shared with the worker's code.
            g_haveNetHolds = g_haveNetIcao = g_haveNetControllers = false;
            g_netFtgRev.clear();
            g_netFtgRequests.clear();
            g_ftgListsSet = true;
        }
        g_serverOn = false;
        FtgTest::TearDown();
    }
    static void aircraftAt(double lat, double lon)
    {
        g_havePos = true;
        g_acLat = lat;
        g_acLon = lon;
        g_acAgl = 5.0;
    }
    // Writes an apt.dat naming only icao, and rewrites scenery_packs.ini to list that one pack, so
    // any earlier pack drops out of the list.
    void pack(const std::string& name, const std::string& icao)
    {
        const fs::path apt = fs::path(tree.root) / "Custom Scenery" / name / "Earth nav data" / "apt.dat";
        fs::create_directories(apt.parent_path());
        std::ofstream(apt) << "I\n1200 Generated\n\n1 364 0 0 " << icao << " Somewhere\n99\n";
        std::ofstream(fs::path(tree.root) / "Custom Scenery" / "scenery_packs.ini")
            << "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/" << name << "/\n";
    }
    // Number of requests the stub has logged for path, used to check what a cycle did or did not
    // ask.
    std::size_t requests(const std::string& path) { return stub->requests(path).size(); }
};

TEST_F(FtgService, PublisherOfThePackIsChosenAndItsMapServedWithOneLinePerSource)
{
    pack("Example Sceneries - EDDF Frankfurt", "EDDF");
    // First cycle: the publisher list is fetched, the pack's name is matched to a known publisher,
    // and that publisher's map replaces the default holds.
    netCycle(st);
    EXPECT_EQ(requests("/api/scenery/publishers"), 1u);
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_knownPublishers, std::vector<std::string>{"Example Sceneries"});
        EXPECT_EQ(g_scenerypublisher, "Example Sceneries");
        EXPECT_EQ(g_publisherMap.at(g_publisherKey), "Example Sceneries");
    }
    EXPECT_TRUE(g_pubDirty.load());
    EXPECT_EQ(testsupport::netHoldIds(), std::vector<std::string>{"P1"}) << "the publisher's holds, not the default ones";
    const std::string served = "map source [EDDF]: publisher \"Example Sceneries\" - serving its published map";
    EXPECT_EQ(logCount(served), 1);

    // Second cycle at the same airport: the publisher list is not fetched again and the map is
    // asked conditionally, so the "serving" line is not logged again.
    netCycle(st);
    EXPECT_EQ(requests("/api/scenery/publishers"), 1u) << "once per airport";
    const auto maps = stub->requests("/api/xplane/published");
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["rawQuery"], "icao=EDDF&publisher=Example%20Sceneries");
    EXPECT_EQ(maps[1]["status"], 304) << "the stored map's ETag was offered";
    EXPECT_EQ(logCount(served), 1);

    // With the map withdrawn, the next cycle falls back to the default holds and logs the reason
    // once.
    stub->post("published/withdraw", json{{"icao", "EDDF"}, {"publisher", "Example Sceneries"}});
    netCycle(st);
    EXPECT_EQ(logCount("map source [EDDF]: publisher \"Example Sceneries\" has no published map yet - using default"), 1);
    EXPECT_EQ(testsupport::netHoldIds(), (std::vector<std::string>{"B1", "B1__rev", "B2"}));

    // A position the test expects to resolve to EDDM, an airport no installed pack covers, so the
    // default gateway data is used.
    aircraftAt(48.3538, 11.7861);
    netCycle(st);
    EXPECT_EQ(logCount("map source [EDDM]: default (gateway)"), 1);
}

TEST_F(FtgService, PublishedNetworkTakesThePlaceOfTheLocalStringsAndADropBringsThemBack)
{
    // Fake clock so the 20 s per-airport wait can be stepped through without sleeping.
    testsupport::FakeClock clock;
    std::ofstream(tree.pluginDir + "/ftg_lights_EDDF.json")
        << R"({"strings":[{"name":"L","pts":[[50.035,8.54],[50.0352,8.541]]}]})";
    ftgLoadStrings("EDDF");
    ASSERT_EQ(names(), std::vector<std::string>{"L"});
    // Lights the local string first, so the switch below has live lights to retire.
    ftgSpawnStr(g_ftgStrs[0], nullptr, false);
    ASSERT_FALSE(xpsim::instances().empty());

    // Only a wanted airport is fetched; the next cycle asks /net once.
    ftgServerWant("EDDF");
    netCycle(st);
    ASSERT_EQ(requests("/api/ftg/EDDF/net"), 1u);
    EXPECT_TRUE(ftgServerSwitch("EDDF", true));
    EXPECT_TRUE(g_ftgStrsSrv);
    EXPECT_EQ(ids(), (std::vector<int>{0, 1})) << "both named A: the one with its shape point first";
    EXPECT_EQ(g_ftgStrs[0].pts.size(), 3u);
    // The switch retires the local lights instead of destroying them in place; destroyRetired then
    // removes them.
    EXPECT_EQ(xpsim::instances().size(), retiredLeft()) << "the local string's lights are retired";
    destroyRetired(retiredLeft());
    EXPECT_TRUE(xpsim::instances().empty());
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_FALSE(g_ftgStrsRev.empty());
        EXPECT_EQ(g_netFtgRev, g_ftgStrsRev) << "the document names the revision in use";
    }
    EXPECT_EQ(logCount("FTG: fetched published network EDDF (2 edges, rev " + g_ftgStrsRev + ")"), 1);

    // the same airport is asked at most every 20 s, another at once
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvWant = "EDDF";
    }
    // 10 s is inside the 20 s wait, so EDDF is not asked again.
    clock.now += 10;
    netCycle(st);
    EXPECT_EQ(requests("/api/ftg/EDDF/net"), 1u);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // A different airport is not held back by EDDF's wait and is asked on the same cycle.
        g_ftgSrvWant = "EDDM";
    }
    netCycle(st);
    EXPECT_EQ(requests("/api/ftg/EDDM/net"), 1u);
    EXPECT_EQ(logCount("FTG: no published taxi network for EDDM - FTG unavailable"), 1);

    // After the drop, loading EDDF again reads the local file and the published network is no
    // longer in use.
    ftgServerDrop();
    ftgLoadStrings("EDDF");
    EXPECT_EQ(names(), std::vector<std::string>{"L"});
    EXPECT_FALSE(g_ftgStrsSrv);
}

TEST_F(FtgService, AnswersThatFailTheirChecksPublishNothing)
{
    // an airport code that could change a path or a request
    stub->post("fault", json{{"path", "/api/nearest"}, {"kind", "body"}, {"count", 1},
                             {"body", R"({"icao":"../EDDF","holds":[],"controllers":["X"],"ftg":{"rev":"9","requests":["DLH1"]}})"}});
    // The bad airport code rejects the whole answer: none of holds, code, controllers or FTG
    // requests are published, and no publisher lookup follows.
    netCycle(st);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_FALSE(g_haveNetHolds || g_haveNetIcao || g_haveNetControllers);
        EXPECT_TRUE(g_netFtgRev.empty() && g_netFtgRequests.empty());
    }
    EXPECT_EQ(requests("/api/scenery/publishers"), 0u);
    EXPECT_EQ(st.netIcao, "");

    // a network with a point off the earth, and one with an edge that is not an object
    for (const char* body : {R"({"available":true,"pubRev":"1","nodes":{"a":[50.03,8.54],"b":[50.03,1e300]},
                                "edges":[{"id":0,"a":"a","b":"b"}]})",
                             R"({"available":true,"nodes":{"a":[50.03,8.54],"b":[50.031,8.54]},
                                "edges":[{"id":0,"a":"a","b":"b"},7]})"}) {
        // Each body is served once, in place of the stub's normal /net answer.
        stub->post("fault", json{{"path", "/api/ftg/EDDF/net"}, {"kind", "body"}, {"count", 1}, {"body", body}});
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_ftgSrvWant = "EDDF";
        }
        // Clearing the last-try record lets this airport be asked again at once despite the 20 s
        // wait.
        st.ftgLastTry.clear();
        const int before = logCount("FTG: bad /net payload for EDDF");
        netCycle(st);
        EXPECT_EQ(logCount("FTG: bad /net payload for EDDF"), before + 1) << body;
        // A rejected payload leaves the dirty flag down and no strings behind, so the light code
        // sees no change.
        EXPECT_FALSE(g_ftgSrvDirty.load()) << body;
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_ftgSrvStrs.empty()) << body;
        // The wish is kept, so a later cycle retries the airport once its wait has passed.
        EXPECT_EQ(g_ftgSrvWant, "EDDF") << "asked again 20 s later";
    }
}

}  // namespace
