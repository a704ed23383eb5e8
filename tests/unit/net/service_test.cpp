// Web-service addresses, endpoint paths and the post queue.
#include "core/settings.h"
#include "net/service.h"
#include "net/slots.h"

#include <gtest/gtest.h>


namespace {
// Snapshots the three global server settings on construction and restores them at scope end. It
// also empties the post queue under g_netMtx, so no test leaves settings or queued posts to the
// next.
struct ServerSettings {
    std::string host = g_serverHost;
    int port = g_serverPort;
    bool on = g_serverOn.load();
    ~ServerSettings()
    {
        g_serverHost = host;
        g_serverPort = port;
        g_serverOn = on;
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_postQueue.clear();
    }
};
}  // namespace

TEST(ServiceAddress, BaseUrlSchemeAndPortByPort)
{
    ServerSettings keep;
    g_serverHost = "stoplume.test";
    struct Case { int port; const char* url; };
    // The scheme follows the port: 443 gives https and 80 gives http, both without a port in the
    // URL. Any other port is written out after http.
    for (const Case& c : std::vector<Case>{{443, "https://stoplume.test"},
                                           {80, "http://stoplume.test"},
                                           {8080, "http://stoplume.test:8080"}}) {
        g_serverPort = c.port;
        EXPECT_EQ(baseUrl(), c.url);
    }
}

TEST(ServiceAddress, ApiHostIsTheSubHostOnlyForTheDefaultHost)
{
    ServerSettings keep;
    g_serverHost = kDefaultServerHost;
    EXPECT_EQ(apiHost(), kDefaultApiHost);
    // Even with the default host, the base URL must not contain the API sub-host.
    EXPECT_EQ(baseUrl().find(kDefaultApiHost), std::string::npos);
    g_serverHost = "127.0.0.1";
    EXPECT_EQ(apiHost(), "127.0.0.1");
}

TEST(ServiceAddress, UrlEncodeTable)
{
    struct Case { const char* in; const char* out; };
    // Unreserved characters pass through unchanged. Every other byte becomes %XX with upper-case
    // hex, so a two-byte input yields two escapes and a lone byte 0xFF yields %FF.
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"aZ09-._~", "aZ09-._~"},
                                           {"a b", "a%20b"},
                                           {"x/y+z", "x%2Fy%2Bz"},
                                           {"\xc3\xa9", "%C3%A9"},
                                           {"\xff", "%FF"}})
        EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

TEST(ServiceAddress, EndpointPaths)
{
    // Coordinates are printed with six decimals, so 50.0351 becomes 50.035100.
    EXPECT_EQ(ep::nearest(50.0351, -8.5), "/api/nearest?lat=50.035100&lon=-8.500000");
    std::string live = ep::nearestLive(ep::nearest(1, 2), "EDDF-3");
    EXPECT_EQ(live, "/api/nearest?lat=1.000000&lon=2.000000&live=1&mapRev=EDDF-3");
    // The long poll extends the live path with the revision and a fixed wait=8.
    EXPECT_EQ(ep::nearestLongPoll(live, 17), live + "&liveRev=17&wait=8");
    EXPECT_EQ(ep::published("EDDF", "Aero Soft"), "/api/xplane/published?icao=EDDF&publisher=Aero%20Soft");
    // An empty publisher leaves the parameter out instead of sending publisher=.
    EXPECT_EQ(ep::ftgNet("EDDF", ""), "/api/ftg/EDDF/net?platform=xplane");
    EXPECT_EQ(ep::ftgNet("EDDF", "a/b"), "/api/ftg/EDDF/net?platform=xplane&publisher=a%2Fb");
    EXPECT_EQ(ep::pluginDraft("C0DE"), std::string("/api/plugin/draft/C0DE?v=") + kPluginVersion);
    EXPECT_EQ(ep::pluginDraftPost("C0DE", "plugin-holds"), "/api/plugin/draft/C0DE/plugin-holds");
}

TEST(PostQueue, QueuesInOrderAndDropsWithTheLinkOff)
{
    ServerSettings keep;
    g_serverOn = true;
    netPost("/api/a", "{}");
    netPost("/api/b", "{\"x\":1}");
    // With the link off, netPost drops the post. The queue keeps the earlier two as (path, body)
    // pairs in call order.
    g_serverOn = false;
    netPost("/api/c", "{}");
    std::lock_guard<std::mutex> lk(g_netMtx);
    ASSERT_EQ(g_postQueue.size(), 2u);
    EXPECT_EQ(g_postQueue[0].first, "/api/a");
    EXPECT_EQ(g_postQueue[1].second, "{\"x\":1}");
}
