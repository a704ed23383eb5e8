// The launcher's runs put back around the aircraft on xpsim: the demo airport's bars and lead-on
// line with the demo's 30 recorded runs, the aircraft taxiing, the gate, controllers, staleness,
// day hide, an FTG session, an origin shift, Disable and Enable, and stop.
#include "lights_fixture.h"

#include "core/clock.h"
#include "net/records.h"
#include "net/slots.h"
#include "net/taken_load.h"
#include "net/worker.h"
#include "scene/apply_net.h"
#include "scene/taken_sync.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

using namespace lightstest;

namespace {

// The test's wall clock in whole seconds, read through testClock once SetUp installs it; the
// staleness case adds 100 to it while g_netLastEpoch stays at 2000000, which makes the service's
// last answer old.
std::atomic<long long> s_now{2000000};
std::time_t testClock()
{
    return static_cast<std::time_t>(s_now.load());
}

// Where the demo's aircraft stands: on taxiway L2, 100 m north of the parallel taxiway.
constexpr double kAcLat = 47.2608983, kAcLon = 11.34;

// The demo fixture's runs by their place in the file.
enum Run {
    // Indices into g_taken, in the order the runs stand in demo/putback/slm_taken.json, so
    // reordering that file points every check at a different run; each First/Last pair is an
    // inclusive bound meant for range().
    BarB3 = 0, BarB1 = 1, BarB2 = 2, BarB4 = 3,
    SouthFirst = 4, SouthLast = 11,
    ParallelFirst = 12, ParallelLast = 20,
    LeadAlternating = 21, LeadTagged = 22,
    NorthTagged = 23, NorthNone1 = 24, NorthNone2 = 25,
    StandFirst = 26, StandLast = 27,
    NeverDrawn1 = 28, NeverDrawn2 = 29,
};

// Matches on the object's file name prefix, so the taxiway centreline insets and the hold-short
// insets both count, whatever directory the object path names.
bool isSimLight(const std::string& path)
{
    const std::string n = xpsim::objectFileName(path);
    return n.rfind("inset_centerline_twy_", 0) == 0 || n.rfind("inset_hold_short_", 0) == 0;
}

// Live instances of the simulator's light objects that no hold shows (IHP rows and lead-on lines
// use the same objects).
int liveSimLights()
{
    // Every hold's glow handles go into a set first, so an instance that belongs to a hold is left
    // out; what remains is compared against putBackLights().
    std::set<void*> holds;
    for (const Hold& h : g_holds)
        holds.insert(h.glows.begin(), h.glows.end());
    int n = 0;
    for (const auto& i : xpsim::instances())
        n += isSimLight(i.object) && !holds.count(i.handle) ? 1 : 0;
    return n;
}

// Sums the instance refs held by every put-back run, whether or not the run is flagged shown.
int putBackLights()
{
    int n = 0;
    for (const TakenRun& r : g_taken)
        n += static_cast<int>(r.inst.size());
    return n;
}

// Indices of the runs whose shown flag is set, directly comparable with the Run values and with
// range().
std::set<int> shownRuns()
{
    std::set<int> s;
    for (std::size_t i = 0; i < g_taken.size(); ++i)
        if (g_taken[i].shown)
            s.insert(static_cast<int>(i));
    return s;
}

// Measures to the run's middle point (index size/2, the later of the two middle points for an even
// count) on a flat-earth approximation: 111320 m per degree of latitude, with longitude scaled by
// the cosine of the given latitude, so 0.001° of latitude is about 111 m. The run needs at least
// one point.
double distM(double lat, double lon, const TakenRun& r)
{
    const GeoPt& m = r.pts[r.pts.size() / 2];
    return std::hypot((m.lat - lat) * 111320.0, (m.lon - lon) * 111320.0 * std::cos(lat * M_PI / 180.0));
}

// Inclusive at both ends: range(SouthFirst, SouthLast) gives the 8 indices 4 to 11.
std::set<int> range(int from, int to)
{
    std::set<int> s;
    for (int i = from; i <= to; ++i)
        s.insert(i);
    return s;
}

// Set union; the left operand is taken by value, so neither argument is changed.
std::set<int> operator+(std::set<int> a, const std::set<int>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

class PutBackTest : public LightsTest {
protected:
    // SetUp reads this, so a derived fixture must set it in its constructor, which runs before
    // SetUp.
    bool loadObjectsAtStart = true;
    void SetUp() override
    {
        LightsTest::SetUp();
        // The clock is installed and then reset, so a value left behind by an earlier test does
        // not carry over.
        setWallClock(testClock);
        s_now = 2000000;
        xpsim::setFlatTerrain(600.0);
        xpsim::installAirportLights(tree);
        // found at start, as the simulator's own dataref is
        xpsim::setInt("sim/graphics/scenery/airport_lights_on", 1);
        // The aircraft stands on L2, 1 m above the ground, with an xPilot login status of 1; the
        // cases test toggles that login status as the gate.
        placeAircraft(kAcLat, kAcLon);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
        xpsim::setInt("xpilot/login/status", 1);
        // The manifest makes the launcher the owner of ZDMO, which is what lets takenLoadRuns read
        // ZDMO's runs; the hostile-file test shows that removing it empties the result.
        std::ofstream(tree.pluginDir + "/ftg_manifest.json")
            << R"([{"icao":"ZDMO","owner":"launcher","file":"/nowhere/Earth nav data/apt.dat"}])";
        fs::copy_file(std::string(STOPLUME_SOURCE_DIR) + "/demo/putback/slm_taken.json",
                      tree.pluginDir + "/slm_taken.json");
        startEnabled();
        // With this flag cleared, g_objReady stays false until the test calls loadObjectsNow
        // itself.
        if (loadObjectsAtStart)
            loadObjectsNow();
        // The service counts as having just answered, so the data starts fresh; a 500 m radius
        // with day hide on is the default that tests override when they need to.
        g_netLastEpoch = s_now.load();
        g_takenRadiusM = 500.0;
        g_takenDayHide = true;
    }
    void TearDown() override
    {
        // Globals that outlive a test are reset here; g_curIcao is cleared under g_netMtx, the
        // lock this file takes whenever it writes the shared network state.
        LightsTest::TearDown();
        setWallClock(nullptr);
        g_netLastEpoch = 0;
        g_exclTest = false;
        g_ftgSess = 0;
        g_ftgSessIcao.clear();
        g_takenRadiusM = 0;
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_curIcao.clear();
    }

    static void placeAircraft(double lat, double lon)
    {
        xpsim::setDouble("sim/flightmodel/position/latitude", lat);
        xpsim::setDouble("sim/flightmodel/position/longitude", lon);
    }

    // The demo airport as the service serves it, with the launcher's runs the worker loads beside it.
    void publishDemoAirport(const std::string& controllers = "ZDMO_TWR")
    {
        std::ifstream in(std::string(STOPLUME_SOURCE_DIR) + "/demo/airport.json");
        const nlohmann::json data = nlohmann::json::parse(in);
        NetGeometry geo = parseGeometry(data["airports"][0]);
        std::vector<ftg::TakenRec> runs = takenLoadRuns(tree.pluginDir, "ZDMO");
        const std::string icao = "ZDMO";
        publishGeometry(std::move(geo), &icao, &runs);
        publishControllers(controllers, nullptr);
    }
    // A null list leaves g_netUnmanaged empty and g_netUnmanagedKey false, which tells "no list in
    // the document" apart from a present but empty list; g_netDirty makes the next frame process
    // the new state.
    static void publishControllers(const std::string& text, const std::vector<std::string>* unmanaged)
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netControllers = text;
        g_netUnmanaged = unmanaged ? *unmanaged : std::vector<std::string>();
        g_netUnmanagedKey = unmanaged != nullptr;
        g_haveNetControllers = true;
        g_netSlotsSet = true;
        g_netDirty = true;
    }
    // One frame in which the service answered (every answer runs the full pass).
    void answerFrame()
    {
        // std::max keeps the last answer from moving backwards if a test already set it later; now
        // minus one second keeps the data fresh.
        g_netLastEpoch = std::max<long long>(g_netLastEpoch.load(), s_now.load() - 1);
        g_netDirty = true;
        lightFrame();
    }
    // Answers until the put-back has no backlog (a few frames at 8 runs each).
    void settle()
    {
        // The ASSERT returns only from settle, so the calling test goes on running after a failure
        // here.
        for (int i = 0; i < 10; ++i)
            answerFrame();
        ASSERT_FALSE(g_takenBacklog);
    }
};

}  // namespace

