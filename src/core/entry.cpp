// The five exported entry points. Each is a boundary the simulator enters: nothing may escape.
#include "core/lifecycle.h"
#include "core/log.h"

#include <XPLMDefs.h>

#include <exception>

namespace {
// Builds and logs the failure line; the inner catch stops a failing allocation or log write from
// escaping the boundary.
void reportFailure(const char* where, const char* what)
{
    try {
        logAt(LOG_INFO, std::string(where) + " failed: " + what);
    } catch (...) {
    }
}
}  // namespace

// An exception from pluginStart is logged as a start failure, and the function then returns 1.
PLUGIN_API int XPluginStart(char* outName, char* outSig, char* outDesc)
{
    try {
        return pluginStart(outName, outSig, outDesc);
    } catch (const std::exception& e) {
        reportFailure("start", e.what());
    } catch (...) {
        reportFailure("start", "unknown error");
    }
    return 1;
}

// Stop and disable return nothing, so a caught exception is only logged.
PLUGIN_API void XPluginStop(void)
{
    try {
        pluginStop();
    } catch (const std::exception& e) {
        reportFailure("stop", e.what());
    } catch (...) {
        reportFailure("stop", "unknown error");
    }
}

// With only a catch-all here, every enable failure is logged as unknown error, without the
// exception's own text.
PLUGIN_API int XPluginEnable(void)
{
    try {
        return pluginEnable();
    } catch (...) {
        reportFailure("enable", "unknown error");
    }
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    try {
        pluginDisable();
    } catch (const std::exception& e) {
        reportFailure("disable", e.what());
    } catch (...) {
        reportFailure("disable", "unknown error");
    }
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID from, int message, void* param)
{
    try {
        pluginReceiveMessage(from, message, param);
    } catch (...) {
        reportFailure("message", "unknown error");
    }
}
