// The key sniffer's three layers, in order: the IHP nudge keys, the edit camera's keys while it
// flies, and the contribution node keys.
#include "plugin/keys.h"

#include "core/boundary.h"
#include "core/clock.h"
#include "core/geo.h"
#include "core/jobs.h"
#include "core/vatsim.h"
#include "lights/hold.h"
#include "lights/ihp_geometry.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/editor_link.h"
#include "plugin/lifecycle.h"
#include "scene/contrib_link.h"
#include "scene/edit_camera.h"
#include "ui/xp_imgui.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {
const std::string kTwinSuffix = "__rev";

// The edit camera's slots by virtual key, -1 for a key without one.
int cameraSlot(unsigned char vk)
{
    switch (vk) {
    case XPLM_VK_W: case XPLM_VK_UP: return 0;
    case XPLM_VK_S: case XPLM_VK_DOWN: return 1;
    case XPLM_VK_A: case XPLM_VK_LEFT: return 2;
    case XPLM_VK_D: case XPLM_VK_RIGHT: return 3;
    case XPLM_VK_R: case XPLM_VK_PRIOR: return 4;
    case XPLM_VK_F: case XPLM_VK_NEXT: return 5;
    case XPLM_VK_Q: return 6;
    case XPLM_VK_E: return 7;
    default: return -1;
    }
}

// The first hold with this id that does not lay one light per node (a bar, a twin or an IHP row).
Hold* editableHold(const std::string& id)
{
    for (Hold& h : g_holds)
        if (h.id == id && !(h.perNodeRow && !h.isIhpRow))
            return &h;
    return nullptr;
}

// Lays out again, at the start of the next frame, every hold the test picks then: the holds are
// found by id when the job runs, since a new hold list may have replaced them meanwhile.
void queueRelay(std::function<bool(const Hold&)> pick)
{
    enqueue([pick = std::move(pick)] {
        for (Hold& h : g_holds) {
            if (!pick(h))
                continue;
            clearLights(h);
            placeLights(h);
        }
    });
}

// After an edit: the markers follow, the network thread ignores the echo for a while, and the
// editor page gets the edited holds.
void editDone()
{
    g_markersDirty = true;
    g_lastEditEpoch.store(static_cast<long long>(wallNow()));
    pushDraftHolds();
}

bool cameraKey(int flags, unsigned char vk)
{
    const bool down = (flags & xplm_DownFlag) != 0, up = (flags & xplm_UpFlag) != 0;
    if (!down && !up)
        return false;
    g_edFast = (flags & xplm_ShiftFlag) != 0;
    g_edSlow = (flags & xplm_ControlFlag) != 0;
    const int slot = cameraSlot(vk);
    if (slot >= 0) {
        g_edKeys[slot] = down;
        return true;
    }
    if (vk == XPLM_VK_ESCAPE && down) {
        edCamStop();
        return true;
    }
    return false;
}

bool nodeKey(int flags, unsigned char vk)
{
    if (!g_contribMode.load() || !(flags & xplm_DownFlag) || g_selBarId.empty())
        return false;
    Hold* h = editableHold(g_selBarId);
    if (!h || h->nodes.empty())
        return false;
    const int n = int(h->nodes.size());
    if (g_selNodeIdx < 0 || g_selNodeIdx >= n)
        g_selNodeIdx = 0;
    const int i = g_selNodeIdx;
    if (vk == XPLM_VK_TAB) {
        g_selNodeIdx = (i + 1) % n;
        g_markersDirty = true;
        return true;
    }
    double forward = 0, right = 0;
    switch (vk) {
    case XPLM_VK_LEFT: right = -kNodeStepM; break;
    case XPLM_VK_UP: forward = kNodeStepM; break;
    case XPLM_VK_RIGHT: right = kNodeStepM; break;
    case XPLM_VK_DOWN: forward = -kNodeStepM; break;
    default: return false;
    }
    if (flags & xplm_OptionAltFlag)
        return false;
    const double heading = faceAtNode(*h, i);
    if (std::isnan(heading))
        return false;
    GeoPt& node = h->nodes[std::size_t(i)];
    geoOffset(node.lat, node.lon, heading, forward, right, node.lat, node.lon);
    for (Hold& row : g_holds) {
        if (row.isIhpRow && row.parentBarId == h->id) {
            if (int(row.nodes.size()) > i)
                row.nodes[std::size_t(i)] = node;
            break;
        }
    }
    const std::string id = h->id;
    queueRelay([id](const Hold& x) { return x.id == id || (x.isIhpRow && x.parentBarId == id); });
    editDone();
    return true;
}