TEST_F(PutBackTest, TheDemoRunsAreAttributedToBarsLeadOnAndTheFtgNetwork)
{
    // One frame after publishing is enough for the attribution lines, whose counts 4 + 2 + 2 + 22
    // add up to all 30 runs.
    publishDemoAirport();
    lightFrame();
    ASSERT_EQ(g_taken.size(), 30u);
    EXPECT_TRUE(logHas("put-back ZDMO: 30 recorded run(s), 4 under 4 bar(s), 2 on a lead-on corridor, 2 under none, "
                       "22 on the FTG taxi network (of the lead-on count, 1 were tagged FTG by the pass and adopted "
                       "here - a big number means the launcher ran without that map's lead branches)"));
    EXPECT_TRUE(logHas("put-back ZDMO: 2 recorded run(s) match no bar - left dark (nothing could ever switch them off)"));
    EXPECT_TRUE(logHas("put-back ZDMO: 2 run(s) skipped - X-Plane's own light object for their code did not load"));
    // the twin after its bar and the IHP rows never take a run; the lead-on line names its bar
    EXPECT_EQ(g_taken[BarB3].barId, "B3");
    EXPECT_EQ(g_taken[BarB1].barId, "B1");
    EXPECT_EQ(g_taken[BarB2].barId, "B2");
    EXPECT_EQ(g_taken[LeadAlternating].barId, "B1");
    EXPECT_TRUE(g_taken[LeadAlternating].onLeadCorridor);
    EXPECT_TRUE(g_taken[LeadTagged].onLeadCorridor);
    EXPECT_TRUE(g_taken[NorthNone1].barId.empty());
}

