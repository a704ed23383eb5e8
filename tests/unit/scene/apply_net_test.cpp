// The service's records become the airport's holds and their lit state: keeping unchanged holds
// in place, switching one bar, the THL, REL and lead-on geometry, the IHP rule, staleness and
// leaving the airport.
#include "lights_fixture.h"

#include "core/clock.h"
#include "core/jobs.h"
#include "lights/ihp_geometry.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/editor_link.h"
#include "scene/contrib_link.h"
#include "net/slots.h"
#include "net/worker.h"
#include "scene/apply_net.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace lightstest;

namespace {

std::atomic<long long> s_now{1000000};
std::time_t testClock()
{
    return static_cast<std::time_t>(s_now.load());
}

NetPt pt(double northM, double eastM)
{
    GeoPt g = at(northM, eastM);
    return NetPt{g.lat, g.lon};
}

// Lead-on line L1 of four lights, 10 m apart, running south from the bar.
NetLead leadOf(const std::string& barId)
{
    NetLead l;
    l.id = "L1";
    l.bar = barId;
    for (int i = 0; i < 4; ++i)
        l.lights.push_back(NetLeadL{at(-10 - 10 * i, 0).lat, at(-10 - 10 * i, 0).lon, 180.0, true});
    return l;
}

NetHold bar(const std::string& id, double north, int ihpMode = 0)
{
    NetHold h;
    h.id = id;
    h.name = id;
    h.nodes = {pt(north, -15), pt(north, 15)};
    h.face = 0;
    h.ihpMode = ihpMode;
    return h;
}

struct Doc {
    std::string icao = "ZZZZ";
    std::vector<NetHold> holds;
    std::vector<NetThl> thl;
    std::vector<NetRel> rel;
    std::vector<NetLead> lead;
    std::map<std::string, bool> status;
    std::map<std::string, bool> ihp;
    std::set<std::string> inop;
};

// Publishes a document the way the network worker does: geometry with its airport, then tables.
void publish(const Doc& d, bool geometry = true)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    if (geometry) {
        g_netHolds = d.holds;
        g_netThl = d.thl;
        g_netRel = d.rel;
        g_netLead = d.lead;
        g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = true;
        g_netNewIcao = d.icao;
        g_haveNetIcao = true;
    }
    g_netStatus = d.status;
    g_haveNetStatus = true;
    g_netIhp = d.ihp;
    g_netInop = d.inop;
    g_haveNetIhp = true;
    g_netSlotsSet = true;
    g_netDirty = true;
}

class ApplyNetTest : public LightsTest {
protected:
    void SetUp() override
    {
        LightsTest::SetUp();
        setWallClock(testClock);
        s_now = 1000000;
        g_netLastEpoch = 0;
        resetApplyNet();
        xpsim::setFlatTerrain(100.0);
        xpsim::installAirportLights(tree);
        xpsim::setDouble("sim/flightmodel/position/latitude", kLat0);
        xpsim::setDouble("sim/flightmodel/position/longitude", kLon0);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
        xpsim::setInt("xpilot/login/status", 1);
        startEnabled();
        loadObjectsNow();
    }
    void TearDown() override
    {
        LightsTest::TearDown();
        setWallClock(nullptr);
        resetApplyNet();
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_curIcao.clear();
    }

    static std::set<void*> liveInstances()
    {
        std::set<void*> s;
        for (const auto& i : xpsim::instances())
            s.insert(i.handle);
        return s;
    }
    static std::set<void*> glowsOf(const Hold& h) { return std::set<void*>(h.glows.begin(), h.glows.end()); }
    // The instances each frame creates until no hold waits for its layout (maxFrames at most).
    std::vector<std::size_t> createdUntilLaidOut(int maxFrames)
    {
        std::set<void*> seen = liveInstances();
        std::vector<std::size_t> created;
        for (int f = 0; f < maxFrames && (created.empty() || holdsWaiting() > 0); ++f) {
            lightFrame();
            std::size_t n = 0;
            for (const auto& i : xpsim::instances())
                n += seen.insert(i.handle).second ? 1 : 0;
            created.push_back(n);
        }
        return created;
    }
};

}  // namespace

TEST_F(ApplyNetTest, TheSameDocumentTwiceKeepsEveryInstance)
{
    Doc d;
    d.holds = {bar("A1", 0, 1), bar("B2", 40)};
    d.status = {{"A1", true}, {"B2", true}};
    publish(d);
    lightFrame();
    ASSERT_EQ(g_holds.size(), 3u);  // A1, IHP-A1, B2
    EXPECT_EQ(g_amberBars, (std::set<std::string>{"A1"}));
    EXPECT_TRUE(logHas("holds applied: 3 re-laid, 0 kept in place"));
    EXPECT_TRUE(logHas("server holds for ZZZZ: 3 (0 THL runways, 0 REL rows, 0 lead-on lines + 0 outbound)"));
    const std::set<void*> before = liveInstances();
    ASSERT_FALSE(before.empty());

    publish(d);
    lightFrames(3);
    EXPECT_EQ(liveInstances(), before);
    EXPECT_EQ(logCount("holds applied: "), 1) << "nothing was re-laid";
    EXPECT_EQ(logCount("server holds for ZZZZ: 3"), 2);
}