// The smallest angle between two headings, degrees.
double headingGap(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

bool consumed(int flags, unsigned char vk)
{
    if (xpimgui::panelWantsText()) {
        // a text field being typed into gets every key; a camera key let go meanwhile is no longer
        // held, or the camera would fly on by itself
        const int slot = cameraSlot(vk);
        if (slot >= 0 && (flags & xplm_UpFlag))
            g_edKeys[slot] = false;
        return false;
    }
    const bool nudgeKeys = (flags & xplm_OptionAltFlag) && (flags & xplm_ControlFlag) && (flags & xplm_DownFlag);
    if (nudgeKeys && (vk == XPLM_VK_LEFT || vk == XPLM_VK_RIGHT) && g_contribMode.load() &&
        ihpCentreNudge(vk == XPLM_VK_RIGHT ? 1 : -1))
        return true;
    if (g_edCamOn.load())
        return cameraKey(flags, vk);
    return nodeKey(flags, vk);
}
}  // namespace

int keySniffer(char, XPLMKeyFlags flags, char virtualKey, void*)
{
    int pass = 1;
    // the simulator hands the virtual key over as a (signed) char
    runGuarded("key sniffer", [&] { pass = consumed(flags, static_cast<unsigned char>(virtualKey)) ? 0 : 1; });
    return pass;
}

bool ihpCentreNudge(int direction)
{
    if (!g_contribMode.load() || g_selBarId.empty() || direction == 0)
        return false;
    std::string id = g_selBarId;
    if (id.size() > kTwinSuffix.size() && id.compare(id.size() - kTwinSuffix.size(), kTwinSuffix.size(), kTwinSuffix) == 0)
        id.resize(id.size() - kTwinSuffix.size());  // the nudge works on the forward bar
    const Hold* h = editableHold(id);
    if (!h || h->ihpMode == 0 || h->nodes.size() < 2)
        return false;
    std::vector<ihp::Node> nodes;
    for (const GeoPt& p : h->nodes)
        nodes.push_back({p.lat, p.lon});
    ihp::Frame frame;
    if (!ihp::frameOf(nodes, frame) || frame.length <= 2 * kIhpEndKeepM)
        return false;
    const double len = frame.length;
    const double lo = kIhpEndKeepM / len, hi = 1.0 - lo;
    const double set = h->ihpCentre >= 0 ? h->ihpCentre : std::numeric_limits<double>::quiet_NaN();
    ihp::Pt pt;
    double cur = 0, usedLen = 0;
    if (!ihp::centrePoint(nodes, set, pt, cur, usedLen))
        return false;
    // "right" is to the right of someone looking along the bar's facing
    const double along = bearingDeg(h->nodes.front(), h->nodes.back());
    const double face = faceAtNode(*h, 0);
    if (!std::isnan(face) && headingGap(along, face + 90.0) > 90.0)
        direction = -direction;
    double next = std::clamp(cur + direction * kIhpNudgeM / len, lo, hi);
    next = std::floor(next * 10000.0 + 0.5) / 10000.0;
    const std::string twin = id + kTwinSuffix;
    auto ofBar = [id, twin](const Hold& x) {
        const std::string& key = x.isIhpRow ? x.parentBarId : x.id;
        return key == id || key == twin;
    };
    for (Hold& x : g_holds)
        if (ofBar(x))
            x.ihpCentre = next;
    queueRelay(ofBar);
    editDone();
    return true;
}

int ihpCentreCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void*)
{
    runGuarded("ihp_centre", [&] {
        if (phase == xplm_CommandBegin)
            ihpCentreNudge(cmd == g_cmdIhpRight ? 1 : -1);
    });
    return 1;
}

void heldKeysToPanel()
{
    if (!xpimgui::panelWantsText())
        return;
    std::fill(std::begin(g_edKeys), std::end(g_edKeys), false);
    g_edFast = g_edSlow = false;
}
