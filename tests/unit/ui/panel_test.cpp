// The control panel in the linked plug-in: how it is toggled, its texts and lists, and the
// settings it changes through queued jobs that save.
#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "ftg/manifest_view.h"
#include "hold_list.h"
#include "lights/hold.h"
#include "net/publishers.h"
#include "scene/apply_net.h"
#include "scene/taken_sync.h"
#include "scenery/durable.h"
#include "ui/panel.h"
#include "ui_fixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::PanelTest;

namespace {
// Builds a hold holding only what the text helpers read; with the defaults it is a plain stop bar
// with no name, and the three flags turn it into a per-node row, a REL or a THL.
Hold hold(const std::string& id, const std::string& name = "", bool perNode = false, bool rel = false, bool thl = false)
{
    Hold h;
    h.id = id;
    h.name = name;
    h.perNodeRow = perNode;
    h.isRel = rel;
    h.isThl = thl;
    return h;
}

// An IHP row for `bar`: its id is the bar's id plus "#ihp" and it names the bar as its parent, so
// the counts and lists below can tell it from the bar itself.
Hold ihpRow(const std::string& bar)
{
    Hold h = hold(bar + "#ihp");
    h.isIhpRow = true;
    h.parentBarId = bar;
    return h;
}

// Counts the queued jobs under the queue's own mutex, so a test can see whether a change has been
// handed to a job yet and whether that job has run.
std::size_t pendingJobs()
{
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    return g_pending.size();
}

// Keeps the list's order, so `ElementsAre` checks the order the panel sorts by as well as who is
// in it.
std::vector<std::string> names(const std::vector<const Hold*>& list)
{
    std::vector<std::string> out;
    for (const Hold* h : list)
        out.push_back(displayName(*h));
    return out;
}
}  // namespace

