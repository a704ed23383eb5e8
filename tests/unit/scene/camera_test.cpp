// The edit camera and the hold-focus camera on xpsim: the joystick shaping, the flight limits, the
// fixed view above a hold at a high airport, and what stop leaves behind.
#include "editing_fixture.h"

#include "lights/aim_line.h"

#include <XPLMCamera.h>
#include <XPLMDataAccess.h>
#include <XPLMGraphics.h>
#include <gmock/gmock.h>

using namespace editingtest;

namespace {
const char* const kAxes = "sim/joystick/joystick_axis_values";

class CameraTest : public EditingTest {
protected:
    // The local position of a point on the terrain.
    void groundAt(double lat, double lon, double& x, double& y, double& z)
    {
        XPLMWorldToLocal(lat, lon, ground, &x, &y, &z);
    }
    // One frame of axis learning with the values the editor tools read.
    bool learnStep()
    {
        float values[kEdMaxAxes];
        const int n = XPLMGetDatavf(XPLMFindDataRef(kAxes), values, 0, kEdMaxAxes);
        return edAxLearnStep(values, n);
    }
};
}  // namespace

TEST_F(CameraTest, JoystickAxisShapedWithDeadZoneCurveAndInversion)
{
    startAt(100.0, false);
    g_edAx[0] = 3;
    g_edAxCtr[0] = 0.5f;
    struct Case {
        float value;
        bool invert;
        double expect;
    } cases[] = {
        {0.55f, false, 0.0},        {0.78f, false, 0.21875}, {0.22f, false, -0.21875}, {1.0f, false, 1.0},
        {0.0f, false, -1.0},        {1.0f, true, -1.0},      {0.78f, true, -0.21875},
    };
    for (const Case& c : cases) {
        xpsim::setJoystickAxis(3, c.value);
        g_edAxInv[0] = c.invert;
        EXPECT_NEAR(edAxVal(0), c.expect, 1e-6) << c.value << (c.invert ? " inverted" : "");
    }
    EXPECT_EQ(edAxVal(1), 0.0) << "a slot without an axis";
    g_edAx[0] = 64;
    EXPECT_EQ(edAxVal(0), 0.0) << "beyond the 64 values read";
    g_edAx[0] = 3;
    xpsim::setFloatArray(kAxes, {0.5f, 0.5f});
    EXPECT_EQ(edAxVal(0), 0.0) << "beyond the values the simulator has";

    // learning: the axis moved farthest from its value at the start wins, with that value as its
    // centre, the first of equal moves; a move of 0.2 or less keeps the slot learning
    struct Learn {
        const char* what;
        std::vector<float> rest, moved;
        int axis;  // -1: still learning
    } learns[] = {
        {"at rest", {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, -1},
        {"a move of 0.15", {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.65f, 0.5f, 0.5f}, -1},
        {"a move of exactly 0.2", {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.2f, 0.0f, 0.0f}, -1},
        {"a move just beyond 0.2", {0.0f, 0.0f, 0.75f, 0.0f}, {0.0f, 0.2f, 0.96f, 0.0f}, 2},
        {"the farthest wins", {0.5f, 0.4f, 0.3f, 0.6f}, {0.8f, 0.4f, 0.3f, 0.2f}, 3},
        {"the first of equal moves", {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f, 0.5f}, 1},
    };
    for (const Learn& l : learns) {
        g_edAx[2] = -1;
        xpsim::setFloatArray(kAxes, l.rest);
        edAxLearnStart(2);
        xpsim::setFloatArray(kAxes, l.moved);
        EXPECT_EQ(learnStep(), l.axis >= 0) << l.what;
        EXPECT_EQ(g_edAx[2], l.axis) << l.what;
        EXPECT_EQ(g_edAxLearn, l.axis >= 0 ? -1 : 2) << l.what;
        if (l.axis >= 0) {
            EXPECT_FLOAT_EQ(g_edAxCtr[2], l.rest[std::size_t(l.axis)]) << l.what;
        }
    }
    lightFrame();
    EXPECT_THAT(readFile(tree.pluginDir + "/resources/settings.json"), ::testing::HasSubstr("{\"axis\": 1,"));
}

TEST_F(CameraTest, EditCameraStepsAreCappedAndStayWithinItsHeightAndHeadingLimits)
{
    startAt(300.0, false);
    edCamStart(kLat0, kLon0);
    ASSERT_TRUE(xpsim::cameraControlled());
    xpsim::runFrame(2.0f);
    xpsim::clearCameraPositions();
    double x, y, z;
    groundAt(kLat0, kLon0, x, y, z);
    g_edKeys[0] = true;  // forward, with the stick full forward as well
    g_edAx[0] = 0;
    xpsim::setJoystickAxis(0, 1.0f);
    xpsim::runFrame(1.0f);  // a long frame moves 0.25 s worth
    std::vector<xpsim::CameraPos> pos = xpsim::cameraPositions();
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_NEAR(-(pos[0].z - z), 8.0 * 0.25, 1e-3) << "north at full speed, no faster than full deflection";
    EXPECT_NEAR(pos[0].y, y + 60.0, 0.01);
    EXPECT_FLOAT_EQ(pos[0].pitch, -75.0f);
    EXPECT_FLOAT_EQ(pos[0].zoom, 1.0f);
    g_edKeys[0] = false;
    g_edAx[0] = -1;

    g_edKeys[4] = true;
    g_edFast = true;
    xpsim::runFrames(40, 0.25f);
    EXPECT_FLOAT_EQ(g_edCamAgl, 300.0f);
    g_edKeys[4] = false;
    g_edKeys[5] = true;
    xpsim::runFrames(60, 0.25f);
    EXPECT_FLOAT_EQ(g_edCamAgl, 8.0f);
    EXPECT_NEAR(xpsim::camera().y, y + 8.0, 0.01) << "the camera follows the terrain at its height";
    g_edKeys[5] = false;

    g_edFast = false;
    g_edCamHdg = 359.0f;
    g_edKeys[7] = true;
    xpsim::runFrame(2.0f / 70.0f);
    EXPECT_NEAR(g_edCamHdg, 1.0, 1e-3);
    EXPECT_NEAR(g_edCamHdgSh.load(), 1.0, 1e-3);
    g_edKeys[7] = false;

    xpsim::userChangesView();
    EXPECT_FALSE(g_edCamOn.load()) << "the user's view change ends the edit camera";
    stopClean();
}

// Every move key, through the key sniffer, moves or turns the camera its own way and no other, at
// a heading of 90 (east) so that a swapped sine and cosine shows too.
TEST_F(CameraTest, EveryMoveKeyMovesTheEditCameraItsOwnWay)
{
    startAt(300.0, false);
    edCamStart(kLat0, kLon0);
    xpsim::runFrame(0.25f);
    g_edCamHdg = 90.0f;
    struct Case {
        const char* what;
        unsigned char vk;
        int east, south, up, turn;  // the sign of each change
    } cases[] = {
        {"W forward", XPLM_VK_W, 1, 0, 0, 0},         {"Up forward", XPLM_VK_UP, 1, 0, 0, 0},
        {"S back", XPLM_VK_S, -1, 0, 0, 0},           {"Down back", XPLM_VK_DOWN, -1, 0, 0, 0},
        {"A left", XPLM_VK_A, 0, -1, 0, 0},           {"Left left", XPLM_VK_LEFT, 0, -1, 0, 0},
        {"D right", XPLM_VK_D, 0, 1, 0, 0},           {"Right right", XPLM_VK_RIGHT, 0, 1, 0, 0},
        {"R up", XPLM_VK_R, 0, 0, 1, 0},              {"Page Up up", XPLM_VK_PRIOR, 0, 0, 1, 0},
        {"F down", XPLM_VK_F, 0, 0, -1, 0},           {"Page Down down", XPLM_VK_NEXT, 0, 0, -1, 0},
        {"Q turns left", XPLM_VK_Q, 0, 0, 0, -1},     {"E turns right", XPLM_VK_E, 0, 0, 0, 1},
    };
    auto sign = [](double d) { return d > 1e-4 ? 1 : d < -1e-4 ? -1 : 0; };
    for (const Case& c : cases) {
        g_edCamHdg = 90.0f;
        g_edCamAgl = 60.0f;
        xpsim::runFrame(0.25f);
        const xpsim::CameraPos from = xpsim::camera();
        const float aglFrom = g_edCamAgl;
        EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, c.vk)) << c.what;
        xpsim::runFrame(0.25f);
        const xpsim::CameraPos to = xpsim::camera();
        EXPECT_FALSE(xpsim::key(0, xplm_UpFlag, c.vk)) << c.what;
        EXPECT_EQ(sign(to.x - from.x), c.east) << c.what;
        EXPECT_EQ(sign(to.z - from.z), c.south) << c.what;
        EXPECT_EQ(sign(g_edCamAgl - aglFrom), c.up) << c.what;
        EXPECT_EQ(sign(g_edCamHdg - 90.0f), c.turn) << c.what;
    }
    stopClean();
}

