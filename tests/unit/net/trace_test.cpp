// Taxi-trace recording on xpsim: the cut into upload segments, the switching rules, the sampling
// every metre, and a trace flown with the edit camera by keys and by the stick and uploaded to the
// stand-in service.
#include "editing_fixture.h"

#include "stub_service.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

using namespace editingtest;
using ::testing::ElementsAre;

namespace {
// Passes i * stepM for i = 0 .. n-1 as the first argument of at. For example, line(11, 1.0) spans
// 10 m and line(100, 0.1) spans 9.9 m, the two sides of the 10 m limit tested below.
std::vector<GeoPt> line(std::size_t n, double stepM)
{
    std::vector<GeoPt> pts;
    for (std::size_t i = 0; i < n; ++i)
        pts.push_back(at(double(i) * stepM, 0));
    return pts;
}

// Returns a copy taken under g_trMtx, so a caller can inspect it without holding the lock.
std::vector<TrSeg> queued()
{
    std::lock_guard<std::mutex> lk(g_trMtx);
    return g_trUpload;
}

class TraceTest : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        // Debug logging is on for every test in this fixture, so logHas also sees lines written at
        // that level.
        g_logLevel = LOG_DEBUG;
    }
    // A recording made of these points, cut by the toggle.
    void record(const std::vector<GeoPt>& pts)
    {
        // Switching on must succeed, which needs a paired session and a suitable mode. The sampled
        // points are then replaced, so the next trToggle cuts exactly these points. The ASSERT
        // only leaves this helper, not the calling test.
        trToggle();
        ASSERT_TRUE(g_trOn.load());
        std::lock_guard<std::mutex> lk(g_trMtx);
        g_trPts = pts;
    }
};
}  // namespace

TEST(TraceSegments, CutIntoThousandsSharingTheirEndPoints)
{
    struct Case {
        std::size_t points;
        std::vector<std::size_t> sizes;
    } cases[] = {{2, {2}}, {1000, {1000}}, {1001, {1000, 2}}, {2500, {1000, 1000, 502}}, {2998, {1000, 1000, 1000}}};
    for (const Case& c : cases) {
        const std::vector<GeoPt> pts = line(c.points, 1.0);
        const auto segs = trSegments(pts);
        std::vector<std::size_t> sizes;
        for (const auto& s : segs)
            sizes.push_back(s.size());
        EXPECT_EQ(sizes, c.sizes) << c.points << " points";
        for (std::size_t k = 1; k < segs.size(); ++k)
            EXPECT_EQ(segs[k].front().lat, segs[k - 1].back().lat) << "segment " << k << " starts where the last ended";
        EXPECT_EQ(segs.back().back().lat, pts.back().lat);
    }
}

TEST_F(TraceTest, SwitchedOnOnlyWhenPairedAndOffKeepsTracesOfTenMetres)
{
    startAt(100.0, false);
    trToggle();
    EXPECT_FALSE(g_trOn.load());
    EXPECT_TRUE(logHas("trace: pair an editor session first (FTG editor or contribution mode)"));
    pairEditor("ABC234", "ZZZZ");
    g_contribMode = true;
    struct Mode {
        bool ftgEditor;
        int author;
        bool on;
    } modes[] = {{false, 0, false}, {false, 1, true}, {false, 2, true}, {true, 0, true}};
    for (const Mode& m : modes) {
        g_ftgEdMode = m.ftgEditor;
        g_authorMode = m.author;
        trToggle();
        EXPECT_EQ(g_trOn.load(), m.on) << "editor " << m.ftgEditor << ", authoring mode " << m.author;
        trStop();
        EXPECT_FALSE(g_trOn.load());
        // A second stop must leave the recording off, because a stop never toggles.
        trStop();
        EXPECT_FALSE(g_trOn.load()) << "a stop never starts a recording";
    }
    EXPECT_TRUE(logHas("trace: switch the session to REL first (nothing to trace on the BAR half)"));

    // 9.9 m is below the 10 m minimum, so the cut is discarded. Exactly 10 m, in the next
    // recording, is kept.
    record(line(100, 0.1));  // 9.9 m
    trToggle();
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(logHas("FTG trace: OFF - segment discarded (<10 m or unpaired)"));
    record(line(11, 1.0));
    trToggle();
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].code, "ABC234");
    EXPECT_EQ(queued()[0].icao, "ZZZZ");
    EXPECT_EQ(queued()[0].pts.size(), 11u);
    EXPECT_TRUE(logHas("FTG trace: OFF - segment cut (11 pts, 10 m) - uploading"));
    record(line(30, 1.0));
    // The pairing is checked at the cut, so this 29 m trace is dropped and the queue stays at one.
    pairEditor("", "");  // the pairing ended before the cut
    trToggle();
    EXPECT_EQ(queued().size(), 1u);
    std::lock_guard<std::mutex> lk(g_trMtx);
    EXPECT_TRUE(g_trPts.empty()) << "emptied at every switching off";
}

