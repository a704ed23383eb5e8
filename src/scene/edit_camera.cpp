// The edit camera and the hold-focus camera.
#include "scene/edit_camera.h"

#include "core/boundary.h"
#include "core/jobs.h"
#include "core/settings.h"
#include "core/sim_refs.h"
#include "core/sim_state.h"
#include "lights/placement.h"
#include "net/taxi_trace.h"

#include <XPLMDataAccess.h>
#include <XPLMGraphics.h>
#include <XPLMProcessing.h>

#include <algorithm>
#include <cmath>

float g_edCamHdg = 0;
float g_edCamAgl = kEdCamStartAgl;
bool g_edKeys[kEdKeySlots] = {};
bool g_edFast = false, g_edSlow = false;
int g_edAxLearn = -1;
bool g_camActive = false;

namespace {
// The edit camera's position in local metres.
double g_edCamX = 0, g_edCamY = 0, g_edCamZ = 0;
// The axis values when the learning started.
float g_edAxBase[kEdMaxAxes] = {};
int g_edAxBaseN = 0;
// The point the hold-focus camera looks at (local metres).
double g_camX = 0, g_camY = 0, g_camZ = 0;

constexpr double kRad = M_PI / 180.0;
constexpr float kAglMin = 8.0f, kAglMax = 300.0f;
constexpr float kMaxStepS = 0.25f;          // a long frame moves the camera this much at most
constexpr double kFast = 3.0, kSlow = 0.3;  // speed with Shift, with Ctrl
constexpr double kTurnFast = 210.0, kTurnSlow = 21.0, kTurn = 70.0;  // degrees per second
constexpr float kEdPitch = -75.0f;
constexpr double kAxDead = 0.06, kAxSpan = 0.44;  // dead zone, and the deflection beyond it to full
constexpr float kAxLearnMove = 0.2f;
constexpr double kFocusUp = 55.0, kFocusSouth = 25.0;  // the fixed view: metres above, south
constexpr float kFocusPitch = -65.0f;

float s_lastT = 0;  // the simulator time of the edit camera's last frame (0: none yet)

void clearKeys()
{
    std::fill(std::begin(g_edKeys), std::end(g_edKeys), false);
    g_edFast = g_edSlow = false;
}

// Gives the view back when some plug-in holds it (the simulator's own view needs no release).
void releaseView()
{
    if (XPLMIsCameraBeingControlled(nullptr))
        XPLMDontControlCamera();
}

// The local position of a point on the ground: probed, or at elevation 0 when the probe misses.
void groundPoint(double lat, double lon, double& x, double& y, double& z)
{
    float gx, gy, gz;
    if (worldToGround(lat, lon, gx, gy, gz)) {
        x = gx;
        y = gy;
        z = gz;
    } else {
        XPLMWorldToLocal(lat, lon, 0.0, &x, &y, &z);
    }
}

int readAxes(float* out)
{
    if (!g_drJoyAx)
        return 0;
    return std::clamp(XPLMGetDatavf(g_drJoyAx, out, 0, kEdMaxAxes), 0, kEdMaxAxes);
}

// Takes the view with the fixed camera unless it already holds it (then it only looks elsewhere).
void takeFocusView()
{
    if (g_camActive && XPLMIsCameraBeingControlled(nullptr))
        return;
    g_camActive = false;
    XPLMControlCamera(xplm_ControlCameraUntilViewChanges, slmCameraCB, nullptr);
    g_camActive = true;
}

// The fixed view looks at the ground point; yOverride, when given, is the height looked at.
void focusAt(double lat, double lon, const double* yOverride)
{
    if (g_edCamOn.load()) {
        edCamStart(lat, lon);
        return;
    }
    groundPoint(lat, lon, g_camX, g_camY, g_camZ);
    if (yOverride)
        g_camY = *yOverride;
    takeFocusView();
}

void flyOneFrame(XPLMCameraPosition_t* pos)
{
    const float now = XPLMGetElapsedTime();
    const float dt = (s_lastT > 0 && now > s_lastT) ? std::min(now - s_lastT, kMaxStepS) : 0.0f;
    s_lastT = now;
    const double m = g_edFast ? kFast : g_edSlow ? kSlow : 1.0;
    const double step = m * g_edCamSpeed * dt;
    const double fwd = std::clamp((g_edKeys[0] ? 1.0 : 0.0) - (g_edKeys[1] ? 1.0 : 0.0) + edAxVal(0), -1.0, 1.0);
    const double right = std::clamp((g_edKeys[3] ? 1.0 : 0.0) - (g_edKeys[2] ? 1.0 : 0.0) + edAxVal(1), -1.0, 1.0);
    const double h = g_edCamHdg * kRad;
    g_edCamX += (std::sin(h) * fwd + std::cos(h) * right) * step;
    g_edCamZ += (std::sin(h) * right - std::cos(h) * fwd) * step;
    if (g_edKeys[4])
        g_edCamAgl = std::min(float(g_edCamAgl + step), kAglMax);
    if (g_edKeys[5])
        g_edCamAgl = std::max(float(g_edCamAgl - step), kAglMin);
    const double turn = dt * (g_edFast ? kTurnFast : g_edSlow ? kTurnSlow : kTurn);
    double hdg = g_edCamHdg;
    if (g_edKeys[6])
        hdg -= turn;
    if (g_edKeys[7])
        hdg += turn;
    const double ax = edAxVal(2);
    if (ax != 0)
        hdg += turn * ax;
    g_edCamHdg = float(std::fmod(std::fmod(hdg, 360.0) + 360.0, 360.0));
    double lat, lon, alt;
    XPLMLocalToWorld(g_edCamX, g_edCamY, g_edCamZ, &lat, &lon, &alt);
    float gx, gy, gz;
    if (worldToGround(lat, lon, gx, gy, gz))
        g_edCamY = gy + g_edCamAgl;  // the camera follows the terrain
    g_edCamLat.store(lat);
    g_edCamLon.store(lon);
    g_edCamHdgSh.store(g_edCamHdg);
    *pos = XPLMCameraPosition_t{float(g_edCamX), float(g_edCamY), float(g_edCamZ), kEdPitch, g_edCamHdg, 0.0f, 1.0f};
}
}  // namespace

