// Greens on the ground: spacing along a string, windows, bends, alternating amber, probe holes,
// the caps, clearing, and the re-seat after the simulator moved its local origin.
#include "ftg_fixture.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace ftgtest;

namespace {

// Metres along s of every live green (or amber) instance, in order.
std::vector<double> alongOf(const FtgLightStr& s, const std::string& family = "")
{
    // For each light instance, finds the segment of s it lies on and returns its distance from the
    // start of s.
    std::vector<double> out;
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        std::string f, band;
        // Instances whose object is not a known light family are skipped, as are those of another
        // family when one is given.
        if (!xpsim::familyAndBand(i.object, &f, &band) || (!family.empty() && f != family))
            continue;
        const GeoPt p{i.latWhenSet, i.lonWhenSet};
        double base = 0, best = 1e18, along = 0;
        for (std::size_t k = 0; k + 1 < s.pts.size(); ++k) {
            const double len = ftgDistM(s.pts[k], s.pts[k + 1]);
            const double d = ftgDistM(s.pts[k], p), e = ftgDistM(p, s.pts[k + 1]);
            // d + e - len is zero for a point on the segment and grows off it, so the smallest
            // excess picks the segment the light lies on.
            if (d + e - len < best) {  // the segment the light lies on
                best = d + e - len;
                along = base + d;
            }
            base += len;
        }
        // Rounded to 0.1 m so the result can be compared exactly with steps().
        out.push_back(std::round(along * 10) / 10);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Inclusive at both ends, with 1e-9 of slack for accumulated error, e.g. steps(0, 90, 15) gives
// the seven values 0, 15, ..., 90.
std::vector<double> steps(double from, double to, double step)
{
    std::vector<double> v;
    for (double a = from; a <= to + 1e-9; a += step)
        v.push_back(a);
    return v;
}

TEST_F(FtgTest, GeometryAlongAPolyline)
{
    const std::vector<GeoPt> l = {at(0, 0), at(50, 0), at(50, 50)};
    // A 30-40-50 right triangle, so 50 m exactly.
    EXPECT_NEAR(ftgDistM(at(0, 0), at(30, 40)), 50.0, 0.01);
    EXPECT_NEAR(ftgPolyLenM(l), 100.0, 0.01);
    EXPECT_EQ(ftgPolyLenM({at(0, 0)}), 0.0);
    struct Case {
        bool fromStart;
        double d;
        GeoPt want;
    };
    // Distances beyond the length clamp to the far end: 500 m from either end gives the other end;
    // 20 m from the end of the L lands 30 m along its second leg.
    for (const Case& c : std::vector<Case>{{true, 20, at(20, 0)}, {true, 70, at(50, 20)}, {true, 500, at(50, 50)},
                                           {false, 20, at(50, 30)}, {false, 80, at(20, 0)}, {false, 500, at(0, 0)}})
        EXPECT_NEAR(ftgDistM(ftgPointAtM(l, c.fromStart, c.d), c.want), 0.0, 0.01) << c.fromStart << " " << c.d;
    // A single point returns that point whatever the distance.
    EXPECT_NEAR(ftgDistM(ftgPointAtM({at(5, 5)}, true, 30), at(5, 5)), 0.0, 1e-9);
    const auto dense = ftgDenseZones(l);
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_NEAR(dense[0].first, 0.0, 1e-9);
    // The zone reaches 110 m on a 100 m line: the expected zones here and below run 60 m either
    // side of the vertex, clamped at 0 only at the start.
    EXPECT_NEAR(dense[0].second, 110.0, 0.01);
    // About 3.4 degrees over 50 m legs, near 0.07 per metre, well under the threshold.
    EXPECT_TRUE(ftgDenseZones({at(0, 0), at(50, 0), at(100, 3)}).empty()) << "a gentle bend keeps 15 m";
}

TEST_F(FtgTest, BendsDenseFromATurnOfPointOneFourThreeDegreesPerMetreOverTheMeanLeg)
{
    // Two legs from at(0, 0): the first of len1 m on heading hdg1, the second of len2 m on hdg2
    // (degrees from north).
    auto bend = [](double hdg1, double len1, double hdg2, double len2) {
        const double r1 = hdg1 * M_PI / 180, r2 = hdg2 * M_PI / 180;
        const double n1 = len1 * std::cos(r1), e1 = len1 * std::sin(r1);
        return std::vector<GeoPt>{at(0, 0), at(n1, e1), at(n1 + len2 * std::cos(r2), e1 + len2 * std::sin(r2))};
    };
    using Zones = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        std::vector<GeoPt> pts;
        Zones want;
    };
    // Turn divided by the mean of the two legs: 8/50 = 0.16 passes the threshold and 7/50 = 0.14
    // does not; 30 m and 70 m legs also average 50 m, and the zone follows the vertex at 30 m (0
    // to 90) or 70 m (10 to 130).
    const std::vector<Case> cases = {
        {"8 degrees between two 50 m legs: 0.16 per metre", bend(0, 50, 8, 50), {{0, 110}}},
        {"7 degrees between them: 0.14 per metre", bend(0, 50, 7, 50), {}},
        {"8 degrees from 30 m into 70 m", bend(0, 30, 8, 70), {{0, 90}}},
        {"8 degrees from 70 m into 30 m", bend(0, 70, 8, 30), {{10, 130}}},
        {"southbound, 4 degrees across due south", bend(178, 50, 182, 50), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Zones got = ftgDenseZones(c.pts);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.want[i].first, 0.01);
            EXPECT_NEAR(got[i].second, c.want[i].second, 0.01);
        }
    }
}

