// The FTG card: its texts in each state, built in an ImGui context of the test's own; then in the
// linked plug-in, every state's card and the panel beside it hold their content without clipping
// or scrolling, and "Reload Scenery" refused while another operation runs keeps the offer.
#include "core/clock.h"
#include "ftg/background_ops.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "net/service.h"
#include "net/slots.h"
#include "ui/ftg_card.h"
#include "ui_fixture.h"
#include "net_state.h"
#include "wait.h"

#include <gmock/gmock.h>
#include <imgui_internal.h>
#include <imgui_item_hooks.h>

#include <atomic>
#include <fstream>
#include <functional>

namespace {
// Checks the Follow the Greens card in two ways. FtgCardText writes a card state into the shared
// FTG and network globals through apply, builds the card once in an ImGui context of its own, and
// searches the logged text for the phrases that state must and must not show. FtgCardLayout starts
// the linked plug-in at the demo airport and drives its session through the request and active
// lists under g_netMtx. It then inspects the real card and panel windows: their sizes, any
// overflow, where the buttons sit, and what pressing them changes. The fixtures share these
// globals, so each TearDown sets them back before the next test runs.
const char* const kCardTitle = "Follow the Greens";

// The state a card shows, set by the test.
struct CardState {
    bool dropNotice = false;
    // sess goes into g_ftgSess. The cases use 0 for no session, 1 for a request and 2 for a
    // controlled session.
    int sess = 0;
    // Both ICAOs default to the same airport. The EDDF case shows that a session differing from
    // the current airport yields the no-session text.
    std::string sessIcao = "ZDMO", curIcao = "ZDMO", reqBy;
    int cutState = 0;
    bool launcherOwns = false, awaitAccept = false, reloadPending = false, busy = false;
};

// Copies a CardState into the globals the card reads and fixes the rest to known values: no
// reconnect asked, reload airport ZDMO, auto-accept off and callsign DLH4AB. The network fields
// are written under g_netMtx, the lock the layout tests also take for them.
void apply(const CardState& s)
{
    g_vatDropNotice = s.dropNotice;
    g_vatReconnectAsked = false;
    g_ftgSess.store(s.sess);
    g_ftgSessIcao = s.sessIcao;
    g_curIcao = s.curIcao;
    g_ftgState = s.cutState;
    g_ftgLauncherOwns = s.launcherOwns;
    g_ftgAwaitAccept = s.awaitAccept;
    g_ftgReloadPending.store(s.reloadPending);
    g_ftgReloadIcao = "ZDMO";
    g_ftgBusy.store(s.busy);
    g_ftgAutoAccept = 0;
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_callsign = "DLH4AB";
    g_netFtgReqBy = s.reqBy;
    g_ftgListsSet = true;
}

// Everything the card's builder writes in one frame, in a context of the test's own.
std::string cardText()
{
    // The current context is saved and restored at the end, so building the card here leaves
    // whichever context was current, such as the plug-in's, current again.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // No ini file is loaded or saved, so window positions from earlier runs cannot change the
    // layout.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(500, 424);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // ImGui needs the font atlas built before NewFrame. Only the building matters; the pixels are
    // not used.
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("StoplumeFTG", nullptr, ImGuiWindowFlags_NoTitleBar);
    // From here on, the text of every item the builder submits is captured in the context's
    // LogBuffer.
    ImGui::LogToBuffer();
    ftgDialogUI();
    // Copied out before End and DestroyContext, since destroying the context frees the buffer.
    std::string text = ctx->LogBuffer.c_str();
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(prev);
    return text;
}

class FtgCardText : public ::testing::Test {
protected:
    // Resets through apply, then empties what apply sets to a value. The current ICAO, the
    // callsign and the requester all end empty, leaving no session, no pending reload and no busy
    // operation.
    void TearDown() override
    {
        apply(CardState{});
        g_ftgSess.store(0);
        g_ftgReloadPending.store(false);
        g_ftgBusy.store(false);
        g_curIcao.clear();
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign.clear();
        g_netFtgReqBy.clear();
        g_ftgListsSet = true;
    }
};
}  // namespace