// The airport's runs arrive in the first seconds, before the deferred object load.
class PutBackFirstArrivalTest : public PutBackTest {
public:
    // Runs before SetUp, so SetUp leaves the objects unloaded.
    PutBackFirstArrivalTest() { loadObjectsAtStart = false; }
};

TEST_F(PutBackFirstArrivalTest, ARunIsSkippedOnlyOnceTheObjectsWereLookedUp)
{
    const std::string skipped = "run(s) skipped - X-Plane's own light object for their code did not load";
    ASSERT_FALSE(g_objReady);
    publishDemoAirport();
    lightFrame();
    ASSERT_EQ(g_taken.size(), 30u);
    EXPECT_TRUE(logHas("put-back ZDMO: 30 recorded run(s)"));
    // Before loadObjectsNow no skip is reported at all.
    EXPECT_EQ(logCount(skipped), 0) << "nothing was looked up yet";
    loadObjectsNow();
    // After the load the skip appears exactly once, and counting the shorter text too rules out a
    // second line with another number.
    EXPECT_EQ(logCount("put-back ZDMO: 2 " + skipped), 1);
    EXPECT_EQ(logCount(skipped), 1);
    settle();
    EXPECT_FALSE(shownRuns().empty()) << "the drawable runs light once their objects are loaded";
}

