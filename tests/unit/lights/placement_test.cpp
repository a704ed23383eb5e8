// Layout rules of single holds: fixture counts, bodies per kind, heights, the two-pass probe and
// which lights of a lit hold show.
#include "hold_list.h"
#include "lights_fixture.h"

#include "lights/lit_state.h"
#include "lights/markers.h"

#include <XPLMGraphics.h>

#include <algorithm>

using namespace lightstest;

namespace {

class PlacementTest : public LightsTest {
protected:
    // Every test starts with the simulator lights installed, the origin at kLat0/kLon0, flat
    // ground at 50 m and the light objects loaded. This gives placeLights objects to instance and
    // ground to probe.
    void SetUp() override
    {
        LightsTest::SetUp();
        xpsim::installAirportLights(tree);
        xpsim::shiftOrigin(kLat0, kLon0);
        xpsim::setFlatTerrain(50.0);
        startEnabled();
        g_forceConn = true;
        g_objReady = true;
        loadLightObject();
    }
    // Builds a straight two-node hold with state 1. A lightCount of 0 leaves the number of
    // fixtures to the layout.
    Hold bar(double lengthM, int lightCount)
    {
        Hold h;
        h.id = "B";
        h.nodes = {at(0, 0), at(0, lengthM)};
        h.lightCount = lightCount;
        h.state = 1;
        return h;
    }
};

// Worked cases: 30 m with count 0 gives 11 fixtures 3 m apart, end to end. 1 m and 0 m still get
// two. 200 is capped at 80, and an explicit 5 gives 5.
TEST_F(PlacementTest, BarFixtureCounts)
{
    struct Case {
        double length;
        int lightCount;
        std::size_t fixtures;
    } cases[] = {{30, 0, 11}, {1, 0, 2}, {30, 200, 80}, {30, 5, 5}, {0, 0, 2}};
    for (const Case& c : cases) {
        Hold h = bar(c.length, c.lightCount);
        placeLights(h);
        EXPECT_EQ(h.bodies.size(), c.fixtures) << c.length << " m, count " << c.lightCount;
        // On the default 30 m bar, the first light sits exactly on the first node and the last
        // light on the second node.
        if (c.length == 30 && c.lightCount == 0) {
            EXPECT_DOUBLE_EQ(h.lightLat.front(), h.nodes[0].lat);
            EXPECT_DOUBLE_EQ(h.lightLon.front(), h.nodes[0].lon);
            EXPECT_NEAR(h.lightLon.back(), h.nodes[1].lon, 1e-12);
            EXPECT_NEAR(h.lightPos[1].x - h.lightPos[0].x, 3.0, 0.01) << "3 m apart";
        }
        clearLights(h);
    }
    // A REL row of 100 nodes lays one light per node, but only for the first 80, ending at node
    // 79. Per-node rows leave lightSeg empty.
    Hold rel;
    rel.id = "REL-9";
    rel.perNodeRow = rel.isRel = true;
    for (int i = 0; i < 100; ++i)
        rel.nodes.push_back(at(i * 2.0, 0));
    placeLights(rel);
    EXPECT_EQ(rel.bodies.size(), 80u);
    EXPECT_DOUBLE_EQ(rel.lightLat.back(), rel.nodes[79].lat);
    EXPECT_TRUE(rel.lightSeg.empty());
    clearLights(rel);
    // clearLights must have destroyed every instance of both holds.
    EXPECT_TRUE(xpsim::instances().empty());
}

// The cases show that bit 1 of the hide mask hides bar bodies and bit 2 hides THL bodies.
// Contribution mode shows both normal bodies even with mask 7.
TEST_F(PlacementTest, BodyChoiceByKindHideMaskAndContributionMode)
{
    struct Case {
        int hide;
        bool contrib;
        const char* barBody;
        const char* thlBody;
    } cases[] = {
        {0, false, "stopbar_body.obj", "stopbar_body.obj"},
        {2, false, "stopbar_body.obj", "stopbar_body_hidden.obj"},
        {1, false, "stopbar_body_hidden.obj", "stopbar_body.obj"},
        {7, true, "stopbar_body.obj", "stopbar_body.obj"},
    };
    for (const Case& c : cases) {
        g_hideFixtures = c.hide;
        g_contribMode = c.contrib;
        // A 6 m bar with 2 lights, plus a per-node THL row a little further on, so each kind's
        // body choice can be checked.
        Hold b = bar(6, 2);
        Hold t;
        t.id = "T";
        t.perNodeRow = t.isThl = true;
        t.nodes = {at(10, 0), at(20, 0)};
        placeLights(b);
        placeLights(t);
        xpsim::InstanceInfo bi, ti;
        ASSERT_TRUE(xpsim::instanceInfo(b.bodies[0], &bi));
        ASSERT_TRUE(xpsim::instanceInfo(t.bodies[0], &ti));
        EXPECT_EQ(xpsim::objectFileName(bi.object), c.barBody) << "hide " << c.hide;
        EXPECT_EQ(xpsim::objectFileName(ti.object), c.thlBody) << "hide " << c.hide;
        clearLights(b);
        clearLights(t);
    }
}

// The first layout already stands at ground + the height offset: nothing waits for a re-probe.
TEST_F(PlacementTest, BarHeightsAreTheOffsetOverOwnProbeOrNodeInterpolationFromTheFirstLayout)
{
    // a valley: ground rises with the square of the distance east
    xpsim::setTerrain([](double, double lon, double* e) {
        // Metres east of the origin's longitude. Ground height is 50 + 0.001·east², so it is
        // 50.225 at 15 m and 50.9 at 30 m.
        double east = (lon - kLon0) * M_PI / 180.0 * 6378137.0 * std::cos(kLat0 * M_PI / 180.0);
        *e = 50.0 + 0.001 * east * east;
        return true;
    });
    g_offY = 0.3f;
    Hold h = bar(30, 3);  // stations at 0, 15 and 30 m
    // With g_barFlush at 1, each station probes its own ground, so the middle body stands exactly
    // 0.3 m above it.
    g_barFlush = 1;
    placeLights(h);
    xpsim::InstanceInfo mid;
    ASSERT_TRUE(xpsim::instanceInfo(h.bodies[1], &mid));
    EXPECT_NEAR(mid.heightAboveTerrain, 0.3, 0.01) << "its own probe";
    clearLights(h);
    // With 0, the middle height is interpolated from the node grounds. Halfway between 50 and 50.9
    // is 50.45, which is 0.225 above the 50.225 ground, so the body ends up 0.525 m above the
    // terrain.
    g_barFlush = 0;
    placeLights(h);
    ASSERT_TRUE(xpsim::instanceInfo(h.bodies[1], &mid));
    EXPECT_NEAR(mid.heightAboveTerrain, 0.3 + 0.45 - 0.225, 0.01) << "half way between the node heights";
    clearLights(h);
    // an IHP row has no bodies of its own: its light positions carry the offset
    Hold row = bar(30, 0);
    row.id = "IHP-B";
    row.ihpMode = 1;
    row.isIhpRow = row.perNodeRow = true;
    g_barFlush = 1;
    placeLights(row);
    // The row lays three lamps here, and each must stand 0.3 m above the ground that worldToGround
    // finds under it.
    ASSERT_EQ(row.lightPos.size(), 3u);
    for (std::size_t i = 0; i < row.lightPos.size(); ++i) {
        float x, y, z;
        ASSERT_TRUE(worldToGround(row.lightLat[i], row.lightLon[i], x, y, z));
        EXPECT_NEAR(row.lightPos[i].y - y, 0.3, 1e-3) << i;
    }
    clearLights(row);
}

// A 5 mm rise is under the 1 cm threshold and leaves the body untouched. A 15 mm rise sets the
// body again, moving it up by the rise. In both cases the pass marks the hold placed.
TEST_F(PlacementTest, TheReprobeMovesALightWhoseHeightChangedByACentimetre)
{
    struct Case {
        double rise;
        bool moves;
    } cases[] = {{0.005, false}, {0.015, true}};
    for (const Case& c : cases) {
        xpsim::setFlatTerrain(50.0);
        // reprobeGround walks g_holds, so the hold is put there and referenced in place.
        g_holds.clear();
        g_holds.push_back(bar(30, 3));
        Hold& h = g_holds[0];
        placeLights(h);
        ASSERT_TRUE(h.placedOk);
        xpsim::InstanceInfo before, after;
        ASSERT_TRUE(xpsim::instanceInfo(h.bodies[0], &before));
        xpsim::setFlatTerrain(50.0 + c.rise);
        h.placedOk = false;  // makes the next call a pass over the hold
        reprobeGround();
        ASSERT_TRUE(xpsim::instanceInfo(h.bodies[0], &after));
        // setCount grows with each position write, so an unchanged count proves the body was not
        // moved.
        EXPECT_EQ(after.setCount > before.setCount, c.moves) << c.rise;
        EXPECT_NEAR(after.y - before.y, c.moves ? c.rise : 0.0, 1e-3) << c.rise;
        EXPECT_TRUE(h.placedOk) << c.rise;
        clearLights(h);
        g_holds.clear();
    }
}

TEST_F(PlacementTest, WorldToGroundUsesTheSecondHitAndKeepsTheFirstConversionOnAMiss)
{
    xpsim::setFlatTerrain(300.0);
    GeoPt p = at(2000, 3000);  // far from the origin the local Y axis leans off the vertical
    float x, y, z;
    ASSERT_TRUE(worldToGround(p.lat, p.lon, x, y, z));
    double lat, lon, alt;
    // Converting back must land on the 300 m ground and within 5 cm, north to south, of the asked
    // point.
    XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
    EXPECT_NEAR(alt, 300.0, 0.01);
    EXPECT_NEAR((lat - p.lat) / xpsim::metresNorthToDegrees(1.0), 0.0, 0.05);
    // A hole at the point makes the ground probe miss. worldToGround then returns false and leaves
    // the plain conversion at altitude 0 in x, y and z.
    xpsim::addTerrainHole(p.lat, p.lon, 5.0);
    double sx, sy, sz;
    XPLMWorldToLocal(p.lat, p.lon, 0.0, &sx, &sy, &sz);
    EXPECT_FALSE(worldToGround(p.lat, p.lon, x, y, z));
    EXPECT_FLOAT_EQ(x, float(sx));
    EXPECT_FLOAT_EQ(y, float(sy));
    EXPECT_FLOAT_EQ(z, float(sz));
}

// expectedLights (what bounds a document and tells a complete layout) counts what placeLights lays,
// for plain bars, bars with an IHP or only one, and their IHP rows, degenerate ones included.
TEST_F(PlacementTest, TheExpectedCountIsWhatTheLayoutLays)
{
    // The grid covers IHP mode, bar or row, zero, short and long lengths, and default and explicit
    // counts.
    for (int ihpMode : {0, 1, 2})
        for (bool row : {false, true})
            for (double length : {0.0, 2.0, 30.0, 61.0})
                for (int count : {0, 5, 12}) {
                    Hold h = bar(length, count);
                    h.ihpMode = ihpMode;
                    h.isIhpRow = h.perNodeRow = row;
                    placeLights(h);
                    EXPECT_EQ(int(h.lightPos.size()), expectedLights(h))
                        << "ihp " << ihpMode << (row ? " row " : " bar ") << length << " m, count " << count;
                    clearLights(h);
                }
}

TEST_F(PlacementTest, DegenerateIhpRowCountsAsPlacedWithNothingLaidOut)
{
    Hold h;
    h.id = "IHP-X";
    h.isIhpRow = h.perNodeRow = true;
    h.ihpMode = 1;
    h.nodes = {at(0, 0), at(0, 0)};
    h.state = 2;
    // Coincident nodes give no amber stations. The row is still marked placed, has no bodies, and
    // logs why.
    placeLights(h);
    EXPECT_TRUE(h.placedOk);
    EXPECT_TRUE(h.bodies.empty());
    EXPECT_TRUE(logHas("[IHP-X] no amber stations (degenerate polyline)"));
    Hold shortRow = copyWithoutLights(h);
    shortRow.nodes = {at(0, 0), at(0, 2)};  // shorter than 3 m: still three lamps
    placeLights(shortRow);
    EXPECT_EQ(shortRow.bodies.size(), 3u);
    EXPECT_EQ(shortRow.glows.size(), 3u);
    clearLights(shortRow);
}

TEST_F(PlacementTest, WhichLightsOfALitHoldShow)
{
    Hold thl;
    thl.id = "THL";
    thl.perNodeRow = thl.isThl = true;
    thl.state = 1;
    // 32 nodes spaced 30.48 m apart.
    for (int i = 0; i < 32; ++i)
        thl.nodes.push_back(at(i * 30.48, 0));
    struct {
        int len;
        std::size_t lit;
    } thlCases[] = {{700, 16}, {1500, 32}, {0, 2}};
    placeLights(thl);
    // thlLen 700 lights 16 lights, 1500 lights all 32, and 0 still lights 2. Glows are destroyed
    // and rebuilt in each case, so only the current length counts.
    for (const auto& c : thlCases) {
        thl.thlLen = c.len;
        destroyGlows(thl);
        updateGlows(thl);
        EXPECT_EQ(thl.glows.size(), c.lit) << "thlLen " << c.len;
    }
    clearLights(thl);

    Hold lead;
    lead.id = "L";
    lead.perNodeRow = lead.leadOn = true;
    lead.state = 1;
    for (int i = 0; i < 8; ++i)
        lead.nodes.push_back(at(i * 7.5, 0));
    lead.lightStep = {0, 1, 2, 3, 4, 5};  // shorter than the lights
    struct {
        int plan, cut, max;
        std::vector<int> shown;
    } leadCases[] = {{3, 0, -1, {0, 1, 2}}, {-1, 2, 5, {2, 3, 4}}, {-1, 0, -1, {0, 1, 2, 3, 4, 5, 6, 7}},
                     {-1, 0, 10, {0, 1, 2, 3, 4, 5}}};
    placeLights(lead);
    EXPECT_EQ(std::count(lead.bodies.begin(), lead.bodies.end(), nullptr), 8) << "in-pavement: no bodies";
    // Worked cases: plan 3 shows the first three. Cut 2 with max 5 shows 2 to 4. No plan and no
    // max shows all eight. Max 10 shows only 0 to 5, the six lights that lightStep covers.
    for (const auto& c : leadCases) {
        lead.leadPlan = c.plan;
        lead.leadCut = c.cut;
        lead.leadMax = c.max;
        destroyGlows(lead);
        updateGlows(lead);
        std::vector<int> shown(lead.glowLight.begin(), lead.glowLight.end());
        EXPECT_EQ(shown, c.shown) << c.plan << "/" << c.cut << "/" << c.max;
    }
    clearLights(lead);
}

TEST_F(PlacementTest, ObjectChoiceFallsBack)
{
    Hold rel;
    rel.id = "REL-2";
    rel.perNodeRow = rel.isRel = true;
    rel.state = 1;
    rel.nodes = {at(0, 0)};
    // A REL uses its own object. When that object is null it falls back to the stop-bar light.
    EXPECT_EQ(glowObjectFor(rel), g_objRel[0]);
    XPLMObjectRef keep = g_objRel[0];
    g_objRel[0] = nullptr;
    EXPECT_EQ(glowObjectFor(rel), g_objGlow[0]) << "no REL object: the stop-bar light";
    g_objRel[0] = keep;
    Hold ihpRow;
    ihpRow.isIhpRow = true;
    ihpRow.state = 2;
    // With g_forceConn false the REL gets no object, while the IHP row still gets g_objIhp.
    g_forceConn = false;
    EXPECT_EQ(glowObjectFor(ihpRow), g_objIhp) << "the gate does not apply";
    EXPECT_EQ(glowObjectFor(rel), nullptr);
    g_forceConn = true;
    Hold uni;
    uni.leadOn = uni.unidirectional = uni.amber = true;
    uni.state = 1;
    // A unidirectional amber lead takes the simulator's one-way amber centreline object.
    EXPECT_EQ(glowObjectFor(uni), g_objSimCtrYUni);
    // Without the simulator's green object, a green lead gets the generated family, and
    // litWithSimObject reports false.
    XPLMObjectRef gg = g_objSimCtrGG;
    g_objSimCtrGG = nullptr;
    Hold green;
    green.leadOn = true;
    green.state = 1;
    EXPECT_EQ(glowObjectFor(green), g_objFtg[0]) << "no simulator object: the generated green";
    EXPECT_FALSE(litWithSimObject(green));
    green.id = "LG";
    green.perNodeRow = green.hasFace = true;
    green.face = 90.0;
    green.nodes = {at(0, 0), at(7.5, 0)};
    placeLights(green);
    EXPECT_FLOAT_EQ(green.lightPos[0].heading, 90.0f) << "the generated green keeps the face";
    clearLights(green);
    // Once the simulator object is restored, the same hold is laid with its heading turned 180
    // degrees, from 90 to 270, and its glows come from inset_centerline_twy_GG.obj.
    g_objSimCtrGG = gg;
    EXPECT_TRUE(litWithSimObject(green));
    placeLights(green);
    EXPECT_FLOAT_EQ(green.lightPos[0].heading, 270.0f) << "the simulator's object faces the other way";
    ASSERT_EQ(green.glows.size(), 2u);
    xpsim::InstanceInfo gi;
    ASSERT_TRUE(xpsim::instanceInfo(green.glows[0], &gi));
    EXPECT_EQ(xpsim::objectFileName(gi.object), "inset_centerline_twy_GG.obj");
    clearLights(green);
}

}  // namespace

