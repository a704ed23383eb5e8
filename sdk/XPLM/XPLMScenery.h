/* Terrain probes, objects and the draw record. */
#pragma once
#include "XPLMDefs.h"

typedef void* XPLMProbeRef;
typedef void* XPLMObjectRef;
typedef int XPLMProbeType;
/* The only probe type declared here: a probe straight down from the given x and z. */
enum { xplm_ProbeY = 0 };
typedef int XPLMProbeResult;
/* outInfo holds a hit only for xplm_ProbeHitTerrain. The other two results report an error and a
   miss. */
enum {
    xplm_ProbeHitTerrain = 0,
    xplm_ProbeError = 1,
    xplm_ProbeMissed = 2
};

/* Set structSize before probing. is_wet is nonzero when the hit lands on water. */
typedef struct {
    int structSize;
    float locationX, locationY, locationZ;
    float normalX, normalY, normalZ;
    float velocityX, velocityY, velocityZ;
    int is_wet;
} XPLMProbeInfo_t;

/* Where an object or instance is drawn: local coordinates, plus angles in degrees. */
typedef struct {
    int structSize;
    float x, y, z;
    float pitch, heading, roll;
} XPLMDrawInfo_t;

XPLM_API XPLMProbeRef XPLMCreateProbe(XPLMProbeType inProbeType);
XPLM_API void XPLMDestroyProbe(XPLMProbeRef inProbe);
XPLM_API XPLMProbeResult XPLMProbeTerrainXYZ(XPLMProbeRef inProbe, float inX, float inY, float inZ,
                                             XPLMProbeInfo_t* outInfo);
XPLM_API XPLMObjectRef XPLMLoadObject(const char* inPath);
XPLM_API void XPLMUnloadObject(XPLMObjectRef inObject);
