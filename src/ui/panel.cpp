// The control panel, top to bottom: header, update notice, airport line, scenery and publisher,
// server and VATSIM state, last refresh, status line, the editor's controls, the settings
// sections, the stop-bar lists and the manual reload.
#include "ui/panel.h"

#include "core/clock.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/taxi_trace.h"
#include "net/worker.h"
#include "scene/apply_net.h"
#include "scene/edit_camera.h"
#include "scene/taken_sync.h"
#include "ui/bridge_block.h"
#include "ui/editor_tools.h"
#include "ui/xp_imgui.h"

#include <algorithm>
#include <mutex>

namespace {
// aircraftLow compares with a strict less-than, so exactly 304.8 m counts as not low. serverLine
// and statusLine switch between their live and standby texts on this test.
constexpr double kLowAglM = 304.8;  // 1000 ft: below it the aircraft is "low"
// listHeight uses these row counts as floors. A list never gets shorter than this many text rows
// plus its child window's padding, even when the sections above take up all the space.
constexpr int kMinListRows = 2;     // the pilot's list keeps this many rows when the sections fill the panel
constexpr int kMinContribRows = 8;  // the contributor's list, which is worked with, this many (the panel scrolls)

// Builds an opaque packed colour (alpha fixed at 255) for the ftgBtnStyled colour arguments.
ImU32 rgb(int r, int g, int b)
{
    return IM_COL32(r, g, b, 255);
}

// Draws nothing until g_updateAvail is set. The version string is copied under g_netMtx, the lock
// that guards it, and the text is then drawn from the local copy.
void updateNotice()
{
    if (!g_updateAvail.load())
        return;
    std::string ver;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        ver = g_updateVer;
    }
    ImGui::TextColored(panelcol::kAmber, "Update available: v%s", ver.c_str());
    ImGui::SameLine();
    // Opens the downloads page under baseUrl() in the browser.
    if (ftgBtnPrimary("Get launcher", 130))
        net::openUrl(baseUrl() + ep::kPageDownloads);
}

