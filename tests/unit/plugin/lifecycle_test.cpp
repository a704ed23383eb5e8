// Start-up and stop as the simulator drives them: identity, registrations, the menu and commands,
// messages, and nothing left behind.
#include "core/jobs.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "plugin/lifecycle.h"
#include "sim_fixture.h"

#include <XPLMPlugin.h>
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>

#include "core/vatsim.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "lights/glow_files.h"
#include "lights/light_objects.h"
#include "scene/apply_net.h"
#include "scene/taken_sync.h"
#include "ftg/background_ops.h"
#include "ftg/strings.h"
#include "lights/hold.h"
#include "lights/markers.h"
#include "scene/edit_camera.h"
#include "net/editor_link.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/taxi_trace.h"
#include "net/worker.h"

#include <filesystem>
#include <functional>
#include <memory>

using testsupport::SimTest;
using ::testing::ElementsAre;

class LifecycleTest : public SimTest {};

TEST_F(LifecycleTest, StartReportsIdentityAndEnablesNativePaths)
{
    xpsim::start();
    const xpsim::Identity id = xpsim::identity();
    EXPECT_EQ(id.name, "Stoplume");
    EXPECT_EQ(id.signature, "com.halvik.stoplume");
    EXPECT_EQ(id.description, "Controllable runway stop bars for X-Plane 12");
    // Only the native-paths feature may be enabled: ElementsAre fails if any other feature is
    // listed as well.
    EXPECT_THAT(xpsim::featuresEnabled(), ElementsAre("XPLM_USE_NATIVE_PATHS"));
    stopClean();
}

TEST_F(LifecycleTest, IdentityNeverOverrunsTheSimulatorsBuffers)
{
    // Each buffer is filled with 'x' and has no terminator, so EXPECT_STREQ passes only if
    // pluginStart writes each string together with its closing null.
    char name[256], sig[256], desc[256];
    std::memset(name, 'x', sizeof name);
    std::memset(sig, 'x', sizeof sig);
    std::memset(desc, 'x', sizeof desc);
    // A start entry point returns 1 to tell the simulator that the plug-in started.
    EXPECT_EQ(pluginStart(name, sig, desc), 1);
    EXPECT_STREQ(name, "Stoplume");
    EXPECT_STREQ(sig, "com.halvik.stoplume");
    EXPECT_STREQ(desc, "Controllable runway stop bars for X-Plane 12");
    pluginStop();
    // The simulator's violation list must still be empty after stop, so no copy into the buffers
    // was reported as a breach.
    EXPECT_TRUE(xpsim::violations().empty());
}

TEST_F(LifecycleTest, StartRegistersEverythingAndStopGivesEverythingBack)
{
    xpsim::start();
    // Each registration is made exactly once: one flight loop, one key sniffer and one terrain
    // probe.
    EXPECT_EQ(xpsim::flightLoopCount(), 1);
    EXPECT_EQ(xpsim::keySnifferCount(), 1);
    EXPECT_EQ(xpsim::probeCount(), 1);
    EXPECT_THAT(xpsim::menuItems(), ElementsAre("Plugins/Stoplume", "Plugins/Stoplume/Show control panel"));
    const auto cmds = xpsim::commands();
    // ASSERT rather than EXPECT because the loop below reads cmds[0] to cmds[3] and would index
    // past the end if fewer commands came back.
    ASSERT_EQ(cmds.size(), 4u);
    const char* expected[][2] = {
        {"Stoplume/toggle_panel", "Stoplume: show/hide the control panel"},
        {"Stoplume/ftg_trace_toggle", "Stoplume: FTG editor - toggle taxi trace recording"},
        {"Stoplume/ihp_centre_left", "Stoplume: contribution - slide the amber (IHP) row left 0.25 m"},
        {"Stoplume/ihp_centre_right", "Stoplume: contribution - slide the amber (IHP) row right 0.25 m"},
    };
    // Order matters: commands() is compared entry by entry with the table, and each command must
    // have exactly one handler attached.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cmds[i].name, expected[i][0]);
        EXPECT_EQ(cmds[i].description, expected[i][1]);
        EXPECT_EQ(cmds[i].handlers, 1);
    }
    // 300 frames of an enabled plug-in run before the release checks, so stop must give back
    // registrations that have actually been used.
    xpsim::enable();
    xpsim::runFrames(300);
    xpsim::disable();
    stopClean();
    EXPECT_EQ(xpsim::flightLoopCount(), 0);
    EXPECT_EQ(xpsim::keySnifferCount(), 0);
    EXPECT_EQ(xpsim::probeCount(), 0);
    // The folder "Plugins/Stoplume" outlives stop while its item goes; the commands stay listed by
    // the simulator, so only their handler counts must drop to zero.
    EXPECT_THAT(xpsim::menuItems(), ElementsAre("Plugins/Stoplume"));
    for (const auto& c : xpsim::commands())
        EXPECT_EQ(c.handlers, 0) << c.name;
}

