// xpsim's own checks: each rule broken on purpose must show up as a recorded violation.
#include "sim_fixture.h"
#include "xpsim.h"

#include <XPLMCamera.h>
#include <XPLMDataAccess.h>
#include <XPLMDisplay.h>
#include <XPLMMenus.h>
#include <XPLMPlugin.h>
#include <XPLMProcessing.h>
#include <XPLMScenery.h>
#include <XPLMUtilities.h>
#include <gmock/gmock.h>

#include <cstring>
#include <thread>

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {
float loopCb(float, float, int, void*) { return -1.0f; }
int snifferCb(char, XPLMKeyFlags, char, void*) { return 1; }
int cmdCb(XPLMCommandRef, XPLMCommandPhase, void*) { return 1; }

// A plug-in of the test's own whose start registers what the test asks for.
int (*s_start)() = nullptr;
int testStart(char* n, char*, char*)
{
    std::strcpy(n, "rules");
    return s_start ? s_start() : 1;
}
void noop() {}
int one() { return 1; }
void msg(int, int, void*) {}

class RulesTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override
    {
        xpsim::reset();
        xpsim::makeTree(dir.str());
        xpsim::EntryPoints ep;
        ep.start = testStart;
        ep.stop = noop;
        ep.enable = one;
        ep.disable = noop;
        ep.message = msg;
        xpsim::setEntryPoints(ep);
        s_start = nullptr;
    }
};
}  // namespace

TEST_F(RulesTest, SdkCallOffTheMainThreadIsAViolation)
{
    xpsim::start();
    std::thread([] { XPLMDebugString("from a worker\n"); }).join();
    std::thread([] { XPLMFindDataRef("sim/flightmodel/position/latitude"); }).join();
    EXPECT_THAT(xpsim::violations(), Contains("Threading violation calling XPLMDebugString"));
    EXPECT_THAT(xpsim::violations(), Contains("Threading violation calling XPLMFindDataRef"));
    auto lines = xpsim::logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].mainThread);
}

