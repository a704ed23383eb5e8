// Whole frames (xpsim's runFrame: the flight loop, the cameras and the window draws) with the
// largest stop-bar document the plug-in accepts laid out (2,000 bars and 2,000 REL rows, 20,000
// lights) and Follow the Greens running on the published network at its bounds: 10,000 strings (a
// sawtooth of 1,000 legs, each corner a junction with an arc, and 9,000 short strings in rows),
// the own route of 1,000 ids along the sawtooth and a greens list of every id (20,000 greens, the
// airport's cap). Cases, each run until the plug-in's work on it is done:
//   take-in          the network, the own route and the greens list arrive in one frame
//   steady           nothing changes (20,000 greens and the document shown)
//   band             the light band switches while the greens show
//   long-names       the network again with 1,000-byte names sharing a 990-byte prefix
//   dark-10000       the network with 70 strings of 10,000 points that the cap leaves dark, then
//                    a band switch
//   dark-1000        the same with 600 strings of 1,000 points
//   reload           the panel's Reload button, then the document again as the repoll brings it
//   all-at-once      a new document, a band switch and a new network in one frame
//   panel-pilot      the panel open on the document (the pilot's list)
//   panel-contrib    the panel open in contribution mode (the contribution list)
//
//   frames_bench               wall-clock times of each case's worst frame
//   frames_bench --callgrind   every frame collected and dumped alone, labelled "<case>|<n>",
//                              under valgrind --tool=callgrind --collect-atstart=no
//                              (bench/frames/cg_frames.py)
#include "core/jobs.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "linked_plugin.h"
#include "net/published.h"
#include "net/records.h"
#include "net/slots.h"
#include "net/worker.h"
#include "scene/apply_net.h"
#include "ui/panel.h"
#include "ui/xp_imgui.h"
#include "xpsim.h"

#include <nlohmann/json.hpp>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr double kLat0 = 50.0, kLon0 = 8.0;
constexpr int kLegs = int(kFtgMaxRouteIds);
constexpr int kStrings = int(kFtgMaxStrings);
constexpr int kRowLen = 100;
constexpr double kLegM = 100.0;
const char* const kOwn = "DLH4AB";
bool g_cg = false;
int s_rev = 0;

GeoPt gpt(double north, double east)
{
    const double d = xpsim::metresNorthToDegrees(1.0);
    return GeoPt{kLat0 + north * d, kLon0 + east * d / std::cos(kLat0 * M_PI / 180.0)};
}

NetPt npt(double north, double east)
{
    const GeoPt g = gpt(north, east);
    return NetPt{g.lat, g.lon};
}

