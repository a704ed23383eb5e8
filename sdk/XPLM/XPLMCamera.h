/* Camera control. */
#pragma once
#include "XPLMDefs.h"

/* Passed to XPLMControlCamera and filled in by XPLMIsCameraBeingControlled. These two values are
   the only durations declared here. */
typedef int XPLMCameraControlDuration;
enum {
    xplm_ControlCameraUntilViewChanges = 1,
    xplm_ControlCameraForever = 2
};

typedef struct {
    float x, y, z;
    float pitch, heading, roll;
    float zoom;
} XPLMCameraPosition_t;

/* The callback writes the camera through outCameraPosition. A nonzero inIsLosingControl tells it
   that control is being taken away. */
typedef int (*XPLMCameraControl_f)(XPLMCameraPosition_t* outCameraPosition, int inIsLosingControl, void* inRefcon);

XPLM_API void XPLMControlCamera(XPLMCameraControlDuration inHowLong, XPLMCameraControl_f inControlFunc,
                                void* inRefcon);
XPLM_API void XPLMDontControlCamera(void);
XPLM_API int XPLMIsCameraBeingControlled(XPLMCameraControlDuration* outCameraControlDuration);
