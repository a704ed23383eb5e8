// What the HTTP front (net/http_front.cpp) hands its back end, libcurl's (net/http.cpp) or
// WinHTTP's (net/winhttp.cpp), and what it keeps for both: the request record and the stop flag.
// Callers use net/http.h.
#pragma once
#include <string>

namespace net {

// One transfer's inputs and wanted outputs; the outputs are reset by the front before the back
// end sees them, and outBody is never null there.
struct Transfer {
    bool isPost = false;
    const std::string* host = nullptr;
    int port = 0;
    const std::string* path = nullptr;
    const std::string* body = nullptr;
    std::string* outBody = nullptr;
    const std::string* token = nullptr;
    int* outStatus = nullptr;
    int timeoutSec = 0;  // the caller's total time-out; 0 = the default
    const std::string* ifNoneMatch = nullptr;
    std::string* outEtag = nullptr;
    std::string* outMapRev = nullptr;
    int* outRetryAfter = nullptr;

    bool wantsHeaders() const { return outEtag || outMapRev || outRetryAfter; }
};

// The back end's transfer with its retry: fills the wanted outputs and returns true on a 2xx
// status; otherwise *why says why ("time-out", "HTTP 503", "stopped", ...). Called only while the
// stop flag is down.
bool backEndTransfer(const Transfer& t, std::string* why);

// The abort flag (setAbortFlag) is up: no transfer starts, a running one ends.
bool stopping();

}  // namespace net