// The three scenery values are copied under g_sceneryMtx in one block. choosePublisher takes that
// same mutex, so it can only be called from the combo below because the lock is no longer held by
// then.
void sceneryAndPublisher()
{
    std::string sig, chosen;
    std::vector<std::string> known;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        sig = g_scenerySig;
        chosen = g_scenerypublisher;
        known = g_knownPublishers;
    }
    if (!sig.empty())
        ImGui::TextDisabled("3rd-party scenery: %s", sig.c_str());
    else
        ImGui::TextDisabled("Scenery: built-in / gateway (no add-on detected)");
    ImGui::SetNextItemWidth(200);
    // An empty choice means the base map. Both the preview text and the "Base map" entry map it to
    // "", which is what choosePublisher receives.
    if (ImGui::BeginCombo("Publisher", chosen.empty() ? "Base map" : chosen.c_str())) {
        if (ImGui::Selectable("Base map", chosen.empty()))
            choosePublisher("");
        for (std::size_t i = 0; i < known.size(); ++i) {
            ImGui::PushID(int(i));  // names come from the service: ids of their own
            if (ImGui::Selectable(known[i].c_str(), known[i] == chosen))
                choosePublisher(known[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Select a publisher for this airport (Base map is for gateway sceneries)");
}

// This is false whenever no position is known yet. In that case the server line and the status
// line show their standby (high) texts.
bool aircraftLow()
{
    return g_havePos.load() && g_acAgl.load() < kLowAglM;
}

// Off is grey in either case. When low, the line turns green only on a live link and is amber
// while connecting. When high, it turns green once any refresh has happened (a non-zero epoch),
// else it shows standby.
void serverLine(bool low)
{
    ImGui::Text("Server: %s", g_serverHost.c_str());
    ImGui::SameLine();
    if (!g_serverOn.load())
        ImGui::TextColored(panelcol::kGrey, "[off]");
    else if (low)
        g_netLive.load() ? ImGui::TextColored(panelcol::kGreen, "[connected]")
                         : ImGui::TextColored(panelcol::kAmber, "[connecting...]");
    else
        g_netLastEpoch.load() != 0 ? ImGui::TextColored(panelcol::kGreen, "[connected]")
                                   : ImGui::TextColored(panelcol::kGrey, "[standby]");
}

// "[forced]" shows only while forcing is on and no link is detected. A detected link shows
// "[connected]" whatever the force flag says.
void vatsimLine()
{
    const bool conn = g_vatsimConn.load(), forced = g_forceConn.load();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("VATSIM:");
    ImGui::SameLine();
    if (forced && !conn)
        ImGui::TextColored(panelcol::kAmber, "[forced]");
    else if (conn)
        ImGui::TextColored(panelcol::kGreen, "[connected]");
    else
        ImGui::TextColored(panelcol::kGrey, "[not connected]");
    ImGui::SameLine();
    // The force button is disabled while a link is detected, so the flag can only be toggled when
    // there is no link.
    ImGui::BeginDisabled(conn);
    // The "###force" suffix keeps one ImGui id while the visible text switches between "Forcing"
    // and "Force connection", so the button's state survives the label change.
    if (ftgBtnAmber(forced ? "Forcing###force" : "Force connection###force"))
        g_forceConn.store(!g_forceConn.load());
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Use this when VATSIM connection is not detected or when you want to see\n"
                          "the Stoplume's lights without VATSIM connection.");
    ImGui::EndDisabled();
}

void lastRefresh()
{
    // An epoch of 0 means no refresh has happened yet. Otherwise the age is wallNow() minus that
    // epoch: with the clock at 1000 and the last refresh at 970, it reads "30s ago".
    const long long last = g_netLastEpoch.load();
    if (last == 0)
        ImGui::Text("Last refresh: never");
    else
        ImGui::Text("Last refresh: %llds ago", static_cast<long long>(wallNow()) - last);
}

// Above 1000 ft the line shows a standby text, or nothing in contribution mode. When low, the
// cases are tried in order: forced without a link, no link and not contributing, no controllers
// (OFF), and finally the controllers with their band name.
void statusLine(bool low)
{
    const bool conn = g_vatsimConn.load(), forced = g_forceConn.load(), contrib = g_contribMode.load();
    if (!low) {
        if (!contrib)
            ImGui::TextColored(panelcol::kGrey, "Standby mode (Altitude > 1000 ft AGL)");
        return;
    }
    if (forced && !conn) {
        wrappedColored(panelcol::kAmber, "Forcing connection - bars shown despite no detected VATSIM link.");
    } else if (!conn && !contrib) {
        wrappedColored(panelcol::kGrey, "Not on VATSIM - bars hidden in the sim (list below is still live).");
    } else if (g_curControllers.empty()) {
        ImGui::TextColored(panelcol::kGrey, "Lights are not controlled (OFF).");
    } else {
        ImGui::TextColored(panelcol::kGreen, "Controlled by %s", g_curControllers.c_str());
        // g_band is clamped to 0..2 before it indexes kBandName, so an out-of-range band shows the
        // name at the nearer end.
        ImGui::Text("%s mode", kBandName[std::clamp(g_band, 0, 2)]);
    }
}

// Declared ahead because contributionList uses it and is defined before it.
float listHeight(int minRows);

// The contribution and taxi-network editor switches, and in contribution mode the authoring mode,
// the selection, the key help and the editor tools (shown in standby too).
void contributionControls()
{
    // Indexed by the authoring mode's value, not by button order: 0 is BAR, 1 is REL, 2 is LEAD.
    static const char* const kHints[3] = {"node arrows + arrow keys", "ruler + trace", "lead-on lines + trace"};
    const bool contrib = g_contribMode.load(), editor = g_ftgEdMode.load();
    // There are three states. Contribution on shows the cancel button. Neither editor on shows
    // both start buttons. Only the taxi network editor on shows a note pointing to its own
    // controls.
    if (contrib) {
        if (ftgBtnDanger("BAR + LEAD-ON + REL contribution: ON (click to cancel)", 360))
            toggleContribMode();
    } else if (!editor) {
        ImGui::TextDisabled("Contribution mode:");
        if (ftgBtnPrimary("BAR + LEAD-ON + REL", 210))
            toggleContribMode();
        ImGui::SameLine();
        if (ftgBtnPrimary("Taxi network", 140))
            toggleFtgEditor();
    } else {
        wrappedColored(panelcol::kGreen, "Taxi network editor active - controls in Follow the Greens below.");
    }
    // The flag is read again rather than using contrib, so a toggle clicked just above already
    // decides this frame whether the authoring controls are drawn.
    if (!g_contribMode.load())
        return;
    wrappedColored(panelcol::kGreen, "Editing in browser - submit there to finish.");
    // Captured before the buttons, so the hint line shows the mode as it was at the frame's start.
    // A mode clicked this frame shows its hint on the next frame.
    const int atStart = std::clamp(g_authorMode.load(), 0, 2);
    // The screen order is BAR, LEAD, REL, while the mode values are 0, 2, 1. Each button carries
    // its own value.
    const std::pair<const char*, int> buttons[3] = {{"BAR", 0}, {"LEAD", 2}, {"REL", 1}};
    for (int i = 0; i < 3; ++i) {
        const int mode = buttons[i].second;
        const bool current = g_authorMode.load() == mode;
        if (i > 0)
            ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, current ? panelcol::kModeBlue : panelcol::kModeDark);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, current ? panelcol::kModeBlue : panelcol::kModeHover);
        const bool clicked = ImGui::Button(buttons[i].first, ImVec2(70, 0));
        ImGui::PopStyleColor(2);
        // Clicking the current mode does nothing. A change stores the mode, flags it for pushing,
        // marks the markers dirty, and stops the trace when switching to BAR (0).
        if (clicked && !current) {
            g_authorMode.store(mode);
            g_authorPush.store(true);
            g_markersDirty = true;
            if (mode == 0)
                trStop();
        }
    }
    ImGui::TextDisabled("%s", kHints[atStart]);
    // Picks the first hold with the selected id that has at least one node. The node count below
    // needs at least one node, and the index is shown 1-based: index 0 of 4 nodes reads "node
    // 1/4".
    const Hold* sel = nullptr;
    for (const Hold& h : g_holds)
        if (!sel && h.id == g_selBarId && !h.nodes.empty())
            sel = &h;
    if (sel)
        ImGui::Text("Selected bar %s  \xC2\xB7  node %d/%d", sel->id.c_str(), g_selNodeIdx + 1, int(sel->nodes.size()));
    else
        ImGui::TextDisabled("Click a bar in the editor to select it.");
    // The key help shows only in BAR mode. The amber-row slide line appears only when the selected
    // bar has a non-zero ihpMode.
    if (g_authorMode.load() == 0) {
        ImGui::TextDisabled("Keybindings:");
        wrappedBullet("Arrow keys - move the selected node 0.5 m along (Up/Down) or across (Left/Right) the bar's facing");
        wrappedBullet("Tab - next node of the selected bar");
        if (sel && sel->ihpMode != 0)
            wrappedBullet("Ctrl+Alt+Left/Right - slide the amber row 0.25 m along the bar");
        wrappedBullet("Click a bar in the editor - select it (camera flies to it)");
    }
    // The editor tools are left out while the taxi network editor is on.
    if (!g_ftgEdMode.load())
        edToolsUI();
}

