// The Windows build's HTTP transport: the operations of net/http.h on WinHTTP, with one
// process-wide session, a small pool of connections and time-outs that grow with the body. What is
// declared here is the transport's own; callers use net/http.h.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <string>
#include <vector>

namespace net::win {

// Opens a session with the current user's proxy settings: a named proxy (with its bypass list) when
// one is set, else automatic detection when that or a configuration script is set, else none.
// Null on failure.
HINTERNET openSession(DWORD flags);
// The response's Retry-After as seconds from now, 0..cap; 0 when it is absent or longer than 127
// characters.
int retryAfterSeconds(HINTERNET request, int cap);
// The proxy rule of openSession for the user's settings (read: whether they could be read).
struct ProxyChoice {
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy, bypass;  // empty: none given
};
ProxyChoice proxyChoice(bool read, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config);
// One 16-bit unit per byte (the callers' texts are ASCII; a byte above 127 keeps its value).
std::wstring widen(const std::string& text);

// The time-outs of one request in milliseconds, from its body length and the caller's receive
// time-out (0: none). `setOnRequest` false: the request keeps the session's values.
struct Timeouts {
    int resolve = 2000, connect = 2000, send = 2000, receive = 4000;
    bool setOnRequest = false;
};
Timeouts requestTimeouts(std::size_t bodyLen, int callerMs);

// What the transport holds, for tests.
struct PoolEntryView {
    std::string host;
    int port = 0;
    int users = 0;
    bool reusable = false;
};
std::vector<PoolEntryView> poolEntries();
int connectsMade();  // WinHttpConnect calls since load (or the last reset)
// The source of the user's proxy settings (WinHttpGetIEProxyConfigForCurrentUser unless replaced;
// nullptr restores it). Strings handed back must come from GlobalAlloc.
using ProxyConfigSource = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);
void setProxyConfigSource(ProxyConfigSource source);
// Called with each request handle once its options are set, before it is sent (tests read the
// options back); nullptr for none.
using RequestObserver = void (*)(HINTERNET request);
void setRequestObserver(RequestObserver observer);
// Closes the session and every pooled connection, so that the next request opens a new session.
// Only while no transfer runs.
void resetTransport();

}  // namespace net::win
