// xpsim's own checks: each rule broken on purpose must show up as a recorded violation.
#include "sim_fixture.h"
#include "xpsim.h"

#include <XPLMCamera.h>
#include <XPLMDataAccess.h>
#include <XPLMDisplay.h>
#include <XPLMGraphics.h>
#include <XPLMInstance.h>
#include <XPLMMenus.h>
#include <XPLMPlugin.h>
#include <XPLMProcessing.h>
#include <XPLMScenery.h>
#include <XPLMUtilities.h>
#include <gmock/gmock.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {
// Returns -1.0f, which in the SDK's convention asks to be called again on the next frame; the
// tests that use it only register and unregister it and never look at its calls.
float loopCb(float, float, int, void*) { return -1.0f; }
// A return of 1 lets the key go on to the next layer, so registering this sniffer takes no keys
// away from the rest of the test.
int snifferCb(char, XPLMKeyFlags, char, void*) { return 1; }
int cmdCb(XPLMCommandRef, XPLMCommandPhase, void*) { return 1; }

// A plug-in of the test's own whose start registers what the test asks for.
int (*s_start)() = nullptr;
// The start entry point of the test's own plug-in: it writes the name "rules" into the name
// buffer, then succeeds with nothing registered unless the test has set s_start.
int testStart(char* n, char*, char*)
{
    std::strcpy(n, "rules");
    return s_start ? s_start() : 1;
}
void noop() {}
int one() { return 1; }
void msg(int, int, void*) {}

// The test's own plug-in with these start and stop.
xpsim::EntryPoints entryPoints(int (*start)(char*, char*, char*), void (*stop)())
{
    // Enable returns 1, so xpsim::enable always succeeds; only start and stop change from test to
    // test.
    xpsim::EntryPoints ep;
    ep.start = start;
    ep.stop = stop;
    ep.enable = one;
    ep.disable = noop;
    ep.message = msg;
    return ep;
}

// Gives each test a fresh simulator in a scenery tree inside its own temporary directory.
class RulesTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override
    {
        xpsim::reset();
        xpsim::makeTree(dir.str());
        xpsim::setEntryPoints(entryPoints(testStart, noop));
        // s_start is a global that outlives each test, so a start routine set by one test would
        // otherwise run again in the next.
        s_start = nullptr;
    }
};
}  // namespace

TEST_F(RulesTest, SdkCallOffTheMainThreadIsAViolation)
{
    xpsim::start();
    // Each worker is joined before the checks below, so its call has been made and recorded by the
    // time they run.
    std::thread([] { XPLMDebugString("from a worker\n"); }).join();
    std::thread([] { XPLMFindDataRef("sim/flightmodel/position/latitude"); }).join();
    EXPECT_THAT(xpsim::violations(), Contains("Threading violation calling XPLMDebugString"));
    EXPECT_THAT(xpsim::violations(), Contains("Threading violation calling XPLMFindDataRef"));
    auto lines = xpsim::logLines();
    // Only the worker's XPLMDebugString reaches the log, since XPLMFindDataRef writes nothing; the
    // one line is marked as not coming from the main thread.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].mainThread);
}

TEST_F(RulesTest, UnregisterThatDoesNotMatchIsAViolation)
{
    xpsim::start();
    // Each pair below differs in exactly one argument from its registration: the refcon (nullptr,
    // then &ref), then the before-windows flag of the sniffer and of the command handler (1, then
    // 0).
    XPLMRegisterFlightLoopCallback(loopCb, -1.0f, nullptr);
    int ref = 0;
    XPLMUnregisterFlightLoopCallback(loopCb, &ref);
    XPLMRegisterKeySniffer(snifferCb, 1, nullptr);
    XPLMUnregisterKeySniffer(snifferCb, 0, nullptr);
    XPLMCommandRef c = XPLMCreateCommand("test/cmd", "a command");
    XPLMRegisterCommandHandler(c, cmdCb, 1, nullptr);
    XPLMUnregisterCommandHandler(c, cmdCb, 0, nullptr);
    auto v = xpsim::violations();
    EXPECT_THAT(v, Contains(HasSubstr("XPLMUnregisterFlightLoopCallback does not match")));
    EXPECT_THAT(v, Contains(HasSubstr("XPLMUnregisterKeySniffer does not match")));
    EXPECT_THAT(v, Contains(HasSubstr("XPLMUnregisterCommandHandler does not match")));
}

