// The network worker's cycles against a scripted service: the input is the answers, in the order
// the worker asks (parts cut at "----" lines; a part that begins with "!NNN" answers that HTTP
// status, "!" alone fails the transfer). Full documents, live answers and their merge with the
// stored static part, published maps, publisher lists and FTG networks all come from it. Nothing
// escapes a cycle and every slot it fills stays bounded and on the earth.
#include "core/clock.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "fuzz_support.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/worker.h"

#include <cmath>

namespace {
fuzzsupport::TempDir g_dir;
std::vector<std::string> g_parts;
std::size_t g_next = 0;
std::time_t g_now = 1700000000;

std::time_t fakeNow()
{
    return g_now;
}

// The next scripted answer: its status (0 = transport failure) and body.
int nextAnswer(std::string* body)
{
    if (body)
        body->clear();
    if (g_next >= g_parts.size())
        return 0;
    std::string part = g_parts[g_next++];
    int status = 200;
    if (!part.empty() && part[0] == '!') {
        status = 0;
        std::size_t i = 1;
        while (i < part.size() && i < 4 && part[i] >= '0' && part[i] <= '9')
            status = status * 10 + (part[i++] - '0');
        part.erase(0, i);
    }
    if (body)
        *body = part;
    return status;
}
bool good(int status)
{
    return status >= 200 && status <= 299;
}
bool get(const std::string&, int, const std::string&, std::string* out, const std::string&)
{
    return good(nextAnswer(out));
}
bool getSlow(const std::string&, int, const std::string&, std::string* out, int)
{
    return good(nextAnswer(out));
}
bool getCond(const std::string&, int, const std::string&, std::string* out, const std::string&,
             const std::string& inm, int* status, std::string* etag, std::string* mapRev, int* retry)
{
    const int s = nextAnswer(out);
    if (status)
        *status = s;
    if (etag)
        *etag = s ? "\"e" + std::to_string(g_next) + "\"" : std::string();
    if (mapRev)
        mapRev->clear();
    if (retry)
        *retry = 0;
    (void)inm;
    return good(s);
}
bool post(const std::string&, int, const std::string&, const std::string&, std::string* out, const std::string&,
          int* status)
{
    const int s = nextAnswer(out);
    if (status)
        *status = s;
    return good(s);
}
std::string lastFailure()
{
    return "scripted";
}

void checkSlots()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    FUZZ_CHECK(g_netHolds.size() <= kMaxRowsPerList && g_netRel.size() <= kMaxRowsPerList &&
                   g_netThl.size() <= kMaxRowsPerList && g_netLead.size() <= 2 * kMaxRowsPerList,
               "a slot over its bound");
    for (const NetHold& h : g_netHolds) {
        FUZZ_CHECK(h.nodes.size() >= 2 && h.nodes.size() <= kMaxHoldNodes, h.id);
        for (const NetPt& p : h.nodes)
            FUZZ_CHECK(onEarth(p.lat, p.lon, false), h.id);
    }
    for (const NetRel& r : g_netRel)
        for (const NetRelL& l : r.lights)
            FUZZ_CHECK(onEarth(l.lat, l.lon, false), r.id);
    for (const NetLead& r : g_netLead)
        for (const NetLeadL& l : r.lights)
            FUZZ_CHECK(onEarth(l.lat, l.lon, false), r.id);
    for (const NetThl& t : g_netThl)
        FUZZ_CHECK(onEarth(t.thrLat, t.thrLon, false), t.id);
    FUZZ_CHECK(g_ftgSrvStrs.size() <= kFtgMaxStrings, "FTG network over its bound");
    for (const NetFtgStr& s : g_ftgSrvStrs)
        for (const NetPt& p : s.pts)
            FUZZ_CHECK(onEarth(p.lat, p.lon, false), s.name);
    for (const auto& w : g_netFtgWindows)
        FUZZ_CHECK(std::isfinite(w.second.first) && std::isfinite(w.second.second), w.first);
}

// Takes every slot over as the main thread would, so that the next cycle starts empty.
void takeOver()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netHolds.clear(), g_netThl.clear(), g_netRel.clear(), g_netLead.clear();
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = g_haveNetStatus = g_haveNetIhp = false;
    g_haveNetThlLen = g_haveNetLeadPlan = g_haveNetLeadCut = g_haveNetIcao = g_haveNetControllers = false;
    g_haveFocusReq = false;
    g_netClear = false;
    g_ftgSrvStrs.clear();
    g_postQueue.clear();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startLinkedPlugin(g_dir.path);
    g_netTransport = NetTransport{get, getSlow, getCond, post, lastFailure};
    setWallClock(fakeNow);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_parts = fuzzsupport::splitParts(std::string_view(reinterpret_cast<const char*>(data), size), 16);
    g_next = 0;
    g_serverOn = true;
    g_serverHost = "127.0.0.1";
    g_serverPort = 8080;
    g_havePos = true;
    g_acLat = 50.0333;
    g_acLon = 8.5706;
    g_acAgl = 5.0;
    takeOver();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = "DLH1";
        g_ftgSrvWant = "EDDF";
        g_ftgSrvNoPub.clear();
    }
    NetWorkerState st;
    // A full document, then live answers within the 299 s window, then one after it.
    for (int cycle = 0; cycle < 4 && g_next < g_parts.size(); ++cycle) {
        g_now += cycle == 3 ? 400 : 25;
        netCycle(st);
        checkSlots();
        takeOver();
    }
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_sceneryIcao.clear();
        g_knownPublishers.clear();
    }
    g_needPublishersFetch = false;
    xpsim::clearLog();
    return 0;
}