// The largest document: 2,000 bars of 30 m (every fourth with an IHP row) and 2,000 REL rows of
// five lights, on a grid south of the greens; shift moves them all.
void publishDocument(double shift)
{
    std::vector<NetHold> holds;
    std::vector<NetRel> rel;
    for (int i = 0; i < 2000; ++i) {
        const double n = 500.0 + (i / 50) * 60.0 + shift, e = (i % 50) * 60.0;
        NetHold h;
        h.id = "B" + std::to_string(i);
        h.nodes = {npt(n, e - 15), npt(n, e + 15)};
        h.ihpMode = i % 4 == 0 ? 1 : 0;
        holds.push_back(h);
        NetRel r;
        r.id = "REL-" + std::to_string(i);
        for (int k = 0; k < 5; ++k) {
            const NetPt p = npt(n + 20, e + 3 * k);
            r.lights.push_back(NetRelL{p.lat, p.lon, 0.0, false});
        }
        rel.push_back(r);
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netHolds = holds;
    g_netThl.clear();
    g_netRel = rel;
    g_netLead.clear();
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = true;
    g_netNewIcao = "BNCH";
    g_haveNetIcao = true;
    g_netStatus.clear();
    for (const NetHold& h : holds)
        g_netStatus[h.id] = true;
    for (const NetRel& r : rel)
        g_netStatus[r.id] = true;
    g_haveNetStatus = true;
    g_netSlotsSet = true;
    g_netDirty = true;
}

NetFtgStr str(int id, const std::string& name, std::vector<NetPt> pts)
{
    NetFtgStr s;
    s.id = id;
    s.name = name;
    s.pts = std::move(pts);
    return s;
}

// The network: the sawtooth (ids 0..999) and the rows of short strings; the last `longCount`
// short strings replaced by strings of `longPts` points (about 1 m apart, in a row of their own,
// named to sort last); with long names, every name 1,000 bytes sharing its first 990.
void publishNetwork(bool longNames, int longCount, int longPts)
{
    const double half = 22.5 * M_PI / 180.0;
    const double dx = kLegM * std::sin(half), dy = kLegM * std::cos(half);
    auto corner = [&](int k) { return npt(k % 2 ? dy : 0.0, k * dx); };
    const std::string prefix = longNames ? std::string(990, 'T') : std::string();
    auto name = [&](int id, const char* lead) {
        std::string n = prefix + lead + std::to_string(id);
        if (longNames)
            n.resize(1000, '_');
        return n;
    };
    std::vector<NetFtgStr> strs;
    for (int k = 0; k < kLegs; ++k)
        strs.push_back(str(k, name(k, "S"), {corner(k), corner(k + 1)}));
    for (int i = kLegs; i < kStrings - longCount; ++i) {
        const int row = (i - kLegs) / kRowLen, col = (i - kLegs) % kRowLen;
        strs.push_back(str(i, name(i, "S"),
                           {npt(-100.0 - 30.0 * row, 20.0 * col), npt(-100.0 - 30.0 * row, 20.0 * (col + 1))}));
    }
    for (int i = kStrings - longCount; i < kStrings; ++i) {
        std::vector<NetPt> pts;
        const int k = i - (kStrings - longCount);
        for (int p = 0; p < longPts; ++p)  // a zigzag, so that every point is a bend
            pts.push_back(npt(-3000.0 - 10.0 * k + (p % 2) * 2.0, 1.0 * p));
        strs.push_back(str(i, name(i, "~"), std::move(pts)));
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_ftgSrvIcao = "BNCH";
    g_ftgSrvStrs = std::move(strs);
    g_ftgSrvRev = std::to_string(++s_rev);
    g_ftgSrvDirty.store(true);
}

// The document's "ftg" object as the worker reads and stores it: the own callsign under control
// with its route along the sawtooth and (when greens) every string in the greens list.
void storeFtg(bool route, bool greens)
{
    std::thread worker([&] {
        json f;
        f["rev"] = std::to_string(s_rev);
        f["active"] = json::array({kOwn});
        if (route) {
            json r = json::array();
            for (int k = 0; k < kLegs; ++k)
                r.push_back(k);
            f["routes"][kOwn] = r;
        }
        if (greens) {
            json g = json::object();
            for (int i = 0; i < kStrings; ++i)
                g[std::to_string(i)] = true;
            f["greens"] = g;
        }
        NetFtgData d = readFtgObject(json{{"ftg", f}}, kOwn);
        std::lock_guard<std::mutex> lk(g_netMtx);
        storeFtgDataLocked(std::move(d));
    });
    worker.join();
}

std::size_t greensShown()
{
    std::size_t n = g_ftgArcInsts.size();
    for (const FtgLightStr& s : g_ftgStrs)
        n += s.inst.size();
    return n;
}

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One whole frame; under callgrind collected and dumped alone with its label.
double frame(const std::string& label)
{
    if (g_cg)
        CALLGRIND_TOGGLE_COLLECT;
    const auto t0 = std::chrono::steady_clock::now();
    xpsim::runFrame(1.0f / 60.0f);
    const double t = ms(std::chrono::steady_clock::now() - t0);
    if (g_cg) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return t;
}

// The plug-in's work is done: no hold waits, no light waits to go, no repair, re-probe or marker
// pass left, and the greens the same for the last 30 frames.
struct Quiet {
    std::size_t greens = 0;
    int same = 0;
};
bool done(Quiet& q)
{
    const std::size_t g = greensShown();
    q.same = g == q.greens ? q.same + 1 : 0;
    q.greens = g;
    return q.same >= 30 && holdsWaiting() == 0 && retiredLeft() == 0 && !repairPending() && !reprobePending() &&
           !markersPending() && !ftgReseatPending();
}

struct Result {
    std::string name;
    double worst = 0;
    int frames = 0;
};
std::vector<Result> s_results;

// Frames of a case until done (at least `least`), the first after `first` ran.
void runCase(const std::string& name, const std::function<void()>& first, int least = 31, int most = 900)
{
    Result r{name};
    first();
    Quiet q;
    for (int f = 0; f < most && (f < least || !done(q)); ++f) {
        r.worst = std::max(r.worst, frame(name + "|" + std::to_string(f)));
        ++r.frames;
    }
    std::cout << name << ": worst frame " << r.worst << " ms over " << r.frames << " frames (" << greensShown()
              << " greens, " << g_holds.size() << " holds, " << xpsim::instances().size() << " instances)"
              << std::endl;
    s_results.push_back(r);
}

void sun(float pitch)
{
    xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", pitch);
}
}  // namespace

int main(int argc, char** argv)
{
    g_cg = argc == 2 && std::strcmp(argv[1], "--callgrind") == 0;
    char tmpl[] = "/tmp/stoplume-frames-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    xpsim::Tree t = xpsim::makeTree(root);
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
        if (e.is_regular_file())
            fs::copy_file(e.path(), t.pluginDir + "/resources/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    testsupport::writeLinkOffSettings(t);
    xpsim::installAirportLights(t);
    xpsim::setFlatTerrain(100.0);
    xpsim::shiftOrigin(kLat0, kLon0);
    xpsim::setDouble("sim/flightmodel/position/latitude", kLat0);
    xpsim::setDouble("sim/flightmodel/position/longitude", kLon0);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
    xpsim::setInt("xpilot/login/status", 1);
    xpsim::setBytes("xpilot/login/callsign", kOwn);
    sun(30.0f);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    g_logLevel = LOG_INFO;
    for (int i = 0; i < 400 && !g_objReady; ++i)
        xpsim::runFrame(1.0f / 60.0f);
    if (!g_objReady) {
        std::cerr << "the light objects did not load\n";
        return 1;
    }
    g_forceConn = true;
    publishDocument(0);
    storeFtg(false, false);
    {
        Quiet q;
        for (int f = 0; f < 900 && (f < 31 || !done(q)); ++f)
            xpsim::runFrame(1.0f / 60.0f);
    }
    if (g_ftgSess.load() != 2 || g_holds.empty()) {
        std::cerr << "no session or no document (" << g_ftgSess.load() << ", " << g_holds.size() << " holds)\n";
        return 1;
    }

    runCase("take-in", [] {
        publishNetwork(false, 0, 0);
        storeFtg(true, true);
    });
    runCase("steady", [] {}, 60, 60);
    runCase("band", [] { sun(-20.0f); });
    runCase("long-names", [] {
        publishNetwork(true, 0, 0);
        storeFtg(true, true);
    });
    runCase("dark-10000", [] {
        publishNetwork(false, 70, 10000);
        storeFtg(true, true);
    });
    runCase("dark-10000-band", [] { sun(30.0f); });
    runCase("dark-1000", [] {
        publishNetwork(false, 600, 1000);
        storeFtg(true, true);
    });
    runCase("dark-1000-band", [] { sun(-20.0f); });
    runCase("reload", [] { enqueue(manualReloadJob); });
    runCase("reload-back", [] {
        publishDocument(0);
        publishNetwork(false, 0, 0);
        storeFtg(true, true);
    });
    runCase("all-at-once", [] {
        publishDocument(1);
        sun(30.0f);
        publishNetwork(false, 0, 0);
        storeFtg(true, true);
    });
    runCase("panel-pilot", [] { xpimgui::toggle(); }, 30, 30);
    runCase("panel-contrib", [] { g_contribMode = true; }, 30, 60);
    runCase("panel-contrib-steady", [] {}, 30, 30);
    g_contribMode = false;
    xpimgui::toggle();

    double worst = 0;
    for (const Result& r : s_results)
        worst = std::max(worst, r.worst);
    std::cout << "worst frame: " << worst << " ms (target 50 ms on a modest machine)" << std::endl;
    xpsim::stop();
    fs::remove_all(root);
    return 0;
}
