// Web-service addresses, the endpoint paths and the post queue.
#include "net/service.h"

#include "core/settings.h"
#include "net/slots.h"

#include <charconv>
#include <mutex>

std::vector<std::pair<std::string, std::string>> g_postQueue;

std::string apiHost()
{
    // Only an exact match with kDefaultServerHost is swapped for kDefaultApiHost; any other
    // configured host is returned unchanged.
    return g_serverHost == kDefaultServerHost ? std::string(kDefaultApiHost) : g_serverHost;
}

std::string baseUrl()
{
    std::string url = g_serverPort == 443 ? "https://" : "http://";
    url += g_serverHost;
    // The port suffix is left out only for 80 and 443, the ports the two schemes already imply.
    if (g_serverPort != 80 && g_serverPort != 443)
        url += ":" + std::to_string(g_serverPort);
    return url;
}

std::string urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The byte is read as unsigned so that bytes above 0x7F give a correct hex index; for
        // example a space (0x20) gives u >> 4 = 2 and u & 15 = 0, so "%20".
        unsigned char u = static_cast<unsigned char>(c);
        bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                     u == '-' || u == '.' || u == '_' || u == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

void netPost(const std::string& path, const std::string& body)
{
    // The check runs before the lock is taken, so the queue never grows while the web link is off.
    if (!g_serverOn.load())
        return;
    // g_netMtx is needed because the network thread takes the whole queue over under the same
    // lock.
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_postQueue.emplace_back(path, body);
}

namespace ep {
namespace {
std::string fixed6(double v)
{
    char buf[64];
    // std::to_chars ignores the process locale, so the decimal point is always '.'; 51.5 becomes
    // "51.500000". If the text does not fit the buffer, "0.000000" is sent instead.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0.000000");
}
}  // namespace

std::string nearest(double lat, double lon)
{
    return "/api/nearest?lat=" + fixed6(lat) + "&lon=" + fixed6(lon);
}

std::string nearestLive(const std::string& nearestPath, const std::string& mapRev)
{
    // mapRev is appended as given, without urlEncode.
    return nearestPath + "&live=1&mapRev=" + mapRev;
}

std::string nearestLongPoll(const std::string& livePath, long long liveRev)
{
    // For example, liveRev 42 appends "&liveRev=42&wait=8".
    return livePath + "&liveRev=" + std::to_string(liveRev) + "&wait=" + std::to_string(kLongPollWaitSec);
}

std::string publishers(const std::string& icao)
{
    return "/api/scenery/publishers?icao=" + icao + "&platform=xplane";
}

std::string published(const std::string& icao, const std::string& publisher)
{
    // The ICAO code goes in raw; only the publisher is percent-encoded.
    return "/api/xplane/published?icao=" + icao + "&publisher=" + urlEncode(publisher);
}

std::string ftgNet(const std::string& icao, const std::string& publisher)
{
    std::string p = "/api/ftg/" + icao + "/net?platform=xplane";
    // An empty publisher leaves the parameter out entirely.
    if (!publisher.empty())
        p += "&publisher=" + urlEncode(publisher);
    return p;
}

std::string ftgNetDraft(const std::string& edIcao)
{
    return "/api/ftg/" + edIcao + "/netdraft";
}

std::string ftgRespond(const std::string& icao)
{
    return "/api/ftg/" + icao + "/respond";
}

std::string pluginDraft(const std::string& code)
{
    // The version string is appended without encoding.
    return "/api/plugin/draft/" + code + "?v=" + kPluginVersion;
}

std::string pluginDraftPost(const std::string& code, const char* what)
{
    return "/api/plugin/draft/" + code + "/" + what;
}
}  // namespace ep
