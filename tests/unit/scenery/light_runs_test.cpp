// Light runs from node rows, their joins, lead-ins, names, and the classification of a block.
#include "scenery/light_runs.h"
#include "scenery_fixture.h"

#include <cmath>
#include <cstdio>

namespace {

using scenerytest::at;
using scenerytest::kLat0;
using scenerytest::pt;

// Flat-earth distance in metres: the longitude difference is scaled by metres per degree and by
// the cosine of the first point's latitude, and the latitude difference by metres per degree. This
// is close enough for the checks below, which are at most tens of metres.
double metres(const ftg::Pt& a, const ftg::Pt& b)
{
    const double dx = (b.lon - a.lon) * ftg::kMPerDeg * ftg::cosDeg(a.lat), dy = (b.lat - a.lat) * ftg::kMPerDeg;
    return std::sqrt(dx * dx + dy * dy);
}
// A straight feature of n nodes going east from (north, east0), spacing metres apart, all coded.
std::vector<std::string> eastLine(double north, double east0, int n, double spacing, const std::string& code)
{
    // The "120" row opens the feature. Every node row is 111 except the last, which is 115 and
    // ends the chain. For example, eastLine(0, 0, 3, 20, "101") gives nodes at east 0, 20 and 40,
    // which is a 40 m run.
    std::vector<std::string> rows = {"120 line"};
    for (int i = 0; i < n; ++i)
        rows.push_back((i + 1 == n ? "115 " : "111 ") + at(north, east0 + i * spacing) + " 1 " + code);
    return rows;
}
// Builds a LightString directly, without parsing rows. features holds only the given ordinal, so
// the mergeRuns checks can see the joined runs' lists combine.
ftg::LightString run(std::vector<ftg::Pt> pts, bool alt = false, bool hold = false, int feature = 0)
{
    ftg::LightString r;
    r.pts = std::move(pts);
    r.alt = alt;
    r.hold = hold;
    r.feature = feature;
    r.features = {feature};
    return r;
}
// Appends b to a copy of a. Blocks built by chained joins keep their features in order, and that
// order fixes the feature ordinals the classify tests expect.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ParseNode, FieldsAndLightCodes)
{
    // The expected flags per row code in the table: 111 is plain, 112 is Bézier, 113 ends and
    // closes a loop, 114 does both as a Bézier, and 116 ends a chain as a Bézier. A light of -1
    // means no light code was read.
    struct Case {
        const char* row;
        bool bezier, chainEnd, closeLoop;
        int light;
    } cases[] = {
        {"111 48 11 51 102", false, false, false, 102},
        {"111 48 11 101", false, false, false, 101},
        {"111 48 11 1", false, false, false, -1},
        {"111 48 11 101 51 105", false, false, false, 105},
        {"111 48 11 101.0", false, false, false, -1},  // a light code is digits only
        {"111 48 11 0101", false, false, false, 101},
        {"112 48 11 48.1 11.1 1 101", true, false, false, 101},
        {"112 48 11 101 105", true, false, false, -1},  // fields 4 and 5 are the control point
        {"113 48 11 101", false, true, true, 101},
        {"114 48 11 48 11 101", true, true, true, 101},
        {"116 48 11 48 11 101", true, true, false, 101},
    };
    // Each row is tokenised, then parsed, and the row text is streamed into any failure so the
    // failing case is named.
    for (const Case& c : cases) {
        const ftg::Node n = ftg::parseNode(ftg::tok(c.row));
        EXPECT_EQ(n.bezier, c.bezier) << c.row;
        EXPECT_EQ(n.chainEnd, c.chainEnd) << c.row;
        EXPECT_EQ(n.closeLoop, c.closeLoop) << c.row;
        EXPECT_EQ(n.light, c.light) << c.row;
    }
    // A Bézier node without a control point is its own control point (no curve towards 0,0).
    const ftg::Node bare = ftg::parseNode(ftg::tok("112 48.5 11.5"));
    EXPECT_TRUE(bare.bezier);
    EXPECT_EQ(bare.light, -1);
    // The control coordinates equal the node's own position.
    EXPECT_DOUBLE_EQ(bare.ctrlLat, 48.5);
    EXPECT_DOUBLE_EQ(bare.ctrlLon, 11.5);
}

TEST(LightStrings, ChainRules)
{
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        // pointsPerRun is the point count of each run in output order. firstAlt is the first run's
        // alt flag, which the cases show a 105 code sets.
        std::vector<std::size_t> pointsPerRun;
        bool firstAlt;
    } cases[] = {
        {"101, none, 102: one run of three points",
         {"120", "111 " + at(0, 0) + " 101", "111 " + at(0, 10), "115 " + at(0, 20) + " 102"}, {3}, false},
        {"a loop closes on its first point",
         {"120", "111 " + at(0, 0) + " 101", "111 " + at(0, 10) + " 101", "111 " + at(10, 10) + " 101",
          "113 " + at(10, 0) + " 101"},
         {5}, false},
        {"101, 105, 101 stays one run with the first code's flags",
         {"120", "111 " + at(0, 0) + " 101", "111 " + at(0, 10) + " 105", "111 " + at(0, 20) + " 101",
          "115 " + at(0, 30)},
         {4}, false},
        {"one lit straight segment", {"120", "111 " + at(0, 0) + " 105", "115 " + at(0, 10)}, {2}, true},
        {"a lit Bézier segment gives 12 points after its start",
         {"120", "112 " + at(0, 0) + " " + at(5, 5) + " 101", "116 " + at(0, 20) + " " + at(-5, 25)}, {13}, false},
        {"an unlit segment splits the run",
         {"120", "111 " + at(0, 0) + " 101", "111 " + at(0, 10) + " 102", "111 " + at(0, 20) + " 101",
          "115 " + at(0, 30)},
         {2, 2}, false},
        {"a pavement row ends the feature; its nodes are not read",
         {"120", "111 " + at(0, 0) + " 101", "115 " + at(0, 10), "110 1 0.25 0 apron", "111 " + at(0, 0) + " 101",
          "115 " + at(0, 10)},
         {2}, false},
        {"an empty row does not end the feature", {"120", "111 " + at(0, 0) + " 101", "", "115 " + at(0, 10)}, {2}, false},
        {"a chain's end node ends its run: the next chain of the feature starts another",
         {"120", "111 " + at(0, 0) + " 101", "115 " + at(0, 10), "111 " + at(0, 20) + " 101", "115 " + at(0, 30)},
         {2, 2}, false},
        {"a closed loop's end node closes it before the next chain",
         {"120", "111 " + at(0, 0) + " 101", "111 " + at(0, 10) + " 101", "113 " + at(10, 10) + " 101",
          "111 " + at(0, 40) + " 101", "115 " + at(0, 50)},
         {4, 2}, false},
    };
    for (const Case& c : cases) {
        const auto runs = ftg::lightStringsFromBlock(c.rows);
        std::vector<std::size_t> sizes;
        for (const auto& r : runs)
            sizes.push_back(r.pts.size());
        EXPECT_EQ(sizes, c.pointsPerRun) << c.what;
        // Guards the index, because the case's rows may yield no run.
        if (!runs.empty()) {
            EXPECT_EQ(runs[0].alt, c.firstAlt) << c.what;
        }
    }
    // The loop case is parsed again to check closure: its last point falls within 1e-6 m of its
    // first, so the five points repeat the start.
    const auto loop = ftg::lightStringsFromBlock(cases[1].rows);
    EXPECT_NEAR(metres(loop[0].pts.front(), loop[0].pts.back()), 0.0, 1e-6);

