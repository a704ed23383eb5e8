// The scenery reload a cut or restore asks for and the watch of the VATSIM link after it, on the
// stand-in simulator: scripted reloads and link timelines, the bridge's files in a temporary
// APPDATA, the exact marker bytes and log lines, and a stop in the middle of it all.
#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "ftg/background_ops.h"
#include "ftg/reload_watch.h"
#include "ftg/xpilot_bridge.h"
#include "scenery/durable.h"
#include "file_opens.h"
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {
// The link dataref of the kXpilot client. Its value is what LinkEvent.status sets.
const char* const kXpilot = "xpilot/login/status";
const char* const kSwift = "org/swift-project/xswiftbus/connected";
const char* const kAcf = "sim/aircraft/view/acf_ICAO";
// The verdict expected when the typed go-ahead marker is still on disk at the three-minute
// give-up.
const char* const kNever =
    "NEVER TOUCHED - the bridge never looked (not installed, no scheduler, or xPilot restarted)";
// A status file with a nonzero ts and canReconnect true. It passes every rung of the ladder up to
// the aircraft type.
const char* const kBridgeState = "{\"ts\": 1700000000, \"canReconnect\": true, \"callsign\": \"DLH123\", "
                                 "\"type\": \"B738\", \"connected\": false, \"io\": \"idle\", \"lastResult\": \"ok\"}";
// The one-line summary xpilotBridgeReport builds from kBridgeState, as the "full" case of the
// report test checks.
const char* const kReport = "callsign=DLH123 type=B738 connected=no io=idle last=\"ok\"";

// Installed as the plug-in's wall clock in SetUp. Times such as g_reloadMarkAt and g_watchReadyAt
// are then in simulator seconds.
std::time_t simWall()
{
    return static_cast<std::time_t>(xpsim::wallClock());
}

// The watch's and the bridge exchange's lines, from the level on ("[INFO] VATSIM link ...").
std::vector<std::string> watchLines()
{
    // Keeps lines about the bridge, the scenery reload, or VATSIM, except VATSIM callsign lines.
    // It cuts each kept line at " [" so it reads "[INFO] ..." or "[DEBUG] ...".
    std::vector<std::string> out;
    for (const std::string& t : xpsim::logTexts()) {
        const bool ours = t.find("xPilot bridge") != std::string::npos || t.find("scenery reload") != std::string::npos ||
                          (t.find("VATSIM") != std::string::npos && t.find("VATSIM callsign from") == std::string::npos);
        if (ours)
            out.push_back(t.substr(t.find(" [") + 1));
    }
    return out;
}

std::string fileText(const fs::path& p)
{
    // A binary read, so a marker's bytes (for example empty, or "B738X") compare exactly.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The link state of the xPilot client from a time after the reload on (scenario seconds).
struct LinkEvent {
    // Seconds after t0 at which the kXpilot dataref is set to status.
    double at;
    int status;
};

// A started plug-in with an xPilot client online, the bridge folder in a temporary APPDATA, the
// plug-in's clock on xpsim's and half-second frames.
class ReloadWatchTest : public testsupport::SimTest {
protected:
    // Half-second frames. Several expected timings depend on it, for example a link change at t
    // counting only from t + 1 s on.
    static constexpr float kDt = 0.5f;
    testsupport::TempDir appdata;
    fs::path bridgeDir;
    // Points APPDATA at the temporary folder. The bridge folder is APPDATA/Stoplume, created in
    // SetUp.
    testsupport::ScopedEnv appdataEnv{"APPDATA", appdata.str()};
    double t0 = 0;  // the scenario time of the frame that started the reload

    void SetUp() override
    {
        SimTest::SetUp();
        bridgeDir = appdata.path / "Stoplume";
        fs::create_directories(bridgeDir);
        setWallClock(simWall);
        fresh();
    }
    // The state every case starts from: DEBUG lines on, no reload asked, an empty bridge folder.
    void fresh()
    {
        // log_level 0 turns DEBUG lines on. The bridge-state lines in the expectations need them.
        std::ofstream(tree.pluginDir + "/resources/settings.json") << R"({"server_enabled": false, "log_level": 0})";
        g_ftgNeedReload.store(false);
        g_ftgOpVatWasOn = false;
        g_ftgAutoReconnect = true;  // a setting the file leaves out keeps its value over a start
        ftgSetStatus("");
        // Emptying the folder makes markerFiles() and the status file reflect only the current
        // case.
        for (const auto& e : fs::directory_iterator(bridgeDir))
            fs::remove(e.path());
    }
    // A fresh simulator for the next case of a table.
    void restartClean()
    {
        // Stops a running plug-in before the reset. The new tree and re-attached entry points then
        // give each table row a clean start.
        if (xpsim::started())
            stopClean();
        xpsim::reset();
        tree = xpsim::makeTree(dir.str());
        xpsim::setEntryPoints(testsupport::linkedPlugin());
        fresh();
    }
    void TearDown() override
    {
        SimTest::TearDown();
        setWallClock(nullptr);
        // Puts the file seam back, because a test may have made opens fail.
        ftg::g_fileOps = ftg::systemFileOps();
        g_ftgAutoReconnect = true;
        g_ftgOpVatWasOn = false;
    }
    void writeBridge(const std::string& text) { std::ofstream(bridgeDir / "xpilot.json", std::ios::binary) << text; }
    // Starts with the client online and runs 1.5 s, so that the next frame stands on a whole second.
    void startOnline(bool xpilot = true)
    {
        if (xpilot)
            xpsim::setInt(kXpilot, 1);
        startEnabled();
        // Starting at 0, this runs three frames to reach 1.5 s, so the reload frame ends at 2.0 s.
        while (xpsim::elapsed() < 1.5f)
            xpsim::runFrame(kDt);
    }
    // Asks for a reload as a finished cut does, and runs the frame that starts it (t0 is that
    // frame's time; the reload's stall comes after it).
    void requestReload(const xpsim::ReloadScript& script)
    {
        xpsim::setReloadScript(script);
        g_ftgNeedReload.store(true);
        // Right after startOnline(), elapsed is 1.5, so t0 is 2.0, the time the reload frame ends.
        t0 = xpsim::elapsed() + kDt;
        xpsim::runFrame(kDt);
    }
    // Runs frames until `until` seconds after the reload, applying the link events as they fall due.
    void runTo(double until, const std::vector<LinkEvent>& events = {})
    {
        std::size_t next = 0;
        // Events are applied before the frame once their time has passed. For example {13, 0}
        // takes the link down at the first frame starting 13 s or more after t0. The inner loop
        // lets several events fall in one frame.
        while (xpsim::elapsed() - t0 < until) {
            while (next < events.size() && xpsim::elapsed() - t0 >= events[next].at)
                xpsim::setInt(kXpilot, events[next++].status);
            xpsim::runFrame(kDt);
        }
    }
    std::vector<std::string> markerFiles() const
    {
        std::vector<std::string> names;
        // Every file in the bridge folder except the status file counts as a marker.
        for (const auto& e : fs::directory_iterator(bridgeDir))
            if (e.path().filename() != "xpilot.json")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool cardShown(int* w = nullptr, int* h = nullptr) const
    {
        xpsim::WindowInfo card;
        // The card is the "Follow the Greens" window. Its size comes from its corners, right −
        // left by top − bottom.
        if (!xpsim::windowInfo("Follow the Greens", &card))
            return false;
        if (w)
            *w = card.right - card.left;
        if (h)
            *h = card.top - card.bottom;
        return card.visible;
    }
    bool panelShown() const
    {
        xpsim::WindowInfo panel;
        return xpsim::windowInfo("Stoplume", &panel) && panel.visible;
    }
};

// stallS is the reload's stall. clientDownS is how long the client stays down, where the tests
// pass −1 for a link that never returns. message says whether the loaded message comes.
xpsim::ReloadScript stall(double seconds, double clientDown = 0, bool message = true)
{
    xpsim::ReloadScript s;
    s.stallS = seconds;
    s.clientDownS = clientDown;
    s.message = message;
    return s;
}
}  // namespace

// The panel and the card ask for the bridge's state every frame they show it: the status file is
// read again only when its size or modification time changed, or it was written within the second
// of the last read (a rewrite then may keep both).
TEST_F(ReloadWatchTest, TheBridgeStatusIsReadAgainOnlyWhenItChanged)
{
    // Clears what the exchange remembers of earlier reads, so the first look below must open the
    // file.
    resetBridgeExchange();
    const fs::path status = bridgeDir / "xpilot.json";
    // Sets the status file's mtime s seconds in the past. A rewrite then does not count as written
    // within the second of the last read.
    const auto back = [&](int s) { fs::last_write_time(status, fs::file_time_type::clock::now() - std::chrono::seconds(s)); };
    testsupport::countOpens({"xpilot.json"});
    const auto opens = [] { return testsupport::g_mainOpens.load() + testsupport::g_otherOpens.load(); };
    writeBridge(R"({"ts": 5, "canReconnect": true})");
    back(10);
    bool can = false;
    // Three queries share one open, because nothing changed between them.
    EXPECT_TRUE(xpilotBridgeAlive(&can));
    EXPECT_TRUE(can);
    EXPECT_TRUE(xpilotBridgeAlive());
    EXPECT_FALSE(xpilotBridgeReport().empty());
    EXPECT_EQ(opens(), 1);
    // The new text is as long as the old, so only the mtime, moved back by back(20), tells them
    // apart. ts 0 then reads as not alive.
    writeBridge(R"({"ts": 0, "canReconnect": true})");  // the same size, another time
    back(20);
    EXPECT_FALSE(xpilotBridgeAlive());
    EXPECT_EQ(opens(), 2);
    // Written this second, so each of the two looks opens the file again, taking the count from 2
    // to 4.
    writeBridge(R"({"ts": 7})");  // written this second: read at every look
    EXPECT_TRUE(xpilotBridgeAlive());
    EXPECT_TRUE(xpilotBridgeAlive());
    EXPECT_EQ(opens(), 4);
    fs::remove(status);
    EXPECT_FALSE(xpilotBridgeAlive());
    EXPECT_EQ(opens(), 4) << "no file: nothing opened";
}

// Each row starts a fresh simulator, optionally online, and asks for one reload. It applies the
// link events and then checks the watch's lines, the status, the card and the drop notice, and
// that no markers are left.
TEST_F(ReloadWatchTest, LinkTimelinesAfterAReload)
{
    struct Case {
        const char* name;
        bool online;      // the xPilot client connected before the reload
        bool opVatWasOn;  // ... or when the cut began
        xpsim::ReloadScript script;
        std::vector<LinkEvent> events;
        double runFor;
        std::vector<std::string> lines;
        const char* status;  // empty: no drop declared
    };
    const std::vector<Case> cases = {
        {"not connected, nor when the cut began", false, false, stall(3), {}, 20, {}, ""},
        {"no drop: the watch ends 90 s after ready", true, false, stall(3), {}, 100, {}, ""},
        {"a short drop at ready heals within the grace", true, false, stall(3, 2), {}, 20,
         {"[INFO] VATSIM link came back on its own after the scenery reload (2s down) - no action needed"}, ""},
        {"a drop 10 s after ready, back 8 s later", true, false, stall(3), {{13, 0}, {21, 1}}, 40,
         {"[INFO] VATSIM link came back on its own after the scenery reload (8s down) - no action needed"}, ""},
        {"a 2 s flicker during the grace restarts the 5 s count", true, false, stall(3),
         {{13, 0}, {17, 1}, {19, 0}, {22, 1}}, 40,
         {"[INFO] VATSIM link came back on its own after the scenery reload (9s down) - no action needed"}, ""},
        // the watch runs before the frame reads the link: with half-second frames a change at t
        // counts from t + 1 s on
        {"a return of 4 s does not count", true, false, stall(3), {{13, 0}, {17, 1}, {22, 0}, {26, 1}}, 40,
         {"[INFO] VATSIM link came back on its own after the scenery reload (13s down) - no action needed"}, ""},
        {"a return of 5 s does", true, false, stall(3), {{13, 0}, {17, 1}, {23, 0}, {27, 1}}, 40,
         {"[INFO] VATSIM link came back on its own after the scenery reload (4s down) - no action needed"}, ""},
        {"a drop 10 s after ready, back within its 15 s grace", true, false, stall(3), {{13, 0}, {28, 1}}, 40,
         {"[INFO] VATSIM link came back on its own after the scenery reload (15s down) - no action needed"}, ""},
        {"one down to the end of its grace is declared", true, false, stall(3), {{13, 0}}, 29,
         {"[INFO] VATSIM link is DOWN after the scenery reload - ATC cannot see you",
          "[INFO] xPilot bridge: not installed, or it has never run (no xpilot.json)"},
         "VATSIM disconnected during the reload - reconnect in xPilot"},
        {"a reload with no client at all, connected when the cut began", false, true, stall(3), {}, 20,
         {"[INFO] VATSIM link is DOWN after the scenery reload - ATC cannot see you",
          "[INFO] xPilot bridge: not installed, or it has never run (no xpilot.json)"},
         "VATSIM disconnected during the reload - reconnect in your VATSIM client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartClean();
        startOnline(c.online);
        g_ftgOpVatWasOn = c.opVatWasOn;
        requestReload(c.script);
        // One reload request per row, whatever the timeline.
        EXPECT_EQ(xpsim::reloadRequests(), 1);
        runTo(c.runFor, c.events);
        EXPECT_EQ(reloadWatchState(), ReloadWatch::idle);
        EXPECT_THAT(watchLines(), ElementsAreArray(c.lines));
        EXPECT_EQ(ftgStatus(), c.status);
        // No row writes a status file, so the rows that declare a drop stop at "not installed" and
        // write no marker.
        EXPECT_THAT(markerFiles(), IsEmpty());
        // The card and the drop notice are shown exactly when a status is expected, that is, when
        // a drop was declared.
        EXPECT_EQ(cardShown(), *c.status != 0);
        EXPECT_EQ(g_vatDropNotice, *c.status != 0);
        stopClean();
    }
}

// Ready is taken from the loaded message (0 s), a stall (3 s), a frame gap of 2 s, or else the 90
// s fallback. A 1 s stall is no sign. After ready, 90 quiet seconds end the watch.
TEST_F(ReloadWatchTest, ReadyComesFromTheLoadedMessageTheStallOrNinetySecondsAndQuietEndsTheWatch)
{
    struct Case {
        const char* name;
        xpsim::ReloadScript script;
        std::time_t readyAfter;
    } cases[] = {
        {"message, no stall", stall(0), 0},
        {"stall, no message", stall(3, 0, false), 3},
        {"a frame gap of 2 s", stall(1.5, 0, false), 2},
        {"frame gaps of 1 s are no sign", stall(1, 0, false), 90},
        {"neither", stall(0, 0, false), 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartClean();
        startOnline();
        requestReload(c.script);
        // Runs one second past the expected ready, then compares readyAt − reloadAt with
        // readyAfter.
        runTo(c.readyAfter + 1.0);
        EXPECT_EQ(reloadWatchState(), ReloadWatch::readyNoDrop);
        EXPECT_EQ(g_watchReadyAt - g_reloadAtSec, c.readyAfter);
        // with the link up all along, the watch ends 90 s after ready
        const std::time_t ready = g_watchReadyAt;
        // The end of the watch falls exactly at 90 s after ready: still watching at 89, idle at
        // 90.
        while (simWall() - ready < 89)
            xpsim::runFrame(kDt);
        EXPECT_EQ(reloadWatchState(), ReloadWatch::readyNoDrop) << "89 s after ready";
        while (simWall() - ready < 90)
            xpsim::runFrame(kDt);
        EXPECT_EQ(reloadWatchState(), ReloadWatch::idle) << "90 s after ready";
        EXPECT_THAT(watchLines(), IsEmpty());
        stopClean();
    }
}

// The link is down at ready (a 3 s stall, then 30 s down). The shorter grace at ready runs out
// between 6.5 s and 7.5 s, and the go-ahead is written then.
TEST_F(ReloadWatchTest, ALongDropIsDeclaredTheGoAheadWrittenAndTheLinkBackReported)
{
    writeBridge(kBridgeState);
    // aircraftTypeOf turns "b738-x" into "B738X". That type names the typed marker and is the
    // plain marker's content.
    xpsim::setBytes(kAcf, "b738-x");
    startOnline();
    requestReload(stall(3, 30));
    runTo(6.5);
    EXPECT_EQ(reloadWatchState(), ReloadWatch::dropSeen) << "down at ready: a grace of 3 s";
    EXPECT_FALSE(g_vatDropNotice);
    runTo(7.5);
    EXPECT_EQ(reloadWatchState(), ReloadWatch::idle);
    EXPECT_TRUE(g_vatDropNotice);
    EXPECT_TRUE(g_vatReconnectAsked);
    int w = 0, h = 0;
    EXPECT_TRUE(cardShown(&w, &h));
    EXPECT_EQ(w, kDropCardW);
    EXPECT_EQ(h, kDropCardH);
    EXPECT_TRUE(panelShown());
    // Two markers: an empty one whose name carries the type, and xpilot-reload.json holding the
    // type.
    EXPECT_THAT(markerFiles(), ElementsAre("xpilot-reload-B738X.json", "xpilot-reload.json"));
    EXPECT_EQ(fileText(bridgeDir / "xpilot-reload-B738X.json"), "");
    EXPECT_EQ(fileText(bridgeDir / "xpilot-reload.json"), "B738X");
    EXPECT_EQ(g_reloadMarkPath, (bridgeDir / "xpilot-reload-B738X.json").string());
    EXPECT_EQ(ftgStatus(), "VATSIM dropped during the reload - the xPilot bridge is reconnecting you");

    runTo(40);  // the client is back 33 s after the reload, 26 s after the go-ahead
    EXPECT_FALSE(g_vatDropNotice);
    EXPECT_FALSE(cardShown());
    EXPECT_EQ(ftgStatus(), "VATSIM reconnected");
    // When the link comes back, both markers are removed and the outstanding mark time returns to
    // 0.
    EXPECT_THAT(markerFiles(), IsEmpty());
    EXPECT_EQ(g_reloadMarkAt, 0);
    EXPECT_THAT(watchLines(),
                ElementsAre("[INFO] VATSIM link is DOWN after the scenery reload - ATC cannot see you",
                            "[INFO] xPilot bridge: go-ahead written (type=B738X) - reconnecting the dropped session",
                            std::string("[DEBUG] xPilot bridge state BEFORE the attempt: ") + kReport,
                            std::string("[INFO] xPilot bridge: VATSIM is back 26s after the go-ahead - ") + kReport));
    stopClean();
}

TEST_F(ReloadWatchTest, TheBridgeTakesTheGoAheadAndPutsTheSessionBack)
{
    // The emulated bridge takes the typed marker and brings the link back 4 s later. The −1
    // client-down below means only the bridge can do that.
    xpsim::BridgeEmulation bridge;
    bridge.folder = bridgeDir.string();
    bridge.reconnectAfterS = 4;
    xpsim::emulateBridge(bridge);
    startOnline();
    requestReload(stall(3, -1));  // without the bridge the link would never come back
    runTo(20);  // back 4 s after the go-ahead, 11 s after the reload
    EXPECT_THAT(xpsim::bridgeGoAheadsTaken(), ElementsAre("xpilot-reload-B738.json"));
    EXPECT_FALSE(g_vatDropNotice);
    EXPECT_TRUE(g_vatsimConn.load());
    EXPECT_THAT(markerFiles(), ElementsAre("xpilot-reload.json")) << "the link-back check ran 13 s ago: it waits";
    runTo(35);
    EXPECT_THAT(markerFiles(), IsEmpty());
    const auto lines = watchLines();
    // Four watch lines are expected. The second and fourth are checked word for word.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "[INFO] xPilot bridge: go-ahead written (type=B738) - reconnecting the dropped session");
    EXPECT_EQ(lines[3], "[INFO] xPilot bridge: VATSIM is back 22s after the go-ahead - callsign=DLH123 type=B738 "
                        "connected=yes io=idle last=\"reconnected\"");
    stopClean();
}

TEST_F(ReloadWatchTest, AGoAheadLeftThreeMinutesIsGivenUpWithTheBridgesVerdict)
{
    // Both rows run three minutes with no link. They differ only in whether the typed marker is
    // still there at the give-up, which sets the verdict in the log.
    struct Case {
        const char* name;
        bool bridgeTakesIt;
        std::string verdict;
    } cases[] = {{"the marker stays", false, kNever}, {"the bridge removed its marker", true, "CONSUMED by the bridge"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartClean();
        writeBridge(kBridgeState);
        startOnline();
        requestReload(stall(3, -1));  // the link never comes back
        runTo(8);
        ASSERT_NE(g_reloadMarkAt, 0);
        const std::time_t written = g_reloadMarkAt;
        // Removing the typed marker by hand plays the bridge taking it.
        if (c.bridgeTakesIt)
            fs::remove(bridgeDir / "xpilot-reload-B738.json");
        // The give-up falls between 180 and 181 s after the go-ahead was written.
        while (simWall() - written < 180)
            xpsim::runFrame(kDt);
        EXPECT_NE(g_reloadMarkAt, 0) << "still outstanding at 180 s";
        while (simWall() - written < 181)
            xpsim::runFrame(kDt);
        EXPECT_EQ(g_reloadMarkAt, 0);
        EXPECT_THAT(markerFiles(), IsEmpty());
        EXPECT_FALSE(g_vatReconnectAsked) << "nobody is reconnecting any more";
        EXPECT_EQ(ftgStatus(), "VATSIM still down 3 min after the go-ahead - the xPilot bridge gave up; reconnect in xPilot");
        EXPECT_EQ(vatDropCardAdvice(), "Reconnect in xPilot to carry on.");
        EXPECT_EQ(vatDropPanelAdvice(), "Reconnect in xPilot - ATC cannot see you until you do.");
        const auto lines = watchLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
                  "[INFO] xPilot bridge: still no VATSIM link 3 min after the go-ahead - giving up. Marker was " + c.verdict);
        EXPECT_EQ(lines.back(), std::string("[DEBUG] xPilot bridge state: ") + kReport);
        stopClean();
    }
}

// The rungs are taken in order. "Auto-reconnect off" wins even with APPDATA unset. Any missing,
// zero-ts, unparseable, non-object or wrongly typed status file reads as not installed. Then come
// no session, no aircraft type and an unwritable marker, and only then the go-ahead.
TEST_F(ReloadWatchTest, TheDecisionLadderWritesTheFirstLineThatApplies)
{
    const std::string notInstalled = "[INFO] xPilot bridge: not installed, or it has never run (no xpilot.json)";
    struct Case {
        const char* name;
        bool appdata;
        bool autoReconnect;
        const char* bridge;  // xpilot.json's text; null: no file
        const char* acf;     // the type dataref's bytes; null: no dataref
        bool failTypedMarker;
        std::string line;
        std::string status;
        std::vector<std::string> markers;
    };
    const std::string byClient = "VATSIM disconnected during the reload - reconnect in xPilot";
    const std::vector<Case> cases = {
        {"auto-reconnect off", true, false, kBridgeState, "B738", false,
         "[INFO] xPilot bridge: auto-reconnect is off in settings - not asking", byClient, {}},
        {"no status file", true, true, nullptr, "B738", false, notInstalled, byClient, {}},
        {"ts 0", true, true, "{\"ts\": 0, \"canReconnect\": true}", "B738", false, notInstalled, byClient, {}},
        {"not JSON", true, true, "{\"ts\": 17", "B738", false, notInstalled, byClient, {}},
        {"not an object", true, true, "[1, 2]", "B738", false, notInstalled, byClient, {}},
        {"ts of a wrong type", true, true, "{\"ts\": \"1700000000\", \"canReconnect\": true}", "B738", false,
         notInstalled, byClient, {}},
        {"canReconnect of a wrong type", true, true, "{\"ts\": 5, \"canReconnect\": \"yes\"}", "B738", false,
         notInstalled, byClient, {}},
        {"no session to restore", true, true, "{\"ts\": 5, \"canReconnect\": false}", "B738", false,
         "[INFO] xPilot bridge: loaded but holds no session to restore", byClient, {}},
        {"no type dataref", true, true, kBridgeState, nullptr, false,
         "[INFO] xPilot bridge: no aircraft ICAO type - a connect without one is dropped without trace", byClient, {}},
        {"a type of nothing but skipped bytes", true, true, kBridgeState, "--_ ", false,
         "[INFO] xPilot bridge: no aircraft ICAO type - a connect without one is dropped without trace", byClient, {}},
        {"the marker cannot be written", true, true, kBridgeState, "B738", true,
         "[INFO] xPilot bridge: could not write the go-ahead marker", byClient, {}},
        {"go-ahead", true, true, kBridgeState, "A320neo_long", false,
         "[INFO] xPilot bridge: go-ahead written (type=A320NEOL) - reconnecting the dropped session",
         "VATSIM dropped during the reload - the xPilot bridge is reconnecting you",
         {"xpilot-reload-A320NEOL.json", "xpilot-reload.json"}},
        {"APPDATA unset", false, true, kBridgeState, "B738", false, notInstalled, byClient, {}},
        {"APPDATA unset, auto-reconnect off", false, false, kBridgeState, "B738", false,
         "[INFO] xPilot bridge: auto-reconnect is off in settings - not asking", byClient, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartClean();
        // The status file is removed first, so a null bridge text really means no file.
        fs::remove(bridgeDir / "xpilot.json");
        if (c.bridge)
            writeBridge(c.bridge);
        if (c.acf)
            xpsim::setBytes(kAcf, c.acf);
        else
            xpsim::removeDataRef(kAcf);
        // APPDATA is set or unset for this row. It is set again after the stop, so the next row
        // starts with it.
        if (c.appdata)
            setenv("APPDATA", appdata.str().c_str(), 1);
        else
            unsetenv("APPDATA");
        startOnline();
        // Set after the start, so this row's value is in force when the drop is handled.
        g_ftgAutoReconnect = c.autoReconnect;
        if (c.failTypedMarker)
            ftg::g_fileOps.open = [](const char* path, const char* mode) -> std::FILE* {
                return std::string(path).find("xpilot-reload-") != std::string::npos ? nullptr : std::fopen(path, mode);
            };
        requestReload(stall(3, -1));
        runTo(8);
        // The real file operations are back before the checks and the stop.
        ftg::g_fileOps = ftg::systemFileOps();
        EXPECT_TRUE(g_vatDropNotice);
        EXPECT_EQ(g_vatReconnectAsked, !c.markers.empty());
        const auto lines = watchLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[INFO] VATSIM link is DOWN after the scenery reload - ATC cannot see you");
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(ftgStatus(), c.status);
        EXPECT_EQ(markerFiles(), c.markers) << "nothing half-written or temporary is left either";
        stopClean();
        setenv("APPDATA", appdata.str().c_str(), 1);
    }
}

TEST_F(ReloadWatchTest, TheStatusLineNamesTheClientThatIsThere)
{
    struct Case {
        const char* ref;
        const char* client;
    } cases[] = {{kSwift, "swift"}, {"xsquawkbox/login/status", "XSquawkBox"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        restartClean();
        // swift is set to 1 and XSquawkBox to 2. The status line must name each client.
        xpsim::setInt(c.ref, c.ref == kSwift ? 1 : 2);
        startOnline(false);
        requestReload(stall(3, -1));
        runTo(8);
        EXPECT_TRUE(g_vatDropNotice);
        EXPECT_EQ(ftgStatus(), std::string("VATSIM disconnected during the reload - reconnect in ") + c.client);
        stopClean();
    }
}

// A second reload while a go-ahead is outstanding removes both markers. It also clears
// g_reloadMarkAt and g_vatReconnectAsked, and counts as a second reload request.
TEST_F(ReloadWatchTest, ANewReloadRemovesTheOutstandingGoAhead)
{
    writeBridge(kBridgeState);
    startOnline();
    requestReload(stall(3, -1));
    runTo(8);
    ASSERT_THAT(markerFiles(), ElementsAre("xpilot-reload-B738.json", "xpilot-reload.json"));
    requestReload(stall(0));
    EXPECT_THAT(markerFiles(), IsEmpty());
    EXPECT_EQ(g_reloadMarkAt, 0);
    EXPECT_FALSE(g_vatReconnectAsked);
    EXPECT_EQ(xpsim::reloadRequests(), 2);
    stopClean();
}

TEST_F(ReloadWatchTest, StopDuringAWatch)
{
    // waiting for the reloaded scenery
    startOnline();
    // With no message and no stall, ready cannot come before the 90 s fallback, so at 10 s the
    // watch still waits. Stopping then writes no watch line.
    requestReload(stall(0, 0, false));
    runTo(10);
    EXPECT_EQ(reloadWatchState(), ReloadWatch::waitingReady);
    stopClean();
    EXPECT_THAT(watchLines(), IsEmpty());

    // a go-ahead outstanding: it is withdrawn, and the next start begins idle
    restartClean();
    writeBridge(kBridgeState);
    startOnline();
    requestReload(stall(3, -1));
    runTo(8);
    ASSERT_THAT(markerFiles(), ElementsAre("xpilot-reload-B738.json", "xpilot-reload.json"));
    // Stopping with a go-ahead outstanding removes the markers and logs the withdrawal. The next
    // start begins idle with no notice.
    stopClean();
    EXPECT_THAT(markerFiles(), IsEmpty());
    EXPECT_EQ(watchLines().back(), "[INFO] xPilot bridge: plug-in stopping - the outstanding go-ahead is withdrawn");
    startEnabled();
    EXPECT_EQ(reloadWatchState(), ReloadWatch::idle);
    EXPECT_FALSE(g_vatDropNotice);
    EXPECT_EQ(g_reloadMarkAt, 0);
    stopClean();
}

TEST_F(ReloadWatchTest, AMissingReloadCommandIsSaidAndTheWatchStillRuns)
{
    startOnline();
    // With the reload command gone, no request is made. The watch still moves to waitingReady and
    // logs one line.
    xpsim::removeCommand("sim/operation/reload_scenery");
    g_ftgNeedReload.store(true);
    xpsim::runFrame(kDt);
    EXPECT_EQ(xpsim::reloadRequests(), 0);
    EXPECT_EQ(reloadWatchState(), ReloadWatch::waitingReady);
    EXPECT_THAT(watchLines(), ElementsAre("[INFO] scenery reload: the simulator has no command "
                                          "sim/operation/reload_scenery - the scenery stays as it is until X-Plane "
                                          "reloads it"));
    stopClean();
}

// Keeps ASCII letters and digits in capitals, up to eight. "A320neo_long" becomes "A320NEOL", a
// zero byte ends the text ("B7" from "B7\0" "38"), and the two bytes before C172 are skipped.
TEST(AircraftType, KeepsLettersAndDigitsInCapitalsUpToEight)
{
    struct Case {
        std::string bytes;
        const char* type;
    } cases[] = {
        {"b738-x", "B738X"}, {"A320neo_long", "A320NEOL"}, {"", ""}, {std::string("B7\0" "38", 5), "B7"},
        {"\xc3\xa9" "C172", "C172"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aircraftTypeOf(c.bytes.data(), c.bytes.size()), c.type) << c.bytes;
}

TEST_F(ReloadWatchTest, TheTypeDatarefIsReadAsAtMost63Bytes)
{
    // 62 dashes and "AB" with no zero byte. Reading at most 63 bytes leaves out "B", so the type
    // is "A".
    xpsim::setBytes(kAcf, std::string(62, '-') + "AB");  // 64 bytes, no zero byte
    startEnabled();
    EXPECT_EQ(aircraftType(), "A");
    stopClean();
}

// A valid ts keeps the bridge alive even when a text or connected field of a wrong type empties
// the report. Unparseable text or no file gives "" and not alive. A newline in a text becomes "?",
// so it cannot start a log line of its own.
TEST_F(ReloadWatchTest, TheBridgeReportSummarisesTheStatusFile)
{
    struct Case {
        const char* name;
        const char* text;  // null: no file
        std::string report;
        bool alive;
    } cases[] = {
        {"full", kBridgeState, kReport, true},
        {"defaults", "{\"ts\": 3}", "callsign=- type=- connected=no", true},
        {"connected, no io", "{\"ts\": 3, \"connected\": true, \"io\": \"\", \"lastResult\": \"ok\"}",
         "callsign=- type=- connected=yes last=\"ok\"", true},
        {"control bytes cannot forge a log line", "{\"ts\": 3, \"lastResult\": \"ok\\nStoplume: fake\"}",
         "callsign=- type=- connected=no last=\"ok?Stoplume: fake\"", true},
        {"a text of a wrong type", "{\"ts\": 3, \"callsign\": 7}", "", true},
        {"connected of a wrong type", "{\"ts\": 3, \"connected\": 1}", "", true},
        {"not JSON", "callsign=DLH", "", false},
        {"no file", nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bridgeDir / "xpilot.json");
        if (c.text)
            writeBridge(c.text);
        EXPECT_EQ(xpilotBridgeReport(), c.report);
        EXPECT_EQ(xpilotBridgeAlive(), c.alive);
    }
    // A 1000-character lastResult is cut to kBridgeTextMax characters inside the quotes.
    writeBridge("{\"ts\": 3, \"lastResult\": \"" + std::string(1000, 'x') + "\"}");
    EXPECT_EQ(xpilotBridgeReport().size(), std::string("callsign=- type=- connected=no last=\"\"").size() + kBridgeTextMax);
    // A pad of kBridgeStatusMaxBytes blanks puts the file past the bound. It is then not read,
    // although its JSON is valid.
    writeBridge("{\"ts\": 3, \"canReconnect\": true, \"pad\": \"" + std::string(kBridgeStatusMaxBytes, ' ') + "\"}");
    bool can = false;
    EXPECT_FALSE(xpilotBridgeAlive(&can)) << "a status file beyond the bound is not read";
    // With APPDATA unset, no status file is found, even one just written.
    unsetenv("APPDATA");
    writeBridge(kBridgeState);
    EXPECT_FALSE(xpilotBridgeAlive(&can));
    EXPECT_EQ(xpilotBridgeReport(), "");
}

TEST_F(ReloadWatchTest, TheNoticeAdvisesByTheBridgeAndTheClientThere)
{
    const char* const nothing = "The bridge is loaded but saw no earlier session, so it has nothing to restore.";
    const char* const install = "Install the xPilot bridge (Stoplume panel) and this can be done for you next time.";
    const std::string panelPlain = "Reconnect in xPilot - ATC cannot see you until you do.";
    const std::string panelInstall = panelPlain + " (Install the Stoplume xPilot bridge to have this done for you.)";
    const char* const canRestore = "{\"ts\": 5, \"canReconnect\": true}";
    const char* const noSession = "{\"ts\": 5, \"canReconnect\": false}";
    struct Case {
        const char* name;
        const char* client;  // the link dataref there; null: none
        const char* bridge;  // xpilot.json; null: no file
        bool asked;
        std::string card, panel;
    };
    // When asked, the panel always says the bridge is putting the session back, even if the status
    // file is gone. A status file without a session gives the "nothing to restore" card. With no
    // status file, both advise installing the bridge, and the card names whichever client's
    // dataref exists.
    const std::vector<Case> cases = {
        {"asked, a session to restore", kXpilot, canRestore, true,
         "Stoplume asked the xPilot bridge to put the same session back - watch xPilot.",
         "The xPilot bridge is putting the same session back - watch its window."},
        {"asked, nothing to restore", kXpilot, noSession, true, nothing,
         "The xPilot bridge is putting the same session back - watch its window."},
        {"not asked, nothing to restore", kXpilot, noSession, false, nothing, panelPlain},
        {"not asked, xPilot", kXpilot, canRestore, false, "Reconnect in xPilot to carry on.", panelPlain},
        {"not asked, swift", kSwift, canRestore, false, "Reconnect in swift to carry on.", panelPlain},
        {"no bridge, xPilot", kXpilot, nullptr, false, install, panelInstall},
        {"asked, the bridge gone since", kXpilot, nullptr, true, install,
         "The xPilot bridge is putting the same session back - watch its window."},
        {"no bridge, XSquawkBox", "xsquawkbox/login/status", nullptr, false, "Reconnect in XSquawkBox to carry on.",
         panelInstall},
        {"no bridge, no client", nullptr, nullptr, false, "Reconnect in your VATSIM client to carry on.", panelInstall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartClean();
        if (c.bridge)
            writeBridge(c.bridge);
        if (c.client)
            xpsim::setInt(c.client, 0);
        startEnabled();
        xpsim::runFrame(kDt);  // the flight loop finds the client's dataref
        g_vatReconnectAsked = c.asked;
        EXPECT_EQ(vatDropCardAdvice(), c.card);
        EXPECT_EQ(vatDropPanelAdvice(), c.panel);
        stopClean();
    }
    // xPilot loaded after the flight loop last looked: the card's advice finds it
    restartClean();
    startEnabled();
    xpsim::runFrame(kDt);
    // The dataref appears after the flight loop's last look, so vatClientName() still gives the
    // generic name. Asking for the card's advice looks again and finds "xPilot".
    xpsim::setInt(kXpilot, 0);
    EXPECT_EQ(vatClientName(), "your VATSIM client");
    EXPECT_EQ(vatDropCardAdvice(), install);
    EXPECT_EQ(vatClientName(), "xPilot");
    stopClean();
}
