// A generated 300-hold airport (about 3,000 lights) in xpsim, with a pilot client connected under
// a callsign: the steady flight loop with nothing changing, and applyNet of a new document and of
// the same document again (until every hold is laid out and the old lights gone). Then the largest
// document the plug-in accepts (20,000 lights, what its bounds leave of 2,000 bars and 2,000 REL
// rows): the worst frame while it is laid out and re-probed, after an origin shift, when every row
// switches, when the light band switches, when contribution mode starts and ends (with hidden
// fixtures, so that every hold is laid out again) and when a second one moves every light; and
// 10,000 holds of a hostile service, laid out and then flipping their geometry with each answer.
// Each phase runs until the plug-in's work on it is done. The worst-frame target is 50 ms.
//
//   apply_bench [benchmark options]      Google Benchmark timings
//   apply_bench --steady-frames N        only N steady frames, for instruction counts under
//                                        valgrind --tool=callgrind --collect-atstart=no
//   apply_bench --apply-new N            only N new documents, each in whole frames until no hold
//                                        waits and the re-probe it brings has ended (collected alone)
//   apply_bench --apply-same N           the same for the same document again
//   apply_bench --worst-frames N         every frame of the worst-frame scenarios (N answers of the
//                                        flipping holds), a callgrind dump each, named by phase
#include "core/jobs.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "bench_world.h"
#include "ftg_network.h"
#include "linked_plugin.h"
#include "net/editor_link.h"
#include "scene/contrib_link.h"
#include "net/slots.h"
#include "net/worker.h"
#include "plugin/flight_loop.h"
#include "plugin/lifecycle.h"
#include "scene/apply_net.h"
#include "xpsim.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <time.h>

namespace fs = std::filesystem;

namespace {
constexpr double kLat0 = 50.0, kLon0 = 8.0;
constexpr int kHolds = 300;

NetPt pt(double north, double east)
{
    return ftgnet::npt(north, east);
}

// 300 bars of 30 m on a grid, every fourth with an IHP row; `shift` moves them all (new geometry).
std::vector<NetHold> airportHolds(double shift, int count = kHolds, int perRow = 20)
{
    std::vector<NetHold> v;
    for (int i = 0; i < count; ++i) {
        NetHold h;
        h.id = "B" + std::to_string(i);
        const double n = (i / perRow) * 60.0 + shift, e = (i % perRow) * 60.0;
        h.nodes = {pt(n, e - 15), pt(n, e + 15)};
        h.ihpMode = i % 4 == 0 ? 1 : 0;
        v.push_back(h);
    }
    return v;
}

// 2000 REL rows of five lights beside a 2000-bar grid.
std::vector<NetRel> relRows(double shift)
{
    std::vector<NetRel> v;
    for (int i = 0; i < 2000; ++i) {
        NetRel r;
        r.id = "REL-" + std::to_string(i);
        for (int k = 0; k < 5; ++k) {
            const NetPt p = pt((i / 50) * 60.0 + shift + 20, (i % 50) * 60.0 + 3 * k);
            r.lights.push_back(NetRelL{p.lat, p.lon, 0.0, false});
        }
        v.push_back(r);
    }
    return v;
}

void publish(const std::vector<NetHold>& holds, const std::vector<NetRel>& rel = {})
{
    ftgnet::publishHolds(holds, rel, "BNCH");
}

// Nothing of a document is left to do: no hold waits for its layout, no retired light for its
// destruction.
bool settled()
{
    return holdsWaiting() == 0 && retiredLeft() == 0;
}

// applyNet until the new list is laid out and the old one gone.
void applyAll()
{
    do
        applyNet();
    while (!settled());
}

// The plug-in's work on a change is done: settled, and no repair, re-probe or marker pass left.
bool done()
{
    return settled() && !repairPending() && !reprobePending() && !markersPending();
}

// Frames enough for the flight loop's every-10th-frame re-probe and every-30th-frame repair to
// have started on a change.
constexpr int kFollowFrames = 31;

// Whole frames until the plug-in's work on a change is done.
void framesUntilDone()
{
    for (int f = 0; f < 600 && (f < kFollowFrames || !done()); ++f)
        xpsim::runFrame(1.0f / 60.0f);
}

std::string s_root;

// A simulator tree with our resources, the plug-in linked in and started, the airport laid out.
void setUpAirport()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const xpsim::Tree t = testsupport::makeBenchWorld("/tmp/stoplume-bench-", kLat0, kLon0);
    s_root = t.root;
    xpsim::installAirportLights(t);
    xpsim::setInt("xpilot/login/status", 1);
    xpsim::setBytes("xpilot/login/callsign", "DLH123");
    xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", 30.0f);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    publish(airportHolds(0));
    for (int i = 0; i < 400 && !g_objReady; ++i)
        xpsim::runFrame(1.0f / 60.0f);
    if (!testsupport::lightObjectsFound())
        std::exit(1);
    xpsim::runFrames(60);  // repair and re-probe settle
    std::size_t lights = 0;
    for (const Hold& h : g_holds)
        lights += h.glows.size();
    std::cerr << "airport: " << g_holds.size() << " holds, " << lights << " lit lights, "
              << xpsim::instances().size() << " instances\n";
}

