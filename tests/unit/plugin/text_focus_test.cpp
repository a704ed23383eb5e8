// While a panel text field is being typed into, no key layer of the sniffer acts: the keys reach
// the field.
#include "../ui/ui_fixture.h"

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