// Only plain bars, REL and THL are counted: in the third case A1 and A2 make "2 Stop bars", R1
// adds "+ 1 REL", while the twin A1__rev, the IHP row and the per-node L1 add nothing. One bar
// takes the singular, and a list of nothing countable still says "0 Stop bars".
TEST(PanelText, AirportLineCountsBarsRelAndThlButNotTwinsOrIhpRows)
{
    struct Case {
        std::vector<Hold> holds;
        std::string want;
    };
    using testsupport::holdList;
    const Case cases[] = {
        {holdList(hold("A1")), "EDDF: 1 Stop bar"},
        {holdList(hold("T1", "", true, false, true), hold("T2", "", true, false, true)), "EDDF: 2 THL"},
        {holdList(hold("A1"), hold("A2"), hold("A1__rev"), ihpRow("A1"), hold("R1", "", true, true),
                  hold("L1", "", true)),
         "EDDF: 2 Stop bars + 1 REL"},
        {holdList(hold("A1__rev"), hold("L1", "", true)), "EDDF: 0 Stop bars"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(airportLine("EDDF", c.holds), c.want);
    // Twelve bars and two RELs check counts past one digit and the plural on both parts.
    std::vector<Hold> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(hold("B" + std::to_string(i)));
    twelve.push_back(hold("R1", "", true, true));
    twelve.push_back(hold("R2", "", true, true));
    EXPECT_EQ(airportLine("EDDF", twelve), "EDDF: 12 Stop bars + 2 REL");
    // With no airport code the line says so, whatever holds there are.
    EXPECT_EQ(airportLine("", twelve), "Airport: (none nearby)");
}

TEST(PanelText, PilotListsSortByBytesAndNeverListARedBarAmber)
{
    const std::vector<Hold> holds =
        testsupport::holdList(hold("b", "B"), hold("x2", "A2"), hold("x10", "A10"), hold("low", "a"), hold("x10__rev"),
                              ihpRow("x2"), hold("amb", "C"), hold("both", "Z"), hold("dark", "Dark"),
                              hold("R1#3", "REL", true, true));
    // "R1" is the status key of the per-node REL row "R1#3"; "dark" is present but false, so it is
    // lit in neither list.
    g_curStatus = {{"b", true}, {"x2", true}, {"x10", true}, {"low", true}, {"x10__rev", true},
                   {"both", true}, {"dark", false}, {"R1", true}};
    // "both" is lit red and amber at once, and x2's IHP row is lit while x2 itself is red.
    g_curIhp = {{"amb", true}, {"both", true}, {"x2#ihp", true}};
    std::vector<const Hold*> red, amber;
    // Expected: red sorted by raw bytes, so "A10" comes before "A2" ('1' < '2') and the lowercase
    // "a" comes last. Red bars never show as amber, and the twin, the IHP row and the REL row are
    // left out of both lists.
    pilotLists(holds, red, amber);
    EXPECT_THAT(names(red), ElementsAre("A10", "A2", "B", "Z", "a"));
    EXPECT_THAT(names(amber), ElementsAre("C"));
    // The lit maps are globals, so they are emptied before later tests run.
    g_curStatus.clear();
    g_curIhp.clear();
    // With runways the label is "RWY <runways>", three spaces and the name in brackets; without
    // them an unnamed hold falls back to its id.
    Hold rwy = hold("A1", "A1 hold");
    rwy.runways = "09/27";
    EXPECT_EQ(rowLabel(rwy), "RWY 09/27   (A1 hold)");
    EXPECT_EQ(rowLabel(hold("A2")), "A2");
}

TEST(PanelText, FixturePreviewAndRadiusSlider)
{
    // The argument is a bit mask of hidden fixtures: 5 joins two groups with ", ", and 2 alone is
    // THL, matching the 2 and then 6 (2 + 4) the fixture test below sees.
    EXPECT_EQ(fixturePreview(7), "all");
    EXPECT_EQ(fixturePreview(0), "none");
    EXPECT_EQ(fixturePreview(5), "Stop bars & IHP, REL");
    EXPECT_EQ(fixturePreview(2), "THL");
    // A radius of 0 sits on the slider at 3050, past the 3000 top, and 3050 maps back to 0; 140
    // comes back as 150, the lowest value the put-back drag test accepts.
    EXPECT_EQ(radiusSliderValue(0), 3050.0f);
    EXPECT_EQ(radiusSliderValue(800), 800.0f);
    EXPECT_EQ(radiusFromSlider(3050), 0.0);
    EXPECT_EQ(radiusFromSlider(3000), 3000.0);
    EXPECT_EQ(radiusFromSlider(140), 150.0);
}

TEST_F(PanelTest, LauncherAirportsCountEachAirportOnce)
{
    // Two ZDMO files count as one airport, the launcher record with no code counts as its own, and
    // the plugin-owned record and the non-object entries 7 and "x" are skipped.
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << R"([
        {"owner": "launcher", "icao": "ZDMO", "file": "a"}, {"owner": "launcher", "icao": "ZDMO", "file": "b"},
        {"owner": "launcher", "file": "c"}, {"owner": "plugin", "icao": "EDDF"}, 7, "x",
        {"owner": "launcher", "icao": "EDDM"}])";
    // An unreadable manifest counts no launcher airports.
    EXPECT_EQ(ftgLauncherAirportsIn(ftg::loadManifest(tree.pluginDir)), 3);  // ZDMO, EDDM and the record without a code
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << "{broken";
    testsupport::keepsFile("/ftg_manifest.json");
    EXPECT_EQ(ftgLauncherAirportsIn(ftg::loadManifest(tree.pluginDir)), 0);
}

