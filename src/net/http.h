// The plug-in's only HTTP client and its opener of web pages: one front (net/http_front.cpp) over
// libcurl, or WinHTTP in the Windows build (net/winhttp.cpp), chosen when the plug-in is built.
#pragma once
#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace net {

// Blocking GET with the default time-out. True when the final attempt completed with a 2xx status.
bool get(const std::string& host, int port, const std::string& path, std::string* outBody,
         const std::string& token);
// Blocking GET without a token and with the given total time-out in seconds (the live long poll).
bool getSlow(const std::string& host, int port, const std::string& path, std::string* outBody,
             int timeoutSec);
// Conditional GET: sends If-None-Match when the value is not empty; reports the status, the ETag,
// the map revision and the Retry-After seconds of the final response (a 304 returns false).
bool getCond(const std::string& host, int port, const std::string& path, std::string* outBody,
             const std::string& token, const std::string& ifNoneMatch, int* outStatus,
             std::string* outEtag, std::string* outMapRev, int* outRetryAfter);
// POST of a JSON body with the default time-out.
bool post(const std::string& host, int port, const std::string& path, const std::string& body,
          std::string* outBody, const std::string& token, int* outStatus);

// Hands a page address to the desktop's opener (xdg-open, or open on macOS) as the single argument
// of a spawned process, never through a shell. Control bytes, quotes and backslashes are removed
// first; an address that is not http:// or https:// is refused with one log line that does not
// show it (its query may carry a pairing code); so is an opener that could not be started. Main
// thread.
void openUrl(const std::string& url);
// Reaps the openers that have ended, without waiting for any. Every frame, main thread.
void reapOpeners();

// The URL opener openUrl hands the cleaned address to (the spawning one by default); tests replace
// it so that no browser is launched.
using UrlOpener = void (*)(const std::string& cleanUrl);
void setUrlOpener(UrlOpener opener);  // nullptr restores the spawning opener
// The address as it goes to the opener: control bytes, quotes and backslashes removed.
std::string openerUrl(const std::string& url);
// The opener's argument vector for a cleaned address: {"xdg-open" or "open", url}.
std::vector<std::string> openerArgv(const std::string& cleanUrl);

// "https://" for port 443, else "http://"; the host; ":port" unless 80 or 443; the path.
std::string buildUrl(const std::string& host, int port, const std::string& path);
// The total time-out in seconds: the caller's when above 0, else min(bodyLen >> 16, 60) + 4.
long totalTimeoutSec(std::size_t bodyLen, int callerSec);
constexpr long kConnectTimeoutSec = 2;
// The largest answer body taken, after decoding; a larger one fails the request (far above any
// document the service sends, it bounds what a broken or hostile answer can cost).
constexpr std::size_t kMaxBodyBytes = std::size_t(16) << 20;

// While *flag is up no transfer starts, a running one is aborted and not retried (the stop of the
// network thread). Set before any transfer runs; nullptr for none.
void setAbortFlag(const std::atomic<bool>* flag);
// The abort flag has just gone up: a transfer waiting for its peer looks at it now rather than at
// its next look (up to a second later with libcurl, 100 ms with WinHTTP). Any thread.
void wakeTransfer();
// Why the calling thread's last transfer operation returned false: "time-out", "connection
// refused", "HTTP 503", "answer larger than 16 MiB", "stopped", ... (libcurl's detail in
// parentheses where it gave one); empty after a success.
std::string lastFailure();

// A Retry-After value as seconds from now, 0..cap: a digit string, or an HTTP date; anything
// else gives 0.
int retryAfterSeconds(const std::string& text, std::time_t now, int cap);
// Reads an HTTP date (IMF-fixdate, RFC 850 or asctime form) into seconds since 1970 UTC.
bool httpDate(const std::string& text, long long* outEpoch);

namespace retryafter_detail {
int month(const std::string& token);                 // 1..12, 0 when unknown
int clock(const std::string& token);                 // HH:MM:SS as seconds of the day, -1 when invalid
long long daysFromCivil(long long y, unsigned m, unsigned d);  // days since 1970-01-01
}  // namespace retryafter_detail

// Releases the shared handle and libcurl's global state when a transfer made them. Called at
// stop once no transfer can run any more; the next transfer initialises them again.
void httpShutdown();

}  // namespace net