void edCamStart(double lat, double lon)
{
    const bool wasOn = g_edCamOn.load();
    if (wasOn)
        trStop();  // a new place cuts the trace
    groundPoint(lat, lon, g_edCamX, g_edCamY, g_edCamZ);
    g_edCamY += g_edCamAgl;
    g_edCamLat.store(lat);
    g_edCamLon.store(lon);
    g_camActive = false;  // the fixed view is superseded
    clearKeys();
    if (!wasOn) {
        XPLMControlCamera(xplm_ControlCameraUntilViewChanges, edCamCB, nullptr);
        g_edCamOn.store(true);
    }
}

bool edCamStop()
{
    clearKeys();
    if (!g_edCamOn.load())
        return false;
    releaseView();
    g_edCamOn.store(false);
    trStop();
    return true;
}

int edCamCB(XPLMCameraPosition_t* pos, int losingControl, void*)
{
    int keep = 0;
    runGuarded("edit camera", [&] {
        if (losingControl || !pos) {
            g_edCamOn.store(false);
            clearKeys();
            trStop();
            return;
        }
        flyOneFrame(pos);
        keep = 1;
    });
    return keep;
}

double edAxVal(int slot)
{
    if (slot < 0 || slot > 2 || g_edAx[slot] < 0)
        return 0;
    float vals[kEdMaxAxes];
    const int n = readAxes(vals);
    if (g_edAx[slot] >= n)
        return 0;
    const double v = double(vals[g_edAx[slot]]) - g_edAxCtr[slot];
    if (!std::isfinite(v) || std::fabs(v) < kAxDead)
        return 0;
    const double t = (std::fabs(v) - kAxDead) / kAxSpan;
    const double r = t >= 1 ? 1.0 : 0.75 * t * t * t + 0.25 * t;
    const double out = v < 0 ? -r : r;
    return g_edAxInv[slot] ? -out : out;
}

