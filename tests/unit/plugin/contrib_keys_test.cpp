// The contribution keys on xpsim: the node keys walk and move the selected bar's nodes, the IHP
// nudge slides the amber row along its bar (by keys and by its commands), and the edit camera's
// keys take over while it flies.
#include "editing_fixture.h"

#include "net/service.h"
#include "plugin/keys.h"
#include "scene/contrib_link.h"

#include <gmock/gmock.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace editingtest;

namespace {
constexpr int kDown = xplm_DownFlag;
constexpr int kCtrlAlt = xplm_ControlFlag | xplm_OptionAltFlag;

class ContribKeysTest : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        startAt();
        g_contribMode = true;
    }
    // A key press: true when it reached the simulator.
    bool down(unsigned char vk, int mods = 0) { return xpsim::key(0, kDown | mods, vk); }
    double centreOf(const std::string& id) { return hold(id) ? hold(id)->ihpCentre : -99; }
};
}  // namespace

TEST_F(ContribKeysTest, NodeKeysWalkTheNodesAndMoveTheSelectedOneWithItsIhpRow)
{
    NetHold b = bar("B1", 0, 1), c = bar("C2", 40);
    b.nodes.insert(b.nodes.begin() + 1, NetPt{at(0, 0).lat, at(0, 0).lon});
    c.face = 90;
    publishBars({b, c});
    ASSERT_NE(hold("IHP-B1"), nullptr);
    EXPECT_TRUE(down(XPLM_VK_TAB)) << "no bar selected: the key is the simulator's";

    g_selBarId = "B1";
    std::vector<int> walked;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(down(XPLM_VK_TAB));
        walked.push_back(g_selNodeIdx);
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 0, 1}));
    g_selNodeIdx = 7;  // stale: reset to 0 first
    down(XPLM_VK_TAB);
    EXPECT_EQ(g_selNodeIdx, 1);

    const GeoPt before = hold("B1")->nodes[1];
    const std::vector<XPLMDrawInfo_t> lightsBefore = hold("B1")->lightPos;
    g_markersDirty = false;
    EXPECT_TRUE(down(XPLM_VK_UP, xplm_OptionAltFlag)) << "Alt passes the arrow on";
    EXPECT_FALSE(down(XPLM_VK_UP));
    const GeoPt after = hold("B1")->nodes[1];
    EXPECT_NEAR(ftgDistM(before, after), 0.5, 1e-3);
    EXPECT_NEAR(bearingDeg(before, after), 0.0, 0.1) << "along the facing heading";
    EXPECT_EQ(hold("IHP-B1")->nodes[1].lat, after.lat) << "the IHP row's node follows";
    EXPECT_TRUE(g_markersDirty);
    EXPECT_GT(g_lastEditEpoch.load(), 0);
    EXPECT_EQ(hold("B1")->lightPos.size(), lightsBefore.size()) << "re-laid in the next frame, not in the sniffer";
    lightFrame();
    ASSERT_FALSE(hold("B1")->lightPos.empty());
    EXPECT_TRUE(hold("B1")->placedOk);
    EXPECT_EQ(hold("B1")->layoutSig, holdSig(*hold("B1"))) << "laid out with the moved node";

    // the other arrows, each its own way in the bar's frame (it faces north)
    for (const auto& [vk, bearing] : {std::pair<unsigned char, double>{XPLM_VK_RIGHT, 90.0}, {XPLM_VK_DOWN, 180.0},
                                      {XPLM_VK_LEFT, 270.0}}) {
        const GeoPt from = hold("B1")->nodes[1];
        EXPECT_FALSE(down(vk));
        EXPECT_NEAR(ftgDistM(from, hold("B1")->nodes[1]), 0.5, 1e-3) << "key " << int(vk);
        EXPECT_NEAR(bearingDeg(from, hold("B1")->nodes[1]), bearing, 0.1) << "key " << int(vk);
    }
    // a bar facing east: its right is south
    g_selBarId = "C2";
    g_selNodeIdx = 0;
    const GeoPt east = hold("C2")->nodes[0];
    EXPECT_FALSE(down(XPLM_VK_RIGHT));
    EXPECT_NEAR(ftgDistM(east, hold("C2")->nodes[0]), 0.5, 1e-3);
    EXPECT_NEAR(bearingDeg(east, hold("C2")->nodes[0]), 180.0, 0.1);
    EXPECT_TRUE(down(XPLM_VK_W)) << "not a node key";
    g_contribMode = false;
    EXPECT_TRUE(down(XPLM_VK_UP));
}

