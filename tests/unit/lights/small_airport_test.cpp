// A small airport laid out on sloped terrain: counts per object, heights, band and brightness
// changes, probe misses and late terrain, an origin shift, Disable and Enable, and a clean stop.
#include "lights_fixture.h"

#include "lights/lit_state.h"

#include <map>

using namespace lightstest;

namespace {

constexpr double kRiseNorth = 0.02, kRiseEast = 0.01, kElev0 = 120.0;

Hold barHold(const std::string& id, GeoPt a, GeoPt b, double face)
{
    Hold h;
    h.id = id;
    h.nodes = {a, b};
    h.faces = {face};
    h.face = face;
    h.hasFace = true;
    h.state = 1;
    return h;
}

Hold perNodeHold(const std::string& id, const std::vector<GeoPt>& nodes, double face)
{
    Hold h;
    h.id = id;
    h.nodes = nodes;
    h.face = face;
    h.hasFace = true;
    h.perNodeRow = true;
    h.state = 1;
    return h;
}

// A bar with an IHP and its twin and amber row, a THL of two 16-light lines, a REL row and an
// alternating lead-on line (green even lights, amber odd lights).
std::vector<Hold> mixedScene()
{
    std::vector<Hold> v;
    Hold bar = barHold("A1", at(0, -15), at(0, 15), 0.0);
    bar.ihpMode = 1;
    bar.hasRevTwin = true;
    v.push_back(copyWithoutLights(bar));
    Hold twin = copyWithoutLights(bar);
    twin.id = "A1__rev";
    twin.faces = {180.0};
    twin.face = 180.0;
    twin.hasRevTwin = false;
    twin.isRevOfExisting = true;
    v.push_back(std::move(twin));
    Hold amber = std::move(bar);
    amber.id = "IHP-A1";
    amber.isIhpRow = true;
    amber.perNodeRow = true;
    amber.parentBarId = "A1";
    amber.hasRevTwin = false;
    amber.state = 2;
    v.push_back(std::move(amber));

    std::vector<GeoPt> thl;
    for (int line = 0; line < 2; ++line)
        for (int i = 0; i < 16; ++i)
            thl.push_back(at(80 + i * 30.48, 60 + line * 20));
    Hold t = perNodeHold("THL-09", thl, 0.0);
    t.isThl = true;
    t.thlLen = 700;
    v.push_back(std::move(t));

    std::vector<GeoPt> rel;
    for (int i = 0; i < 5; ++i)
        rel.push_back(at(40, -60 + i * 15));
    Hold r = perNodeHold("REL-1", rel, 90.0);
    r.isRel = true;
    r.faces = {90, 91, 92, 93, 94};
    v.push_back(std::move(r));

    std::vector<GeoPt> green, amberNodes;
    std::vector<int> gs, as;
    for (int i = 0; i < 10; ++i) {
        (i % 2 == 0 ? green : amberNodes).push_back(at(-20 - i * 7.5, 0));
        (i % 2 == 0 ? gs : as).push_back(i);
    }
    Hold lead = perNodeHold("L1", green, 180.0);
    lead.leadOn = true;
    lead.name = "A1";
    lead.lightStep = gs;
    v.push_back(std::move(lead));
    Hold lead2 = perNodeHold("L1#a", amberNodes, 180.0);
    lead2.leadOn = true;
    lead2.amber = true;
    lead2.name = "A1";
    lead2.lightStep = as;
    v.push_back(std::move(lead2));
    return v;
}

class SmallAirportTest : public LightsTest {
protected:
    void SetUp() override
    {
        LightsTest::SetUp();
        xpsim::installAirportLights(tree);
        xpsim::shiftOrigin(kLat0, kLon0);
        xpsim::setSlopedTerrain(kLat0, kLon0, kElev0, kRiseNorth, kRiseEast);
        startEnabled();
        g_offY = 0.25f;
        g_forceConn = true;
        g_holds = mixedScene();
    }
    int count(const char* file) { return int(xpsim::instancesOf(file).size()); }
    int family(const char* fam, const char* band) { return int(xpsim::instancesOfFamily(fam, band).size()); }