void tearDown()
{
    xpsim::stop();
    fs::remove_all(s_root);
}

// xpsim's instance records after the run and how many the iterations added (0: the registry holds
// live instances only, so repeated applies cost the same).
void reportRecords(benchmark::State& state, double before)
{
    const double after = double(xpsim::instanceRecords());
    state.counters["xpsim_records"] = after;
    state.counters["records_added"] = after - before;
}

void BM_SteadyFrame(benchmark::State& state)
{
    setUpAirport();
    for (auto _ : state)
        xpsim::runFrame(1.0f / 60.0f);
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_ApplyNetNewDocument(benchmark::State& state)
{
    setUpAirport();
    const double records = double(xpsim::instanceRecords());
    double shift = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shift = shift == 0 ? 1.0 : 0;
        publish(airportHolds(shift));
        state.ResumeTiming();
        applyAll();
    }
    reportRecords(state, records);
}
BENCHMARK(BM_ApplyNetNewDocument)->Unit(benchmark::kMillisecond);

void BM_ApplyNetSameDocument(benchmark::State& state)
{
    setUpAirport();
    publish(airportHolds(0));
    applyNet();
    const std::vector<NetHold> doc = airportHolds(0);
    const double records = double(xpsim::instanceRecords());
    for (auto _ : state) {
        state.PauseTiming();
        publish(doc);
        state.ResumeTiming();
        applyAll();
    }
    reportRecords(state, records);
}
BENCHMARK(BM_ApplyNetSameDocument)->Unit(benchmark::kMillisecond);

// The worst thread CPU time of a frame by phase (on a busy machine, nearer the frame's own work
// than its wall time, which counts the time other processes had the core).
std::map<std::string, double> s_cpuWorst;

