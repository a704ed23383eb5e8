// Lamp stations of bars with an intermediate holding position.
#include "lights/ihp_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Every case below that passes NaN as the centre fraction expects the cluster centred on the line.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A line running due north from 50N 8E, length metres (111320 m per degree of latitude).
std::vector<ihp::Node> northLine(double length)
{
    // Both nodes share longitude 8, so the line runs straight north and distance maps linearly
    // onto latitude.
    return {{50.0, 8.0}, {50.0 + length / ihp::kMPerDegLat, 8.0}};
}

// Gives metres north of the line's start. This is valid only for northLine, whose longitude never
// changes.
std::vector<double> distances(const std::vector<ihp::Pt>& pts)
{
    std::vector<double> d;
    for (const ihp::Pt& p : pts)
        d.push_back((p.lat - 50.0) * ihp::kMPerDegLat);
    return d;
}

// Counts lamps flagged as part of the centre cluster. Every layout in these tests expects exactly
// three.
int centreCount(const std::vector<ihp::Pt>& pts)
{
    int n = 0;
    for (const ihp::Pt& p : pts)
        n += p.centre ? 1 : 0;
    return n;
}

// Worked layouts: on 30 m automatic, the cluster sits at 13.5, 15 and 16.5, and each 13.5 m side
// is split into 5 gaps of 2.7. On 30 m with count 10 at centre 0.3, the cluster sits at 9 m. The
// free 7.5 m on the left gets 2 gaps of 3.75, and the 19.5 m on the right gets 6 gaps of 3.25.
TEST(IhpStations, LayoutTable)
{
    struct Case {
        const char* what;
        double length;
        int count;
        double frac;
        std::vector<double> expect;  // empty: only the count is checked
        std::size_t lamps;
    } cases[] = {
        {"30 m automatic", 30, 0, kNaN,
         {0, 2.7, 5.4, 8.1, 10.8, 13.5, 15, 16.5, 19.2, 21.9, 24.6, 27.3, 30}, 13},
        {"30 m count 10 (even: one more, split evenly)", 30, 10, kNaN,
         {0, 3.375, 6.75, 10.125, 13.5, 15, 16.5, 19.875, 23.25, 26.625, 30}, 11},
        {"30 m count 10 off centre: split by the free lengths", 30, 10, 0.3,
         {0, 3.75, 7.5, 9, 10.5, 13.75, 17, 20.25, 23.5, 26.75, 30}, 11},
        {"40 m count 100: at most 36 outside", 40, 100, kNaN, {}, 39},
        {"centre at the start: all outside lamps on the right", 30, 0, 0.0,
         {0, 1.5, 3.0, 5.7, 8.4, 11.1, 13.8, 16.5, 19.2, 21.9, 24.6, 27.3, 30}, 13},
        {"shorter than 3 m", 2, 0, kNaN, {0, 1, 2}, 3},
        {"4 m", 4, 0, kNaN, {0.5, 2.0, 3.5}, 3},
    };
    for (const Case& c : cases) {
        // The count 100 case shows the cap: 36 outside lamps plus the 3 centre lamps make 39.
        auto pts = ihp::stations(northLine(c.length), c.count, c.frac);
        ASSERT_EQ(pts.size(), c.lamps) << c.what;
        EXPECT_EQ(centreCount(pts), 3) << c.what;
        if (!c.expect.empty()) {
            auto d = distances(pts);
            for (std::size_t i = 0; i < d.size(); ++i)
                EXPECT_NEAR(d[i], c.expect[i], 1e-6) << c.what << " lamp " << i;
        }
    }
}

TEST(IhpStations, OutsideLampsAreEvenOnBothSidesOfAnOffCentreCluster)
{
    // 23 m with the centre at 0.3: A = 5.4, B = 14.6 -> a = 2, b = 5 (odd), evened on the longer side.
    auto pts = ihp::stations(northLine(23), 0, 0.3);
    // The three centre lamps are taken out before checking that the outside count is even.
    int outside = int(pts.size()) - 3;
    EXPECT_EQ(outside % 2, 0);
    auto d = distances(pts);
    // Stations must come out in order along the line, with the first and last lamps on the two
    // ends.
    for (std::size_t i = 1; i < d.size(); ++i)
        EXPECT_LE(d[i - 1], d[i] + 1e-9);
    EXPECT_NEAR(d.front(), 0.0, 1e-6);
    EXPECT_NEAR(d.back(), 23.0, 1e-6);
}