    void expectSceneCounts(const char* band)
    {
        EXPECT_EQ(count("stopbar_body_bidi.obj"), 13) << "the bar with a twin shows both ways";
        EXPECT_EQ(count("stopbar_body.obj"), 32 + 5) << "THL and REL bodies";
        EXPECT_EQ(family("stopbar_light", band), 13 + 13 + 16) << "bar, twin and THL up to 700 ft";
        EXPECT_EQ(family("rel_light", band), 5);
        EXPECT_EQ(count("inset_hold_short_Y.obj"), 3) << "the IHP cluster";
        EXPECT_EQ(count("inset_centerline_twy_GG.obj"), 5);
        EXPECT_EQ(count("inset_centerline_twy_YY.obj"), 5);
        EXPECT_EQ(int(xpsim::instances().size()), 13 + 37 + 42 + 5 + 3 + 10);
    }
    bool allPlaced()
    {
        for (const Hold& h : g_holds)
            if (!h.placedOk)
                return false;
        return true;
    }
};

TEST_F(SmallAirportTest, MixedSceneStandsOnTheSlopeWithItsObjects)
{
    lightFrames(200);
    EXPECT_FALSE(g_objReady) << "nothing is loaded before 5 s";
    EXPECT_TRUE(xpsim::instances().empty());
    loadObjectsNow();
    EXPECT_TRUE(logHas("light objects loaded (deferred ~5s after start)"));
    expectSceneCounts("day");
    EXPECT_TRUE(allPlaced());
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        EXPECT_TRUE(i.overTerrain);
        EXPECT_NEAR(i.heightAboveTerrain, 0.25, 0.01) << i.object;
    }
    // lead-on lights lit with the simulator's own objects face the other way; the bar keeps its face
    for (const xpsim::InstanceInfo& i : xpsim::instancesOf("inset_centerline_twy_GG.obj"))
        EXPECT_NEAR(i.heading, 0.0, 1e-3);
    for (const xpsim::InstanceInfo& i : xpsim::instancesOf("stopbar_body_bidi.obj"))
        EXPECT_NEAR(i.heading, 0.0, 1e-3);
    for (const xpsim::InstanceInfo& i : xpsim::instancesOf("inset_hold_short_Y.obj"))
        EXPECT_NEAR(i.heading, 180.0, 1e-3);
    EXPECT_TRUE(logHas("[A1] 13 fixtures over 30.0 m, inst 13/13 (fail 0), probe 13/13"));
    EXPECT_TRUE(logHas("[IHP-A1] 3 amber lamps over 30.0 m, inst 3/3 (fail 0), probe 3/3"));
    EXPECT_TRUE(logHas("[THL-09] THL 32 lights, inst 32/32, probe 32/32"));
    EXPECT_TRUE(logHas("[REL-1] REL 5 lights, inst 5/5, probe 5/5"));
    EXPECT_TRUE(xpsim::writeLightsPng(testOut("mixed_scene.png")));
    xpsim::LightsView bar{at(-10, 0).lat, at(-10, 0).lon, 45.0};
    EXPECT_TRUE(xpsim::writeLightsPng(testOut("mixed_scene_bar.png"), 800, bar));
}