TEST_F(ApplyNetTest, ASwitchedBarChangesOnlyItsOwnGlows)
{
    Doc d;
    d.holds = {bar("A1", 0), bar("B2", 40)};
    d.status = {{"A1", true}, {"B2", true}};
    publish(d);
    lightFrame();
    Hold* a = hold("A1");
    Hold* b = hold("B2");
    ASSERT_TRUE(a && b);
    const std::set<void*> bBefore = glowsOf(*b);
    const std::vector<XPLMInstanceRef> aBodies = a->bodies;
    ASSERT_FALSE(a->glows.empty());

    d.status["A1"] = false;
    publish(d, false);
    lightFrame();
    a = hold("A1");
    b = hold("B2");
    EXPECT_EQ(a->state, 0);
    EXPECT_TRUE(a->glows.empty()) << "the closed bar's red lights went dark";
    EXPECT_EQ(a->bodies, aBodies) << "its fixtures stay";
    EXPECT_EQ(glowsOf(*b), bBefore) << "the other bar is untouched";
}

TEST_F(ApplyNetTest, ThlRowsAreTwoLinesOfSixteenDownTheRunway)
{
    NetThl t;
    t.id = "THL-27";
    t.runway = "27";
    t.thrLat = 50.0;
    t.thrLon = 8.0;
    t.hdg = 90.0;
    const Hold h = thlHold(t);
    ASSERT_EQ(h.nodes.size(), 32u);
    EXPECT_DOUBLE_EQ(h.face, 270.0);
    // First light of the left line: 375 ft along, 6 ft to the left (north of an eastbound heading).
    EXPECT_NEAR(h.nodes[0].lat, 50.0 + 6 * 0.3048 / 111320.0, 1e-12);
    EXPECT_NEAR(h.nodes[0].lon, 8.0 + 375 * 0.3048 / (111320.0 * std::cos(50.0 * M_PI / 180.0)), 1e-12);
    // Last light of the right line: 1875 ft along, 6 ft to the right.
    EXPECT_NEAR(h.nodes[31].lat, 50.0 - 6 * 0.3048 / 111320.0, 1e-12);
    EXPECT_NEAR(h.nodes[31].lon, 8.0 + 1875 * 0.3048 / (111320.0 * std::cos(50.0 * M_PI / 180.0)), 1e-12);

    t.thrLat = 90.0;  // cos(lat) below 1e-6: still finite
    for (const GeoPt& p : thlHold(t).nodes)
        EXPECT_TRUE(std::isfinite(p.lat) && std::isfinite(p.lon));
}

TEST_F(ApplyNetTest, AnAlternatingLeadOnLineSplitsIntoEvenAndOddSteps)
{
    NetLead l;
    l.id = "L1";
    l.bar = "A1";
    l.ga = true;
    for (int i = 0; i < 5; ++i)
        l.lights.push_back(NetLeadL{50.0 + i * 1e-5, 8.0, double(10 * i), i != 2});
    l.face = -90;
    const std::vector<Hold> v = leadHolds(l);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].id, "L1");
    EXPECT_EQ(v[0].lightStep, (std::vector<int>{0, 2, 4}));
    EXPECT_FALSE(v[0].amber);
    EXPECT_EQ(v[0].faces, (std::vector<double>{0, 270, 40}));
    EXPECT_EQ(v[1].id, "L1#a");
    EXPECT_EQ(v[1].lightStep, (std::vector<int>{1, 3}));
    EXPECT_TRUE(v[1].amber);
    EXPECT_EQ(v[1].name, "A1");

    l.ga = false;
    EXPECT_EQ(leadHolds(l).size(), 1u);
    EXPECT_EQ(leadHolds(l)[0].lightStep.size(), 5u);
}

TEST_F(ApplyNetTest, RelLightsStandBesideTheirPointsFacingTheirHeading)
{
    NetRel r;
    r.id = "REL-1";
    r.face = -10;
    r.right = true;
    r.lights = {NetRelL{50.0, 8.0, 0.0, true}, NetRelL{50.001, 8.0, 0.0, false}};
    const Hold h = relHold(r);
    ASSERT_EQ(h.nodes.size(), 2u);
    EXPECT_DOUBLE_EQ(h.face, 350.0);
    EXPECT_EQ(h.faces, (std::vector<double>{0.0, 350.0}));
    // heading 0, right side: moved 0.6 m west
    EXPECT_NEAR(h.nodes[0].lat, 50.0, 1e-12);
    EXPECT_NEAR(h.nodes[0].lon, 8.0 - 0.6 / (111320.0 * std::cos(50.0 * M_PI / 180.0)), 1e-12);
}

TEST(IhpRowState, TruthTable)
{
    struct Case {
        bool stale, barLit, ihpOn, gate, defaultOn, inop;
        int state;
    } cases[] = {
        {true, false, true, true, true, false, 0},    // stale: dark whatever else
        {false, false, true, true, false, false, 2},  // gate on: lit while its bar is dark
        {false, true, true, true, false, false, 0},
        {false, false, false, true, true, false, 0},  // gate on: the switch decides, not the default
        {false, true, false, false, true, false, 2},  // gate off: the default, whatever the bar says
        {false, false, true, false, false, false, 0},
        {false, false, false, false, true, true, 0},  // inoperative bar
    };
    for (const Case& c : cases)
        EXPECT_EQ(ihpRowState(c.stale, c.barLit, c.ihpOn, c.gate, c.defaultOn, c.inop), c.state)
            << c.stale << c.barLit << c.ihpOn << c.gate << c.defaultOn << c.inop;
}

