// The xPilot bridge in the panel (Windows build only): installed and current, older, or missing,
// with the button that copies it at once; and the check that opens the panel once after start.
#include "ui/bridge_block.h"

#if defined(_WIN32)
#include "core/log.h"
#include "ftg/background_ops.h"
#include "ftg/xpilot_bridge.h"
#include "ftg/bridge_installer.h"
#include "ui/panel.h"
#include "ui/xp_imgui.h"

#include <XPLMDataAccess.h>

#include <imgui.h>

namespace {
XPLMDataRef s_drXpilotStatus = nullptr;  // found once, then kept until the next start

// xPilot is in the simulator: its status dataref exists (looked up until it does).
bool xpilotPresent()
{
    if (!s_drXpilotStatus)
        s_drXpilotStatus = XPLMFindDataRef("xpilot/login/status");
    return s_drXpilotStatus != nullptr;
}

bool bridgeOffered()
{
    return !xpilotPluginsDir().empty() && xpilotPresent() && bridgeShipped();
}

void statusLine(const char* text, bool active)
{
    ImFont* bold = xpimgui::fontBold();
    if (bold)
        ImGui::PushFont(bold);
    ImGui::TextColored(active ? panelcol::kGreen : panelcol::kAmber, "%s", text);
    if (bold)
        ImGui::PopFont();
}
}  // namespace

BridgeLine bridgeLine(bool installed, bool current, bool alive)
{
    if (installed && current && alive)
        return {"xPilot bridge: active", true, "", "", 0};
    if (installed && current)
        return {"xPilot bridge: installed - restart xPilot to load it", false, "", "", 0};
    if (installed)
        return {"xPilot bridge: an older copy is installed", false, "", "Update the bridge", 180};
    return {"xPilot bridge is not installed", false,
            "A scenery reload can drop your VATSIM session. With the bridge, Stoplume puts it back for you.",
            "Install xPilot bridge", 200};
}

void xpilotBridgeBlock()
{
    if (!bridgeOffered())
        return;
    const bool installed = bridgeInstalled();
    const bool current = installed && bridgeCurrent();
    const BridgeLine line = bridgeLine(installed, current, current && xpilotBridgeAlive(nullptr));
    statusLine(line.status, line.active);
    if (*line.advice)
        ImGui::TextWrapped("%s", line.advice);
    // the one place where the panel changes files itself, in the frame
    if (*line.button && ftgBtnPrimary(line.button, line.buttonWidth))
        ftgSetStatus(installXpilotBridge());
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
}

void bridgeStartupCheck()
{
    if (!bridgeOffered())
        return;
    const bool installed = bridgeInstalled();
    if (installed && bridgeCurrent())
        return;
    if (!xpimgui::visible())
        xpimgui::toggle();
    logAt(LOG_INFO, std::string("xPilot bridge ") + (installed ? "is out of date" : "is not installed") +
                        " - opened the panel so it can be installed before a reload needs it");
}

void resetBridgeBlock()
{
    s_drXpilotStatus = nullptr;
}

#else
// The Linux and macOS builds have no bridge installer.
void xpilotBridgeBlock()
{
}

void bridgeStartupCheck()
{
}

void resetBridgeBlock()
{
}
#endif