TEST_F(SmallAirportTest, BandChangeRelightsOnlyTheBandObjects)
{
    loadObjectsNow();
    std::map<void*, int> simLit;
    for (const char* f : {"inset_centerline_twy_GG.obj", "inset_hold_short_Y.obj"})
        for (const xpsim::InstanceInfo& i : xpsim::instancesOf(f))
            simLit[i.handle] = 1;
    xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", -10.0f);
    lightFrames(2);  // Day, Dusk, Night
    ASSERT_EQ(g_band, 2);
    EXPECT_TRUE(logHas("switched to Night lights (sun -10 deg)"));
    expectSceneCounts("night");
    EXPECT_EQ(family("stopbar_light", "day"), 0);
    for (const char* f : {"inset_centerline_twy_GG.obj", "inset_hold_short_Y.obj"})
        for (const xpsim::InstanceInfo& i : xpsim::instancesOf(f))
            EXPECT_TRUE(simLit.count(i.handle)) << "the simulator's objects are the same in every band";
    // a second call changes nothing
    auto before = xpsim::instances().size();
    for (Hold& h : g_holds)
        updateGlows(h);
    EXPECT_EQ(xpsim::instances().size(), before);
    // the gate closes: every kind but the IHP row goes dark, the bodies stay
    g_forceConn = false;
    for (Hold& h : g_holds)
        updateGlows(h);
    EXPECT_EQ(family("stopbar_light", ""), 0);
    EXPECT_EQ(count("inset_centerline_twy_GG.obj"), 0);
    EXPECT_EQ(count("inset_hold_short_Y.obj"), 3);
    EXPECT_EQ(count("stopbar_body.obj"), 37);
    EXPECT_TRUE(xpsim::writeLightsPng(testOut("gate_closed.png")));
}

TEST_F(SmallAirportTest, BrightnessChangeLoadsTheNewGenerationBesideTheOldAndSwapsInSlices)
{
    loadObjectsNow();
    xpsim::setRecycleObjectHandles(true);
    g_dayPct = 60;  // the stop-bar files change, the FTG green files keep their bytes
    const XPLMObjectRef oldBar = g_objGlow[0];
    const std::size_t lit = xpsim::instancesOfFamily("stopbar_light", "day").size();
    ASSERT_GT(lit, 0u);
    EXPECT_TRUE(reloadGlowsOnly());
    EXPECT_EQ(g_glowGen, 2);
    // the new objects come first: the old ones and every light made of them stay until the relight
    EXPECT_NE(g_objGlow[0], oldBar);
    EXPECT_EQ(replacedObjectsLeft(), 12u);
    EXPECT_EQ(xpsim::instancesOfFamily("stopbar_light", "day").size(), lit);
    EXPECT_TRUE(fs::exists(res + "stopbar_light_g1_day.obj")) << "swept once its objects are released";
    for (int f = 0; f < 600 && replacedObjectsLeft() > 0; ++f)
        lightFrame();
    EXPECT_EQ(replacedObjectsLeft(), 0u);
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    bool swap = false;
    for (const std::string& l : xpsim::logTexts())
        if (l.find("obj swap [day] g1 -> g2: bar ") != std::string::npos) {
            swap = true;
            EXPECT_NE(l.find(" new | ftg "), std::string::npos) << l;
            // the old objects are still loaded: even a cache that hands purged objects back
            // gives a new handle for the same bytes
            EXPECT_EQ(l.find("SAME (cached)"), std::string::npos) << l;
        }
    EXPECT_TRUE(swap);
    EXPECT_FALSE(fs::exists(res + "stopbar_light_g1_day.obj"));
    EXPECT_TRUE(fs::exists(res + "stopbar_light_g2_day.obj"));
    expectSceneCounts("day");
    for (const xpsim::InstanceInfo& i : xpsim::instancesOfFamily("stopbar_light", "day")) {
        EXPECT_EQ(i.objectHandle, g_objGlow[0]);
        EXPECT_NE(i.object.find("_g2_"), std::string::npos);
    }
    xpsim::ObjectInfo info;
    ASSERT_TRUE(xpsim::objectInfo(g_objGlow[0], &info));
    ASSERT_FALSE(info.lights.empty());
    EXPECT_EQ(info.lights[0][8], "1200cd");
    // the same inputs again: nothing new
    EXPECT_FALSE(reloadGlowsOnly());
    EXPECT_EQ(replacedObjectsLeft(), 0u);
    EXPECT_TRUE(logHas("brightness reload: no new glow generation, staying on g2"));
}

