/* Coordinate conversion, graphics state and textures. */
#pragma once
#include "XPLMDefs.h"

/* Converts latitude, longitude and elevation in metres to the simulator's local OpenGL
   coordinates. XPLMLocalToWorld does the reverse. */
XPLM_API void XPLMWorldToLocal(double inLatitude, double inLongitude, double inAltitude,
                               double* outX, double* outY, double* outZ);
XPLM_API void XPLMLocalToWorld(double inX, double inY, double inZ,
                               double* outLatitude, double* outLongitude, double* outAltitude);
/* Seven on/off switches in this order, except inNumberTexUnits, which is a count of texture units
   rather than a flag. */
XPLM_API void XPLMSetGraphicsState(int inEnableFog, int inNumberTexUnits, int inEnableLighting,
                                   int inEnableAlphaTesting, int inEnableAlphaBlending,
                                   int inEnableDepthTesting, int inEnableDepthWriting);
XPLM_API void XPLMGenerateTextureNumbers(int* outTextureIDs, int inCount);
XPLM_API void XPLMBindTexture2d(int inTextureNum, int inTextureUnit);