TEST_F(ApplyNetTest, TwinsPairByIdAndATwinsIhpRowIsDarkWhenTheForwardBarIsInoperative)
{
    xpsim::removeDataRef("xpilot/login/status");  // gate off: the IHP default decides
    Doc d;
    d.holds = {bar("A1", 0, 2), bar("A1__rev", 0, 2), bar("C1__rev", 40)};
    d.holds[0].ihpDefaultOn = d.holds[1].ihpDefaultOn = true;
    d.inop = {"A1"};
    publish(d);
    lightFrames(2);
    ASSERT_NE(hold("IHP-A1__rev"), nullptr);
    EXPECT_EQ(hold("IHP-A1")->state, 0);
    EXPECT_EQ(hold("IHP-A1__rev")->state, 0);
    EXPECT_TRUE(hold("A1")->hasRevTwin);
    EXPECT_TRUE(hold("A1__rev")->isRevOfExisting);
    // the twin shows through its forward bar's bodies; one without a forward bar is an ordinary bar
    const auto bodies = [&](const char* id) {
        return std::count_if(hold(id)->bodies.begin(), hold(id)->bodies.end(), [](void* b) { return b != nullptr; });
    };
    EXPECT_EQ(bodies("A1__rev"), 0);
    ASSERT_NE(hold("C1__rev"), nullptr);
    EXPECT_FALSE(hold("C1__rev")->isRevOfExisting);
    EXPECT_FALSE(hold("C1__rev")->hasRevTwin);
    EXPECT_GT(bodies("C1__rev"), 0);
    EXPECT_EQ(bodies("C1__rev"), std::ptrdiff_t(hold("C1__rev")->bodies.size()));
    d.inop.clear();
    publish(d, false);
    lightFrame();
    EXPECT_EQ(hold("IHP-A1")->state, 2);
    EXPECT_EQ(hold("IHP-A1__rev")->state, 2);
}

TEST_F(ApplyNetTest, DataGoesStaleAfterTwentySecondsBelowAThousandFeet)
{
    EXPECT_FALSE(netStale(0, true, 1.0, 5000)) << "never a good answer: never stale";
    EXPECT_FALSE(netStale(1000, true, 1.0, 1020));
    EXPECT_TRUE(netStale(1000, true, 1.0, 1021));
    EXPECT_FALSE(netStale(1000, true, 304.8, 1021));
    EXPECT_FALSE(netStale(1000, false, 1.0, 1021));

    Doc d;
    d.holds = {bar("A1", 0)};
    d.status = {{"A1", true}};
    publish(d);
    g_netLastEpoch = s_now.load();
    lightFrame();
    EXPECT_EQ(hold("A1")->state, 1);
    s_now += 20;
    lightFrame();
    EXPECT_EQ(hold("A1")->state, 1);
    s_now += 1;
    lightFrame();
    EXPECT_EQ(hold("A1")->state, 0);
    EXPECT_TRUE(hold("A1")->glows.empty());
    EXPECT_TRUE(g_lastStale);
    g_netLastEpoch = s_now.load();  // a good answer again
    publish(d, false);
    lightFrame();
    EXPECT_EQ(hold("A1")->state, 1);
}

TEST_F(ApplyNetTest, LeavingTheAirportClearsEverything)
{
    Doc d;
    d.holds = {bar("A1", 0, 1)};
    d.status = {{"A1", true}};
    publish(d);
    lightFrame();
    ASSERT_FALSE(xpsim::instances().empty());
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netClear = true;
        g_netSlotsSet = true;
    }
    lightFrame();
    EXPECT_TRUE(g_holds.empty());
    EXPECT_EQ(xpsim::instances().size(), retiredLeft()) << "the lights go at the frame's retire pace";
    lightFrame();
    EXPECT_TRUE(xpsim::instances().empty());
    EXPECT_TRUE(g_curStatus.empty());
    EXPECT_TRUE(g_amberBars.empty());
    EXPECT_TRUE(logHas("left airport area; cleared stop bars"));
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_curIcao.empty());
}

TEST_F(ApplyNetTest, LeadOnLinesFollowTheirPlanAndWhetherTheBarIsManaged)
{
    Doc d;
    d.holds = {bar("A1", 0)};
    NetLead l = leadOf("A1");
    NetLead out = l;
    out.id = "O1";
    out.outbound = true;
    d.lead = {l, out};
    d.status = {{"A1", false}, {"L1", true}};
    publish(d);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netControllers = "EDDF_TWR";
        g_haveNetControllers = true;
        g_netSlotsSet = true;
    }
    lightFrame();
    EXPECT_EQ(hold("L1")->leadPlan, -1);
    EXPECT_EQ(hold("L1")->state, 1) << "no plan: the line follows its status";
    EXPECT_EQ(hold("O1")->leadPlan, 1073741824);
    EXPECT_EQ(hold("O1")->state, 1) << "outbound without a plan: lit while managed";
    EXPECT_TRUE(logHas("(0 THL runways, 0 REL rows, 1 lead-on lines + 1 outbound)"));
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netControllers.clear();
        g_netUnmanaged = {"A1"};
        g_netUnmanagedKey = true;
        g_haveNetControllers = true;
        g_netSlotsSet = true;
    }
    lightFrame();
    EXPECT_EQ(hold("O1")->state, 0) << "its bar is unmanaged";
    g_exclTest = true;  // the panel's exclusion test counts every line as managed
    g_netDirty = true;
    lightFrame();
    EXPECT_EQ(hold("O1")->state, 1);
    g_exclTest = false;
}

