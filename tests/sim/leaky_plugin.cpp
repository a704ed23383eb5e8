// A deliberately careless plug-in: it leaves its flight loop registered and calls the simulator
// from a thread of its own. The runner must fail it.
#include <XPLMDefs.h>
#include <XPLMProcessing.h>
#include <XPLMUtilities.h>

#include <cstring>
#include <thread>

namespace {
float loop(float, float, int, void*)
{
    return -1.0f;
}
}  // namespace

PLUGIN_API int XPluginStart(char* name, char* sig, char* desc)
{
    std::strcpy(name, "Leaky");
    std::strcpy(sig, "test.leaky");
    std::strcpy(desc, "breaks the rules on purpose");
    XPLMRegisterFlightLoopCallback(loop, -1.0f, nullptr);
    std::thread([] { XPLMDebugString("from a thread\n"); }).join();
    return 1;
}
PLUGIN_API void XPluginStop(void) {}
PLUGIN_API int XPluginEnable(void) { return 1; }
PLUGIN_API void XPluginDisable(void) {}
PLUGIN_API void XPluginReceiveMessage(XPLMPluginID, int, void*) {}
