// The front both HTTP back ends share: the four request operations of net/http.h, the reset of
// their outputs, the stop flag and the calling thread's last failure.
#include "net/http.h"
#include "net/http_backend.h"

namespace net {
namespace {

// While this flag is up no transfer starts and a running one is aborted (set before threads run).
const std::atomic<bool>* g_abortFlag = nullptr;
// Why the calling thread's last operation failed; empty after a success.
thread_local std::string t_lastFailure;

const std::string kEmpty;

bool request(const Transfer& in)
{
    Transfer t = in;
    std::string scratch;
    if (!t.outBody)
        t.outBody = &scratch;
    t.outBody->clear();
    if (t.outStatus)
        *t.outStatus = 0;
    if (t.outEtag)
        t.outEtag->clear();
    if (t.outMapRev)
        t.outMapRev->clear();
    if (t.outRetryAfter)
        *t.outRetryAfter = 0;
    if (stopping()) {
        t_lastFailure = "stopped";
        return false;
    }
    std::string why;
    const bool ok = backEndTransfer(t, &why);
    t_lastFailure = ok ? std::string() : why;
    return ok;
}

// A GET of host:port/path with no body, token or If-None-Match and no wanted outputs.
Transfer plainTransfer(const std::string& host, int port, const std::string& path, std::string* outBody)
{
    Transfer t;
    t.host = &host;
    t.port = port;
    t.path = &path;
    t.body = &kEmpty;
    t.outBody = outBody;
    t.token = &kEmpty;
    t.ifNoneMatch = &kEmpty;
    return t;
}

}  // namespace

bool stopping()
{
    return g_abortFlag && g_abortFlag->load();
}

bool get(const std::string& host, int port, const std::string& path, std::string* outBody,
         const std::string& token)
{
    Transfer t = plainTransfer(host, port, path, outBody);
    t.token = &token;
    return request(t);
}

bool getSlow(const std::string& host, int port, const std::string& path, std::string* outBody,
             int timeoutSec)
{
    Transfer t = plainTransfer(host, port, path, outBody);
    t.timeoutSec = timeoutSec;
    return request(t);
}

bool getCond(const std::string& host, int port, const std::string& path, std::string* outBody,
             const std::string& token, const std::string& ifNoneMatch, int* outStatus,
             std::string* outEtag, std::string* outMapRev, int* outRetryAfter)
{
    Transfer t = plainTransfer(host, port, path, outBody);
    t.token = &token;
    t.outStatus = outStatus;
    t.ifNoneMatch = &ifNoneMatch;
    t.outEtag = outEtag;
    t.outMapRev = outMapRev;
    t.outRetryAfter = outRetryAfter;
    return request(t);
}

bool post(const std::string& host, int port, const std::string& path, const std::string& body,
          std::string* outBody, const std::string& token, int* outStatus)
{
    Transfer t = plainTransfer(host, port, path, outBody);
    t.isPost = true;
    t.body = &body;
    t.token = &token;
    t.outStatus = outStatus;
    return request(t);
}

void setAbortFlag(const std::atomic<bool>* flag)
{
    g_abortFlag = flag;
}

std::string lastFailure()
{
    return t_lastFailure;
}

}  // namespace net