    // Straight Bézier without control points: every sample on the segment; feature ordinals count 120 rows.
    const auto runs = ftg::lightStringsFromBlock(
        {"120", "111 " + at(0, 0) + " 101", "115 " + at(0, 10), "120", "111 " + at(0, 0) + " 101", "112 " + at(0, 30),
         "115 " + at(0, 60)});
    // The second 120 row starts feature 1. Both segments touch the Bézier node and are sampled 12
    // times each, so 1 + 12 + 12 = 25 points.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].feature, 1);
    EXPECT_EQ(runs[1].features, std::vector<int>{1});
    EXPECT_EQ(runs[1].pts.size(), 25u);
    // The control points coincide with the nodes, so the samples stay on the straight line at
    // kLat0.
    for (const auto& p : runs[1].pts)
        EXPECT_NEAR(p.lat, kLat0, 1e-9);

    // The samples lie on the cubic whose first control point is the start node's own and whose second
    // is the end node's control point mirrored through the end node: P0 (0,0), P1 (10,10), P2 (10,20),
    // P3 (0,30), metres north and east.
    const auto curve = ftg::lightStringsFromBlock(
        {"120", "112 " + at(0, 0) + " " + at(10, 10) + " 101", "116 " + at(0, 30) + " " + at(-10, 40)});
    ASSERT_EQ(curve.size(), 1u);
    ASSERT_EQ(curve[0].pts.size(), 13u);
    // Worked example for B(t) = (1-t)³P0 + 3(1-t)²t·P1 + 3(1-t)t²·P2 + t³P3 at t = 3/12 = 1/4.
    // North = (27/64)·10 + (9/64)·10 = 5.625. East = (27/64)·10 + (9/64)·20 + (1/64)·30 = 7.5. The
    // end control point (-10, 40) mirrored through (0, 30) gives P2 (10, 20).
    EXPECT_LT(metres(curve[0].pts[3], pt(5.625, 7.5)), 0.01) << "t = 1/4";
    EXPECT_LT(metres(curve[0].pts[6], pt(7.5, 15)), 0.01) << "t = 1/2";
    EXPECT_LT(metres(curve[0].pts[12], pt(0, 30)), 0.01) << "t = 1";
}

