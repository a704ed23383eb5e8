// Greens along the own route while controlled: up to the lit stop bar the aircraft holds at and on
// when it goes dark, the junction arc with its trim zones, an unchanged frame that touches no
// instance, and a new published revision that darkens everything once.
#include "session_fixture.h"

#include <gmock/gmock.h>

#include <cmath>

using namespace ftgtest;

namespace {
Hold bar(const std::string& id, double eastM, int state)
{
    Hold h;
    h.id = id;
    h.nodes = {at(-10, eastM), at(10, eastM)};
    h.state = state;
    return h;
}

// Where the live instances of one list stand, metres from p.
std::vector<double> distancesFrom(const std::vector<XPLMInstanceRef>& insts, const GeoPt& p)
{
    std::vector<double> out;
    for (XPLMInstanceRef r : insts) {
        xpsim::InstanceInfo i;
        if (xpsim::instanceInfo(r, &i))
            out.push_back(ftgDistM(p, GeoPt{i.latWhenSet, i.lonWhenSet}));
    }
    return out;
}

class RouteTest : public SessionTest {
protected:
    // The own callsign controlled on route ids, holding at holdBar.
    void controlled(const std::vector<int>& route, const std::string& holdBar, const std::string& rev = "7")
    {
        NetFtgData d = lists({}, {"DLH4AB"});
        d.routes["DLH4AB"] = route;
        d.route = route;
        if (!holdBar.empty())
            d.holdBars["DLH4AB"] = holdBar;
        d.rev = rev;
        setFtg(d);
    }
    std::size_t litOn(int id)
    {
        for (const FtgLightStr& s : g_ftgStrs)
            if (s.id == id)
                return s.inst.size();
        return 0;
    }
    double farthestEast()
    {
        double m = -1;
        for (const FtgLightStr& s : g_ftgStrs)
            for (double d : distancesFrom(s.inst, at(0, 0)))
                m = std::max(m, d);
        return m;
    }
};
}  // namespace

TEST_F(RouteTest, GreensStopAtTheLitBarAndRunOnToTheNextWhenItIsSwitchedOff)
{
    publishNetwork({edge(1, {at(0, 0), at(0, 100)}), edge(2, {at(0, 100), at(0, 200)}), edge(3, {at(0, 200), at(0, 300)})});
    g_holds.clear();
    g_holds.push_back(bar("B1", 150, 1));
    g_holds.push_back(bar("B2", 250, 1));
    controlled({1, 2, 3}, "B1");
    ticks(2);
    ASSERT_EQ(g_ftgSess.load(), 2);
    EXPECT_EQ(litOn(1), 7u);
    EXPECT_EQ(litOn(2), 4u) << "0, 15, 30 and 45 m: up to the bar at 50 m";
    EXPECT_EQ(litOn(3), 0u);
    EXPECT_NEAR(farthestEast(), 145, 1.0);
    EXPECT_TRUE(g_ftgArcInsts.empty()) << "strings that continue straight get no arc";

    const std::set<void*> before = handles();
    ticks(5);
    EXPECT_EQ(handles(), before) << "a frame with nothing changed creates and destroys nothing";

    g_holds[0].state = 0;  // the controller switches B1 off and names the next bar
    controlled({1, 2, 3}, "B2");
    ticks(1);
    EXPECT_EQ(litOn(1), 7u);
    EXPECT_EQ(litOn(2), 7u);
    EXPECT_EQ(litOn(3), 4u);
    EXPECT_NEAR(farthestEast(), 245, 1.0);

    g_holds[1].state = 0;  // with no lit bar the whole route shows
    ticks(1);
    EXPECT_EQ(litOn(3), 7u);
}