TEST_F(FtgCardText, EachStateShowsItsTexts)
{
    struct Case {
        const char* name;
        CardState state;
        std::vector<std::string> has, hasNot;
    };
    // Starts from the CardState defaults and changes only what a case needs; the controlled case,
    // for example, only sets sess to 2.
    auto st = [](auto set) {
        CardState s;
        set(s);
        return s;
    };
    const std::string ask = "requests to guide your taxi with green centreline lights: follow the lit greens ahead of "
                            "you - no greens (or a red stop bar) means STOP.";
    // Each phrase is matched as a substring of the whole log. A has entry such as Accept is
    // therefore also met by Accept & Reload Scenery, and a hasNot entry such as Reload rules out
    // every label that contains it.
    const std::vector<Case> cases = {
        {"drop notice before a session",
         st([](CardState& s) {
             // The drop notice takes precedence over the controlled session here: its texts show,
             // and the session's Cancel does not.
             s.dropNotice = true;
             s.sess = 2;
         }),
         {"VATSIM CONNECTION LOST", "The scenery reload dropped your", "ATC cannot see you", "OK", "ZDMO"},
         {"Cancel"}},
        {"controlled", st([](CardState& s) { s.sess = 2; }), {"Stoplume - FTG", "ZDMO", "Cancel"}, {"Reject", "Reload"}},
        {"restore offered",
         st([](CardState& s) { s.reloadPending = true; }),
         {"FTG OFF - cancelled by ATC",
          "ATC has cancelled your FTG. Click Reload Scenery when you are ready to revert to the original taxiway "
          "lighting.",
          "The reload takes ~1 minute and briefly freezes X-Plane; xPilot may disconnect.", "Reload Scenery", "Later"},
         {"still running"}},
        {"restore offered while an operation runs",
         st([](CardState& s) {
             // Busy replaces the reload explanation with the note that another operation runs,
             // while the Reload Scenery button still shows.
             s.reloadPending = true;
             s.busy = true;
         }),
         {"Another scenery operation is still running - Reload Scenery works once it is done.", "Reload Scenery"},
         {"The reload takes"}},
        {"request with a cut offered",
         st([](CardState& s) { s.sess = 1; }),
         {"ATC " + ask, "Accept & Reload Scenery", "Full effect - the airport's default taxiway lights go dark first.",
          "Instant - the greens light up on top of the default taxiway lighting.", "Auto-accept FTG requests",
          "You will be asked every time.", "Accept", "Reject"},
         {"already FTG-ready", "accepting..."}},
        {"request at an airport cut already",
         st([](CardState& s) {
             s.sess = 1;
             // cutState 1 marks the airport as already cut. The named requester also replaces ATC
             // at the start of the request sentence.
             s.cutState = 1;
             s.reqBy = "ZDMO_GND";
         }),
         {"ZDMO_GND " + ask, "This airport is already FTG-ready - accepting is instant.", "Accept", "Reject"},
         {"Accept & Reload Scenery", "Full effect"}},
        {"request at an airport the launcher owns",
         st([](CardState& s) {
             s.sess = 1;
             s.launcherOwns = true;
         }),
         {"This airport is already FTG-ready - accepting is instant."},
         {"Accept & Reload Scenery"}},
        {"an accept waiting for ATC",
         st([](CardState& s) {
             s.sess = 1;
             // While an accept awaits ATC, only accepting... shows; Reject and the auto-accept
             // choice are hidden.
             s.awaitAccept = true;
         }),
         {"accepting..."},
         {"Reject", "Auto-accept FTG requests"}},
        {"a request for another airport",
         st([](CardState& s) {
             s.sess = 1;
             s.sessIcao = "EDDF";
         }),
         {"(no active FTG session)"},
         {"Reject"}},
        {"nothing", CardState{}, {"(no active FTG session)"}, {"Stoplume - FTG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.state);
        // Every case builds in a fresh context, so nothing from the previous case's frame carries
        // over.
        const std::string text = cardText();
        for (const std::string& t : c.has)
            EXPECT_NE(text.find(t), std::string::npos) << "missing '" << t << "' in:\n" << text;
        for (const std::string& t : c.hasNot)
            EXPECT_EQ(text.find(t), std::string::npos) << "unexpected '" << t << "' in:\n" << text;
    }
}

namespace {
// Converts the simulator's wall clock to std::time_t for setWallClock, so the plug-in's time
// follows xpsim until TearDown unsets it.
std::time_t simWall()
{
    return static_cast<std::time_t>(xpsim::wallClock());
}

// Atomic because the restore runs on a background thread while the test thread polls the flag.
std::atomic<bool> s_restoreRan{false};
// Installed as g_ftgOps.restoreFile in the reload test. It touches no file, records that it ran
// and reports success with a fixed message.
ftg::OpResult fakeRestore(const std::string&, const std::string&, bool)
{
    s_restoreRan = true;
    ftg::OpResult r;
    r.ok = true;
    r.msg = "restored by the test";
    return r;
}

// The linked plug-in at the demo airport with the panel's Follow the Greens section open.
class FtgCardLayout : public testsupport::PanelTest {
protected:
    // The plug-in starts only after the clock and the tall panel are in place. Item recording
    // begins before the click that opens the Follow the Greens section, and the card's context is
    // recorded too, so press and overflow can find its items. The xPilot callsign dataref matches
    // the callsign setLists uses.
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
        g_ftgAutoAccept = 0;
        xpsim::setBytes("xpilot/login/callsign", "DLH4AB");
    }
    // Puts back the real scenery operations that fakeRestore may have replaced. The wall clock is
    // unset only after the base TearDown has run.
    void TearDown() override
    {
        g_ftgBusy.store(false);
        g_ftgOps = sceneryOperations();
        PanelTest::TearDown();
        setWallClock(nullptr);
    }
    // Replaces both lists under g_netMtx. A list holding DLH4AB concerns this aircraft: in
    // requests it brings the request card, in active the controlled bar.
    static void setLists(std::vector<std::string> requests, std::vector<std::string> active)
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = "DLH4AB";
        g_netFtgRequests = std::move(requests);
        g_netFtgActive = std::move(active);
        g_ftgListsSet = true;
    }
    // The top edge lies above the bottom, so the height is top minus bottom. A window that is not
    // found counts as not shown and leaves w and h untouched.
    static bool cardShown(int* w = nullptr, int* h = nullptr)
    {
        xpsim::WindowInfo win;
        if (!xpsim::windowInfo(kCardTitle, &win))
            return false;
        if (w)
            *w = win.right - win.left;
        if (h)
            *h = win.top - win.bottom;
        return win.visible;
    }
    // What of a window's content lies beyond its edges, in words; empty when it all fits. The
    // panel is long by design: only its width counts there.
    static std::string overflow(ImGuiContext* ctx, const char* name, bool tall = false)
    {
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        std::string out;
        if (!w) {
            out = "no window";
        } else {
            // Vertical checks apply only when tall is false; any scroll range or a vertical
            // scrollbar is reported.
            if (!tall && (w->ScrollMax.y > 0 || w->ScrollbarY))
                out += "scrolls by " + std::to_string(w->ScrollMax.y) + "; ";
            // The usable width is the window width less the padding on both sides, with half a
            // pixel allowed for float rounding. For example, a 500 wide window with padding 8
            // holds content up to 484.5.
            const float inner = w->Size.x - 2 * ctx->Style.WindowPadding.x;
            if (w->ContentSize.x > inner + 0.5f)
                out += "content " + std::to_string(w->ContentSize.x) + " wide in " + std::to_string(inner) + "; ";
            // Items without a label are skipped. A labelled item whose box ends past the width, or
            // past the height when tall is false, is reported with its end point, such as 'Cancel'
            // ends at 512.000000,30.000000.
            for (const imgui_items::Item& i : imgui_items::lastFrame(ctx))
                if (!i.label.empty() && ((!tall && i.bb.Max.y > w->Size.y + 0.5f) || i.bb.Max.x > w->Size.x + 0.5f))
                    out += "'" + i.label + "' ends at " + std::to_string(i.bb.Max.x) + "," + std::to_string(i.bb.Max.y) +
                           "; ";
        }
        // The previous context is made current again, as in cardText.
        ImGui::SetCurrentContext(prev);
        return out;
    }
    static std::vector<std::pair<std::string, std::string>> postQueue() { return testsupport::queuedPosts(); }
    static void clearPostQueue() { testsupport::clearQueuedPosts(); }
    // Moves onto the item and runs a frame before clicking, so ImGui sees the hover before the
    // press, then runs one more frame for the click to act. The label is looked up in the card
    // window only, and a label that is not found fails the test.
    void press(const char* label, bool before = false)
    {
        int x = 0, y = 0;
        ASSERT_TRUE(itemAt(label, &x, &y, before, kCardTitle));
        xpsim::mouseMove(x, y);
        xpsim::runFrame();
        xpsim::click(x, y);
        xpsim::runFrame();
    }
};
}  // namespace