TEST_F(TraceTest, SamplesEveryMetreFromTheEditCameraElseTheAircraft)
{
    startAt(100.0, false);
    pairEditor("ABC234", "ZZZZ");
    g_ftgEdMode = true;
    trToggle();
    auto points = [] {
        std::lock_guard<std::mutex> lk(g_trMtx);
        return g_trPts.size();
    };
    lightFrames(3);
    EXPECT_EQ(points(), 1u) << "standing still adds the first point only";
    // Each point is measured from the last kept one. 0.9 is under 1 m, 1.0 is taken, 1.5 is only
    // 0.5 past it, and 2.0 is taken. That makes two new points on top of the first.
    for (double north : {0.9, 1.0, 1.5, 2.0}) {
        const GeoPt p = at(north, 0);
        xpsim::setDouble("sim/flightmodel/position/latitude", p.lat);
        lightFrame();
    }
    EXPECT_EQ(points(), 3u) << "0.9 m adds none, 1.0 m and 2.0 m one each";
    const GeoPt far = at(500, 0);
    edCamStart(far.lat, far.lon);
    lightFrame();
    {
        std::lock_guard<std::mutex> lk(g_trMtx);
        ASSERT_EQ(g_trPts.size(), 4u);
        EXPECT_NEAR(g_trPts.back().lat, far.lat, 1e-9) << "the edit camera's position while it flies";
    }
    const GeoPt elsewhere = at(-300, 0);
    // Restarting the running camera at another spot ends the trace and queues it. The four points
    // span well over 10 m.
    edCamStart(elsewhere.lat, elsewhere.lon);
    EXPECT_FALSE(g_trOn.load()) << "moving the running camera elsewhere cuts the trace";
    ASSERT_EQ(queued().size(), 1u);
    trToggle();
    // Escape stops the edit camera, which must also switch the freshly started trace off.
    xpsim::pressKey(XPLM_VK_ESCAPE);
    EXPECT_FALSE(g_trOn.load()) << "stopping the edit camera cuts the trace";
    EXPECT_FALSE(g_edCamOn.load());
}

TEST_F(TraceTest, FlownTwoAndAHalfKilometresByKeysAndStickAndUploadedInThreeSegments)
{
    testsupport::StubService stub(std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json", "1");
    if (!stub.running())
        GTEST_SKIP() << "the stand-in service did not start";
    std::ofstream(tree.pluginDir + "/resources/settings.json")
        << R"({"server_enabled": true, "server_host": "127.0.0.1", "server_port": )" << stub.port
        << R"(, "ed_cam_speed": 40, "ed_cam_axes": [{"axis": 2, "centre": 0.4, "invert": false},)"
        << R"( {"axis": -1, "centre": 0.5, "invert": false}, {"axis": -1, "centre": 0.5, "invert": false}]})";
    // 0.4 equals the centre set for axis 2 in the settings, so the stick adds no motion during the
    // key phase.
    xpsim::setJoystickAxis(2, 0.4f);  // the stick at rest
    startAt(100.0, false);
    pairEditor("ABC234", "ZZZZ");
    g_ftgEdMode = true;
    edCamStart(kLat0, kLon0);
    lightFrame();
    trToggle();
    ASSERT_TRUE(g_trOn.load());
    // 40 m/s for 0.025025 s: a little over a metre per frame, so every frame takes a point
    constexpr float kDt = 0.025025f;
    xpsim::key(0, xplm_DownFlag, XPLM_VK_W);
    for (int i = 0; i < 1250; ++i)
        lightFrame(kDt);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_W);
    xpsim::setJoystickAxis(2, 1.0f);  // full forward on the assigned stick
    for (int i = 0; i < 1250; ++i)
        lightFrame(kDt);
    xpsim::setJoystickAxis(2, 0.4f);
    {
        std::lock_guard<std::mutex> lk(g_trMtx);
        ASSERT_EQ(g_trPts.size(), 2500u);
        // 2500 points leave 2499 gaps of 1.001 m each, which is about 2501.5 m.
        EXPECT_NEAR(ftgDistM(g_trPts.front(), g_trPts.back()), 2501.5, 1.0);
        EXPECT_NEAR(g_trPts.back().lon, kLon0, 1e-6) << "straight north";
    }
    trToggle();
    // 2500 points cut as in the segment table: 1000, 1000 and 502.
    ASSERT_EQ(queued().size(), 3u);
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            sizes.clear();
            for (const auto& r : stub.requests("/api/ftg/trace"))
                sizes.push_back(nlohmann::json::parse(r["body"].get<std::string>())["pts"].size());
            return sizes.size() >= 3 && queued().empty();
        },
        "the three trace uploads and their answers", testsupport::kWaitLimit,
        [&] {
            lightFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }));
    EXPECT_THAT(sizes, ElementsAre(1000u, 1000u, 502u));
    EXPECT_TRUE(queued().empty());
    // The pairing code must never appear in any log line.
    for (const std::string& l : xpsim::logTexts())
        EXPECT_EQ(l.find("ABC234"), std::string::npos) << "the cursor code never reaches the log: " << l;
}