TEST_F(FtgTest, SpacingOnAStraightStringABendAndAWindow)
{
    g_ftgStrs.push_back(str("A", {at(0, 0), at(100, 0)}, 1));
    FtgLightStr& s = g_ftgStrs.back();
    ftgSpawnStr(s, nullptr, false);
    // 15 m spacing from 0 m: 105 m would be past the 100 m end, so seven lights.
    EXPECT_EQ(alongOf(s), steps(0, 90, 15));
    EXPECT_EQ(s.inst.size(), 7u);
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_NEAR(i.heightAboveTerrain, 0.05, 0.005);
    const FtgWindows w = {{20, 50}};
    // Spawning again replaces the string's lights; only positions on the 15 m grid inside the 20
    // to 50 m window are lit.
    ftgSpawnStr(s, &w, true);
    EXPECT_EQ(alongOf(s), (std::vector<double>{30, 45}));

    ftgDestroyStr(s);
    s.pts = {at(0, 0), at(50, 0), at(50, 50)};  // 90 degrees at 50 m: 7.5 m all along
    ftgSpawnStr(s, nullptr, false);
    std::vector<double> want = steps(0, 45, 7.5), after = steps(52.5, 97.5, 7.5);
    want.insert(want.end(), after.begin(), after.end());
    // Dense spacing of 7.5 m all along because the corner zone covers the whole string; the vertex
    // position itself is skipped.
    EXPECT_EQ(alongOf(s), want) << "no light on the vertex at 50 m";
    // Picture of the lit bend written for inspection; the test only checks the write succeeds.
    EXPECT_TRUE(xpsim::writeLightsPng(lightstest::testOut("ftg_bend.png")));
}

TEST_F(FtgTest, AlternatingStringCountsProbesAndAHoleLeavesAGap)
{
    g_ftgStrs.push_back(str("A", {at(0, 0), at(100, 0)}, 1, true));
    FtgLightStr& s = g_ftgStrs.back();
    // A 2 m hole at 30 m leaves that position without ground, so no light is placed there.
    xpsim::addTerrainHole(at(30, 0).lat, at(30, 0).lon, 2.0);
    ftgSpawnStr(s, nullptr, false);
    // The colours alternate over the lights actually placed: after the gap at 30 m, 45 m takes the
    // green that would otherwise have fallen on 30 m.
    EXPECT_EQ(alongOf(s, "ftg_green"), (std::vector<double>{0, 45, 75}));
    EXPECT_EQ(alongOf(s, "lead_amber"), (std::vector<double>{15, 60, 90}));
    EXPECT_EQ(s.instAt.size(), s.inst.size());
}