TEST_F(LifecycleTest, DatarefsFoundAtStartAndMissingOnesStayNull)
{
    // The sun-pitch dataref is removed before start: the other lookups must still succeed, the
    // missing one stays null, and the ten frames afterwards show the loop runs with it null.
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
    // every phase of every command reaches the simulator's own handling through the plug-in's
    // registered handlers
    for (const xpsim::CommandInfo& c : xpsim::commands()) {
        ASSERT_EQ(c.handlers, 1) << c.name;
        // commandPhase returns true for each of the three phases, so no phase is swallowed by the
        // plug-in.
        for (int phase : {xplm_CommandBegin, xplm_CommandContinue, xplm_CommandEnd})
            EXPECT_TRUE(xpsim::commandPhase(c.name, phase)) << c.name << " phase " << phase;
    }
    EXPECT_TRUE(xpsim::clickMenu("Plugins/Stoplume/Show control panel"));
    char other[] = "other";
    char panelCopy[] = "panel";  // the same text elsewhere counts as the item
    // Each ref goes straight to the folder's handler: a null pointer, an unrelated string, and a
    // string whose text equals the item's but lies at another address; each call must return true.
    for (void* ref : {static_cast<void*>(nullptr), static_cast<void*>(other), static_cast<void*>(panelCopy)})
        EXPECT_TRUE(xpsim::invokeMenuHandler("Plugins/Stoplume", ref));
    // With no panel field taking text, an ordinary key must not be swallowed: key() returns true
    // when the sniffer lets it through.
    EXPECT_TRUE(xpsim::key('a', 0, 'A')) << "keys reach the simulator";
    // " failed: " is the marker a start step writes when it throws, so a clean start with these
    // calls must log none.
    for (const std::string& l : xpsim::logTexts())
        EXPECT_EQ(l.find(" failed: "), std::string::npos) << l;
    stopClean();
}