TEST_F(CameraTest, EditorJumpMovesTheEditCameraOnlyInAPairing)
{
    startAt(100.0, false);
    const GeoPt target = at(200.0, 50.0);
    auto jump = [&](double lat, double lon) {
        g_edGotoLat = lat;
        g_edGotoLon = lon;
        g_edGotoPend = true;
        xpsim::runFrame();
    };
    jump(target.lat, target.lon);
    EXPECT_FALSE(g_edCamOn.load()) << "without a pairing the jump is dropped";
    EXPECT_FALSE(g_edGotoPend.load());
    g_contribMode = true;
    xpsim::runFrame();
    EXPECT_FALSE(g_edCamOn.load()) << "the dropped jump is not kept for later";
    jump(91.0, 0.0);
    EXPECT_FALSE(g_edCamOn.load()) << "a point off the earth";
    jump(target.lat, target.lon);
    ASSERT_TRUE(g_edCamOn.load());
    EXPECT_NEAR(g_edCamLat.load(), target.lat, 1e-6);
    EXPECT_NEAR(g_edCamLon.load(), target.lon, 1e-6);
    stopClean();
}

TEST_F(CameraTest, FocusLooksAtTheHoldFromAboveTheGroundOfAHighAirport)
{
    startAt(1600.0);
    xpsim::addTerrainHole(at(200, 10).lat, at(200, 10).lon, 6.0);  // under B2's east end
    publishBars({bar("A1", 0), bar("B2", 200)});
    ASSERT_TRUE(hold("A1") && hold("B2"));
    clearLights(*hold("A1"));  // a hold without laid-out lights
    requestFocus("A1");
    lightFrame();
    EXPECT_EQ(g_selBarId, "A1");
    EXPECT_TRUE(logHas("contribution: selected bar A1 (arrows nudge · Tab = next node)"));
    double x, y, z;
    groundAt(kLat0, kLon0, x, y, z);
    ASSERT_TRUE(g_camActive);
    xpsim::CameraPos c = xpsim::camera();
    EXPECT_NEAR(c.x, x, 0.05);
    EXPECT_NEAR(c.y, y + 55.0, 0.05) << "55 m above the ground, not above sea level";
    EXPECT_NEAR(c.z, z + 25.0, 0.05);
    EXPECT_FLOAT_EQ(c.pitch, -65.0f);
    EXPECT_FLOAT_EQ(c.heading, 0.0f);

    // a second hold only moves the target; its lights out of sight over the hole do not pull it down
    ASSERT_FALSE(hold("B2")->placedOk);
    requestFocus("B2");
    lightFrame();
    EXPECT_EQ(xpsim::cameraControlCalls(), 1);
    groundAt(at(200, 0).lat, at(200, 0).lon, x, y, z);
    EXPECT_NEAR(xpsim::camera().y, y + 55.0, 0.05);
    const GeoPt p = at(-500, 300);
    requestFocus("", true, p.lat, p.lon);
    lightFrame();
    groundAt(p.lat, p.lon, x, y, z);
    EXPECT_NEAR(xpsim::camera().y, y + 55.0, 0.05) << "a point the editor names is probed too";
    EXPECT_EQ(xpsim::cameraControlCalls(), 1);
    requestFocus("", true, 95.0, 0.0);
    lightFrame();
    EXPECT_TRUE(logHas("editor focus refused: the position is not on the earth"));

    // with the edit camera flying, a focus moves it instead of the fixed view
    edCamStart(kLat0, kLon0);
    EXPECT_FALSE(g_camActive);
    requestFocus("B2");
    lightFrame();
    EXPECT_NEAR(g_edCamLat.load(), at(200, 0).lat, 1e-7);
    EXPECT_EQ(xpsim::cameraControlCalls(), 2);
    edCamStop();

    // leaving the airport gives the fixed view back
    requestFocus("A1");
    lightFrame();
    ASSERT_TRUE(g_camActive);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netClear = true;
        g_netSlotsSet = true;
    }
    lightFrame();
    EXPECT_FALSE(g_camActive);
    EXPECT_FALSE(xpsim::cameraControlled());
    stopClean();
}

