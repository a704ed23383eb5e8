// The settings sections in the middle of the panel: Follow the Greens, Brightness, Alignment and
// the log level. Widgets change values in memory; every lasting change is written by a queued
// main-thread job, sometimes after re-lighting or re-laying the lights.
#include "ui/panel.h"

#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/background_ops.h"
#include "ftg/draft_strings.h"
#include "ftg/greens.h"
#include "ftg/manifest_view.h"
#include "ftg/reload_watch.h"
#include "ftg/session.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/slots.h"
#include "scene/taken_sync.h"
#include "ui/editor_tools.h"
#include "ui/ftg_card.h"
#include "ui/xp_imgui.h"

#include <XPLMProcessing.h>

#include <algorithm>

namespace {
// Draws the panel's Follow the Greens, Brightness, Alignment and log-level sections during the
// panel's ImGui frame, reading and writing the shared settings globals directly. Saving,
// re-lighting, re-laying and scenery restores are handed to enqueue, so none of them runs inside
// the draw. A few file-level statics carry state between frames: a throttled launcher airport
// count, the last seen FTG session and notice flags that decide when the FTG header opens itself,
// and a private copy of the height offset while it is typed. resetPanelSections puts those statics
// back to their start values.
constexpr const char* kCaps[3] = {"DAY", "DUSK", "NIGHT"};
// Indexed by the clamped sun band, like kCaps: 0 day, 1 dusk, 2 night.
const ImVec4 kCols[3] = {{1.0f, 0.83f, 0.38f, 1}, {1.0f, 0.62f, 0.42f, 1}, {0.55f, 0.72f, 1.0f, 1}};
constexpr const char* kHideNames[3] = {"Stop bars & IHP", "THL", "REL"};
// kHideNames[i] pairs with bit kHideBits[i] of g_hideFixtures; the three bits together make 7,
// which fixturePreview shows as all.
constexpr int kHideBits[3] = {1, 2, 4};
// The radius slider runs from kRadiusMin to kRadiusTop, and any value above kRadiusUnlimitedAbove
// is stored as 0, meaning no limit: 3000.5 saves as 0, while 3000 saves as 3000.
constexpr float kRadiusMin = 150.0f, kRadiusTop = 3050.0f, kRadiusUnlimitedAbove = 3000.0f;
// A typed height offset is clamped to plus or minus this many metres before it reaches g_offY.
constexpr float kOffsetLimitM = 5.0f;
constexpr float kRecountEveryS = 5.0f;

// What the sections keep from one frame to the next; a start begins them afresh.
int s_launcherCount = -1;  // the launcher's airports, recounted every kRecountEveryS
// Simulator time at which the next recount is due; together with a count of -1 it forces a count
// on first use.
float s_launcherRecountAt = 0;
int s_lastSess = 0;  // the FTG section opens itself when the session or its notices change
// The end notice and edit-tools state as seen last frame, compared each frame to spot a change.
bool s_lastNotice = false, s_lastEdTools = false;
float s_offsetEdit = 0;  // the height offset as typed, taken over once the field is left
// s_offsetEditing makes the field show s_offsetEdit instead of g_offY; s_offsetPending marks an
// edit not yet taken over.
bool s_offsetEditing = false, s_offsetPending = false;

void saveJob()
{
    saveSettings();
}

// Runs relayOutAllHolds before saving, for settings that change which fixtures are drawn or where
// (hidden fixtures, height offset).
void relayJob()
{
    relayOutAllHolds();
    saveSettings();
}

// Besides saving, applies the hide-card checkbox to the card window at once: it is hidden when
// set, otherwise shown top left, but only while the session is 2, the active state in ftgSection.
void saveAndCardJob()
{
    saveSettings();
    if (g_ftgHideCard)
        xpimgui::dialogHide();
    else if (g_ftgSess.load() == 2)
        xpimgui::dialogShowTopLeft(kFtgCardBarW, kFtgCardBarH);
}

// A restore takes the greens off the ground, which the window's draw callback must not do.
void queueRestore(const std::string& file, const std::string& icao)
{
    // file and icao are captured by value, so the job keeps its own copies after this frame's
    // strings are gone.
    enqueue([file, icao] { ftgKickRestore(file, icao); });
}

void ftgSettings()
{
    static const char* const items[] = {"Off (ask me)", "Accept & Reload Scenery", "Accept"};
    // A stored value outside 0..2 shows as the nearest item; only a new pick writes it back.
    int choice = std::clamp(g_ftgAutoAccept, 0, 2);
    ImGui::SetNextItemWidth(230);
    if (ImGui::Combo("Auto-accept", &choice, items, 3)) {
        g_ftgAutoAccept = std::min(choice, 2);
        enqueue(saveJob);
    }
    // Value 1 is the "Accept & Reload Scenery" item.
    if (g_ftgAutoAccept == 1)
        wrappedDisabled("reloads scenery once per airport (~1 min, xPilot may drop)");
    if (ImGui::Checkbox("Do not show the FTG card (cancel from here)", &g_ftgHideCard))
        enqueue(saveAndCardJob);
    if (ImGui::Checkbox("Hide other traffic's FTG greens", &g_ftgHideOthers))
        enqueue(saveJob);
}

// With no session and nothing pending: the offer to put back an airport's cut lighting.
void restoreOffer()
{
    // Shown only with session 0, no background work, g_ftgLauncherOwns clear and a nonzero
    // g_ftgState.
    if (g_ftgSess.load() != 0 || g_ftgBusy.load() || g_ftgLauncherOwns || g_ftgState == 0)
        return;
    const std::string airport = g_ftgStateIcao;
    wrappedColored(panelcol::kAmber, ("Default taxi lighting is suppressed at " + airport + ".").c_str());
    if (ftgBtnPrimary("Restore original lighting", 220)) {
        std::string file;
        // ftgCutState fills file; a zero result or an empty path queues nothing and sets a status
        // line instead.
        if (ftgCutState(airport, file) != 0 && !file.empty())
            queueRestore(file, airport);
        else
            ftgSetStatus("nothing to restore for " + airport + " (no backup recorded)");
    }
    wrappedDisabled("The reload takes ~1 minute and briefly freezes X-Plane.");
}

// The put-back sorts its runs anew and re-evaluates at once after a radius change.
void putBackReevaluateNow()
{
    g_takenWinAt = -1e9f;
}

bool sectionHeader(const char* label, ImGuiTreeNodeFlags flags)
{
    // Without the bold font the header uses the current font; push and pop are paired only when it
    // exists.
    ImFont* bold = xpimgui::fontBold();
    if (bold)
        ImGui::PushFont(bold);
    const bool open = ImGui::CollapsingHeader(label, flags);
    if (bold)
        ImGui::PopFont();
    return open;
}

void tooltip(const char* text, ImGuiHoveredFlags flags = 0)
{
    if (ImGui::IsItemHovered(flags))
        ImGui::SetTooltip("%s", text);
}

// The launcher's airports, recounted at most every 5 s of simulator time.
int launcherSuppressedCount()
{
    const float now = XPLMGetElapsedTime();
    // A count below 0 means never counted, as after resetPanelSections; counted at t=12 s, the
    // manifest is next read at t=17 s or later.
    if (s_launcherCount < 0 || now >= s_launcherRecountAt) {
        s_launcherRecountAt = now + kRecountEveryS;
        s_launcherCount = ftgManifestView().launcherAirports;
    }
    return s_launcherCount;
}

// A slider that changes its setting while dragged; true once it is released after an edit.
bool releasedAfterEdit(const char* label, int* value, int lo, int hi)
{
    // The value changes while dragging; AlwaysClamp also keeps typed values within lo..hi.
    ImGui::SliderInt(label, value, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
    return ImGui::IsItemDeactivatedAfterEdit();
}

void putBackControls(int launcher)
{
    constexpr const char* kNeedsLauncher = "Needs scenery lights suppressed by Stoplume Launcher.";
    // With no launcher airports the whole block is disabled, and the tooltips use
    // AllowWhenDisabled to say why.
    ImGui::BeginDisabled(launcher == 0);
    if (ImGui::Checkbox("Put-back follows airport lights", &g_takenDayHide)) {
        // g_netDirty is raised along with the save, as for every put-back and exclusion change in
        // this file.
        g_netDirty.store(true);
        enqueue(saveJob);
    }
    tooltip(launcher == 0 ? kNeedsLauncher
                          : "Suppressed lights (lead-on/off and FTG taxiway centerline) are on only while\n"
                            "X-Plane's own airport lights are on (night or IMC).\nOff: Put-back lights are always lit.",
            ImGuiHoveredFlags_AllowWhenDisabled);
    // A stored 0 (unlimited) puts the handle at the top, 3050, which the format then labels
    // Unlimited.
    float v = radiusSliderValue(g_takenRadiusM);
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("Put-back radius (m)", &v, kRadiusMin, kRadiusTop,
                           v > kRadiusUnlimitedAbove ? "Unlimited" : "%.0f", ImGuiSliderFlags_AlwaysClamp)) {
        // Applied on every drag step so the put-back follows live; the save waits for the release
        // below.
        g_takenRadiusM = radiusFromSlider(v);
        g_netDirty.store(true);
        putBackReevaluateNow();
    }
    if (ImGui::IsItemDeactivatedAfterEdit())
        enqueue(saveJob);
    tooltip(launcher == 0 ? kNeedsLauncher
                          : "How far from the aircraft the lights the launcher took are put back while\n"
                            "nobody is controlling. Affects FTG capable airports only",
            ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::EndDisabled();
}

void intensitySliders()
{
    // Clamped so that kCols and kCaps are always indexed within 0..2.
    const int band = std::clamp(g_band, 0, 2);
    ImGui::Separator();
    ImGui::TextDisabled("Mode now:");
    ImGui::SameLine();
    ImGui::TextColored(kCols[band], "%s", kCaps[band]);
    ImGui::SameLine();
    ImGui::TextDisabled("(auto, by sun elevation)");
    bool relight = false;
    ImGui::PushItemWidth(200);
    ImGui::TextDisabled("Stop bars / THL / REL");
    // |= does not short-circuit, so every slider is still drawn each frame; a release on any of
    // them queues a single relightJob.
    relight |= releasedAfterEdit("Day %", &g_dayPct, 0, kBrightnessPctMax);
    relight |= releasedAfterEdit("Dusk %", &g_duskPct, 0, kBrightnessPctMax);
    relight |= releasedAfterEdit("Night %", &g_nightPct, 0, kBrightnessPctMax);
    relight |= releasedAfterEdit("Spill size (m)", &g_spillSize, 0, kSpillSizeMaxM);
    ImGui::Spacing();
    ImGui::TextDisabled("FTG / Lead-on");
    relight |= releasedAfterEdit("Day %##ftg", &g_ftgDayPct, 0, kBrightnessPctMax);
    relight |= releasedAfterEdit("Dusk %##ftg", &g_ftgDuskPct, 0, kBrightnessPctMax);
    relight |= releasedAfterEdit("Night %##ftg", &g_ftgNightPct, 0, kBrightnessPctMax);
    ImGui::PopItemWidth();
    if (relight)
        enqueue(relightJob);
}

void fixtureCombo()
{
    ImGui::Separator();
    ImGui::SetNextItemWidth(200);
    // The preview and the selected marks use the bits read once here; the toggle below rereads the
    // value so that it flips the current bits.
    const int bits = g_hideFixtures.load();
    if (ImGui::BeginCombo("Hide light fixtures", fixturePreview(bits).c_str())) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(kHideNames[i], (bits & kHideBits[i]) != 0, ImGuiSelectableFlags_DontClosePopups)) {
                // XOR flips one bit: with bits 5 (stop bars and REL), picking THL gives 7, shown
                // as all. DontClosePopups lets several items be toggled in one opening.
                g_hideFixtures.store(g_hideFixtures.load() ^ kHideBits[i]);
                enqueue(relayJob);
            }
        ImGui::EndCombo();
    }
    tooltip("Don't render dark light housings. Only the lights will appear.");
}