TEST_F(PanelTest, MenuCommandAndUpdateNoticeToggleThePanel)
{
    startPlugin(false);
    EXPECT_FALSE(xpimgui::visible());
    ASSERT_TRUE(xpsim::clickMenu("Plugins/Stoplume/Show control panel"));
    EXPECT_TRUE(xpimgui::visible());
    xpsim::clickMenu("Plugins/Stoplume/Show control panel");
    EXPECT_FALSE(xpimgui::visible()) << "choosing the item while shown hides the panel";
    // Calling the menu handler with a null item changes nothing.
    xpsim::invokeMenuHandler("Plugins/Stoplume", nullptr);
    EXPECT_FALSE(xpimgui::visible());

    // Only the command's begin phase toggles, so holding the key through continue and end phases
    // leaves the panel shown.
    xpsim::commandPhase("Stoplume/toggle_panel", xplm_CommandBegin);
    EXPECT_TRUE(xpimgui::visible());
    xpsim::commandPhase("Stoplume/toggle_panel", xplm_CommandContinue);
    xpsim::commandPhase("Stoplume/toggle_panel", xplm_CommandEnd);
    EXPECT_TRUE(xpimgui::visible()) << "only the begin phase toggles";
    xpsim::pressCommand("Stoplume/toggle_panel");
    EXPECT_FALSE(xpimgui::visible());

    {
        // The update version is shared with the network side and is written under its mutex.
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_updateVer = "1.7.0";
    }
    g_updateAvail = true;
    xpsim::runFrame();
    EXPECT_TRUE(xpimgui::visible()) << "a newer version opens the panel";
    // Hidden by hand while the notice is still up, the panel stays hidden, so the notice opens it
    // once per run.
    xpimgui::toggle();
    xpsim::runFrames(3);
    EXPECT_FALSE(xpimgui::visible()) << "once per run";
    g_updateAvail = false;
    stopClean();
}

TEST_F(PanelTest, ForceConnectionButtonTogglesAndIsDisabledWhileConnected)
{
    startPlugin();
    recordItems();
    // The "###force" suffix gives both labels one ImGui ID, so the button keeps its identity as
    // its text flips between "Force connection" and "Forcing".
    ASSERT_TRUE(clickItem("Force connection###force"));
    EXPECT_TRUE(g_forceConn.load());
    ASSERT_TRUE(clickItem("Forcing###force"));
    EXPECT_FALSE(g_forceConn.load());
    xpsim::setInt("xpilot/login/status", 1);
    // Two frames let the flight loop read the client's login status before the click.
    xpsim::runFrames(2);
    ASSERT_TRUE(clickItem("Force connection###force"));
    EXPECT_FALSE(g_forceConn.load()) << "disabled while a client is connected";
    stopClean();
}

TEST_F(PanelTest, ASliderChangesWhileDraggedAndSavesOnceOnRelease)
{
    namespace fs = std::filesystem;
    const std::string file = tree.pluginDir + "/resources/settings.json";
    startPlugin();
    recordItems();
    // The file's write time is taken before the drag, so any save during the drag would show up as
    // a change.
    const auto before = fs::last_write_time(file);
    const int start = g_dayPct;
    int x, y;
    ASSERT_TRUE(itemAt("Day %", &x, &y));
    xpsim::mouseMove(x, y);
    xpsim::runFrame();
    xpsim::mouseDown(x, y);
    // Six 10 px steps to the left, one frame each, so the value is re-read from the drag on every
    // frame.
    for (int dx = 10; dx <= 60; dx += 10) {
        xpsim::mouseDrag(x - dx, y);
        xpsim::runFrame();
    }
    EXPECT_LT(g_dayPct, start) << "the setting follows the drag";
    EXPECT_EQ(pendingJobs(), 0u) << "nothing is saved while dragging";
    EXPECT_EQ(fs::last_write_time(file), before);
    xpsim::mouseUp(x - 60, y);
    xpsim::runFrame();
    // The release queues the job; the next frame runs it and writes the file.
    EXPECT_EQ(pendingJobs(), 1u) << "one re-light job on release";
    xpsim::runFrame();
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("\"day_pct\": " + std::to_string(g_dayPct)));
    const auto after = fs::last_write_time(file);
    // Five more frames leave the write time unchanged, so the release saves once and only once.
    xpsim::runFrames(5);
    EXPECT_EQ(fs::last_write_time(file), after) << "saved once";
    g_dayPct = start;
    stopClean();
}

