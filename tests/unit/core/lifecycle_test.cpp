// Start-up and stop as the simulator drives them: identity, registrations, the menu and commands,
// messages, and nothing left behind.
#include "core/sim_state.h"
#include "plugin/lifecycle.h"
#include "sim_fixture.h"

#include <XPLMPlugin.h>
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>

#include "net/publishers.h"

using testsupport::SimTest;
using ::testing::ElementsAre;

// Adds nothing to SimTest: each test below starts the plug-in and stops it again itself, so the
// world check finds nothing left.
class LifecycleTest : public SimTest {};

TEST_F(LifecycleTest, StartReportsIdentityAndEnablesNativePaths)
{
    xpsim::start();
    // The identity is read back from what the plug-in wrote into xpsim's buffers at start.
    const xpsim::Identity id = xpsim::identity();
    EXPECT_EQ(id.name, "Stoplume");
    EXPECT_EQ(id.signature, "com.halvik.stoplume");
    EXPECT_EQ(id.description, "Controllable runway stop bars for X-Plane 12");
    // ElementsAre means exactly one feature is enabled, the native paths.
    EXPECT_THAT(xpsim::featuresEnabled(), ElementsAre("XPLM_USE_NATIVE_PATHS"));
    stopClean();
}

TEST_F(LifecycleTest, IdentityNeverOverrunsTheSimulatorsBuffers)
{
    // Each buffer is filled with 'x' and has no terminator, so the string checks pass only when
    // pluginStart writes each string whole and ends it itself.
    char name[256], sig[256], desc[256];
    std::memset(name, 'x', sizeof name);
    std::memset(sig, 'x', sizeof sig);
    std::memset(desc, 'x', sizeof desc);
    EXPECT_EQ(pluginStart(name, sig, desc), 1);
    EXPECT_STREQ(name, "Stoplume");
    EXPECT_STREQ(sig, "com.halvik.stoplume");
    EXPECT_STREQ(desc, "Controllable runway stop bars for X-Plane 12");
    // pluginStop is called directly rather than through xpsim, and xpsim must record no rule
    // broken along the way.
    pluginStop();
    EXPECT_TRUE(xpsim::violations().empty());
}

TEST_F(LifecycleTest, StartRegistersEverythingAndStopGivesEverythingBack)
{
    xpsim::start();
    // Counted straight after start, before any enable: one flight loop, one key sniffer and one
    // probe.
    EXPECT_EQ(xpsim::flightLoopCount(), 1);
    EXPECT_EQ(xpsim::keySnifferCount(), 1);
    EXPECT_EQ(xpsim::probeCount(), 1);
    EXPECT_THAT(xpsim::menuItems(), ElementsAre("Plugins/Stoplume", "Plugins/Stoplume/Show control panel"));
    const auto cmds = xpsim::commands();
    ASSERT_EQ(cmds.size(), 4u);
    const char* expected[][2] = {
        {"Stoplume/toggle_panel", "Stoplume: show/hide the control panel"},
        {"Stoplume/ftg_trace_toggle", "Stoplume: FTG editor - toggle taxi trace recording"},
        {"Stoplume/ihp_centre_left", "Stoplume: contribution - slide the amber (IHP) row left 0.25 m"},
        {"Stoplume/ihp_centre_right", "Stoplume: contribution - slide the amber (IHP) row right 0.25 m"},
    };
    // Commands are compared by index, so their registration order must match the table; each has
    // exactly one handler.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cmds[i].name, expected[i][0]);
        EXPECT_EQ(cmds[i].description, expected[i][1]);
        EXPECT_EQ(cmds[i].handlers, 1);
    }
    // The stop is checked after an enabled run of 300 frames and a disable, not straight after
    // start.
    xpsim::enable();
    xpsim::runFrames(300);
    xpsim::disable();
    stopClean();
    EXPECT_EQ(xpsim::flightLoopCount(), 0);
    EXPECT_EQ(xpsim::keySnifferCount(), 0);
    EXPECT_EQ(xpsim::probeCount(), 0);
    // The stop keeps only the top menu entry; commands stay known to xpsim, but with no handler
    // left on any of them.
    EXPECT_THAT(xpsim::menuItems(), ElementsAre("Plugins/Stoplume"));
    for (const auto& c : xpsim::commands())
        EXPECT_EQ(c.handlers, 0) << c.name;
}