void exclusionTest(int launcher)
{
    ImGui::BeginDisabled(launcher == 0);
    bool on = g_exclTest.load();
    // Unlike the other toggles, this one queues no save, so this section never writes the mode to
    // the settings.
    if (ImGui::Checkbox("Exclusion test mode", &on)) {
        g_exclTest.store(on);
        g_netDirty.store(true);
    }
    tooltip("Test the lights being excluded. Only applicable if published map is appropriate.");
    ImGui::EndDisabled();
}

// The VATSIM link lost in a scenery reload, while the card tells it too.
void dropNotice()
{
    if (!g_vatDropNotice)
        return;
    // Once the link is back, the notice dismisses itself without being drawn.
    if (g_vatsimConn.load()) {
        ftgDismissDropNotice();
        return;
    }
    ImGui::TextColored(panelcol::kRed, "VATSIM connection lost during the scenery reload.");
    ImGui::TextWrapped("%s", vatDropPanelAdvice().c_str());
    if (ImGui::SmallButton("Dismiss##vat"))
        ftgDismissDropNotice();
}
}  // namespace

void relightJob()
{
    // The greens are retired and their strings respawned only when reloadGlowsOnly() is true; the
    // settings are saved either way.
    if (reloadGlowsOnly()) {
        // the greens go at the retire queue's pace and the next draws place them with the new
        // objects; the old ones are released once they are gone
        ftgRetireGreens();
        ftgRespawnDraftStrs();
    }
    saveSettings();
}

