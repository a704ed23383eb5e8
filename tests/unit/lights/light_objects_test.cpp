// The light-object library: which simulator objects are used, the IHP object, and the reference
// balance of loads and unloads.
#include "lights_fixture.h"

using namespace lightstest;

namespace {

// Each case rebuilds the simulator's airport-light folder with its options, then loads the
// objects. It checks which three simulator objects are kept, which log line appears, and that
// unloading drops every reference.
TEST_F(LightsTest, LightNameCheckTable)
{
    struct Case {
        const char* what;
        xpsim::AirportLightOptions opt;
        bool gg, yy, holdY1;
        const char* line;  // a log line expected (empty: none)
    };
    xpsim::AirportLightOptions all;
    xpsim::AirportLightOptions noList;
    noList.writeLightsTxt = false;
    xpsim::AirportLightOptions oneMissing;
    oneMissing.omitNames = {"xps_twy_green_back"};
    xpsim::AirportLightOptions amberGone;
    amberGone.omitNames = {"xps_twy_amber", "xps_twy_amber_back", "xps_twy_amber_sp"};
    const Case cases[] = {
        {"every name known", all, true, true, true, ""},
        {"no lights.txt: no check", noList, true, true, true, ""},
        {"one of three names missing: still used", oneMissing, true, true, true,
         "X-Plane's own inset_centerline_twy_GG.obj names 1 light(s) this install does not have "
         "(xps_twy_green_back) - the sim drops those and draws the rest, so we still use it"},
        {"all three missing: refused", amberGone, true, false, true,
         "X-Plane's own inset_centerline_twy_YY.obj names NO light this install has (xps_twy_amber and the rest) "
         "- it would draw nothing, so we are not using it"},
    };
    startEnabled();
    for (const Case& c : cases) {
        // Both folders are removed first so files left by an earlier case cannot satisfy this one.
        fs::remove_all(tree.root + "/Resources/bitmaps");
        fs::remove_all(xpsim::airportLightsFolder(tree));
        xpsim::installAirportLights(tree, c.opt);
        // an object without named lights passes the check
        std::ofstream(xpsim::airportLightsFolder(tree) + "/slow/inset_hold_short_Y1.obj")
            << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
        loadLightObject();
        // Only YY is refused, and only when all three of its amber names are missing. A single
        // missing green name still keeps GG.
        EXPECT_EQ(g_objSimCtrGG != nullptr, c.gg) << c.what;
        EXPECT_EQ(g_objSimCtrYY != nullptr, c.yy) << c.what;
        EXPECT_EQ(g_objSimHoldY1 != nullptr, c.holdY1) << c.what;
        if (*c.line) {
            EXPECT_TRUE(logHas(c.line)) << c.what;
        }
        unloadLightObjects();
        EXPECT_EQ(xpsim::objectRefsHeld(), 0) << c.what;
    }
}

// Three states in order. First, with no ihp_amber.obj, the fast hold-short amber is used. Next, a
// loadable ihp_amber.obj naming xps_hold_amber is preferred. Last, with neither present, the
// handle is null and the corona is used.
TEST_F(LightsTest, IhpObjectChoiceIsLogged)
{
    startEnabled();
    xpsim::installAirportLights(tree);
    loadLightObject();
    EXPECT_TRUE(logHas("IHP rows: X-Plane's fast hold-short amber (no spill - ihp_amber.obj unusable: missing)"));
    EXPECT_NE(g_objIhp, nullptr);
    unloadLightObjects();

    std::ofstream(res + "ihp_amber.obj") << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\nLIGHT_NAMED xps_hold_amber 0 0 0\n";
    loadLightObject();
    EXPECT_TRUE(logHas("IHP rows: X-Plane's own hold_short_y light with its spill (ihp_amber.obj"));
    xpsim::ObjectInfo info;
    // The loaded handle's own path shows that the resources copy was taken.
    ASSERT_TRUE(xpsim::objectInfo(g_objIhp, &info));
    EXPECT_EQ(xpsim::objectFileName(info.path), "ihp_amber.obj");
    unloadLightObjects();

    fs::remove(res + "ihp_amber.obj");
    // Removing the resources object and the simulator's fast hold-short amber leaves no IHP
    // candidate.
    fs::remove(xpsim::airportLightsFolder(tree) + "/fast/inset_hold_short_Y.obj");
    loadLightObject();
    EXPECT_EQ(g_objIhp, nullptr);
    EXPECT_TRUE(logHas("IHP rows: no X-Plane hold-short amber found - falling back to Stoplume's amber corona"));
    unloadLightObjects();
}

TEST_F(LightsTest, ReloadingTwiceHoldsOneReferencePerHandleAndUnloadReleasesAll)
{
    startEnabled();
    xpsim::installAirportLights(tree);
    loadLightObject();
    // The expected sum is itemised in the failure message.
    const int once = xpsim::objectRefsHeld();
    EXPECT_EQ(once, 3 + 12 + 1 + 7 + 1 + 3) << "bodies, families, cover, simulator objects, IHP, arrows";
    // A second load without an unload in between must not stack references.
    loadLightObject();
    EXPECT_EQ(xpsim::objectRefsHeld(), once);
    // rfind('/', 0) finds a slash only at position 0, so any absolute path fails this check.
    for (const xpsim::ObjectInfo& o : xpsim::objects())
        EXPECT_EQ(o.path.rfind('/', 0), std::string::npos) << "loaded by a path relative to the simulator: " << o.path;
    unloadLightObjects();
    EXPECT_EQ(xpsim::objectRefsHeld(), 0);
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

TEST_F(LightsTest, MissingFixtureIsReportedAndTheObjectsLoadWithoutIt)
{
    fs::remove(res + "stopbar_body.obj");
    std::ofstream(res + "stopbar_body_bidi.obj") << "I\n800\nOBJ\n\nPOINT_COUNTS 1 0 0 0\n";  // refused: no VT
    testsupport::keepsFile("/stopbar_body_bidi.obj");
    startEnabled();
    loadLightObject();
    // Both body handles are null, yet the glow objects still load. Each failure logs its own line,
    // and the bidirectional one also logs the loader's E/OBJ line.
    EXPECT_EQ(g_objFixture, nullptr);
    EXPECT_EQ(g_objFixtureBidi, nullptr);
    EXPECT_TRUE(logHas("FAILED to load stopbar_body.obj - no bars will draw (check E/OBJ lines above)"));
    EXPECT_TRUE(logHas("FAILED to load stopbar_body_bidi.obj (a bidirectional bar's housing shows one lens)"));
    EXPECT_TRUE(logHas("E/OBJ: could not load Resources/plugins/Stoplume/resources/stopbar_body_bidi.obj"));
    EXPECT_NE(g_objGlow[0], nullptr);
    unloadLightObjects();
}

}  // namespace

// Either arrow missing loses the contribution markers and says so; the amber one only its own line.
TEST_F(LightsTest, MissingArrowObjectsAreReportedEachAlone)
{
    // Which arrow files to remove, and which of the two log lines that removal must add.
    struct Case {
        std::vector<const char*> missing;
        bool arrowLine, amberLine;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"node_arrow_small.obj"}, true, false},
        {{"node_arrow_big.obj"}, true, false},
        {{"node_arrow_small.obj", "node_arrow_big.obj"}, true, false},
        {{"node_arrow_amber.obj"}, false, true},
    };
    const char* arrowLine = "FAILED to load a node-arrow marker object (contribution mode markers won't show)";
    const char* amberLine = "FAILED to load node_arrow_amber.obj (the amber row's centre marker won't show)";
    // The build's resources directory holds the shipped copies, which put removed files back after
    // each case.
    const std::string shipped = std::string(STOPLUME_BINARY_DIR) + "/resources/";
    startEnabled();
    xpsim::installAirportLights(tree);
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.missing);
        for (const char* f : c.missing)
            fs::remove(res + f);
        // Counts are taken before each load so lines logged by earlier cases don't count. Each
        // case must add exactly one line or none.
        const int arrowBefore = logCount(arrowLine), amberBefore = logCount(amberLine);
        loadLightObject();
        EXPECT_EQ(logCount(arrowLine) - arrowBefore, c.arrowLine ? 1 : 0) << what;
        EXPECT_EQ(logCount(amberLine) - amberBefore, c.amberLine ? 1 : 0) << what;
        unloadLightObjects();
        // The removed files are restored so the next case starts with every arrow present.
        for (const char* f : c.missing)
            fs::copy_file(shipped + f, res + f);
    }
}
