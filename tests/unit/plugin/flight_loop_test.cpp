// The flight loop on the stand-in simulator: job queue, light band, airport-lights debounce,
// position, VATSIM client and callsign detection, and the net gate.
#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "core/geo.h"
#include "core/sim_state.h"
#include "net/http.h"
#include "plugin/flight_loop.h"
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::SimTest;

namespace {
const char* const kSun = "sim/graphics/scenery/sun_pitch_degrees";
const char* const kAptLights = "sim/graphics/scenery/airport_lights_on";
// The three clients' login status datarefs; the precedence cases count xpilot and swift as linked
// at 1, xsquawkbox only at 2.
const char* const kXpilot = "xpilot/login/status";
const char* const kSwift = "org/swift-project/xswiftbus/connected";
const char* const kXsb = "xsquawkbox/login/status";
const char* const kXpilotCs = "xpilot/login/callsign";
const char* const kSwiftCs = "org/swift-project/xswiftbus/callsign";
const char* const kXsbCs = "xsquawkbox/login/callsign";

std::string callsign()
{
    // Copies g_callsign while holding g_netMtx, so the read never overlaps a write made under that
    // lock.
    std::lock_guard<std::mutex> lk(g_netMtx);
    return g_callsign;
}

// The log lines whose text contains part.
std::vector<std::string> linesWith(const std::string& part)
{
    // Each kept line is cut from its " [" on, so it starts at the level tag, e.g. "[INFO] ...". A
    // line without " [" gives npos, npos + 1 wraps to 0, and the whole line is kept.
    std::vector<std::string> out;
    for (const std::string& t : xpsim::logTexts())
        if (t.find(part) != std::string::npos)
            out.push_back(t.substr(t.find(" [") + 1));
    return out;
}

// The simulator's airport lights on and a high sun, so that only what a test changes happens.
class FlightLoopTest : public SimTest {
protected:
    // The global log level from before SetUp, put back in TearDown so later tests see it
    // unchanged.
    int oldLevel = 0;
    void SetUp() override
    {
        SimTest::SetUp();
        testsupport::writeLinkOffSettings(tree, "\"log_level\": 0");  // the cases read DEBUG lines
        // Saved before being raised to DEBUG, since the band and callsign cases match DEBUG and
        // INFO lines.
        oldLevel = g_logLevel.load();
        g_logLevel = LOG_DEBUG;
        // These globals outlive a test, so SetUp and TearDown both reset them; airport lights at 1
        // means the first frame reports nothing about them.
        g_forceConn = false;
        g_contribMode = false;
        g_takenDayHide = true;
        xpsim::setInt(kAptLights, 1);
    }
    void TearDown() override
    {
        SimTest::TearDown();
        g_logLevel = oldLevel;
        g_forceConn = false;
        g_contribMode = false;
        g_takenDayHide = true;
    }
    // A fresh simulator for the next case of a table, with the given datarefs set before start.
    void restart(const std::function<void()>& before = {})
    {
        // A running simulator is stopped cleanly before reset, which drops every dataref and the
        // plug-in's entry points.
        if (xpsim::started())
            stopClean();
        xpsim::reset();
        tree = xpsim::makeTree(dir.str());
        xpsim::setEntryPoints(testsupport::linkedPlugin());
        // Set again after the reset, before `before`, so a case may still turn the lights off
        // ahead of the first frame.
        xpsim::setInt(kAptLights, 1);
        if (before)
            before();
        startEnabled();
    }
};
}  // namespace

TEST_F(FlightLoopTest, JobsRunInOrderAndAJobQueuedByAJobWaitsForTheNextFrame)
{
    startEnabled();
    std::vector<std::string> ran;
    // Job "a" queues "c" while the frame is running its jobs; "c" does not run in that frame but
    // in the next one.
    enqueue([&] {
        ran.push_back("a");
        enqueue([&] { ran.push_back("c"); });
    });
    // The throwing job is logged as one failed job, and "b" queued after it still runs.
    enqueue([] { throw std::runtime_error("boom"); });
    enqueue([&] { ran.push_back("b"); });
    xpsim::runFrame();
    EXPECT_THAT(ran, ElementsAre("a", "b")) << "a failing job does not take the others with it";
    EXPECT_EQ(linesWith("main-thread job failed").size(), 1u);
    xpsim::runFrame();
    EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
    stopClean();
}

