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

#include <fstream>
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
    // The text the panel builder draws in one frame of its own in the panel's context, at the
    // panel window's size, with ImGui's text log on: every text, label and button caption, one
    // line per line laid out. The builder's clicks do not happen (the mouse is away).
    std::string panelText()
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
        ImGui::EndFrame();
        ImGui::SetCurrentContext(prev);
        return text;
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