TEST_F(PutBackTest, TaxiingAlongTheParallelTaxiwayKeepsTheRadiusNearestFirst)
{
    publishDemoAirport();
    // east along the parallel taxiway from L2 to 400 m past L4, then back: 20 m a frame
    std::vector<std::pair<double, double>> path;
    // Metres per degree of longitude at 47.26°, about 75 500.
    const double mPerDegLon = 111320.0 * std::cos(47.26 * M_PI / 180.0);
    for (int i = 0; i <= 5; ++i)
        path.emplace_back(kAcLat - i * 20.0 / 111320.0, kAcLon);
    for (int i = 1; i <= 50; ++i)
        path.emplace_back(47.26, kAcLon + i * 20.0 / mPerDegLon);
    for (int i = 49; i >= 0; --i)
        path.emplace_back(47.26, kAcLon + i * 20.0 / mPerDegLon);
    std::map<int, double> shownAt, hiddenAt;  // distance of a parallel-taxiway run when it changed
    std::set<int> before;
    for (const auto& p : path) {
        placeAircraft(p.first, p.second);
        answerFrame();
        ASSERT_EQ(g_taken.size(), 30u);
        const std::set<int> now = shownRuns();
        int spawned = 0;
        for (int i : now)
            spawned += before.count(i) ? 0 : 1;
        // Counts only runs that turned on this frame; the put-back may start at most
        // kTakenSpawnsPerCall of them per frame.
        EXPECT_LE(spawned, kTakenSpawnsPerCall);
        EXPECT_EQ(liveSimLights(), putBackLights()) << "every live simulator light is a put-back light";
        // with a controller online only the FTG network shows, within the radius
        for (int i = 0; i < 30; ++i) {
            const double d = distM(p.first, p.second, g_taken[static_cast<std::size_t>(i)]);
            // The same FTG network set appears as byDistance and ftgNet in the tests below.
            const bool ftgNet = (i >= SouthFirst && i <= ParallelLast) || i == NorthTagged || i == StandFirst ||
                                i == StandLast;
            if (!ftgNet) {
                EXPECT_FALSE(now.count(i)) << "run " << i;
            }
            if (now.count(i)) {
                // Shown runs must stay within 650 m, the 500 m radius plus a 150 m margin before
                // hiding.
                EXPECT_LE(d, 500.0 + 150.0) << "run " << i;
            }
            // A dark FTG run with nothing pending must lie beyond the radius.
            if (ftgNet && !now.count(i) && !g_takenBacklog) {
                EXPECT_GT(d, 500.0) << "run " << i << " waits although nothing is pending";
            }
            if (i >= ParallelFirst && i <= ParallelLast) {
                if (now.count(i) && !before.count(i))
                    shownAt[i] = d;
                if (!now.count(i) && before.count(i))
                    hiddenAt[i] = d;
            }
        }
        before = now;
    }
    // Without at least one hide, the margin check below would pass without testing anything.
    ASSERT_FALSE(hiddenAt.empty());
    // Together with the next loop this checks the hysteresis: a run comes on at 500 m or less and
    // goes off only beyond 650 m.
    for (const auto& [i, d] : shownAt)
        EXPECT_LE(d, 500.0) << "run " << i << " came on beyond the radius";
    for (const auto& [i, d] : hiddenAt)
        EXPECT_GT(d, 650.0) << "run " << i << " went off within the radius and its margin";
}

TEST_F(PutBackTest, TheRadiusFollowsTheAircraftWhileTheServiceIsSilent)
{
    publishDemoAirport();
    // After settle only lightFrame runs, so g_netLastEpoch stays put; s_now does not advance
    // either, so the data never goes stale during the drive.
    settle();
    // No answer from here on. East along the parallel taxiway for 1500 m and back at 60 m/s, 2 m a frame.
    constexpr float kDt = 1.0f / 30.0f;
    const double mPerDegLon = 111320.0 * std::cos(47.26 * M_PI / 180.0);
    std::vector<double> lons;
    // 750 steps of 2 m make 1500 m; at kDt = 1/30 s a step, that is 60 m/s.
    for (int i = 0; i <= 750; ++i)
        lons.push_back(kAcLon + i * 2.0 / mPerDegLon);
    for (int i = 749; i >= 0; --i)
        lons.push_back(kAcLon + i * 2.0 / mPerDegLon);
    const std::set<int> byDistance = range(SouthFirst, ParallelLast) + std::set<int>{NorthTagged, StandFirst, StandLast};
    std::map<int, float> wrongSince;  // since when a run's state has disagreed with its distance
    int shows = 0, hides = 0;
    std::set<int> before = shownRuns();
    float t = 0;
    for (double lon : lons) {
        placeAircraft(47.26, lon);
        lightFrame(kDt);
        t += kDt;
        const std::set<int> now = shownRuns();
        for (int i : byDistance) {
            const bool shown = now.count(i) > 0;
            shows += shown && !before.count(i) ? 1 : 0;
            hides += !shown && before.count(i) ? 1 : 0;
            const double d = distM(47.26, lon, g_taken[static_cast<std::size_t>(i)]);
            // The same thresholds as the previous test: dark within 500 m, or shown beyond 650 m,
            // counts as wrong.
            const bool wrong = (!shown && d <= 500.0) || (shown && d > 650.0);
            if (!wrong) {
                wrongSince.erase(i);
                continue;
            }
            // emplace keeps the time a run first went wrong, so t minus that time is how long it
            // has stayed wrong; up to one second plus two frames is allowed.
            wrongSince.emplace(i, t);
            EXPECT_LE(t - wrongSince[i], 1.0f + 2 * kDt) << "run " << i << " at " << d << " m, shown " << shown;
        }
        before = now;
    }
    // Both kinds of change must happen, or the lag check above would prove nothing.
    EXPECT_GT(shows, 0);
    EXPECT_GT(hides, 0);
}