TEST_F(RouteTest, ARightAngleJunctionGetsSixArcLightsAndNoStraightLightsWithinItsTrimZone)
{
    const GeoPt j = at(0, 200);
    publishNetwork({edge(1, {at(0, 0), j}), edge(2, {j, at(60, 200)})});
    controlled({1, 2}, "");
    ticks(2);
    ASSERT_EQ(g_ftgArcInsts.size(), 6u);
    ASSERT_EQ(g_ftgTrimZones.size(), 1u);
    const double r = g_ftgTrimZones[0].radiusA;
    EXPECT_NEAR(r, 24.0, 0.1);
    for (double d : distancesFrom(g_ftgArcInsts, j))
        EXPECT_LE(d, r + 0.01);
    for (const FtgLightStr& s : g_ftgStrs)
        for (double d : distancesFrom(s.inst, j))
            EXPECT_GE(d, r + 1.0) << "string " << s.id;
    EXPECT_EQ(litOn(1), 12u) << "14 positions less the two within 25 m of the junction";
    EXPECT_EQ(litOn(2), 3u);

    const std::set<void*> before = handles();
    ticks(3);
    EXPECT_EQ(handles(), before);

    g_holds.clear();
    g_holds.push_back(bar("B1", 150, 1));  // a lit bar before the junction: no arc leads past it
    NetFtgData d = lists({}, {"DLH4AB"});
    d.routes["DLH4AB"] = d.route = {1, 2};
    d.holdBars["DLH4AB"] = "B1";
    d.rev = "7";
    setFtg(d);
    ticks(1);
    EXPECT_TRUE(g_ftgArcInsts.empty());
    EXPECT_EQ(litOn(2), 0u);
}

// A new arc lays every lit string out again against its trim zone, spread over frames on long
// strings: the strings that stay lit lose the lights of their last layout before the arc's lights
// come, so that no frame shows a string's light inside the arc's trim zone, and at the end no
// light stands twice.
TEST_F(RouteTest, ANewArcTakesAwayTheLightsOfTheStringsThatStayLit)
{
    const GeoPt j = at(0, 6000);
    publishNetwork({edge(1, {at(0, 0), at(0, 3000)}), edge(2, {at(0, 3000), j}), edge(3, {j, at(0, 6300)}),
                    edge(4, {j, at(60, 6000)})});
    auto allKept = [&] { return litOn(1) + litOn(2) + litOn(3) + litOn(4) + g_ftgArcInsts.size(); };
    controlled({1, 2, 3}, "");
    ticks(40);
    ASSERT_TRUE(g_ftgArcInsts.empty()) << "straight on: no arc";
    const std::size_t first = litOn(1), second = litOn(2);
    EXPECT_GT(first + second, 300u) << "more than a frame's work";
    EXPECT_EQ(greens(), allKept());
    controlled({1, 2, 4}, "");  // a right turn at the end of 2
    for (int f = 0; f < 40; ++f) {
        ticks(1);
        if (g_ftgArcInsts.empty() || g_ftgTrimZones.empty())
            continue;
        for (const FtgLightStr& str : g_ftgStrs)
            for (double d : distancesFrom(str.inst, j))
                ASSERT_GE(d, g_ftgTrimZones[0].radiusA) << "frame " << f << ": a light of " << str.id
                                                       << " inside the arc's trim zone";
    }
    EXPECT_EQ(g_ftgArcInsts.size(), 6u);
    EXPECT_EQ(litOn(1), first) << "laid out anew, once";
    EXPECT_LT(litOn(2), second) << "laid out anew without its lights within the trim zone";
    EXPECT_EQ(litOn(3), 0u);
    EXPECT_EQ(greens(), allKept()) << "every green xpsim shows is one a string or arc keeps";
}

TEST_F(RouteTest, ANewPublishedRevisionDarkensOnceAndAsksForTheNetworkAgain)
{
    publishNetwork({edge(1, {at(0, 0), at(0, 100)})}, "7");
    controlled({1}, "");
    ticks(2);
    ASSERT_EQ(greens(), 7u);
    controlled({1}, "", "8");
    ticks(3);
    EXPECT_EQ(greens(), 0u);
    flushLogQueue();
    EXPECT_EQ(logCount("FTG: network rev changed (7 -> 8) - dark + refetch"), 1);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvWant, "TEST");
    }
    publishNetwork({edge(1, {at(0, 0), at(0, 100)})}, "8");
    ticks(2);
    EXPECT_EQ(greens(), 7u);
}

