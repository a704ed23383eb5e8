// The WinHTTP transport under Wine: its time-out rule (read back from the request handles), the
// connection pool, the one retry, conditional answers, Retry-After and headers against the
// stand-in service, chunked and large bodies, the proxy rules and the stop.
#include "net/http.h"
#include "net/winhttp.h"
#include "wait.h"
#include "win_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using nlohmann::json;
using testsupport::WinServer;

namespace {
const std::string kHost = "127.0.0.1";

// The stand-in service scripts/test-windows started for this run.
int servicePort()
{
    // An unset variable gives port 0, which the fixture takes as "no service" and needService
    // reports as a failure; atoi also turns non-numeric text into 0.
    const char* p = std::getenv("STOPLUME_SERVICE_PORT");
    return p ? std::atoi(p) : 0;
}

// Posts a JSON command to the service's /_stub/ control path. Parsing without exceptions turns an
// unreadable answer into a discarded value instead of throwing, so a broken service shows up as a
// failed expectation.
json control(const std::string& path, const json& body)
{
    std::string answer;
    EXPECT_TRUE(net::post(kHost, servicePort(), "/_stub/" + path, body.dump(), &answer, "", nullptr)) << path;
    return json::parse(answer, nullptr, false);
}

// Asks the service which requests it recorded for one path. An answer that is not an object, or
// has no "requests", becomes an empty array, so later size checks fail instead of throwing.
json serviceRequests(const std::string& path)
{
    std::string answer;
    EXPECT_TRUE(net::get(kHost, servicePort(), "/_stub/requests?path=" + path, &answer, ""));
    const json doc = json::parse(answer, nullptr, false);
    return doc.is_object() ? doc.value("requests", json::array()) : json::array();
}

class Transport : public ::testing::Test {
protected:
    // Resetting the transport first gives each test an empty pool and a connect count that starts
    // again from zero. Faults and request logs are cleared only when a service port is set, so
    // tests that use their own WinServer also run without the service.
    void SetUp() override
    {
        net::win::resetTransport();
        if (servicePort() > 0) {
            control("faults/clear", json::object());
            control("requests/clear", json::object());
        }
    }
    void TearDown() override
    {
        // Both hooks are removed before the reset so that no later test inherits this test's
        // observer or proxy source.
        net::win::setRequestObserver(nullptr);
        net::win::setProxyConfigSource(nullptr);
        net::win::resetTransport();
    }
    void needService()
    {
        // Records a fatal failure when the environment names no port.
        ASSERT_GT(servicePort(), 0) << "STOPLUME_SERVICE_PORT names no stand-in service (scripts/test-windows starts one)";
    }
};

const std::string kNearest = "/api/nearest?lat=47.260898&lon=11.340000";

// Holds the four time-outs the observer last read from a request handle. Each request overwrites
// it, and -1 means not read or the query failed.
struct Read {
    int resolve = -1, connect = -1, send = -1, receive = -1;
};
Read g_read;

DWORD option(HINTERNET h, DWORD which)
{
    // On a failed query the result is DWORD(-1), which readTimeouts turns into -1, the same value
    // as "never read".
    DWORD v = 0, len = sizeof v;
    return WinHttpQueryOption(h, which, &v, &len) ? v : DWORD(-1);
}

// Installed as the request observer, so it sees each request handle the transport opens and copies
// its four time-outs into g_read.
void readTimeouts(HINTERNET request)
{
    g_read.resolve = int(option(request, WINHTTP_OPTION_RESOLVE_TIMEOUT));
    g_read.connect = int(option(request, WINHTTP_OPTION_CONNECT_TIMEOUT));
    g_read.send = int(option(request, WINHTTP_OPTION_SEND_TIMEOUT));
    g_read.receive = int(option(request, WINHTTP_OPTION_RECEIVE_TIMEOUT));
}

// Stands in for the user's proxy settings with an all-empty configuration and reports success.
// With no auto-detect, script or proxy, the proxy rule chooses direct access, as the WinePrefix
// test checks.
BOOL WINAPI noProxySettings(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* c)
{
    *c = {};
    return TRUE;
}

}  // namespace