void edAxLearnStart(int slot)
{
    if (slot < 0 || slot > 2)
        return;
    g_edAxBaseN = readAxes(g_edAxBase);
    g_edAxLearn = slot;
}

bool edAxLearnStep(const float* values, int count)
{
    if (g_edAxLearn < 0 || g_edAxLearn > 2 || !values)
        return false;
    const int n = std::min(std::clamp(count, 0, kEdMaxAxes), g_edAxBaseN);
    int best = -1;
    float bestMove = kAxLearnMove;
    for (int i = 0; i < n; ++i) {
        const float move = std::fabs(values[i] - g_edAxBase[i]);
        if (move > bestMove) {
            bestMove = move;
            best = i;
        }
    }
    if (best < 0)
        return false;
    g_edAx[g_edAxLearn] = best;
    g_edAxCtr[g_edAxLearn] = g_edAxBase[best];
    g_edAxInv[g_edAxLearn] = false;
    g_edAxLearn = -1;
    enqueue([] { saveSettings(); });
    return true;
}

void edAxLearnCancel()
{
    g_edAxLearn = -1;
}

void focusCameraOnHold(const Hold& hold)
{
    if (hold.nodes.empty())
        return;
    double lat = 0, lon = 0;
    for (const GeoPt& p : hold.nodes) {
        lat += p.lat;
        lon += p.lon;
    }
    lat /= double(hold.nodes.size());
    lon /= double(hold.nodes.size());
    // The laid-out lights give the height, those whose probe hit only: a missed one stands far
    // out of sight below.
    double ySum = 0;
    int yN = 0;
    for (std::size_t i = 0; i < hold.lightPos.size(); ++i) {
        if (i < hold.probeOk.size() && hold.probeOk[i]) {
            ySum += hold.lightPos[i].y;
            ++yN;
        }
    }
    const double y = yN > 0 ? ySum / yN : 0.0;
    focusAt(lat, lon, yN > 0 ? &y : nullptr);
}

void focusCameraOnPoint(double lat, double lon)
{
    focusAt(lat, lon, nullptr);
}

int slmCameraCB(XPLMCameraPosition_t* pos, int losingControl, void*)
{
    int keep = 0;
    runGuarded("hold-focus camera", [&] {
        if (losingControl || !pos) {
            g_camActive = false;
            return;
        }
        *pos = XPLMCameraPosition_t{float(g_camX), float(g_camY + kFocusUp), float(g_camZ + kFocusSouth),
                                    kFocusPitch, 0.0f, 0.0f, 1.0f};
        keep = 1;
    });
    return keep;
}

void releaseFocusCamera()
{
    if (!g_camActive)
        return;
    releaseView();
    g_camActive = false;
}

void releaseCameras()
{
    if (g_edCamOn.load()) {
        releaseView();
        g_edCamOn.store(false);
    }
    clearKeys();
    releaseFocusCamera();
}

void resetEditCamera()
{
    g_edCamOn.store(false);
    g_edCamX = g_edCamY = g_edCamZ = 0;
    g_edCamHdg = 0;
    g_edCamAgl = kEdCamStartAgl;
    g_edCamLat = g_edCamLon = g_edCamHdgSh = 0.0;
    clearKeys();
    g_edAxLearn = -1;
    std::fill(std::begin(g_edAxBase), std::end(g_edAxBase), 0.0f);
    g_edAxBaseN = 0;
    g_camActive = false;
    g_camX = g_camY = g_camZ = 0;
    s_lastT = 0;
}
