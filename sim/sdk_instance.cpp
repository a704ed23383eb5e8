// XPLMInstance: object instances come with the light layout.
#include "internal.h"

#include <XPLMInstance.h>

using namespace xpsim::detail;

XPLM_API XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef, const char**) { notImplemented("XPLMCreateInstance"); }
XPLM_API void XPLMDestroyInstance(XPLMInstanceRef) { notImplemented("XPLMDestroyInstance"); }
XPLM_API void XPLMInstanceSetPosition(XPLMInstanceRef, const XPLMDrawInfo_t*, const float*)
{
    notImplemented("XPLMInstanceSetPosition");
}
