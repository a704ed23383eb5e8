// The notice of a VATSIM link lost in a scenery reload, in the linked plug-in: the card and the
// panel show it after the watch declared the drop, and the card's "OK" or the panel's "Dismiss"
// takes it away with the card.
#include "core/clock.h"
#include "ftg/background_ops.h"
#include "ftg/reload_watch.h"
#include "ui_fixture.h"

#include <imgui_item_hooks.h>

namespace {
const char* const kCard = "Follow the Greens";

std::time_t simWall()
{
    return static_cast<std::time_t>(xpsim::wallClock());
}

bool shown(const char* title, int* w = nullptr, int* h = nullptr)
{
    xpsim::WindowInfo win;
    if (!xpsim::windowInfo(title, &win))
        return false;
    if (w)
        *w = win.right - win.left;
    if (h)
        *h = win.top - win.bottom;
    return win.visible;
}

// At the demo airport with xPilot online, no bridge (an empty folder of its own as APPDATA), the
// plug-in's clock on xpsim's, and the panel's Follow the Greens section open.
class DropNoticeTest : public testsupport::PanelTest {
protected:
    testsupport::TempDir appdata;
    testsupport::ScopedEnv appdataEnv{"APPDATA", appdata.str()};

    void SetUp() override
    {
        PanelTest::SetUp();
        setWallClock(simWall);
        tallPanel();
        startPlugin();
        atDemoAirport();
        recordItems();
        ASSERT_TRUE(clickItem("Follow the Greens"));
        imgui_items::record(xpimgui::detail::cardContext(), true);
    }
    void TearDown() override
    {
        PanelTest::TearDown();
        setWallClock(nullptr);
        g_ftgOpVatWasOn = false;
    }
    // A reload, as a finished restore asks for, that takes the link down for good; frames until the
    // watch has declared the drop.
    void reloadDroppingTheLink()
    {
        xpsim::ReloadScript script;
        script.stallS = 3;
        script.clientDownS = -1;
        xpsim::setReloadScript(script);
        g_ftgOpVatWasOn = true;
        g_ftgNeedReload.store(true);
        for (int i = 0; i < 60 && !g_vatDropNotice; ++i)
            xpsim::runFrame(0.5f);
        xpsim::runFrame();  // the windows draw what the declaring frame decided
    }
    bool has(const char* label, const char* window)
    {
        ImGuiContext* ctx = std::string(window) == kCard ? xpimgui::detail::cardContext()
                                                         : xpimgui::detail::panelContext();
        imgui_items::Item item;
        return imgui_items::find(ctx, label, &item);
    }
    void press(const char* label, const char* window)
    {
        int x = 0, y = 0;
        ASSERT_TRUE(itemAt(label, &x, &y, false, window));
        xpsim::mouseMove(x, y);
        xpsim::runFrame();
        xpsim::click(x, y);
        xpsim::runFrame();
    }
};
}  // namespace

TEST_F(DropNoticeTest, TheCardAndThePanelTellOfTheLostLinkAndEitherButtonClosesIt)
{
    reloadDroppingTheLink();
    ASSERT_TRUE(g_vatDropNotice);
    int w = 0, h = 0;
    EXPECT_TRUE(shown(kCard, &w, &h));
    EXPECT_EQ(w, 460);
    EXPECT_EQ(h, 215);
    EXPECT_TRUE(shown("Stoplume"));
    EXPECT_TRUE(has("OK", kCard));
    EXPECT_TRUE(has("Dismiss##vat", "Stoplume"));

    press("OK", kCard);
    EXPECT_FALSE(g_vatDropNotice);
    EXPECT_FALSE(shown(kCard));
    EXPECT_FALSE(has("Dismiss##vat", "Stoplume"));

    reloadDroppingTheLink();  // the link is still down: the next reload's watch declares it again
    ASSERT_TRUE(g_vatDropNotice);
    ASSERT_TRUE(shown(kCard));
    press("Dismiss##vat", "Stoplume");
    EXPECT_FALSE(g_vatDropNotice);
    EXPECT_FALSE(shown(kCard));
    EXPECT_EQ(xpsim::reloadsPerformed(), 2);
    stopClean();
}