TEST_F(FtgTest, TrimZonesLeaveOutLightsNearAJunctionUnlessSwitchedOff)
{
    g_ftgStrs.push_back(str("A", {at(0, 0), at(100, 0)}, 4));
    FtgLightStr& s = g_ftgStrs.back();
    // the light at 75 m stands 25 m from the junction: kept by a radius of 24 m, left out by one
    // of 24.5 m (a metre's margin beyond the radius)
    for (const auto& [radius, last] : std::vector<std::pair<double, double>>{{24, 75}, {24.5, 60}}) {
        SCOPED_TRACE(radius);
        // A single zone centred on the far end of the string at 100 m.
        g_ftgTrimZones = {FtgArcZone{at(100, 0).lat, at(100, 0).lon, radius, radius, 4, 9}};
        ftgSpawnStr(s, nullptr, false);
        // Positions at 90 m and at 75 m stand 10 m and 25 m from the junction; which are left out
        // depends on the radius plus its metre of margin.
        EXPECT_EQ(alongOf(s), steps(0, last, 15));
    }
    // With the third argument true the zones are ignored and all seven lights come back.
    ftgSpawnStr(s, nullptr, true);
    EXPECT_EQ(alongOf(s), steps(0, 90, 15));
}

TEST_F(FtgTest, CapsOnOneStringAndOnTheAirportWithOneLineEach)
{
    // 40 km strings: 2000 positions each (the last at 29985 m), eleven of them reach the airport cap
    for (int k = 0; k < 11; ++k)
        g_ftgStrs.push_back(str("L" + std::to_string(k), {at(0, k * 20.0), at(40000, k * 20.0)}, k));
    ftgSpawnStr(g_ftgStrs[0], nullptr, false);
    EXPECT_EQ(g_ftgStrs[0].inst.size(), std::size_t(kFtgMaxStrLights));
    // 2000 lights at 15 m reach 30000 m, so the string is dark from there to its 40000 m end.
    EXPECT_EQ(logCount("FTG: string 0 has more than 2000 light positions - left dark from 30000 m of 40000 m"), 1);
    for (FtgLightStr& s : g_ftgStrs)
        ftgSpawnStr(s, nullptr, false);
    // Ten strings of 2000 fill the 20000 cap exactly, leaving the eleventh dark and logged once.
    EXPECT_EQ(int(xpsim::instances().size()), kFtgMaxAirportLights);
    EXPECT_TRUE(g_ftgStrs[10].inst.empty());
    EXPECT_EQ(logCount("FTG: 20000 green lights at this airport, the most there may be - string 10 left dark from 0 m, "
                       "and any string lit after it"),
              1);
    ftgSpawnStr(g_ftgStrs[10], nullptr, false);
    EXPECT_EQ(logCount("green lights at this airport"), 1) << "said once until the strings are cleared";
    // a string of many points at the cap, once said, stays dark without a walk along it: it costs
    // nothing of the frame's budget; with room, its walk counts
    FtgLightStr many = str("M", {}, 99);
    // 10000 points zigzagging 2 m north and south, a long walk if the string were laid out.
    for (int p = 0; p < 10000; ++p)
        many.pts.push_back(at(-100.0 - (p % 2) * 2.0, p * 1.0));
    // At the cap the returned cost is 0, so the frame's budget is not spent on a string that will
    // stay dark.
    EXPECT_EQ(ftgSpawnStr(many, nullptr, false), 0u);
    EXPECT_TRUE(many.inst.empty());
    // the cap is a count kept as lights come and go: one string's lights gone, the dark one has room
    ftgDestroyStr(g_ftgStrs[0]);
    // Destroying one string frees 2000 from the count, which the dark string then takes.
    ftgSpawnStr(g_ftgStrs[10], nullptr, false);
    EXPECT_EQ(g_ftgStrs[10].inst.size(), std::size_t(kFtgMaxStrLights));
    EXPECT_EQ(int(xpsim::instances().size()), kFtgMaxAirportLights);

    ftgClearAllStrings();
    const std::size_t cost = ftgSpawnStr(many, nullptr, false);
    EXPECT_FALSE(many.inst.empty());
    // The cost counts each light placed plus one unit per kFtgPointsPerLight points walked.
    EXPECT_EQ(cost, many.inst.size() + many.pts.size() / kFtgPointsPerLight);
    ftgDestroyStr(many);
    EXPECT_TRUE(xpsim::instances().empty());
    for (const FtgLightStr& s : g_ftgStrs)
        EXPECT_TRUE(s.inst.empty() && s.instAt.empty() && !s.lit && s.litSig.empty());
}

