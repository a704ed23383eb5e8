// The ImGui host on xpsim with small builders of its own: the two windows as created, the scissor
// mapping, the card's drag strip, keys and focus (the stuck-key regression), fonts, and a press on
// a button through the simulator's mouse dispatch.
#include "core/log.h"
#include "ui/xp_imgui.h"
#include "ui_fixture.h"

#include <XPLMDataAccess.h>
#include <XPLMDefs.h>
#include <gmock/gmock.h>

#include <filesystem>

using ::testing::Contains;
using testsupport::SimTest;

namespace {
// Drives the ImGui host through xpsim with a small plug-in of its own. hostStart registers
// panelBuilder and cardBuilder, which record presses, the text field's content and activity, and
// the card's mouse state and frame count in the static variables here. HostTest resets those
// variables and installs the entry points, so startEnabled loads this plug-in. Each test then acts
// through the simulator's windows, mouse and keys and reads the results back from these variables,
// the window info or the panel's ImGuiIO. The HostMapping tests call the mapping functions
// directly without starting a plug-in.
int s_presses = 0;
char s_field[32] = "";
bool s_fieldActive = false;
bool s_cardMouseDown = false;
int s_cardFrames = 0;

// IsItemActive is read right after InputText, so it reports the field rather than the button.
void panelBuilder()
{
    if (ImGui::Button("Press me"))
        ++s_presses;
    ImGui::InputText("Field", s_field, sizeof s_field);
    s_fieldActive = ImGui::IsItemActive();
}

void cardBuilder()
{
    s_cardMouseDown = ImGui::IsMouseDown(0);
    ++s_cardFrames;
}

// Does nothing; it exists only to check whether a second dialogInit replaces cardBuilder.
void otherCardBuilder() {}

// Marks the calling thread as the main thread before the host is initialised; returning 1 reports
// a successful start.
int hostStart(char*, char*, char*)
{
    setMainThread();
    xpimgui::init(panelBuilder);
    xpimgui::dialogInit(cardBuilder);
    return 1;
}
void hostStop()
{
    xpimgui::shutdown();
}
int hostEnable()
{
    return 1;
}
void hostDisable() {}
void hostMessage(int, int, void*) {}

// The host alone, started by a plug-in that has only it.
class HostTest : public testsupport::PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        s_presses = 0;
        s_field[0] = 0;
        s_fieldActive = s_cardMouseDown = false;
        s_cardFrames = 0;
        xpsim::setEntryPoints({hostStart, hostStop, hostEnable, hostDisable, hostMessage});
    }
    // Makes the panel's context current and leaves it current; the returned IO belongs to that
    // context.
    ImGuiIO& panelIO()
    {
        ImGui::SetCurrentContext(xpimgui::detail::panelContext());
        return ImGui::GetIO();
    }
};

// Reads the modelview and projection matrices and the viewport from the view datarefs. valid marks
// the result as read, which sends scissorRect down its native-pixel path.
xpimgui::detail::XpMats matsFromSimulator()
{
    xpimgui::detail::XpMats m;
    int ltrb[4];
    xpsim::setDrawing(true);  // the view datarefs hold only while the simulator draws
    XPLMGetDatavf(XPLMFindDataRef("sim/graphics/view/modelview_matrix"), m.modelview, 0, 16);
    XPLMGetDatavf(XPLMFindDataRef("sim/graphics/view/projection_matrix"), m.projection, 0, 16);
    XPLMGetDatavi(XPLMFindDataRef("sim/graphics/view/viewport"), ltrb, 0, 4);
    xpsim::setDrawing(false);
    xpimgui::detail::viewportFromDataref(ltrb, m.viewport);
    m.valid = true;
    return m;
}
}  // namespace

TEST_F(HostTest, CreatesBothWindowsHiddenAsTheSimulatorExpectsThem)
{
    xpsim::setScreen(100, 1180, 2020, 100);  // a desktop whose origin is not 0, 0
    startEnabled();
    xpsim::WindowInfo panel, card;
    ASSERT_TRUE(xpsim::windowInfo("Stoplume", &panel));
    ASSERT_TRUE(xpsim::windowInfo("Follow the Greens", &card));
    // The panel is 560 by 660 and the card 420 by 220, both placed from the screen's left and top
    // rather than from 0, 0.
    EXPECT_EQ(std::vector<int>({panel.left, panel.top, panel.right, panel.bottom}),
              std::vector<int>({220, 1060, 780, 400}));
    EXPECT_EQ(std::vector<int>({card.left, card.top, card.right, card.bottom}), std::vector<int>({850, 750, 1270, 530}));
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(card.visible);
    EXPECT_EQ(panel.decoration, xplm_WindowDecorationRoundRectangle);
    EXPECT_EQ(card.decoration, xplm_WindowDecorationSelfDecorated);
    EXPECT_EQ(panel.layer, xplm_WindowLayerFloatingWindows);
    EXPECT_EQ(card.layer, xplm_WindowLayerFloatingWindows);
    EXPECT_EQ(std::vector<int>({panel.minW, panel.minH, panel.maxW, panel.maxH}),
              std::vector<int>({360, 300, 1200, 1000}));
    EXPECT_FALSE(card.hasLimits);
    // A requested 2000 by 100 is held to the limits: the width clamps to the 1200 maximum and the
    // height to the 300 minimum.
    EXPECT_TRUE(xpsim::userResize("Stoplume", 2000, 100));
    ASSERT_TRUE(xpsim::windowInfo("Stoplume", &panel));
    EXPECT_EQ(panel.right - panel.left, 1200);
    EXPECT_EQ(panel.top - panel.bottom, 300);
    EXPECT_THAT(xpsim::logTextsWith("Stoplume[imgui]: "), Contains("Stoplume[imgui]: host initialised"));
    stopClean();  // both windows destroyed: no leak
}

