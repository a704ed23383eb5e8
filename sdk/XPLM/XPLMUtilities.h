/* Log, system path and commands. */
#pragma once
#include "XPLMDefs.h"

typedef void* XPLMCommandRef;
typedef int XPLMCommandPhase;
/* A held command sends Begin once, Continue while it is held, and End once. xpsim's pressCommand
   sends Begin and then End. */
enum {
    xplm_CommandBegin = 0,
    xplm_CommandContinue = 1,
    xplm_CommandEnd = 2
};

/* A handler that returns 0 stops the command, so the later handlers and the simulator's own
   handling do not run. */
typedef int (*XPLMCommandCallback_f)(XPLMCommandRef inCommand, XPLMCommandPhase inPhase, void* inRefcon);

XPLM_API void XPLMDebugString(const char* inString);
XPLM_API void XPLMGetSystemPath(char* outSystemPath);
XPLM_API XPLMCommandRef XPLMFindCommand(const char* inName);
XPLM_API void XPLMCommandOnce(XPLMCommandRef inCommand);
XPLM_API XPLMCommandRef XPLMCreateCommand(const char* inName, const char* inDescription);
/* inBefore picks whether the handler runs before or after the simulator's own handling. xpsim runs
   all before-handlers first. */
XPLM_API void XPLMRegisterCommandHandler(XPLMCommandRef inComand, XPLMCommandCallback_f inHandler,
                                         int inBefore, void* inRefcon);
XPLM_API void XPLMUnregisterCommandHandler(XPLMCommandRef inComand, XPLMCommandCallback_f inHandler,
                                           int inBefore, void* inRefcon);
