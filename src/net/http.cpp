// The libcurl back end of the HTTP front (net/http_front.cpp): the transfers on one shared handle,
// one at a time, with one retry on a fresh connection after a transport failure.
#include "net/http.h"
#include "net/http_backend.h"

#include "core/clock.h"
#include "core/log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace net {
namespace {

std::mutex g_curlMtx;        // held for the whole of every transfer
CURL* g_curl = nullptr;      // the one handle, made by the first transfer (under g_curlMtx)
bool g_curlGlobal = false;   // libcurl's global initialisation is done (under g_curlMtx)
// Drives g_curl and keeps its connections. Made and released under both mutexes; wakeTransfer
// reads it under g_wakeMtx alone, since it runs while a transfer holds g_curlMtx.
std::mutex g_wakeMtx;
CURLM* g_multi = nullptr;

// The longest wait for the sockets between two looks at the stop flag when no wake-up comes, as
// libcurl's own blocking perform waits.
constexpr int kPollMs = 1000;
// A body beyond this size gets a buffer of the whole cap (writeCb).
constexpr std::size_t kBodyStepBytes = std::size_t(1) << 20;

// The three response headers the client reads, captured from the final response only.
struct ResponseHeaders {
    std::string etag;
    std::string mapRev;
    std::string retryAfterRaw;
};

// Where the write callback puts the decoded body, and whether it refused an oversized one or
// ended the transfer for a stop.
struct BodySink {
    std::string* body = nullptr;
    CURL* curl = nullptr;
    bool tooLarge = false;
    bool stopped = false;
};

// Called for every piece of the decoded body. One read from the socket can decode into megabytes
// (a compressed answer), delivered here piece by piece within one perform, so the stop flag is
// looked at here too.
size_t writeCb(char* data, size_t size, size_t count, void* user)
{
    size_t n = size * count;
    auto* sink = static_cast<BodySink*>(user);
    if (stopping()) {
        sink->stopped = true;
        return 0;  // less than delivered: libcurl ends the transfer with a write error
    }
    const std::size_t need = sink->body->size() + n;
    if (need > kMaxBodyBytes) {
        sink->tooLarge = true;
        return 0;
    }
    if (need > sink->body->capacity()) {
        // The announced length is taken at once; past the first MiB the buffer goes to the cap at
        // once, so that no piece waits for the copy of a large body into a doubled one (the pages
        // are touched only as the body fills them). A kept buffer mostly has room already.
        std::size_t want = kMaxBodyBytes;
        if (need <= kBodyStepBytes) {
            curl_off_t len = -1;
            curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            want = std::max(need, static_cast<std::size_t>(std::clamp<curl_off_t>(len, 0, kMaxBodyBytes)));
        }
        sink->body->reserve(want);
    }
    sink->body->append(data, n);
    return n;
}

int progressCb(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return stopping() ? 1 : 0;  // non-zero aborts the transfer
}

// A short reason for a failed attempt, with libcurl's own detail when it gave one.
std::string failureText(CURLcode rc, const BodySink& sink, const char* detail)
{
    std::string why;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        why = "time-out";
        break;
    case CURLE_COULDNT_CONNECT:
        why = "connection refused";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        why = "host not found";
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        return "stopped";
    case CURLE_WRITE_ERROR:
        if (sink.stopped)
            return "stopped";
        if (sink.tooLarge)
            return "answer larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
        why = "write error";
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        why = "connection dropped";
        break;
    default:
        why = curl_easy_strerror(rc);
        break;
    }
    if (detail && *detail)
        why += std::string(" (") + detail + ")";
    return why;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isTrailJunk(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Leading blanks and tabs off, trailing blanks, tabs, CR and LF off.
std::string trimValue(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isTrailJunk(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

size_t headerCb(char* data, size_t size, size_t count, void* user)
{
    size_t n = size * count;
    auto* h = static_cast<ResponseHeaders*>(user);
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {  // a status line: only the final response counts
        h->etag.clear();
        h->mapRev.clear();
        h->retryAfterRaw.clear();
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = lowerAscii(line.substr(0, colon));
    std::string value = trimValue(line.substr(colon + 1));
    if (name == "etag")
        h->etag = value;
    else if (name == "x-slm-map-revision")
        h->mapRev = value;
    else if (name == "retry-after")
        h->retryAfterRaw = value;
    return n;
}

// The shared handle's transfer, driven through the multi handle so that a stop can wake its wait
// (wakeTransfer): libcurl's blocking perform would see the flag, through the progress callback,
// only up to a second later while the peer is silent. A stop ends it as that callback's abort would.
CURLcode perform()
{
    if (curl_multi_add_handle(g_multi, g_curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(g_multi, &running);
        if (mc != CURLM_OK) {
            rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            rc = CURLE_GOT_NOTHING;  // replaced by the transfer's own result below
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(g_multi, &left))
                if (m->msg == CURLMSG_DONE && m->easy_handle == g_curl)
                    rc = m->data.result;
            break;
        }
        if (stopping()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(g_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(g_multi, g_curl);
    return rc;
}

// One attempt on the shared handle; returns libcurl's result, the status in *status and the
// reason of a failure in *why.
CURLcode attempt(const Transfer& t, bool fresh, long* status, ResponseHeaders* hdrs, std::string* why)
{
    t.outBody->clear();
    *status = 0;
    *hdrs = ResponseHeaders{};
    curl_easy_reset(g_curl);
    const std::string url = buildUrl(*t.host, t.port, *t.path);
    BodySink sink{t.outBody, g_curl};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(g_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(g_curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(g_curl, CURLOPT_WRITEFUNCTION, writeCb);
    curl_easy_setopt(g_curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(g_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(g_curl, CURLOPT_XFERINFOFUNCTION, progressCb);
    curl_easy_setopt(g_curl, CURLOPT_USERAGENT, "Stoplume/1.0");
    curl_easy_setopt(g_curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(g_curl, CURLOPT_TIMEOUT, totalTimeoutSec(t.body->size(), t.timeoutSec));
    curl_easy_setopt(g_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(g_curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(g_curl, CURLOPT_ACCEPT_ENCODING, "");
    if (fresh)
        curl_easy_setopt(g_curl, CURLOPT_FRESH_CONNECT, 1L);

    curl_slist* headers = nullptr;
    if (!t.body->empty())
        headers = curl_slist_append(headers, "Content-Type: application/json");
    if (!t.token->empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + *t.token).c_str());
    if (!t.ifNoneMatch->empty())
        headers = curl_slist_append(headers, ("If-None-Match: " + *t.ifNoneMatch).c_str());
    if (headers)
        curl_easy_setopt(g_curl, CURLOPT_HTTPHEADER, headers);
    if (t.wantsHeaders()) {
        curl_easy_setopt(g_curl, CURLOPT_HEADERFUNCTION, headerCb);
        curl_easy_setopt(g_curl, CURLOPT_HEADERDATA, hdrs);
    }
    if (t.isPost) {
        curl_easy_setopt(g_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(g_curl, CURLOPT_POSTFIELDS, t.body->data());
        curl_easy_setopt(g_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    }

    CURLcode rc = perform();
    if (rc == CURLE_OK) {
        curl_easy_getinfo(g_curl, CURLINFO_RESPONSE_CODE, status);
    } else {
        *hdrs = ResponseHeaders{};
        *why = failureText(rc, sink, detail);
        if (sink.tooLarge)
            SLM_LOG(LOG_DEBUG, "web service answer refused: larger than " + std::to_string(kMaxBodyBytes >> 20) +
                                   " MiB (" + *t.path + ")");
    }
    curl_easy_setopt(g_curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    curl_slist_free_all(headers);
    return rc;
}

}  // namespace

bool backEndTransfer(const Transfer& t, std::string* why)
{
    std::lock_guard<std::mutex> lk(g_curlMtx);
    if (!g_curlGlobal) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            *why = "libcurl did not initialise";
            return false;
        }
        g_curlGlobal = true;
    }
    if (!g_curl)
        g_curl = curl_easy_init();
    if (!g_multi) {
        CURLM* m = curl_multi_init();
        std::lock_guard<std::mutex> wk(g_wakeMtx);
        g_multi = m;
    }
    if (!g_curl || !g_multi) {
        *why = "libcurl did not initialise";
        return false;
    }
    long status = 0;
    ResponseHeaders hdrs;
    CURLcode rc = attempt(t, false, &status, &hdrs, why);
    // A transport failure is tried once more; an oversized answer or a stop is not one.
    if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR && !stopping())
        rc = attempt(t, true, &status, &hdrs, why);
    if (rc != CURLE_OK)
        return false;
    if (t.outStatus)
        *t.outStatus = static_cast<int>(status);
    if (t.outEtag)
        *t.outEtag = hdrs.etag;
    if (t.outMapRev)
        *t.outMapRev = hdrs.mapRev;
    if (t.outRetryAfter)
        *t.outRetryAfter = retryAfterSeconds(hdrs.retryAfterRaw, wallNow(), 300);
    if (status < 200 || status > 299) {
        *why = "HTTP " + std::to_string(status);
        return false;
    }
    return true;
}

std::string buildUrl(const std::string& host, int port, const std::string& path)
{
    std::string url = port == 443 ? "https://" : "http://";
    url += host;
    if (port != 80 && port != 443)
        url += ":" + std::to_string(port);
    url += path;
    return url;
}

long totalTimeoutSec(std::size_t bodyLen, int callerSec)
{
    if (callerSec > 0)
        return callerSec;
    return static_cast<long>(std::min<std::size_t>(bodyLen >> 16, 60)) + 4;
}

void wakeTransfer()
{
    std::lock_guard<std::mutex> wk(g_wakeMtx);
    if (g_multi)
        curl_multi_wakeup(g_multi);  // a wait that has not begun yet returns at once
}

void httpShutdown()
{
    std::lock_guard<std::mutex> lk(g_curlMtx);
    // the multi handle first: it holds the connections the easy handle made
    {
        std::lock_guard<std::mutex> wk(g_wakeMtx);
        if (g_multi)
            curl_multi_cleanup(g_multi);
        g_multi = nullptr;
    }
    if (g_curl) {
        curl_easy_cleanup(g_curl);
        g_curl = nullptr;
    }
    if (g_curlGlobal) {
        curl_global_cleanup();
        g_curlGlobal = false;
    }
}

}  // namespace net