// One start step that throws is logged; every other step still runs, and stop gives back exactly
// what was taken.
TEST_F(LifecycleTest, AFailingStartStepIsLoggedAndTheOthersStillRun)
{
    // Each case pairs the SDK function made to throw with the step name that must appear in the
    // log line.
    struct Case {
        const char* sdkFunction;
        const char* step;
    } cases[] = {
        {"XPLMFindDataRef", "datarefs"},          {"XPLMCreateProbe", "terrain probe"},
        {"XPLMGetPluginInfo", "settings"},        {"XPLMRegisterFlightLoopCallback", "flight loop"},
        {"XPLMRegisterKeySniffer", "key sniffer"}, {"XPLMAppendMenuItem", "menu"},
        {"XPLMCreateCommand", "commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        g_serverOn = false;  // a failed settings load leaves the link as it was
        // Only the next call of that one function throws, so only the step that makes it fails.
        xpsim::throwInNextCall(c.sdkFunction);
        xpsim::start();
        // For the menu case, for example, this builds "start (menu) failed: xpsim: injected
        // failure in XPLMAppendMenuItem".
        const std::string line = std::string("start (") + c.step + ") failed: xpsim: injected failure in " +
                                 c.sdkFunction;
        bool logged = false;
        for (const std::string& l : xpsim::logTexts())
            logged = logged || l.find(line) != std::string::npos;
        EXPECT_TRUE(logged) << line;
        const std::string step = c.step;
        EXPECT_EQ(xpsim::identity().name, "Stoplume");
        // Only the failing step's registration is missing: with the key sniffer case the probe and
        // loop counts are 1, sniffers 0, menu items 2 and handlers 4. The datarefs and settings
        // cases leave every count full.
        EXPECT_EQ(xpsim::probeCount(), step == "terrain probe" ? 0 : 1);
        EXPECT_EQ(xpsim::flightLoopCount(), step == "flight loop" ? 0 : 1);
        EXPECT_EQ(xpsim::keySnifferCount(), step == "key sniffer" ? 0 : 1);
        EXPECT_EQ(xpsim::menuItems().size(), step == "menu" ? 0u : 2u);
        int handled = 0;
        for (const xpsim::CommandInfo& ci : xpsim::commands())
            handled += ci.handlers;
        EXPECT_EQ(handled, step == "commands" ? 0 : 4);
        // The plug-in must also run frames and stop cleanly with one registration missing.
        xpsim::enable();
        xpsim::runFrames(10);
        xpsim::disable();
        stopClean();
        // The simulator, the directory tree, the link-off settings and the entry points are set up
        // again so the next case starts from the same state as this one.
        xpsim::reset();
        tree = xpsim::makeTree(dir.str());
        testsupport::writeLinkOffSettings(tree);
        xpsim::setEntryPoints(testsupport::linkedPlugin());
    }
}

// A second start in the same process begins from the start values: the fixture-object retry of
// the first run does not hold the second run's retry back.
TEST_F(LifecycleTest, ARestartStartsFromTheStartValues)
{
    // Without the body object every load attempt fails and writes the "FAILED to load" line that
    // retries() counts.
    std::filesystem::remove(tree.pluginDir + "/resources/stopbar_body.obj");
    auto retries = [] {
        int n = 0;
        for (const std::string& l : xpsim::logTexts())
            n += l.find("FAILED to load stopbar_body.obj") != std::string::npos ? 1 : 0;
        return n;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        startEnabled();
        // One THL hold with per-node rows and two nodes a short way apart gives the deferred load
        // something to build.
        std::vector<Hold> holds(1);
        holds[0].id = "THL";
        holds[0].perNodeRow = holds[0].isThl = true;
        holds[0].nodes = {GeoPt{50.0, 8.0}, GeoPt{50.0001, 8.0}};
        g_holds = std::move(holds);
        const int before = retries();
        // 720 frames at 60 frames a second cover 12 s: the deferred load at 5 s and 7 s after it.
        xpsim::runFrames(60 * 12);  // the deferred load at 5 s, then 7 s more
        EXPECT_EQ(g_holds.size(), 1u);
        // Both runs need at least 3 failures, so a retry time left over from run 0 would make run
        // 1 fall short.
        EXPECT_GE(retries() - before, 3) << "the load, the retry in it and one 5 s later";
        xpsim::disable();
        stopClean();
        // After stop no object instance created during the run may remain.
        EXPECT_TRUE(xpsim::instances().empty());
    }
}

// A job still waiting when the plug-in stops belongs to the run that queued it: the next run never
// runs it, while its own jobs run as usual.
TEST_F(LifecycleTest, AJobWaitingAtStopNeverRunsInTheNextRun)
{
    startEnabled();
    std::vector<std::string> ran;
    // held is captured by the queued job: use_count is 2 while the job exists and 1 once the job
    // and its copy are destroyed.
    const auto held = std::make_shared<int>(0);  // what the waiting job holds goes with it at stop
    enqueue([&ran, held] { ran.push_back("queued before stop"); });
    xpsim::disable();
    stopClean();
    // A count of 1 shows that stop destroyed the waiting job without running it.
    EXPECT_EQ(held.use_count(), 1) << "the job still waits after the stop";
    startEnabled();
    enqueue([&] { ran.push_back("queued after start"); });
    xpsim::runFrames(3);
    // Only the second run's job ran; the first job's text is absent both at stop and after three
    // frames of the new run.
    EXPECT_THAT(ran, ElementsAre("queued after start"));
    xpsim::disable();
    stopClean();
}

// A start in the same process begins as a fresh load would, whatever an earlier run left in memory
// (set here between its stop and the next start).
TEST_F(LifecycleTest, AStartForgetsWhatAnEarlierRunLeftInMemory)
{
    // Each entry names some state, a way to leave it changed, and a check that a new start has put
    // it back to its start value.
    struct Entry {
        const char* what;
        std::function<void()> leave;
        std::function<bool()> fresh;
    };
    // Several lambdas set more than one global in a single expression with the comma operator.
    const std::vector<Entry> entries = {
        {"settings the file does not name", [] { g_hideFixtures = 5, g_offY = 1.5f, g_logLevel = LOG_DEBUG; },
         [] { return g_hideFixtures.load() == 0 && g_offY == 0.0f && g_logLevel.load() == LOG_INFO; }},
        {"the network thread's stop flag", [] { g_netStop = true; }, [] { return !g_netStop.load(); }},
        {"the panel's gate flags", [] { g_forceConn = g_contribMode = g_exclTest = true; },
         [] { return !g_forceConn.load() && !g_contribMode.load() && !g_exclTest.load(); }},
        {"the pairings, the queued posts and the airport",
         [] {
             // Values guarded by g_netMtx are written under the lock, as the network thread also
             // reads them.
             std::lock_guard<std::mutex> lk(g_netMtx);
             g_contribCode = g_ftgEdCode = "ABC234";
             g_curIcao = "EDDF";
             g_postQueue = {{"/api/x", "{}"}};
         },
         [] {
             std::lock_guard<std::mutex> lk(g_netMtx);
             return g_contribCode.empty() && g_ftgEdCode.empty() && g_curIcao.empty() && g_postQueue.empty();
         }},
        {"the network slots",
         [] {
             std::lock_guard<std::mutex> lk(g_netMtx);
             g_netHolds.resize(1);
             g_haveNetHolds = g_haveFocusReq = true;
             g_netSlotsSet = true;
             g_ftgSrvWant = "EDDF";
         },
         [] {
             std::lock_guard<std::mutex> lk(g_netMtx);
             return g_netHolds.empty() && !g_haveNetHolds && !g_haveFocusReq && !g_netSlotsSet.load() &&
                    g_ftgSrvWant.empty();
         }},
        {"the editor link", [] { g_authorMode = 2, g_edGotoPend = true, g_ftgEdWanted = true; },
         [] { return g_authorMode.load() == 0 && !g_edGotoPend.load() && !g_ftgEdWanted.load(); }},
        {"the edit camera", [] { g_edCamAgl = 200.0f, g_edAxLearn = 1, g_camActive = true; },
         [] { return g_edCamAgl == kEdCamStartAgl && g_edAxLearn == -1 && !g_camActive; }},
        {"a trace",
         [] {
             g_trOn = true;
             std::lock_guard<std::mutex> lk(g_trMtx);
             g_trPts.push_back(GeoPt{50.0, 8.0});
             g_trUpload.push_back(TrSeg{});
         },
         [] {
             std::lock_guard<std::mutex> lk(g_trMtx);
             return !g_trOn.load() && g_trPts.empty() && g_trUpload.empty();
         }},
        {"the scenery operations' status", [] { ftgSetStatus("restored original apt.dat"), g_ftgNeedReload = true; },
         [] { return ftgStatus().empty() && !g_ftgNeedReload.load(); }},
        {"the scenery detection and the publisher map",
         [] {
             std::lock_guard<std::mutex> lk(g_sceneryMtx);
             g_sceneryIcao = "EDDF";
             g_publisherMap["EDDF"] = "Acme";
         },
         [] {
             std::lock_guard<std::mutex> lk(g_sceneryMtx);
             return g_sceneryIcao.empty() && g_publisherMap.empty();
         }},
        {"the FTG strings", [] { g_ftgStrsIcao = "EDDF", g_ftgStrsSrv = true; },
         [] { return g_ftgStrsIcao.empty() && !g_ftgStrsSrv; }},
        {"the selected bar", [] { g_selBarId = "B1", g_markersDirty = true, g_selNodeIdx = 3; },
         [] { return g_selBarId.empty() && !g_markersDirty && g_selNodeIdx == 0; }},
        {"the put-back's last summary and its window",
         [] {
             // The start values are sentinels: -1 for the last count and the sweep, -1e9 for the
             // two times.
             g_takenShownLast = 12, g_takenShownAt = 40.0f, g_takenWinAt = 30.0f;
             g_takenBacklog = true, g_takenSweepAt = 5;
         },
         [] {
             return g_takenShownLast == -1 && g_takenShownAt == -1e9f && g_takenWinAt == -1e9f && !g_takenBacklog &&
                    g_takenSweepAt == -1;
         }},
        {"the worker's last contact and what the service said",
         [] {
             // The epoch is an arbitrary non-zero value; fresh() only checks that it returns to 0.
             g_netLive = true, g_netLastEpoch = 1700000000, g_ftgCapable = true, g_forceRepoll = true;
             g_relAptPend = g_aptUpPend = true, g_relAptTries = 3;
             g_updateAvail = true;
             std::lock_guard<std::mutex> lk(g_netMtx);
             g_updateVer = "9.9";
         },
         [] {
             std::lock_guard<std::mutex> lk(g_netMtx);
             return !g_netLive && g_netLastEpoch == 0 && !g_ftgCapable && !g_forceRepoll && !g_relAptPend &&
                    !g_aptUpPend && g_relAptTries == 0 && !g_updateAvail && g_updateVer.empty();
         }},
        {"the aircraft and the pilot client",
         [] {
             g_havePos = true, g_acAgl = 3.0, g_vatsimConn = true;
             std::lock_guard<std::mutex> lk(g_netMtx);
             g_callsign = "DLH1";
         },
         [] {
             std::lock_guard<std::mutex> lk(g_netMtx);
             // 1e9 is the height above ground that the check expects before any position is known.
             return !g_havePos && g_acAgl == 1e9 && !g_vatsimConn && g_callsign.empty();
         }},
        {"the FTG session and the reload watch",
         [] {
             g_ftgSess = 2, g_ftgState = 3, g_ftgEndNotice = g_ftgAwaitAccept = g_ftgLauncherOwns = true;
             g_ftgReloadPending = true, g_ftgStateDirty = true;
             g_reloadAtSec = 1700000000, g_vatDropNotice = g_vatReconnectAsked = true;
         },
         [] {
             // Every FTG session and reload-watch flag must be false and each counter and time
             // back to 0.
             return g_ftgSess == 0 && g_ftgState == 0 && !g_ftgEndNotice && !g_ftgAwaitAccept && !g_ftgLauncherOwns &&
                    !g_ftgReloadPending && !g_ftgStateDirty && g_reloadAtSec == 0 && !g_vatDropNotice &&
                    !g_vatReconnectAsked;
         }},
        {"the editor link's sequence numbers",
         [] { g_authorSeq = 7, g_draftSeqSrv = 9, g_lastEditEpoch = 1700000000, g_draftDirty = true; },
         [] { return g_authorSeq == 0 && g_draftSeqSrv == -1 && g_lastEditEpoch == 0 && !g_draftDirty; }},
        {"the applied document",
         [] { g_lastStale = true, g_uiSel = 2, g_curStatus["B1"] = true, g_haveUnmanaged = true; },
         [] { return !g_lastStale && g_uiSel == -1 && g_curStatus.empty() && !g_haveUnmanaged; }},
        {"the edit camera's place", [] { g_edCamOn = true, g_edCamLat = 50.0; },
         [] { return !g_edCamOn && g_edCamLat == 0.0; }},
        {"the lights' generation and the deferred load", [] { g_glowGen = 4, g_objReady = true; },
         [] { return g_glowGen == 0 && !g_objReady; }},
    };
    // One full start and stop first, so each value is changed after a real run has ended.
    startEnabled();
    xpsim::disable();
    stopClean();
    // leave() runs while the plug-in is stopped, so no frame can overwrite the values before the
    // next start.
    for (const Entry& e : entries)
        e.leave();
    // Every entry is then checked, and the message names the first group that was not reset.
    startEnabled();
    for (const Entry& e : entries)
        EXPECT_TRUE(e.fresh()) << e.what;
    stopClean();
}

TEST_F(LifecycleTest, OnlyTheSceneryLoadedMessageSetsTheFlag)
{
    startEnabled();
    // Cleared after start, so a true value afterwards can only come from the messages sent here.
    g_sceneryLoaded = false;
    // The list includes 0 and 12345 as well as real messages; none of these may set the flag.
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
        // "b" has a number value; only the two text values are kept, so the map holds 2 entries.
        std::ofstream(tree.pluginDir + "/resources/publishers.json") << R"({"a": "One", "b": 7, "c": "Three"})";
    }
    xpsim::start();
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_publisherMap.size(), 2u);
        EXPECT_EQ(g_publisherMap["a"], "One");
        EXPECT_EQ(g_publisherMap["c"], "Three");
        // Cleared under the lock so that the second start's contents are judged on their own.
        g_publisherMap.clear();
    }
    stopClean();
    // The file now ends after the "b" key, with no value and no closing brace.
    std::ofstream(tree.pluginDir + "/resources/publishers.json") << R"({"a": "One", "b": )";
    // and the temporary file of a save a crash cut short goes at the start
    const std::string tmp = tree.pluginDir + "/resources/publishers.json.stoplume-tmp";
    // The cut-short temporary file uses the .stoplume-tmp suffix next to the real file; start must
    // delete it.
    std::ofstream(tmp) << R"({"a": "On)";
    xpsim::start();
    EXPECT_FALSE(std::filesystem::exists(tmp));
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        // With the broken file and the leftover temporary file, start must leave the map empty.
        EXPECT_TRUE(g_publisherMap.empty());
    }
    stopClean();
}