TEST_F(RouteTest, NoGreenStandsOnTheLitBarWhicheverWayItsStringIsDrawn)
{
    struct Case {
        const char* name;
        bool reversed;   // string 2 drawn from its far end back towards string 1
        double barEast;  // the bar stands exactly where a green of string 2 would
        double nearestEast;
    };
    const std::vector<Case> cases = {
        {"drawn in the travel direction", false, 145, 130},
        {"drawn against it", true, 155, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishOps();
        ftgResetSession();
        ftgClearAllStrings();
        const std::vector<GeoPt> two =
            c.reversed ? std::vector<GeoPt>{at(0, 200), at(0, 100)} : std::vector<GeoPt>{at(0, 100), at(0, 200)};
        publishNetwork({edge(1, {at(0, 0), at(0, 100)}), edge(2, two)});
        g_holds.clear();
        g_holds.push_back(bar("B1", c.barEast, 1));
        controlled({1, 2}, "B1");
        ticks(2);
        ASSERT_EQ(g_ftgSess.load(), 2);
        EXPECT_EQ(litOn(2), 3u);
        EXPECT_NEAR(farthestEast(), c.nearestEast, 0.5);
        for (const FtgLightStr& s : g_ftgStrs)
            for (double d : distancesFrom(s.inst, at(0, c.barEast)))
                EXPECT_GE(d, 0.9) << "a green on the red bar, string " << s.id;
    }
}

namespace {
// A right-angle-free junction: string 2 leaves J = (0, 200) at `deg` degrees from string 1's way
// back (0 would fold it onto string 1, 90 is a right angle).
std::vector<GeoPt> legAt(double deg)
{
    const double r = deg * M_PI / 180.0;
    return {at(0, 200), at(100 * std::sin(r), 200 - 100 * std::cos(r))};
}
}  // namespace

TEST_F(RouteTest, RouteGeometryTable)
{
    struct Case {
        const char* name;
        std::vector<NetFtgStr> net;
        std::vector<int> own;
        std::map<std::string, std::vector<int>> others;
        std::map<std::string, std::pair<double, double>> windows;
        std::map<std::string, double> ends;
        std::string ownBar;  // B1 at 150 m east, lit
        std::map<int, bool> greens;
        bool ownOnly;
        std::map<int, std::size_t> lit;  // lights per string id
        std::size_t arcs;
    };
    const std::vector<GeoPt> s100{at(0, 0), at(0, 100)}, s200{at(0, 0), at(0, 200)};
    const std::vector<Case> cases = {
        {"the first string is run backwards when its first point meets the second",
         {edge(1, {at(0, 100), at(0, 0)}), edge(2, {at(0, 100), at(0, 200)})}, {1, 2}, {},
         {{"DLH4AB", {0, 50}}}, {}, "", {}, false, {{1, 3}, {2, 0}}, 0},
        {"a gap between strings counts as route distance",
         {edge(1, s100), edge(2, {at(0, 130), at(0, 230)})}, {1, 2}, {},
         {{"DLH4AB", {0, 170}}}, {}, "", {}, false, {{1, 7}, {2, 3}}, 0},
        {"the window's end is inclusive",
         {edge(1, s100)}, {1}, {}, {{"DLH4AB", {0, 45}}}, {}, "", {}, false, {{1, 4}}, 0},
        {"a window's piece of 0.4 m on a string is dropped",
         {edge(1, s100), edge(2, {at(0, 100), at(0, 200)})}, {1, 2}, {}, {{"DLH4AB", {0, 100.4}}}, {}, "", {}, false,
         {{1, 7}, {2, 0}}, 0},
        {"one of 0.6 m shows its light",
         {edge(1, s100), edge(2, {at(0, 100), at(0, 200)})}, {1, 2}, {}, {{"DLH4AB", {0, 100.6}}}, {}, "", {}, false,
         {{1, 7}, {2, 1}}, 0},
        {"another aircraft going straight on keeps its lights at the own junction",
         {edge(1, s200), edge(2, {at(0, 200), at(60, 200)})}, {1, 2}, {{"BAW1", {1}}}, {}, {}, "", {}, false,
         {{1, 14}, {2, 3}}, 6},
        {"another aircraft turning there too does not",
         {edge(1, s200), edge(2, {at(0, 200), at(60, 200)})}, {1, 2}, {{"BAW1", {2, 1}}}, {}, {}, "", {}, false,
         {{1, 12}, {2, 3}}, 6},
        {"a green in a route is left to the route, one in none lights fully",
         {edge(1, s100), edge(2, {at(0, 100), at(0, 200)}), edge(3, {at(50, 0), at(50, 100)})}, {1, 2}, {}, {},
         {{"DLH4AB", 50}}, "", {{2, true}, {3, true}}, false, {{1, 4}, {2, 0}, {3, 7}}, 0},
        {"others are drawn beside the own route",
         {edge(1, s100), edge(3, {at(50, 0), at(50, 100)})}, {1}, {{"BAW1", {3}}}, {}, {}, "", {}, false,
         {{1, 7}, {3, 7}}, 0},
        {"own-only leaves them out",
         {edge(1, s100), edge(3, {at(50, 0), at(50, 100)})}, {1}, {{"BAW1", {3}}}, {}, {}, "", {}, true,
         {{1, 7}, {3, 0}}, 0},
        {"legs closer than 40 degrees get no arc",
         {edge(1, s200), edge(2, legAt(35))}, {1, 2}, {}, {}, {}, "", {}, false, {{1, 14}}, 0},
        {"legs 45 degrees apart get one",
         {edge(1, s200), edge(2, legAt(45))}, {1, 2}, {}, {}, {}, "", {}, false, {}, 1},
        {"legs 15 degrees off a straight line get no arc",
         {edge(1, s200), edge(2, legAt(165))}, {1, 2}, {}, {}, {}, "", {}, false, {{1, 14}}, 0},
        {"legs 25 degrees off it get one",
         {edge(1, s200), edge(2, legAt(155))}, {1, 2}, {}, {}, {}, "", {}, false, {}, 1},
        {"ends 3.1 m apart get no arc",
         {edge(1, s200), edge(2, {at(3.1, 200), at(63.1, 200)})}, {1, 2}, {}, {}, {}, "", {}, false, {{1, 14}}, 0},
        {"ends 2.9 m apart get one",
         {edge(1, s200), edge(2, {at(2.9, 200), at(62.9, 200)})}, {1, 2}, {}, {}, {}, "", {}, false, {}, 1},
        {"a 12 m leg gives r = 4.8 m: no arc",
         {edge(1, s200), edge(2, {at(0, 200), at(12, 200)})}, {1, 2}, {}, {}, {}, "", {}, false, {{1, 14}}, 0},
        {"a 13 m leg gives r = 5.2 m: four arc lights",
         {edge(1, s200), edge(2, {at(0, 200), at(13, 200)})}, {1, 2}, {}, {}, {}, "", {}, false, {}, 4},
        {"the route's end lowers the lit bar's limit",
         {edge(1, s100), edge(2, {at(0, 100), at(0, 200)})}, {1, 2}, {}, {}, {{"DLH4AB", 120}}, "B1", {}, false,
         {{1, 7}, {2, 2}}, 0},
        {"without an end the bar is the limit",
         {edge(1, s100), edge(2, {at(0, 100), at(0, 200)})}, {1, 2}, {}, {}, {}, "B1", {}, false,
         {{1, 7}, {2, 4}}, 0},
    };
    int rev = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishOps();
        ftgResetSession();
        ftgClearAllStrings();
        const std::string r = std::to_string(++rev);
        publishNetwork(c.net, r);
        g_holds.clear();
        g_holds.push_back(bar("B1", 150, 1));
        NetFtgData d = lists({}, {"DLH4AB"});
        d.routes = c.others;
        d.routes["DLH4AB"] = d.route = c.own;
        d.windows = c.windows;
        d.ends = c.ends;
        if (!c.ownBar.empty())
            d.holdBars["DLH4AB"] = c.ownBar;
        d.greens = c.greens;
        d.rev = r;
        setFtg(d);
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_netFtgOwnOnly = c.ownOnly;
        }
        ticks(3);
        ASSERT_EQ(g_ftgSess.load(), 2);
        ASSERT_TRUE(g_ftgStrsSrv);
        for (const auto& l : c.lit)
            EXPECT_EQ(litOn(l.first), l.second) << "string " << l.first;
        if (c.arcs == 1)
            EXPECT_FALSE(g_ftgArcInsts.empty());
        else
            EXPECT_EQ(g_ftgArcInsts.size(), c.arcs);
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netFtgOwnOnly = false;
}