TEST(MergeRuns, JoinsContinuationsOnly)
{
    // Two runs whose ends are 10 m apart and continue each other.
    auto merged = ftg::mergeRuns({run({pt(0, 0), pt(0, 50)}, false, false, 0), run({pt(0, 60), pt(0, 100)}, false, false, 1)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].pts.size(), 4u);
    EXPECT_EQ(merged[0].name, "");
    EXPECT_EQ(merged[0].features, (std::vector<int>{0, 1}));

    struct Case {
        const char* what;
        std::vector<ftg::LightString> runs;
        std::size_t out;
    } cases[] = {
        {"ends touch but point the same way", {run({pt(0, 0), pt(0, 50)}), run({pt(0, 50), pt(0, 0)})}, 2},
        {"105 never joins 101", {run({pt(0, 0), pt(0, 50)}, true), run({pt(0, 55), pt(0, 100)})}, 2},
        {"hold runs join hold runs", {run({pt(0, 0), pt(0, 50)}, false, true), run({pt(0, 55), pt(0, 100)}, false, true)}, 1},
        {"a hold run never joins a green run", {run({pt(0, 0), pt(0, 50)}, false, true), run({pt(0, 55), pt(0, 100)})}, 2},
        {"a gap above 15 m", {run({pt(0, 0), pt(0, 50)}), run({pt(0, 65.5), pt(0, 100)})}, 2},
        {"a bend of more than 35 degrees", {run({pt(0, 0), pt(0, 50)}), run({pt(0, 60), pt(10, 70)})}, 2},
        {"three ends at one point join once", {run({pt(0, -50), pt(0, 0)}), run({pt(0, 0), pt(0, 50)}), run({pt(0, 0.2), pt(0, 40)})}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ftg::mergeRuns(c.runs).size(), c.out) << c.what;
    const auto hold = ftg::mergeRuns(cases[2].runs);
    // The joined hold runs keep the hold flag.
    EXPECT_TRUE(hold[0].hold);

    // A chain of three with its middle run reversed: one polyline in order, no point dropped.
    const auto chain = ftg::mergeRuns({run({pt(0, 0), pt(0, 40)}, false, false, 0), run({pt(0, 90), pt(0, 50)}, false, false, 2),
                                       run({pt(0, 100), pt(0, 140)}, false, false, 1)});
    ASSERT_EQ(chain.size(), 1u);
    ASSERT_EQ(chain[0].pts.size(), 6u);
    for (std::size_t i = 1; i < chain[0].pts.size(); ++i)
        EXPECT_LT(chain[0].pts[i - 1].lon, chain[0].pts[i].lon) << i;
    EXPECT_EQ(chain[0].features, (std::vector<int>{0, 1, 2}));
}

TEST(LightStrings, LeadInAndNearestName)
{
    const std::vector<ftg::Pt> ramps = {pt(0, 0)};
    // A run counts as a stand lead-in when an end lies within 40 m of a ramp start: 39.9 m passes
    // and 40.1 m fails. The third check shows the near end may be either end.
    EXPECT_TRUE(ftg::isStandLeadIn(run({pt(39.9, 0), pt(100, 0)}), ramps));
    EXPECT_FALSE(ftg::isStandLeadIn(run({pt(40.1, 0), pt(100, 0)}), ramps));
    EXPECT_TRUE(ftg::isStandLeadIn(run({pt(100, 0), pt(39.9, 0)}), ramps));

    // Edge A lies 49 m north of the probes and B lies 51 m south. The last argument is the
    // distance limit in metres.
    const std::vector<ftg::TaxiEdge> edges = {{pt(49, -100), pt(49, 100), "A"}, {pt(-51, -100), pt(-51, 100), "B"}};
    EXPECT_EQ(ftg::nearestTaxiwayName({pt(0, -10), pt(0, 0), pt(0, 10)}, edges, 50), "A");
    EXPECT_EQ(ftg::nearestTaxiwayName({pt(0, 0)}, {edges[1]}, 50), "") << "51 m away";
    // At the equator these edges lie exactly 50 m and 49 m north of the probe.
    const ftg::Pt probe{0.0, 0.0};
    const auto north = [](double m, const char* name) {
        return ftg::TaxiEdge{{m / ftg::kMPerDeg, -0.001}, {m / ftg::kMPerDeg, 0.001}, name};
    };
    // The distance is asserted to be exactly 50.0, so the next check really tests the boundary. An
    // edge at exactly the limit is not near enough.
    ASSERT_EQ(ftg::segmentDistance(probe, north(50, "").a, north(50, "").b), 50.0);
    EXPECT_EQ(ftg::nearestTaxiwayName({probe}, {north(50, "F")}, 50), "") << "exactly 50 m away";
    EXPECT_EQ(ftg::nearestTaxiwayName({probe}, {north(50, "F"), north(49, "G")}, 50), "G");
    // The middle point (-2, 0) is 49 m from B and 51 m from A, so B wins even though the two end
    // points favour A.
    EXPECT_EQ(ftg::nearestTaxiwayName({pt(0, 0), pt(-2, 0), pt(0, 0)}, edges, 50), "B") << "the middle point decides";
    EXPECT_EQ(ftg::nearestTaxiwayName({}, edges, 50), "");
    // Only the complete 1300 row becomes a ramp start. The short 1300 row and the 13000 row yield
    // nothing, and the longitude is read from the row's third field.
    const auto rows = ftg::rampStartsFromBlock({"1300 48.1 11.2 90 gate jets A1", "1300 48.1", "13000 1 2"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].lon, 11.2);
}

TEST(ClassifyBlock, ScanScopeVerdicts)
{
    // A named 101 run (routing edge along it), an unnamed 101 run (the nearest edge 51 m from its
    // middle), a 105 run, a hold run and a 101 run named by an edge 49 m from its middle.
    std::vector<std::string> rows = {"1 100 0 0 EDDM Test"};
    // Five 40 m features at north 0, 300, 600, 900 and 1200. Alpha runs along the first, Bravo
    // lies 351 - 300 = 51 m from the second's middle, and Charlie lies 1249 - 1200 = 49 m from the
    // fifth's.
    rows = join(rows, eastLine(0, 0, 3, 20, "101"));
    rows = join(rows, eastLine(300, 0, 3, 20, "101"));
    rows = join(rows, eastLine(600, 0, 3, 20, "105"));
    rows = join(rows, eastLine(900, 0, 3, 20, "103"));
    rows = join(rows, eastLine(1200, 0, 3, 20, "101"));
    const auto edge = [&](int n, double north, const std::string& name) {
        // Each edge gets two 1201 nodes with ids 2n and 2n+1, 80 m apart from east -10 to 70, and
        // one 1202 row joining them with the taxiway name.
        rows.push_back("1201 " + at(north, -10) + " both " + std::to_string(2 * n));
        rows.push_back("1201 " + at(north, 60) + " both " + std::to_string(2 * n + 1));
        rows.push_back("1202 " + std::to_string(2 * n) + " " + std::to_string(2 * n + 1) + " twoway taxiway_E " + name);
    };
    edge(0, 0, "Alpha Long Name");
    edge(1, 351, "Bravo");
    edge(2, 1249, "Charlie");
    const ftg::BlockLights bl = ftg::classifyBlock(rows, ftg::scanScope());
    // Five runs are seen and two are kept: the unnamed 101 and the 103. The three taken runs
    // (features 0, 2 and 4) are returned in order, one report line per run.
    EXPECT_EQ(bl.total, 5);
    EXPECT_EQ(bl.kept, 2);
    ASSERT_EQ(bl.runs.size(), 3u);
    EXPECT_EQ(bl.runs[0].name, "Alpha Long Name");
    EXPECT_EQ(bl.runs[2].name, "Charlie");
    EXPECT_EQ(bl.takenFeatures, (std::set<int>{0, 2, 4}));
    EXPECT_TRUE(bl.holdFeatures.empty());
    ASSERT_EQ(bl.lines.size(), 5u);
    // The name column shows "Alpha Long", the first ten characters of the name, and at(0, 0)
    // reports as 48.000000,11.000000.
    EXPECT_EQ(bl.lines[0], "  101 Alpha Long     40 m  feat#0   @ 48.000000,11.000000  TAKE (no reference: named network run)");
    EXPECT_EQ(bl.lines[1].substr(0, 31), "  101 (unnamed)      40 m  feat");
    EXPECT_NE(bl.lines[1].find("  keep  (unnamed, no reference)"), std::string::npos);
    EXPECT_NE(bl.lines[2].find("  105 (unnamed) "), std::string::npos);
    EXPECT_NE(bl.lines[2].find("TAKE (105, blanket)"), std::string::npos);
    EXPECT_NE(bl.lines[3].find("  103 "), std::string::npos);
    EXPECT_NE(bl.lines[3].find("keep  (not in any bar box)"), std::string::npos);
}

TEST(ClassifyBlock, ReferenceSamplingLeadInsAndBarBoxes)
{
    struct Case {
        const char* what;
        int points;
        // The worked rule the cases pin down: runs of up to 24 points sample every point, and
        // longer ones sample every second point, so 25 points give indices 0, 2, ..., 24, which is
        // 13 samples. A run is taken only with more than half its samples on the network. For
        // example, 30 points with refNodes 15 cover indices 0 to 14, giving 8 even samples of 15.
        int refNodes;  // the reference network covers the run's first refNodes points
        bool taken;
    } cases[] = {
        {"30 points, 8 of 15 samples on the network", 30, 15, true},
        {"30 points, 7 of 15 samples", 30, 13, false},
        {"24 points sample every point: 13 of 24", 24, 13, true},
        {"24 points: 12 of 24", 24, 12, false},
        {"25 points sample every second: 7 of 13", 25, 13, true},
        {"25 points: 6 of 13", 25, 11, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows = join({"1 100 0 0 EDDM Test"}, eastLine(0, 0, c.points, 10, "101"));
        // The reference line runs from east 0 to (refNodes - 1)·10 m, covering exactly the first
        // refNodes nodes. refTol allows 3 m.
        const ftg::Polylines ref = {{pt(0, 0), pt(0, (c.refNodes - 1) * 10.0)}};
        ftg::SuppressScope scope;
        scope.refNet = &ref;
        scope.refTol = 3;
        const ftg::BlockLights bl = ftg::classifyBlock(rows, scope);
        EXPECT_EQ(bl.runs.size(), c.taken ? 1u : 0u) << c.what;
        ASSERT_EQ(bl.lines.size(), 1u) << c.what;
        EXPECT_NE(bl.lines[0].find(c.taken ? "TAKE along lead-on line" : "keep  (not under a lead-on line, not in a bar box)"),
                  std::string::npos)
            << c.what;
    }

    // With a reference: a 105 run is taken without a line; a lead-in on the network is only counted.
    std::vector<std::string> rows = {"1 100 0 0 EDDM Test", "1300 " + at(-30, 0) + " 0 gate jets A1"};
    rows = join(rows, eastLine(0, 0, 5, 10, "101"));
    rows = join(rows, eastLine(500, 0, 5, 10, "105"));
    rows = join(rows, eastLine(1000, 0, 5, 10, "104"));
    const ftg::Polylines ref = {{pt(0, 0), pt(0, 40)}};
    // The bar polyline lies along the third feature, at north 1000. That run goes into
    // holdFeatures, not runs, and it is the only one given a report line.
    const ftg::Polylines bars = {{pt(1000, -5), pt(1000, 45)}};
    ftg::SuppressScope scope;
    scope.refNet = &ref;
    scope.bars = &bars;
    const ftg::BlockLights bl = ftg::classifyBlock(rows, scope);
    EXPECT_EQ(bl.standLeadIns, 1);
    EXPECT_EQ(bl.runs.size(), 1u);
    EXPECT_TRUE(bl.runs[0].alt);
    EXPECT_EQ(bl.takenFeatures, std::set<int>{1});
    EXPECT_EQ(bl.holdFeatures, std::set<int>{2});
    ASSERT_EQ(bl.lines.size(), 1u);
    EXPECT_NE(bl.lines[0].find("  103 "), std::string::npos);
    EXPECT_NE(bl.lines[0].find("TAKE by bar box"), std::string::npos);
}