namespace {
// A document beyond the light bound: 2000 bars of 30 m (every fourth with an IHP row) and 2000
// REL rows of five lights, on a grid; shift moves them all (new geometry).
Doc largestDocument(double shift)
{
    Doc d;
    for (int i = 0; i < 2000; ++i) {
        const double n = (i / 50) * 60.0 + shift, e = (i % 50) * 60.0;
        NetHold h = bar("B" + std::to_string(i), n, i % 4 == 0 ? 1 : 0);
        h.nodes = {pt(n, e - 15), pt(n, e + 15)};
        d.holds.push_back(h);
        d.status[h.id] = true;
        NetRel r;
        r.id = "REL-" + std::to_string(i);
        for (int k = 0; k < 5; ++k) {
            const GeoPt g = at(n + 20, e + 3 * k);
            r.lights.push_back(NetRelL{g.lat, g.lon, 0.0, false});
        }
        d.rel.push_back(r);
        d.status[r.id] = true;
    }
    return d;
}
}  // namespace

TEST_F(ApplyNetTest, ALargeDocumentIsLaidOutOverFramesWithinTheBudget)
{
    g_logLevel = LOG_INFO;  // the placement's DEBUG lines would dominate the run
    publish(largestDocument(0));
    const std::vector<std::size_t> created = createdUntilLaidOut(60);
    ASSERT_EQ(holdsWaiting(), 0u);
    const std::size_t most = *std::max_element(created.begin(), created.end());
    EXPECT_LE(most, std::size_t(2 * (kPlaceLightsPerFrame + 80))) << "a body and a lit light per light at most";
    EXPECT_GE(created.size(), std::size_t(kMaxDocLights / kPlaceLightsPerFrame)) << "spread over frames";
    EXPECT_TRUE(logHas("web service document: left out "));
    EXPECT_TRUE(logHas(" rows beyond " + std::to_string(kMaxDocLights) + " lights"));
    std::size_t lights = 0;
    for (const Hold& h : g_holds)
        lights += h.lightPos.size();
    EXPECT_LE(lights, std::size_t(kMaxDocLights));
    EXPECT_GT(lights, std::size_t(kMaxDocLights - 100));
    // the list order is back once the last row is in
    ASSERT_GT(g_holds.size(), 3u);
    EXPECT_EQ(g_holds[0].id, "B0");
    EXPECT_EQ(g_holds[1].id, "IHP-B0");
    EXPECT_EQ(g_holds[2].id, "B1");

    // new geometry arriving while a list is still being laid out replaces it, leaving nothing behind
    publish(largestDocument(1));
    lightFrames(3);
    ASSERT_GT(holdsWaiting(), 0u);
    Doc small;
    small.holds = {bar("A1", 0)};
    small.status = {{"A1", true}};
    publish(small);
    lightFrames(2);
    EXPECT_EQ(holdsWaiting(), 0u);
    for (int f = 0; f < 60 && retiredLeft() > 0; ++f)  // the replaced lights go in slices
        lightFrame();
    ASSERT_EQ(g_holds.size(), 1u);
    EXPECT_EQ(xpsim::instances().size(), 2 * g_holds[0].lightPos.size());
}

TEST(IhpGeometry, APolylineOfNoRealBarHasNoLamps)
{
    for (double far : {1e308, -1e308, 1e12}) {
        const std::vector<ihp::Node> nodes = {{50.0, 8.0}, {far, 8.0}};
        ihp::Pt p;
        double frac = 0, len = 0;
        EXPECT_FALSE(ihp::centrePoint(nodes, 0.5, p, frac, len)) << far;
        EXPECT_TRUE(ihp::stations(nodes, 0, 0.5).empty()) << far;
        EXPECT_TRUE(ihp::positions(nodes, 3, 1.5, 0.5).empty()) << far;
    }
    EXPECT_EQ(ihp::stations({{50.0, 8.0}, {50.0003, 8.0}}, 0, 0.5).size(), 13u) << "a 33 m bar keeps its lamps";
}

namespace {
// Each hold's light positions, by hold id.
std::map<std::string, std::vector<std::array<float, 3>>> positions(const std::vector<Hold>& holds)
{
    std::map<std::string, std::vector<std::array<float, 3>>> m;
    for (const Hold& h : holds)
        for (const XPLMDrawInfo_t& p : h.lightPos)
            m[h.id].push_back({p.x, p.y, p.z});
    return m;
}

// The same holds laid out again at once, each from a copy without lights.
std::map<std::string, std::vector<std::array<float, 3>>> laidAtOnce()
{
    std::vector<Hold> copies;
    for (const Hold& h : g_holds)
        copies.push_back(copyWithoutLights(h));
    for (Hold& h : copies)
        placeLights(h);
    auto m = positions(copies);
    for (Hold& h : copies)
        clearLights(h);
    return m;
}
}  // namespace