TEST(WinHttpRules, TimeoutsGrowWithTheBodyAndFollowTheCaller)
{
    // n is the body size, t is the caller's receive time-out (0 for none), set is whether the
    // request handle gets its own time-outs, and send and receive are the expected values in ms.
    struct Case {
        std::size_t n;
        int t;
        bool set;
        int send, receive;
    };
    // Read from the table: bodies under 64 bytes keep the session values. From 64 bytes, send is
    // 2000 plus one ms per 64 bytes, for example 640000 gives 2000 + 10000 = 12000. Send is capped
    // at 62000, which 3840000 bytes reach. A non-zero t replaces the 4000 ms receive time-out and
    // also sets the handle's own values.
    const Case cases[] = {
        {0, 0, false, 2000, 4000},          {63, 0, false, 2000, 4000},        {64, 0, true, 2001, 4000},
        {640000, 0, true, 12000, 4000},     {0, 14000, true, 2000, 14000},     {3840000, 0, true, 62000, 4000},
        {3840001, 0, true, 62000, 4000},    {5000000, 14000, true, 62000, 14000},
    };
    for (const Case& c : cases) {
        const net::win::Timeouts t = net::win::requestTimeouts(c.n, c.t);
        EXPECT_EQ(t.setOnRequest, c.set) << c.n;
        EXPECT_EQ(t.send, c.send) << c.n;
        EXPECT_EQ(t.receive, c.receive) << c.n;
        EXPECT_EQ(t.resolve, 2000);
        EXPECT_EQ(t.connect, 2000);
    }
    // widen maps each byte to one wide unit without UTF-8 decoding. The two bytes of "é" stay two
    // units, and byte 0xE9 becomes 0xE9.
    EXPECT_EQ(net::win::widen("/api?x=1"), L"/api?x=1");
    EXPECT_EQ(net::win::widen("\xC3\xA9").size(), 2u) << "one unit per byte";
    EXPECT_EQ(net::win::widen("\xE9")[0], wchar_t(0xE9));
}

TEST_F(Transport, RequestHandlesCarryTheTimeoutsOfTheirBody)
{
    // Three scripted answers, one for each of the three requests below.
    WinServer s({WinServer::answer(200, "{}"), WinServer::answer(200, "{}"), WinServer::answer(200, "{}")});
    net::win::setProxyConfigSource(noProxySettings);
    net::win::setRequestObserver(readTimeouts);
    std::string body;
    ASSERT_TRUE(net::get(kHost, s.port, "/small", &body, ""));
    EXPECT_EQ(g_read.resolve, 2000);  // the session's, inherited
    EXPECT_EQ(g_read.connect, 2000);
    EXPECT_EQ(g_read.send, 2000);
    EXPECT_EQ(g_read.receive, 4000);
    // A 640000-byte body raises send to 2000 + 640000/64 = 12000 ms.
    ASSERT_TRUE(net::post(kHost, s.port, "/big", std::string(640000, 'x'), &body, "", nullptr));
    EXPECT_EQ(g_read.send, 12000);
    EXPECT_EQ(g_read.receive, 4000);
    // A long poll with 14 leaves send at the base value and sets receive to 14000 ms.
    ASSERT_TRUE(net::getSlow(kHost, s.port, "/poll", &body, 14));
    EXPECT_EQ(g_read.send, 2000);
    EXPECT_EQ(g_read.receive, 14000);
}

TEST_F(Transport, ReusesOneConnectionAndRetiresItForAnotherHostAndPort)
{
    needService();
    std::string body;
    ASSERT_TRUE(net::get(kHost, servicePort(), "/api/version", &body, ""));
    ASSERT_TRUE(net::get(kHost, servicePort(), "/api/version", &body, ""));
    EXPECT_NE(body.find("version"), std::string::npos);
    const json seen = serviceRequests("/api/version");
    ASSERT_EQ(seen.size(), 2u);
    // The service records each request's peer address, so an equal peer means the second request
    // reused the pooled connection.
    EXPECT_EQ(seen[0]["peer"], seen[1]["peer"]) << "both requests came over one TCP connection";
    auto pool = net::win::poolEntries();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].users, 0);
    EXPECT_TRUE(pool[0].reusable);

    WinServer other({WinServer::answer(200, "x")});
    // A request to a different port must evict the idle service connection instead of adding a
    // second pool entry.
    ASSERT_TRUE(net::get(kHost, other.port, "/", &body, ""));
    pool = net::win::poolEntries();
    ASSERT_EQ(pool.size(), 1u) << "the idle connection to the service was closed at once";
    EXPECT_EQ(pool[0].port, other.port);
    // One connect to the service and one to the other server since the reset in SetUp.
    EXPECT_EQ(net::win::connectsMade(), 2);
}

