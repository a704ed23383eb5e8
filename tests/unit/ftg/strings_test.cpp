// The light-string file loader, the one sort order, the id index and the switch between local and
// server strings.
#include "ftg_fixture.h"
#include "lights/light_steps.h"

#include "fake_transport.h"

using namespace ftgtest;

namespace {

// Two points a few metres apart at the reference airport, as the scan writes them.
const std::string kPts = "[[50.0,8.0],[50.0001,8.0]]";

TEST_F(FtgTest, LoaderTable)
{
    struct Case {
        const char* what;
        std::string text;  // empty: no file
        std::vector<std::string> names;
        std::vector<int> ids;
        int genStep;  // +2 for a complete load, +1 when it stopped early
        std::vector<std::string> lines;
    };
    // More than 8 MiB (9u << 20 is 9,437,184 bytes) of spaces inside a valid strings array, so its
    // size is the only reason to refuse it.
    const std::string big = "{\"strings\":[" + std::string(9u << 20, ' ') + "]}";
    // An id is the entry's index in the file. B, with a single point, is left out, yet C keeps id
    // 2. A textual latitude stops the load at A (index 3), leaving D, C and B unsorted. Latitude
    // 91 and longitude 180.5 are off the earth.
    const std::vector<Case> cases = {
        {"missing file: empty, silent", "", {}, {}, 1, {}},
        {"not JSON: one line, empty", "{not json", {}, {}, 1, {"FTG: bad ftg_lights_ZTST.json"}},
        {"no strings array", R"({"strings": 5})", {}, {}, 1, {"FTG: bad ftg_lights_ZTST.json"}},
        {"a one-point entry keeps its id", R"({"strings":[{"name":"A","pts":)" + kPts +
             R"(},{"name":"B","pts":[[50.0,8.0]]},{"name":"C","pts":)" + kPts + "}]}",
         {"A", "C"}, {0, 2}, 2, {"FTG: loaded 2 light strings for ZTST"}},
        {"a textual latitude ends the load, unsorted", R"({"strings":[{"name":"D","pts":)" + kPts +
             R"(},{"name":"C","pts":)" + kPts + R"(},{"name":"B","pts":)" + kPts +
             R"(},{"name":"A","pts":[["50",8.0],[50.0,8.0]]},{"name":"E","pts":)" + kPts + "}]}",
         {"D", "C", "B"}, {0, 1, 2}, 1, {"FTG: bad ftg_lights_ZTST.json"}},
        {"a non-bool alt is a fault", R"({"strings":[{"name":"A","pts":)" + kPts + R"(},{"alt":1,"pts":)" + kPts + "}]}",
         {"A"}, {0}, 1, {"FTG: bad ftg_lights_ZTST.json"}},
        {"points off the earth leave their strings out", R"({"strings":[{"name":"A","pts":[[91.0,8.0],[50.0,8.0]]},)"
             R"({"name":"B","pts":)" + kPts + R"(},{"name":"C","pts":[[50.0,8.0],[50.0,180.5]]}]})",
         {"B"}, {1}, 2,
         {"FTG: ftg_lights_ZTST.json: string(s) 0, 2 left out (a point off the earth)",
          "FTG: loaded 1 light strings for ZTST"}},
        {"a file over 8 MiB is not read", big, {}, {}, 1, {"FTG: ftg_lights_ZTST.json is larger than 8 MiB - not loaded"}},
    };
    for (const Case& c : cases) {
        xpsim::clearViolations();
        // Only log lines written by this load are compared, so the count before it is kept.
        const std::size_t logBefore = xpsim::logTexts().size();
        const int gen = g_ftgStrsGen;
        // An empty text means no file, so the path points to a file that was never written.
        const std::string path = c.text.empty() ? dir.str() + "/none.json" : file("case.json", c.text);
        ftgLoadStringsFrom(path, "ZTST");
        EXPECT_EQ(names(), c.names) << c.what;
        EXPECT_EQ(ids(), c.ids) << c.what;
        EXPECT_EQ(g_ftgStrsGen - gen, c.genStep) << c.what;
        // Even a missing or failed file records the code and leaves the strings marked as local.
        EXPECT_EQ(g_ftgStrsIcao, "ZTST") << c.what;
        EXPECT_FALSE(g_ftgStrsSrv) << c.what;
        std::vector<std::string> lines;
        const std::vector<std::string> all = xpsim::logTexts();
        for (std::size_t i = logBefore; i < all.size(); ++i)
            if (all[i].find("FTG") != std::string::npos)
                lines.push_back(all[i].substr(all[i].find("FTG")));
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(FtgTest, TheLoaderReadsThePluginFolderOnlyForACheckedCode)
{
    // A file for a plain code: it loads.
    std::ofstream(tree.pluginDir + "/ftg_lights_ZTST.json") << R"({"strings":[{"name":"A","pts":)" + kPts + "}]}";
    ftgLoadStrings("ZTST");
    EXPECT_EQ(names(), std::vector<std::string>{"A"});
    // A file is written where a "../../../x" code could lead; the checks below show nothing is
    // loaded from it.
    std::ofstream(dir.str() + "/ftg_lights_x.json") << R"({"strings":[{"name":"A","pts":)" + kPts + "}]}";
    ftgLoadStrings("../../../x");
    EXPECT_TRUE(g_ftgStrs.empty());
    EXPECT_EQ(g_ftgStrsIcao, "../../../x");  // no retry until the airport changes
}

TEST_F(FtgTest, OneOrderForEveryString)
{
    std::vector<FtgLightStr> v;
    // The expected order: bytes compared in order (B1 < B10 < B2), equal names with more points
    // first (A/9 before A/5), names with a byte above 0x7f after every ASCII name, and the unnamed
    // string last.
    v.push_back(str("B10", {at(0, 0), at(1, 0)}));
    v.push_back(str("", {at(0, 0), at(1, 0)}));
    v.push_back(str("A", {at(0, 0), at(1, 0), at(2, 0), at(3, 0), at(4, 0)}, 5));
    v.push_back(str("B2", {at(0, 0), at(1, 0)}));
    v.push_back(str("\xc3\x84", {at(0, 0), at(1, 0)}));  // a byte above 0x7f sorts after every ASCII name
    v.push_back(str("B1", {at(0, 0), at(1, 0)}));
    std::vector<GeoPt> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(at(i, 0));
    v.push_back(str("A", nine, 9));
    ftgSortStrings(v);
    std::vector<std::string> order;
    for (const FtgLightStr& s : v)
        order.push_back(s.name + (s.name == "A" ? "/" + std::to_string(s.pts.size()) : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"A/9", "A/5", "B1", "B10", "B2", "\xc3\x84", ""}));
}

// Many strings (past the small groups a comparison sort takes): names sharing long prefixes,
// prefixes of each other, bytes above 0x7f, equal names with different point counts and unnamed
// ones come out in the one order, each string once.
TEST_F(FtgTest, ManyStringsWithSharedPrefixesKeepTheOneOrder)
{
    // A 300-byte prefix shared by three of the stems.
    const std::string shared(300, 'T');
    const std::vector<std::string> stems = {"", "A", "B", "B1", "B10", "\xc3\x84", shared, shared + "A", shared + "B"};
    std::vector<FtgLightStr> v;
    // A fixed seed, so every run builds the same 3000 names. Different bit ranges of each step
    // pick the stem, the number suffix, the high byte and the point count.
    unsigned seed = 7;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::string& stem = stems[(seed >> 8) % stems.size()];
        std::string name = stem;
        if ((seed >> 4) % 3 != 0)
            name += std::to_string((seed >> 12) % 40);
        if ((seed >> 20) % 5 == 0)
            name += std::string(1, char(0x80 + (seed >> 24) % 100));
        // Two to five points, all at the same place, so only the point count differs between equal
        // names.
        std::vector<GeoPt> pts(2 + (seed >> 16) % 4, at(0, 0));
        // The id is the loop index, so every id is unique and a lost or doubled string shows.
        v.push_back(str(name, pts, i));
    }
    ftgSortStrings(v);
    ASSERT_EQ(v.size(), 3000u);
    std::vector<bool> seen(3000, false);
    for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_FALSE(seen[std::size_t(v[i].id)]) << "string " << v[i].id << " twice";
        seen[std::size_t(v[i].id)] = true;
        if (i > 0) {
            // The sort is checked pair by pair through ftgStrBefore itself: no string may come
            // before its predecessor.
            ASSERT_FALSE(ftgStrBefore(v[i], v[i - 1])) << i << ": " << v[i - 1].name << " before " << v[i].name;
        }
    }
}