namespace {
// A sawtooth of legs 100 m long whose corners join them at 45 degrees: every corner of a route
// along it gets an arc of 12 lights, and each leg keeps its lights at 45 and 60 m (the first leg
// 5, the last 4).
std::vector<std::vector<GeoPt>> sawtooth(int legs)
{
    const double dx = 100 * std::sin(M_PI / 8), dy = 100 * std::cos(M_PI / 8);
    auto corner = [&](int k) { return at(k % 2 ? dy : 0.0, k * dx); };
    std::vector<std::vector<GeoPt>> out;
    for (int k = 0; k < legs; ++k)
        out.push_back({corner(k), corner(k + 1)});
    return out;
}
}  // namespace

TEST_F(RouteTest, WorkSpreadOverFramesEndsAsIfDoneAtOnce)
{
    constexpr int kLegs = 40;
    std::vector<NetFtgStr> net;
    for (const std::vector<GeoPt>& leg : sawtooth(kLegs))
        net.push_back(edge(int(net.size()), leg));
    net.push_back(edge(100, {at(-200, 0), at(-200, 100)}));
    publishNetwork(net);
    NetFtgData d = lists({}, {"DLH4AB"});
    for (int k = 0; k < kLegs; ++k)
        d.route.push_back(k);
    d.routes["DLH4AB"] = d.route;
    d.rev = "7";
    setFtg(d);
    std::size_t last = 0;
    for (int f = 0; f < 20; ++f) {
        ticks(1);
        EXPECT_LE(greens(), last + 200) << "frame " << f << ": more lights than a frame places";
        last = greens();
    }
    ASSERT_EQ(g_ftgSess.load(), 2);
    EXPECT_EQ(g_ftgArcInsts.size(), std::size_t(12 * (kLegs - 1)));
    EXPECT_EQ(greens(), std::size_t(12 * (kLegs - 1) + 2 * (kLegs - 2) + 9));

    // more route ids than one frame goes through: other aircraft crossing every own junction
    // without turning there (their lights stay whole), and last by name one on string 100
    for (int c = 0; c < 10; ++c) {
        std::vector<int> r;
        for (int i = 0; i < 1000; ++i)
            r.push_back((2 * i + (i / 20) % 2) % kLegs);
        d.routes["X" + std::to_string(10 + c)] = r;
    }
    d.routes["ZZZ"] = {100};
    setFtg(d);
    ticks(1);
    EXPECT_EQ(litOn(100), 0u) << "the strings wait for the whole decision";
    EXPECT_EQ(litOn(5), 2u);
    ticks(20);
    EXPECT_EQ(litOn(100), 7u);
    for (int k = 0; k < kLegs; ++k)
        EXPECT_EQ(litOn(k), 7u) << "leg " << k;
    EXPECT_EQ(g_ftgArcInsts.size(), std::size_t(12 * (kLegs - 1)));
}