double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One frame of a worst-frame scenario, by its phase: timed (returns its wall milliseconds, keeps
// its CPU time in s_cpuWorst), or, under --worst-frames, counted by callgrind with a dump of its
// own named by the phase (returns 0).
bool s_countFrames = false;
double frame(const char* phase)
{
    if (s_countFrames) {
        CALLGRIND_TOGGLE_COLLECT;
        xpsim::runFrame(1.0f / 60.0f);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(phase);
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuMs();
    xpsim::runFrame(1.0f / 60.0f);
    double& cpu = s_cpuWorst[phase];
    cpu = std::max(cpu, threadCpuMs() - c0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The CPU-time counters of the phases starting with prefix.
void reportCpu(benchmark::State& state, const std::string& prefix)
{
    for (const auto& p : s_cpuWorst)
        if (p.first.compare(0, prefix.size(), prefix) == 0)
            state.counters[p.first.substr(prefix.size()) + "_cpu_ms"] = p.second;
}

struct LargestWorst {
    double layout = 0, flip = 0, shift = 0, switchAll = 0, band = 0, contrib = 0;
};

// Frames of a phase until the plug-in's work on it is done; the worst frame into worst.
void phaseFrames(const char* phase, double& worst)
{
    for (int f = 0; f < 600 && (f < kFollowFrames || !done()); ++f)
        worst = std::max(worst, frame(phase));
}

// Contribution mode starts or ends as the panel starts and ends it while fixtures are hidden:
// every hold is laid out again, its node markers drawn or taken away.
void toggleContribution(bool on)
{
    g_contribMode = on;
    enqueue(relayAllHoldsJob);
    enqueue([] { g_markersDirty = true; });
    g_netDirty = true;
}

// A largest document with the given shift laid out (a flip when the last one was a largest one with
// the other shift: every old light goes, every new one comes), the re-probe that follows, an origin
// shift, every row dark then lit.
void largestDocumentPass(double shift, bool flip, LargestWorst& w)
{
    publish(airportHolds(shift, 2000, 50), relRows(shift));
    phaseFrames(flip ? "largest-flip" : "largest-layout", flip ? w.flip : w.layout);
    xpsim::shiftOrigin(kLat0 + 0.01 * (1 + shift), kLon0);
    phaseFrames("largest-origin-shift", w.shift);
    // the status table as the worker stores it anew (the last one was taken over)
    std::map<std::string, bool> status;
    for (const Hold& h : g_holds)
        if (!h.isIhpRow)
            status[h.id] = true;
    for (bool lit : {false, true}) {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            for (auto& s : status)
                s.second = lit;
            g_netStatus = status;
            g_haveNetStatus = true;
            g_netSlotsSet = true;
            g_netDirty = true;
        }
        w.switchAll = std::max(w.switchAll, frame("largest-switch-all"));
    }
    for (float sun : {-20.0f, 30.0f}) {
        xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", sun);
        phaseFrames("largest-band-switch", w.band);
    }
    g_hideFixtures = 7;
    for (bool on : {true, false}) {
        toggleContribution(on);
        phaseFrames("largest-contribution", w.contrib);
    }
    g_hideFixtures = 0;
}

// Each iteration: a new largest document (from the second on, the flip of the last one) laid out
// and the rest of largestDocumentPass. Counters: the worst frame of each.
void BM_LargestDocumentWorstFrame(benchmark::State& state)
{
    setUpAirport();
    LargestWorst w;
    double shift = 0;
    bool flip = false;
    for (auto _ : state) {
        shift = shift == 0 ? 1.0 : 0;
        largestDocumentPass(shift, flip, w);
        flip = true;
    }
    std::size_t lights = 0;
    for (const Hold& h : g_holds)
        lights += h.lightPos.size();
    state.counters["lights"] = double(lights);
    state.counters["layout_worst_ms"] = w.layout;
    state.counters["flip_worst_ms"] = w.flip;
    state.counters["origin_shift_ms"] = w.shift;
    state.counters["switch_all_ms"] = w.switchAll;
    state.counters["band_switch_ms"] = w.band;
    state.counters["contribution_ms"] = w.contrib;
    reportCpu(state, "largest-");
}
BENCHMARK(BM_LargestDocumentWorstFrame)->Unit(benchmark::kMillisecond)->Iterations(4);

std::vector<NetHold> shortBars(double shift)
{
    std::vector<NetHold> v = airportHolds(shift, 10000, 100);
    for (NetHold& h : v)
        h.nodes[1] = NetPt{h.nodes[0].lat, h.nodes[0].lon + 4e-5};  // about 3 m
    return v;
}

// 10,000 short bars (two lights each), as a hostile service may send them, laid out and re-probed,
// then their geometry flipping with each answer (an answer every sixth frame); afterwards the
// 300-hold airport back for what follows.
void manyHoldsPass(int answers, double& layout, double& flipping)
{
    publish(shortBars(0));
    for (int f = 0; f < 300 && (f < 12 || !settled()); ++f)
        layout = std::max(layout, frame("many-layout"));
    for (int a = 0; a < answers; ++a) {
        publish(shortBars(a % 2 == 0 ? 1.0 : 0.0));
        for (int f = 0; f < 6; ++f)
            flipping = std::max(flipping, frame("many-flip"));
    }
}

void BM_ManyHoldsWorstFrame(benchmark::State& state)
{
    setUpAirport();
    double layout = 0, flipping = 0;
    for (auto _ : state)
        manyHoldsPass(30, layout, flipping);
    state.counters["holds"] = double(g_holds.size() + holdsWaiting());
    state.counters["layout_worst_ms"] = layout;
    state.counters["flipping_worst_ms"] = flipping;
    reportCpu(state, "many-");
    publish(airportHolds(0));
    for (int f = 0; f < 300 && (f < 12 || !settled()); ++f)
        xpsim::runFrame(1.0f / 60.0f);
}
BENCHMARK(BM_ManyHoldsWorstFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

// --worst-frames N: the worst-frame scenarios with every frame counted (one largest document, its
// flip, and the many holds with N answers).
void countWorstFrames(int answers)
{
    s_countFrames = true;
    LargestWorst w;
    largestDocumentPass(1.0, false, w);
    largestDocumentPass(0.0, true, w);
    double layout = 0, flipping = 0;
    manyHoldsPass(answers, layout, flipping);
}

// Runs one of the callgrind modes; false when the arguments name none.
bool runCollected(int argc, char** argv)
{
    if (argc != 3)
        return false;
    const std::string mode = argv[1];
    const int n = std::atoi(argv[2]);
    if (mode != "--steady-frames" && mode != "--apply-new" && mode != "--apply-same" && mode != "--worst-frames")
        return false;
    setUpAirport();
    if (mode == "--worst-frames") {
        countWorstFrames(n);
        tearDown();
        return true;
    }
    const std::vector<NetHold> same = airportHolds(0);
    double shift = 0;
    for (int i = 0; i < n; ++i) {
        if (mode == "--steady-frames") {
            CALLGRIND_TOGGLE_COLLECT;
            xpsim::runFrame(1.0f / 60.0f);
            CALLGRIND_TOGGLE_COLLECT;
            continue;
        }
        if (mode == "--apply-new") {
            shift = shift == 0 ? 1.0 : 0;
            publish(airportHolds(shift));
        } else {
            publish(same);
        }
        CALLGRIND_TOGGLE_COLLECT;
        framesUntilDone();
        CALLGRIND_TOGGLE_COLLECT;
    }
    tearDown();
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (runCollected(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDown();
    return 0;
}
