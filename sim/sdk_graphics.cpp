// XPLMGraphics: coordinate conversion comes with the light layout, graphics state with the panel.
#include "internal.h"

#include <XPLMGraphics.h>

using namespace xpsim::detail;

XPLM_API void XPLMWorldToLocal(double, double, double, double*, double*, double*)
{
    notImplemented("XPLMWorldToLocal");
}
XPLM_API void XPLMLocalToWorld(double, double, double, double*, double*, double*)
{
    notImplemented("XPLMLocalToWorld");
}
XPLM_API void XPLMSetGraphicsState(int, int, int, int, int, int, int) { notImplemented("XPLMSetGraphicsState"); }
XPLM_API void XPLMGenerateTextureNumbers(int*, int) { notImplemented("XPLMGenerateTextureNumbers"); }
XPLM_API void XPLMBindTexture2d(int, int) { notImplemented("XPLMBindTexture2d"); }