TEST_F(FtgTest, IdIndexFollowsTheListAndKeepsTheLaterOfTwoIds)
{
    // A and B share id 4; the index must keep B, the later one, and hold two ids in all.
    g_ftgStrs.push_back(str("A", {at(0, 0), at(1, 0)}, 4));
    g_ftgStrs.push_back(str("B", {at(0, 0), at(1, 0)}, 4));
    g_ftgStrs.push_back(str("C", {at(0, 0), at(1, 0)}, 7));
    // The generation is moved before each query, after the list has changed.
    ++g_ftgStrsGen;
    const auto& idx = ftgStrIndex();
    ASSERT_EQ(idx.size(), 2u);
    // The index points into g_ftgStrs itself, to the element in place.
    EXPECT_EQ(idx.at(4), &g_ftgStrs[1]);
    EXPECT_EQ(idx.at(7)->name, "C");
    std::vector<FtgLightStr> next;
    next.push_back(str("D", {at(0, 0), at(1, 0)}, 9));
    g_ftgStrs = std::move(next);
    ++g_ftgStrsGen;
    EXPECT_EQ(ftgStrIndex().size(), 1u);
    EXPECT_EQ(ftgStrIndex().at(9), &g_ftgStrs[0]);
}

// The network thread's hand-over of a fetched network, as the fetch leaves it.
void handOver(const std::string& icao, std::vector<NetFtgStr> strs, const std::string& rev = "7")
{
    {
        // All four fields are written under g_netMtx, and the dirty flag is set only after the
        // lock is released.
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvIcao = icao;
        g_ftgSrvStrs = std::move(strs);
        g_ftgSrvRev = rev;
        g_ftgSrvBaseFrame = true;
    }
    g_ftgSrvDirty.store(true);
}