// Each brightness and spill slider stops at the bounds the loader holds settings.json to.
TEST_F(PanelTest, EachBrightnessSliderStopsAtTheBoundsTheLoaderHoldsTheFileTo)
{
    tallPanel();
    startPlugin();
    // The tall panel and this size bring every slider into view, so `itemAt` can find each one.
    xpsim::userResize("Stoplume", 560, 1000);  // every slider in sight
    xpsim::runFrame();
    recordItems();
    const struct {
        const char* label;
        int* value;
        int max;
    } sliders[] = {{"Day %", &g_dayPct, kBrightnessPctMax},          {"Dusk %", &g_duskPct, kBrightnessPctMax},
                   {"Night %", &g_nightPct, kBrightnessPctMax},      {"Spill size (m)", &g_spillSize, kSpillSizeMaxM},
                   {"Day %##ftg", &g_ftgDayPct, kBrightnessPctMax},  {"Dusk %##ftg", &g_ftgDuskPct, kBrightnessPctMax},
                   {"Night %##ftg", &g_ftgNightPct, kBrightnessPctMax}};
    // Pins the two bounds, so a change to them shows here as well as at the slider ends.
    EXPECT_EQ(std::vector<int>({kBrightnessPctMax, kSpillSizeMaxM}), std::vector<int>({100, 50}));
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.label);
        int x, y;
        ASSERT_TRUE(itemAt(s.label, &x, &y));
        // Drags 150 px each way in four steps, well past either end, so the value must stop at the
        // bound: 0 on the left, the maximum on the right.
        for (int to : {-150, 150}) {
            xpsim::mouseMove(x, y);
            xpsim::runFrame();
            xpsim::mouseDown(x, y);
            for (int step = 1; step <= 4; ++step) {
                xpsim::mouseDrag(x + to * step / 4, y);
                xpsim::runFrame();
            }
            xpsim::mouseUp(x + to, y);
            xpsim::runFrames(30);  // half a second: the next press is no double click (a text field)
            EXPECT_EQ(*s.value, to < 0 ? 0 : s.max);
        }
    }
    xpsim::runFrames(3);  // the last re-light and save
    // The drags left every setting at a bound, so the settings are reset for later tests.
    resetSettings();
    stopClean();
}

TEST_F(PanelTest, ThePutBackRadiusSliderReevaluatesThePutBackAtOnce)
{
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << R"([{"owner": "launcher", "icao": "ZDMO"}])";
    startPlugin();
    recordItems();
    int x, y;
    ASSERT_TRUE(itemAt("Put-back radius (m)", &x, &y));
    // Setting the window time to 123 makes its reset to -1e9 visible.
    g_takenWinAt = 123.0f;
    g_netDirty = false;
    xpsim::mouseMove(x, y);
    xpsim::runFrame();
    xpsim::mouseDown(x, y);
    // The slider starts at its unlimited end (3050); 40 px to the left must land inside the real
    // range of 150 to 3000.
    xpsim::mouseDrag(x - 40, y);
    xpsim::runFrame();
    EXPECT_GE(g_takenRadiusM, 150.0);
    EXPECT_LE(g_takenRadiusM, 3000.0) << "dragged down from unlimited";
    // The reset already happens during the drag, before the release.
    EXPECT_EQ(g_takenWinAt, -1e9f) << "the nearest-first order is taken anew";
    xpsim::mouseUp(x - 40, y);
    xpsim::runFrames(2);
    std::ifstream in(tree.pluginDir + "/resources/settings.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The radius is saved as a whole number of metres.
    EXPECT_THAT(text, HasSubstr("\"taxi_putback_radius_m\": " + std::to_string(static_cast<int>(g_takenRadiusM))));
    g_takenRadiusM = 0;
    stopClean();
}

TEST_F(PanelTest, HeightOffsetTypedOutOfRangeIsClampedWhenTheFieldIsLeft)
{
    startPlugin();
    recordItems();
    ASSERT_TRUE(clickItem("Brightness"));  // closes it, so Alignment comes into view
    ASSERT_TRUE(clickItem("Alignment"));
    ASSERT_TRUE(clickItem("-", true));  // the number field left of its step buttons
    // One typed digit stays in the field: neither the offset nor the job queue changes yet.
    xpsim::typeText("7");
    EXPECT_EQ(g_offY, 0.0f) << "half-typed values stay in the field";
    EXPECT_EQ(pendingJobs(), 0u);
    ASSERT_TRUE(clickItem("Alignment"));  // leaves the field (and closes the section)
    // Leaving the field takes the typed 7 over and clamps it to 5, and the next frame's job writes
    // it.
    EXPECT_EQ(g_offY, 5.0f);
    xpsim::runFrame();
    std::ifstream in(tree.pluginDir + "/resources/settings.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("\"offset_up_m\": 5"));
    g_offY = 0;
    stopClean();
}

