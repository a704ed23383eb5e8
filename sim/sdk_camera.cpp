// XPLMCamera: camera control comes with the edit camera and hold focus.
#include "internal.h"

#include <XPLMCamera.h>

using namespace xpsim::detail;

XPLM_API void XPLMControlCamera(XPLMCameraControlDuration, XPLMCameraControl_f, void*)
{
    notImplemented("XPLMControlCamera");
}
XPLM_API void XPLMDontControlCamera(void) { notImplemented("XPLMDontControlCamera"); }
XPLM_API int XPLMIsCameraBeingControlled(XPLMCameraControlDuration*) { notImplemented("XPLMIsCameraBeingControlled"); }
