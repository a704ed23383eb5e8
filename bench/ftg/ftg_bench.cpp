// The greens' cost per frame on hostile service data, in xpsim with the linked plug-in: a
// published network of 4,000 strings in a chain with a junction string at its start, the own
// route turning there, and per case an "ftg" object read as the network thread reads it (with its
// bounds) and stored as it stores it. Each case reports its first frame, its worst unchanged frame
// and its worst frame while the data changes every frame (a moving window). Target: 50 ms.
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "lights/light_objects.h"
#include "linked_plugin.h"
#include "net/published.h"
#include "net/slots.h"
#include "net/worker.h"
#include "xpsim.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr double kLat0 = 50.0, kLon0 = 8.0;
constexpr int kChain = 4000;   // strings of 20 m in a line east
constexpr int kJunction = kChain;  // the string north from the chain's start
const char* const kOwn = "DLH4AB";

GeoPt pt(double north, double east)
{
    const double d = xpsim::metresNorthToDegrees(1.0);
    return GeoPt{kLat0 + north * d, kLon0 + east * d / std::cos(kLat0 * M_PI / 180.0)};
}

void publishNetwork()
{
    std::vector<NetFtgStr> strs;
    for (int i = 0; i < kChain; ++i) {
        NetFtgStr s;
        s.id = i;
        s.name = "C" + std::to_string(i);
        const GeoPt a = pt(0, 20.0 * i), b = pt(0, 20.0 * (i + 1));
        s.pts = {NetPt{a.lat, a.lon}, NetPt{b.lat, b.lon}};
        strs.push_back(std::move(s));
    }
    NetFtgStr j;
    j.id = kJunction;
    j.name = "J";
    const GeoPt a = pt(0, 0), b = pt(100, 0);
    j.pts = {NetPt{b.lat, b.lon}, NetPt{a.lat, a.lon}};
    strs.push_back(std::move(j));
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

// The own callsign under control on the junction string then the chain's first strings.
json baseFtg()
{
    json f;
    f["rev"] = "1";
    f["active"] = json::array({kOwn});
    f["routes"][kOwn] = json::array({kJunction, 0, 1, 2});
    return f;
}

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double tick()
{
    const auto t0 = std::chrono::steady_clock::now();
    ftgSessionTick();
    return ms(std::chrono::steady_clock::now() - t0);
}

struct Case {
    const char* name;
    std::function<json(int frame)> ftg;  // the object at a frame of the changing run
};

void runCase(const Case& c, double& worstAll)
{
    ftgForgetDrawn();
    ftgClearAllStrings();
    store([&] { return c.ftg(0); });
    double first = tick();
    double steady = 0, changing = 0;
    for (int i = 0; i < 30; ++i)
        steady = std::max(steady, tick());
    for (int i = 1; i <= 10; ++i) {
        store([&] { return c.ftg(i); });
        changing = std::max(changing, tick());
    }
    std::size_t lit = 0;
    for (const FtgLightStr& s : g_ftgStrs)
        lit += s.inst.size();
    std::cout << c.name << ": first " << first << " ms, worst unchanged " << steady << " ms, worst changing "
              << changing << " ms (" << lit << " greens)\n";
    worstAll = std::max({worstAll, first, steady, changing});
}
}  // namespace

int main()
{
    char tmpl[] = "/tmp/stoplume-ftg-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    xpsim::Tree t = xpsim::makeTree(root);
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
        if (e.is_regular_file())
            fs::copy_file(e.path(), t.pluginDir + "/resources/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    testsupport::writeLinkOffSettings(t);
    xpsim::setFlatTerrain(100.0);
    xpsim::shiftOrigin(kLat0, kLon0);
    xpsim::setDouble("sim/flightmodel/position/latitude", kLat0);
    xpsim::setDouble("sim/flightmodel/position/longitude", kLon0);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    for (int i = 0; i < 400 && !g_objReady; ++i)
        xpsim::runFrame(1.0f / 60.0f);
    if (!g_objReady) {
        std::cerr << "the light objects did not load\n";
        return 1;
    }
    // from here on the bench drives the session tick itself
    g_curIcao = "BNCH";
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = kOwn;
        g_ftgListsSet = true;
    }
    g_forceConn = true;
    publishNetwork();
    store(baseFtg);
    for (int i = 0; i < 5; ++i)
        tick();
    if (g_ftgSess.load() != 2 || !g_ftgStrsSrv) {
        std::cerr << "the session did not start on the published network\n";
        return 1;
    }

    auto otherRoute = [](int ids) {
        return [ids](int frame) {
            json f = baseFtg();
            json r = json::array();
            for (int i = 0; i < ids; ++i)
                r.push_back(i % kChain);
            r.push_back(kJunction);
            f["routes"]["BAW1"] = r;
            f["windows"]["BAW1"] = json::array({0.0, 500.0 + 20.0 * frame});
            return f;
        };
    };
    const std::vector<Case> cases = {
        {"another route of 4,000 ids at the own junction", otherRoute(4000)},
        {"another route of 16,000 ids at the own junction", otherRoute(16000)},
        {"another route of 32,000 ids at the own junction", otherRoute(32000)},
        {"a greens list of 400,000 ids",
         [](int frame) {
             json f = baseFtg();
             json g = json::object();
             for (int i = 0; i < 400000; ++i)
                 g[std::to_string(i)] = (i + frame) % 3 != 0;
             f["greens"] = g;
             return f;
         }},
        {"200 callsigns of 2,000 ids each",
         [](int frame) {
             json f = baseFtg();
             for (int c = 0; c < 200; ++c) {
                 json r = json::array();
                 for (int i = 0; i < 2000; ++i)
                     r.push_back((c * 7 + i) % kChain);
                 const std::string cs = "X" + std::to_string(1000 + c);
                 f["routes"][cs] = r;
                 f["windows"][cs] = json::array({10.0 * c, 10.0 * c + 300.0 + 20.0 * frame});
             }
             return f;
         }},
    };
    double worst = 0;
    const char* only = std::getenv("FTG_BENCH_CASE");  // one case by its number, for a profiler
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!only || std::atoi(only) == int(i))
            runCase(cases[i], worst);
    std::cout << "worst frame: " << worst << " ms (target 50 ms)\n";
    xpsim::stop();
    fs::remove_all(root);
    return 0;
}