TEST_F(RulesTest, AnythingLeftRegisteredAtStopIsALeak)
{
    // Registers one of each kind of resource the stop checks, plus a probe and a menu, and never
    // releases any of them.
    s_start = [] {
        XPLMRegisterFlightLoopCallback(loopCb, -1.0f, nullptr);
        XPLMRegisterKeySniffer(snifferCb, 1, nullptr);
        XPLMRegisterCommandHandler(XPLMCreateCommand("test/cmd", "d"), cmdCb, 1, nullptr);
        XPLMCreateProbe(xplm_ProbeY);
        XPLMMenuID plugins = XPLMFindPluginsMenu();
        // The submenu hangs from an item appended to the plug-ins menu, and both are named "Left",
        // which is the name the leak line quotes.
        XPLMCreateMenu("Left", plugins, XPLMAppendMenuItem(plugins, "Left", nullptr, 0), nullptr, nullptr);
        return 1;
    };
    xpsim::start();
    xpsim::enable();
    xpsim::runFrames(3);
    xpsim::stop();
    auto l = xpsim::leaks();
    EXPECT_THAT(l, Contains("leak: flight loop still registered"));
    EXPECT_THAT(l, Contains("leak: key sniffer still registered"));
    EXPECT_THAT(l, Contains("leak: command handler still registered on test/cmd"));
    EXPECT_THAT(l, Contains("leak: terrain probe not destroyed"));
    EXPECT_THAT(l, Contains("leak: menu \"Left\" not destroyed"));
    // Equal sizes show that each leak is also counted as a violation, and that nothing else in the
    // run was one.
    EXPECT_EQ(xpsim::violations().size(), l.size());
}

TEST_F(RulesTest, WrongTypeReadIsAViolationAndReadsZero)
{
    xpsim::start();
    // Latitude is a double-typed dataref here. Reading it as a float yields 0 and records a
    // violation, while reading it as a double returns the 51.4 that was set.
    XPLMDataRef lat = XPLMFindDataRef("sim/flightmodel/position/latitude");
    xpsim::setDouble("sim/flightmodel/position/latitude", 51.4);
    EXPECT_EQ(XPLMGetDataf(lat), 0.0f);
    EXPECT_DOUBLE_EQ(XPLMGetDatad(lat), 51.4);
    EXPECT_THAT(xpsim::violations(), Contains(HasSubstr("XPLMGetDataf on sim/flightmodel/position/latitude")));
}

TEST_F(RulesTest, DatarefsAppearAndVanishAndOldHandlesReadZero)
{
    xpsim::start();
    // A dataref another plug-in would publish is not found until xpsim::setInt creates it.
    EXPECT_EQ(XPLMFindDataRef("xpilot/login/status"), nullptr);
    xpsim::setInt("xpilot/login/status", 1);
    XPLMDataRef st = XPLMFindDataRef("xpilot/login/status");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(XPLMGetDatai(st), 1);
    // Eight bytes with two trailing spaces: XPLMGetDatab, asked for up to 63, returns all 8 of
    // them.
    xpsim::setBytes("xpilot/login/callsign", "DLH4AB  ");
    char buf[64] = {};
    EXPECT_EQ(XPLMGetDatab(XPLMFindDataRef("xpilot/login/callsign"), buf, 0, 63), 8);
    EXPECT_EQ(XPLMGetDataRefTypes(XPLMFindDataRef("xpilot/login/callsign")), xplmType_Data);
    // After the removal, the handle found earlier still works and reads 0, and none of this is a
    // violation.
    xpsim::removeDataRef("xpilot/login/status");
    EXPECT_EQ(XPLMFindDataRef("xpilot/login/status"), nullptr);
    EXPECT_EQ(XPLMGetDatai(st), 0);
    EXPECT_TRUE(xpsim::violations().empty());
}

TEST_F(RulesTest, FlightLoopGetsTheElapsedTimeAndRunsOnlyWhileEnabled)
{
    // Static so that the capture-free lambda below, which must turn into a plain function pointer,
    // can reach it.
    static std::vector<float> calls;
    calls.clear();
    s_start = [] {
        XPLMRegisterFlightLoopCallback(
            [](float since, float, int, void*) -> float {
                calls.push_back(since);
                return -1.0f;
            },
            -1.0f, nullptr);
        return 1;
    };
    xpsim::start();
    // Two frames of 0.5 s pass before the plug-in is enabled. Their time is not lost: it is
    // carried into the first call after enabling.
    xpsim::runFrames(2, 0.5f);
    EXPECT_TRUE(calls.empty()) << "not enabled yet";
    xpsim::enable();
    xpsim::runFrames(2, 0.25f);
    ASSERT_EQ(calls.size(), 2u);
    // The first call sees the 1.0 s of frames while disabled plus its own 0.25 s frame, giving
    // 1.25. The second sees only its own 0.25.
    EXPECT_FLOAT_EQ(calls[0], 1.25f);
    EXPECT_FLOAT_EQ(calls[1], 0.25f);
    // Total simulated time: 2 × 0.5 + 2 × 0.25 = 1.5 s.
    EXPECT_FLOAT_EQ(xpsim::elapsed(), 1.5f);
}

