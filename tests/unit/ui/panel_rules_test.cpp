// The panel's rules by state: its server and status lines, the contribution list's rows and what a
// row's click does, the key help, sentence text that stays inside the panel, and the room the
// contributor's list keeps.
#include "core/net_dirty.h"
#include "core/sim_state.h"
#include "lights/hold.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/service.h"
#include "net/worker.h"
#include "scene/apply_net.h"
#include "scene/edit_camera.h"
#include "ui_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <mutex>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::PanelTest;

namespace {
const std::string kCode = "0123456789abcdef0123456789abcdef";

Hold hold(const std::string& id, const std::string& name, double north)
{
    Hold h;
    h.id = id;
    h.name = name;
    h.nodes = {{47.26 + north, 11.34}, {47.26 + north, 11.3404}};
    h.hasFace = true;
    return h;
}

class PanelRulesTest : public PanelTest {
protected:
    void TearDown() override
    {
        PanelTest::TearDown();
        g_contribMode = false;
        g_selBarId.clear();
        g_selNodeIdx = 0;
        g_uiSel = -1;
        g_holds.clear();
        g_curControllers.clear();
        g_curStatus.clear();
        g_curIhp.clear();
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode.clear();
        g_postQueue.clear();
    }
    void scrollToEnd()
    {
        int x = 0, y = 0;
        xpsim::windowPoint("Stoplume", 280, 330, &x, &y);
        xpsim::wheel(x, y, 0, -80);
        xpsim::runFrames(2);
    }
    // The labels of the items inside the contribution list, in the order shown.
    std::vector<std::string> listRows()
    {
        std::vector<std::string> rows;
        ImGuiWindow* list = panelWindow("slm-list");
        if (!list)
            return rows;
        for (const imgui_items::Item& i : imgui_items::lastFrame(xpimgui::detail::panelContext()))
            if (!i.label.empty() && list->Rect().Contains(i.bb.GetCenter()))
                rows.push_back(i.label);
        return rows;
    }
    // The labels of the rows the contribution list shows selected (in the highlight's colour, with
    // the pointer away) in a frame of the builder's own.
    std::vector<std::string> selectedRows()
    {
        std::vector<Drawn> drawn;
        panelText(&drawn);
        const ImGuiContext* ctx = xpimgui::detail::panelContext();
        const ImU32 highlight = ImGui::ColorConvertFloat4ToU32(ctx->Style.Colors[ImGuiCol_Header]);
        std::vector<std::string> rows;
        for (const std::string& row : listRows()) {
            imgui_items::Item item;
            imgui_items::find(xpimgui::detail::panelContext(), row, &item);
            for (const Drawn& d : drawn)
                for (const auto& [box, colour] : d.rects)
                    if (colour == highlight && box.Contains(item.bb.GetCenter()) && !contains(rows, row))
                        rows.push_back(row);
        }
        return rows;
    }
    static bool contains(const std::vector<std::string>& v, const std::string& s)
    {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};
}  // namespace

// The server line by the link's state and the aircraft's height, and the status line by height,
// VATSIM client, forced link, contribution mode and controllers.
TEST_F(PanelRulesTest, ServerAndStatusLinesFollowTheirState)
{
    startPlugin();
    // a state text in its colour, where it follows `before`
    struct Shade {
        const char* before;
        const char* text;
        const char* colour;
    };
    struct Case {
        const char* what;
        bool serverOn, low, live, everOk, client, forced, contrib;
        const char* controllers;
        std::vector<std::string> shown, notShown;
        std::vector<Shade> shades;
    };
    const char* kStandby = "Standby mode (Altitude > 1000 ft AGL)";
    const char* kForcing = "Forcing connection - bars shown despite no detected VATSIM link.";
    const char* kHidden = "Not on VATSIM - bars hidden in the sim (list below is still live).";
    const char* kOff = "Lights are not controlled (OFF).";
    const std::string on = "Server: 127.0.0.1 [connected]", connecting = "Server: 127.0.0.1 [connecting...]",
                      standby = "Server: 127.0.0.1 [standby]", off = "Server: 127.0.0.1 [off]";
    const char* kServer = "Server: 127.0.0.1";
    const std::vector<Case> cases{
        {"link off", false, true, true, true, true, false, false, "", {off}, {on}, {{kServer, "[off]", "grey"}}},
        {"low, last request ok", true, true, true, false, true, false, false, "", {on}, {off},
         {{kServer, "[connected]", "green"}}},
        {"low, last request failed", true, true, false, true, true, false, false, "", {connecting}, {on},
         {{kServer, "[connecting...]", "amber"}}},
        {"high, a cycle once ok", true, false, false, true, true, false, false, "", {on}, {standby},
         {{kServer, "[connected]", "green"}}},
        {"high, never a cycle", true, false, true, false, true, false, false, "", {standby}, {on},
         {{kServer, "[standby]", "grey"}}},
        {"high", true, false, true, true, true, false, false, "EDDF_TWR", {kStandby}, {"Controlled by", kOff},
         {{"", kStandby, "grey"}}},
        {"high, contributing", true, false, true, true, true, false, true, "EDDF_TWR", {}, {kStandby, "Controlled by"}, {}},
        {"low, forced, no client", true, true, true, true, false, true, false, "EDDF_TWR", {kForcing, "VATSIM: [forced]"},
         {kHidden, "Controlled by"}, {{"VATSIM:", "[forced]", "amber"}, {"", kForcing, "amber"}}},
        {"low, no client", true, true, true, true, false, false, false, "EDDF_TWR", {kHidden, "VATSIM: [not connected]"},
         {kForcing, "Controlled by"}, {{"VATSIM:", "[not connected]", "grey"}, {"", kHidden, "grey"}}},
        {"low, no client, contributing", true, true, true, true, false, false, true, "", {kOff}, {kHidden},
         {{"", kOff, "grey"}}},
        {"low, client, forced too", true, true, true, true, true, true, false, "", {kOff, "VATSIM: [connected]"},
         {kForcing, "[forced]"}, {{"VATSIM:", "[connected]", "green"}}},
        {"low, controlled", true, true, true, true, true, false, false, "EDDF_TWR", {"Controlled by EDDF_TWR", "Night mode"},
         {kOff, kStandby}, {{"", "Controlled by EDDF_TWR", "green"}, {"EDDF_TWR", "Night mode", "text"}}},
    };
    for (const Case& c : cases) {
        g_serverOn = c.serverOn;
        g_serverHost = "127.0.0.1";
        xpsim::setFloat("sim/flightmodel/position/y_agl", c.low ? 10.0f : 400.0f);
        xpsim::setInt("xpilot/login/status", c.client ? 1 : 0);
        xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", -12.0f);
        g_forceConn = c.forced;
        g_contribMode = c.contrib;
        g_curControllers = c.controllers;
        xpsim::runFrames(3);  // the flight loop reads the height and the client
        g_netLive = c.live;
        g_netLastEpoch = c.everOk ? static_cast<long long>(wallNow()) - 2 : 0;
        const std::string text = panelText();
        for (const std::string& s : c.shown)
            EXPECT_THAT(text, HasSubstr(s)) << c.what;
        for (const std::string& s : c.notShown)
            EXPECT_THAT(text, Not(HasSubstr(s))) << c.what;
        for (const Shade& s : c.shades)
            EXPECT_EQ(colourOf(s.text, s.before), s.colour) << c.what << ": " << s.text;
    }
    stopClean();
}

// The contribution list shows every hold but the IHP rows, by name; a row's click selects the row,
// makes a bar (never a per-node row) the edited bar and tells the editor so, and points the camera.
TEST_F(PanelRulesTest, ContributionListRowsAndTheirClicks)
{
    startPlugin();
    g_holds.push_back(hold("B2", "Zulu", 0));
    Hold b1 = hold("B1", "Alpha", 0.001);
    b1.runways = "09";
    b1.ihpMode = 1;
    g_holds.push_back(std::move(b1));
    g_holds.push_back(hold("B1__rev", "", 0.001));
    Hold ihp = hold("B1#ihp", "", 0.001);
    ihp.isIhpRow = true;
    ihp.parentBarId = "B1";
    g_holds.push_back(std::move(ihp));
    Hold rel = hold("R1", "Rel one", 0.002);
    rel.perNodeRow = true;
    rel.isRel = true;
    g_holds.push_back(std::move(rel));
    g_contribMode = true;
    g_serverOn = true;  // posts are queued only with the link on; no worker runs to send them
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode = kCode;
    }
    recordItems();
    scrollToEnd();
    EXPECT_EQ(listRows(), (std::vector<std::string>{"RWY 09   (Alpha)##B1", "B1__rev##B1__rev", "Rel one##R1",
                                                    "Zulu##B2"}));
    EXPECT_THAT(panelText(), HasSubstr("Stop bars: 2  (click a row to view it in the sim)")) << "bars only";

