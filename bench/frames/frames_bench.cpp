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
//   brightness       a brightness slider released while the greens show: the lights relit
//   fullest-N        a document of N rows in every list (bars with IHP rows, THL, REL, lead-on): at
//                    2,000 the most holds the bounds accept, some 10,000 at the cap of lights
//   largest-again    the largest document back in their place
//   session-end      the controller ends the session: the greens go dark
//   strings-file-N   a scan's light-string file of N strings of 20 points (1,000, 4,000 and the cap
//                    of 10,000: some 0.5, 2 and 5 MB of the 8 MiB the loader reads) taken over
//   manifest-N       the cut manifest of N KiB (one parsed in the frame, two read in the
//                    background, the largest near its 4 MiB bound) looked at again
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
#include "ftg/background_ops.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "ftg/manifest_view.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "bench_world.h"
#include "ftg_network.h"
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
using ftgnet::kLat0;
using ftgnet::kLon0;
const char* const kOwn = "DLH4AB";
bool g_cg = false;
int s_rev = 0;

void publishDocument(double shift)
{
    ftgnet::publishLargestDocument("BNCH", shift);
}

// A new revision of the network with its ftg object, the own route and every string green.
void takeIn(const ftgnet::NetworkShape& shape = ftgnet::NetworkShape())
{
    ftgnet::publishNetwork("BNCH", ++s_rev, shape);
    ftgnet::storeFtg(kOwn, s_rev, true, true);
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
// pass left, and the greens the same for the last 30 frames (none placed or taken away).
struct Quiet {
    std::size_t greens = 0;
    unsigned long long gen = 0;
    int same = 0;
};
bool done(Quiet& q)
{
    const std::size_t g = ftgnet::greensShown();
    q.same = g == q.greens && g_ftgGreensGen == q.gen ? q.same + 1 : 0;
    q.greens = g;
    q.gen = g_ftgGreensGen;
    return q.same >= 30 && holdsWaiting() == 0 && retiredLeft() == 0 && !repairPending() && !reprobePending() &&
           !markersPending() && !ftgReseatPending() && replacedObjectsLeft() == 0 && !ftgStringLoadPending() &&
           !g_ftgManifestReading;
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
        // a file read in the background: the time between frames is the simulator's drawing, in
        // which that thread goes on (under callgrind the threads take turns, so it is given some)
        if (ftgStringLoadPending() || g_ftgManifestReading)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_cg ? 50 : 5));
    }
    std::cout << name << ": worst frame " << r.worst << " ms over " << r.frames << " frames (" << ftgnet::greensShown()
              << " greens, " << g_holds.size() << " holds, " << xpsim::instances().size() << " instances, "
              << g_ftgStrs.size() << " strings, " << ftgManifestView().launcherAirports << " launcher airports)"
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
    const xpsim::Tree t = testsupport::makeBenchWorld("/tmp/stoplume-frames-bench-", kLat0, kLon0);
    xpsim::installAirportLights(t);
    xpsim::setInt("xpilot/login/status", 1);
    xpsim::setBytes("xpilot/login/callsign", kOwn);
    sun(30.0f);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    g_logLevel = LOG_INFO;
    for (int i = 0; i < 400 && !g_objReady; ++i)
        xpsim::runFrame(1.0f / 60.0f);
    if (!testsupport::lightObjectsFound())
        return 1;
    g_forceConn = true;
    publishDocument(0);
    ftgnet::storeFtg(kOwn, s_rev, false, false);
    {
        Quiet q;
        for (int f = 0; f < 900 && (f < 31 || !done(q)); ++f)
            xpsim::runFrame(1.0f / 60.0f);
    }
    if (g_ftgSess.load() != 2 || g_holds.empty()) {
        std::cerr << "no session or no document (" << g_ftgSess.load() << ", " << g_holds.size() << " holds)\n";
        return 1;
    }

    runCase("take-in", [] { takeIn(); });
    runCase("steady", [] {}, 60, 60);
    runCase("band", [] { sun(-20.0f); });
    runCase("brightness", [] {
        g_nightPct = g_nightPct > 50 ? g_nightPct - 10 : g_nightPct + 10;
        enqueue(relightJob);
    });
    runCase("long-names", [] { takeIn({true, 0, 0}); });
    runCase("dark-10000", [] { takeIn({false, 70, 10000}); });
    runCase("dark-10000-band", [] { sun(30.0f); });
    runCase("dark-1000", [] { takeIn({false, 600, 1000}); });
    runCase("dark-1000-band", [] { sun(-20.0f); });
    runCase("reload", [] { enqueue(manualReloadJob); });
    runCase("reload-back", [] {
        publishDocument(0);
        takeIn();
    });
    runCase("all-at-once", [] {
        publishDocument(1);
        sun(30.0f);
        takeIn();
    });
    // the fullest documents the bounds accept, each replacing the last
    for (const int rows : {500, 1000, 2000})
        runCase("fullest-" + std::to_string(rows), [rows] { ftgnet::publishFullestDocument("BNCH", rows); });
    runCase("largest-again", [] { publishDocument(0); });
    // the session ends (its card goes), so that the panel's cases count the panel alone
    runCase("session-end", [] { ftgnet::storeFtg("", s_rev, false, false); });
    // a background read goes on between frames: under callgrind, whose threads take turns, it
    // takes many
    for (const int n : {1000, 4000, int(kFtgMaxStrings)})
        runCase("strings-file-" + std::to_string(n), [&t, n] {
            ftgnet::writeLightStringFile(t.pluginDir, "BNCH", n);
            g_ftgStrsDirty.store(true);  // as a scan that wrote it
        }, 31, 20000);
    for (const std::size_t kib : {60u, 400u, 3900u})
        runCase("manifest-" + std::to_string(kib), [&t, kib] {
            ftgnet::writeManifest(t.pluginDir, kib << 10, "BNCH");
            fs::last_write_time(t.pluginDir + "/ftg_manifest.json",
                                fs::file_time_type::clock::now() - std::chrono::seconds(10));
            g_ftgStateDirty.store(true);  // as an operation that ended
        }, 31, 20000);
    runCase("panel-pilot", [] { xpimgui::toggle(); }, 30, 30);
    runCase("panel-contrib", [] { g_contribMode = true; }, 30, 60);
    runCase("panel-contrib-steady", [] {}, 30, 30);
    g_contribMode = false;
    xpimgui::toggle();

    double worst = 0;
    for (const Result& r : s_results)
        worst = std::max(worst, r.worst);
    std::cout << "worst frame: " << worst << " ms (wall clock, Mesa's software drawing of the windows included; "
              << "the target is on the instructions callgrind counts without it)" << std::endl;
    xpsim::stop();
    fs::remove_all(t.root);
    return 0;
}