TEST_F(RulesTest, TheReloadCommandStallsThenSendsTheLoadedMessageAndDropsTheClientsForAWhile)
{
    static std::vector<float> calls;
    static std::vector<int> messages;
    calls.clear();
    messages.clear();
    xpsim::EntryPoints ep;
    ep.start = testStart;
    ep.stop = noop;
    ep.enable = one;
    ep.disable = noop;
    // Records each message id the plug-in receives, so the test can check that exactly one arrives
    // and when.
    ep.message = [](int, int m, void*) { messages.push_back(m); };
    xpsim::setEntryPoints(ep);
    s_start = [] {
        XPLMRegisterFlightLoopCallback(
            [](float since, float, int, void*) -> float {
                calls.push_back(since);
                // The reload is issued from inside the second flight-loop call, which is the
                // second of the two frames run after enabling.
                if (calls.size() == 2)
                    XPLMCommandOnce(XPLMFindCommand("sim/operation/reload_scenery"));
                return -1.0f;
            },
            -1.0f, nullptr);
        return 1;
    };
    // Both client statuses start up (1 and 2). The reload drops them to 0 for clientDownS seconds,
    // and afterwards they return to these same values.
    xpsim::setInt("xpilot/login/status", 1);
    xpsim::setInt("xsquawkbox/login/status", 2);
    xpsim::ReloadScript script;
    script.stallS = 40;
    script.clientDownS = 20;
    xpsim::setReloadScript(script);
    xpsim::start();
    xpsim::enable();
    xpsim::runFrames(2, 0.5f);
    EXPECT_EQ(xpsim::reloadRequests(), 1);
    EXPECT_EQ(xpsim::reloadsPerformed(), 1);
    // The loaded message is already here while the frame that issued the command is still in
    // progress.
    EXPECT_EQ(messages, std::vector<int>{XPLM_MSG_SCENERY_LOADED}) << "before the next flight loop";
    XPLMDataRef xp = XPLMFindDataRef("xpilot/login/status");
    XPLMDataRef xsb = XPLMFindDataRef("xsquawkbox/login/status");
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    EXPECT_EQ(XPLMGetDatai(xsb), 0);
    xpsim::runFrame(0.5f);
    // 40 s of stall plus this 0.5 s frame.
    EXPECT_FLOAT_EQ(calls.back(), 40.5f) << "the next call sees the stall";
    // 1 s of frames before the reload, 40 s of stall and this 0.5 s frame make 41.5 s, which the
    // wall clock shows as 41 whole seconds past its epoch.
    EXPECT_EQ(xpsim::wallClock(), xpsim::kWallClockEpoch + 41);
    xpsim::runFrames(38, 0.5f);  // 19 s after the stall
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    // One more second brings the time since the stall to 20.5 s, past clientDownS = 20, so both
    // clients are back.
    xpsim::runFrames(2, 0.5f);
    EXPECT_EQ(XPLMGetDatai(xp), 1);
    EXPECT_EQ(XPLMGetDatai(xsb), 2);

    // a reload whose clients stay down, with no message
    script.stallS = 0;
    // A negative clientDownS keeps the clients down for good, and message = false sends no second
    // SCENERY_LOADED.
    script.clientDownS = -1;
    script.message = false;
    xpsim::setReloadScript(script);
    // This time the reload is pressed as the user would press it, from outside the plug-in, and
    // 400 frames (200 s) go by after it.
    xpsim::pressCommand("sim/operation/reload_scenery");
    xpsim::runFrames(400, 0.5f);
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(xpsim::reloadsPerformed(), 2);
}

