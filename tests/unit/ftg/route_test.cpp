// Greens along the own route while controlled: up to the lit stop bar the aircraft holds at and on
// when it goes dark, the junction arc with its trim zones, an unchanged frame that touches no
// instance, and a new published revision that darkens everything once.
#include "session_fixture.h"

#include <gmock/gmock.h>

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