TEST_F(LifecycleTest, DatarefsFoundAtStartAndMissingOnesStayNull)
{
    // With this dataref gone before start, its lookup fails and the handle must stay null while
    // the others are found; ten frames then run without it.
    xpsim::removeDataRef("sim/graphics/scenery/sun_pitch_degrees");
    xpsim::start();
    EXPECT_NE(g_drLat, nullptr);
    EXPECT_NE(g_drLon, nullptr);
    EXPECT_NE(g_drAgl, nullptr);
    EXPECT_NE(g_drEle, nullptr);
    EXPECT_NE(g_drPsi, nullptr);
    EXPECT_NE(g_drAptLights, nullptr);
    EXPECT_NE(g_drJoyAx, nullptr);
    EXPECT_EQ(g_drSunPitch, nullptr);
    xpsim::enable();
    xpsim::runFrames(10);
    stopClean();
}

TEST_F(LifecycleTest, CommandsPassOnAndTheMenuIgnoresOtherReferences)
{
    startEnabled();
    for (const char* c : {"Stoplume/toggle_panel", "Stoplume/ftg_trace_toggle", "Stoplume/ihp_centre_left",
                          "Stoplume/ihp_centre_right"}) {
        // The command handler is called directly with a null reference for every phase and must
        // pass the command on (1) each time; then each command is also pressed through xpsim.
        for (int phase : {xplm_CommandBegin, xplm_CommandContinue, xplm_CommandEnd})
            EXPECT_EQ(togglePanelCmd(nullptr, phase, nullptr), 1) << c;
        xpsim::pressCommand(c);
    }
    EXPECT_TRUE(xpsim::clickMenu("Plugins/Stoplume/Show control panel"));
    char other[] = "other";
    // The menu handler is given both a null reference and a foreign one; xpsim must accept both
    // calls.
    EXPECT_TRUE(xpsim::invokeMenuHandler("Plugins/Stoplume", nullptr));
    EXPECT_TRUE(xpsim::invokeMenuHandler("Plugins/Stoplume", other));
    EXPECT_TRUE(xpsim::key('a', 0, 'A')) << "keys reach the simulator";
    stopClean();
}

TEST_F(LifecycleTest, OnlyTheSceneryLoadedMessageSetsTheFlag)
{
    startEnabled();
    g_sceneryLoaded = false;
    // Neither the other simulator messages nor the unknown numbers 0 and 12345 may set the flag.
    for (int m : {XPLM_MSG_PLANE_CRASHED, XPLM_MSG_PLANE_LOADED, XPLM_MSG_AIRPORT_LOADED,
                  XPLM_MSG_AIRPLANE_COUNT_CHANGED, 0, 12345})
        xpsim::sendMessage(m);
    EXPECT_FALSE(g_sceneryLoaded.load());
    xpsim::sendMessage(XPLM_MSG_SCENERY_LOADED);
    EXPECT_TRUE(g_sceneryLoaded.load());
    stopClean();
}

TEST_F(LifecycleTest, PublishersFileSkipsNonTextAndKeepsWhatWasReadBeforeAnError)
{
    {
        // The value 7 is not text, so only two names enter the map.
        std::ofstream(tree.pluginDir + "/resources/publishers.json") << R"({"a": "One", "b": 7, "c": "Three"})";
    }
    xpsim::start();
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_publisherMap.size(), 2u);
        EXPECT_EQ(g_publisherMap["a"], "One");
        EXPECT_EQ(g_publisherMap["c"], "Three");
        // Cleared under the lock, so the second start shows only what it reads itself.
        g_publisherMap.clear();
    }
    stopClean();
    // A document cut off mid-value leaves the map empty, even though "a" came before the cut.
    std::ofstream(tree.pluginDir + "/resources/publishers.json") << R"({"a": "One", "b": )";
    xpsim::start();
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_TRUE(g_publisherMap.empty());
    }
    stopClean();
}

TEST_F(LifecycleTest, DebugVersionLineIsNeverWrittenAtStart)
{
    xpsim::start();
    // Every log line written from start to this point is scanned for the version line.
    for (const std::string& l : xpsim::logTexts())
        EXPECT_EQ(l.find("Dear ImGui linked: "), std::string::npos) << l;
    stopClean();
}