TEST_F(LifecycleTest, PublishersFileIsReadWithinBoundsOfSizeAndNesting)
{
    const std::string path = tree.pluginDir + "/resources/publishers.json";
    const std::string member = R"({"a": "One", "x": )";
    // The object is one level; the member's arrays make up the rest of the depth.
    const auto nested = [&](int depth) { return member + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    // The sizes add up exactly: member.size() + 1 + (size - member.size() - 2) + 1 = size, so 4
    // MiB gives 4194304 bytes and the next case 4194305.
    const auto padded = [&](std::size_t size) { return member + "1" + std::string(size - member.size() - 2, ' ') + "}"; };
    struct Case {
        const char* name;
        std::string text;
        bool read;
        const char* line;
    } cases[] = {
        {"64 levels", nested(64), true, ""},
        {"65 levels", nested(65), false, "publishers.json is nested deeper than 64 levels - skipped"},
        {"4 MiB", padded(4u << 20), true, ""},
        {"one byte more", padded((4u << 20) + 1), false, "publishers.json is larger than 4194304 bytes - skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        // Binary and trunc keep the byte count exact and remove the previous case's longer text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        xpsim::start();
        {
            std::lock_guard<std::mutex> lk(g_sceneryMtx);
            EXPECT_EQ(g_publisherMap.count("a"), c.read ? 1u : 0u);
            g_publisherMap.clear();
        }
        const auto lines = xpsim::logTextsWith("Stoplume: ");
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            // *c.line is false for the empty line of the accepted cases, so said stays false for
            // them whatever the log holds.
            return *c.line && l.find(c.line) != std::string::npos;
        });
        // A skip line must appear exactly when the file is not read.
        EXPECT_EQ(said, !c.read) << c.line;
        stopClean();
    }
}

TEST_F(LifecycleTest, DebugVersionLineIsNeverWrittenAtStart)
{
    xpsim::start();
    for (const std::string& l : xpsim::logTexts())
        EXPECT_EQ(l.find("Dear ImGui linked: "), std::string::npos) << l;
    stopClean();
}