namespace {

TEST_F(PlacementTest, NodeMarkersOnlyFromLoadedObjects)
{
    Hold sel = bar(30, 0);
    sel.id = "SEL";
    sel.ihpMode = 1;
    // The third node makes SEL a three-node hold. With ihpMode 1 it also gets the amber centre
    // marker, while OTHER gets one arrow per node and the REL row none.
    sel.nodes.push_back(at(10, 30));
    Hold other = bar(10, 0);
    other.id = "OTHER";
    Hold rel;
    rel.id = "REL-3";
    rel.perNodeRow = rel.isRel = true;
    rel.nodes = {at(5, 5)};
    g_holds = testsupport::holdList(std::move(sel), std::move(other), std::move(rel));
    g_contribMode = true;
    rebuildMarkers(0, "SEL", 1);
    EXPECT_EQ(g_holds[0].markers.size(), 3u + 1u) << "three node arrows and the amber IHP centre";
    EXPECT_EQ(g_holds[1].markers.size(), 2u);
    EXPECT_TRUE(g_holds[2].markers.empty());
    // Exactly one node arrow across all holds is the big one.
    EXPECT_EQ(xpsim::instancesOf("node_arrow_big.obj").size(), 1u);
    EXPECT_EQ(xpsim::instancesOf("node_arrow_amber.obj").size(), 1u);
    // the big arrow missing: the selected node gets nothing rather than an instance of nothing
    for (Hold& h : g_holds)
        destroyInstances(h.markers);
    // With the big arrow object null, the node that used it gets no marker at all, while the rest
    // of SEL's markers stay.
    setObject(g_objNodeBig, nullptr);
    rebuildMarkers(0, "SEL", 1);
    EXPECT_EQ(g_holds[0].markers.size(), 2u + 1u);
    // No instance may be created from a null object.
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    rebuildMarkers(1, "SEL", 1);  // authoring REL rows: no markers
    // The authoring mode creates no small arrows either.
    EXPECT_TRUE(xpsim::instancesOf("node_arrow_small.obj").empty());
    for (Hold& h : g_holds)
        clearLights(h);
}

}  // namespace