TEST_F(FtgCardLayout, EveryCardAndThePanelBesideItHoldTheirContent)
{
    struct Case {
        const char* name;
        std::function<void()> enter;
        int w, h;
    };
    // The order matters. The third case empties both lists after the second made the session
    // active, which ends it and, with the manifest below, offers the restore. The fourth shows the
    // end card directly while an operation is marked busy.
    const std::vector<Case> cases = {
        {"request", [] { setLists({"DLH4AB"}, {}); }, kFtgCardReqW, kFtgCardReqH},
        {"controlled bar", [] { setLists({}, {"DLH4AB"}); }, kFtgCardBarW, kFtgCardBarH},
        {"restore offered as ATC ends the session", [] { setLists({}, {}); }, kFtgCardEndW, kFtgCardEndH},
        {"restore offered while an operation runs",
         [] {
             g_ftgBusy.store(true);
             g_ftgCard.show(kFtgCardEndW, kFtgCardEndH);
         },
         kFtgCardEndW, kFtgCardEndH},
    };
    // the plug-in's cut of the airport, so that the end of the session offers its restore
    std::ofstream(tree.pluginDir + "/ftg_manifest.json")
        << R"([{"icao": "ZDMO", "owner": "plugin", "file": ")" << tree.root << R"(/gone/apt.dat"}])";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter();
        // Three frames let the list change reach the card before it is measured.
        xpsim::runFrames(3);
        int w = 0, h = 0;
        ASSERT_TRUE(cardShown(&w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(overflow(xpimgui::detail::cardContext(), "StoplumeFTG"), "");
        // The panel is checked with tall set, so only its width counts.
        EXPECT_EQ(overflow(xpimgui::detail::panelContext(), "Stoplume", true), "");
        xpsim::WindowInfo card, panel;
        ASSERT_TRUE(xpsim::windowInfo(kCardTitle, &card));
        ASSERT_TRUE(xpsim::windowInfo("Stoplume", &panel));
        // True when the card overlaps the top 60 units of the panel: the rectangles meet
        // horizontally and the card rises above that band's lower edge. With the panel top at
        // 1060, a card spanning 900 to 1030 overlaps; one that tops out at 990 does not.
        const bool overHeader = card.left < panel.right && card.right > panel.left && card.bottom < panel.top &&
                                card.top > panel.top - 60;
        // Only cards taller than the controlled bar are held to this.
        if (c.h > kFtgCardBarH) {
            EXPECT_FALSE(overHeader) << "the card covers the panel's title and airport line";
        }
    }
    g_ftgBusy.store(false);
    stopClean();
}

TEST_F(FtgCardLayout, ReloadSceneryRefusedWhileAnOperationRunsKeepsTheOffer)
{
    // The offer is set up by hand: the fake restore, the pending flag, the airport, the file and
    // the end card.
    g_ftgOps.restoreFile = fakeRestore;
    s_restoreRan = false;
    g_ftgReloadPending.store(true);
    g_ftgReloadIcao = "ZDMO";
    g_ftgReloadFile = "/nowhere/apt.dat";
    g_ftgCard.show(kFtgCardEndW, kFtgCardEndH);
    // Busy is set once the card is up, so only the press meets the running operation.
    g_ftgBusy.store(true);  // another operation runs
    xpsim::runFrames(2);
    press("Reload Scenery");
    xpsim::runFrames(2);
    EXPECT_TRUE(g_ftgReloadPending.load()) << "the offer stays";
    EXPECT_TRUE(cardShown());
    EXPECT_EQ(ftgStatus(), "restore of ZDMO refused - another scenery operation is still running");
    EXPECT_FALSE(s_restoreRan.load());

    g_ftgBusy.store(false);  // it finished
    press("Reload Scenery");
    // The restore runs on the background thread. The wait needs both the busy flag cleared and the
    // restore recorded.
    EXPECT_TRUE(testsupport::waitUntil([] { return !g_ftgBusy.load() && s_restoreRan.load(); },
                                       "the restore on the background thread"));
    // Two more frames let the card react to the finished restore before it is checked as closed.
    xpsim::runFrames(2);
    EXPECT_TRUE(s_restoreRan.load());
    EXPECT_FALSE(g_ftgReloadPending.load());
    EXPECT_FALSE(cardShown());
    stopClean();
}

TEST_F(FtgCardLayout, TheRequestCardsChoiceSavesOnlyAChangeAndRejectClosesIt)
{
    const std::string file = tree.pluginDir + "/resources/settings.json";
    auto settingsText = [&] {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    setLists({"DLH4AB"}, {});
    xpsim::runFrames(3);
    ASSERT_TRUE(cardShown());
    // Snapshot taken while auto-accept is still off. Both cases compare against this same
    // snapshot.
    const std::string before = settingsText();
    // the combo reports a click on the item already chosen as a choice
    struct Case {
        const char* item;
        int autoAccept;
        bool saved;
    };
    // Off is already chosen, so picking it changes nothing and writes nothing. Accept sets
    // auto-accept to 2 and rewrites the file.
    for (const Case& c : {Case{"Off - ask me every time", 0, false}, Case{"Accept", 2, true}}) {
        SCOPED_TRACE(c.item);
        press("Accept & Reload Scenery", true);  // the combo laid out before the first button
        press(c.item);                         // in the list, laid out before the buttons
        xpsim::runFrames(2);
        EXPECT_EQ(g_ftgAutoAccept, c.autoAccept);
        EXPECT_EQ(settingsText() != before, c.saved);
    }
    // The saved choice appears in the file under its JSON key.
    EXPECT_THAT(settingsText(), ::testing::HasSubstr("\"ftg_autoaccept\": 2"));

    press("Reject");
    EXPECT_FALSE(cardShown());
    EXPECT_EQ(ftgStatus(), "FTG declined");
    // Reset by hand because this fixture's TearDown leaves auto-accept alone.
    g_ftgAutoAccept = 0;
    stopClean();
}

TEST_F(FtgCardLayout, CancelOnTheControlledBarSendsNothingWithoutACallsign)
{
    setLists({}, {"DLH4AB"});
    xpsim::runFrames(3);
    // The active list has made this a controlled session, value 2.
    ASSERT_EQ(g_ftgSess.load(), 2);
    // Status and post queue are emptied, so only what Cancel does is seen.
    ftgSetStatus("");
    clearPostQueue();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign.clear();  // the link's callsign is gone; the session has not seen it yet
    }
    press("Cancel");
    // Without a callsign, Cancel neither changes the status nor queues a post.
    EXPECT_EQ(ftgStatus(), "");
    EXPECT_TRUE(postQueue().empty());

    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = "DLH4AB";
    }
    // With the callsign back, Cancel queues a refusal to the airport's respond endpoint and shows
    // the cancelling status.
    press("Cancel");
    EXPECT_EQ(ftgStatus(), "cancelling FTG...");
    EXPECT_THAT(postQueue(), ::testing::ElementsAre(std::make_pair(std::string("/api/ftg/ZDMO/respond"),
                                                                   std::string(R"({"accept":false,"callsign":"DLH4AB"})"))));
    stopClean();
}