TEST_F(CameraTest, StopGivesTheCameraBackAndLeavesNoAimLine)
{
    startAt();
    g_ftgEdMode = true;
    edCamStart(kLat0, kLon0);
    lightFrame();
    EXPECT_EQ(g_beacon.size(), 81u) << "40 greens, 40 small arrows, the big arrow";
    const GeoPt ahead = at(100, 0);
    edCamStart(ahead.lat, ahead.lon);
    lightFrame();
    auto arrows = xpsim::instancesOf("node_arrow_big.obj");
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_NEAR(arrows[0].latWhenSet, ahead.lat, 1e-7) << "the big arrow stands under the camera";
    g_ftgEdMode = false;
    g_contribMode = true;
    g_authorMode = 1;
    lightFrame();
    EXPECT_EQ(g_beacon.size(), 41u) << "in a contribution on the REL half: arrows only";
    stopClean();
    EXPECT_TRUE(g_beacon.empty());
    EXPECT_TRUE(xpsim::leaks().empty()) << ::testing::PrintToString(xpsim::leaks());
}

TEST_F(CameraTest, DisableAndStopGiveBackBothCamerasWithoutTouchingAnotherPlugInsView)
{
    startAt();
    publishBars({bar("A1", 0)});
    focusCameraOnHold(*hold("A1"));
    ASSERT_TRUE(g_camActive && xpsim::cameraControlled());
    xpsim::disable();
    EXPECT_FALSE(g_camActive);
    EXPECT_FALSE(xpsim::cameraControlled());
    xpsim::enable();
    edCamStart(kLat0, kLon0);
    xpsim::otherPluginTakesCamera();
    EXPECT_FALSE(g_edCamOn.load()) << "losing the camera ends the edit camera";
    EXPECT_FALSE(edCamStop());
    stopClean();
    xpsim::otherPluginReleasesCamera();
}