namespace {
std::vector<int> s_camCalls;  // 1 for a frame's call, 0 for losing control
// The value camCb returns after writing a position; setting it to 0 makes camCb give the camera
// back on its next call.
int s_keep = 1;
// Returns without writing when it is losing control or gets no position. Otherwise it fills every
// field and returns s_keep, where 1 keeps the camera and 0 releases it.
int camCb(XPLMCameraPosition_t* pos, int losing, void*)
{
    s_camCalls.push_back(losing ? 0 : 1);
    if (losing || !pos)
        return 0;
    *pos = XPLMCameraPosition_t{1, 2, 3, -10, 90, 0, 1};
    return s_keep;
}
int otherCamCb(XPLMCameraPosition_t*, int, void*) { return 0; }
}  // namespace

TEST_F(RulesTest, CameraCallbackRunsOncePerFrameUntilItLetsGoOrTheViewChanges)
{
    s_camCalls.clear();
    s_keep = 1;
    xpsim::start();
    xpsim::enable();
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, camCb, nullptr);
    EXPECT_TRUE(XPLMIsCameraBeingControlled(nullptr));
    // One call per frame, each with losing = 0, and each frame's position recorded.
    xpsim::runFrames(3);
    EXPECT_EQ(s_camCalls, (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(xpsim::cameraPositions().size(), 3u);
    // 90 is the heading field of the position camCb writes.
    EXPECT_FLOAT_EQ(xpsim::camera().heading, 90.0f);
    // The view change calls the callback once at once, with losing set, which appends the 0
    // checked next.
    xpsim::userChangesView();
    EXPECT_EQ(s_camCalls.back(), 0) << "the callback hears that it loses the camera";
    EXPECT_FALSE(XPLMIsCameraBeingControlled(nullptr));
    // The camera is no longer controlled, so this frame makes no call and the count stays at 4.
    xpsim::runFrame();
    EXPECT_EQ(s_camCalls.size(), 4u);

    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, camCb, nullptr);
    s_keep = 0;
    // The first frame's call returns 0 and releases the camera; the second frame makes no call.
    // The count grows by exactly one, to 5, which shows no losing call follows a return of 0.
    xpsim::runFrames(2);
    EXPECT_FALSE(xpsim::cameraControlled()) << "a return of 0 gives the camera back";
    EXPECT_EQ(s_camCalls.size(), 5u);

    // a second controller takes the camera over: the first one hears it
    s_keep = 1;
    // Taking over from camCb makes xpsim call camCb with losing set, appending the 0 checked next.
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, camCb, nullptr);
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, otherCamCb, nullptr);
    EXPECT_EQ(s_camCalls.back(), 0);
    // Releases otherCamCb's control, which this plug-in now holds, so the whole sequence ends with
    // no violation.
    XPLMDontControlCamera();
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

TEST_F(RulesTest, CameraReleasedWithoutHoldingItOrKeptAtStopOrLeftUndefinedIsAViolation)
{
    xpsim::start();
    xpsim::enable();
    // Nothing holds the camera at this point.
    XPLMDontControlCamera();
    EXPECT_THAT(xpsim::violations(), Contains("XPLMDontControlCamera without control of the camera"));
    xpsim::otherPluginTakesCamera();
    EXPECT_TRUE(XPLMIsCameraBeingControlled(nullptr)) << "any plug-in's control counts";
    // The release is a violation even though the camera is controlled, because the control belongs
    // to another plug-in.
    XPLMDontControlCamera();
    EXPECT_THAT(xpsim::violations(), Contains("XPLMDontControlCamera while another plug-in controls the camera"));
    xpsim::otherPluginReleasesCamera();
    // Clears the violations so far, so that only those of the strict-camera part are checked
    // below.
    xpsim::clearViolations();

    xpsim::setStrictCamera(true);
    // With strict checking, a callback that writes only x and still returns 1 leaves the other
    // fields undefined.
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges,
                      [](XPLMCameraPosition_t* pos, int losing, void*) -> int {
                          if (losing || !pos)
                              return 0;
                          pos->x = 1;  // the rest stays as the simulator left it: undefined
                          return 1;
                      },
                      nullptr);
    xpsim::runFrame();
    EXPECT_THAT(xpsim::violations(), Contains("camera callback kept control but left a position field undefined"));
    // Stopping while the callback still holds the camera is reported as a leak.
    xpsim::stop();
    EXPECT_THAT(xpsim::leaks(), Contains("leak: camera still controlled"));
}

