// The WinHTTP back end of the HTTP front (net/http_front.cpp) in the Windows build: one session
// for the process, a pool of connections to one host and port at a time, and one retry when no
// exchange happened. The session runs in
// WinHTTP's asynchronous mode only so that a transfer can be ended when the network thread stops:
// each step is waited for here, in slices that watch the stop flag, so callers still see blocking
// operations.
#include "net/winhttp.h"

#include "core/clock.h"
#include "core/log.h"
#include "net/http.h"
#include "net/http_backend.h"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace net {
namespace {

struct PoolEntry {
    HINTERNET conn = nullptr;
    std::string host;
    int port = 0;
    int users = 0;
    bool reusable = true;
};

// One request's asynchronous steps: WinHTTP's callback (on its own threads) reports how each step
// ended and signals `done`; `closed` is signalled when the request handle is gone, after which
// WinHTTP calls back no more.
struct AsyncCall {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD status = 0;  // the notification that ended the step
    DWORD error = 0;   // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
    DWORD bytes = 0;   // bytes available, or bytes read
    // What WinHTTP reads from or writes into while a step runs: kept with the record, which
    // outlives the request handle, so that a step cut short by a stop never touches freed memory.
    std::string body;
    std::vector<char> chunk;
};

std::mutex g_mtx;                 // guards the session and the pool (never held across a network wait)
HINTERNET g_session = nullptr;    // opened by the first request that finds none, never closed
std::list<PoolEntry> g_conns;     // the connections kept
int g_connectsMade = 0;
win::ProxyConfigSource g_proxySource = WinHttpGetIEProxyConfigForCurrentUser;
win::RequestObserver g_observer = nullptr;

constexpr int kResolveMs = 2000, kConnectMs = 2000, kSendMs = 2000, kReceiveMs = 4000;
constexpr std::size_t kSendGrowsUpTo = 3840000;  // bytes; above it the send time-out stays at 62 s
constexpr int kSendMaxMs = 62000;
constexpr int kRetryAfterCap = 300;
constexpr DWORD kStopPollMs = 100;      // how often a waiting step looks at the stop flag
constexpr DWORD kClosingWaitMs = 2000;  // for WinHTTP's last callback of a closed request
constexpr DWORD kClosingOnStopMs = 200; // the same, when a stop cut the request short

std::string failureText(DWORD err)
{
    switch (err) {
    case ERROR_WINHTTP_TIMEOUT:
        return "time-out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "connection refused";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "host not found";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "connection dropped";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
        return "stopped";
    default:
        return "WinHTTP error " + std::to_string(err);
    }
}

// Under g_mtx: an entry for host and port, reused or newly connected; null when the connect failed.
PoolEntry* takeConnection(const std::string& host, int port)
{
    for (PoolEntry& e : g_conns)
        if (e.reusable && e.host == host && e.port == port) {
            e.users += 1;
            return &e;
        }
    // The pool keeps reusable connections to one host and port at a time.
    for (auto it = g_conns.begin(); it != g_conns.end();) {
        if (it->reusable)
            it->reusable = false;
        if (it->users == 0) {
            WinHttpCloseHandle(it->conn);
            it = g_conns.erase(it);
        } else {
            ++it;
        }
    }
    ++g_connectsMade;
    HINTERNET conn = WinHttpConnect(g_session, win::widen(host).c_str(), static_cast<INTERNET_PORT>(port), 0);
    if (!conn)
        return nullptr;
    g_conns.push_back(PoolEntry{conn, host, port, 1, true});
    return &g_conns.back();
}

void releaseConnection(PoolEntry* entry, bool failed)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    if (failed)
        entry->reusable = false;
    entry->users -= 1;
    if (entry->users > 0 || entry->reusable)
        return;
    WinHttpCloseHandle(entry->conn);
    g_conns.remove_if([entry](const PoolEntry& e) { return &e == entry; });
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* call = reinterpret_cast<AsyncCall*>(context);
    if (!call)
        return;  // the session's and the connections' own notifications
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        SetEvent(call->closed);
        return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        call->bytes = *static_cast<DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        call->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        call->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    default:
        return;
    }
    call->status = status;
    SetEvent(call->done);
}

// Waits for the step started last to end with `want`; false on an error (why says which), or at
// once when the stop flag rises.
bool awaitStep(AsyncCall& call, DWORD want, std::string* why)
{
    while (WaitForSingleObject(call.done, kStopPollMs) == WAIT_TIMEOUT)
        if (stopping()) {
            *why = "stopped";
            return false;
        }
    if (call.status == want)
        return true;
    *why = call.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR ? failureText(call.error) : "WinHTTP step failed";
    return false;
}