TEST_F(Transport, ADroppedConnectionIsTriedOnceMoreOnANewOne)
{
    needService();
    // Drops only the first request, so the single retry on a fresh connection succeeds: the
    // service sees two requests, and two connects are counted.
    control("fault", {{"path", "/api/version"}, {"kind", "drop"}, {"count", 1}});
    std::string body;
    EXPECT_TRUE(net::get(kHost, servicePort(), "/api/version", &body, ""));
    EXPECT_NE(body.find("version"), std::string::npos);
    EXPECT_EQ(serviceRequests("/api/version").size(), 2u);
    EXPECT_EQ(net::win::connectsMade(), 2);

    // Two drops outlast the one retry, so the post fails, status and body are cleared, and the
    // failure is named.
    control("fault", {{"path", "/api/beacon"}, {"kind", "drop"}, {"count", 2}});
    int status = -1;
    EXPECT_FALSE(net::post(kHost, servicePort(), "/api/beacon", "{\"callsign\":\"T1\"}", &body, "", &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(body, "");
    EXPECT_EQ(net::lastFailure(), "connection dropped");
}

TEST_F(Transport, ConditionalGetReadsEtagMapRevisionAndA304)
{
    needService();
    control("config", {{"gzip", true}});  // the service compresses whatever a client asks it to
    std::string body, etag, rev;
    int status = 0, retry = -1;
    // The empty If-None-Match makes this an unconditional GET. No Retry-After header leaves retry
    // at 0.
    ASSERT_TRUE(net::getCond(kHost, servicePort(), kNearest, &body, "", "", &status, &etag, &rev, &retry));
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(etag.empty());
    EXPECT_FALSE(rev.empty()) << "X-SLM-Map-Revision";
    EXPECT_EQ(retry, 0);
    std::string again, etag2, rev2;
    // Sending the etag back brings a 304. It counts as a failure with an empty body, and the etag
    // is still read from the answer.
    EXPECT_FALSE(net::getCond(kHost, servicePort(), kNearest, &again, "", etag, &status, &etag2, &rev2, &retry));
    EXPECT_EQ(status, 304);
    EXPECT_EQ(again, "");
    EXPECT_EQ(etag2, etag);
    EXPECT_EQ(net::lastFailure(), "HTTP 304");

    // What went out: the user agent, the condition, and no Accept-Encoding. Under Wine WinHTTP
    // refuses the decompression option, so nothing asks for a compressed answer and none comes.
    const json seen = serviceRequests("/api/nearest");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["headers"].value("User-Agent", ""), "Stoplume/1.0");
    EXPECT_FALSE(seen[0]["headers"].contains("If-None-Match"));
    EXPECT_EQ(seen[1]["headers"].value("If-None-Match", ""), etag);
    EXPECT_FALSE(seen[0]["headers"].contains("Accept-Encoding"));
    // 0x1f is the first byte of a gzip stream, so its absence shows the body was not compressed.
    EXPECT_EQ(body.find('\x1f'), std::string::npos) << "a plain body";
    EXPECT_EQ(body.front(), '{');
    // SetUp clears only faults and request logs, so the gzip setting is switched back here for
    // later tests.
    control("config", {{"gzip", false}});
}

TEST_F(Transport, PostSendsItsBodyAsJsonAndRetryAfterIsRead)
{
    needService();
    // A single injected 503 that carries Retry-After: 120.
    control("fault", {{"path", "/api/version"}, {"kind", "status"}, {"status", 503}, {"count", 1},
                      {"headers", {{"Retry-After", "120"}}}});
    std::string body, etag, rev;
    int status = 0, retry = 0;
    EXPECT_FALSE(net::getCond(kHost, servicePort(), "/api/version", &body, "", "", &status, &etag, &rev, &retry));
    EXPECT_EQ(status, 503);
    EXPECT_EQ(retry, 120);
    EXPECT_NE(body.find("injected"), std::string::npos) << "the body of an error answer is kept";

    const std::string beacon = "{\"callsign\":\"TEST1\"}";
    ASSERT_TRUE(net::post(kHost, servicePort(), "/api/beacon", beacon, &body, "", &status));
    EXPECT_EQ(status, 200);
    const json posted = serviceRequests("/api/beacon");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["method"], "POST");
    EXPECT_EQ(posted[0]["body"], beacon);
    EXPECT_EQ(posted[0]["headers"].value("Content-Type", ""), "application/json");
    // This is the 503 GET from above, which had no body.
    EXPECT_FALSE(serviceRequests("/api/version")[0]["headers"].contains("Content-Type")) << "no body, no content type";
}