TEST_F(SmallAirportTest, ProbeMissParksLightsAndTheyComeBackWhenTheTerrainLoads)
{
    xpsim::addTerrainHole(at(0, 10).lat, at(0, 10).lon, 6.0);  // under the bar's east end
    loadObjectsNow();
    Hold* bar = hold("A1");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->placedOk);
    const int parked = int(xpsim::parkedInstances().size());
    EXPECT_GT(parked, 0);
    for (const xpsim::InstanceInfo& i : xpsim::parkedInstances())
        EXPECT_FLOAT_EQ(i.y, -100000.0f);
    EXPECT_TRUE(xpsim::writeLightsPng(testOut("probe_miss_parked.png")));
    lightFrames(30);
    EXPECT_EQ(int(xpsim::parkedInstances().size()), parked) << "still no ground there";
    xpsim::setSlopedTerrain(kLat0, kLon0, kElev0, kRiseNorth, kRiseEast);  // the hole fills in
    lightFrames(10);
    EXPECT_TRUE(xpsim::parkedInstances().empty());
    EXPECT_TRUE(allPlaced());
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_NEAR(i.heightAboveTerrain, 0.25, 0.01) << i.object;
    expectSceneCounts("day");
}

TEST_F(SmallAirportTest, TerrainThatLoadsLateLiftsEveryLight)
{
    xpsim::setTerrainLoadsAtFrame(xpsim::frame() + 400);
    loadObjectsNow();
    EXPECT_EQ(int(xpsim::parkedInstances().size()), int(xpsim::instances().size()));
    lightFrames(400);
    EXPECT_TRUE(xpsim::parkedInstances().empty());
    EXPECT_TRUE(allPlaced());
    expectSceneCounts("day");
}

TEST_F(SmallAirportTest, StableTerrainCostsNoInstanceUpdates)
{
    loadObjectsNow();
    std::map<void*, int> sets;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        sets[i.handle] = i.setCount;
    lightFrames(60);
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_EQ(i.setCount, sets[i.handle]) << i.object;
}

TEST_F(SmallAirportTest, OriginShiftReseatsBodiesAndLights)
{
    loadObjectsNow();
    std::map<void*, std::pair<double, double>> where;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        where[i.handle] = {i.latWhenSet, i.lonWhenSet};
    xpsim::shiftOrigin(kLat0 + 0.01, kLon0 + 0.01);
    const double m = 1.0 / xpsim::metresNorthToDegrees(1.0);
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_GT(std::fabs(i.latNow - where[i.handle].first) * m, 100.0) << "the simulator does not move instances";
    lightFrames(10);
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        EXPECT_NEAR((i.latNow - where[i.handle].first) * m, 0.0, 0.05) << i.object;
        EXPECT_NEAR(i.heightAboveTerrain, 0.25, 0.02) << i.object;
    }
    EXPECT_TRUE(xpsim::writeLightsPng(testOut("origin_shift_reseated.png")));
}

TEST_F(SmallAirportTest, DisableThenEnableLaysEverythingOutWithin30Frames)
{
    loadObjectsNow();
    xpsim::disable();
    EXPECT_TRUE(xpsim::instances().empty());
    for (const Hold& h : g_holds) {
        EXPECT_FALSE(h.placedOk);
        EXPECT_TRUE(h.bodies.empty());
    }
    xpsim::enable();
    lightFrames(30);
    expectSceneCounts("day");
    EXPECT_TRUE(allPlaced());
}

TEST_F(SmallAirportTest, AFailedInstanceCreationIsRepaired)
{
    loadObjectsNow();
    Hold* rel = hold("REL-1");
    clearLights(*rel);
    xpsim::failNextInstances(1);
    placeLights(*rel);
    EXPECT_EQ(rel->bodies.size(), 4u);
    EXPECT_FALSE(rel->placedOk);
    lightFrames(10);
    EXPECT_FALSE(rel->placedOk) << "every probe hit, but a light is missing";
    lightFrames(30);
    EXPECT_EQ(rel->bodies.size(), 5u);
    EXPECT_TRUE(rel->placedOk);
    expectSceneCounts("day");
}