// Closes the request (which cancels a step under way) and frees its call record once WinHTTP has
// let go of it; a record WinHTTP never lets go of is left rather than freed under it. After a stop
// the request is first told to call back no more: the plug-in may be unloaded soon after.
void closeRequest(HINTERNET request, AsyncCall* call)
{
    const bool stopped = stopping();
    if (stopped)
        WinHttpSetStatusCallback(request, nullptr, 0, 0);
    WinHttpCloseHandle(request);
    if (WaitForSingleObject(call->closed, stopped ? kClosingOnStopMs : kClosingWaitMs) != WAIT_OBJECT_0)
        return;
    CloseHandle(call->done);
    CloseHandle(call->closed);
    delete call;
}

// A response header as text (each unit's low byte), read into a buffer of bufBytes; empty when it
// is absent or longer than the buffer.
std::string headerText(HINTERNET request, DWORD query, const wchar_t* name, DWORD bufBytes)
{
    std::wstring buf(bufBytes / sizeof(wchar_t), L'\0');
    DWORD len = bufBytes;
    if (!WinHttpQueryHeaders(request, query, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &len,
                             WINHTTP_NO_HEADER_INDEX))
        return std::string();
    std::string out;
    for (DWORD i = 0; i < len / sizeof(wchar_t); ++i)
        out += static_cast<char>(buf[i] & 0xFF);
    return out;
}

std::string requestHeaders(const Transfer& t)
{
    std::string h;
    if (!t.body->empty())
        h += "Content-Type: application/json\r\n";
    if (!t.token->empty())
        h += "Authorization: Bearer " + *t.token + "\r\n";
    if (!t.ifNoneMatch->empty())
        h += "If-None-Match: " + *t.ifNoneMatch + "\r\n";
    return h;
}

// Reads the body until WinHTTP reports nothing more; false on a read failure, a stop or an
// oversized answer.
bool readBody(HINTERNET request, AsyncCall& call, std::string* out, std::string* why)
{
    for (;;) {
        if (!WinHttpQueryDataAvailable(request, nullptr)) {
            *why = failureText(GetLastError());
            return false;
        }
        if (!awaitStep(call, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, why))
            return false;
        const DWORD avail = call.bytes;
        if (avail == 0)
            return true;
        if (out->size() + avail > kMaxBodyBytes) {
            *why = "answer larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
            return false;
        }
        call.chunk.resize(avail);
        if (!WinHttpReadData(request, call.chunk.data(), avail, nullptr)) {
            *why = failureText(GetLastError());
            return false;
        }
        if (!awaitStep(call, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, why))
            return false;
        out->append(call.chunk.data(), call.bytes);
    }
}

enum class Attempt { noExchange, failed, ok };

Attempt attempt(const Transfer& t, std::string* why)
{
    PoolEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        if (!g_session) {
            g_session = win::openSession(WINHTTP_FLAG_ASYNC);
            if (!g_session) {
                *why = "WinHTTP session could not be opened (" + failureText(GetLastError()) + ")";
                return Attempt::noExchange;
            }
            WinHttpSetTimeouts(g_session, kResolveMs, kConnectMs, kSendMs, kReceiveMs);
            WinHttpSetStatusCallback(g_session, onStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
        }
        entry = takeConnection(*t.host, t.port);
        if (!entry) {
            *why = failureText(GetLastError());
            return Attempt::noExchange;
        }
    }
    HINTERNET request = WinHttpOpenRequest(entry->conn, t.isPost ? L"POST" : L"GET", win::widen(*t.path).c_str(),
                                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           t.port == 443 ? WINHTTP_FLAG_SECURE : 0);
    if (!request) {
        *why = failureText(GetLastError());
        releaseConnection(entry, true);
        return Attempt::noExchange;
    }
    auto* call = new AsyncCall;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(call);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    const win::Timeouts to = win::requestTimeouts(t.body->size(), t.timeoutSec > 0 ? t.timeoutSec * 1000 : 0);
    if (to.setOnRequest)
        WinHttpSetTimeouts(request, to.resolve, to.connect, to.send, to.receive);
    DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);
    if (g_observer)
        g_observer(request);

    const std::wstring headers = win::widen(requestHeaders(t));
    call->body = *t.body;
    const DWORD n = static_cast<DWORD>(call->body.size());
    LPVOID data = n ? call->body.data() : WINHTTP_NO_REQUEST_DATA;
    const bool sent =
        WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                           headers.empty() ? 0 : static_cast<DWORD>(-1L), data, n, n, context);
    if (!sent)
        *why = failureText(GetLastError());
    bool received = sent && awaitStep(*call, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, why);
    if (received) {
        received = WinHttpReceiveResponse(request, nullptr) != FALSE;
        if (!received)
            *why = failureText(GetLastError());
        else
            received = awaitStep(*call, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, why);
    }
    if (!received) {
        closeRequest(request, call);
        releaseConnection(entry, true);
        return Attempt::noExchange;
    }

    DWORD status = 0, len = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &len, WINHTTP_NO_HEADER_INDEX))
        status = 0;
    if (t.outStatus)
        *t.outStatus = static_cast<int>(status);
    if (t.outEtag)
        *t.outEtag = headerText(request, WINHTTP_QUERY_ETAG, nullptr, 512);
    if (t.outMapRev)
        *t.outMapRev = headerText(request, WINHTTP_QUERY_CUSTOM, L"X-SLM-Map-Revision", 512);
    if (t.outRetryAfter)
        *t.outRetryAfter = win::retryAfterSeconds(request, kRetryAfterCap);
    const bool bodyOk = readBody(request, *call, t.outBody, why);
    if (!bodyOk)
        t.outBody->clear();
    closeRequest(request, call);
    releaseConnection(entry, !bodyOk);
    if (!bodyOk)
        return Attempt::failed;
    if (status < 200 || status > 299) {
        *why = "HTTP " + std::to_string(status);
        return Attempt::failed;
    }
    return Attempt::ok;
}

}  // namespace