TEST_F(Transport, ChunkedAndLargeBodiesArriveWholeAndInOrder)
{
    // A repeating a to z pattern, so that a lost, doubled or reordered piece breaks equality.
    std::string big(1500000, ' ');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    const std::string dated = "Retry-After: " + std::string("Wed, 21 Oct 2037 07:28:00 GMT") + "\r\n";
    // The answers are served in order: a chunked body with a 70000-byte middle chunk, the 1.5 MB
    // body, and two 503s whose Retry-After is a non-ASCII value and a far-off date.
    WinServer s({WinServer::chunked({"{\"a\":", std::string(70000, '1'), "}"}), WinServer::answer(200, big),
                 WinServer::answer(503, "", "Retry-After: 9\xE9\r\n"), WinServer::answer(503, "", dated)});
    net::win::setProxyConfigSource(noProxySettings);
    std::string body;
    ASSERT_TRUE(net::get(kHost, s.port, "/chunked", &body, ""));
    EXPECT_EQ(body, "{\"a\":" + std::string(70000, '1') + "}");
    ASSERT_TRUE(net::get(kHost, s.port, "/big", &body, ""));
    EXPECT_EQ(body, big);
    std::string etag, rev;
    int status = 0, retry = -1;
    // Only the parsed Retry-After is checked, not the result.
    net::getCond(kHost, s.port, "/a", &body, "", "", &status, &etag, &rev, &retry);
    EXPECT_EQ(retry, 0) << "a byte above 127 reads as '?', and the value is no number";
    net::getCond(kHost, s.port, "/b", &body, "", "", &status, &etag, &rev, &retry);
    EXPECT_EQ(retry, 300) << "a date far ahead is capped";
}

// Which proxy a session takes from the user's settings. (That requests then pass through a named
// proxy cannot be shown here: WinHTTP, Wine's as Windows', sends requests for the loopback
// address past any proxy, no other host may be contacted, and Wine cannot read a session's proxy
// back.)
TEST(WinHttpRules, TheProxyRuleFollowsTheUsersSettings)
{
    // The arrays are writable because the WinHTTP configuration struct holds non-const LPWSTR
    // fields.
    wchar_t proxy[] = L"127.0.0.1:3128", bypass[] = L"*.example;<local>", script[] = L"http://wpad/wpad.dat",
            empty[] = L"";
    struct Case {
        bool read;
        BOOL autoDetect;
        LPWSTR script, proxy, bypass;
        DWORD access;
        std::wstring wantProxy, wantBypass;
    };
    // Read from the table: without reading the settings the access is always direct. A non-empty
    // proxy wins over auto-detect and keeps its bypass list. An empty proxy with auto-detect, or a
    // script URL, chooses automatic. An empty script and no proxy choose direct and drop the
    // bypass.
    const Case cases[] = {
        {true, TRUE, nullptr, proxy, bypass, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, bypass},
        {true, FALSE, nullptr, proxy, empty, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, L""},
        {true, TRUE, nullptr, empty, nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"", L""},
        {true, FALSE, script, nullptr, nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"", L""},
        {true, FALSE, empty, nullptr, bypass, WINHTTP_ACCESS_TYPE_NO_PROXY, L"", L""},
        {false, TRUE, script, proxy, bypass, WINHTTP_ACCESS_TYPE_NO_PROXY, L"", L""},
    };
    for (const Case& c : cases) {
        // The field order is fAutoDetect, lpszAutoConfigUrl, lpszProxy, lpszProxyBypass.
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{c.autoDetect, c.script, c.proxy, c.bypass};
        const net::win::ProxyChoice p = net::win::proxyChoice(c.read, cfg);
        EXPECT_EQ(p.access, c.access);
        EXPECT_EQ(p.proxy, c.wantProxy);
        EXPECT_EQ(p.bypass, c.wantBypass);
    }
}