TEST_F(HostTest, WindowsThatCannotBeCreatedAreLoggedAndEverythingElseDoesNothing)
{
    // Both creations fail, the panel's first and then the card's, as the two log lines show.
    xpsim::failNextWindows(2);
    startEnabled();
    EXPECT_THAT(xpsim::logTextsWith("Stoplume[imgui]: "),
                ::testing::ElementsAre("Stoplume[imgui]: XPLMCreateWindowEx failed",
                                       "Stoplume[imgui]: dialog XPLMCreateWindowEx failed"));
    // With no windows, toggling, showing and resizing leave both hidden, and frames still run.
    xpimgui::toggle();
    xpimgui::dialogShow(300, 200);
    xpimgui::dialogResize(300, 200);
    EXPECT_FALSE(xpimgui::visible());
    EXPECT_FALSE(xpimgui::dialogVisible());
    xpsim::runFrames(2);
    stopClean();
}

TEST_F(HostTest, ASecondCardInitKeepsTheFirstBuilder)
{
    startEnabled();
    // The second init reports success, yet cardBuilder counts the three frames below, so the first
    // builder stays.
    EXPECT_TRUE(xpimgui::dialogInit(otherCardBuilder));
    xpimgui::dialogShow(420, 220);
    xpsim::runFrames(3);
    EXPECT_EQ(s_cardFrames, 3);
    stopClean();
}

TEST_F(HostTest, CardPlacementCentresAndTopLeftAndResizeKeepsTheCorner)
{
    startEnabled();
    // 500 by 424 centred on a 1920 by 1080 screen: left 710 and right 1210 around x 960, top 752
    // and bottom 328 around y 540.
    xpimgui::dialogShow(500, 424);
    xpsim::WindowInfo c;
    ASSERT_TRUE(xpsim::windowInfo("Follow the Greens", &c));
    EXPECT_EQ(std::vector<int>({c.left, c.top, c.right, c.bottom}), std::vector<int>({710, 752, 1210, 328}));
    EXPECT_TRUE(c.visible);
    xpimgui::dialogShowTopLeft(340, 62);
    // The resize keeps the top-left corner at 10, 1045 and makes the card 380 by 215.
    xpimgui::dialogResize(380, 215);
    ASSERT_TRUE(xpsim::windowInfo("Follow the Greens", &c));
    EXPECT_EQ(std::vector<int>({c.left, c.top, c.right, c.bottom}), std::vector<int>({10, 1045, 390, 830}));
    xpimgui::dialogHide();
    EXPECT_FALSE(xpimgui::dialogVisible());
    stopClean();
}