// A node key acts on its press only; the move re-lays the bar and its IHP row at the next frame
// and sends the edited holds to the paired editor.
TEST_F(ContribKeysTest, ANodeMoveReLaysTheBarWithItsIhpRowAndSendsTheDraft)
{
    const std::string code = "0123456789abcdef0123456789abcdef";
    publishBars({bar("B1", 0, 1), bar("C2", 40, 1)});
    ASSERT_NE(hold("IHP-B1"), nullptr);
    g_serverOn = true;  // posts are queued only with the link on; no worker runs to send them
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode = code;
        g_postQueue.clear();
    }
    g_selBarId = "B1";
    const GeoPt before = hold("B1")->nodes[0];
    EXPECT_TRUE(xpsim::key(0, xplm_UpFlag, XPLM_VK_UP)) << "a release is the simulator's";
    EXPECT_EQ(hold("B1")->nodes[0].lat, before.lat) << "and moves nothing";
    EXPECT_FALSE(down(XPLM_VK_UP));
    lightFrame();
    for (const char* id : {"B1", "IHP-B1"})
        EXPECT_EQ(hold(id)->layoutSig, holdSig(*hold(id))) << id << ": laid out again with the moved node";
    std::lock_guard<std::mutex> lk(g_netMtx);
    ASSERT_EQ(g_postQueue.size(), 1u) << "one draft upload per move, none for the release";
    EXPECT_EQ(g_postQueue[0].first, "/api/plugin/draft/" + code + "/plugin-holds");
    EXPECT_EQ(g_postQueue[0].second, draftHoldsBody(g_holds));
    g_contribCode.clear();
    g_postQueue.clear();
    g_serverOn = false;
}

TEST_F(ContribKeysTest, NudgeSlidesTheAmberRowWithinTheBarToTheRightOfItsFacing)
{
    struct Case {
        const char* what;
        double length;
        bool eastToWest;
        int ihpMode;
        std::vector<int> presses;
        std::vector<double> centres;  // after each press; empty = refused
    } cases[] = {
        {"10 m bar", 10, false, 1, {1, 1, -1}, {0.525, 0.55, 0.525}},
        {"drawn east to west, facing north", 10, true, 1, {1}, {0.475}},
        {"4 m bar stays 1.5 m from the ends", 4, false, 1, {1, 1, 1, 1, -1, -1, -1, -1, -1, -1},
         {0.5625, 0.625, 0.625, 0.625, 0.5625, 0.5, 0.4375, 0.375, 0.375, 0.375}},
        {"3 m bar", 3, false, 1, {1}, {}},
        {"bar without IHP layout", 10, false, 0, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetHold b = bar("N1", 0, c.ihpMode, c.length, c.eastToWest);
        // the length in the plug-in's own measure (111320 m per degree), so that 3 m is 3 m
        const double halfLon = c.length / 2 / (111320.0 * std::cos(kLat0 * M_PI / 180.0));
        const double sign = c.eastToWest ? -1 : 1;
        b.nodes = {{kLat0, kLon0 - sign * halfLon}, {kLat0, kLon0 + sign * halfLon}};
        publishBars({b});
        g_selBarId = "N1";
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            const unsigned char vk = c.presses[i] > 0 ? XPLM_VK_RIGHT : XPLM_VK_LEFT;
            const bool reached = down(vk, kCtrlAlt);
            EXPECT_TRUE(xpsim::key(0, xplm_UpFlag | kCtrlAlt, vk)) << "the release is the simulator's and nudges nothing";
            if (c.centres.empty()) {
                EXPECT_TRUE(reached) << "a refused nudge passes the key on";
                EXPECT_EQ(centreOf("N1"), -1.0);
                continue;
            }
            EXPECT_FALSE(reached);
            EXPECT_NEAR(centreOf("N1"), c.centres[i], 1e-9) << "press " << i;
        }
        lightFrame();
    }
}

TEST_F(ContribKeysTest, NudgeOfATwinWorksOnTheForwardBarAndMovesAllFourRowsByItsCommands)
{
    NetHold fwd = bar("B", 0, 1, 10), rev = bar("B__rev", 0, 1, 10, true);
    rev.face = 180;
    publishBars({fwd, rev, bar("C", 40, 1, 10)});
    g_selBarId = "B__rev";
    EXPECT_TRUE(xpsim::pressCommand("Stoplume/ihp_centre_right")) << "the command goes on to the simulator";
    for (const char* id : {"B", "B__rev", "IHP-B", "IHP-B__rev"})
        EXPECT_NEAR(centreOf(id), 0.525, 1e-9) << id;
    EXPECT_EQ(centreOf("C"), -1.0);
    xpsim::commandPhase("Stoplume/ihp_centre_left", xplm_CommandContinue);
    xpsim::commandPhase("Stoplume/ihp_centre_left", xplm_CommandEnd);
    EXPECT_NEAR(centreOf("B"), 0.525, 1e-9) << "only the begin phase nudges";
    xpsim::pressCommand("Stoplume/ihp_centre_left");
    EXPECT_NEAR(centreOf("IHP-B__rev"), 0.5, 1e-9);
    const auto relaidBefore = hold("IHP-B")->lightPos.size();
    lightFrame();
    EXPECT_EQ(hold("IHP-B")->lightPos.size(), relaidBefore);
    EXPECT_EQ(hold("IHP-B")->layoutSig, holdSig(*hold("IHP-B"))) << "laid out at the new centre";
}

