// XPLMDisplay: the key sniffer. Windows, screen and mouse come with the panel.
#include "internal.h"

using namespace xpsim::detail;

XPLM_API int XPLMRegisterKeySniffer(XPLMKeySniffer_f inCallback, int inBeforeWindows, void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMRegisterKeySniffer");
    if (!inCallback) {
        addViolation("XPLMRegisterKeySniffer with a null callback");
        return 0;
    }
    st().sniffers.push_back(Sniffer{inCallback, inBeforeWindows, inRefcon});
    return 1;
}

XPLM_API int XPLMUnregisterKeySniffer(XPLMKeySniffer_f inCallback, int inBeforeWindows, void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMUnregisterKeySniffer");
    auto& sn = st().sniffers;
    for (auto it = sn.begin(); it != sn.end(); ++it) {
        if (it->fn == inCallback && it->before == inBeforeWindows && it->refcon == inRefcon) {
            sn.erase(it);
            return 1;
        }
    }
    addViolation("XPLMUnregisterKeySniffer does not match a registered sniffer");
    return 0;
}

XPLM_API XPLMWindowID XPLMCreateWindowEx(XPLMCreateWindow_t*) { notImplemented("XPLMCreateWindowEx"); }
XPLM_API void XPLMDestroyWindow(XPLMWindowID) { notImplemented("XPLMDestroyWindow"); }
XPLM_API void XPLMSetWindowTitle(XPLMWindowID, const char*) { notImplemented("XPLMSetWindowTitle"); }
XPLM_API void XPLMSetWindowResizingLimits(XPLMWindowID, int, int, int, int)
{
    notImplemented("XPLMSetWindowResizingLimits");
}
XPLM_API void XPLMGetScreenBoundsGlobal(int*, int*, int*, int*) { notImplemented("XPLMGetScreenBoundsGlobal"); }
XPLM_API void XPLMGetScreenSize(int*, int*) { notImplemented("XPLMGetScreenSize"); }
XPLM_API void XPLMGetWindowGeometry(XPLMWindowID, int*, int*, int*, int*) { notImplemented("XPLMGetWindowGeometry"); }
XPLM_API void XPLMSetWindowGeometry(XPLMWindowID, int, int, int, int) { notImplemented("XPLMSetWindowGeometry"); }
XPLM_API int XPLMGetWindowIsVisible(XPLMWindowID) { notImplemented("XPLMGetWindowIsVisible"); }
XPLM_API void XPLMSetWindowIsVisible(XPLMWindowID, int) { notImplemented("XPLMSetWindowIsVisible"); }
XPLM_API void XPLMBringWindowToFront(XPLMWindowID) { notImplemented("XPLMBringWindowToFront"); }
XPLM_API void XPLMGetMouseLocationGlobal(int*, int*) { notImplemented("XPLMGetMouseLocationGlobal"); }
XPLM_API void XPLMTakeKeyboardFocus(XPLMWindowID) { notImplemented("XPLMTakeKeyboardFocus"); }
XPLM_API int XPLMHasKeyboardFocus(XPLMWindowID) { notImplemented("XPLMHasKeyboardFocus"); }
