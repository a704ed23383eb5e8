// The editor pairing switches and the editor tools section. A switch sets the state the network
// thread serves the pairing with and opens the editor page in the browser; the codes in the page
// address never reach the log.
#include "ui/editor_tools.h"

#include "core/jobs.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/taxi_trace.h"
#include "scene/contrib_link.h"
#include "scene/edit_camera.h"
#include "ui/panel.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>

namespace {
// Index masks in drawCode rely on the alphabet lengths: 16 letters here, read with mask 15.
constexpr const char* kHexAlphabet = "0123456789abcdef";
// 32 letters, read with mask 31; the cursor code is put into page addresses unencoded, so it must
// stay within these letters.
constexpr const char* kCursorAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr float kToolWidth = 230;
constexpr const char* kSlotNames[3] = {"Move fwd/aft", "Move left/right", "Yaw"};

// Fully opaque colour for the styled buttons below.
ImU32 rgb(int r, int g, int b)
{
    return IM_COL32(r, g, b, 255);
}

bool redButton(const char* label)
{
    return ftgBtnStyled(label, ImVec2(kToolWidth, 0), rgb(58, 20, 26), rgb(86, 26, 34), rgb(110, 30, 40),
                        rgb(248, 113, 113));
}

bool greenButton(const char* label)
{
    return ftgBtnStyled(label, ImVec2(kToolWidth, 0), rgb(22, 163, 74), rgb(34, 197, 94), rgb(16, 120, 55),
                        rgb(240, 253, 244));
}

// n characters of a 16- or 32-letter alphabet, one random byte each (both sizes divide 256, so
// every letter is equally likely).
std::string drawCode(const char* alphabet, unsigned mask, std::size_t n)
{
    // Holds at most 32 random bytes, so a request for more than 32 characters gives an empty code
    // rather than overrunning.
    unsigned char bytes[32];
    if (n > sizeof bytes || !osRandomBytes(bytes, n))
        return std::string();
    std::string code;
    for (std::size_t i = 0; i < n; ++i)
        code += alphabet[bytes[i] & mask];
    return code;
}

void clearSelection()
{
    // Dropping the selection also marks the markers dirty so the next redraw shows nothing
    // selected.
    g_selBarId.clear();
    g_selNodeIdx = 0;
    g_markersDirty = true;
}

// The draft's IHP and inoperative values go with the pairing that brought them.
void dropDraftIhpLocked()
{
    // Caller must hold g_netMtx, as endContribution does.
    g_netIhp.clear();
    g_netInop.clear();
    g_haveNetIhp = true;
    g_netSlotsSet.store(true);
}

void saveJob()
{
    saveSettings();
}

void startContribution(const std::string& icao)
{
    // The code is drawn before any state changes, so a failed random source leaves everything as
    // it was.
    const std::string code = genPairCode();
    if (code.empty()) {
        logAt(LOG_INFO, "contribution mode: the system's random source failed - no pairing started");
        return;
    }
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode = code;
    }
    g_contribMode.store(true);
    // A new pairing starts with author mode and its sequence reset to zero.
    g_authorMode.store(0);
    g_authorSeq.store(0);
    clearSelection();
    if (g_hideFixtures.load() != 0)
        enqueue(relayAllHoldsJob);
    std::string sig, publisher;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        // Sig and publisher are only taken when the loaded scenery belongs to this airport;
        // otherwise the page gets neither.
        if (g_sceneryIcao == icao) {
            sig = g_scenerySig;
            publisher = g_scenerypublisher;
        }
    }
    if (publisher.empty() && !sig.empty())
        publisher = derivePublisher(sig);
    // Without a sig nothing is queued for the relay upload of the airport.
    if (!sig.empty()) {
        const std::string root = systemPath();
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_relAptRoot = root;
        }
        g_relAptTries.store(0);
        g_relAptPend.store(true);
    }
    std::string cursor;
    // When an editor pairing is already on, its cursor code stays untouched and the page address
    // gets no cursor; a failed draw here clears the airport and also leaves the cursor out, but
    // the contribution pairing still goes ahead.
    if (!g_ftgEdMode.load()) {
        cursor = genCursorCode();
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode = cursor;
        g_ftgEdIcao = cursor.empty() ? std::string() : icao;
    }
    const std::string url = contribPageUrl(baseUrl(), code, icao, sig, publisher, cursor);
    net::openUrl(url);
    // The pair and cursor values are blanked before logging, e.g. "...?pair=&icao=EGLL&cursor=".
    SLM_LOG(LOG_DEBUG, "contribution mode: opened " + withoutValues(url, {"pair", "cursor"}));
}