// A thread's line logged before a hand-over that a frame takes after its first flush is written by
// the end of that frame, not one frame later.
TEST_F(FlightLoopTest, ALineAThreadLoggedBeforeAHandOverIsWrittenWithTheFrameThatTakesIt)
{
    startEnabled();
    // The worker's line is logged and its thread joined inside the job, so the line is pending
    // when the frame takes the job.
    enqueue([] { std::thread([] { logAt(LOG_INFO, "a worker's result"); }).join(); });
    xpsim::runFrame();
    EXPECT_EQ(linesWith("a worker's result").size(), 1u);
    stopClean();
}

TEST(LightBand, HysteresisStepsAtMostOneBandAtATime)
{
    // nextBand moves at most one band per call, with hysteresis: Day drops to Dusk below 1.5, Dusk
    // rises to Day from 4.5, Dusk falls to Night at -7.5 or lower, and Night rises to Dusk above
    // -4.5. Night at 30 only reaches Dusk.
    struct Case {
        int from;
        float pitch;
        int to;
    } cases[] = {
        {BAND_DAY, 1.5f, BAND_DAY},      {BAND_DAY, 1.49f, BAND_DUSK},    {BAND_DAY, -20.0f, BAND_DUSK},
        {BAND_DUSK, 4.49f, BAND_DUSK},   {BAND_DUSK, 4.5f, BAND_DAY},     {BAND_DUSK, -7.49f, BAND_DUSK},
        {BAND_DUSK, -7.5f, BAND_NIGHT},  {BAND_NIGHT, -4.5f, BAND_NIGHT}, {BAND_NIGHT, -4.49f, BAND_DUSK},
        {BAND_NIGHT, 30.0f, BAND_DUSK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextBand(c.from, c.pitch), c.to) << kBandName[c.from] << " at " << c.pitch;
}

TEST_F(FlightLoopTest, SunPitchMovesTheBandThroughDusk)
{
    // A sun of 2 degrees at start, so the first frame settles on Day before the steps.
    xpsim::setFloat(kSun, 2.0f);
    startEnabled();
    xpsim::runFrame();
    struct Step {
        float pitch;
        int band;
        bool changed;
    } steps[] = {{2.0f, BAND_DAY, false}, {1.49f, BAND_DUSK, true}, {4.4f, BAND_DUSK, false}, {4.5f, BAND_DAY, true}};
    for (const Step& s : steps) {
        xpsim::setFloat(kSun, s.pitch);
        // Cleared before each frame, so the flag shows only that frame's band change.
        g_netDirty = false;
        xpsim::runFrame();
        EXPECT_EQ(g_band, s.band) << s.pitch;
        EXPECT_EQ(g_netDirty.load(), s.changed) << s.pitch;
    }
    // The logged pitch is rounded: 1.49 reads "1 deg" and 4.5 reads "5 deg".
    EXPECT_THAT(linesWith("switched to "),
                ElementsAre("[DEBUG] switched to Dusk lights (sun 1 deg)", "[DEBUG] switched to Day lights (sun 5 deg)"));
    stopClean();
}

TEST_F(FlightLoopTest, DeepNightAtStartTakesTwoFramesThroughDusk)
{
    xpsim::setFloat(kSun, -10.0f);
    startEnabled();
    // Before any frame the band is Day; -10 then needs one frame for Dusk and a second for Night.
    EXPECT_EQ(g_band, BAND_DAY);
    xpsim::runFrame();
    EXPECT_EQ(g_band, BAND_DUSK);
    xpsim::runFrame();
    EXPECT_EQ(g_band, BAND_NIGHT);
    // Further frames at the same pitch log no more switches.
    xpsim::runFrames(3);
    EXPECT_THAT(linesWith("switched to "), ElementsAre("[DEBUG] switched to Dusk lights (sun -10 deg)",
                                                       "[DEBUG] switched to Night lights (sun -10 deg)"));
    stopClean();
}

TEST_F(FlightLoopTest, AirportLightsOffAtTheFirstFrameAreReportedAtOnce)
{
    struct Case {
        int value;
        bool dayHide;
        std::vector<std::string> lines;
    } cases[] = {
        {0, true, {"[INFO] X-Plane's airport lights are off - the green put-back follows"}},
        {0, false, {"[INFO] X-Plane's airport lights are off"}},
        {1, true, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh start, so the first frame sees its airport-lights value.
        restart([&] { xpsim::setInt(kAptLights, c.value); });
        // dayHide selects the line's wording; with it on, the line adds that the green put-back
        // follows.
        g_takenDayHide = c.dayHide;
        xpsim::runFrame();
        EXPECT_EQ(linesWith("airport lights"), c.lines) << c.value << c.dayHide;
        EXPECT_EQ(g_aptLights.on, c.value != 0);
    }
    stopClean();
}

TEST_F(FlightLoopTest, AirportLightsReportOnlyAChangeThatHeldForFiveSeconds)
{
    startEnabled();
    xpsim::runFrame(0.5f);
    // on, off, on within 5 s: nothing
    xpsim::setInt(kAptLights, 0);
    xpsim::runFrames(4, 0.5f);
    xpsim::setInt(kAptLights, 1);
    xpsim::runFrames(20, 0.5f);
    EXPECT_TRUE(linesWith("airport lights").empty());
    // off for good: reported once, when it has held for 5.0 s
    xpsim::setInt(kAptLights, 0);
    // This frame sees the change; the nine frames after it add 4.5 s, and the tenth reaches 5.0 s
    // and reports.
    xpsim::runFrame(0.5f);
    // Cleared after the change frame, so a flag raised before the 5 s mark would show.
    g_netDirty = false;
    xpsim::runFrames(9, 0.5f);
    EXPECT_TRUE(linesWith("airport lights").empty()) << "4.5 s after the change";
    EXPECT_FALSE(g_netDirty.load());
    xpsim::runFrame(0.5f);
    EXPECT_THAT(linesWith("airport lights"),
                ElementsAre("[INFO] X-Plane's airport lights are off - the green put-back follows"));
    EXPECT_TRUE(g_netDirty.load());
    EXPECT_FALSE(g_aptLights.on);
    // Twenty more frames in the off state add no second report.
    xpsim::runFrames(20, 0.5f);
    EXPECT_EQ(linesWith("airport lights").size(), 1u);
    stopClean();
}

TEST_F(FlightLoopTest, PositionIsPublishedOnlyWithLatitudeAndLongitude)
{
    startEnabled();
    // With no frame run yet there is no position, and AGL holds 1e9.
    EXPECT_FALSE(g_havePos.load());
    EXPECT_EQ(g_acAgl.load(), 1e9);
    xpsim::setDouble("sim/flightmodel/position/latitude", 50.03);
    xpsim::setDouble("sim/flightmodel/position/longitude", 8.57);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 3.5f);
    xpsim::setDouble("sim/flightmodel/position/elevation", 111.25);
    xpsim::setFloat("sim/flightmodel/position/psi", 250.5f);
    xpsim::runFrame();
    EXPECT_TRUE(g_havePos.load());
    EXPECT_EQ(g_acLat.load(), 50.03);
    EXPECT_EQ(g_acLon.load(), 8.57);
    EXPECT_EQ(g_acAgl.load(), 3.5);
    EXPECT_EQ(g_acMsl.load(), 111.25);
    EXPECT_EQ(g_acHdg.load(), 250.5);

    // Without a longitude dataref the position is never published, and AGL stays at 1e9.
    restart([] { xpsim::removeDataRef("sim/flightmodel/position/longitude"); });
    xpsim::runFrames(3);
    EXPECT_FALSE(g_havePos.load());
    EXPECT_EQ(g_acAgl.load(), 1e9);
    stopClean();
}

TEST(GeoOffset, MovesAlongAndAcrossTheHeading)
{
    // One degree is taken as 111320 m, with longitude degrees scaled by cos(lat): at 60 degrees
    // 55660 m east is one degree.
    struct Case {
        double lat, lon, hdg, fwd, right, outLat, outLon;
    } cases[] = {
        {0, 0, 0, 111320, 0, 1, 0},
        {0, 0, 90, 111320, 0, 0, 1},
        {60, 10, 0, 0, 55660, 60, 11},    // right of north is east; cos 60 halves the metres per degree
        {0, 10, 180, 0, 111320, 0, 9},    // right of south is west
        {0, 10, 90, 0, 111320, -1, 10},   // right of east is south
        {90, 0, 90, 1, 0, 90, 1 / (111320 * 1e-6)},
    };
    for (const Case& c : cases) {
        double lat = 0, lon = 0;
        geoOffset(c.lat, c.lon, c.hdg, c.fwd, c.right, lat, lon);
        EXPECT_NEAR(lat, c.outLat, 1e-9) << c.hdg;
        // The longitude tolerance is relative, because the pole case's value is large.
        EXPECT_NEAR(lon, c.outLon, 1e-6 * std::fabs(c.outLon) + 1e-9) << c.hdg;
    }
}

TEST_F(FlightLoopTest, VatsimLinkByClientPrecedence)
{
    struct Case {
        std::vector<std::pair<const char*, int>> refs;
        bool on;
    } cases[] = {
        {{}, false},
        {{{kXpilot, 1}}, true},
        {{{kXpilot, 0}}, false},
        {{{kXpilot, 0}, {kSwift, 1}}, true},
        {{{kXsb, 1}}, false},
        {{{kXsb, 2}}, true},
        {{{kXsb, 3}}, false},
        {{{kXpilot, 0}, {kSwift, 0}, {kXsb, 2}}, true},
    };
    for (const Case& c : cases) {
        restart([&] {
            for (const auto& r : c.refs)
                xpsim::setInt(r.first, r.second);
        });
        // A connection is forced before the frame; when a client reports a real link, the frame
        // clears the forced one.
        g_forceConn = true;
        xpsim::runFrame();
        EXPECT_EQ(g_vatsimConn.load(), c.on) << ::testing::PrintToString(c.refs);
        EXPECT_EQ(g_forceConn.load(), !c.on) << "a real link ends a forced connection";
    }
    stopClean();
}

TEST_F(FlightLoopTest, ClientDatarefsThatAppearLateAreFound)
{
    startEnabled();
    xpsim::runFrames(3);
    EXPECT_FALSE(g_vatsimConn.load());
    xpsim::setInt(kSwift, 1);
    xpsim::runFrame();
    EXPECT_TRUE(g_vatsimConn.load());
    // The link is up but no callsign dataref exists yet, so the callsign is empty.
    EXPECT_EQ(callsign(), "");
    xpsim::setBytes(kSwiftCs, "EWG4U");
    xpsim::runFrame();
    EXPECT_EQ(callsign(), "EWG4U");
    // Removing the status dataref ends the link, and the callsign goes with it.
    xpsim::removeDataRef(kSwift);
    xpsim::runFrame();
    EXPECT_FALSE(g_vatsimConn.load());
    EXPECT_EQ(callsign(), "") << "no link, no callsign";
    stopClean();
}

TEST_F(FlightLoopTest, CallsignFromTheFirstClientThatOffersOne)
{
    struct Case {
        std::function<void()> set;
        std::string callsign;
        std::string line;
    } cases[] = {
        {[] { xpsim::setBytes(kXpilotCs, "DLH123  "); }, "DLH123", "xpilot/login/callsign: DLH123"},
        {[] {
             xpsim::setBytes(kXpilotCs, "   ");
             xpsim::setBytes(kSwiftCs, "BAW1");
         },
         "BAW1", "org/swift-project/xswiftbus/callsign: BAW1"},
        {[] {
             xpsim::setInt(kXpilotCs, 7);  // not a byte dataref
             xpsim::setBytes(kXsbCs, "KLM7 ");
         },
         "KLM7", "xsquawkbox/login/callsign: KLM7"},
        {[] { xpsim::setBytes(kXpilotCs, std::string(70, 'A')); }, std::string(63, 'A'),
         "xpilot/login/callsign: " + std::string(63, 'A')},
        {[] { xpsim::setBytes(kXpilotCs, std::string("AB\0CD", 5)); }, "AB", "xpilot/login/callsign: AB"},
        {[] { xpsim::setBytes(kXsbCs, " SAS9"); }, " SAS9", "xsquawkbox/login/callsign:  SAS9"},
    };
    for (const Case& c : cases) {
        restart([&] {
            // xpilot gives the link in every case, while the callsign may come from another
            // client's dataref.
            xpsim::setInt(kXpilot, 1);
            c.set();
        });
        xpsim::runFrames(3);
        EXPECT_EQ(callsign(), c.callsign);
        EXPECT_THAT(linesWith("VATSIM callsign from "), ElementsAre("[INFO] VATSIM callsign from " + c.line));
    }
    // Only a callsign dataref, with no login status set, so there is no link.
    restart([] { xpsim::setBytes(kXpilotCs, "DLH123"); });
    xpsim::runFrame();
    EXPECT_EQ(callsign(), "") << "without a link the callsign is empty";
    stopClean();
}

TEST_F(FlightLoopTest, CallsignSourceIsLoggedOncePerChange)
{
    xpsim::setInt(kXpilot, 1);
    xpsim::setBytes(kXpilotCs, "DLH1");
    startEnabled();
    xpsim::runFrames(3);
    // The same callsign from another source is logged again, because the source changed.
    xpsim::setBytes(kXpilotCs, "");
    xpsim::setBytes(kSwiftCs, "DLH1");
    xpsim::runFrames(3);
    xpsim::setBytes(kXpilotCs, "DLH2");
    xpsim::runFrames(3);
    EXPECT_THAT(linesWith("VATSIM callsign from "),
                ElementsAre("[INFO] VATSIM callsign from xpilot/login/callsign: DLH1",
                            "[INFO] VATSIM callsign from org/swift-project/xswiftbus/callsign: DLH1",
                            "[INFO] VATSIM callsign from xpilot/login/callsign: DLH2"));
    EXPECT_EQ(callsign(), "DLH2");
    stopClean();
}

TEST_F(FlightLoopTest, NetGateRaisesTheDirtyFlagOnTheFirstFrameAndOnEveryChange)
{
    startEnabled();
    // Cleared after start, so the first frame's raise is its own.
    g_netDirty = false;
    xpsim::runFrame();
    EXPECT_TRUE(g_netDirty.load()) << "first frame";
    struct Step {
        std::function<void()> change;
        bool dirty;
    } steps[] = {
        {[] {}, false},
        {[] { g_contribMode = true; }, true},
        {[] {}, false},
        {[] { g_forceConn = true; }, true},
        {[] { xpsim::setInt(kXpilot, 1); }, false},  // connected or forced: the same gate
        {[] { g_contribMode = false; }, true},
        {[] { xpsim::setInt(kXpilot, 0); }, true},   // the link went, and the forced one with it
    };
    int i = 0;
    for (const Step& s : steps) {
        s.change();
        g_netDirty = false;
        xpsim::runFrame();
        EXPECT_EQ(g_netDirty.load(), s.dirty) << "step " << i++;
    }
    stopClean();
}

namespace {
// Children of this process whose command name is `comm`, in any state (a zombie included).
// Other processes of the machine come and go meanwhile: one that ends between the listing and the
// read fails the read (ESRCH), which a stream would throw; it is skipped.
int childrenNamed(const std::string& comm)
{
    int n = 0;
    std::error_code ec;
    // Iterates with error codes rather than exceptions, so /proc entries vanishing mid-walk end or
    // skip quietly.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only the numeric names under /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // One read of 512 bytes covers the fields up to the parent pid.
        char buf[512];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (got <= 0)
            continue;
        const std::string stat(buf, std::size_t(got));
        // The command name lies between the first "(" and the last ")", since a name may itself
        // hold parentheses; state and parent pid follow the ")".
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        n += (ppid == long(getpid()) && stat.substr(open + 1, close - open - 1) == comm) ? 1 : 0;
    }
    return n;
}
}  // namespace

