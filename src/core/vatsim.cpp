// VATSIM pilot-client detection: link state by precedence xPilot, swift, XSquawkBox, and the
// callsign from the first client that offers one.
#include "core/vatsim.h"

#include "core/log.h"
#include "core/net_dirty.h"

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

// The callsign a source offers: at most 63 bytes up to the first zero byte, trailing blanks
// removed; empty when the source is missing or is not a byte dataref.
std::string callsignFrom(int source)
{
    findLazily(s_drCallsign[source], kCallsignRefs[source]);
    XPLMDataRef ref = s_drCallsign[source];
    if (!ref || !(XPLMGetDataRefTypes(ref) & xplmType_Data))
        return {};
    char buf[64] = {};
    XPLMGetDatab(ref, buf, 0, 63);
    std::string cs(buf);
    const std::size_t end = cs.find_last_not_of(' ');
    cs.erase(end == std::string::npos ? 0 : end + 1);
    return cs;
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
    std::string callsign;
    for (int i = 0; linkIsOn && i < 3 && callsign.empty(); ++i) {
        callsign = callsignFrom(i);
        source = i;
    }
    if (callsign != s_published) {  // only this thread writes g_callsign: no lock for the same one
        s_published = callsign;
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = callsign;
    }
    if (!callsign.empty() && source != s_loggedSource) {
        s_loggedSource = source;
        logAt(LOG_INFO, std::string("VATSIM callsign from ") + kCallsignRefs[source] + ": " + callsign);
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
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_callsign.clear();
}