TEST_F(RulesTest, KeysGoToTheEarlySniffersThenTheFocusedWindowThenTheLateSniffers)
{
    static std::vector<std::string> heard;
    heard.clear();
    s_start = [] {
        // Registered with before-windows = 0, so it comes after the windows. It takes 'L' (returns
        // 0) and passes everything else.
        XPLMRegisterKeySniffer([](char, XPLMKeyFlags, char vk, void*) -> int {
            heard.push_back("late");
            return vk == 'L' ? 0 : 1;
        }, 0, nullptr);
        // Registered second with before-windows = 1, so it is heard before the windows and before
        // the late sniffer. It takes 'E'.
        XPLMRegisterKeySniffer([](char, XPLMKeyFlags, char vk, void*) -> int {
            heard.push_back("early");
            return vk == 'E' ? 0 : 1;
        }, 1, nullptr);
        return 1;
    };
    xpsim::start();
    xpsim::enable();
    // xpsim::key returns whether the key reaches the simulator; 'E' is taken by the early sniffer,
    // so the result is false.
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'E'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early"})) << "a key the early sniffer takes goes nowhere else";
    heard.clear();
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'L'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early", "late"})) << "registered later, heard first";
    heard.clear();
    // Both sniffers pass 'X' on and no window has focus, so the key reaches the simulator.
    EXPECT_TRUE(xpsim::key(0, xplm_DownFlag, 'X')) << "no layer took it: the simulator's";

    XPLMCreateWindow_t w{};
    w.structSize = sizeof w;
    w.left = 10;
    w.top = 200;
    w.right = 200;
    w.bottom = 10;
    w.visible = 1;
    w.drawWindowFunc = [](XPLMWindowID, void*) {};
    w.handleMouseClickFunc = [](XPLMWindowID, int, int, XPLMMouseStatus, void*) -> int { return 1; };
    w.handleRightClickFunc = w.handleMouseClickFunc;
    w.handleKeyFunc = [](XPLMWindowID, char, XPLMKeyFlags, char, void*, int) { heard.push_back("window"); };
    w.handleCursorFunc = [](XPLMWindowID, int, int, void*) -> XPLMCursorStatus { return xplm_CursorDefault; };
    w.handleMouseWheelFunc = [](XPLMWindowID, int, int, int, int, void*) -> int { return 1; };
    w.decorateAsFloatingWindow = xplm_WindowDecorationRoundRectangle;
    w.layer = xplm_WindowLayerFloatingWindows;
    XPLMWindowID win = XPLMCreateWindowEx(&w);
    // With the focus here, the window's key handler gets keys after the early sniffers; the SDK's
    // key callback returns nothing, so the key goes no further.
    XPLMTakeKeyboardFocus(win);
    heard.clear();
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'L'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early", "window"})) << "the focused window comes before the late sniffer";
    // Focus is released before the window is destroyed.
    XPLMTakeKeyboardFocus(nullptr);
    XPLMDestroyWindow(win);
}

// --- The rules of the simulator's drawing ---
namespace {
// The window's draw and the flight loop below are capture-free lambdas that call through these
// pointers, so each case can swap in its own code without registering anything again.
void (*s_draw)() = nullptr;
float (*s_loop)() = nullptr;

// A window of the test's own (decorated as the panel is) whose draw runs s_draw.
XPLMWindowID testWindow()
{
    XPLMCreateWindow_t w{};
    w.structSize = sizeof w;
    w.left = 100;
    w.top = 600;
    w.right = 400;
    w.bottom = 300;
    w.visible = 1;
    w.drawWindowFunc = [](XPLMWindowID, void*) {
        if (s_draw)
            s_draw();
    };
    w.handleMouseClickFunc = [](XPLMWindowID, int, int, XPLMMouseStatus, void*) -> int { return 1; };
    w.handleRightClickFunc = w.handleMouseClickFunc;
    w.handleKeyFunc = [](XPLMWindowID, char, XPLMKeyFlags, char, void*, int) {};
    w.handleCursorFunc = [](XPLMWindowID, int, int, void*) -> XPLMCursorStatus { return xplm_CursorDefault; };
    w.handleMouseWheelFunc = [](XPLMWindowID, int, int, int, int, void*) -> int { return 1; };
    w.decorateAsFloatingWindow = xplm_WindowDecorationRoundRectangle;
    w.layer = xplm_WindowLayerFloatingWindows;
    // The title "test" is the name the draw violations quote.
    XPLMSetWindowTitle(XPLMCreateWindowEx(&w), "test");
    return nullptr;
}

void toggleBlend()
{
    // Flips GL_BLEND each time, so two calls leave it as it started.
    glIsEnabled(GL_BLEND) ? glDisable(GL_BLEND) : glEnable(GL_BLEND);
}

// Puts back what a faulty draw left, for the next case.
void restore()
{
    // Each stack is popped back down to its base. The modelview stack stops at depth 1 because
    // that entry is the matrix itself. The last lines undo the other cases below: unit 1 active,
    // the color array enabled, alignment 4, and texture 7 bound.
    GLint depth = 0;
    for (glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth); depth > 0; --depth)
        glPopClientAttrib();
    for (glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth); depth > 0; --depth)
        glPopAttrib();
    glMatrixMode(GL_MODELVIEW);
    for (glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth); depth > 1; --depth)
        glPopMatrix();
    glActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_COLOR_ARRAY);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    XPLMBindTexture2d(0, 0);
}

