// Plug-in folders, the simulator-relative path rule and identifier helpers.
#include "core/paths.h"

#include "core/native_path.h"

#include <XPLMPlugin.h>
#include <XPLMUtilities.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
std::string forwardSlashes(std::string s)
{
    // Backslashes become forward slashes, so the rfind('/') searches below also split Windows
    // paths.
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}
}  // namespace

std::string pluginDirOf(const std::string& xplPath)
{
    std::string p = forwardSlashes(xplPath);
    // The first cut drops the file name; the second drops a trailing platform folder. Thus
    // "C:\X\plugins\Stoplume\win_x64\Stoplume.xpl" gives "C:/X/plugins/Stoplume".
    std::size_t slash = p.rfind('/');
    if (slash != std::string::npos)
        p.erase(slash);
    slash = p.rfind('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (slash != std::string::npos && (last == "64" || last == "win_x64" || last == "mac_x64" || last == "lin_x64"))
        p.erase(slash);
    return p;
}

std::string pluginDir()
{
    std::vector<char> buf(2048, 0);
    XPLMGetPluginInfo(XPLMGetMyID(), nullptr, buf.data(), nullptr, nullptr);
    // The last byte is forced to NUL in case the call filled the whole buffer.
    buf.back() = 0;
    return pluginDirOf(buf.data());
}

std::string slmAppDataDir()
{
    const std::string appdata = envVar("APPDATA");
    if (appdata.empty())
        return std::string();  // set but empty counts as unset: never the "/Stoplume" of the root
    return appdata + "/Stoplume";
}

std::string systemPath()
{
    std::vector<char> buf(2048, 0);
    XPLMGetSystemPath(buf.data());
    // The last byte is forced to NUL for the same reason as in pluginDir.
    buf.back() = 0;
    return forwardSlashes(buf.data());
}

std::string systemRelativeTo(const std::string& path, const std::string& systemDir)
{
    // The path must be strictly longer than the prefix, so the folder itself comes back whole; the
    // compare is byte for byte and case-sensitive. With "/XP/", "/XP/Custom Scenery/a" gives
    // "Custom Scenery/a".
    if (!systemDir.empty() && systemDir.size() < path.size() && path.compare(0, systemDir.size(), systemDir) == 0)
        return path.substr(systemDir.size());
    return path;
}

std::string systemRelative(const std::string& path)
{
    return systemRelativeTo(path, systemPath());
}

std::string normLower(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            continue;
        // Spaces are dropped and only ASCII capitals are lowered: "Rwy 09L" gives "rwy09l".
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

std::string statusKeyOf(const std::string& id)
{
    // Keeps the part before the first '#'; an id without one comes back whole, since substr takes
    // npos as its end.
    return id.substr(0, id.find('#'));
}

bool isTwinId(const std::string& id)
{
    static const std::string suffix = "__rev";
    // The id must be longer than the suffix, so "__rev" alone is not a twin.
    return id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
}
