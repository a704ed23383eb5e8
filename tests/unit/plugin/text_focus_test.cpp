// While a panel text field is being typed into, no key layer of the sniffer acts: the keys reach
// the field.
#include "ui_fixture.h"

#include "lights/hold.h"
#include "lights/markers.h"
#include "scene/edit_camera.h"

#include <XPLMDefs.h>

namespace {
class TextFocusTest : public testsupport::PanelTest {
protected:
    void TearDown() override
    {
        testsupport::PanelTest::TearDown();
        g_contribMode = false;
        g_selBarId.clear();
        g_holds.clear();
    }
    void scrollToEnd()
    {
        int x = 0, y = 0;
        xpsim::windowPoint("Stoplume", 280, 330, &x, &y);
        xpsim::wheel(x, y, 0, -40);
        xpsim::runFrames(2);
    }
};
}  // namespace

TEST_F(TextFocusTest, EveryKeyLayerPassesKeysOnWhileAPanelFieldTakesText)
{
    startPlugin();
    Hold bar;
    bar.id = "B1";
    bar.nodes = {{47.26, 11.34}, {47.26, 11.3404}};
    bar.hasFace = true;
    bar.ihpMode = 1;
    g_holds.push_back(std::move(bar));
    g_contribMode = true;
    g_selBarId = "B1";
    recordItems();
    // the contribution section and its editor tools stand above: the alignment fields lie below
    // the fold of the panel
    scrollToEnd();
    ASSERT_TRUE(clickItem("Alignment"));
    scrollToEnd();
    ASSERT_TRUE(clickItem("-", true));  // the height offset's number field
    ASSERT_TRUE(xpimgui::panelWantsText());

    const GeoPt node = g_holds[0].nodes[0];
    xpsim::key(0, xplm_DownFlag, XPLM_VK_TAB);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_TAB);
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, XPLM_VK_UP)) << "the panel's field took it";
    xpsim::key(0, xplm_UpFlag, XPLM_VK_UP);
    xpsim::key(0, xplm_DownFlag | xplm_ControlFlag | xplm_OptionAltFlag, XPLM_VK_RIGHT);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_RIGHT);
    EXPECT_EQ(g_selNodeIdx, 0);
    EXPECT_EQ(g_holds[0].nodes[0].lat, node.lat);
    EXPECT_EQ(g_holds[0].ihpCentre, -1.0);

    edCamStart(47.26, 11.34);
    xpsim::key('w', xplm_DownFlag, XPLM_VK_W);
    EXPECT_FALSE(g_edKeys[0]) << "the camera's keys wait too";
    xpsim::key('w', xplm_UpFlag, XPLM_VK_W);
    xpsim::key(0, xplm_DownFlag, XPLM_VK_ESCAPE);
    xpsim::runFrame();
    EXPECT_TRUE(g_edCamOn.load()) << "Escape belongs to the field";
    edCamStop();
    stopClean();
}

// Hiding the panel, by its command or by the simulator's close box, ends the field it was typing
// into: the key layers act again at once, and the field is not active when the panel comes back.
class HideWithFieldTest : public TextFocusTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HideWithFieldTest, HidingThePanelEndsItsFieldAndGivesTheKeysBack)
{
    startPlugin();
    Hold bar;
    bar.id = "B1";
    bar.nodes = {{47.26, 11.34}, {47.26, 11.3404}, {47.26, 11.3408}};
    bar.hasFace = true;
    g_holds.push_back(std::move(bar));
    g_contribMode = true;
    g_selBarId = "B1";
    g_selNodeIdx = 0;
    recordItems();
    scrollToEnd();
    ASSERT_TRUE(clickItem("Alignment"));
    scrollToEnd();
    ASSERT_TRUE(clickItem("-", true));
    ASSERT_TRUE(xpimgui::panelWantsText());

    const auto hide = [this] {
        if (GetParam())
            ASSERT_TRUE(xpsim::userCloses("Stoplume"));
        else
            xpsim::pressCommand("Stoplume/toggle_panel");
    };
    hide();
    xpsim::runFrames(5);
    ASSERT_FALSE(xpimgui::visible());
    EXPECT_FALSE(xpimgui::panelWantsText());
    xpsim::key(0, xplm_DownFlag, XPLM_VK_TAB);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_TAB);
    EXPECT_EQ(g_selNodeIdx, 1) << "Tab reached the node keys";
    edCamStart(47.26, 11.34);
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, XPLM_VK_ESCAPE));
    EXPECT_FALSE(g_edCamOn.load()) << "Escape released the edit camera";

    xpimgui::toggle();
    xpsim::runFrames(2);
    EXPECT_FALSE(xpimgui::panelWantsText()) << "the field stays ended when the panel comes back";

    // typing again and hiding again ends the field again
    scrollToEnd();
    ASSERT_TRUE(clickItem("-", true));
    ASSERT_TRUE(xpimgui::panelWantsText());
    hide();
    xpsim::runFrames(5);
    EXPECT_FALSE(xpimgui::panelWantsText());
    const int node = g_selNodeIdx;
    xpsim::key(0, xplm_DownFlag, XPLM_VK_TAB);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_TAB);
    EXPECT_EQ(g_selNodeIdx, node + 1) << "Tab reached the node keys after the second hide";
    stopClean();
}

INSTANTIATE_TEST_SUITE_P(ByCommandAndCloseBox, HideWithFieldTest, ::testing::Bool());

// A camera key held when a panel field takes the keyboard counts as let go, Shift and Ctrl too,
// and a key-up that reaches the sniffer while the field has it always clears its slot: the camera
// never flies on by itself, nor at a speed no key holds any more.
TEST_F(TextFocusTest, CameraKeysAreNotLeftHeldByAPanelField)
{
    startPlugin();
    recordItems();
    edCamStart(47.26, 11.34);
    EXPECT_FALSE(xpsim::key('w', xplm_DownFlag | xplm_ShiftFlag | xplm_ControlFlag, XPLM_VK_W));
    ASSERT_TRUE(g_edKeys[0] && g_edFast && g_edSlow);
    scrollToEnd();
    ASSERT_TRUE(clickItem("Alignment"));
    scrollToEnd();
    ASSERT_TRUE(clickItem("-", true));
    ASSERT_TRUE(xpimgui::panelWantsText());
    EXPECT_FALSE(g_edKeys[0]) << "the field took the keyboard: W is no longer held";
    EXPECT_FALSE(g_edFast) << "nor Shift";
    EXPECT_FALSE(g_edSlow) << "nor Ctrl";

    struct Case {
        unsigned char vk;
        int slot;
    };
    for (const Case& c : std::vector<Case>{{XPLM_VK_W, 0}, {XPLM_VK_DOWN, 1}, {XPLM_VK_PRIOR, 4}, {XPLM_VK_E, 7}}) {
        g_edKeys[c.slot] = true;  // pressed before the field took the keyboard
        xpsim::key(0, xplm_UpFlag, c.vk);
        EXPECT_FALSE(g_edKeys[c.slot]) << "slot " << c.slot;
    }
    const double lat = g_edCamLat.load(), lon = g_edCamLon.load();
    xpsim::runFrames(60);
    EXPECT_EQ(g_edCamLat.load(), lat) << "no key is held: the camera stays";
    EXPECT_EQ(g_edCamLon.load(), lon);
    edCamStop();
    stopClean();
}
