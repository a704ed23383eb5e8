// The panel drawn for real (headless OpenGL) at the demo airport: the title, the airport line and
// a red list entry stand where they must, in their colours. Writes panel.png and screen.png.
#include "ui_fixture.h"

#include <gmock/gmock.h>

#include <filesystem>

using testsupport::PanelTest;

namespace {
// Pixels of the window-local rectangle [x0, x1) x [y0, y1) that pass the test.
template <typename Pred>
int countPixels(const xpsim::Image& img, int x0, int y0, int x1, int y1, Pred pred)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            unsigned char r, g, b;
            if (img.pixel(x, y, &r, &g, &b) && pred(r, g, b))
                ++n;
        }
    return n;
}

// The window-local top and bottom of a labelled item.
void itemRows(const std::string& label, int* top, int* bottom)
{
    imgui_items::Item it;
    ASSERT_TRUE(imgui_items::find(xpimgui::detail::panelContext(), label, &it)) << label;
    *top = int(it.bb.Min.y);
    *bottom = int(it.bb.Max.y);
}

std::string outDir()
{
    const std::string d = std::string(STOPLUME_TEST_OUT) + "/panel";
    std::filesystem::create_directories(d);
    return d;
}
}  // namespace

TEST_F(PanelTest, DrawsTheDemoAirportWithTitleAirportLineAndRedEntries)
{
    std::string why;
    if (!xpsim::glAvailable(&why))
        GTEST_SKIP() << "no headless OpenGL here: " << why;
    startPlugin();
    atDemoAirport();
    recordItems();
    ASSERT_TRUE(clickItem("Brightness"));  // the pilot closes it to see the list
    xpsim::runFrame();
    ASSERT_TRUE(xpsim::writeScreenshots(outDir(), {{"Stoplume", "panel"}}));
    xpsim::Image img;
    ASSERT_TRUE(xpsim::windowImage("Stoplume", &img));
    ASSERT_EQ(img.w, 560);
    ASSERT_EQ(img.h, 660);
    auto brandGreen = [](int r, int g, int b) { return r < 90 && g > 150 && b > 50 && b < 140; };
    auto lightText = [](int r, int g, int b) { return r > 180 && g > 180 && b > 180; };
    auto red = [](int r, int g, int b) { return r > 170 && g < 110 && b < 110; };
    EXPECT_GT(countPixels(img, 30, 0, 130, 40, brandGreen), 40) << "the title \"Stoplume\" in brand green";
    int vatTop, vatBottom, alignTop, alignBottom, reloadTop, reloadBottom;
    itemRows("Force connection###force", &vatTop, &vatBottom);
    itemRows("Alignment", &alignTop, &alignBottom);
    itemRows("Reload (re-detect airport + light objects)", &reloadTop, &reloadBottom);
    // the airport line stands four rows above the VATSIM line: airport, scenery, publisher, server
    EXPECT_GT(countPixels(img, 16, vatTop - 115, 260, vatTop - 90, lightText), 60) << "the airport line";
    EXPECT_EQ(countPixels(img, 16, vatTop - 115, 260, vatTop - 90, red), 0);
    EXPECT_GT(countPixels(img, 16, alignBottom, 540, reloadTop, red), 100) << "red entries in the list";
    EXPECT_LT(reloadBottom, 660 - 8) << "the reload button is not cut off";
    stopClean();
}

// xpsim finds a label where the panel's picture shows it, as ImGui laid it out, and refuses a
// text that is not shown, shown in the other face, or shown more than once.
TEST_F(PanelTest, FindsALabelInThePictureWhereImGuiLaidItOut)
{
    std::string why;
    if (!xpsim::glAvailable(&why))
        GTEST_SKIP() << "no headless OpenGL here: " << why;
    startPlugin();
    atDemoAirport();
    recordItems();
    ASSERT_TRUE(clickItem("Brightness"));
    for (const char* label : {"Brightness", "Alignment", "Follow the Greens"}) {
        imgui_items::Item it;
        ASSERT_TRUE(imgui_items::find(xpimgui::detail::panelContext(), label, &it)) << label;
        xpsim::TextMatch m;
        ASSERT_TRUE(xpsim::findText("Stoplume", label, true, 16, &m, &why)) << label << ": " << why;
        const int cx = m.x + m.w / 2, cy = m.y + m.h / 2;
        EXPECT_TRUE(it.bb.Contains(ImVec2(float(cx), float(cy))))
            << label << " found at " << cx << ", " << cy << ", laid out at " << it.bb.Min.x << ", " << it.bb.Min.y
            << " - " << it.bb.Max.x << ", " << it.bb.Max.y;
        EXPECT_GT(m.score, 0.95f) << label;
    }
    EXPECT_FALSE(xpsim::findText("Stoplume", "Brightness", false, 16, nullptr, &why)) << "the header is bold";
    EXPECT_FALSE(xpsim::findText("Stoplume", "Sunrise", true, 16, nullptr, &why));
    EXPECT_THAT(why, ::testing::HasSubstr("no \"Sunrise\" in window \"Stoplume\""));
    EXPECT_FALSE(xpsim::findText("Stoplume", "RWY 09/27", false, 16, nullptr, &why)) << "one in every row of the list";
    EXPECT_THAT(why, ::testing::HasSubstr("shown more than once"));
    stopClean();
}
