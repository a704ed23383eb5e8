// The contribution keys on xpsim: the node keys walk and move the selected bar's nodes, the IHP
// nudge slides the amber row along its bar (by keys and by its commands), and the edit camera's
// keys take over while it flies.
#include "editing_fixture.h"

#include "net/service.h"
#include "plugin/keys.h"
#include "scene/contrib_link.h"

#include <gmock/gmock.h>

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
    NetHold b = bar("B1", 0, 1);
    b.nodes.insert(b.nodes.begin() + 1, NetPt{at(0, 0).lat, at(0, 0).lon});
    publishBars({b, bar("C2", 40)});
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

    EXPECT_FALSE(down(XPLM_VK_RIGHT));
    EXPECT_NEAR(ftgDistM(after, hold("B1")->nodes[1]), 0.5, 1e-3);
    EXPECT_NEAR(bearingDeg(after, hold("B1")->nodes[1]), 90.0, 0.1);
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