class DrawRulesTest : public RulesTest {
protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        // Without this call the fixture would treat the violations these tests provoke on purpose
        // as failures.
        testsupport::breaksDrawRules();  // these are the tests of those rules
        s_draw = nullptr;
        s_loop = nullptr;
        // Every start registers a flight loop that runs s_loop and creates the window whose draw
        // runs s_draw.
        s_start = [] {
            XPLMRegisterFlightLoopCallback([](float, float, int, void*) -> float { return s_loop ? s_loop() : -1.0f; },
                                           -1.0f, nullptr);
            testWindow();
            return 1;
        };
    }
    bool haveGl()
    {
        // haveGl reports why headless OpenGL is unavailable; callers skip the GL state tests when
        // it returns false.
        std::string why;
        if (xpsim::glAvailable(&why))
            return true;
        std::printf("no headless OpenGL (%s): the GL state rules are not checked\n", why.c_str());
        return false;
    }
    // The violations one frame with this draw records.
    std::vector<std::string> frameWith(void (*draw)())
    {
        // Starts from an empty list, so the result holds only this frame's violations.
        xpsim::clearViolations();
        s_draw = draw;
        xpsim::runFrame();
        std::vector<std::string> v = xpsim::violations();
        // restore runs as the window's draw in a frame of its own, so its GL calls fall inside a
        // draw callback. Whatever violations that frame records are cleared before returning.
        s_draw = restore;
        xpsim::runFrame();
        s_draw = nullptr;
        xpsim::clearViolations();
        return v;
    }
};
}  // namespace

TEST_F(DrawRulesTest, AWindowDrawMustHandBackTheStateItWasGiven)
{
    if (!haveGl())
        GTEST_SKIP() << "no headless OpenGL";
    xpsim::start();
    xpsim::enable();
    // An empty draw must report nothing.
    EXPECT_TRUE(frameWith([] {}).empty()) << "xpsim's own decoration hands over texture 0";
    xpsim::DrawEndState end;
    // lastDrawEnd gives the state as the window "test" handed it back at the end of its last draw.
    ASSERT_TRUE(xpsim::lastDrawEnd("test", &end));
    EXPECT_EQ(end.texture0, 0);
    // Changes texture, client state and pixel store, then undoes each change before returning, so
    // nothing is reported.
    EXPECT_TRUE(frameWith([] {
                    int tex = 0;
                    XPLMGenerateTextureNumbers(&tex, 1);
                    XPLMBindTexture2d(tex, 0);
                    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
                    glEnableClientState(GL_VERTEX_ARRAY);
                    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                    glPopClientAttrib();
                    XPLMBindTexture2d(0, 0);
                    const GLuint t = GLuint(tex);
                    glDeleteTextures(1, &t);
                }).empty())
        << "a draw that puts back what it changed";
    // Each case leaves exactly one thing changed, and the violation text must name it.
    struct Case {
        const char* what;
        void (*draw)();
        const char* violation;
    } cases[] = {
        {"texture", [] { XPLMBindTexture2d(7, 0); }, "window \"test\" draw returned with texture 7 bound on unit 0"},
        {"unit", [] { glActiveTexture(GL_TEXTURE1); }, "window \"test\" draw returned with texture unit 1 active"},
        {"array", [] { glEnableClientState(GL_COLOR_ARRAY); },
         "window \"test\" draw returned with the client array GL_COLOR_ARRAY enabled"},
        {"client stack", [] { glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT); }, "client attributes 1,"},
        {"attribute stack", [] { glPushAttrib(GL_ENABLE_BIT); }, "attributes 1,"},
        {"matrix stack", [] { glPushMatrix(); }, "modelview 2"},
        {"unpack", [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 4); },
         "window \"test\" draw returned with the unpack state changed (row length 512, alignment 4)"},
        {"graphics state units", [] { XPLMSetGraphicsState(0, 5, 0, 0, 1, 0, 0); },
         "XPLMSetGraphicsState with 5 texture units"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(frameWith(c.draw), Contains(HasSubstr(c.violation)));
    }
    // XPLMSetGraphicsState accepts up to four texture units; five is a violation.
    EXPECT_TRUE(frameWith([] { XPLMSetGraphicsState(0, 4, 0, 0, 1, 0, 0); }).empty()) << "four units are allowed";
}