TEST_F(PutBackTest, ABacklogFillsInEightRunsAFrameNearestFirst)
{
    g_takenRadiusM = 0;  // unlimited: every FTG-network run wants to show
    publishDemoAirport();
    lightFrame();  // the runs arrive and the nearest eight light
    std::vector<std::vector<double>> spawnedByFrame;
    std::set<int> before = shownRuns();
    spawnedByFrame.push_back({});
    for (int i : before)
        spawnedByFrame.back().push_back(distM(kAcLat, kAcLon, g_taken[static_cast<std::size_t>(i)]));
    // Frames are capped at 10, so a backlog that never empties ends the loop instead of hanging
    // the test.
    int frames = 1;
    while (g_takenBacklog && frames < 10) {
        lightFrame();  // no answer: the backlog alone calls the put-back again
        ++frames;
        const std::set<int> now = shownRuns();
        spawnedByFrame.push_back({});
        for (int i : now)
            if (!before.count(i))
                spawnedByFrame.back().push_back(distM(kAcLat, kAcLon, g_taken[static_cast<std::size_t>(i)]));
        before = now;
    }
    EXPECT_FALSE(g_takenBacklog);
    // 20 drawable runs of the FTG network (the two of a code never drawn take no turn): 8, 8, 4
    ASSERT_EQ(spawnedByFrame.size(), 3u);
    EXPECT_EQ(spawnedByFrame[0].size(), 8u);
    EXPECT_EQ(spawnedByFrame[1].size(), 8u);
    EXPECT_EQ(spawnedByFrame[2].size(), 4u);
    // The aircraft does not move, so distances are fixed: the farthest run lit in a frame may not
    // exceed the nearest one lit in the next, with 1e-9 tolerance for equal distances.
    for (std::size_t f = 0; f + 1 < spawnedByFrame.size(); ++f)
        EXPECT_LE(*std::max_element(spawnedByFrame[f].begin(), spawnedByFrame[f].end()),
                  *std::min_element(spawnedByFrame[f + 1].begin(), spawnedByFrame[f + 1].end()) + 1e-9)
            << "frame " << f << " lit a run farther than one of the next frame";
    EXPECT_FALSE(g_taken[NeverDrawn1].shown || g_taken[NeverDrawn2].shown);
}