TEST_F(SmallAirportTest, StopLeavesNoInstanceAndNoObjectReference)
{
    loadObjectsNow();
    expectSceneCounts("day");
    stopClean();
    EXPECT_TRUE(xpsim::instances().empty());
    EXPECT_EQ(xpsim::objectRefsHeld(), 0);
    EXPECT_TRUE(xpsim::leaks().empty()) << ::testing::PrintToString(xpsim::leaks());
}

}  // namespace

namespace {

TEST_F(SmallAirportTest, MissingFixtureIsRetriedAtMostEvery5Seconds)
{
    const std::string body = res + "stopbar_body.obj";
    const std::string saved = readFile(body);
    fs::remove(body);
    loadObjectsNow();
    EXPECT_TRUE(hold("THL-09")->bodies.empty());
    EXPECT_TRUE(xpsim::instancesOf("stopbar_body.obj").empty());
    std::ofstream(body) << saved;
    lightFrames(60 * 12);  // 12 s of frames: the repair runs 24 times, the reload at most 3 times
    const int loads = logCount("FAILED to load stopbar_body.obj");
    EXPECT_GE(loads, 1);
    EXPECT_LE(loads, 4);
    EXPECT_NE(g_objFixture, nullptr);
    expectSceneCounts("day");
    EXPECT_TRUE(allPlaced());
}

}  // namespace

namespace {

// With the fixture body missing and hidden fixtures for bars and IHP rows, those lay out and light
// while the THL and REL rows wait for the body: the repair's retry must not release any object
// whose instances are shown (xpsim records that as the simulator freeing a drawn object).
TEST_F(SmallAirportTest, FixtureRetryReleasesNothingThatIsShown)
{
    fs::remove(res + "stopbar_body.obj");
    g_hideFixtures = 1;
    loadObjectsNow();
    ASSERT_EQ(count("inset_hold_short_Y.obj"), 3) << "the IHP row is lit";
    std::map<void*, int> lit;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        lit[i.handle] = 1;
    lightFrames(60 * 12);  // the retry runs twice at least
    EXPECT_GE(logCount("FAILED to load stopbar_body.obj"), 3);
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_TRUE(lit.count(i.handle)) << "re-made: " << i.object;
    EXPECT_EQ(int(xpsim::instances().size()), int(lit.size()));
}

// Loading the library again while everything is lit: each object is loaded before its old
// reference goes, so the same objects come back and nothing shown loses its object.
TEST_F(SmallAirportTest, ReloadingTheLibraryWhileLitKeepsEveryObjectAlive)
{
    loadObjectsNow();
    const XPLMObjectRef ihp = g_objIhp;
    loadLightObject();
    EXPECT_EQ(g_objIhp, ihp);
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    expectSceneCounts("day");
}

// A light over a hole that never fills keeps its hold unplaced, so every re-probe visits every
// hold: a light whose ground did not change must not be moved, lit or not.
TEST_F(SmallAirportTest, ALightThatNeverFindsGroundMovesNoOtherLight)
{
    xpsim::addTerrainHole(at(0, 15).lat, at(0, 15).lon, 0.5);  // under the bar's last fixture only
    loadObjectsNow();
    ASSERT_FALSE(hold("A1")->placedOk);
    std::map<void*, int> sets;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        sets[i.handle] = i.setCount;
    lightFrames(600);
    int moved = 0;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        moved += i.setCount - sets[i.handle];
    EXPECT_EQ(moved, 0) << "position updates over 600 frames";
    EXPECT_EQ(int(xpsim::parkedInstances().size()), 3) << "the parked fixture, its light and its twin's";
}

}  // namespace