TEST_F(ContribKeysTest, WhileTheEditCameraFliesItsKeysMoveTheCameraNotTheNode)
{
    publishBars({bar("B1", 0, 1)});
    g_selBarId = "B1";
    const GeoPt node = hold("B1")->nodes[0];
    edCamStart(kLat0, kLon0);
    EXPECT_FALSE(down(XPLM_VK_UP));
    EXPECT_TRUE(g_edKeys[0]);
    EXPECT_EQ(hold("B1")->nodes[0].lat, node.lat);
    EXPECT_FALSE(xpsim::key(0, xplm_UpFlag, XPLM_VK_UP));
    EXPECT_FALSE(g_edKeys[0]);
    // every key of the slot table holds its own slot, and only that, while it is down
    const std::pair<unsigned char, int> slots[] = {
        {XPLM_VK_W, 0}, {XPLM_VK_UP, 0},   {XPLM_VK_S, 1},     {XPLM_VK_DOWN, 1}, {XPLM_VK_A, 2},
        {XPLM_VK_LEFT, 2}, {XPLM_VK_D, 3}, {XPLM_VK_RIGHT, 3}, {XPLM_VK_R, 4},    {XPLM_VK_PRIOR, 4},
        {XPLM_VK_F, 5}, {XPLM_VK_NEXT, 5}, {XPLM_VK_Q, 6},     {XPLM_VK_E, 7}};
    for (const auto& [vk, slot] : slots) {
        EXPECT_FALSE(down(vk));
        std::vector<bool> want(kEdKeySlots, false);
        want[std::size_t(slot)] = true;
        EXPECT_EQ(std::vector<bool>(std::begin(g_edKeys), std::end(g_edKeys)), want) << "key " << int(vk);
        EXPECT_FALSE(xpsim::key(0, xplm_UpFlag, vk));
        EXPECT_FALSE(g_edKeys[slot]) << "key " << int(vk);
    }
    EXPECT_FALSE(down(XPLM_VK_Q, xplm_ShiftFlag));
    EXPECT_TRUE(g_edKeys[6] && g_edFast);
    EXPECT_TRUE(xpsim::key(0, 0, XPLM_VK_W)) << "a repeat without down or up passes on";
    EXPECT_TRUE(down(XPLM_VK_TAB)) << "a key without a slot passes on";
    EXPECT_FALSE(down(XPLM_VK_RIGHT, kCtrlAlt)) << "the nudge comes first";
    EXPECT_NEAR(centreOf("B1"), 0.5083, 1e-9);
    EXPECT_FALSE(down(XPLM_VK_ESCAPE));
    EXPECT_FALSE(g_edCamOn.load());
    EXPECT_FALSE(xpsim::cameraControlled());
    EXPECT_FALSE(g_edKeys[6]) << "the held keys go with the camera";
    EXPECT_TRUE(down(XPLM_VK_ESCAPE)) << "with the camera off Escape is the simulator's";
}

// The edit camera's speed follows the modifiers of its keys: Shift three times as fast, Ctrl three
// tenths (Shift wins when both are held), in the move and in the turn.
TEST_F(ContribKeysTest, ShiftSpeedsTheEditCameraUpAndCtrlSlowsItDown)
{
    edCamStart(kLat0, kLon0);
    xpsim::runFrame(0.25f);  // the camera's first frame moves nothing
    struct Case {
        const char* what;
        int mods;
        double metres, degrees;  // in one frame of 0.25 s at 8 m/s
    } cases[] = {
        {"no modifier", 0, 2.0, 17.5},
        {"Shift", xplm_ShiftFlag, 6.0, 52.5},
        {"Ctrl", xplm_ControlFlag, 0.6, 5.25},
        {"Shift and Ctrl", xplm_ShiftFlag | xplm_ControlFlag, 6.0, 52.5},
    };
    for (const Case& c : cases) {
        const xpsim::CameraPos from = xpsim::camera();
        const float heading = g_edCamHdg;
        EXPECT_FALSE(down(XPLM_VK_W, c.mods));
        EXPECT_FALSE(down(XPLM_VK_E, c.mods));
        xpsim::runFrame(0.25f);
        const xpsim::CameraPos to = xpsim::camera();
        EXPECT_NEAR(std::hypot(to.x - from.x, to.z - from.z), c.metres, 1e-3) << c.what;
        EXPECT_NEAR(g_edCamHdg - heading, c.degrees, 1e-3) << c.what;
        xpsim::key(0, xplm_UpFlag, XPLM_VK_W);
        xpsim::key(0, xplm_UpFlag, XPLM_VK_E);
    }
    EXPECT_FALSE(g_edFast || g_edSlow) << "released without modifiers";
    edCamStop();
}