// A click on a row of the contribution list: the row is selected, a bar becomes the edited bar
// (and the editor page selects it too), and the camera looks at the hold.
void contributionRowClicked(int index)
{
    // index is a position in g_holds. Every row becomes the UI selection, but only a non-per-node
    // row becomes the edited bar and resets its node index to 0.
    const Hold& h = g_holds[std::size_t(index)];
    g_uiSel = index;
    if (!h.perNodeRow) {
        g_selBarId = h.id;
        g_selNodeIdx = 0;
        g_markersDirty = true;
        std::string code;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            code = g_contribCode;
        }
        // The focus message is posted only in contribution mode, with a non-empty contribution
        // code (copied under g_netMtx) and a non-empty hold id.
        if (g_contribMode.load() && !code.empty() && !h.id.empty())
            netPost(ep::pluginDraftPost(code, "plugin-focus"), compactDump(nlohmann::json{{"id", h.id}}));
    }
    focusCameraOnHold(h);
}

// What the lists and the airport line are made of: the hold list and the tables they read. A list
// is built again only when one of them changed, so that a frame draws the rows it shows and no more.
struct ListKey {
    // The generation alone would miss some changes. The data pointer and the size also catch a
    // reallocated or resized hold vector, which matters because the pilot list caches pointers
    // into it. The two table sizes catch entries added to or removed from the status and IHP
    // tables.
    unsigned long long gen = 0;
    const Hold* data = nullptr;
    std::size_t size = 0, status = 0, ihp = 0;
    bool operator==(const ListKey& o) const
    {
        return gen == o.gen && data == o.data && size == o.size && status == o.status && ihp == o.ihp;
    }
};