TEST_F(Transport, AStopEndsAStalledLongPollAtOnceWithoutASecondAttempt)
{
    WinServer s({WinServer::kStall});
    net::win::setProxyConfigSource(noProxySettings);
    std::atomic<bool> stop{false};
    net::setAbortFlag(&stop);
    std::string body;
    bool ok = true;
    // The poll runs on its own thread with a 14-second receive time-out, so only the stop flag can
    // end it within the one second checked below.
    std::thread poll([&] { ok = net::getSlow(kHost, s.port, "/poll", &body, 14); });
    // The stop is raised only after the server has seen the request, so it hits a transfer in
    // progress instead of one that has not started.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !s.seen().empty(); }, "the long poll to reach the server"));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop = true;
    poll.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(1));
    EXPECT_FALSE(ok);
    EXPECT_EQ(net::lastFailure(), "");  // the calling thread's, and the poll ran on another
    EXPECT_EQ(s.seen().size(), 1u) << "no second attempt after a stop";
    // The flag is a local, so it is unregistered before it goes out of scope.
    net::setAbortFlag(nullptr);
}

TEST_F(Transport, NoTransferStartsOnceTheStopFlagIsUp)
{
    WinServer s({WinServer::answer(200, "x")});
    // The flag is already up before the call, so the transport must refuse before it sends
    // anything.
    std::atomic<bool> stop{true};
    net::setAbortFlag(&stop);
    std::string body = "old";
    int status = -1;
    EXPECT_FALSE(net::post(kHost, s.port, "/", "{}", &body, "", &status));
    EXPECT_EQ(net::lastFailure(), "stopped");
    // The old body and the -1 status are overwritten even though nothing was sent.
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(s.seen().empty());
    net::setAbortFlag(nullptr);
}

TEST_F(Transport, OpenUrlHandsOnlyWebAddressesToTheShell)
{
    // Static, so that the capture-less lambda can append to it.
    static std::vector<std::string> opened;
    opened.clear();
    net::setUrlOpener([](const std::string& what) { opened.push_back(what); });
    // Only this https address reaches the opener, with its space unencoded. The local file path is
    // not passed on.
    net::openUrl("https://h.example/editor?code=abc d");
    net::openUrl("C:\\Windows\\notepad.exe");
    net::setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://h.example/editor?code=abc d");
}

// The test prefix names no proxy and detects none, so that nothing here looks beyond the machine.
TEST(WinePrefix, HasNoProxyAndNoAutomaticDetection)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{};
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&cfg));
    EXPECT_FALSE(cfg.fAutoDetect);
    EXPECT_TRUE(cfg.lpszAutoConfigUrl == nullptr);
    EXPECT_TRUE(cfg.lpszProxy == nullptr);
    // WinHTTP allocates these strings, and the caller frees them with GlobalFree.
    for (LPWSTR p : {cfg.lpszAutoConfigUrl, cfg.lpszProxy, cfg.lpszProxyBypass})
        if (p)
            GlobalFree(p);
    // No auto-detect, no script and no proxy give direct access, the same as the fifth case above.
    EXPECT_EQ(net::win::proxyChoice(true, cfg).access, DWORD(WINHTTP_ACCESS_TYPE_NO_PROXY));
}
