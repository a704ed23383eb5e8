// The greens' cost per frame on the worst service data the plug-in accepts, in xpsim with the
// linked plug-in: a published network at its bound of 10,000 strings (a sawtooth of 1,000 legs of
// 100 m, each corner a junction that gets an arc, and 9,000 short strings in rows), the own route
// at its bound of 1,000 ids along the sawtooth (999 arcs), and per case an "ftg" object read as
// the network thread reads it (with its bounds) and stored as it stores it. Each case reports its
// first frame (the data taken in, the arcs built and the decision of what shows begun), the worst
// of the unchanged frames that follow while the decision goes on and the lights are placed 200 per
// frame, the frame after which the greens are complete, and the worst frame while a new document
// arrives every frame with the own route alternating between two versions (arcs rebuilt, every
// string placed again). Between the two, the simulator moves its local origin and the frames that
// follow (the session tick and the flight loop's re-seat step) run until every green stands on
// the ground again. Target: 50 ms for every frame.
//
//   ftg_bench               wall-clock times
//   ftg_bench --callgrind   the same frames, each one collected and dumped alone under
//                           valgrind --tool=callgrind --collect-atstart=no (bench/ftg/cg_frames.py)
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "lights/light_objects.h"
#include "bench_world.h"
#include "ftg_network.h"
#include "linked_plugin.h"
#include "net/published.h"
#include "net/records.h"
#include "net/slots.h"
#include "net/worker.h"
#include "xpsim.h"

#include <nlohmann/json.hpp>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr double kLat0 = 50.0, kLon0 = 8.0;
constexpr int kLegs = int(kFtgMaxRouteIds);   // sawtooth legs, ids 0..999
constexpr int kStrings = int(kFtgMaxStrings); // the network at its bound
constexpr int kRowLen = 100;                  // short strings per row
constexpr double kLegM = 100.0;
constexpr int kUnchangedFrames = 150;  // more than the placing of 20,000 lights at 200 a frame takes
constexpr int kChangingFrames = 10;
const char* const kOwn = "DLH4AB";
bool g_cg = false;  // --callgrind

GeoPt pt(double north, double east)
{
    const double d = xpsim::metresNorthToDegrees(1.0);
    return GeoPt{kLat0 + north * d, kLon0 + east * d / std::cos(kLat0 * M_PI / 180.0)};
}

NetFtgStr str(int id, GeoPt a, GeoPt b)
{
    NetFtgStr s;
    s.id = id;
    s.name = "S" + std::to_string(id);
    s.pts = {NetPt{a.lat, a.lon}, NetPt{b.lat, b.lon}};
    return s;
}

// Leg k runs from corner k to corner k + 1; the corners alternate between two rows so that each
// one joins two legs at 45 degrees, the sharpest turn that still gets an arc, with the longest legs
// of its arc.
void publishNetwork()
{
    const double half = 22.5 * M_PI / 180.0;
    const double dx = kLegM * std::sin(half), dy = kLegM * std::cos(half);
    auto corner = [&](int k) { return pt(k % 2 ? dy : 0.0, k * dx); };
    std::vector<NetFtgStr> strs;
    for (int k = 0; k < kLegs; ++k)
        strs.push_back(str(k, corner(k), corner(k + 1)));
    for (int i = kLegs; i < kStrings; ++i) {
        const int row = (i - kLegs) / kRowLen, col = (i - kLegs) % kRowLen;
        strs.push_back(str(i, pt(-100.0 - 30.0 * row, 20.0 * col), pt(-100.0 - 30.0 * row, 20.0 * (col + 1))));
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_ftgSrvIcao = "BNCH";
    g_ftgSrvStrs = std::move(strs);
    g_ftgSrvRev = "1";
    g_ftgSrvDirty.store(true);
}

// The document's "ftg" object as the worker reads and stores it, on a thread of its own as the
// worker's (the document is made there too, so that its memory is not the main thread's).
void store(const std::function<json()>& make)
{
    std::thread worker([&] {
        NetFtgData d = readFtgObject(json{{"ftg", make()}}, kOwn);
        std::lock_guard<std::mutex> lk(g_netMtx);
        storeFtgDataLocked(std::move(d));
    });
    worker.join();
}

// The own callsign under control along the whole sawtooth; on odd frames of the changing run
// without its first leg, so that every arc is built again.
json baseFtg(int frame)
{
    json r = json::array();
    for (int k = frame % 2; k < kLegs; ++k)
        r.push_back(k);
    json f;
    f["rev"] = "1";
    f["active"] = json::array({kOwn});
    f["routes"][kOwn] = r;
    return f;
}

// Another callsign's route over every leg of the sawtooth without turning where the own route
// turns (each leg's neighbours in it are two legs away), so that every leg is checked against
// the own junctions; shifted by `shift` legs.
json crossingRoute(int shift)
{
    json r = json::array();
    for (int i = 0; i < kLegs; ++i)
        r.push_back((shift + 2 * i + (2 * i >= kLegs ? 1 : 0)) % kLegs);
    return r;
}

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One frame's session tick; under callgrind collected and dumped alone with its label.
double tick(const std::string& label)
{
    if (g_cg)
        CALLGRIND_TOGGLE_COLLECT;
    const auto t0 = std::chrono::steady_clock::now();
    ftgSessionTick();
    const double t = ms(std::chrono::steady_clock::now() - t0);
    if (g_cg) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return t;
}


struct Case {
    const char* name;
    std::function<json(int frame)> ftg;  // the object at a frame of the changing run
};

// Frame labels: "<case>|<kind> <n>", read back by cg_frames.py.
void runCase(std::size_t index, const Case& c, double& worstAll)
{
    const std::string tag = std::to_string(index) + " " + c.name + "|";
    ftgForgetDrawn();
    ftgClearAllStrings();
    store([&] { return c.ftg(0); });
    const double first = tick(tag + "first 0");
    double steady = 0, changing = 0;
    // the frame after which nothing changed any more: how long the greens take to be complete
    int settled = 0;
    std::size_t shown = ftgnet::greensShown();
    for (int i = 1; i <= kUnchangedFrames; ++i) {
        steady = std::max(steady, tick(tag + "unchanged " + std::to_string(i)));
        if (const std::size_t now = ftgnet::greensShown(); now != shown) {
            shown = now;
            settled = i;
        }
    }
    // the origin moves by about 1 km and back, in turn from case to case
    static int s_shifts = 0;
    xpsim::shiftOrigin(kLat0 + (++s_shifts % 2 ? 0.01 : 0.0), kLon0);
    double shift = 0;
    int shiftFrames = 0;
    do {
        ++shiftFrames;
        if (g_cg)
            CALLGRIND_TOGGLE_COLLECT;
        const auto t0 = std::chrono::steady_clock::now();
        ftgSessionTick();
        ftgReseatGround();
        shift = std::max(shift, ms(std::chrono::steady_clock::now() - t0));
        if (g_cg) {
            CALLGRIND_TOGGLE_COLLECT;
            const std::string label = tag + "origin-shift " + std::to_string(shiftFrames);
            CALLGRIND_DUMP_STATS_AT(label.c_str());
        }
    } while (ftgReseatPending() && shiftFrames < 1000);
    std::size_t lit = 0, litStrs = 0;
    for (const FtgLightStr& s : g_ftgStrs) {
        lit += s.inst.size();
        litStrs += s.lit ? 1 : 0;
    }
    const std::size_t arcs = g_ftgArcInsts.size(), zones = g_ftgTrimZones.size();
    for (int i = 1; i <= kChangingFrames; ++i) {
        store([&] { return c.ftg(i); });
        changing = std::max(changing, tick(tag + "changing " + std::to_string(i)));
    }
    std::cout << index << " " << c.name << ": first " << first << " ms, worst unchanged " << steady
              << " ms, worst after an origin shift " << shift << " ms (" << shiftFrames << " frames), worst changing "
              << changing << " ms (" << litStrs << " strings, " << lit << " greens, "
              << zones << " junctions, " << arcs << " arc lights, complete after " << settled << " frames)\n";
    worstAll = std::max({worstAll, first, steady, shift, changing});
}
}  // namespace

