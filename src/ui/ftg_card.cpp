// The Follow-the-Greens card: it shows, frame by frame, the first case that applies to the shared
// state: the VATSIM drop notice, the controlled bar, the restore after ATC ended the session, a
// request at the current airport, or that there is no session. The session decides where and how
// big the card is.
#include "ui/ftg_card.h"

#include "core/jobs.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "ftg/background_ops.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "net/slots.h"
#include "ui/panel.h"
#include "ui/xp_imgui.h"

#include <imgui.h>

#include <cmath>
#include <mutex>
#include <string>

namespace {
// Grey used for secondary, advisory text on the card.
const ImVec4 kMuted{140 / 255.0f, 150 / 255.0f, 165 / 255.0f, 1.0f};
constexpr ImU32 kDotGreen = IM_COL32(34, 197, 94, 255);

void mutedWrapped(const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void boldColored(const ImVec4& colour, const char* text)
{
    pushFont(xpimgui::fontBold());
    ImGui::TextColored(colour, "%s", text);
    popFont(xpimgui::fontBold());
}

void saveJob()
{
    saveSettings();
}

// The restore takes the greens off the ground: that happens on the main thread, not in the
// window's draw callback.
void restoreJob()
{
    ftgStartOfferedRestore();
}

// The VATSIM link dropped during a scenery reload and did not come back by itself.
void dropNotice()
{
    // Session airport first, else the current one, e.g. no session gives the nearby airport.
    brandHeader("Stoplume - FTG", !g_ftgSessIcao.empty() ? g_ftgSessIcao : g_curIcao);
    // five lines of text over a button: at the host's spacing the button would leave the card
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
    boldColored(panelcol::kRed, "VATSIM CONNECTION LOST");
    ImGui::TextWrapped("The scenery reload dropped your %s session. ATC cannot see you, and any greens on screen "
                       "are no longer being driven by a controller.",
                       vatClientName().c_str());
    mutedWrapped(vatDropCardAdvice().c_str());
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::PopStyleVar();
    if (ftgBtnPrimary("OK", 120))
        ftgDismissDropNotice();
}

void controlledBar()
{
    std::string callsign;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // Callsign is copied under g_netMtx so drawing doesn't hold the lock.
        callsign = g_callsign;
    }
    ImGui::AlignTextToFramePadding();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 dot(p.x + 7, p.y + ImGui::GetFrameHeight() / 2);
    // Pulse factor between 0 and 1, a full cycle about every 1.57 s (4 rad/s).
    const float t = 0.5f + 0.5f * std::sin(4.0f * float(ImGui::GetTime()));
    dl->AddCircleFilled(dot, 4.5f, kDotGreen);
    // Ring radius swings from 7.5 to 10 and its alpha from 30 to 120 with the pulse.
    dl->AddCircle(dot, 7.5f + 2.5f * t, IM_COL32(34, 197, 94, int(90 * t) + 30), 0, 2.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
    pushFont(xpimgui::fontTitle());
    ImGui::TextColored(panelcol::kBrandGreen, "Stoplume - FTG");
    popFont(xpimgui::fontTitle());
    ImGui::SameLine();
    ImGui::TextDisabled("%s", g_ftgSessIcao.c_str());
    // Right-aligns the 86-wide Cancel button with a 16-pixel margin.
    ImGui::SameLine(ImGui::GetWindowWidth() - 86 - 16);
    // Without a known callsign the click sends nothing.
    if (ftgBtnDanger("Cancel", 86) && !callsign.empty()) {
        ftgRespond(g_ftgSessIcao, callsign, false);
        ftgSetStatus("cancelling FTG...");
    }
}

void restorePending()
{
    brandHeader("Stoplume - FTG", g_ftgReloadIcao);
    // as on the drop notice: at the host's spacing the buttons would leave the card
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
    boldColored(panelcol::kAmber, "FTG OFF - cancelled by ATC");
    ImGui::TextWrapped("ATC has cancelled your FTG. Click Reload Scenery when you are ready to revert to the "
                       "original taxiway lighting.");
    mutedWrapped(g_ftgBusy.load() ? "Another scenery operation is still running - Reload Scenery works once it is done."
                                  : "The reload takes ~1 minute and briefly freezes X-Plane; xPilot may disconnect.");
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::PopStyleVar();
    // Queued as a job rather than run inside the draw callback.
    if (ftgBtnPrimary("Reload Scenery", 160))
        enqueue(restoreJob);
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(80, 0)))
        xpimgui::dialogHide();
}