void endContribution()
{
    g_contribMode.store(false);
    g_relAptPend.store(false);
    releaseFocusCamera();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode.clear();
        dropDraftIhpLocked();
    }
    // The pairing state changed, so the network thread is flagged to send it again.
    g_netDirty.store(true);
    g_contribCancelled.store(true);
    // The cursor code is only cleared when no editor pairing is using it.
    if (!g_ftgEdMode.load()) {
        trStop();  // its segment takes the cursor code, so before the code goes
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
    clearSelection();
    if (g_hideFixtures.load() != 0)
        enqueue(relayAllHoldsJob);
    SLM_LOG(LOG_DEBUG, "contribution mode cancelled");
}

void startFtgEditor(const std::string& icao)
{
    const std::string cursor = genCursorCode();
    if (cursor.empty()) {
        logAt(LOG_INFO, "FTG editor: the system's random source failed - no pairing started");
        return;
    }
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode = cursor;
        g_ftgEdIcao = icao;
    }
    // -1 resets the server's draft sequence for the new pairing.
    g_draftSeqSrv.store(-1);
    g_ftgEdMode.store(true);
    std::string sig;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        if (g_sceneryIcao == icao)
            sig = g_scenerySig;
    }
    // Called outside the scenery lock above: taking the same std::mutex again on this thread would
    // deadlock.
    const std::string publisher = publisherForIcao(icao);  // takes the scenery lock itself
    const std::string url = networkPageUrl(baseUrl(), icao, cursor, publisher);
    // The airport upload is only queued when both sig and publisher are known.
    if (!sig.empty() && !publisher.empty()) {
        const std::string root = systemPath();
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_aptUpRoot = root;
            g_aptUpPub = publisher;
        }
        g_aptUpPend.store(true);
    }
    net::openUrl(url);
    SLM_LOG(LOG_DEBUG, "FTG editor pairing: opened " + withoutValues(url, {"cursor"}));
}

void endFtgEditor()
{
    // Trace and camera stop before the cursor code goes, the same order as in endContribution.
    trStop();
    edCamStop();
    g_ftgEdMode.store(false);
    g_ftgEdWanted.store(false);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
    g_draftSeqSrv.store(-1);
    SLM_LOG(LOG_DEBUG, "FTG editor pairing ended");
}

void editCameraRows()
{
    const bool on = g_edCamOn.load();
    // The "###edcam" suffix keeps one ImGui id while the visible label switches between the two
    // texts.
    if (ImGui::Button(on ? "Edit camera: ON (Esc exits)###edcam" : "Edit camera###edcam", ImVec2(kToolWidth, 0))) {
        if (on)
            edCamStop();
        else if (g_havePos.load())
            edCamStart(g_acLat.load(), g_acLon.load());
    }
    if (on)
        wrappedDisabled("WASD/arrows move \xC2\xB7 Q/E rotate \xC2\xB7 R/F height \xC2\xB7 Shift fast \xC2\xB7 Ctrl slow");
    ImGui::SetNextItemWidth(kToolWidth);
    ImGui::SliderFloat("Camera speed (m/s)", &g_edCamSpeed, 1.0f, 40.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp);
    // Saves once when a drag or typed edit finishes, not every frame the slider moves.
    if (ImGui::IsItemDeactivatedAfterEdit())
        enqueue(saveJob);
    ImGui::TextDisabled("Shift = x3 \xC2\xB7 Ctrl = x0.3");
}

void joystickRows()
{
    float values[kEdMaxAxes] = {};
    // The dataref call returns how many axes it copied; clamping keeps count within values[], and
    // a missing dataref gives 0.
    const int count = g_drJoyAx ? std::clamp(XPLMGetDatavf(g_drJoyAx, values, 0, kEdMaxAxes), 0, kEdMaxAxes) : 0;
    if (count <= 0)
        ImGui::TextDisabled("Joystick axes - no joystick detected");
    else
        ImGui::TextWrapped("Joystick axes (assign here, then fly the camera with the stick)");
    // Learning only advances while some axes are read.
    if (g_edAxLearn >= 0 && count > 0)
        edAxLearnStep(values, count);
    for (int slot = 0; slot < 3; ++slot) {
        // Each row's buttons share labels ("Assign", "Clear"), so a distinct id per slot keeps
        // their clicks apart.
        ImGui::PushID(400 + slot);
        ImGui::Text("%-16s", kSlotNames[slot]);
        ImGui::SameLine(150);
        const int axis = g_edAx[slot];
        if (g_edAxLearn == slot)
            ImGui::TextColored(panelcol::kAmber, "move the axis...");
        else if (axis >= 0)
            ImGui::Text("axis %d  (%.2f)", axis, axis < count ? values[axis] : 0.0f);
        else
            ImGui::TextDisabled("not assigned");
        ImGui::SameLine(300);
        if (g_edAxLearn == slot) {
            if (ImGui::SmallButton("Cancel"))
                edAxLearnCancel();
        } else if (ImGui::SmallButton("Assign")) {
            edAxLearnStart(slot);
        }
        if (axis >= 0) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Clear")) {
                // -1 marks the slot unassigned, as tested on the row above.
                g_edAx[slot] = -1;
                enqueue(saveJob);
            }
            ImGui::SameLine();
            if (ImGui::Checkbox("invert", &g_edAxInv[slot]))
                enqueue(saveJob);
        }
        ImGui::PopID();
    }
}
}  // namespace