TEST_F(DrawRulesTest, DrawingOutsideADrawCallbackIsAViolationTexturesAtTheLifecycleAreNot)
{
    if (!haveGl())
        GTEST_SKIP() << "no headless OpenGL";
    // Static so that both the start and the stop lambdas, which are capture-free, see the same
    // texture number.
    static int s_tex = 0;
    s_start = [] {
        XPLMRegisterFlightLoopCallback([](float, float, int, void*) -> float { return s_loop ? s_loop() : -1.0f; },
                                       -1.0f, nullptr);
        // The texture is bound and unbound in XPluginStart, outside any draw, and that is not a
        // violation.
        XPLMGenerateTextureNumbers(&s_tex, 1);
        XPLMBindTexture2d(s_tex, 0);
        XPLMBindTexture2d(0, 0);
        return 1;
    };
    // The stop deletes the texture the start made.
    xpsim::setEntryPoints(entryPoints(testStart, [] {
        const GLuint t = GLuint(s_tex);
        glDeleteTextures(1, &t);
    }));
    xpsim::start();
    xpsim::enable();
    // Two quiet frames show that the start's texture work recorded nothing.
    xpsim::runFrames(2);
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    struct Case {
        const char* what;
        float (*loop)();
        const char* violation;
    } cases[] = {
        {"state", [] { toggleBlend(); return -1.0f; }, "OpenGL state changed outside a draw callback: GL_BLEND "},
        {"draw", [] {
             glBegin(GL_TRIANGLES);
             glVertex2f(0, 0);
             glVertex2f(1, 0);
             glVertex2f(0, 1);
             glEnd();
             return -1.0f;
         }, "OpenGL drawing outside a draw callback"},
        {"graphics state", [] { XPLMSetGraphicsState(0, 1, 0, 0, 1, 0, 0); return -1.0f; },
         "XPLMSetGraphicsState outside a draw callback"},
        {"bind", [] { XPLMBindTexture2d(s_tex, 0); return -1.0f; }, "XPLMBindTexture2d outside a draw callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xpsim::clearViolations();
        s_loop = c.loop;
        xpsim::runFrame();
        s_loop = nullptr;
        // Toggling blend leaves it flipped, so one more frame toggles it back. That frame records
        // its own violation, which the Contains check below allows.
        if (c.loop == cases[0].loop) {
            s_loop = [] { toggleBlend(); return -1.0f; };  // the next case starts where this one began
            xpsim::runFrame();
            s_loop = nullptr;
        }
        EXPECT_THAT(xpsim::violations(), Contains(HasSubstr(c.violation)));
    }
    // One clean frame, then the stop. Only what the stop itself records is left to check.
    xpsim::clearViolations();
    xpsim::runFrame();
    xpsim::stop();
    std::vector<std::string> v = xpsim::violations();
    // Drops the lines that start with "leak:", such as the flight loop that the start registered
    // and nothing unregisters.
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::string& s) { return s.rfind("leak:", 0) == 0; }), v.end());
    EXPECT_TRUE(v.empty()) << "a texture freed at the stop: " << ::testing::PrintToString(v);
}