std::vector<NetFtgStr> network()
{
    // Listed B before A, with ids 3 and 0. Once adopted, they come out sorted as A, B with ids 0,
    // 3.
    return {NetFtgStr{3, "B", {at(0, 0), at(30, 0)}}, NetFtgStr{0, "A", {at(0, 0), at(0, 30)}}};
}

TEST_F(FtgTest, ServerSwitchAdoptsOnlyTheCurrentAirportsNetworkWhileNeeded)
{
    std::ofstream(tree.pluginDir + "/ftg_lights_ZTST.json") << R"({"strings":[{"name":"L","pts":)" + kPts + "}]}";
    ftgLoadStrings("ZTST");
    // The local string's lights are placed, so the test can show they stay when a network is
    // dropped and go when one is adopted.
    ftgSpawnStr(g_ftgStrs[0], nullptr, false);
    ASSERT_FALSE(xpsim::instancesOfFamily("ftg_green", "").empty());
    const int gen = g_ftgStrsGen;
    struct Drop {
        const char* what;
        std::string icao;
        std::vector<NetFtgStr> strs;
        bool needed;
    };
    std::vector<Drop> drops;
    // Three hand-overs that must not be adopted: one for another airport, one nobody needs, and an
    // empty one.
    drops.push_back({"the airport just left", "ZOLD", network(), true});
    drops.push_back({"nobody needs it", "ZTST", network(), false});
    drops.push_back({"an empty network", "ZTST", {}, true});
    for (Drop& d : drops) {
        handOver(d.icao, std::move(d.strs));
        EXPECT_FALSE(ftgServerSwitch("ZTST", d.needed)) << d.what;
        EXPECT_EQ(names(), std::vector<std::string>{"L"}) << d.what;
        EXPECT_FALSE(g_ftgStrsSrv) << d.what;
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_ftgSrvStrs.empty()) << d.what << ": taken out either way";
    }
    EXPECT_EQ(g_ftgStrsGen, gen);
    EXPECT_FALSE(xpsim::instancesOfFamily("ftg_green", "").empty()) << "dropping touches nothing placed";

    // The current airport's network, while needed: it is adopted, and the generation moves by one.
    handOver("ZTST", network());
    EXPECT_TRUE(ftgServerSwitch("ZTST", true));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ids(), (std::vector<int>{0, 3}));
    EXPECT_EQ(g_ftgStrsGen, gen + 1);
    EXPECT_TRUE(g_ftgStrsSrv);
    EXPECT_EQ(g_ftgStrsRev, "7");
    EXPECT_TRUE(g_ftgStrsBaseFrame);
    EXPECT_FALSE(xpsim::instances().empty());
    // Every instance left is waiting to be retired, not yet destroyed.
    EXPECT_EQ(xpsim::instances().size(), retiredLeft()) << "the local string's lights are on their way out";
    destroyRetired(kRetireInstancesPerFrame);
    EXPECT_TRUE(xpsim::instances().empty()) << "the local string's lights went with it";
    EXPECT_TRUE(logHas("FTG: using SERVER light strings for ZTST (2)"));
    EXPECT_FALSE(ftgServerSwitch("ZTST", true)) << "nothing new";
    // the server strings are the reference network of a cut at their own airport only
    const ftg::Polylines ref = ftgServerNetworkOf("ZTST");
    ASSERT_EQ(ref.size(), g_ftgStrs.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(ref[i].size(), g_ftgStrs[i].pts.size());
        EXPECT_EQ(ref[i].back().lat, g_ftgStrs[i].pts.back().lat);
        EXPECT_EQ(ref[i].back().lon, g_ftgStrs[i].pts.back().lon);
    }
    EXPECT_TRUE(ftgServerNetworkOf("ZOLD").empty());

    // the want is not asked again while the server strings are in use; the drop brings the file back
    ftgServerWant("ZTST");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvWant, "");
    }
    // The drop clears the server flag, the code and the revision, so the next load reads the local
    // file again.
    ftgServerDrop();
    EXPECT_FALSE(g_ftgStrsSrv);
    EXPECT_EQ(g_ftgStrsIcao, "");
    EXPECT_EQ(g_ftgStrsRev, "");
    ftgLoadStrings("ZTST");  // what the session tick does when the airport no longer matches
    EXPECT_EQ(names(), std::vector<std::string>{"L"});
    EXPECT_TRUE(ftgServerNetworkOf("ZTST").empty()) << "local strings are no reference network";
}