TEST(IhpStations, NoFrameWithoutTwoFiniteDistinctNodes)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Coincident nodes, a NaN latitude and an infinite longitude each leave the line without a
    // frame, so no stations are laid.
    EXPECT_TRUE(ihp::stations({{50, 8}, {50, 8}, {50, 8}}, 0, kNaN).empty());
    EXPECT_TRUE(ihp::stations({{50, 8}, {kNaN, 8}}, 0, kNaN).empty());
    EXPECT_TRUE(ihp::stations({{50, inf}, {50.001, 8}}, 0, kNaN).empty());
    ihp::Pt pt;
    double frac = -1, len = -1;
    EXPECT_FALSE(ihp::centrePoint({{50, 8}, {50, 8}}, 0.5, pt, frac, len));
    // a non-finite node in the middle is skipped: the line still has a frame
    auto pts = ihp::stations({{50, 8}, {kNaN, 8}, {50 + 30 / ihp::kMPerDegLat, 8}}, 0, kNaN);
    // The result is 13 lamps, the same as a plain 30 m line, so the skipped node changes nothing.
    EXPECT_EQ(pts.size(), 13u);
}

TEST(IhpCentrePoint, ClampsTheCentreOffTheEnds)
{
    ihp::Pt pt;
    double frac = 0, len = 0;
    ASSERT_TRUE(ihp::centrePoint(northLine(10), 0.5, pt, frac, len));
    EXPECT_NEAR((pt.lat - 50.0) * ihp::kMPerDegLat, 5.0, 1e-6);
    EXPECT_DOUBLE_EQ(frac, 0.5);
    EXPECT_NEAR(len, 10.0, 1e-6);
    // 0.01 of 10 m is 0.1 m, which is closer to the start than half of the 3 m cluster. The centre
    // is clamped to 1.5 m and reported as fraction 0.15, and the returned point is not flagged as
    // a centre lamp.
    ASSERT_TRUE(ihp::centrePoint(northLine(10), 0.01, pt, frac, len));
    EXPECT_NEAR((pt.lat - 50.0) * ihp::kMPerDegLat, 1.5, 1e-6);
    EXPECT_NEAR(frac, 0.15, 1e-9);
    EXPECT_FALSE(pt.centre);
}

TEST(IhpPositions, CompactClusterMatchesTheBarCluster)
{
    // Three lamps 1.5 m apart around the 15 m midpoint, matching the cluster in the stations
    // layout.
    auto cluster = distances(ihp::positions(northLine(30), 3, 1.5, kNaN));
    ASSERT_EQ(cluster.size(), 3u);
    EXPECT_NEAR(cluster[0], 13.5, 1e-6);
    EXPECT_NEAR(cluster[1], 15.0, 1e-6);
    EXPECT_NEAR(cluster[2], 16.5, 1e-6);
    // On a 2 m line the three default lamps run end to end, from 0 to 2 m.
    auto tiny = distances(ihp::positions(northLine(2), 0, 0, kNaN));  // defaults: 3 lamps, 1.5 m
    ASSERT_EQ(tiny.size(), 3u);
    EXPECT_NEAR(tiny[0], 0.0, 1e-6);
    EXPECT_NEAR(tiny[2], 2.0, 1e-6);
}

}  // namespace

// The count the rebuild bounds a document with is the layout's own, for every length, count and
// centre, and none without a frame.
TEST(IhpStations, TheCountIsTheLayoutsSize)
{
    // The grid includes lengths below and at 3 m, counts below and above the outside cap, and
    // centres at both ends.
    for (double length : {0.0, 1.0, 2.9, 3.0, 4.0, 7.5, 23.0, 30.0, 61.0, 200.0})
        for (int count : {0, 2, 3, 4, 5, 10, 11, 40, 100})
            for (double frac : {kNaN, 0.0, 0.3, 1.0})
                EXPECT_EQ(ihp::stationCount(northLine(length), count, frac),
                          ihp::stations(northLine(length), count, frac).size())
                    << length << " m, count " << count << ", centre " << frac;
    // A line with a NaN node and no second valid node has no frame, so its count is 0.
    EXPECT_EQ(ihp::stationCount({{50, 8}, {kNaN, 8}}, 0, kNaN), 0u);
}
