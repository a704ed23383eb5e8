// XPLMCamera: one camera, controlled by the plug-in's callback once per frame, or by the simulator,
// or by another plug-in; every position the plug-in's callback writes is recorded.
#include "internal.h"

#include <XPLMCamera.h>

#include <cmath>
#include <limits>

using namespace xpsim::detail;

namespace xpsim::detail {
namespace {
struct Camera {
    XPLMCameraControl_f fn = nullptr;  // the plug-in's callback; null when it holds no camera
    void* refcon = nullptr;
    int duration = 0;
    bool otherHolds = false;  // another plug-in controls the camera
    bool strict = false;      // the callback is given NaN, as the SDK leaves the contents undefined
    int controlCalls = 0;
    xpsim::CameraPos now{0, 0, 0, 0, 0, 0, 1};
    std::vector<xpsim::CameraPos> written;
};

Camera& cam()
{
    static Camera c;
    return c;
}

bool finite(const xpsim::CameraPos& p)
{
    for (float v : {p.x, p.y, p.z, p.pitch, p.heading, p.roll, p.zoom})
        if (!std::isfinite(v))
            return false;
    return true;
}

// Tells the plug-in's callback that it loses the camera (position null), without the lock.
void loseControl(XPLMCameraControl_f fn, void* refcon)
{
    if (fn)
        fn(nullptr, 1, refcon);
}
}  // namespace

void resetCamera()
{
    cam() = Camera();
}

void cameraLeaks(std::vector<std::string>& out)
{
    if (cam().fn)
        out.push_back("leak: camera still controlled");
}

void runCamera()
{
    XPLMCameraControl_f fn = nullptr;
    void* refcon = nullptr;
    XPLMCameraPosition_t pos{};
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        if (!st().enabled || !cam().fn)
            return;
        fn = cam().fn;
        refcon = cam().refcon;
        const xpsim::CameraPos& c = cam().now;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        pos = cam().strict ? XPLMCameraPosition_t{nan, nan, nan, nan, nan, nan, nan}
                           : XPLMCameraPosition_t{c.x, c.y, c.z, c.pitch, c.heading, c.roll, c.zoom};
    }
    const int keep = fn(&pos, 0, refcon);
    std::lock_guard<std::mutex> lk(st().mtx);
    if (cam().fn != fn)
        return;  // the callback gave the camera away itself
    if (!keep) {
        cam().fn = nullptr;
        return;
    }
    const xpsim::CameraPos p{pos.x, pos.y, pos.z, pos.pitch, pos.heading, pos.roll, pos.zoom};
    if (!finite(p)) {
        addViolation("camera callback kept control but left a position field undefined");
        return;
    }
    cam().now = p;
    cam().written.push_back(p);
}
}  // namespace xpsim::detail

XPLM_API void XPLMControlCamera(XPLMCameraControlDuration inHowLong, XPLMCameraControl_f inControlFunc, void* inRefcon)
{
    XPLMCameraControl_f old = nullptr;
    void* oldRefcon = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMControlCamera");
        if (!inControlFunc) {
            addViolation("XPLMControlCamera with a null callback");
            return;
        }
        if (inHowLong != xplm_ControlCameraUntilViewChanges && inHowLong != xplm_ControlCameraForever)
            addViolation("XPLMControlCamera with an unknown duration " + std::to_string(inHowLong));
        Camera& c = cam();
        c.controlCalls += 1;
        if (c.fn && (c.fn != inControlFunc || c.refcon != inRefcon)) {
            old = c.fn;
            oldRefcon = c.refcon;
        }
        c.fn = inControlFunc;
        c.refcon = inRefcon;
        c.duration = inHowLong;
        c.otherHolds = false;
    }
    loseControl(old, oldRefcon);  // a controller replaced by another hears it, as in the simulator
}

XPLM_API void XPLMDontControlCamera(void)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDontControlCamera");
    Camera& c = cam();
    if (!c.fn) {
        addViolation(c.otherHolds ? "XPLMDontControlCamera while another plug-in controls the camera"
                                  : "XPLMDontControlCamera without control of the camera");
        return;
    }
    c.fn = nullptr;  // released without a call of the callback, as the SDK says
}

XPLM_API int XPLMIsCameraBeingControlled(XPLMCameraControlDuration* outCameraControlDuration)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMIsCameraBeingControlled");
    const Camera& c = cam();
    const bool held = c.fn || c.otherHolds;
    if (outCameraControlDuration)
        *outCameraControlDuration = held ? (c.fn ? c.duration : xplm_ControlCameraForever) : 0;
    return held ? 1 : 0;
}

namespace xpsim {

bool cameraControlled()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return cam().fn != nullptr;
}

int cameraControlCalls()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return cam().controlCalls;
}

CameraPos camera()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return cam().now;
}

std::vector<CameraPos> cameraPositions()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return cam().written;
}

void clearCameraPositions()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    cam().written.clear();
}

namespace {
// The plug-in's callback loses the camera to the simulator (otherHolds false) or to another plug-in.
void takeCameraAway(bool otherHolds)
{
    XPLMCameraControl_f fn = nullptr;
    void* refcon = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        fn = cam().fn;
        refcon = cam().refcon;
        cam().fn = nullptr;
        cam().otherHolds = otherHolds;
    }
    loseControl(fn, refcon);
}
}  // namespace

void userChangesView()
{
    takeCameraAway(false);
}

void otherPluginTakesCamera()
{
    takeCameraAway(true);
}

void otherPluginReleasesCamera()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    cam().otherHolds = false;
}

void setStrictCamera(bool on)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    cam().strict = on;
}

}  // namespace xpsim
