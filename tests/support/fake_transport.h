// A scripted stand-in for the worker's HTTP operations and a settable wall clock.
#pragma once
#include "core/clock.h"
#include "net/worker.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct FakeReply {
    bool ok = false;
    int status = 0;  // 0 = transport failure
    std::string body;
    std::string etag;
    std::string why;  // the failure's reason; empty: "HTTP <status>" or "no answer"
};

// One request as the worker made it: "GET", "SLOW", "COND" or "POST", the path, the body (POST)
// or If-None-Match (COND), and the time-out (SLOW).
struct FakeCall {
    std::string kind, path, extra;
    int timeout = 0;
};

struct FakeTransport {
    static inline std::vector<FakeCall> calls;
    static inline std::function<FakeReply(const FakeCall&)> reply = [](const FakeCall&) { return FakeReply{}; };
    static inline std::string lastWhy;

    static FakeReply answer(FakeCall c, std::string* outBody)
    {
        calls.push_back(c);
        FakeReply r = reply(c);
        if (outBody)
            *outBody = r.body;
        lastWhy = r.ok ? std::string()
                  : !r.why.empty() ? r.why
                  : r.status ? "HTTP " + std::to_string(r.status)
                             : std::string("no answer");
        return r;
    }
    static std::string lastFailure() { return lastWhy; }
    static bool get(const std::string&, int, const std::string& path, std::string* out, const std::string&)
    {
        return answer({"GET", path, "", 0}, out).ok;
    }
    static bool getSlow(const std::string&, int, const std::string& path, std::string* out, int timeout)
    {
        return answer({"SLOW", path, "", timeout}, out).ok;
    }
    static bool getCond(const std::string&, int, const std::string& path, std::string* out, const std::string&,
                        const std::string& inm, int* status, std::string* etag, std::string*, int*)
    {
        FakeReply r = answer({"COND", path, inm, 0}, out);
        if (status)
            *status = r.status;
        if (etag)
            *etag = r.etag;
        return r.ok;
    }
    static bool post(const std::string&, int, const std::string& path, const std::string& body, std::string* out,
                     const std::string&, int* status)
    {
        FakeReply r = answer({"POST", path, body, 0}, out);
        if (status)
            *status = r.status;
        return r.ok;
    }
    static void install()
    {
        calls.clear();
        g_netTransport = NetTransport{get, getSlow, getCond, post, lastFailure};
    }
    static std::vector<FakeCall> callsOf(const std::string& kindOrPathPrefix)
    {
        std::vector<FakeCall> out;
        for (const FakeCall& c : calls)
            if (c.kind == kindOrPathPrefix || c.path.rfind(kindOrPathPrefix, 0) == 0)
                out.push_back(c);
        return out;
    }
};

inline FakeReply okBody(const std::string& body, const std::string& etag = "")
{
    FakeReply r;
    r.ok = true;
    r.status = 200;
    r.body = body;
    r.etag = etag;
    return r;
}

// A failed request: the status (0 = transport failure) and the transport's reason.
inline FakeReply failed(int status, const std::string& why = "")
{
    FakeReply r;
    r.status = status;
    r.why = why;
    return r;
}

// A wall clock the test moves by hand.
struct FakeClock {
    static inline std::time_t now = 1000000;
    static std::time_t read() { return now; }
    FakeClock() { setWallClock(read); }
    ~FakeClock() { setWallClock(nullptr); }
};

}  // namespace testsupport