// A document laid out over many frames (and re-probed in slices after the origin moved) ends with
// exactly the lights a layout of every hold at once gives; the slices start nearest the aircraft.
TEST_F(ApplyNetTest, SlicedLayoutAndReprobeEndWithTheLightsOfOneLaidAtOnce)
{
    g_logLevel = LOG_INFO;
    publish(largestDocument(0));
    int frames = 0;
    for (; frames < 600 && (frames < 2 || holdsWaiting() > 0 || repairPending() || reprobePending()); ++frames)
        lightFrame();
    ASSERT_EQ(holdsWaiting(), 0u);
    EXPECT_GT(frames, 5) << "laid out over several frames";
    EXPECT_EQ(positions(g_holds), laidAtOnce());

    // the aircraft at the grid's far corner, the origin moves: the re-probe's slices must reach
    // every hold, the first of them the holds near the aircraft
    const GeoPt corner = at(39 * 60.0, 49 * 60.0);
    xpsim::setDouble("sim/flightmodel/position/latitude", corner.lat);
    xpsim::setDouble("sim/flightmodel/position/longitude", corner.lon);
    lightFrame();
    xpsim::shiftOrigin(kLat0 + 0.01, kLon0);
    std::string nearest, farthest;
    double nearD = 1e18, farD = -1;
    for (const Hold& h : g_holds) {
        const double dN = h.nodes[0].lat - corner.lat, dE = h.nodes[0].lon - corner.lon;
        const double d = dN * dN + dE * dE;
        if (d < nearD)
            nearD = d, nearest = h.id;
        if (d > farD)
            farD = d, farthest = h.id;
    }
    const auto before = positions(g_holds);
    int slices = 0;
    bool nearFirst = false;
    for (int f = 0; f < 600 && (slices == 0 || reprobePending()); ++f) {
        lightFrame();
        if (reprobePending() && slices++ == 0) {
            const auto now = positions(g_holds);
            nearFirst = now.at(nearest) != before.at(nearest) && now.at(farthest) == before.at(farthest);
        }
    }
    EXPECT_GT(slices, 2) << "the re-probe went in slices";
    EXPECT_TRUE(nearFirst) << "the first slice re-seats the nearest hold, not the farthest";
    EXPECT_FALSE(reprobePending());
    EXPECT_EQ(positions(g_holds), laidAtOnce());
}

// New geometry for every hold: the old lights are destroyed over several frames, at most a budget
// a frame and the nearest first, while the new ones are laid out; at the end exactly the new
// document's lights are left, as if it had been laid out at once.
namespace {
// The instance writes (creations and position sets) of each frame until the plug-in's work on a
// change is done: nothing waits for its layout or destruction, and no repair, re-probe or marker
// pass is left (after frames enough for the every-10th and every-30th frame steps to start). The
// node markers' writes are counted apart. sets: each live instance's position sets so far.
struct FrameWrites {
    long lights = 0, markers = 0;
    bool reprobing = false;  // a re-probe pass was left for the next frame
};
std::vector<FrameWrites> framesUntilDone(std::map<void*, int>& sets)
{
    std::vector<FrameWrites> writes;
    for (int f = 0; f < 400 && (f < 31 || holdsWaiting() > 0 || retiredLeft() > 0 || repairPending() ||
                                reprobePending() || markersPending());
         ++f) {
        xpsim::runFrame();
        FrameWrites w;
        std::map<void*, int> now;
        for (const xpsim::InstanceInfo& i : xpsim::instances()) {
            const auto it = sets.find(i.handle);
            const bool fresh = it == sets.end() || i.createdFrame == xpsim::frame();
            (i.object.find("node_arrow") != std::string::npos ? w.markers : w.lights) +=
                i.setCount - (fresh ? 0 : it->second);
            now[i.handle] = i.setCount;
        }
        sets.swap(now);
        w.reprobing = reprobePending();
        writes.push_back(w);
    }
    EXPECT_FALSE(holdsWaiting() > 0 || retiredLeft() > 0 || repairPending() || reprobePending() || markersPending());
    return writes;
}

void toggleContribution(bool on)
{
    g_contribMode = on;
    enqueue(relayAllHoldsJob);  // as starting and ending it queue them while fixtures are hidden
    enqueue([] { g_markersDirty = true; });
    g_netDirty = true;
}
}  // namespace