// 32 hex characters from 32 random bytes.
std::string genPairCode()
{
    return drawCode(kHexAlphabet, 15, 32);
}

std::string genCursorCode()
{
    return drawCode(kCursorAlphabet, 31, 6);
}

std::string contribPageUrl(const std::string& base, const std::string& code, const std::string& icao,
                           const std::string& sig, const std::string& publisher, const std::string& cursor)
{
    // Only icao is URL-encoded here; code and cursor come from the fixed alphabets.
    std::string url = base + ep::kPageEditPair + code + "&icao=" + urlEncode(icao);
    // Platform and sig are added only together with a publisher, so a sig without a publisher is
    // left out.
    if (!publisher.empty())
        url += "&platform=xplane_scenery&sig=" + urlEncode(sig) + "&publisher=" + urlEncode(publisher);
    if (!cursor.empty())
        url += "&cursor=" + cursor;
    return url;
}

std::string networkPageUrl(const std::string& base, const std::string& icao, const std::string& cursor,
                           const std::string& publisher)
{
    std::string url = base + ep::kPageNetworkIcao + urlEncode(icao) + "&cursor=" + cursor + "&platform=xplane";
    if (!publisher.empty())
        url += "&publisher=" + urlEncode(publisher);
    return url;
}

std::string withoutValues(const std::string& url, const std::vector<std::string>& names)
{
    // An address with no query string comes back unchanged.
    const std::size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    std::string out = url.substr(0, q + 1);
    std::size_t at = q + 1;
    // Splits the query on '&': each part keeps its text, or only "name=" when its name is listed,
    // e.g. "?pair=ab&icao=EGLL" with {"pair"} gives "?pair=&icao=EGLL"; a part with no '=' counts
    // as a name.
    while (at <= url.size()) {
        std::size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string param = url.substr(at, end - at);
        const std::size_t eq = param.find('=');
        const std::string name = param.substr(0, eq);
        bool hide = false;
        for (const std::string& n : names)
            hide = hide || n == name;
        out += hide ? name + "=" : param;
        if (end < url.size())
            out += '&';
        // Stepping past the '&' ends the loop once end reached the address's length.
        at = end + 1;
    }
    return out;
}

void toggleContribMode()
{
    if (g_contribMode.load()) {
        endContribution();
        return;
    }
    // Read without a lock because only the main thread writes it.
    const std::string icao = g_curIcao;  // the main thread is its only writer
    if (icao.empty()) {
        SLM_LOG(LOG_DEBUG, "contribution mode: no airport nearby");
        return;
    }
    startContribution(icao);
}

void toggleFtgEditor()
{
    if (g_ftgEdMode.load()) {
        endFtgEditor();
        return;
    }
    const std::string icao = g_curIcao;
    if (icao.empty()) {
        SLM_LOG(LOG_DEBUG, "FTG editor: no airport nearby");
        return;
    }
    startFtgEditor(icao);
}

void edToolsUI()
{
    const bool editor = g_ftgEdMode.load();
    ImGui::Separator();
    // The same section serves both pairings; only the heading and the last rows differ.
    ImGui::TextDisabled("%s", editor ? "Taxi network editor (moderator)" : "Stopbar / REL contribution - sim cursor");
    if (g_ftgEdWanted.load())
        ImGui::TextColored(panelcol::kFtgGreen, "EDITOR PAIRED - cursor streaming");
    else
        ImGui::TextColored(panelcol::kAmber, "waiting for the editor tab...");
    editCameraRows();
    joystickRows();
    const bool tracing = g_trOn.load();
    // "###trace" keeps the button's id while its label flips between recording and idle.
    if (tracing ? redButton("Trace: RECORDING (click to cut)###trace") : greenButton("Trace: start recording###trace")) {
        trToggle();
    }
    ImGui::TextDisabled("bindable: Stoplume/ftg_trace_toggle");
    // The end button is only offered for the editor pairing; a contribution pairing ends through
    // its own switch.
    if (!editor)
        wrappedDisabled("Trace the taxiway running from the hold line to runway, then fit it in the editor's REL "
                        "tab (Trace sim).");
    else if (redButton("End editor pairing"))
        toggleFtgEditor();
}
