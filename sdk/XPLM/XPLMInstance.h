/* Object instances. */
#pragma once
#include "XPLMDefs.h"
#include "XPLMScenery.h"

typedef void* XPLMInstanceRef;

/* datarefs is a null-terminated list of names. XPLMInstanceSetPosition then takes one float in
   data for each name, in the same order. */
XPLM_API XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef obj, const char** datarefs);
XPLM_API void XPLMDestroyInstance(XPLMInstanceRef instance);
XPLM_API void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t* new_position,
                                      const float* data);