TEST_F(FtgTest, ClearingAndDisableLeaveNoLiveInstance)
{
    g_ftgStrs.push_back(str("A", {at(0, 0), at(100, 0)}, 1));
    g_ftgStrs.push_back(str("B", {at(0, 10), at(100, 10)}, 2));
    for (FtgLightStr& s : g_ftgStrs) {
        ftgSpawnStr(s, nullptr, false);
        s.lit = true;
        s.litSig = "F";
    }
    // An arc light made by hand, to check clearing removes lights outside any string as well.
    XPLMInstanceRef arc = XPLMCreateInstance(g_objFtg[g_band], kNoDatarefs);
    g_ftgArcInsts.push_back(arc);
    g_ftgArcAt.push_back(at(0, 0));
    g_ftgTrimZones.push_back(FtgArcZone{});
    g_ftgArcSig = "day|1,2,|-1";
    ftgClearAllStrings();
    EXPECT_TRUE(xpsim::instances().empty());
    EXPECT_TRUE(g_ftgArcInsts.empty() && g_ftgTrimZones.empty() && g_ftgArcSig.empty());
    for (const FtgLightStr& s : g_ftgStrs)
        EXPECT_TRUE(!s.lit && s.litSig.empty() && s.inst.empty());
    EXPECT_EQ(g_ftgStrs.size(), 2u) << "the records stay";

    for (FtgLightStr& s : g_ftgStrs)
        ftgSpawnStr(s, nullptr, false);
    // Disabling the simulator side also leaves no instance; enable restores it for the tests that
    // follow.
    xpsim::disable();
    EXPECT_TRUE(xpsim::instances().empty());
    xpsim::enable();
}

TEST_F(FtgTest, GreensFollowTheGroundWhenTheOriginMoves)
{
    // Sloped ground, so a light left at its old local height after an origin shift would no longer
    // sit 5 cm above terrain.
    xpsim::setSlopedTerrain(lightstest::kLat0, lightstest::kLon0, 300.0, 0.02, 0.01);
    g_ftgStrs.push_back(str("A", {at(0, 0), at(100, 0), at(100, 100)}, 1));
    ftgSpawnStr(g_ftgStrs.back(), nullptr, false);
    std::map<void*, std::pair<double, double>> where;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        where[i.handle] = {i.latWhenSet, i.lonWhenSet};
    ASSERT_FALSE(where.empty());
    // Frames to settle before the per-light set counts are taken as the baseline.
    lightFrames(20);
    std::map<void*, int> sets;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        sets[i.handle] = i.setCount;
    // Shifting the origin moves every instance's local coordinates, so each now stands more than
    // 100 m from where it was set.
    xpsim::shiftOrigin(lightstest::kLat0 + 0.02, lightstest::kLon0 - 0.01);
    // Metres per degree of latitude, to turn latitude errors into metres.
    const double m = 1.0 / xpsim::metresNorthToDegrees(1.0);
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        ASSERT_GT(std::fabs(i.latNow - where[i.handle].first) * m, 100.0) << "the simulator does not move them";
    lightFrames(10);
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        // After the re-seat each light is back within 5 cm of its place and again 5 cm above the
        // sloped ground.
        EXPECT_NEAR((i.latNow - where[i.handle].first) * m, 0.0, 0.05);
        EXPECT_NEAR((i.lonNow - where[i.handle].second) * m, 0.0, 0.05);
        EXPECT_NEAR(i.heightAboveTerrain, 0.05, 0.01);
        EXPECT_EQ(i.setCount, sets[i.handle] + 1) << "moved once, not re-created";
    }
    lightFrames(30);
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        EXPECT_EQ(i.setCount, sets[i.handle] + 1) << "a still origin costs nothing";
}