TEST_F(FtgTest, NoWantForAMinuteAfterTheServiceSaidThereIsNoNetwork)
{
    testsupport::FakeClock clock;
    const auto want = [] {
        std::lock_guard<std::mutex> lk(g_netMtx);
        return g_ftgSrvWant;
    };
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // Records that the service reported no network for ZTST at this moment.
        g_ftgSrvNoPub = "ZTST";
        g_ftgSrvNoPubAt = clock.now;
    }
    // 59 seconds later, ZTST is still inside the minute and is not asked for.
    clock.now += 59;
    ftgServerWant("ZTST");
    EXPECT_EQ(want(), "");
    ftgServerWant("ZOTH");
    EXPECT_EQ(want(), "ZOTH") << "another airport is asked at once";
    // At 60 seconds the wait is over, and the want is stored.
    clock.now += 1;
    ftgServerWant("ZTST");
    EXPECT_EQ(want(), "ZTST");
    ftgServerDrop();
    EXPECT_EQ(want(), "");
    // the drop skips the lock while no want stands, and clears one stored after it
    ftgServerDrop();
    ftgServerWant("ZTST");
    ftgServerDrop();
    EXPECT_EQ(want(), "");

    // a document that names a published revision ends the wait at once; one without keeps it
    const auto document = [](const char* rev) {
        NetFtgData d;
        d.rev = rev;
        std::lock_guard<std::mutex> lk(g_netMtx);
        storeFtgDataLocked(std::move(d));
    };
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvNoPub = "ZTST";
        g_ftgSrvNoPubAt = clock.now;
    }
    // A document with an empty revision keeps the wait in place; one with revision "5" ends it.
    document("");
    ftgServerWant("ZTST");
    EXPECT_EQ(want(), "");
    document("5");
    ftgServerWant("ZTST");
    EXPECT_EQ(want(), "ZTST");
    ftgServerDrop();
}

TEST_F(FtgTest, ANewScanFileReloadsLocalStringsOnly)
{
    // Local strings and a new scan file: the reload is taken, and the code is cleared so the next
    // load reads the file.
    g_ftgStrsIcao = "ZTST";
    g_ftgStrsDirty.store(true);
    EXPECT_TRUE(ftgTakeScanReload());
    EXPECT_EQ(g_ftgStrsIcao, "");
    g_ftgStrsIcao = "ZTST";
    // Server strings in use: the reload is not taken and the code stays as it is, but the flag is
    // still cleared.
    g_ftgStrsSrv = true;
    g_ftgStrsDirty.store(true);
    EXPECT_FALSE(ftgTakeScanReload());
    EXPECT_EQ(g_ftgStrsIcao, "ZTST");
    EXPECT_FALSE(g_ftgStrsDirty.load()) << "taken either way";
}

}  // namespace