ListKey listKeyNow()
{
    return {g_holdListGen, g_holds.data(), g_holds.size(), g_curStatus.size(), g_curIhp.size()};
}

// A list's rows as last built, with the key they were built for (none yet: gen is never ~0).
template <typename Rows>
struct ListCache {
    // A generation of ~0 never occurs, so the first call always rebuilds.
    ListKey key{~0ull};
    int bars = 0;
    Rows rows;
};

int countBars(const std::vector<Hold>& holds)
{
    int bars = 0;
    for (const Hold& h : holds)
        bars += isBar(h) ? 1 : 0;
    return bars;
}

// The contribution list: every hold but the IHP rows, by name, as selectable rows that select the
// bar and fly the camera to it.
void contributionList()
{
    // The cached rows are indices into g_holds, not pointers. IHP rows are left out and the rest
    // are sorted by display name. std::sort is not stable, so the order of equal names is
    // unspecified.
    static ListCache<std::vector<int>> s_list;
    if (!(s_list.key == listKeyNow())) {
        s_list.key = listKeyNow();
        s_list.bars = countBars(g_holds);
        std::vector<int>& rows = s_list.rows;
        rows.clear();
        for (std::size_t i = 0; i < g_holds.size(); ++i)
            if (!g_holds[i].isIhpRow)
                rows.push_back(int(i));
        std::sort(rows.begin(), rows.end(), [](int a, int b) {
            return displayName(g_holds[std::size_t(a)]) < displayName(g_holds[std::size_t(b)]);
        });
    }
    const std::vector<int>& rows = s_list.rows;
    ImGui::Text("Stop bars: %d  (click a row to view it in the sim)", s_list.bars);
    // The child takes the space left above the reload button, but never less than eight rows.
    ImGui::BeginChild("slm-list", ImVec2(0, listHeight(kMinContribRows)), true);
    int clicked = -1;
    // The clipper submits only the visible rows. With 500 rows and about 15 in view, only about 15
    // Selectables are built each frame.
    ImGuiListClipper clip;
    clip.Begin(int(rows.size()));
    while (clip.Step())
        for (int k = clip.DisplayStart; k < clip.DisplayEnd; ++k) {
            const int i = rows[std::size_t(k)];
            const Hold& h = g_holds[std::size_t(i)];
            // Colours are looked up every frame rather than cached. Red comes from the status
            // table under statusKeyOf(id), amber from the IHP table under the raw id, and red wins
            // when both are set.
            auto s = g_curStatus.find(statusKeyOf(h.id));
            auto ihp = g_curIhp.find(h.id);
            const bool red = s != g_curStatus.end() && s->second;
            const bool amber = !red && ihp != g_curIhp.end() && ihp->second;
            if (red || amber)
                ImGui::PushStyleColor(ImGuiCol_Text, red ? panelcol::kRed : panelcol::kAmber);
            // The "##" suffix makes each row's ImGui id unique per hold, even when two labels read
            // the same.
            if (ImGui::Selectable((rowLabel(h) + "##" + h.id).c_str(), g_uiSel == i))
                clicked = i;
            if (red || amber)
                ImGui::PopStyleColor();
        }
    ImGui::EndChild();
    // Only the last row clicked this frame is acted on, after the child is closed.
    if (clicked >= 0)
        contributionRowClicked(clicked);
}

float listHeight(int minRows)
{
    // The height left in the window, minus one framed row with spacing for the reload button
    // below. For example, 300 px available with a 25 px frame row leaves 275.
    const float rest = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing();
    const float least = minRows * ImGui::GetTextLineHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
    // This takes the larger of the two. With 2 rows of 17 px and 8 px padding the floor is 50, so
    // 60 px available (35 left) still gives 50 and the panel scrolls.
    return std::max(rest, least);
}