    struct Case {
        const char* row;
        int uiSel;
        const char* selBar;  // after the click
        int selNode;         // from 3 before it
        bool posted;
    };
    for (const Case& c : std::vector<Case>{{"Zulu##B2", 0, "B2", 0, true},
                                           {"Rel one##R1", 4, "B2", 3, false},
                                           {"B1__rev##B1__rev", 2, "B1__rev", 0, true}}) {
        g_selNodeIdx = 3;
        releaseFocusCamera();
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_postQueue.clear();
        }
        ASSERT_TRUE(clickItem(c.row)) << c.row;
        EXPECT_EQ(g_uiSel, c.uiSel) << c.row;
        EXPECT_EQ(selectedRows(), std::vector<std::string>{c.row}) << "the clicked row alone is shown selected";
        EXPECT_EQ(g_selBarId, c.selBar) << c.row;
        EXPECT_EQ(g_selNodeIdx, c.selNode) << c.row;
        EXPECT_TRUE(g_camActive) << c.row << ": the camera looks at the hold";
        std::lock_guard<std::mutex> lk(g_netMtx);
        const std::string id = std::string(c.row).substr(std::string(c.row).find("##") + 2);
        const std::vector<std::pair<std::string, std::string>> focus{
            {"/api/plugin/draft/" + kCode + "/plugin-focus", R"({"id":")" + id + R"("})"}};
        if (c.posted)
            EXPECT_EQ(g_postQueue, focus) << c.row;
        else
            EXPECT_TRUE(g_postQueue.empty()) << c.row;
    }
    releaseFocusCamera();
    stopClean();
}