TEST_F(DrawRulesTest, ObjectsAndInstancesInsideADrawAndTheViewOutsideOneAreViolations)
{
    // An OBJ file with no geometry, enough for XPLMLoadObject to load.
    std::ofstream(dir.str() + "/o.obj") << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
    xpsim::start();
    xpsim::enable();
    // Each of the five object and instance calls made inside this draw is a violation. Reading the
    // modelview matrix is made here too, to show that inside a draw it is not.
    s_draw = [] {
        static const char* noRefs[] = {nullptr};
        XPLMObjectRef o = XPLMLoadObject("o.obj");
        XPLMInstanceRef i = XPLMCreateInstance(o, noRefs);
        XPLMDrawInfo_t d{};
        d.structSize = sizeof d;
        const float data[1] = {0};
        XPLMInstanceSetPosition(i, &d, data);
        XPLMDestroyInstance(i);
        XPLMUnloadObject(o);
        float m[16];
        XPLMGetDatavf(XPLMFindDataRef("sim/graphics/view/modelview_matrix"), m, 0, 16);
    };
    xpsim::runFrame();
    s_draw = nullptr;
    std::vector<std::string> v = xpsim::violations();
    for (const char* fn :
         {"XPLMLoadObject", "XPLMCreateInstance", "XPLMInstanceSetPosition", "XPLMDestroyInstance", "XPLMUnloadObject"})
        EXPECT_THAT(v, Contains(std::string(fn) + " inside a draw callback"));
    // Exactly five: the view read inside the draw adds nothing.
    EXPECT_EQ(v.size(), 5u) << "the view is read inside the draw: " << ::testing::PrintToString(v);

    xpsim::clearViolations();
    // Outside a draw, reading the viewport or the projection matrix is a violation; reading the
    // joystick axes, which are not part of the view, is not.
    s_loop = [] {
        int vp[4];
        XPLMGetDatavi(XPLMFindDataRef("sim/graphics/view/viewport"), vp, 0, 4);
        float m[16];
        XPLMGetDatavf(XPLMFindDataRef("sim/graphics/view/projection_matrix"), m, 0, 16);
        XPLMGetDatavf(XPLMFindDataRef("sim/joystick/joystick_axis_values"), m, 0, 16);
        return -1.0f;
    };
    xpsim::runFrame();
    s_loop = nullptr;
    // Exact equality also checks the order, which follows the order of the reads.
    EXPECT_EQ(xpsim::violations(),
              (std::vector<std::string>{"XPLMGetDatavi on sim/graphics/view/viewport outside a draw callback",
                                        "XPLMGetDatavf on sim/graphics/view/projection_matrix outside a draw callback"}));
}

TEST_F(DrawRulesTest, AnySdkCallAfterTheStopReturnedIsAViolationUntilTheNextStart)
{
    // No flight loop and no window this time, so the only SDK calls are the ones the test makes
    // below.
    s_start = nullptr;
    xpsim::start();
    xpsim::stop();
    XPLMDebugString("late\n");
    // A call from another thread after the stop is also reported as coming after XPluginStop.
    std::thread([] { XPLMFindDataRef("sim/flightmodel/position/latitude"); }).join();
    EXPECT_THAT(xpsim::violations(), Contains("XPLMDebugString called after XPluginStop returned"));
    EXPECT_THAT(xpsim::violations(), Contains("XPLMFindDataRef called after XPluginStop returned"));
    xpsim::clearViolations();
    // A new start lifts the ban on SDK calls, so the message logged after it records nothing.
    xpsim::start();
    XPLMDebugString("started again\n");
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

TEST_F(DrawRulesTest, ATextureDeletedWhileTheSimulatorsCacheHoldsItBoundIsAViolation)
{
    if (!haveGl())
        GTEST_SKIP() << "no headless OpenGL";
    // Both are static because the start and stop below are capture-free lambdas passed as function
    // pointers.
    static int s_tex = 0;
    static bool s_unbind = false;
    // Two passes: in the first the stop deletes the texture while it is still bound, in the second
    // it binds 0 first. Only the first must be reported.
    for (bool unbind : {false, true}) {
        SCOPED_TRACE(unbind ? "bound 0 before the delete" : "deleted while bound");
        s_unbind = unbind;
        // The start generates a texture and leaves it bound on unit 0.
        xpsim::setEntryPoints(entryPoints(
            [](char*, char*, char*) {
                XPLMGenerateTextureNumbers(&s_tex, 1);
                XPLMBindTexture2d(s_tex, 0);
                return 1;
            },
            [] {
                if (s_unbind)
                    XPLMBindTexture2d(0, 0);
                const GLuint t = GLuint(s_tex);
                glDeleteTextures(1, &t);
            }));
        xpsim::clearViolations();
        xpsim::start();
        xpsim::stop();
        // The texture number is read after the run, because the start set it.
        const std::string v = "texture " + std::to_string(s_tex) +
                              " was deleted while XPLMBindTexture2d had it bound on unit 0 (found after XPluginStop)";
        // Exact equality: the pass that unbinds first must record nothing at all.
        EXPECT_EQ(xpsim::violations(), unbind ? std::vector<std::string>{} : std::vector<std::string>{v});
    }
}