// The page opener that has done its work is reaped by the frames, without waiting for a next page;
// an opener that cannot be started says so in one line that leaves the address out.
TEST_F(FlightLoopTest, PageOpenersAreReapedByTheFramesAndAFailedOneIsLogged)
{
    // A fake xdg-open first on PATH that only creates the mark file, so no real browser starts.
    testsupport::TempDir bin;
    const std::string mark = bin.str() + "/ran";
    std::ofstream(bin.str() + "/xdg-open") << "#!/bin/sh\n: > '" << mark << "'\n";
    std::filesystem::permissions(bin.str() + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.str() + ":" + saved).c_str(), 1);
    startEnabled();
    xpsim::runFrame();
    net::openUrl("http://127.0.0.1:1/editor?code=SECRET1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(mark); }, "the opener to run"));
    // Frames keep running between checks, because reaping the ended opener happens in the frames.
    EXPECT_TRUE(testsupport::waitUntil([] { return childrenNamed("xdg-open") == 0; },
                                       "the ended opener to be reaped by the frames (not left a zombie)",
                                       testsupport::kWaitLimit, [] {
                                           xpsim::runFrame();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                       }));

    // A URL of over 200000 characters is too long for exec, so the opener cannot start.
    net::openUrl("http://127.0.0.1:1/editor?code=SECRET2&pad=" + std::string(200000, 'a'));  // too long for exec
    // PATH is restored before the assertions, so a failed one does not leave the fake opener first
    // on PATH.
    setenv("PATH", saved.c_str(), 1);
    const std::vector<std::string> lines = linesWith("web page not opened");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("could not be started"));
    // The logged line must leave out the URL, so its code marker never shows.
    EXPECT_EQ(lines[0].find("SECRET"), std::string::npos) << lines[0];
    stopClean();
}
