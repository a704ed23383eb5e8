// The xPilot bridge DLL: shipped beside the plug-in, installed into xPilot's plug-in folder (xPilot
// loads plug-ins only from there, and only when it starts).
#include "ftg/bridge_installer.h"

#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"
#include "scenery/durable.h"

#include <cstdint>

namespace {
// The comparison cache: the shipped (1) and installed (2) DLL's size and time when last compared.
struct BridgeCache {
    std::int64_t ks1 = -1, km1 = -1, ks2 = -1, km2 = -1;
    bool same = false;
};
BridgeCache g_bridgeCache;

constexpr const char* kDllName = "/StoplumeXPilotBridge.dll";
}  // namespace

std::string xpilotPluginsDir()
{
    const std::string local = envVar("LOCALAPPDATA");
    if (local.empty())
        return std::string();
    return local + "/org.vatsim.xpilot/Plugins";
}

std::string bridgeDstPath()
{
    const std::string dir = xpilotPluginsDir();
    return dir.empty() ? std::string() : dir + kDllName;
}

std::string bridgeSrcPath()
{
    return pluginDir() + "/xpilot-bridge" + kDllName;
}

bool bridgeInstalled()
{
    const std::string dst = bridgeDstPath();
    return !dst.empty() && ftg::fileExists(dst);
}

bool bridgeShipped()
{
    return ftg::fileExists(bridgeSrcPath());
}

bool bridgeCurrent()
{
    const std::string src = bridgeSrcPath(), dst = bridgeDstPath();
    std::int64_t s1 = 0, m1 = 0, s2 = 0, m2 = 0;
    if (!ftg::fileStat(src, s1, m1))
        return false;
    if (dst.empty() || !ftg::fileStat(dst, s2, m2) || s1 != s2)
        return false;
    BridgeCache& c = g_bridgeCache;
    if (s1 == c.ks1 && m1 == c.km1 && s2 == c.ks2 && m2 == c.km2)
        return c.same;
    c.ks1 = s1;
    c.km1 = m1;
    c.ks2 = s2;
    c.km2 = m2;
    std::string shipped, installed;
    // a shipped DLL that cannot be read in full is not current
    c.same = ftg::readSmallFile(src, shipped) && static_cast<std::int64_t>(shipped.size()) == s1 &&
             ftg::readSmallFile(dst, installed) && installed == shipped;
    return c.same;
}

std::string installXpilotBridge()
{
    if (!bridgeShipped())
        return "the bridge is not in this build (dotnet was missing when it was packaged)";
    const std::string dst = bridgeDstPath();
    if (dst.empty())
        return "xPilot's plugin folder is only known on Windows - install the DLL by hand";
    const std::string dir = xpilotPluginsDir();
    makeDir(dir.substr(0, dir.rfind('/')));  // either may exist already: the copy decides
    makeDir(dir);
    if (ftg::copyFile(bridgeSrcPath(), dst)) {
        // compared afresh next time: the new copy's time may fall in the second of the old one's
        resetBridgeCache();
        return "installed - RESTART xPilot (it scans for plugins only at startup)";
    }
    const ftg::FileFault& fault = ftg::lastFileFault();
    logAt(LOG_INFO, "xPilot bridge: " + fault.text);
    // Only a DLL held open (xPilot runs) is worth closing xPilot for; a read-only file or a folder
    // this user may not change is named as it is.
    if (fault.held)
        return "copy failed - is xPilot running? close it and try again";
    return "copy failed - " + fault.text;
}

void resetBridgeCache()
{
    g_bridgeCache = BridgeCache{};
}