void pilotList()
{
    // These are pointers into g_holds. They stay valid while the cache key (which includes the
    // vector's data pointer and size) still matches.
    struct Lit {
        std::vector<const Hold*> red, amber;
    };
    static ListCache<Lit> s_list;
    if (!(s_list.key == listKeyNow())) {
        s_list.key = listKeyNow();
        s_list.bars = countBars(g_holds);
        pilotLists(g_holds, s_list.rows.red, s_list.rows.amber);
    }
    const std::vector<const Hold*>& red = s_list.rows.red;
    const std::vector<const Hold*>& amber = s_list.rows.amber;
    // The amber count and its wording appear only when some bar is amber.
    if (!amber.empty())
        ImGui::Text("Lit stop bars: %d RED, %d AMBER / %d", int(red.size()), int(amber.size()), s_list.bars);
    else
        ImGui::Text("Lit (RED) stop bars: %d / %d", int(red.size()), s_list.bars);
    ImGui::BeginChild("slm-red", ImVec2(0, listHeight(kMinListRows)), true);
    ImGuiListClipper clip;
    // One clipper runs over red followed by amber. With 3 red and 2 amber, k=4 falls past red and
    // reads amber[4-3], that is amber[1].
    clip.Begin(int(red.size() + amber.size()));
    while (clip.Step())
        for (int k = clip.DisplayStart; k < clip.DisplayEnd; ++k) {
            const bool isRed = std::size_t(k) < red.size();
            const Hold* h = isRed ? red[std::size_t(k)] : amber[std::size_t(k) - red.size()];
            ImGui::PushStyleColor(ImGuiCol_Text, isRed ? panelcol::kRed : panelcol::kAmber);
            ImGui::BulletText("%s", rowLabel(*h).c_str());
            ImGui::PopStyleColor();
        }
    ImGui::EndChild();
}

void stopBarList()
{
    // An empty hold list shows a hint. Otherwise contribution mode shows the contribution list and
    // every other case shows the pilot's lit list.
    if (g_holds.empty())
        ImGui::TextWrapped("No stop bars here - fly to/near a mapped airport.");
    else if (g_contribMode.load())
        contributionList();
    else
        pilotList();
}

void reloadButton()
{
    // The click only queues the reload, so the work runs as a main-thread job instead of inside
    // the UI build.
    if (ImGui::Button("Reload (re-detect airport + light objects)", ImVec2(-1, 0)))
        enqueue(manualReloadJob);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Reload the detected airport and all the light objects");
}
}  // namespace