// Both lists colour a hold by its lit state: red when its status key ("R1" for "R1#3") is lit, else
// amber when its IHP row is; the pilot's heading counts the amber bars only when there are some.
TEST_F(PanelRulesTest, ListRowsAndThePilotsHeadingFollowTheLitState)
{
    startPlugin();
    for (int i = 1; i <= 5; ++i)
        g_holds.push_back(hold("B" + std::to_string(i), "", 0.0005 * i));
    Hold rel = hold("R1#3", "", 0.003);
    rel.perNodeRow = true;
    rel.isRel = true;
    g_holds.push_back(std::move(rel));
    struct Case {
        const char* what;
        bool contrib;
        std::map<std::string, bool> status, ihp;
        const char* heading;
        std::vector<std::pair<const char*, const char*>> colours;  // row text, colour
    };
    const std::vector<Case> cases{
        {"pilot, none amber", false, {{"B1", true}, {"B2", true}, {"B4", true}, {"B5", false}}, {},
         "Lit (RED) stop bars: 3 / 5", {{"B1", "red"}, {"B4", "red"}, {"B5", "not drawn"}}},
        {"pilot, one amber", false, {{"B1", true}, {"B2", true}}, {{"B2", true}, {"B3", true}},
         "Lit stop bars: 2 RED, 1 AMBER / 5", {{"B2", "red"}, {"B3", "amber"}}},
        {"contributor", true, {{"R1", true}, {"B2", true}, {"B5", false}}, {{"B2", true}, {"B3", true}, {"B5", false}},
         "Stop bars: 5", {{"R1#3", "red"}, {"B2", "red"}, {"B3", "amber"}, {"B4", "text"}, {"B5", "text"}}},
    };
    for (const Case& c : cases) {
        g_contribMode = c.contrib;
        g_curStatus = c.status;
        g_curIhp = c.ihp;
        xpsim::runFrame();
        scrollToEnd();
        EXPECT_THAT(panelText(), HasSubstr(c.heading)) << c.what;
        for (const auto& [row, colour] : c.colours)
            EXPECT_EQ(colourOf(row), colour) << c.what << ": " << row;
    }
    stopClean();
}