// A value half typed into the field when the plug-in stopped is gone with that run: the next
// start's first draw of the field shows the settings' offset and writes nothing over it.
TEST_F(PanelTest, AStartForgetsAHeightOffsetHalfTypedInTheLastRun)
{
    // Opening Alignment means closing Brightness first, and the items are recorded again on each
    // start.
    auto openAlignment = [&] {
        recordItems();
        ASSERT_TRUE(clickItem("Brightness"));  // closes it, so Alignment comes into view
        ASSERT_TRUE(clickItem("Alignment"));
    };
    startPlugin();
    openAlignment();
    ASSERT_TRUE(clickItem("-", true));
    xpsim::typeText("7");
    // Stops the plug-in while "7" is still half typed in the field.
    stopClean();
    const std::string settings = tree.pluginDir + "/resources/settings.json";
    const std::string text = R"({"server_enabled": false, "offset_up_m": 1.5})";
    std::ofstream(settings) << text;
    startPlugin();
    EXPECT_EQ(g_offY, 1.5f);
    openAlignment();
    xpsim::runFrames(3);
    EXPECT_EQ(g_offY, 1.5f) << "the field's first draw after the start kept the settings' offset";
    std::ifstream in(settings);
    // A byte-for-byte match shows no save ran after the second start, so nothing was taken over
    // from the old field.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text)
        << "nothing was taken over from the field, so nothing was saved";
    g_offY = 0;
    stopClean();
}

TEST_F(PanelTest, FixtureEntriesToggleTheirBitsAndExclusionTestNeedsTheLauncher)
{
    tallPanel();
    startPlugin();
    xpsim::userResize("Stoplume", 560, 1000);
    recordItems();
    ASSERT_TRUE(clickItem("Exclusion test mode"));
    // The mode's checkbox ignores the click while no launcher scenery is counted.
    EXPECT_FALSE(g_exclTest.load()) << "disabled without launcher-cut scenery";
    ASSERT_TRUE(clickItem("Exclusion test mode", true));  // the fixture combo above it
    ASSERT_TRUE(clickItem("THL"));
    EXPECT_EQ(g_hideFixtures.load(), 2);
    // The combo's list stays open between picks, so REL adds its bit to THL's: 2 + 4 = 6.
    ASSERT_TRUE(clickItem("REL")) << "the list stays open";
    EXPECT_EQ(g_hideFixtures.load(), 6);
    EXPECT_EQ(pendingJobs(), 0u) << "each toggle's re-lay job ran at the next frame";
    g_hideFixtures = 0;
    int x, y;
    xpsim::windowPoint("Stoplume", 500, 20, &x, &y);
    xpsim::click(x, y);  // a press elsewhere closes the list
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << R"([{"owner": "launcher", "icao": "ZDMO"}])";
    // The launcher count is taken again only after 5 s, so 5.1 s at 60 frames per second brings
    // the new manifest into the count.
    xpsim::runFrames(int(5.1 * 60));  // the count is taken again after 5 s
    ASSERT_TRUE(clickItem("Exclusion test mode"));
    EXPECT_TRUE(g_exclTest.load());
    stopClean();
}