// A change that lays lit strings out again (another aircraft's lit window over every string of
// its route) or darkens them is spread over frames counting both sides: no frame creates and
// destroys more greens than the frame's bound and the one string that crosses it, old and new.
TEST_F(RouteTest, StringsPlacedAgainChargeTheLightsTheyTakeAwayToTheFramesBound)
{
    constexpr int kStrings = 60;
    std::vector<NetFtgStr> net;
    for (int k = 0; k < kStrings; ++k)
        net.push_back(edge(k, {at(0, 100.0 * k), at(0, 100.0 * (k + 1))}));
    g_forceConn = true;
    publishNetwork(net);
    NetFtgData d;
    for (int k = 0; k < kStrings; ++k)
        d.routes["BAW1"].push_back(k);
    const auto settle = [&] {
        std::size_t most = 0;
        std::set<void*> before = handles();
        int quiet = 0;
        for (int f = 0; f < 200 && quiet < 3; ++f) {
            ticks(1);
            const std::set<void*> now = handles();
            std::size_t churn = 0;
            for (void* h : now)
                churn += before.count(h) ? 0 : 1;
            for (void* h : before)
                churn += now.count(h) ? 0 : 1;
            most = std::max(most, churn);
            quiet = churn == 0 ? quiet + 1 : 0;
            before = now;
        }
        return most;
    };
    setFtg(d);
    settle();
    const std::size_t shown = greens();
    ASSERT_GT(shown, 2 * kFtgPlaceLightsPerFrame) << "more than a frame's work";
    std::size_t longest = 0;
    for (const FtgLightStr& s : g_ftgStrs)
        longest = std::max(longest, s.inst.size());

    struct Case {
        const char* what;
        bool window, route;
    };
    const Case cases[] = {
        {"a window over the whole route", true, true},
        {"the window lifted", false, true},
        {"the route cut to its first string: the others go dark", false, false},
    };
    for (const Case& c : cases) {
        if (c.window)
            d.windows["BAW1"] = {0.0, 1e6};
        else
            d.windows.clear();
        if (!c.route)
            d.routes["BAW1"] = {0};
        setFtg(d);
        const std::size_t most = settle();
        EXPECT_GT(most, 0u) << c.what << ": the strings were laid out again";
        EXPECT_LE(most, kFtgPlaceLightsPerFrame + 2 * longest) << c.what;
        EXPECT_EQ(greens(), c.route ? shown : litOn(0)) << c.what;
        EXPECT_GT(litOn(0), 0u) << c.what;
    }
}