TEST_F(ApplyNetTest, TheLargestDocumentStaysWithinAFramesBudgetThroughContributionModeAndAnOriginShift)
{
    g_logLevel = LOG_INFO;
    g_hideFixtures = 7;
    // a frame writes at most a body and a lit light for each light of its layout, repair and
    // re-probe slices (each a whole hold beyond its budget at most), and its slice of markers
    const long lightBudget = 2 * (2 * (kPlaceLightsPerFrame + kMaxLights) + kReprobeLightsPerFrame + kMaxLights);
    const long markerBudget = long(kMarkersPerFrame) + kMaxLights;
    std::map<void*, int> sets;
    publish(largestDocument(0));
    struct Phase {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<Phase> phases = {
        {"layout", [] {}},
        {"new document", [] { publish(largestDocument(1)); }},
        {"contribution on", [] { toggleContribution(true); }},
        {"contribution off", [] { toggleContribution(false); }},
        {"origin shift", [] { xpsim::shiftOrigin(kLat0 + 0.01, kLon0); }},
    };
    std::size_t lights = 0;
    for (const Phase& p : phases) {
        p.start();
        long mostLights = 0, mostMarkers = 0, all = 0;
        bool reprobed = false;
        for (const FrameWrites& w : framesUntilDone(sets)) {
            mostLights = std::max(mostLights, w.lights);
            mostMarkers = std::max(mostMarkers, w.markers);
            all += w.lights;
            reprobed |= w.reprobing;
        }
        if (p.name == std::string("new document")) {
            EXPECT_FALSE(reprobed) << "the lights just laid out are not probed again";
        }
        EXPECT_LE(mostLights, lightBudget) << p.name;
        EXPECT_LE(mostMarkers, markerBudget) << p.name;
        EXPECT_GT(all, 0) << p.name << ": the phase did its work";
        std::size_t now = 0, markers = 0, nodes = 0;
        for (const Hold& h : g_holds) {
            EXPECT_TRUE(h.placedOk) << p.name << " " << h.id;
            EXPECT_EQ(int(h.lightPos.size()), expectedLights(h)) << p.name << " " << h.id;
            now += h.lightPos.size();
            markers += h.markers.size();
            nodes += h.perNodeRow && !h.isIhpRow ? 0 : h.nodes.size();
        }
        if (lights == 0)
            lights = now;
        EXPECT_EQ(now, lights) << p.name;
        EXPECT_EQ(markers, g_contribMode ? nodes : 0u) << p.name << ": a marker on every bar node in contribution mode";
        const std::size_t shownBodies = xpsim::instancesOf("stopbar_body.obj").size();
        const std::size_t hiddenBodies = xpsim::instancesOf("stopbar_body_hidden.obj").size();
        EXPECT_EQ(g_contribMode ? hiddenBodies : shownBodies, 0u) << p.name << ": every body laid out again";
    }
    EXPECT_GT(lights, std::size_t(kMaxDocLights - 100));
    // exactly the lights of the list, each on the ground under the moved origin
    std::size_t expected = 0;
    for (const Hold& h : g_holds)
        for (std::size_t i = 0; i < h.bodies.size(); ++i)
            expected += h.bodies[i] ? 1 : 0;
    for (const Hold& h : g_holds)
        expected += h.glows.size();
    const std::vector<xpsim::InstanceInfo> live = xpsim::instances();
    EXPECT_EQ(live.size(), expected);
    const double m = 1.0 / xpsim::metresNorthToDegrees(1.0);
    std::size_t off = 0;
    for (const xpsim::InstanceInfo& i : live)
        off += std::fabs(i.latNow - i.latWhenSet) * m > 0.05 || std::fabs(i.heightAboveTerrain - g_offY) > 0.05 ? 1 : 0;
    EXPECT_EQ(off, 0u) << "lights left where the old origin put them";
    g_hideFixtures = 0;
}

TEST_F(ApplyNetTest, TheFrameThatRebuildsALongListLaysOutLess)
{
    g_logLevel = LOG_INFO;
    // 10,000 bars of about 3 m (two lights each), then 200 of them (rebuilt, with room for a slice)
    auto shortBars = [](int count, double shift) {
        Doc d;
        for (int i = 0; i < count; ++i) {
            const double n = (i / 100) * 10.0 + shift, e = (i % 100) * 10.0;
            NetHold h = bar("S" + std::to_string(i), n);
            h.nodes = {pt(n, e), pt(n, e + 3)};
            d.holds.push_back(h);
            d.status[h.id] = true;
        }
        return d;
    };
    // the long list: its rebuilding frame lays out one hold, the frames after it full slices
    publish(shortBars(10000, 0.0));
    const std::vector<std::size_t> created = createdUntilLaidOut(40);
    ASSERT_EQ(holdsWaiting(), 0u);
    ASSERT_GE(created.size(), 2u);
    EXPECT_GT(created[0], 0u) << "a hold at least";
    EXPECT_LE(created[0], std::size_t(2 * kMaxLights));
    EXPECT_GT(*std::max_element(created.begin() + 1, created.end()), std::size_t(2 * kPlaceLightsPerFrame) / 2);
    // a short list loses only its share: 200 new holds (400 lights) all in the frame that rebuilds
    publish(shortBars(200, 1.0));
    const std::vector<std::size_t> shortList = createdUntilLaidOut(1);
    EXPECT_EQ(holdsWaiting(), 0u);
    EXPECT_EQ(shortList.front(), 2 * 2 * 200u) << "a body and a lit light for each";
}

TEST_F(ApplyNetTest, AGeometryFlipSpreadsTheDestructionAndEndsWithExactlyTheNewLights)
{
    g_logLevel = LOG_INFO;
    auto settle = [this] {
        for (int f = 0; f < 600 && (holdsWaiting() > 0 || retiredLeft() > 0 || repairPending()); ++f)
            lightFrame();
    };
    publish(largestDocument(0));
    lightFrame();
    settle();
    const std::set<void*> old = liveInstances();
    ASSERT_GT(old.size(), std::size_t(2 * kRetireInstancesPerFrame));
    // the aircraft at the grid's far corner: the list's first hold is the farthest from it
    const GeoPt corner = at(39 * 60.0, 49 * 60.0);
    xpsim::setDouble("sim/flightmodel/position/latitude", corner.lat);
    xpsim::setDouble("sim/flightmodel/position/longitude", corner.lon);
    lightFrame();
    const Hold* nearHold = nullptr;
    for (const Hold& h : g_holds)
        if (!nearHold || ftgDistM(h.nodes[0], corner) < ftgDistM(nearHold->nodes[0], corner))
            nearHold = &h;
    const void* nearBody = nearHold->bodies.front();
    const void* farBody = g_holds.front().bodies.front();

    publish(largestDocument(1));
    std::size_t left = old.size();
    int spread = 0;
    bool nearFirst = false;
    for (int f = 0; f < 600 && left > 0; ++f) {
        lightFrame();
        const std::set<void*> live = liveInstances();
        std::size_t now = 0;
        for (void* i : old)
            now += live.count(i);
        EXPECT_LE(left - now, kRetireInstancesPerFrame) << "frame " << f;
        if (now < left && spread++ == 0)
            nearFirst = !live.count(const_cast<void*>(nearBody)) && live.count(const_cast<void*>(farBody));
        left = now;
    }
    EXPECT_EQ(left, 0u) << "every old light is gone";
    EXPECT_GT(spread, 2) << "over several frames";
    EXPECT_TRUE(nearFirst) << "the first slice takes the nearest hold's lights, not the farthest";
    settle();
    std::set<void*> expected;
    for (const Hold& h : g_holds)
        for (const auto* list : {&h.bodies, &h.glows, &h.markers})
            for (XPLMInstanceRef i : *list)
                if (i)
                    expected.insert(i);
    EXPECT_EQ(liveInstances(), expected) << "exactly the new document's lights";
    EXPECT_EQ(positions(g_holds), laidAtOnce());
}

// A stop in the middle of a layout, of a re-probe pass or of the destruction of replaced lights
// leaves no instance behind (xpsim records any as a leak, which the fixture's clean stop fails on).
TEST_F(ApplyNetTest, AStopDuringASliceLeavesNothingBehind)
{
    g_logLevel = LOG_INFO;
    const char* const cases[] = {"during the layout", "during the re-probe", "during the destruction",
                                 "after a brightness change during the destruction"};
    for (int during : {0, 1, 2, 3}) {
        SCOPED_TRACE(cases[during]);
        const bool duringReprobe = during == 1;
        if (!xpsim::started()) {
            xpsim::start();
            xpsim::enable();
            loadObjectsNow();
        }
        publish(largestDocument(during == 1 ? 1 : 0));
        lightFrames(3);
        ASSERT_GT(holdsWaiting(), 0u);
        if (during >= 2) {
            for (int f = 0; f < 600 && holdsWaiting() > 0; ++f)
                lightFrame();
            publish(largestDocument(1));
            lightFrames(2);
            ASSERT_GT(retiredLeft(), 0u);
        }
        if (during == 3) {
            // the lit objects are swapped: the retired lit instances must go before the old ones
            // are released (xpsim records a release under live instances)
            g_dayPct = g_dayPct + 10;
            ASSERT_TRUE(reloadGlowsOnly());
            EXPECT_GT(replacedObjectsLeft(), 0u) << "released only once their instances are gone";
            for (int f = 0; f < 600 && replacedObjectsLeft() > 0; ++f)
                lightFrame();
            EXPECT_EQ(replacedObjectsLeft(), 0u);
            EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
        }
        if (duringReprobe) {
            for (int f = 0; f < 600 && holdsWaiting() > 0; ++f)
                lightFrame();
            xpsim::shiftOrigin(kLat0 + 0.02, kLon0);
            for (int f = 0; f < 30 && !reprobePending(); ++f)
                lightFrame();
            ASSERT_TRUE(reprobePending());
        }
        stopClean();
    }
}

// The frame takes the slots only when a writer raised g_netSlotsSet, and it lowers the flag before
// it takes the lock: a table stored while the frame waits for the lock is taken with the rest, and
// its raised flag sends the next frame to the slots again rather than being lost.
TEST_F(ApplyNetTest, ATableStoredWhileTheFrameWaitsForTheLockIsTaken)
{
    Doc d;
    d.holds = {bar("A1", 0), bar("B2", 40)};
    d.status = {{"A1", false}, {"B2", false}};
    publish(d);
    lightFrame();
    ASSERT_EQ(hold("A1")->state, 0);
    ASSERT_EQ(hold("B2")->state, 0);

    std::atomic<bool> holding{false};
    ::testing::AssertionResult waited = ::testing::AssertionSuccess();
    std::thread writer([&] {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netStatus = {{"A1", true}, {"B2", false}};
        g_haveNetStatus = true;
        g_netSlotsSet = true;
        holding = true;
        // the frame has passed its flag check and waits for this lock
        waited = testsupport::waitUntil([] { return !g_netSlotsSet.load(); }, "the frame to lower the flag");
        g_netStatus = {{"A1", true}, {"B2", true}};
        g_haveNetStatus = true;
        g_netSlotsSet = true;
        g_netDirty = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return holding.load(); }, "the writer to hold the lock"));
    applyNet();
    writer.join();
    ASSERT_TRUE(waited);
    lightFrame();
    EXPECT_EQ(hold("A1")->state, 1);
    EXPECT_EQ(hold("B2")->state, 1) << "the table stored while the frame waited";
}

