// The five exported entry points. Each is a boundary the simulator enters: nothing may escape.
#include "core/boundary.h"
#include "plugin/lifecycle.h"

#include <XPLMDefs.h>

PLUGIN_API int XPluginStart(char* outName, char* outSig, char* outDesc)
{
    runGuarded("start", [&] { pluginStart(outName, outSig, outDesc); });
    return 1;
}

PLUGIN_API void XPluginStop(void)
{
    runGuarded("stop", [] { pluginStop(); });
}

PLUGIN_API int XPluginEnable(void)
{
    runGuarded("enable", [] { pluginEnable(); });
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    runGuarded("disable", [] { pluginDisable(); });
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID from, int message, void* param)
{
    runGuarded("message", [&] { pluginReceiveMessage(from, message, param); });
}