void brandHeader(const char* title, const std::string& right)
{
    // Shapes go straight into the window's draw list at the cursor and do not move the cursor.
    // That is why the title is shifted 22 px past the dot, and why the Dummy at the end reserves
    // room for the strip.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 dot(p.x + 7, p.y + 11);
    dl->AddCircleFilled(dot, 4.5f, IM_COL32(34, 197, 94, 255));
    dl->AddCircle(dot, 7.5f, IM_COL32(34, 197, 94, 70), 0, 2.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
    pushFont(xpimgui::fontTitle());
    ImGui::TextColored(panelcol::kBrandGreen, "%s", title);
    popFont(xpimgui::fontTitle());
    if (!right.empty()) {
        // 18 before the right edge; with the scroll bar shown, as far right as it leaves room for
        const float w = ImGui::CalcTextSize(right.c_str()).x;
        // For example, a window 400 wide and text 60 wide gives 322. If a scroll bar lowers the
        // content maximum to 380, 320 is used instead.
        ImGui::SameLine(std::min(ImGui::GetWindowWidth() - w - 18, ImGui::GetWindowContentRegionMax().x - w));
        ImGui::TextDisabled("%s", right.c_str());
    }
    const ImVec2 q = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImU32 strong = IM_COL32(34, 197, 94, 170), faint = IM_COL32(34, 197, 94, 8);
    // The corner colours run upper-left, upper-right, lower-right, lower-left, so the 2 px strip
    // is strong at the left and fades toward the right.
    dl->AddRectFilledMultiColor(ImVec2(q.x, q.y + 3), ImVec2(q.x + w, q.y + 5), strong, faint, faint, strong);
    ImGui::Dummy(ImVec2(0, 10));
}

// Pass the same font to popFont that was passed here. A null font pushes nothing and pops nothing,
// so the two always stay paired.
void pushFont(ImFont* f)
{
    if (f)
        ImGui::PushFont(f);
}

void popFont(ImFont* f)
{
    if (f)
        ImGui::PopFont();
}

// The four colours pushed here are popped right after the Button, so the style stack is the same
// on return.
bool ftgBtnStyled(const char* label, const ImVec2& size, ImU32 button, ImU32 hovered, ImU32 active, ImU32 text)
{
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(4);
    return clicked;
}

bool ftgBtnPrimary(const char* label, float width)
{
    return ftgBtnStyled(label, ImVec2(width, 0), rgb(22, 163, 74), rgb(34, 197, 94), rgb(16, 120, 55),
                        rgb(240, 253, 244));
}

bool ftgBtnDanger(const char* label, float width)
{
    return ftgBtnStyled(label, ImVec2(width, 0), rgb(58, 20, 26), rgb(86, 26, 34), rgb(110, 30, 40),
                        rgb(248, 113, 113));
}

bool ftgBtnAmber(const char* label)
{
    // A zero size lets ImGui fit the button to its label.
    return ftgBtnStyled(label, ImVec2(0, 0), rgb(60, 45, 16), rgb(92, 68, 24), rgb(120, 88, 30), rgb(236, 190, 90));
}

void wrappedColored(const ImVec4& colour, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Uses the style's own TextDisabled colour, so the text follows the current theme.
void wrappedDisabled(const char* text)
{
    wrappedColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text);
}

void wrappedBullet(const char* text)
{
    ImGui::Bullet();
    ImGui::TextWrapped("%s", text);
}

// Twin ids are detected by isTwinId on the id alone.
bool isBar(const Hold& h)
{
    return !h.perNodeRow && !h.isIhpRow && !isTwinId(h.id);
}

// The returned reference points into h and is valid only while h lives and keeps its name and id.
const std::string& displayName(const Hold& h)
{
    return h.name.empty() ? h.id : h.name;
}

// Runways "09L" with name "A1" give "RWY 09L   (A1)".
std::string rowLabel(const Hold& h)
{
    if (h.runways.empty())
        return displayName(h);
    return "RWY " + h.runways + "   (" + displayName(h) + ")";
}

std::string airportLine(const std::string& icao, const std::vector<Hold>& holds)
{
    if (icao.empty())
        return "Airport: (none nearby)";
    int bars = 0, rel = 0, thl = 0;
    for (const Hold& h : holds) {
        // Twins and IHP rows are never counted. A REL hold counts as REL even if it is also THL,
        // and a per-node row that is neither REL nor THL counts toward nothing.
        if (isTwinId(h.id) || h.isIhpRow)
            continue;
        if (h.isRel)
            rel += 1;
        else if (h.isThl)
            thl += 1;
        else if (!h.perNodeRow)
            bars += 1;
    }
    std::string line = icao + ":";
    const char* sep = " ";
    // Zero counts are skipped, and the separator turns into " + " after the first part. 12 bars
    // and 2 REL give "ABCD: 12 Stop bars + 2 REL", and a single bar gives "ABCD: 1 Stop bar".
    auto add = [&](int n, const char* label) {
        if (n == 0)
            return;
        line += sep + std::to_string(n) + label;
        sep = " + ";
    };
    add(bars, bars == 1 ? " Stop bar" : " Stop bars");
    add(rel, " REL");
    add(thl, " THL");
    // When every count is zero, the line still reads "ABCD: 0 Stop bars" instead of a bare
    // "ABCD:".
    if (bars == 0 && rel == 0 && thl == 0)
        line += " 0 Stop bars";
    return line;
}

void sortByName(std::vector<const Hold*>& holds)
{
    // std::string compares bytes as unsigned char: the common prefix by bytes, then the shorter first
    std::sort(holds.begin(), holds.end(),
              [](const Hold* a, const Hold* b) { return displayName(*a) < displayName(*b); });
}

void pilotLists(const std::vector<Hold>& holds, std::vector<const Hold*>& red, std::vector<const Hold*>& amber)
{
    // Both outputs are cleared first. Only bars are considered, a bar with both flags set goes to
    // red only, and the pointers point into holds.
    red.clear();
    amber.clear();
    for (const Hold& h : holds) {
        if (!isBar(h))
            continue;
        auto s = g_curStatus.find(statusKeyOf(h.id));
        auto i = g_curIhp.find(h.id);
        if (s != g_curStatus.end() && s->second)
            red.push_back(&h);
        else if (i != g_curIhp.end() && i->second)
            amber.push_back(&h);
    }
    sortByName(red);
    sortByName(amber);
}

void choosePublisher(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_scenerypublisher = name;
        // The choice is stored for the current publisher key only when that key is non-empty. The
        // current choice itself is always set.
        if (!g_publisherKey.empty())
            g_publisherMap[g_publisherKey] = name;
    }
    SLM_LOG(LOG_DEBUG, "publisher set to '" + (name.empty() ? std::string("Base map") : name) + "'");
    // The save runs as a queued job, after the lock has been released.
    enqueue(savePublishers);
}