void resetPanelSections()
{
    // A count of -1 forces a fresh launcher count, and a last session of 0 reopens the FTG header
    // on the first frame if a session is already running.
    s_launcherCount = -1;
    s_launcherRecountAt = 0;
    s_lastSess = 0;
    s_lastNotice = s_lastEdTools = false;
    s_offsetEdit = 0;
    s_offsetEditing = s_offsetPending = false;
}

void ftgSection()
{
    const bool editing = g_ftgEdMode.load() || g_contribMode.load();
    // True only on the frame in which the editor or contribution mode turns on.
    const bool justStarted = editing && !s_lastEdTools;
    s_lastEdTools = editing;
    const int sess = g_ftgSess.load();
    bool forceOpen = false;
    // The header is forced open on a session change, on a new end notice, or when the edit tools
    // have just started. From session 0 to 1, the notice is recorded as it stands, so the next
    // branch does not fire on the following frame.
    if (sess != s_lastSess) {
        s_lastSess = sess;
        s_lastNotice = g_ftgEndNotice;
        forceOpen = true;
    } else if (g_ftgEndNotice && !s_lastNotice) {
        s_lastNotice = true;
        forceOpen = true;
    } else {
        s_lastNotice = g_ftgEndNotice;
        forceOpen = justStarted;
    }
    if (forceOpen)
        ImGui::SetNextItemOpen(true);
    if (!sectionHeader("Follow the Greens", 0))
        return;
    std::string callsign;
    bool ownOnly;
    {
        // The callsign and the own-only flag are copied under g_netMtx and then used outside the
        // lock.
        std::lock_guard<std::mutex> lk(g_netMtx);
        callsign = g_callsign;
        ownOnly = g_netFtgOwnOnly;
    }
    ftgSettings();
    // Session values, as shown below: 0 none, 1 a request awaiting an answer, 2 active.
    if (ownOnly && sess == 2)
        ImGui::TextDisabled("Forced ON at %s (vACC Rule)", g_ftgSessIcao.c_str());
    if (sess == 2) {
        ImGui::TextColored(panelcol::kFtgGreen, "FTG ACTIVE");
        ImGui::SameLine();
        ImGui::TextDisabled("- %s (ATC guides your taxi)", g_ftgSessIcao.c_str());
        // With no callsign the button is still drawn, but a click does nothing.
        if (ftgBtnDanger("Cancel FTG", 120) && !callsign.empty()) {
            ftgRespond(g_ftgSessIcao, callsign, false);
            ftgSetStatus("cancelling FTG...");
        }
    } else if (sess == 1) {
        ImGui::TextColored(panelcol::kAmber, "ATC requests Follow the Greens - answer in the popup dialog.");
    } else {
        ImGui::TextDisabled("No FTG session - ATC initiates it (a request pops up as a dialog).");
    }
    if (g_ftgStrsSrv && g_ftgStrsBaseFrame)
        ImGui::TextColored(panelcol::kAmber, "Greens are in the base-map frame - they may not match your scenery.");
    // A pending reload takes the place of the end notice and the restore offer; the restore itself
    // starts in a queued job.
    if (g_ftgReloadPending.load()) {
        ImGui::PushStyleColor(ImGuiCol_Text, panelcol::kAmber);
        ImGui::TextWrapped("ATC has cancelled your FTG - reload scenery when you are ready to revert to original "
                           "lighting.");
        ImGui::PopStyleColor();
        if (ftgBtnPrimary("Reload Scenery", 160))
            enqueue([] { ftgStartOfferedRestore(); });
    } else {
        if (g_ftgEndNotice) {
            ImGui::TextColored(panelcol::kAmber, "ATC ended Follow-the-Greens control.");
            ImGui::SameLine();
            // Dismiss only clears the flag; s_lastNotice then follows it, so a later notice opens
            // the header again.
            if (ImGui::SmallButton("Dismiss"))
                g_ftgEndNotice = false;
        }
        restoreOffer();
    }
    dropNotice();
    const std::string status = ftgStatus();
    if (!status.empty())
        ImGui::TextWrapped("%s", status.c_str());
    if (g_ftgBusy.load())
        ImGui::TextWrapped("working... (large apt.dat rewrites take a few seconds)");
    // Only the editor mode draws the tools; contribution mode only opens the header.
    if (g_ftgEdMode.load())
        edToolsUI();
}

