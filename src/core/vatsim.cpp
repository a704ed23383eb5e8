// VATSIM pilot-client detection: link state by precedence xPilot, swift, XSquawkBox, and the
// callsign from the first client that offers one.
#include "core/vatsim.h"

#include "core/log.h"
#include "core/net_dirty.h"
#include "core/sim_refs.h"

#include <cstring>
#include <mutex>

XPLMDataRef g_drXpilot = nullptr, g_drSwift = nullptr, g_drXsb = nullptr;
std::atomic<bool> g_vatsimConn{false};
std::atomic<bool> g_forceConn{false};
std::atomic<bool> g_contribMode{false};
std::atomic<bool> g_exclTest{false};
std::string g_callsign;

namespace {
const char* const kCallsignRefs[3] = {"xpilot/login/callsign", "org/swift-project/xswiftbus/callsign",
                                      "xsquawkbox/login/callsign"};
XPLMDataRef s_drCallsign[3] = {nullptr, nullptr, nullptr};
int s_loggedSource = -1;  // the callsign source last named in the log
std::string s_published;  // the callsign last written to g_callsign

void findLazily(XPLMDataRef& ref, const char* name)
{
    if (!ref)
        ref = XPLMFindDataRef(name);
}

bool readsNonZero(XPLMDataRef ref)
{
    return ref && XPLMGetDatai(ref) != 0;
}

bool linkOn()
{
    findLazily(g_drXpilot, "xpilot/login/status");
    findLazily(g_drSwift, "org/swift-project/xswiftbus/connected");
    findLazily(g_drXsb, "xsquawkbox/login/status");
    if (readsNonZero(g_drXpilot) || readsNonZero(g_drSwift))
        return true;
    return g_drXsb && XPLMGetDatai(g_drXsb) == 2;  // XSquawkBox: 1 is still connecting
}

// The callsign a source offers, into buf: at most 63 bytes up to the first zero byte, trailing
// blanks removed; its length, 0 when the source is missing or is not a byte dataref. Read into a
// buffer: an unchanged callsign, every frame, builds no string.
std::size_t callsignFrom(int source, char (&buf)[64])
{
    findLazily(s_drCallsign[source], kCallsignRefs[source]);
    XPLMDataRef ref = s_drCallsign[source];
    if (!ref || !(XPLMGetDataRefTypes(ref) & xplmType_Data))
        return 0;
    std::memset(buf, 0, sizeof buf);
    XPLMGetDatab(ref, buf, 0, 63);
    std::size_t len = std::strlen(buf);
    while (len > 0 && buf[len - 1] == ' ')
        --len;
    return len;
}
}  // namespace

bool detectVatsimLink()
{
    const bool on = linkOn();
    g_vatsimConn.store(on);
    if (on)
        g_forceConn.store(false);  // a real link ends a forced connection
    return on;
}

void detectCallsign(bool linkIsOn)
{
    int source = -1;
    char buf[64];
    std::size_t len = 0;
    for (int i = 0; linkIsOn && i < 3 && len == 0; ++i) {
        len = callsignFrom(i, buf);
        source = i;
    }
    // only this thread writes g_callsign: no lock for the same one
    if (s_published.size() != len || (len > 0 && std::memcmp(s_published.data(), buf, len) != 0)) {
        s_published.assign(buf, len);
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_callsign = s_published;
        }
        g_ftgListsSet.store(true);
    }
    if (len > 0 && source != s_loggedSource) {
        s_loggedSource = source;
        logAt(LOG_INFO, std::string("VATSIM callsign from ") + kCallsignRefs[source] + ": " + s_published);
    }
}

void resetVatsimDetection()
{
    g_drXpilot = g_drSwift = g_drXsb = nullptr;
    for (XPLMDataRef& ref : s_drCallsign)
        ref = nullptr;
    s_loggedSource = -1;
    s_published.clear();
    g_vatsimConn.store(false);
    g_forceConn.store(false);
    g_exclTest.store(false);
    g_contribMode.store(false);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign.clear();
    }
    g_ftgListsSet.store(true);
}