// A click on another mode's button switches to it and has it posted; a click on the current one
// changes nothing. The hint below names what the current mode edits.
TEST_F(PanelRulesTest, ModeButtonsSwitchToAnotherModeAndShowItsHint)
{
    startPlugin();
    g_contribMode = true;
    g_authorMode = 0;
    recordItems();
    const std::vector<std::string> hints{"node arrows + arrow keys", "ruler + trace", "lead-on lines + trace"};
    struct Case {
        const char* button;
        int mode;
        bool posted;
    };
    for (const Case& c : std::vector<Case>{{"BAR", 0, false}, {"REL", 1, true}, {"REL", 1, false},
                                           {"LEAD", 2, true}, {"BAR", 0, true}}) {
        g_authorPush = false;
        ASSERT_TRUE(clickItem(c.button));
        EXPECT_EQ(g_authorMode.load(), c.mode) << c.button;
        EXPECT_EQ(g_authorPush.load(), c.posted) << c.button;
        const std::string text = panelText();
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(text.find(hints[std::size_t(m)]) != std::string::npos, m == c.mode) << c.button << ": " << hints[std::size_t(m)];
    }
    g_authorMode = 0;
    g_authorPush = false;
    stopClean();
}

// The key help says how the arrows move a node: along and across the bar's facing, not by the
// compass.
TEST_F(PanelRulesTest, KeyHelpSaysTheArrowsFollowTheBarsFacing)
{
    startPlugin();
    g_holds.push_back(hold("B1", "Alpha", 0));
    g_contribMode = true;
    g_selBarId = "B1";
    xpsim::runFrame();
    const std::string text = panelText();
    EXPECT_THAT(text, HasSubstr("Arrow keys - move the selected node 0.5 m along (Up/Down) or across (Left/Right) "
                                "the bar's facing"));
    EXPECT_THAT(text, Not(HasSubstr("N/S/E/W")));
    stopClean();
}

// Nothing the panel writes runs past its right edge, in the pilot's view or the contributor's with
// the edit camera on: ImGui's widest item of the window stays within its width.
TEST_F(PanelRulesTest, SentencesWrapInsideThePanel)
{
    startPlugin();
    g_holds.push_back(hold("B1", "Alpha", 0));
    xpsim::setFloat("sim/flightmodel/position/y_agl", 10.0f);
    for (const bool contrib : {false, true}) {
        g_contribMode = contrib;
        g_selBarId = contrib ? "B1" : "";
        if (contrib)
            edCamStart(47.26, 11.34);
        xpsim::runFrames(3);
        ImGuiWindow* w = panelWindow("Stoplume");
        ASSERT_NE(w, nullptr);
        EXPECT_LE(w->ContentSizeIdeal.x, w->ContentRegionRect.GetWidth() + 1.0f)
            << (contrib ? "contribution" : "pilot") << ": something runs past the right edge";
    }
    edCamStop();
    stopClean();
}

// The contributor's list keeps room for eight rows below two screens of controls (the panel
// scrolls), and the reload button stays below it.
TEST_F(PanelRulesTest, ContributionListKeepsRoomForItsRows)
{
    startPlugin();
    for (int i = 0; i < 20; ++i)
        g_holds.push_back(hold("B" + std::to_string(i), "Bar " + std::to_string(100 + i), 0.0005 * i));
    g_contribMode = true;
    recordItems();
    scrollToEnd();
    ImGuiWindow* list = panelWindow("slm-list");
    ASSERT_NE(list, nullptr);
    const ImGuiContext* ctx = xpimgui::detail::panelContext();
    const float row = ctx->FontSize + ctx->Style.ItemSpacing.y;
    EXPECT_GE(list->Size.y, 8 * row) << "rows of " << row;
    int x = 0, y = 0;
    EXPECT_TRUE(itemAt("Reload (re-detect airport + light objects)", &x, &y));
    stopClean();
}