void autoAcceptChoice()
{
    static const char* const items[] = {"Off - ask me every time", "Accept & Reload Scenery", "Accept"};
    ImGui::TextDisabled("Auto-accept FTG requests");
    // An out-of-range stored value is shown as choice 2, but only a real change in the combo
    // writes and saves it.
    int choice = g_ftgAutoAccept >= 0 && g_ftgAutoAccept <= 2 ? g_ftgAutoAccept : 2;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::Combo("##ftgautoaccept", &choice, items, 3) && choice != g_ftgAutoAccept) {
        g_ftgAutoAccept = choice;
        enqueue(saveJob);
    }
    ImGui::TextDisabled(g_ftgAutoAccept != 0 ? "Applies from the NEXT request - answer this one below."
                                             : "You will be asked every time.");
    ImGui::Dummy(ImVec2(0, 3));
}

void request()
{
    const std::string icao = g_curIcao;
    brandHeader("Stoplume - FTG", icao);
    std::string callsign, by;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        callsign = g_callsign;
        by = g_netFtgReqBy;
    }
    if (by.empty())
        by = "ATC";
    // The reload choice is offered only when g_ftgState is not 1 and g_ftgLauncherOwns is false;
    // otherwise only the instant accept is shown.
    const bool offerCut = g_ftgState != 1 && !g_ftgLauncherOwns;
    ImGui::TextWrapped("%s requests to guide your taxi with green centreline lights: follow the lit greens ahead "
                       "of you - no greens (or a red stop bar) means STOP.",
                       by.c_str());
    ImGui::Dummy(ImVec2(0, 2));
    if (offerCut) {
        boldColored(panelcol::kBrandGreen, "Accept & Reload Scenery");
        ImGui::TextWrapped("Full effect - the airport's default taxiway lights go dark first. X-Plane reloads "
                           "scenery once (~1 minute); xPilot may disconnect, remember to reconnect.");
        boldColored(panelcol::kBrandGreen, "Accept");
        ImGui::TextWrapped("Instant - the greens light up on top of the default taxiway lighting.");
    } else {
        ImGui::TextWrapped("This airport is already FTG-ready - accepting is instant.");
    }
    ImGui::Dummy(ImVec2(0, 4));
    // While an accept is awaited, no buttons are drawn, so a second accept or reject cannot be
    // sent.
    if (g_ftgAwaitAccept) {
        ImGui::TextDisabled("accepting...");
        return;
    }
    autoAcceptChoice();
    if (offerCut) {
        if (ftgBtnPrimary("Accept & Reload Scenery", 200))
            ftgAcceptRequest(icao, callsign, true);
        ImGui::SameLine();
        if (ImGui::Button("Accept", ImVec2(100, 0)))
            ftgAcceptRequest(icao, callsign, false);
    } else if (ftgBtnPrimary("Accept", 140)) {
        ftgAcceptRequest(icao, callsign, false);
    }
    ImGui::SameLine();
    if (ftgBtnDanger("Reject", 96)) {
        // Rejecting also closes the dialog; accepting leaves it to the session state.
        ftgRejectRequest(icao, callsign);
        xpimgui::dialogHide();
    }
}
}  // namespace

void ftgDismissDropNotice()
{
    // Clearing the flag lets ftgDialogUI fall through to the other cards on the next frame.
    g_vatDropNotice = false;
    xpimgui::dialogHide();
}

void ftgDialogUI()
{
    // The checks run in order of precedence, so the drop notice hides even an active controlled
    // session; a request is only shown when the session's airport is the current one.
    if (g_vatDropNotice)
        dropNotice();
    else if (g_ftgSess.load() == 2)
        controlledBar();
    else if (g_ftgReloadPending.load())
        restorePending();
    else if (g_ftgSess.load() == 1 && g_ftgSessIcao == g_curIcao)
        request();
    else
        ImGui::TextDisabled("(no active FTG session)");
}