TEST_F(FtgTest, AnOriginMoveReseatsTheNearestGreensFirstWithinAFramesBudget)
{
    xpsim::setDouble("sim/flightmodel/position/latitude", lightstest::kLat0);
    xpsim::setDouble("sim/flightmodel/position/longitude", lightstest::kLon0);
    // two strings of 601 lights each, one north and one south of the aircraft, and arcs' lights
    g_ftgStrs.push_back(str("N", {at(0, 0), at(9000, 0)}, 1));
    g_ftgStrs.push_back(str("S", {at(0, 40), at(-9000, 40)}, 2));
    // Third argument true so no trim zone can leave any of the 601 out.
    for (FtgLightStr& s : g_ftgStrs)
        ftgSpawnStr(s, nullptr, true);
    g_ftgArcPending = {at(5, 5), at(6, 6)};
    ftgPlaceArcs(2);
    lightFrames(20);
    std::map<void*, int> sets;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        sets[i.handle] = i.setCount;
    // Both strings plus the two arc lights, more than one frame's re-seat budget.
    ASSERT_EQ(sets.size(), 2 * 601u + 2);
    ASSERT_GT(sets.size(), kFtgReseatLightsPerFrame);
    xpsim::shiftOrigin(lightstest::kLat0 + 0.02, lightstest::kLon0);
    const double m = 1.0 / xpsim::metresNorthToDegrees(1.0);
    // frame by frame: the re-seated lights of each frame, and how far the farthest one and the
    // nearest one left behind stand from the aircraft
    std::vector<std::size_t> perFrame;
    std::set<void*> seated;
    for (int f = 0; f < 20; ++f) {
        lightFrame();
        std::size_t moved = 0;
        double farMoved = 0, nearLeft = 1e18;
        for (const xpsim::InstanceInfo& i : xpsim::instances()) {
            // Degrees of longitude scaled by the cosine of the latitude, so distances north and
            // east compare alike.
            const double d = std::hypot(i.latWhenSet - lightstest::kLat0,
                                        (i.lonWhenSet - lightstest::kLon0) * std::cos(lightstest::kLat0 * M_PI / 180));
            if (i.setCount > sets[i.handle]) {
                moved += i.setCount - sets[i.handle];
                farMoved = std::max(farMoved, d);
                seated.insert(i.handle);
                EXPECT_NEAR((i.latNow - i.latWhenSet) * m, 0.0, 0.05);
            } else if (!seated.count(i.handle)) {
                nearLeft = std::min(nearLeft, d);
                EXPECT_GT(std::fabs(i.latNow - i.latWhenSet) * m, 100.0) << "waits where it stood";
            }
            sets[i.handle] = i.setCount;
        }
        // Frames are recorded from the first one that moves any light, so perFrame[0] is the first
        // re-seat frame.
        if (moved > 0 || !perFrame.empty())
            perFrame.push_back(moved);
        if (moved > 0 && nearLeft < 1e18) {
            // Every light moved this frame stands no farther from the aircraft than any light
            // still waiting.
            EXPECT_LE(farMoved, nearLeft) << "nearest first";
        }
    }
    ASSERT_GE(perFrame.size(), 2u);
    // The first frame re-seats exactly the budget and the second the remaining 1204 minus the
    // budget, after which nothing is set again.
    EXPECT_EQ(perFrame[0], kFtgReseatLightsPerFrame);
    EXPECT_EQ(perFrame[1], sets.size() - kFtgReseatLightsPerFrame) << "the rest on the next frame";
    for (std::size_t k = 2; k < perFrame.size(); ++k)
        EXPECT_EQ(perFrame[k], 0u) << "each light once";
    EXPECT_FALSE(ftgReseatPending());
}

}  // namespace