// The network thread logs what it refused of a document, then hands the document over. When that
// falls between the frame's first flush of the log queue and its take-over, the lines are still
// written in that frame, before the document's lights: a reader sees the refusal no later.
TEST_F(ApplyNetTest, TheLinesLoggedWithADocumentAreWrittenInTheFrameThatTakesIt)
{
    const std::string line = "web service document: refused 1 records with a number that is not finite";
    enqueue([&] {
        std::thread net([&] {
            logAt(LOG_INFO, line);
            Doc d;
            d.holds = {bar("A1", 0)};
            publish(d);
        });
        net.join();
    });
    const int level = g_logLevel.exchange(LOG_DEBUG);
    lightFrame();
    g_logLevel = level;
    ASSERT_NE(hold("A1"), nullptr) << "the document was taken in the same frame";
    const std::vector<std::string> lines = xpsim::logTexts();
    const auto at = [&](const std::string& part) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    ASSERT_NE(at(line), lines.end()) << "the refusal waits for a later frame than its document";
    ASSERT_NE(at("server holds for ZZZZ: 1"), lines.end());
    EXPECT_LT(at(line), at("server holds for ZZZZ: 1")) << "the refusal comes after what the frame made of the document";
}

// The service's cut table reaches the lead-on line at every change: the steps before the cut stay
// dark, a cut of 0 or none lights the whole line.
TEST_F(ApplyNetTest, TheLeadOnCutTableFromTheServiceReachesTheLights)
{
    Doc d;
    d.holds = {bar("A1", 0)};
    NetLead l = leadOf("A1");
    d.lead = {l};
    d.status = {{"A1", false}, {"L1", true}};
    publish(d);
    lightFrame();
    ASSERT_NE(hold("L1"), nullptr);
    struct Case {
        std::map<std::string, int> cut;
        std::vector<int> lit;  // the line's lights shown
    };
    const Case cases[] = {
        {{{"L1", 2}}, {2, 3}}, {{{"L1", 1}}, {1, 2, 3}}, {{{"L1", 0}}, {0, 1, 2, 3}},
        {{{"L1", 3}}, {3}},    {{{"L9", 2}}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_netLeadCut = c.cut;
            g_haveNetLeadCut = true;
            g_netSlotsSet = true;
        }
        g_netDirty = true;
        const auto lit = [this] { return std::vector<int>(hold("L1")->glowLight.begin(), hold("L1")->glowLight.end()); };
        for (int f = 0; f < 60 && lit() != c.lit; ++f)
            lightFrame();
        EXPECT_EQ(lit(), c.lit) << ::testing::PrintToString(c.cut);
        EXPECT_EQ(hold("L1")->glows.size(), c.lit.size()) << ::testing::PrintToString(c.cut);
    }
}