TEST_F(RulesTest, UnregisterThatDoesNotMatchIsAViolation)
{
    xpsim::start();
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
    s_start = [] {
        XPLMRegisterFlightLoopCallback(loopCb, -1.0f, nullptr);
        XPLMRegisterKeySniffer(snifferCb, 1, nullptr);
        XPLMRegisterCommandHandler(XPLMCreateCommand("test/cmd", "d"), cmdCb, 1, nullptr);
        XPLMCreateProbe(xplm_ProbeY);
        XPLMMenuID plugins = XPLMFindPluginsMenu();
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
    EXPECT_EQ(xpsim::violations().size(), l.size());
}

TEST_F(RulesTest, WrongTypeReadIsAViolationAndReadsZero)
{
    xpsim::start();
    XPLMDataRef lat = XPLMFindDataRef("sim/flightmodel/position/latitude");
    xpsim::setDouble("sim/flightmodel/position/latitude", 51.4);
    EXPECT_EQ(XPLMGetDataf(lat), 0.0f);
    EXPECT_DOUBLE_EQ(XPLMGetDatad(lat), 51.4);
    EXPECT_THAT(xpsim::violations(), Contains(HasSubstr("XPLMGetDataf on sim/flightmodel/position/latitude")));
}

TEST_F(RulesTest, DatarefsAppearAndVanishAndOldHandlesReadZero)
{
    xpsim::start();
    EXPECT_EQ(XPLMFindDataRef("xpilot/login/status"), nullptr);
    xpsim::setInt("xpilot/login/status", 1);
    XPLMDataRef st = XPLMFindDataRef("xpilot/login/status");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(XPLMGetDatai(st), 1);
    xpsim::setBytes("xpilot/login/callsign", "DLH4AB  ");
    char buf[64] = {};
    EXPECT_EQ(XPLMGetDatab(XPLMFindDataRef("xpilot/login/callsign"), buf, 0, 63), 8);
    EXPECT_EQ(XPLMGetDataRefTypes(XPLMFindDataRef("xpilot/login/callsign")), xplmType_Data);
    xpsim::removeDataRef("xpilot/login/status");
    EXPECT_EQ(XPLMFindDataRef("xpilot/login/status"), nullptr);
    EXPECT_EQ(XPLMGetDatai(st), 0);
    EXPECT_TRUE(xpsim::violations().empty());
}

TEST_F(RulesTest, FlightLoopGetsTheElapsedTimeAndRunsOnlyWhileEnabled)
{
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
    xpsim::runFrames(2, 0.5f);
    EXPECT_TRUE(calls.empty()) << "not enabled yet";
    xpsim::enable();
    xpsim::runFrames(2, 0.25f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls[0], 1.25f);
    EXPECT_FLOAT_EQ(calls[1], 0.25f);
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
    ep.message = [](int, int m, void*) { messages.push_back(m); };
    xpsim::setEntryPoints(ep);
    s_start = [] {
        XPLMRegisterFlightLoopCallback(
            [](float since, float, int, void*) -> float {
                calls.push_back(since);
                if (calls.size() == 2)
                    XPLMCommandOnce(XPLMFindCommand("sim/operation/reload_scenery"));
                return -1.0f;
            },
            -1.0f, nullptr);
        return 1;
    };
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
    EXPECT_EQ(messages, std::vector<int>{XPLM_MSG_SCENERY_LOADED}) << "before the next flight loop";
    XPLMDataRef xp = XPLMFindDataRef("xpilot/login/status");
    XPLMDataRef xsb = XPLMFindDataRef("xsquawkbox/login/status");
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    EXPECT_EQ(XPLMGetDatai(xsb), 0);
    xpsim::runFrame(0.5f);
    EXPECT_FLOAT_EQ(calls.back(), 40.5f) << "the next call sees the stall";
    EXPECT_EQ(xpsim::wallClock(), xpsim::kWallClockEpoch + 41);
    xpsim::runFrames(38, 0.5f);  // 19 s after the stall
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    xpsim::runFrames(2, 0.5f);
    EXPECT_EQ(XPLMGetDatai(xp), 1);
    EXPECT_EQ(XPLMGetDatai(xsb), 2);

    // a reload whose clients stay down, with no message
    script.stallS = 0;
    script.clientDownS = -1;
    script.message = false;
    xpsim::setReloadScript(script);
    xpsim::pressCommand("sim/operation/reload_scenery");
    xpsim::runFrames(400, 0.5f);
    EXPECT_EQ(XPLMGetDatai(xp), 0);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(xpsim::reloadsPerformed(), 2);
}

namespace {
std::vector<int> s_camCalls;  // 1 for a frame's call, 0 for losing control
int s_keep = 1;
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
    xpsim::runFrames(3);
    EXPECT_EQ(s_camCalls, (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(xpsim::cameraPositions().size(), 3u);
    EXPECT_FLOAT_EQ(xpsim::camera().heading, 90.0f);
    xpsim::userChangesView();
    EXPECT_EQ(s_camCalls.back(), 0) << "the callback hears that it loses the camera";
    EXPECT_FALSE(XPLMIsCameraBeingControlled(nullptr));
    xpsim::runFrame();
    EXPECT_EQ(s_camCalls.size(), 4u);

    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, camCb, nullptr);
    s_keep = 0;
    xpsim::runFrames(2);
    EXPECT_FALSE(xpsim::cameraControlled()) << "a return of 0 gives the camera back";
    EXPECT_EQ(s_camCalls.size(), 5u);

    // a second controller takes the camera over: the first one hears it
    s_keep = 1;
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, camCb, nullptr);
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, otherCamCb, nullptr);
    EXPECT_EQ(s_camCalls.back(), 0);
    XPLMDontControlCamera();
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

TEST_F(RulesTest, CameraReleasedWithoutHoldingItOrKeptAtStopOrLeftUndefinedIsAViolation)
{
    xpsim::start();
    xpsim::enable();
    XPLMDontControlCamera();
    EXPECT_THAT(xpsim::violations(), Contains("XPLMDontControlCamera without control of the camera"));
    xpsim::otherPluginTakesCamera();
    EXPECT_TRUE(XPLMIsCameraBeingControlled(nullptr)) << "any plug-in's control counts";
    XPLMDontControlCamera();
    EXPECT_THAT(xpsim::violations(), Contains("XPLMDontControlCamera while another plug-in controls the camera"));
    xpsim::otherPluginReleasesCamera();
    xpsim::clearViolations();

    xpsim::setStrictCamera(true);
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
    xpsim::stop();
    EXPECT_THAT(xpsim::leaks(), Contains("leak: camera still controlled"));
}

TEST_F(RulesTest, KeysGoToTheEarlySniffersThenTheFocusedWindowThenTheLateSniffers)
{
    static std::vector<std::string> heard;
    heard.clear();
    s_start = [] {
        XPLMRegisterKeySniffer([](char, XPLMKeyFlags, char vk, void*) -> int {
            heard.push_back("late");
            return vk == 'L' ? 0 : 1;
        }, 0, nullptr);
        XPLMRegisterKeySniffer([](char, XPLMKeyFlags, char vk, void*) -> int {
            heard.push_back("early");
            return vk == 'E' ? 0 : 1;
        }, 1, nullptr);
        return 1;
    };
    xpsim::start();
    xpsim::enable();
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'E'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early"})) << "a key the early sniffer takes goes nowhere else";
    heard.clear();
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'L'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early", "late"})) << "registered later, heard first";
    heard.clear();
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
    XPLMTakeKeyboardFocus(win);
    heard.clear();
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, 'L'));
    EXPECT_EQ(heard, (std::vector<std::string>{"early", "window"})) << "the focused window comes before the late sniffer";
    XPLMTakeKeyboardFocus(nullptr);
    XPLMDestroyWindow(win);
}
