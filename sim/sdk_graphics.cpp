// XPLMGraphics: world and local coordinates (a tangent plane on a sphere); graphics state with the panel.
#include "world.h"

#include <XPLMGraphics.h>

using namespace xpsim::detail;

XPLM_API void XPLMWorldToLocal(double inLatitude, double inLongitude, double inAltitude, double* outX,
                               double* outY, double* outZ)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMWorldToLocal");
    double x, y, z;
    worldToLocal(inLatitude, inLongitude, inAltitude, world().originLat, world().originLon, &x, &y, &z);
    if (outX)
        *outX = x;
    if (outY)
        *outY = y;
    if (outZ)
        *outZ = z;
}

XPLM_API void XPLMLocalToWorld(double inX, double inY, double inZ, double* outLatitude, double* outLongitude,
                               double* outAltitude)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMLocalToWorld");
    double la, lo, al;
    localToWorld(inX, inY, inZ, world().originLat, world().originLon, &la, &lo, &al);
    if (outLatitude)
        *outLatitude = la;
    if (outLongitude)
        *outLongitude = lo;
    if (outAltitude)
        *outAltitude = al;
}

XPLM_API void XPLMSetGraphicsState(int, int, int, int, int, int, int) { notImplemented("XPLMSetGraphicsState"); }
XPLM_API void XPLMGenerateTextureNumbers(int*, int) { notImplemented("XPLMGenerateTextureNumbers"); }
XPLM_API void XPLMBindTexture2d(int, int) { notImplemented("XPLMBindTexture2d"); }