TEST_F(PutBackTest, GateControllersStalenessDayHideAndSessionDecideWhatShows)
{
    publishDemoAirport();
    g_takenRadiusM = 0;
    const std::set<int> ftgNet = range(SouthFirst, ParallelLast) + std::set<int>{NorthTagged, StandFirst, StandLast};
    const std::set<int> lead = {LeadAlternating, LeadTagged};
    // Inputs for one case and the exact set of runs that must end up shown; useList chooses
    // between passing the unmanaged list and passing none.
    struct Case {
        const char* what;
        bool vatsim;
        const char* controllers;
        std::vector<std::string> unmanaged;  // with the list in the document
        bool useList;
        bool stale, exclTest, session, lightsOff;
        std::set<int> shown;
    };
    const std::vector<Case> cases = {
        {"a controller manages every bar", true, "ZDMO_TWR", {}, false, false, false, false, false, ftgNet},
        {"nobody online: the bars without IHP rows and the lead-on corridor", true, "", {}, false, false, false,
         false, false, ftgNet + lead + std::set<int>{BarB3, BarB4}},
        {"the unmanaged list names B3", true, "ZDMO_TWR", {"B3"}, true, false, false, false, false,
         ftgNet + std::set<int>{BarB3}},
        {"the gate is off", false, "ZDMO_TWR", {}, false, false, false, false, false,
         ftgNet + lead + std::set<int>{BarB3, BarB4}},
        {"stale data shows every bar's run, IHP or not", true, "ZDMO_TWR", {}, false, true, false, false, false,
         ftgNet + lead + range(BarB3, BarB4)},
        {"the exclusion test hides everything", true, "", {}, false, false, true, false, false, {}},
        {"an FTG session here hides every tagged run", true, "", {}, false, false, false, true, false,
         std::set<int>{LeadAlternating, BarB3, BarB4}},
        {"airport lights off: only hold-position lights", true, "", {}, false, false, false, false, true,
         std::set<int>{BarB3, BarB4}},
    };
    // The cases run in order on the same fixture, so each one sets every input and none inherits
    // the previous case's state.
    for (const Case& c : cases) {
        xpsim::setInt("xpilot/login/status", c.vatsim ? 1 : 0);
        publishControllers(c.controllers, c.useList ? &c.unmanaged : nullptr);
        // A stale case moves the clock 100 s past the last answer, which is held at 2000000.
        s_now = 2000000 + (c.stale ? 100 : 0);
        g_netLastEpoch = 2000000;
        g_exclTest = c.exclTest;
        // The callsign and the FTG active list agree when session is set, so the pilot's own
        // callsign is in the list.
        xpsim::setBytes("xpilot/login/callsign", c.session ? "DMO123" : "");
        {
            // the session tick follows the service: it lists the pilot's callsign as guided here
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_netFtgActive = c.session ? std::vector<std::string>{"DMO123"} : std::vector<std::string>{};
            g_ftgListsSet = true;
        }
        xpsim::setInt("sim/graphics/scenery/airport_lights_on", c.lightsOff ? 0 : 1);
        for (int i = 0; i < 6 * 60; ++i) {  // past the airport-lights switch's 5 s debounce
            g_netDirty = true;
            lightFrame();
        }
        // Each case must finish with no backlog, the exact shown set, and no simulator light that
        // is not a put-back light.
        EXPECT_FALSE(g_takenBacklog) << c.what;
        EXPECT_EQ(shownRuns(), c.shown) << c.what;
        EXPECT_EQ(liveSimLights(), putBackLights()) << c.what;
    }
}

