// The HTTP client against scripted loopback servers, and its pure rules.
#include "net/http.h"
#include "scripted_server.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testsupport::ScriptedServer;

namespace {
const std::string kHost = "127.0.0.1";

// Compresses text into a gzip stream, so a scripted answer can carry a body sent with
// Content-Encoding: gzip.
std::string gzipOf(const std::string& text)
{
    z_stream z{};
    // Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer rather than
    // a bare zlib stream; the client's gzip decoding is what the tests exercise.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most bytes one Z_FINISH call can produce for this input length, so a
    // single deflate call fits in the buffer without a loop.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out counts the bytes written since deflateInit2, so the string is cut to the
    // compressed length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The request has a header line starting with text ("Name:" or "Name: value").
bool hasHeader(const std::string& request, const std::string& text)
{
    // The search text starts with CRLF, so a match must begin a header line. The request line
    // never matches, and the same words inside another header's value do not count.
    return request.find("\r\n" + text) != std::string::npos;
}

// A port on which nothing listens.
int closedPort()
{
    int port;
    {
        // The script is empty, so the server only reserves a port the system picks; leaving the
        // block destroys it and frees the port, and nothing listens there afterwards.
        ScriptedServer s({});
        port = s.port;
    }
    return port;
}
}  // namespace

// The port picks the scheme. 443 gives https with no port in the URL, 80 gives http with no port,
// and any other port, 8443 included, is written after the host of an http URL.
TEST(HttpClient, UrlSchemeAndPortByPort)
{
    struct Case { int port; const char* url; };
    for (const Case& c : std::vector<Case>{{443, "https://h.example/p?q=1"},
                                           {80, "http://h.example/p?q=1"},
                                           {8080, "http://h.example:8080/p?q=1"},
                                           {8443, "http://h.example:8443/p?q=1"}})
        EXPECT_EQ(net::buildUrl("h.example", c.port, "/p?q=1"), c.url) << c.port;
}

// With no caller value, the total limit grows with the expected body: 0 bytes give 4 s, 200000
// give 7 s and 5000000 give 64 s. A non-zero caller value such as 14 is used as it stands. The
// connect limit is a separate fixed 2 s.
TEST(HttpClient, TotalTimeoutFollowsBodySizeOrCaller)
{
    EXPECT_EQ(net::totalTimeoutSec(0, 0), 4);
    EXPECT_EQ(net::totalTimeoutSec(0, 14), 14);
    EXPECT_EQ(net::totalTimeoutSec(200000, 0), 7);
    EXPECT_EQ(net::totalTimeoutSec(5000000, 0), 64);
    EXPECT_EQ(net::kConnectTimeoutSec, 2);
}

TEST(HttpClient, RetryAfterTable)
{
    const std::time_t due = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    // now lies 90 s before due, so each date form that names that instant must yield 90.
    const std::time_t now = due - 90;
    struct Case { const char* text; int want; };
    // Delta seconds are trimmed of blanks and capped at the third argument, 300, even for a number
    // too long for any integer type. Zero, empty and negative values give 0. A date gives the
    // seconds from now until it. All three HTTP date forms parse, and UTC with a trailing CRLF is
    // accepted. These give 0: a date already past (08:47:37 is 30 s before now), another zone,
    // lower-case gmt, hour 24, a one-digit hour and an unknown month.
    for (const Case& c : std::vector<Case>{
             {"120", 120},
             {"  42 \t", 42},
             {"999999", 300},
             {"99999999999999999999999", 300},
             {"0", 0},
             {"", 0},
             {"-5", 0},
             {"Sun, 06 Nov 1994 08:49:37 GMT", 90},
             {"Sunday, 06-Nov-94 08:49:37 GMT", 90},
             {"Sun Nov  6 08:49:37 1994", 90},
             {"Sun, 06 Nov 1994 08:49:37 UTC\r\n", 90},
             {"Sun, 06 Nov 1994 08:47:37 GMT", 0},
             {"Sun, 06 Nov 1994 08:49:37 CET", 0},
             {"Sun, 06 Nov 1994 08:49:37 gmt", 0},
             {"Sun, 06 Nov 1994 24:00:00 GMT", 0},
             {"Sun, 06 Nov 1994 8:49:37 GMT", 0},
             {"Sun, 06 Nvb 1994 08:49:37 GMT", 0},
             {"not a date", 0}})
        EXPECT_EQ(net::retryAfterSeconds(c.text, now, 300), c.want) << '"' << c.text << '"';

    long long e = 0;
    // httpDate refuses days a calendar lacks. 29 Feb exists in 2000, which divides by 400, but not
    // in 2001 or in the century year 2100. Instants before 1970 are refused too, while the epoch
    // itself gives 0.
    EXPECT_FALSE(net::httpDate("Thu, 29 Feb 2001 00:00:00 GMT", &e));
    EXPECT_TRUE(net::httpDate("Tue, 29 Feb 2000 00:00:00 GMT", &e));
    EXPECT_EQ(e, 951782400);
    EXPECT_FALSE(net::httpDate("Mon, 29 Feb 2100 00:00:00 GMT", &e));
    EXPECT_FALSE(net::httpDate("Wed, 31 Dec 1969 23:59:59 GMT", &e));
    EXPECT_TRUE(net::httpDate("Thu, 01 Jan 1970 00:00:00 GMT", &e));
    EXPECT_EQ(e, 0);
    // The two-digit years of the hyphenated form fall in 1970..2069. 05 becomes 2005, 70 stays
    // 1970 and 69 becomes 2069, as the three checks below show.
    EXPECT_TRUE(net::httpDate("Sunday, 06-Nov-05 08:49:37 GMT", &e));
    EXPECT_EQ(e, 1131266977);  // 2005, not 1905
    EXPECT_TRUE(net::httpDate("Thursday, 01-Jan-70 00:00:00 GMT", &e));
    EXPECT_EQ(e, 0);  // 70 is 1970
    EXPECT_TRUE(net::httpDate("Tuesday, 31-Dec-69 23:59:59 GMT", &e));
    EXPECT_EQ(e, 3155759999);  // 69 is 2069
    // month accepts an all-upper-case name. clock counts the seconds of the day: 23×3600 + 59×60 +
    // 59 = 86399.
    EXPECT_EQ(net::retryafter_detail::month("DEC"), 12);
    EXPECT_EQ(net::retryafter_detail::clock("23:59:59"), 86399);
}

// The clock of a date: two digits a field, each of them a digit ('/' and ':' stand just outside
// the digits), within its range.
TEST(HttpClient, RetryAfterClockTakesTwoDigitsAFieldWithinItsRange)
{
    struct Case {
        const char* text;
        int want;
    };
    // Each field must be exactly two digits within its range; out of range, clock gives -1. For
    // example 09:09:09 = 9×3600 + 9×60 + 9 = 32949. Hour 24, minute 60 and second 60 are refused.
    // So are '/', ';' and ':' in a digit's place, a trailing blank, a one-digit hour and '-' as
    // separator.
    for (const Case& c : std::vector<Case>{
             {"00:00:00", 0}, {"23:59:59", 86399}, {"09:09:09", 32949},
             {"24:00:00", -1}, {"23:60:00", -1}, {"23:59:60", -1},
             {"1/:49:37", -1}, {"/1:49:37", -1}, {"0;:00:00", -1}, {":0:00:00", -1},
             {"08:4/:37", -1}, {"08:/4:37", -1}, {"08:49:3:", -1}, {"08:49:/7", -1},
             {"08:49:37 ", -1}, {"8:49:37", -1}, {"08-49-37", -1}})
        EXPECT_EQ(net::retryafter_detail::clock(c.text), c.want) << '"' << c.text << '"';
    // The same bad clocks inside a full date make httpDate fail, so the date parser applies the
    // same check.
    long long e = 0;
    EXPECT_FALSE(net::httpDate("Sun, 06 Nov 1994 1/:49:37 GMT", &e));
    EXPECT_FALSE(net::httpDate("Sun, 06 Nov 1994 0;:00:00 GMT", &e));
}

TEST(HttpClient, EmptyInputsSendNoOptionalHeaders)
{
    // The server answers its scripted entries in order, one per request: "a" goes to the GET and
    // "b" to the POST.
    ScriptedServer s({ScriptedServer::answer(200, "a"), ScriptedServer::answer(200, "b")});
    std::string body;
    int status = -1;
    std::string etag, rev;
    int ra = -1;
    // The two empty strings are the token and the ETag to revalidate. Empty, they must add no
    // Authorization and no If-None-Match header.
    ASSERT_TRUE(net::getCond(kHost, s.port, "/api/x?y=1", &body, "", "", &status, &etag, &rev, &ra));
    EXPECT_EQ(body, "a");
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(net::post(kHost, s.port, "/api/p", "{\"k\":1}", &body, "tok", &status));
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // rfind with position 0 tests for a prefix: the request line comes first, with path and query
    // sent unchanged.
    EXPECT_EQ(reqs[0].rfind("GET /api/x?y=1 HTTP/1.1\r\n", 0), 0u) << reqs[0];
    for (const char* h : {"Authorization:", "If-None-Match:", "Content-Type:"})
        EXPECT_FALSE(hasHeader(reqs[0], h)) << h;
    // User-Agent is sent even when every optional input is empty.
    EXPECT_TRUE(hasHeader(reqs[0], "User-Agent: Stoplume/1.0"));
    EXPECT_EQ(reqs[1].rfind("POST /api/p HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(hasHeader(reqs[1], "Content-Type: application/json"));
    EXPECT_TRUE(hasHeader(reqs[1], "Authorization: Bearer tok"));
    // The JSON body follows the blank line that ends the headers, byte for byte.
    EXPECT_NE(reqs[1].find("\r\n\r\n{\"k\":1}"), std::string::npos);
}

TEST(HttpClient, NotModifiedIsFalseWithStatusAndEmptyBody)
{
    // A 304 answer with an ETag and no body; the request sends "\"e1\"" as the ETag to revalidate.
    ScriptedServer s({"HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\nConnection: close\r\n\r\n"});
    std::string body = "stale", etag, rev;
    int status = 0, ra = 0;
    // A 304 makes getCond return false, yet the status, an emptied body and the answer's ETag are
    // still filled. A caller tells "unchanged" from failure by status 304.
    EXPECT_FALSE(net::getCond(kHost, s.port, "/n", &body, "", "\"e1\"", &status, &etag, &rev, &ra));
    EXPECT_EQ(status, 304);
    EXPECT_EQ(body, "");
    EXPECT_EQ(etag, "\"e1\"");
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_TRUE(hasHeader(s.requests()[0], "If-None-Match: \"e1\""));
}

TEST(HttpClient, TransportFailureIsRetriedOnceOnAFreshConnection)
{
    // A close or a reset before any answer counts as a transport failure. The request goes out
    // once more on a new connection, and the second scripted answer is returned, two requests in
    // all.
    for (const char* first : {ScriptedServer::kClose, ScriptedServer::kReset}) {
        ScriptedServer s({first, ScriptedServer::answer(200, "second")});
        std::string body;
        EXPECT_TRUE(net::get(kHost, s.port, "/r", &body, ""));
        EXPECT_EQ(body, "second");
        EXPECT_EQ(s.requests().size(), 2u);
    }
}

TEST(HttpClient, TwoTransportFailuresLeaveEveryOutputReset)
{
    std::string body, etag = "x", rev = "y";
    int status = 7, ra = 7;
    // No listener on the port makes both attempts fail. Every output is then set to its empty
    // value rather than left at the caller's 7, "x" and "y".
    EXPECT_FALSE(net::getCond(kHost, closedPort(), "/r", &body, "", "", &status, &etag, &rev, &ra));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(etag, "");
    EXPECT_EQ(rev, "");
    EXPECT_EQ(ra, 0);
}

TEST(HttpClient, HttpErrorIsNotRetried)
{
    // An HTTP error status is an answer, not a transport failure. So the 500 comes back with its
    // body, the call returns false, and the second scripted answer is never requested.
    ScriptedServer s({ScriptedServer::answer(500, "boom"), ScriptedServer::answer(200, "never")});
    std::string body;
    int status = 0;
    EXPECT_FALSE(net::post(kHost, s.port, "/api/beacon", "{}", &body, "", &status));
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body, "boom");
    EXPECT_EQ(s.requests().size(), 1u);
}

TEST(HttpClient, OnlyTheFinalResponsesHeadersCount)
{
    // One script entry holds an interim 100 Continue with its own ETag, then the real 200. Only
    // the final answer's headers are read, and those carry no ETag, so the output stays empty.
    ScriptedServer s({"HTTP/1.1 100 Continue\r\nETag: \"interim\"\r\n\r\n" + ScriptedServer::answer(200, "ok")});
    std::string body, etag, rev;
    int status = 0, ra = 0;
    EXPECT_TRUE(net::getCond(kHost, s.port, "/c", &body, "", "", &status, &etag, &rev, &ra));
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(etag, "");
}

TEST(HttpClient, HeaderNamesMatchInAnyCaseAndValuesAreTrimmed)
{
    // Header names in mixed case still match. The tab before the first ETag value and the blanks
    // after it are trimmed, and Retry-After's 120 comes through as seconds.
    ScriptedServer s({ScriptedServer::answer(200, "{}",
                                             "ETAG: \t\"v1\"  \r\nx-SLM-map-REVISION: EDDF-3\r\nRETRY-after: 120\r\n"
                                             "ETag: \"v2\"\r\n")});
    std::string body, etag, rev;
    int status = 0, ra = 0;
    EXPECT_TRUE(net::getCond(kHost, s.port, "/h", &body, "", "", &status, &etag, &rev, &ra));
    EXPECT_EQ(etag, "\"v2\"");  // a repeated header keeps the last value
    EXPECT_EQ(rev, "EDDF-3");
    EXPECT_EQ(ra, 120);
}

TEST(HttpClient, GzipBodyArrivesDecoded)
{
    const std::string text = "{\"holds\":[],\"icao\":\"EDDF\"}";
    // The client sends Accept-Encoding and decodes the gzip body, so the caller gets the original
    // JSON text back.
    ScriptedServer s({ScriptedServer::answer(200, gzipOf(text), "Content-Encoding: gzip\r\n")});
    std::string body;
    EXPECT_TRUE(net::get(kHost, s.port, "/g", &body, ""));
    EXPECT_EQ(body, text);
    EXPECT_NE(s.requests()[0].find("Accept-Encoding:"), std::string::npos);
}

TEST(HttpClient, HttpShutdownLetsTheNextTransferStartAgain)
{
    ScriptedServer s({ScriptedServer::answer(200, "1"), ScriptedServer::answer(200, "2")});
    std::string body;
    EXPECT_TRUE(net::get(kHost, s.port, "/a", &body, ""));
    // After httpShutdown, even a repeated call, the next get still succeeds and receives the
    // server's second scripted answer.
    net::httpShutdown();
    net::httpShutdown();  // a second call is harmless
    EXPECT_TRUE(net::get(kHost, s.port, "/b", &body, ""));
    EXPECT_EQ(body, "2");
}

TEST(HttpClient, AnswersBeyondTheBodyCapFailWithoutARetry)
{
    struct Case {
        const char* name;
        std::string answer;
    };
    // Both cases break the cap on the decoded body. The first is one byte over in plain text. The
    // second is small on the wire but expands past the cap while it is decoded.
    const std::vector<Case> cases = {
        {"plain", ScriptedServer::answer(200, std::string(net::kMaxBodyBytes + 1, ' '))},
        {"gzip expanding to four times the cap",
         ScriptedServer::answer(200, gzipOf(std::string(4 * net::kMaxBodyBytes, ' ')), "Content-Encoding: gzip\r\n")},
    };
    // The cap is the transfer's whatever the request; the long poll's call gives a time-out no
    // slow sanitizer build on a busy machine reaches (the default one is 4 s for 16 MiB).
    const int kGenerousSec = 300;
    for (const Case& c : cases) {
        ScriptedServer s({c.answer, ScriptedServer::answer(200, "never")});
        std::string body;
        EXPECT_FALSE(net::getSlow(kHost, s.port, "/big", &body, kGenerousSec)) << c.name;
        // lastFailure holds the reason of the latest failed transfer; here it names the cap.
        EXPECT_EQ(net::lastFailure(), "answer larger than 16 MiB") << c.name;
        // The body may keep what arrived before the transfer stopped, but never more than the cap.
        EXPECT_LE(body.size(), net::kMaxBodyBytes) << c.name;
        // One request only: going over the cap is not retried like a transport failure.
        EXPECT_EQ(s.requests().size(), 1u) << c.name;
    }
    // A body of exactly kMaxBodyBytes is allowed.
    ScriptedServer s({ScriptedServer::answer(200, std::string(net::kMaxBodyBytes, ' '))});
    std::string body;
    EXPECT_TRUE(net::getSlow(kHost, s.port, "/at-the-cap", &body, kGenerousSec));
    EXPECT_EQ(body.size(), net::kMaxBodyBytes);
    // A successful transfer clears lastFailure, so the reason from the loop above does not linger.
    EXPECT_EQ(net::lastFailure(), "");
}

TEST(HttpClient, RaisedAbortFlagEndsTheTransferAndSkipsTheRetry)
{
    // The first entry never answers, so the long poll stays open until something ends it. The
    // second entry would only be served by a retry.
    ScriptedServer s({ScriptedServer::kStall, ScriptedServer::answer(200, "never")});
    std::atomic<bool> stop{false};
    // setAbortFlag registers an atomic the client watches during transfers and before starting
    // one.
    net::setAbortFlag(&stop);
    // The transfer runs on its own thread, so this thread can raise the flag while it blocks.
    // lastFailure is read right after the transfer on that same thread.
    auto poll = std::async(std::launch::async, [&] {
        std::string body;
        bool ok = net::getSlow(kHost, s.port, "/long-poll", &body, 14);
        return std::make_pair(ok, net::lastFailure());
    });
    // Waiting until the request has arrived makes the flag interrupt a running transfer, not stop
    // one before it starts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.requests().size() == 1; }, "the long poll to reach the server"));
    const auto t0 = std::chrono::steady_clock::now();
    stop = true;
    const auto [ok, why] = poll.get();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "stopped");
    // Well under the 14 s limit: the flag ended the transfer, and no retry waited on the stalled
    // server.
    EXPECT_LT(secs, 5.0) << "neither the 14 s limit nor a retry ran";
    std::string body;
    EXPECT_FALSE(net::get(kHost, s.port, "/after", &body, "")) << "nothing starts while the flag is up";
    EXPECT_EQ(s.requests().size(), 1u);
    // Cleared so later tests' transfers are not stopped, and so the client keeps no pointer to
    // stop once this local ends.
    net::setAbortFlag(nullptr);
}

TEST(HttpClient, TimeOutsAreSetOnTheHandle)
{
    // the total limit: a server that never answers ends a 1 s transfer and its one retry
    ScriptedServer s({ScriptedServer::kStall, ScriptedServer::kStall});
    std::string body;
    // Both entries stall, so the 1 s transfer and its one retry each hit the total limit, and two
    // requests reach the server.
    EXPECT_FALSE(net::getSlow(kHost, s.port, "/stall", &body, 1));
    std::string why = net::lastFailure();
    EXPECT_EQ(why.rfind("time-out (Operation timed out after 1", 0), 0u) << why;
    EXPECT_EQ(s.requests().size(), 2u);

    // the connect limit: a listener whose queue is full drops the handshake
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, so bind takes a free loopback port; getsockname reads the
    // chosen port back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // With a backlog of 0 and this one connection, the test relies on the listener's queue being
    // full. The client's handshake then gets no reply, and the 2 s connect limit must fire; the
    // regex expects 2000 to 2999 ms.
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_FALSE(net::get(kHost, ntohs(a.sin_port), "/full", &body, ""));
    why = net::lastFailure();
    EXPECT_TRUE(std::regex_search(why, std::regex("^time-out \\(.*connect.* after 2[0-9]{3} (ms|milliseconds)",
                                                   std::regex::icase)))
        << why;
    ::close(filler);
    ::close(fd);
}

namespace {
// Collects every address passed to the opener installed with setUrlOpener, so the test sees
// exactly what would be launched.
std::vector<std::string> s_opened;
void recordUrl(const std::string& url)
{
    s_opened.push_back(url);
}
}  // namespace

// The address reaches the opener as one argument of its own, never a shell's text: quotes,
// backslashes and control bytes go, and anything but a web address is refused.
TEST(OpenUrl, OpenerGetsOneCleanWebAddressAsItsOnlyArgument)
{
    // Emptied first because the vector lives as long as the test program.
    s_opened.clear();
    net::setUrlOpener(recordUrl);
    // The first address loses its quotes, backslashes and newline, while the DEL byte and the
    // UTF-8 bytes stay. A file: address and a text starting with a newline and an option are
    // refused, so only one address reaches the opener.
    net::openUrl("http://h/p?a='x'&b=\"y\"\\z\n;rm -rf ~\x7f\xc3\xa9");
    net::openUrl("file:///etc/passwd");
    net::openUrl("\n-x https://h/");
    net::setUrlOpener(nullptr);
    ASSERT_EQ(s_opened.size(), 1u);
    EXPECT_EQ(s_opened[0], "http://h/p?a=x&b=yz;rm -rf ~\x7f\xc3\xa9");
    // openerArgv gives the program name and the address as one element, so no shell splits or
    // expands it.
    EXPECT_EQ(net::openerArgv(s_opened[0]), (std::vector<std::string>{"xdg-open", s_opened[0]}));
}

// The real opener is spawned with the address as its argument: a stand-in "xdg-open" first on the
// PATH records what it was given, and shell syntax in the address stays text.
TEST(OpenUrl, SpawnedOpenerReceivesTheAddressUnexpanded)
{
    testsupport::TempDir dir;
    const std::string bin = dir.str() + "/xdg-open", out = dir.str() + "/args", mark = dir.str() + "/ran";
    // The script prints its argument count and first argument, one per line, into the args file.
    // PATH is changed below so this script is found first.
    std::ofstream(bin) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out << "'\n";
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("PATH", (dir.str() + ":" + saved).c_str(), 1);
    // The address holds command substitution, backticks and a semicolon. If a shell ran it, the
    // mark file would appear.
    const std::string url = "http://127.0.0.1:1/p?x=$(touch " + mark + ")&y=`id`;z";
    net::openUrl(url);
    setenv("PATH", saved.c_str(), 1);
    std::string got;
    // The opener runs on its own, so the test polls for its output rather than reading the file
    // once.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            std::ifstream in(out);
            got.assign(std::istreambuf_iterator<char>(in), {});
            // Both printf lines are there once a second newline exists, so a half-written file is
            // never compared.
            return got.find('\n', got.find('\n') + 1) != std::string::npos;  // both lines written
        },
        "the stand-in opener to write its arguments to " + out));
    // A count of 1 shows the whole address arrived as a single argument, byte for byte.
    EXPECT_EQ(got, "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(mark));
}