TEST(HostMapping, ScissorRectanglesInBoxelsWithoutTheViewAndInNativePixelsWithIt)
{
    xpsim::reset();
    // The clip rectangle is x1, y1, x2, y2 in window coordinates.
    const float clip[4] = {10, 20, 110, 70};
    struct Case {
        float scale;
        int vpX, vpY;
        bool mats;
        std::vector<int> want;
    };
    // For a window at left 100 and top 500, x is 100 + 10 = 110 and the bottom edge is 500 − 70 =
    // 430, measured upward; the size is 100 by 50. Scale 2 doubles all four values, and a viewport
    // at 100, 50 then adds its offset.
    const Case cases[] = {
        {1, 0, 0, false, {110, 430, 100, 50}},    // boxels
        {1, 0, 0, true, {110, 430, 100, 50}},     // scale 1: the same numbers
        {2, 0, 0, true, {220, 860, 200, 100}},    // HiDPI: twice
        {2, 100, 50, true, {320, 910, 200, 100}}, // a viewport that does not start at 0, 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " viewport at " << c.vpX << "," << c.vpY);
        xpsim::setScreen(0, 1080, 1920, 0, c.scale, c.vpX, c.vpY);
        xpimgui::detail::XpMats m = c.mats ? matsFromSimulator() : xpimgui::detail::XpMats();
        int out[4];
        xpimgui::detail::scissorRect(m, 100, 500, clip, out);
        EXPECT_EQ(std::vector<int>(out, out + 4), c.want);
    }
    // an empty or inverted clip rectangle has no size; a w of 0 maps to the middle of the viewport
    const float inverted[4] = {50, 40, 10, 20};
    int out[4];
    xpimgui::detail::scissorRect(xpimgui::detail::XpMats(), 100, 500, inverted, out);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    xpimgui::detail::XpMats zeroW;  // all zero: w is 0
    zeroW.viewport[2] = 200;
    zeroW.viewport[3] = 100;
    int x = -1, y = -1;
    // With w 0, any boxel goes to the middle of the viewport: 200 / 2 = 100 and 100 / 2 = 50.
    xpimgui::detail::boxelToNative(zeroW, 30, 40, x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
}

TEST(HostMapping, CardDragStripIsTheTop34BoxelsLessTheRight110)
{
    // card top 500, right 900
    struct Case {
        int x, y;
        bool drag;
    };
    // The strip covers y from 466, which is 34 below the top, and x below 790, which is 110 from
    // the right. So 465 and 790 fall just outside.
    for (const Case& c : {Case{789, 466, true}, Case{789, 465, false}, Case{790, 466, false}, Case{500, 499, true}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(xpimgui::detail::inCardDragStrip(500, 900, c.x, c.y), c.drag);
    }
}

TEST_F(HostTest, DraggingTheCardByItsStripMovesItWithoutPressingImGui)
{
    startEnabled();
    xpimgui::dialogShow(420, 220);
    xpsim::runFrame();
    xpsim::WindowInfo c;
    ASSERT_TRUE(xpsim::windowInfo("Follow the Greens", &c));
    // Pressed at the strip's lower right corner, 111 in from the right and 34 below the top.
    xpsim::mouseDown(c.right - 111, c.top - 34);
    xpsim::runFrame();
    EXPECT_FALSE(s_cardMouseDown) << "a press in the strip does not reach ImGui";
    // A drag of 40 right and 25 down moves the card by the same amount and keeps its 420 by 220
    // size.
    xpsim::mouseDrag(c.right - 111 + 40, c.top - 34 - 25);
    xpsim::mouseUp(c.right - 111 + 40, c.top - 34 - 25);
    xpsim::WindowInfo moved;
    ASSERT_TRUE(xpsim::windowInfo("Follow the Greens", &moved));
    EXPECT_EQ(moved.left, c.left + 40);
    EXPECT_EQ(moved.top, c.top - 25);
    EXPECT_EQ(moved.right - moved.left, 420);
    EXPECT_EQ(moved.top - moved.bottom, 220);
    // just below the strip the press is ImGui's
    xpsim::mouseDown(moved.left + 50, moved.top - 35);
    xpsim::runFrame();
    EXPECT_TRUE(s_cardMouseDown);
    xpsim::mouseUp(moved.left + 50, moved.top - 35);
    stopClean();
}

TEST_F(HostTest, AButtonPressedThroughTheMouseDispatchActsOnceAndTheRightButtonActsAsTheLeft)
{
    startEnabled();
    xpimgui::toggle();
    recordItems();
    // One press through the mouse dispatch is counted once.
    ASSERT_TRUE(clickItem("Press me"));
    EXPECT_EQ(s_presses, 1);
    int x, y;
    ASSERT_TRUE(itemAt("Press me", &x, &y));
    // The true argument presses the right button; the host takes it as a left press, giving the
    // second count.
    xpsim::mouseDown(x, y, true);
    xpsim::runFrame();
    xpsim::mouseUp(x, y);
    xpsim::runFrame();
    EXPECT_EQ(s_presses, 2);
    stopClean();
}

TEST_F(HostTest, KeysReachTheFocusedPanelAsStateAndOnlyPrintableCharactersAsText)
{
    startEnabled();
    xpimgui::toggle();
    recordItems();
    ASSERT_TRUE(clickItem("Field"));
    xpsim::runFrame();
    ASSERT_TRUE(xpimgui::panelWantsText());
    xpsim::WindowInfo w;
    ASSERT_TRUE(xpsim::windowInfo("Stoplume", &w));
    EXPECT_TRUE(w.focused) << "the panel takes the keyboard while a text field is active";

    // key returns false when the panel consumed the key, and the key and shift are then set in the
    // panel's IO.
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag | xplm_ShiftFlag, XPLM_VK_LEFT)) << "the panel took the key";
    EXPECT_TRUE(panelIO().KeysDown[XPLM_VK_LEFT]);
    EXPECT_TRUE(panelIO().KeyShift);
    xpsim::key(0, xplm_UpFlag, XPLM_VK_LEFT);
    EXPECT_FALSE(panelIO().KeysDown[XPLM_VK_LEFT]);
    EXPECT_FALSE(panelIO().KeyShift) << "every call refreshes the modifiers";
    xpsim::key(0, xplm_DownFlag | xplm_ControlFlag | xplm_OptionAltFlag, XPLM_VK_PRIOR);
    EXPECT_TRUE(panelIO().KeyCtrl);
    EXPECT_TRUE(panelIO().KeyAlt);
    EXPECT_FALSE(panelIO().KeysDown[XPLM_VK_PRIOR]) << "Page Up is not mapped";
    xpsim::key(0, xplm_UpFlag, XPLM_VK_PRIOR);

    // None of these three characters reaches the field, which afterwards holds exactly the typed
    // text.
    for (char c : {char(31), char(127), char(0xE9)}) {
        xpsim::key(c, xplm_DownFlag, 0);
        xpsim::key(c, xplm_UpFlag, 0);
    }
    xpsim::typeText("ab 1");
    EXPECT_STREQ(s_field, "ab 1");
    stopClean();
}

