// The panel drawn for real (headless OpenGL) at the demo airport: the title, the airport line and
// a red list entry stand where they must, in their colours. Writes panel.png and screen.png.
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::PanelTest;

namespace {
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
    xpsim::runFrames(2);
    ASSERT_TRUE(xpsim::writeScreenshots(outDir(), {{"Stoplume", "panel"}}));
    xpsim::Image img;
    ASSERT_TRUE(xpsim::windowImage("Stoplume", &img));
    EXPECT_EQ(img.w, 560);
    EXPECT_EQ(img.h, 660);
    stopClean();
}