// Whichever camera holds the view when the plug-in stops gives it back: at a stop from enabled
// through the disable, and in the stop itself when the view is still held after the disable
// (whatever left it so, a disable cut short by a fault, say).
TEST_F(CameraTest, StopWhileEitherCameraHoldsTheViewGivesItBack)
{
    struct Case {
        const char* what;
        bool focus, edit, afterDisable;
    };
    const Case cases[] = {
        {"the focus camera", true, false, false},
        {"the edit camera", false, true, false},
        {"the focus camera after the disable", true, false, true},
        {"the edit camera after the disable", false, true, true},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        startAt();
        publishBars({bar("A1", 0)});
        if (c.afterDisable)
            xpsim::disable();
        if (c.focus)
            focusCameraOnHold(*hold("A1"));
        if (c.edit)
            edCamStart(kLat0, kLon0);
        ASSERT_EQ(xpsim::cameraControlled(), c.focus || c.edit) << c.what;
        xpsim::stop();
        EXPECT_FALSE(xpsim::cameraControlled()) << c.what;
        EXPECT_FALSE(g_camActive) << c.what;
        EXPECT_FALSE(g_edCamOn.load()) << c.what;
        EXPECT_TRUE(xpsim::leaks().empty()) << c.what << ": " << ::testing::PrintToString(xpsim::leaks());
        EXPECT_TRUE(xpsim::violations().empty()) << c.what << ": " << ::testing::PrintToString(xpsim::violations());
    }
}
