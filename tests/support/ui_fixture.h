// The linked plug-in with its panel window on xpsim, and the demo airport's document handed to the
// network results as the worker would hand it over.
#pragma once
#include "core/clock.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "lights/light_objects.h"
#include "net/worker.h"
#include "sim_fixture.h"
#include "ui/panel.h"
#include "ui/xp_imgui.h"

#include <imgui_item_hooks.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>
#include <string>

namespace testsupport {

class PanelTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        std::ofstream(tree.pluginDir + "/resources/settings.json") << R"({"server_enabled": false})";
    }
    void TearDown() override
    {
        SimTest::TearDown();
        g_serverOn = false;
        g_netLive = false;
        g_netLastEpoch = 0;
        g_forceConn = false;
        g_exclTest = false;
    }
    // A screen tall enough for the panel at its largest (call before starting).
    void tallPanel() { xpsim::setScreen(0, 1200, 1920, 0); }
    // Started, enabled and a first frame run; the panel shown when asked.
    void startPlugin(bool showPanel = true)
    {
        startEnabled();
        xpsim::runFrame();
        if (showPanel)
            xpimgui::toggle();
        xpsim::runFrame();
    }
    // The aircraft on the ground at the demo airport with a VATSIM client connected, the link
    // live, and the airport's document applied.
    void atDemoAirport()
    {
        xpsim::setDouble("sim/flightmodel/position/latitude", 47.2608983);
        xpsim::setDouble("sim/flightmodel/position/longitude", 11.34);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
        xpsim::setInt("xpilot/login/status", 1);
        // the light objects are loaded 5 s after start; new holds are laid out from then on
        for (int i = 0; i < 400 && !g_objReady; ++i)
            xpsim::runFrame();
        std::ifstream in(std::string(STOPLUME_SOURCE_DIR) + "/demo/airport.json");
        nlohmann::json doc = nlohmann::json::parse(in)["airports"][0];
        NetWorkerState st;
        processNearestDoc(st, doc);
        g_serverOn = true;
        g_serverHost = "127.0.0.1";
        g_netLive = true;
        g_netLastEpoch = static_cast<long long>(wallNow()) - 2;
        xpsim::runFrames(3);
    }
    // Where the widget with this label lay in the last frame of the window's context (global
    // boxels of its centre); false when it was not laid out. ImGui gives some widgets (combos,
    // the text part of number fields) no label: `before` takes the item laid out just before.
    bool itemAt(const std::string& label, int* x, int* y, bool before = false, const char* window = "Stoplume")
    {
        ImGuiContext* ctx =
            std::string(window) == "Stoplume" ? xpimgui::detail::panelContext() : xpimgui::detail::cardContext();
        const std::vector<imgui_items::Item> items = ctx ? imgui_items::lastFrame(ctx) : std::vector<imgui_items::Item>();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].label != label || (before && i == 0))
                continue;
            const ImVec2 c = items[before ? i - 1 : i].bb.GetCenter();
            xpsim::windowPoint(window, int(c.x), int(c.y), x, y);
            return true;
        }
        std::string seen;
        for (const imgui_items::Item& i : items)
            seen += "'" + i.label + "' ";
        ADD_FAILURE() << "no item '" << label << "' in the last frame; there were: " << seen;
        return false;
    }
    // What the builder drew in each window, read from the window's draw list: the characters in
    // draw order (a space draws nothing, so none is among them) and the colour of each byte, and
    // the square-cornered filled rectangles (frames, highlights) with their colours.
    struct Drawn {
        std::string chars;
        std::vector<ImU32> colours;
        std::vector<std::pair<ImRect, ImU32>> rects;
    };
    // The text the panel builder draws in one frame of its own in the panel's context, at the
    // panel window's size, with ImGui's text log on: every text, label and button caption, one
    // line per line laid out. The builder's clicks do not happen (the mouse is away). `drawn`,
    // when given, gets what each window drew.
    std::string panelText(std::vector<Drawn>* drawn = nullptr)
    {
        ImGuiContext* ctx = xpimgui::detail::panelContext();
        xpsim::WindowInfo win;
        if (!ctx || !xpsim::windowInfo("Stoplume", &win)) {
            ADD_FAILURE() << "no panel";
            return {};
        }
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(win.right - win.left), float(win.top - win.bottom));
        io.MousePos = ImVec2(-1000, -1000);
        io.MouseDown[0] = false;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Stoplume", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
        ImGui::LogToBuffer();
        imguiBuildUI();
        const std::string text = ctx->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        if (drawn)
            *drawn = drawnGlyphs(ctx);
        ImGui::EndFrame();
        ImGui::SetCurrentContext(prev);
        return text;
    }
    // The colour the panel builder draws `text` in where it follows `before` directly (spaces do
    // not count): the panel's colours by name ("amber", "red", ...), the style's as "text" and
    // "disabled", any other as hex; "not drawn" when no window draws before + text, "mixed" when
    // the text is not in one colour.
    std::string colourOf(const std::string& text, const std::string& before = "")
    {
        auto bare = [](std::string s) {
            s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
            return s;
        };
        const std::string head = bare(before), body = bare(text);
        std::vector<Drawn> drawn;
        panelText(&drawn);
        for (const Drawn& d : drawn) {
            const std::size_t at = d.chars.find(head + body);
            if (at == std::string::npos)
                continue;
            const auto from = d.colours.begin() + std::ptrdiff_t(at + head.size());
            const auto to = from + std::ptrdiff_t(body.size());
            if (std::any_of(from, to, [&](ImU32 c) { return c != *from; }))
                return "mixed";
            return colourName(*from);
        }
        return "not drawn";
    }
    static std::string colourName(ImU32 c)
    {
        const ImGuiStyle& style = xpimgui::detail::panelContext()->Style;
        const std::pair<const char*, ImVec4> known[] = {
            {"green", panelcol::kGreen}, {"amber", panelcol::kAmber}, {"red", panelcol::kRed},
            {"grey", panelcol::kGrey},   {"text", style.Colors[ImGuiCol_Text]},
            {"disabled", style.Colors[ImGuiCol_TextDisabled]}};
        for (const auto& [name, colour] : known)
            if (ImGui::ColorConvertFloat4ToU32(colour) == c)
                return name;
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%08x", unsigned(c));
        return hex;
    }
    // Each glyph a font draws is a quad of four vertices carrying its corners' texture coordinates
    // in the atlas, and a filled rectangle one whose vertices all take the atlas' white pixel: the
    // quads of every window drawn in this frame, read back into text and rectangles.
    static std::vector<Drawn> drawnGlyphs(ImGuiContext* ctx)
    {
        std::map<std::array<float, 4>, unsigned> glyphs;
        for (const ImFont* f : ctx->IO.Fonts->Fonts)
            for (const ImFontGlyph& g : f->Glyphs)
                if (g.Visible)
                    glyphs[{g.U0, g.V0, g.U1, g.V1}] = g.Codepoint;
        std::vector<Drawn> out;
        for (const ImGuiWindow* w : ctx->Windows) {
            if (!w->Active || !w->DrawList)
                continue;
            const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
            Drawn d;
            for (int i = 0; i + 3 < v.Size;) {
                auto g = glyphs.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
                const bool quad = g != glyphs.end() && v[i + 1].uv.x == v[i + 2].uv.x && v[i + 1].uv.y == v[i].uv.y &&
                                  v[i + 3].uv.x == v[i].uv.x && v[i + 3].uv.y == v[i + 2].uv.y;
                const ImVec2 white = ctx->DrawListSharedData.TexUvWhitePixel;
                auto plain = [&](int k) { return v[k].uv.x == white.x && v[k].uv.y == white.y && v[k].col == v[i].col; };
                const bool rect = !quad && plain(i) && plain(i + 1) && plain(i + 2) && plain(i + 3) &&
                                  v[i].pos.y == v[i + 1].pos.y && v[i + 1].pos.x == v[i + 2].pos.x &&
                                  v[i + 2].pos.y == v[i + 3].pos.y && v[i + 3].pos.x == v[i].pos.x &&
                                  v[i].pos.x < v[i + 2].pos.x && v[i].pos.y < v[i + 2].pos.y;
                if (rect) {
                    d.rects.push_back({ImRect(v[i].pos, v[i + 2].pos), v[i].col});
                    i += 4;
                    continue;
                }
                if (!quad) {
                    ++i;
                    continue;
                }
                char utf8[5] = {};
                ImTextCharToUtf8(utf8, g->second);
                d.chars += utf8;
                d.colours.resize(d.chars.size(), v[i].col);
                i += 4;
            }
            out.push_back(std::move(d));
        }
        return out;
    }
    // The ImGui window of the panel's context with this name, or the child region of this name
    // (ImGui names it "<parent>/<name>_<id>"); null when there is none.
    ImGuiWindow* panelWindow(const std::string& name)
    {
        ImGuiContext* ctx = xpimgui::detail::panelContext();
        if (!ctx)
            return nullptr;
        for (ImGuiWindow* w : ctx->Windows) {
            const std::string n = w->Name;
            if (n == name || n.find("/" + name + "_") != std::string::npos)
                return w;
        }
        return nullptr;
    }
    // Records the panel's items from now on (one frame runs to lay them out).
    void recordItems()
    {
        imgui_items::record(xpimgui::detail::panelContext(), true);
        xpsim::runFrame();
    }
    // A click through the simulator's mouse dispatch on the widget with this label (or the one
    // before it), then one frame for the panel to show the outcome.
    bool clickItem(const std::string& label, bool before = false)
    {
        int x = 0, y = 0;
        if (!itemAt(label, &x, &y, before))
            return false;
        xpsim::mouseMove(x, y);
        xpsim::runFrame();  // hovered first, as a real pointer would be
        xpsim::click(x, y);
        xpsim::runFrame();
        return true;
    }
};

}  // namespace testsupport