// While new geometry is laid out over frames, the list order (the panel's lists and the put-back's
// attribution read it) holds every hold, the waiting ones included, in the document's order.
TEST_F(ApplyNetTest, TheListOrderHoldsTheWaitingHoldsInTheirPlaces)
{
    g_logLevel = LOG_INFO;
    const auto document = [](double shift) {
        Doc d;
        for (int i = 0; i < 600; ++i) {
            const double n = (i / 30) * 60.0 + shift, e = (i % 30) * 60.0;
            NetHold h = bar("B" + std::to_string(i), n);
            h.nodes = {pt(n, e - 15), pt(n, e + 15)};
            d.holds.push_back(h);
            d.status[h.id] = true;
        }
        return d;
    };
    const auto listIds = [] {
        std::vector<std::string> ids;
        for (const Hold* h : holdsInListOrder())
            ids.push_back(h->id);
        return ids;
    };
    publish(document(0));
    for (int f = 0; f < 600 && (f == 0 || holdsWaiting() > 0); ++f)
        lightFrame();
    ASSERT_EQ(holdsWaiting(), 0u);
    const std::vector<std::string> order = listIds();
    ASSERT_EQ(order.size(), 600u);
    EXPECT_EQ(order.front(), "B0");
    EXPECT_EQ(order.back(), "B599");

    publish(document(1));  // new geometry: every hold waits for its layout again
    lightFrame();
    int framesWaiting = 0;
    for (; framesWaiting < 600 && holdsWaiting() > 0; ++framesWaiting) {
        ASSERT_EQ(listIds(), order) << "with " << holdsWaiting() << " waiting";
        lightFrame();
    }
    EXPECT_GT(framesWaiting, 0) << "the layout was spread over frames";
    EXPECT_EQ(listIds(), order);

    // A list whose laid-out part changed outside the layout keeps every hold too: the laid-out
    // ones first, then the waiting ones.
    publish(document(0));
    lightFrame();
    ASSERT_GT(holdsWaiting(), 0u);
    g_holds.emplace_back();
    g_holds.back().id = "X1";
    const std::vector<std::string> ids = listIds();
    ASSERT_EQ(ids.size(), 601u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "X1"), 1);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 601u);
    EXPECT_EQ(ids[g_holds.size() - 1], "X1");
}