void brightnessSection()
{
    if (!sectionHeader("Brightness", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    const int launcher = launcherSuppressedCount();
    // Singular for one: 1 gives "(1 airport)", 3 gives "(3 airports)".
    if (launcher > 0)
        wrappedColored(panelcol::kGreen, ("Scenery lights: suppressed by Stoplume Launcher (" + std::to_string(launcher) +
                                          (launcher == 1 ? " airport)" : " airports)"))
                                             .c_str());
    else
        wrappedDisabled("Scenery lights: untouched - run Stoplume Launcher to suppress them");
    putBackControls(launcher);
    intensitySliders();
    fixtureCombo();
    exclusionTest(launcher);
}

void alignmentSection()
{
    // The field edits a copy, so that half-typed values never reach the lights; the clamped value
    // is taken over when the field is left after an edit.
    if (!sectionHeader("Alignment", 0))
        return;
    // While no edit is under way, the field mirrors g_offY on every frame.
    if (!s_offsetEditing)
        s_offsetEdit = g_offY;
    ImGui::SetNextItemWidth(140);
    if (ImGui::InputFloat("Height offset (m)", &s_offsetEdit, 0.05f, 0.25f, "%.2f"))
        s_offsetPending = true;
    const bool active = ImGui::IsItemActive();
    // The field stays detached from g_offY while it is active or holds an edit that has not been
    // taken over.
    s_offsetEditing = active || s_offsetPending;
    // Taken over once the field is left after a change: typing 7.3 stores 5.0, then relayJob
    // re-lays the lights and saves.
    if (s_offsetPending && !active) {
        g_offY = std::clamp(s_offsetEdit, -kOffsetLimitM, kOffsetLimitM);
        s_offsetPending = s_offsetEditing = false;
        enqueue(relayJob);
    }
    tooltip("Adjust the height offset of the light fixtures.");
    wrappedDisabled("Raise (+) / lower (-) every light against the ground, in metres.\n"
                    "For when your mesh or scenery add-on leaves them sunk or floating.");
}

void logLevelCombo()
{
    static const char* const levels[] = {"Debug", "Info"};
    // The stored level is used as the combo index: 0 Debug, 1 Info.
    int level = g_logLevel.load();
    ImGui::SetNextItemWidth(120);
    if (ImGui::Combo("Log level", &level, levels, 2)) {
        g_logLevel.store(level);
        enqueue(saveJob);
    }
}

std::string fixturePreview(int bits)
{
    // All three bits set shows "all"; any bits above 7 are ignored.
    if ((bits & 7) == 7)
        return "all";
    std::string out;
    for (int i = 0; i < 3; ++i)
        if (bits & kHideBits[i])
            out += (out.empty() ? "" : ", ") + std::string(kHideNames[i]);
    return out.empty() ? "none" : out;
}

float radiusSliderValue(double radiusM)
{
    // Zero or below means unlimited and maps to the slider's top, 3050.
    return radiusM <= 0 ? kRadiusTop : float(radiusM);
}

double radiusFromSlider(float value)
{
    // 3020 returns 0 (unlimited); a value below 150, such as 120, would return 150.
    if (value > kRadiusUnlimitedAbove)
        return 0;
    return std::max(value, kRadiusMin);
}