namespace {
// Frames the reload waits at most for the retired instances to go before it destroys the rest.
constexpr int kReloadWaitFrames = 120;

// The reload's second half, once every instance made of the old objects is gone: the objects are
// loaded again and the airport re-detected. Queued again each frame while retired instances wait.
void reloadObjectsJob(int framesLeft)
{
    // While retired instances remain, the job re-queues itself with one frame less. Starting from
    // 120, it goes ahead after 120 re-queues even if some are still left.
    if (retiredLeft() > 0 && framesLeft > 0) {
        enqueue([framesLeft] { reloadObjectsJob(framesLeft - 1); });
        return;
    }
    // what was placed while the rest went (little, with the airport forgotten) goes at once
    clearAllHoldLights();
    ftgUnplaceAll();
    takenClearAll();  // their objects are unloaded next; the next answer brings them back
    // The lights, greens and taken objects are removed before the objects are unloaded, so nothing
    // placed still uses an unloaded object. The load follows the unload.
    unloadLightObjects();
    loadLightObject();
    g_markersDirty = true;
    // Forces a new poll, whose answer brings the taken objects back.
    g_forceRepoll.store(true);
}
}  // namespace

void manualReloadJob()
{
    SLM_LOG(LOG_DEBUG, "manual reload: reloading light objects + re-detecting nearest airport");
    // every light goes at the frame's retire pace, never all in one frame
    ftgRetireGreens();
    takenClearAll();
    forgetAirport();
    enqueue([] { reloadObjectsJob(kReloadWaitFrames); });
}

void imguiBuildUI()
{
    brandHeader("Stoplume", std::string("v") + kPluginVersion);
    updateNotice();
    xpilotBridgeBlock();  // Windows build only
    const std::string icao = g_curIcao;  // the main thread is its only writer
    // The airport line is cached under the same list key as the lists, plus the ICAO. It is
    // rebuilt only when the holds, their tables or the airport change.
    static ListKey s_lineKey{~0ull};
    static std::string s_lineIcao, s_line;
    if (!(s_lineKey == listKeyNow()) || s_lineIcao != icao) {
        s_lineKey = listKeyNow();
        s_lineIcao = icao;
        s_line = airportLine(icao, g_holds);
    }
    ImGui::Text("%s", s_line.c_str());
    // The publisher combo and the Follow-the-Greens section need a current airport, so both are
    // skipped without one.
    if (!icao.empty())
        sceneryAndPublisher();
    // Evaluated once, so the server line and the status line agree on low within one frame.
    const bool low = aircraftLow();
    serverLine(low);
    vatsimLine();
    lastRefresh();
    statusLine(low);
    contributionControls();
    ImGui::Separator();
    if (!icao.empty())
        ftgSection();
    brightnessSection();
    alignmentSection();
    logLevelCombo();
    ImGui::Separator();
    stopBarList();
    reloadButton();
}