int main(int argc, char** argv)
{
    g_cg = argc == 2 && std::strcmp(argv[1], "--callgrind") == 0;
    const xpsim::Tree t = testsupport::makeBenchWorld("/tmp/stoplume-ftg-bench-", kLat0, kLon0);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    for (int i = 0; i < 400 && !g_objReady; ++i)
        xpsim::runFrame(1.0f / 60.0f);
    if (!testsupport::lightObjectsFound())
        return 1;
    // from here on the bench drives the session tick itself
    g_curIcao = "BNCH";
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = kOwn;
        g_ftgListsSet = true;
    }
    g_forceConn = true;
    publishNetwork();
    store([] {
        json f = baseFtg(0);
        f["routes"][kOwn] = json::array({0, 1});
        return f;
    });
    for (int i = 0; i < 5; ++i)
        tick("setup|setup " + std::to_string(i));
    if (g_ftgSess.load() != 2 || !g_ftgStrsSrv || g_ftgStrs.size() != std::size_t(kStrings)) {
        std::cerr << "the session did not start on the published network\n";
        return 1;
    }

    // Other callsigns (besides the own one) along crossing routes, lit to a window that grows
    // with the frame.
    auto crossing = [](int others) {
        return [others](int frame) {
            json f = baseFtg(frame);
            for (int c = 0; c < others; ++c) {
                const std::string cs = "X" + std::to_string(1000 + c);
                f["routes"][cs] = crossingRoute(7 * c);
                f["windows"][cs] = json::array({0.0, 100000.0 + 20.0 * frame});
            }
            return f;
        };
    };
    const int otherRoutes = int(kFtgMaxRoutes) - 1;
    const std::vector<Case> cases = {
        {"the own route of 1,000 ids with 999 junctions", [](int frame) { return baseFtg(frame); }},
        {"another route of 1,000 ids over the own junctions", crossing(1)},
        {"100 routes of 1,000 ids over the own junctions", crossing(otherRoutes)},
        {"a greens list of 10,000 ids",
         [](int frame) {
             json f = baseFtg(frame);
             json g = json::object();
             for (int i = 0; i < int(kFtgMaxGreens); ++i)
                 g[std::to_string(i)] = (i + frame) % 3 != 0 || frame == 0;
             f["greens"] = g;
             return f;
         }},
        {"100 routes of 1,000 ids through one string, to their ends",
         [otherRoutes](int frame) {
             json f = baseFtg(frame);
             for (int c = 0; c < otherRoutes; ++c) {
                 const std::string cs = "X" + std::to_string(1000 + c);
                 f["routes"][cs] = json::array();
                 for (int i = 0; i < kLegs; ++i)
                     f["routes"][cs].push_back(kLegs + 1);
                 f["ends"][cs] = 1e9 + frame;
             }
             return f;
         }},
    };
    double worst = 0;
    const char* only = std::getenv("FTG_BENCH_CASE");  // one case by its number, for a profiler
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!only || std::atoi(only) == int(i))
            runCase(i, cases[i], worst);
    std::cout << "worst frame: " << worst << " ms (target 50 ms)\n";
    xpsim::stop();
    fs::remove_all(t.root);
    return 0;
}