bool backEndTransfer(const Transfer& t, std::string* why)
{
    Attempt a = attempt(t, why);
    // No exchange: once more, on a new connection (the failed one is retired); never after a stop.
    if (a == Attempt::noExchange && !stopping()) {
        t.outBody->clear();
        a = attempt(t, why);
    }
    return a == Attempt::ok;
}

namespace win {

ProxyChoice proxyChoice(bool read, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& c)
{
    ProxyChoice p;
    if (read && c.lpszProxy && *c.lpszProxy) {
        p.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        p.proxy = c.lpszProxy;
        if (c.lpszProxyBypass)
            p.bypass = c.lpszProxyBypass;
    } else if (read && (c.fAutoDetect || (c.lpszAutoConfigUrl && *c.lpszAutoConfigUrl))) {
        p.access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    }
    return p;
}

HINTERNET openSession(DWORD flags)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{};
    const ProxyChoice p = proxyChoice(g_proxySource(&cfg) != FALSE, cfg);
    for (LPWSTR s : {cfg.lpszAutoConfigUrl, cfg.lpszProxy, cfg.lpszProxyBypass})
        if (s)
            GlobalFree(s);
    return WinHttpOpen(L"Stoplume/1.0", p.access, p.proxy.empty() ? WINHTTP_NO_PROXY_NAME : p.proxy.c_str(),
                       p.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : p.bypass.c_str(), flags);
}

int retryAfterSeconds(HINTERNET request, int cap)
{
    wchar_t buf[128] = {};
    DWORD len = sizeof buf;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, buf, &len,
                             WINHTTP_NO_HEADER_INDEX))
        return 0;
    std::string text;
    for (DWORD i = 0; i < len / sizeof(wchar_t); ++i)
        text += buf[i] > 127 ? '?' : static_cast<char>(buf[i]);
    return net::retryAfterSeconds(text, wallNow(), cap);
}

std::wstring widen(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

Timeouts requestTimeouts(std::size_t bodyLen, int callerMs)
{
    Timeouts t;
    if (bodyLen > kSendGrowsUpTo) {
        t.send = kSendMaxMs;
        t.setOnRequest = true;
    } else if (callerMs > 0 || bodyLen >= 64) {
        t.send = kSendMs + static_cast<int>(bodyLen / 64);
        t.setOnRequest = true;
    }
    if (callerMs > 0)
        t.receive = callerMs;
    return t;
}

std::vector<PoolEntryView> poolEntries()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    std::vector<PoolEntryView> out;
    for (const PoolEntry& e : g_conns)
        out.push_back(PoolEntryView{e.host, e.port, e.users, e.reusable});
    return out;
}

int connectsMade()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_connectsMade;
}

void setProxyConfigSource(ProxyConfigSource source)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_proxySource = source ? source : WinHttpGetIEProxyConfigForCurrentUser;
}

void setRequestObserver(RequestObserver observer)
{
    g_observer = observer;
}

void resetTransport()
{
    std::lock_guard<std::mutex> lk(g_mtx);
    for (PoolEntry& e : g_conns)
        WinHttpCloseHandle(e.conn);
    g_conns.clear();
    if (g_session)
        WinHttpCloseHandle(g_session);
    g_session = nullptr;
    g_connectsMade = 0;
}

}  // namespace win

void wakeTransfer()
{
    // A waiting step looks at the stop flag every kStopPollMs already.
}

void httpShutdown()
{
    // The session stays open for the process's life; idle connections are closed with it.
}

}  // namespace net