TEST_F(PutBackTest, AnOriginShiftIsReseatedAndDisableEnableBringsTheRunsBack)
{
    // An empty controller string means nobody is online, and with an unlimited radius every run
    // that shows in that state lights.
    publishDemoAirport("");
    g_takenRadiusM = 0;
    settle();
    const std::set<int> shown = shownRuns();
    ASSERT_FALSE(shown.empty());
    const int lights = liveSimLights();
    ASSERT_GT(lights, 0);

    xpsim::shiftOrigin(47.30, 11.40);
    // The largest drift of any simulator light since it was placed; 0.68 approximates the cosine
    // of the demo latitude (about 0.678).
    auto worstOffM = [] {
        double worst = 0;
        for (const auto& i : xpsim::instances())
            if (isSimLight(i.object))
                worst = std::max(worst, std::hypot((i.latNow - i.latWhenSet) * 111320.0,
                                                   (i.lonNow - i.lonWhenSet) * 111320.0 * 0.68));
        return worst;
    };
    EXPECT_GT(worstOffM(), 100.0) << "the shift moved the lights away";
    lightFrames(10);  // one re-seat step
    // After the re-seat every light is within 5 cm of where it was set, and g_takenSweepAt of -1
    // means no sweep is left in progress.
    EXPECT_LT(worstOffM(), 0.05);
    EXPECT_EQ(g_takenSweepAt, -1);

    // Disable removes every live light but keeps the 30 records; after Enable the same runs and
    // the same number of lights must come back within six frames.
    xpsim::disable();
    EXPECT_EQ(liveSimLights(), 0);
    EXPECT_EQ(g_taken.size(), 30u) << "the records stay";
    xpsim::enable();
    lightFrame();
    for (int i = 0; i < 5 && g_takenBacklog; ++i)
        lightFrame();
    EXPECT_EQ(shownRuns(), shown);
    EXPECT_EQ(liveSimLights(), lights);

    // Stop must leave no instance, and xpsim must have recorded no violations.
    xpsim::stop();
    EXPECT_TRUE(xpsim::instances().empty());
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

TEST_F(PutBackTest, OnlyTheLaunchersAirportIsReadAndAHostileFileIsRefusedInOneLine)
{
    // the file lists ZOTH too, but the launcher owns only ZDMO
    EXPECT_TRUE(takenLoadRuns(tree.pluginDir, "ZOTH").empty());
    EXPECT_EQ(takenLoadRuns(tree.pluginDir, "ZDMO").size(), 30u);
    // The first run has code 101, two valid points and a third at latitude 95, which is off the
    // earth and is left out; the second run has a string code, which ends the read; the third is
    // never reached, so one run remains.
    std::ofstream(tree.pluginDir + "/slm_taken.json")
        << R"({"airports":{"ZDMO":[{"c":101,"p":[[47.26,11.34],[47.261,11.34],[95,0]]},{"c":"x"},{"c":101}]}})";
    EXPECT_EQ(takenLoadRuns(tree.pluginDir, "ZDMO").size(), 1u);
    EXPECT_TRUE(logHas("put-back ZDMO: slm_taken.json: reading ended: run 2: \"c\" is neither a number nor a "
                       "boolean - 1 run(s) before it kept; 1 point(s) off the earth left out"));
    // With no manifest, nothing is read even for ZDMO.
    fs::remove(tree.pluginDir + "/ftg_manifest.json");
    EXPECT_TRUE(takenLoadRuns(tree.pluginDir, "ZDMO").empty());
}

namespace {
// Runs of a synthetic airport around lightstest's reference point, in metres north and east of it.
std::string runJson(int code, bool tagged, std::vector<std::pair<double, double>> metres)
{
    std::string p;
    for (const auto& m : metres) {
        const GeoPt g = at(m.first, m.second);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s[%.10f,%.10f]", p.empty() ? "" : ",", g.lat, g.lon);
        p += buf;
    }
    return "{\"c\":" + std::to_string(code) + ",\"f\":" + (tagged ? "1" : "0") + ",\"p\":[" + p + "]}";
}

// Instances whose info lookup fails are skipped, so the result can be shorter than inst.
std::vector<std::string> objectsOf(const TakenRun& r)
{
    std::vector<std::string> out;
    for (XPLMInstanceRef i : r.inst) {
        xpsim::InstanceInfo info;
        if (xpsim::instanceInfo(i, &info))
            out.push_back(xpsim::objectFileName(info.object));
    }
    return out;
}
}  // namespace

TEST_F(PutBackTest, LightsAreSpacedAlongTheRunFaceTheirBarAndAreReseatedInSteps)
{
    // The aircraft and the scenery origin both sit on the reference point, so offsets in metres
    // map directly onto the runs built below.
    placeAircraft(kLat0, kLon0);
    xpsim::shiftOrigin(kLat0, kLon0);
    xpsim::addTerrainHole(at(10, 15).lat, at(10, 15).lon, 30.0);  // under the hold-position run
    // Indices 0 to 4: 30 m of code 101, 30 m of 103 over the hole, 2000 m of 101, 30 m of 105, and
    // an untagged 20 m of 103 lying on bar BF 100 m north.
    std::string runs = runJson(101, true, {{0, 0}, {0, 30}}) + "," + runJson(103, true, {{10, 0}, {10, 30}}) + "," +
                       runJson(101, true, {{20, 0}, {20, 2000}}) + "," + runJson(105, true, {{30, 0}, {30, 30}}) + "," +
                       runJson(103, false, {{100, -10}, {100, 10}});
    for (int i = 0; i < 10; ++i)  // nearer than all of them, and never drawn
        runs += "," + runJson(106, true, {{1, i * 0.5}, {1, i * 0.5 + 0.2}});
    // Indices 15 to 22: eight 2000 m runs of code 101 south of the aircraft, 10 m apart starting
    // 50 m south.
    for (int i = 0; i < 8; ++i)
        runs += "," + runJson(101, true, {{-50.0 - 10 * i, 0}, {-50.0 - 10 * i, 2000}});
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << R"([{"icao":"ZZZZ","owner":"launcher"}])";
    std::ofstream(tree.pluginDir + "/slm_taken.json") << "{\"airports\":{\"ZZZZ\":[" + runs + "]}}";
    NetGeometry geo;
    NetHold bar;
    // Bar BF spans 30 m east to west at 100 m north, with a face of 90.
    bar.id = bar.name = "BF";
    bar.face = 90;
    for (double east : {-15.0, 15.0}) {
        const GeoPt g = at(100, east);
        bar.nodes.push_back(NetPt{g.lat, g.lon});
    }
    geo.holds.push_back(bar);
    std::vector<ftg::TakenRec> taken = takenLoadRuns(tree.pluginDir, "ZZZZ");
    // 5 + 10 + 8 = 23 runs.
    ASSERT_EQ(taken.size(), 23u);
    const std::string icao = "ZZZZ";
    publishGeometry(std::move(geo), &icao, &taken);
    publishControllers("", nullptr);
    g_takenRadiusM = 0;

    // the runs that cannot be drawn are nearest, yet take none of the first frame's eight spawns
    lightFrame();
    // 13 runs can be drawn: eight light in the first frame and the remaining five in the second,
    // which empties the backlog.
    EXPECT_EQ(shownRuns().size(), 8u);
    EXPECT_TRUE(g_takenBacklog);
    lightFrame();
    EXPECT_FALSE(g_takenBacklog);
    EXPECT_EQ(shownRuns(), range(0, 4) + range(15, 22));

    // A light at 0, 15 and 30 m.
    EXPECT_EQ(g_taken[0].inst.size(), 3u) << "30 m of centreline: 15 m apart";
    // 30 / 3 + 1 = 11 lights.
    EXPECT_EQ(g_taken[1].inst.size(), 11u) << "30 m of hold-position lights: 3 m apart";
    // At 15 m spacing, 2000 m would need 134 lights, so the count is capped at 80.
    EXPECT_EQ(g_taken[2].inst.size(), 80u) << "2000 m: the most one run gets";
    // Code 105 alternates yellow and green along the run.
    EXPECT_EQ(objectsOf(g_taken[3]), (std::vector<std::string>{"inset_centerline_twy_YY.obj",
                                                                "inset_centerline_twy_GG.obj",
                                                                "inset_centerline_twy_YY.obj"}));
    ASSERT_EQ(g_taken[4].barId, "BF");
    // The bar faces 90, so lights facing away from it point to 270.
    for (const XPLMDrawInfo_t& pos : g_taken[4].lightPos)
        EXPECT_NEAR(pos.heading, 270.0f, 1e-3) << "hold-position lights face away from their bar";
    // Run 1 runs east, so across it is 180.
    for (const XPLMDrawInfo_t& pos : g_taken[1].lightPos)
        EXPECT_NEAR(pos.heading, 180.0f, 1e-3) << "without a bar: across the run";
    // Over the hole the terrain probe failed, and every light is parked at kParkedY.
    for (std::size_t k = 0; k < g_taken[1].inst.size(); ++k) {
        EXPECT_FALSE(g_taken[1].probeOk[k]);
        EXPECT_EQ(g_taken[1].lightPos[k].y, kParkedY);
    }

    // the ground under the run loads: the next re-seat puts its lights on it
    xpsim::clearTerrainHoles([](double, double, double* e) {
        *e = 600.0;
        return true;
    });
    lightFrames(10);
    // One re-seat step puts all 11 lights on the ground, and no instance is left parked.
    EXPECT_EQ(std::count(g_taken[1].probeOk.begin(), g_taken[1].probeOk.end(), true), 11);
    EXPECT_TRUE(xpsim::parkedInstances().empty());

    // an origin shift: 400 lights per re-seat step, resuming where the last stopped
    xpsim::shiftOrigin(kLat0 + 0.05, kLon0);
    auto lightsOff = [] {
        int n = 0;
        for (const TakenRun& r : g_taken)
            for (XPLMInstanceRef i : r.inst) {
                xpsim::InstanceInfo info;
                if (xpsim::instanceInfo(i, &info) && std::fabs(info.latNow - info.latWhenSet) > 1e-7)
                    ++n;
            }
        return n;
    };
    // Right after the shift every put-back light is off its place.
    ASSERT_EQ(lightsOff(), putBackLights());
    lightFrames(10);
    // The 320 lights still off are exactly four of the 2000 m runs at 80 lights each; a
    // non-negative g_takenSweepAt marks the sweep as unfinished.
    EXPECT_EQ(lightsOff(), 4 * 80) << "the step stopped after 400 lights, at a run's end";
    EXPECT_GE(g_takenSweepAt, 0);
    // The next step finishes the sweep and resets g_takenSweepAt to -1.
    lightFrames(10);
    EXPECT_EQ(lightsOff(), 0);
    EXPECT_EQ(g_takenSweepAt, -1);
}