TEST_F(HostTest, EnterInAFieldLeavesNoKeyHeldForTheNextField)
{
    startEnabled();
    xpimgui::toggle();
    recordItems();
    ASSERT_TRUE(clickItem("Field"));
    xpsim::runFrame();
    xpsim::typeText("12");
    // Enter ends the editing; the panel gives the keyboard back before the key comes up
    xpsim::key('\r', xplm_DownFlag, XPLM_VK_RETURN);
    xpsim::runFrames(3);
    EXPECT_FALSE(s_fieldActive);
    // The release goes to the simulator, and Return stays up in the panel's IO, so no held Enter
    // is left behind.
    EXPECT_TRUE(xpsim::key('\r', xplm_UpFlag, XPLM_VK_RETURN)) << "the release reaches the simulator";
    EXPECT_FALSE(panelIO().KeysDown[XPLM_VK_RETURN]);
    ASSERT_TRUE(clickItem("Field"));
    int active = 0;
    // The second field stays active in all forty frames, so no repeated Enter closes it.
    for (int i = 0; i < 40; ++i) {
        xpsim::runFrame();
        active += s_fieldActive ? 1 : 0;
    }
    EXPECT_EQ(active, 40) << "a held Enter would repeat and close the field again";
    stopClean();
}

TEST_F(HostTest, HidingThePanelGivesTheKeyboardBack)
{
    startEnabled();
    xpimgui::toggle();
    recordItems();
    ASSERT_TRUE(clickItem("Field"));
    xpsim::runFrame();
    // A key held while the panel hides is released in the panel's IO, and the panel loses focus.
    xpsim::key(0, xplm_DownFlag, XPLM_VK_LEFT);
    xpimgui::toggle();
    xpsim::WindowInfo w;
    ASSERT_TRUE(xpsim::windowInfo("Stoplume", &w));
    EXPECT_FALSE(w.focused);
    EXPECT_FALSE(panelIO().KeysDown[XPLM_VK_LEFT]);
    EXPECT_TRUE(xpsim::key('x', xplm_DownFlag, 'X')) << "keys go to the simulator again";
    stopClean();
}

TEST_F(HostTest, FontsFallBackWhenTheirFilesAreMissing)
{
    namespace fs = std::filesystem;
    const fs::path fonts = tree.root + "/Resources/fonts";
    // Skipped where the system's Roboto fonts are absent.
    if (!fs::exists(fonts / "Roboto-Regular.ttf"))
        GTEST_SKIP() << "Roboto is not installed (fonts-roboto-unhinted)";
    // Without the bold file, the UI font still loads, bold and title are null, and nothing about
    // Roboto is logged.
    fs::remove(fonts / "Roboto-Bold.ttf");
    startEnabled();
    EXPECT_NE(xpimgui::fontUI(), nullptr);
    EXPECT_EQ(xpimgui::fontBold(), nullptr);
    EXPECT_EQ(xpimgui::fontTitle(), nullptr);
    EXPECT_TRUE(xpsim::logTextsWith("Stoplume[imgui]: Roboto").empty());
    stopClean();

    // Without the regular file as well, the UI font is null and exactly one fallback line is
    // logged.
    fs::remove(fonts / "Roboto-Regular.ttf");
    xpsim::clearViolations();
    startEnabled();
    EXPECT_EQ(xpimgui::fontUI(), nullptr);
    EXPECT_THAT(xpsim::logTextsWith("Stoplume[imgui]: Roboto"),
                ::testing::ElementsAre(
                    "Stoplume[imgui]: Roboto not found in Resources/fonts - dialog falls back to the default font"));
    xpimgui::toggle();
    xpsim::runFrames(3);  // ImGui's own font draws the frames
    stopClean();
}