TEST_F(PanelTest, ManualReloadForgetsTheAirportAndAsksForItAgain)
{
    startPlugin();
    atDemoAirport();
    ASSERT_FALSE(g_holds.empty());
    g_logLevel = LOG_DEBUG;
    // The reload clears the holds, the airport, the statuses, the controllers and the selection at
    // once.
    manualReloadJob();
    EXPECT_TRUE(g_holds.empty());
    EXPECT_TRUE(g_curIcao.empty());
    EXPECT_TRUE(g_curStatus.empty());
    EXPECT_TRUE(g_curControllers.empty());
    EXPECT_EQ(g_uiSel, -1);
    // The re-poll is asked for only in a later frame, after the old lights are gone.
    EXPECT_FALSE(g_forceRepoll.load()) << "not before the old lights are gone";
    EXPECT_THAT(xpsim::logTexts(),
                Contains(HasSubstr("[DEBUG] manual reload: reloading light objects + re-detecting nearest airport")));
    xpsim::runFrames(2);
    // `exchange(false)` checks the flag and clears it in one step.
    EXPECT_TRUE(g_forceRepoll.exchange(false));
    EXPECT_TRUE(g_holds.empty()) << "empty until the service answers again";
    g_logLevel = LOG_INFO;
    stopClean();
}

TEST_F(PanelTest, ChoosingAPublisherRemembersItForTheSceneryAndSavesByAJob)
{
    startPlugin();
    g_logLevel = LOG_DEBUG;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_publisherKey = "Demo - ZDMO Demo Field";
    }
    // The choice is saved by a job: one is queued, and the next frame sets the publisher, maps the
    // scenery key to it and writes publishers.json.
    choosePublisher("Halvik Scenery");
    EXPECT_EQ(pendingJobs(), 1u);
    xpsim::runFrame();
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_scenerypublisher, "Halvik Scenery");
        EXPECT_EQ(g_publisherMap["Demo - ZDMO Demo Field"], "Halvik Scenery");
        g_publisherKey.clear();
        g_publisherMap.clear();
        g_scenerypublisher.clear();
    }
    EXPECT_TRUE(std::filesystem::exists(tree.pluginDir + "/resources/publishers.json"));
    // An empty choice stands for the base map, as its log line shows.
    choosePublisher("");
    EXPECT_THAT(xpsim::logTexts(), Contains(HasSubstr("[DEBUG] publisher set to 'Base map'")));
    g_logLevel = LOG_INFO;
    stopClean();
}

// The simulator expects every window's draw to hand its OpenGL state back as it gave it: texture
// 0 on unit 0 (windows that left theirs bound stopped showing), no client array left on, its own
// unpack state, every stack where it was. The first frames upload the font atlas.
TEST_F(PanelTest, ThePanelAndTheCardHandBackTheStateTheSimulatorHandedOver)
{
    std::string why;
    // Skips rather than fails where no headless OpenGL context can be made.
    if (!xpsim::glAvailable(&why))
        GTEST_SKIP() << "no headless OpenGL: " << why;
    startPlugin();
    // Shows the card, so both windows draw and both are checked.
    xpimgui::dialogShow(420, 220);
    // Three frames: the first ones upload the font atlas, and each frame must still hand the state
    // back.
    for (int frame = 0; frame < 3; ++frame) {
        xpsim::runFrame();
        for (const char* title : {"Stoplume", "Follow the Greens"}) {
            SCOPED_TRACE(title);
            xpsim::DrawEndState end;
            ASSERT_TRUE(xpsim::lastDrawEnd(title, &end));
            EXPECT_EQ(end.frame, xpsim::frame()) << "drawn in this frame";
            EXPECT_EQ(end.texture0, 0);
            EXPECT_EQ(end.activeUnit, 0);
            EXPECT_TRUE(end.clientArrays.empty()) << ::testing::PrintToString(end.clientArrays);
            // The attrib stacks are back at depth 0 and the two matrix stacks at depth 1, where
            // they start.
            EXPECT_EQ(std::vector<int>({end.clientAttribStack, end.attribStack, end.modelviewStack, end.projectionStack}),
                      std::vector<int>({0, 0, 1, 1}));
            // The unpack row length and alignment must be the values xpsim set before the draw,
            // not ones the panel left behind.
            EXPECT_EQ(std::vector<int>({end.unpackRowLength, end.unpackAlignment}), std::vector<int>({512, 1}));
        }
    }
    stopClean();
}
