// The hold signature's byte layout and the facing heading at a node.
#include "lights/hold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The golden values were computed outside this program from the byte layout alone:
//   def fnv(bs, h=0x14650fb0739d0383):
//       for b in bs: h ^= b; h = (h * 0x100000001b3) & (2**64 - 1)
//   bytes = id + <I count + <dd per node + <I count + <d per face + <d face + <I hasFace
//         + <ii lightCount ihpMode + <d ihpCentre + <I isIhpRow + 7 x <I row flags
//         + <I count + <i per step + <I hasRevTwin + <I isRevOfExisting
TEST(HoldSig, GoldenValuesFromTheByteLayout)
{
    Hold empty;
    EXPECT_EQ(holdSig(empty), 0x4ac3b8e0d708e32aULL);
    EXPECT_EQ(holdSig(empty), holdSig(empty));

    Hold bar;
    bar.id = "A1";
    bar.nodes = {{51.0, 7.0}, {51.0001, 7.0}};
    bar.faces = {90.0};
    bar.face = 90.0;
    bar.hasFace = true;
    EXPECT_EQ(holdSig(bar), 0x208dcb0b1dfb6b44ULL);

    Hold lead;
    lead.id = "L7#a";
    lead.nodes = {{48.1, 11.5}, {48.1002, 11.5003}, {48.1004, 11.5006}};
    lead.faces = {10.0, 20.0, 30.0};
    lead.lightCount = 3;
    lead.ihpMode = 1;
    lead.ihpCentre = 0.25;
    lead.perNodeRow = lead.leadOn = lead.amber = lead.unidirectional = true;
    lead.lightStep = {1, 3, 5};
    lead.hasRevTwin = true;
    EXPECT_EQ(holdSig(lead), 0x1fd552739dacf10ULL);
}

Hold baseHold()
{
    Hold h;
    h.id = "B2";
    h.nodes = {{50.0, 8.0}, {50.0002, 8.0001}};
    h.faces = {45.0};
    h.face = 45.0;
    h.hasFace = true;
    h.lightStep = {0, 1};
    return h;
}

struct Mutation {
    const char* what;
    std::function<void(Hold&)> apply;
};

TEST(HoldSig, FedFieldsChangeItUnfedFieldsDoNot)
{
    const Mutation fed[] = {
        {"id", [](Hold& h) { h.id = "B3"; }},
        {"node lat", [](Hold& h) { h.nodes[1].lat += 1e-9; }},
        {"node lon", [](Hold& h) { h.nodes[0].lon += 1e-9; }},
        {"face sign", [](Hold& h) { h.face = -h.face; }},
        {"node count", [](Hold& h) { h.nodes.push_back({50.0004, 8.0}); }},
        {"faces", [](Hold& h) { h.faces[0] = 46.0; }},
        {"face", [](Hold& h) { h.face = 44.0; }},
        {"hasFace", [](Hold& h) { h.hasFace = false; }},
        {"lightCount", [](Hold& h) { h.lightCount = 7; }},
        {"ihpMode", [](Hold& h) { h.ihpMode = 1; }},
        {"ihpCentre", [](Hold& h) { h.ihpCentre = 0.5; }},
        {"isIhpRow", [](Hold& h) { h.isIhpRow = true; }},
        {"perNodeRow", [](Hold& h) { h.perNodeRow = true; }},
        {"isThl", [](Hold& h) { h.isThl = true; }},
        {"isRel", [](Hold& h) { h.isRel = true; }},
        {"leadOn", [](Hold& h) { h.leadOn = true; }},
        {"amber", [](Hold& h) { h.amber = true; }},
        {"unidirectional", [](Hold& h) { h.unidirectional = true; }},
        {"outbound", [](Hold& h) { h.outbound = true; }},
        {"lightStep", [](Hold& h) { h.lightStep[1] = 2; }},
        {"hasRevTwin", [](Hold& h) { h.hasRevTwin = true; }},
        {"isRevOfExisting", [](Hold& h) { h.isRevOfExisting = true; }},
    };
    const Mutation unfed[] = {
        {"name", [](Hold& h) { h.name = "Alpha 2"; }},
        {"runways", [](Hold& h) { h.runways = "09L,27R"; }},
        {"state", [](Hold& h) { h.state = 1; }},
        {"ihpDefaultOn", [](Hold& h) { h.ihpDefaultOn = true; }},
        {"parentBarId", [](Hold& h) { h.parentBarId = "X"; }},
        {"leadPlan", [](Hold& h) { h.leadPlan = 3; }},
        {"leadCut", [](Hold& h) { h.leadCut = 2; }},
        {"leadMax", [](Hold& h) { h.leadMax = 5; }},
        {"thlLen", [](Hold& h) { h.thlLen = 700; }},
        {"placedOk", [](Hold& h) { h.placedOk = true; }},
        {"per-light lists", [](Hold& h) { h.lightLat = {1.0}; h.probeOk = {true}; h.glowLight = {0}; }},
    };
    // sameSigFields, the rebuild's shortcut for equal signatures, agrees field by field
    const Hold baseRec = baseHold();
    const std::uint64_t base = holdSig(baseRec);
    EXPECT_TRUE(sameSigFields(baseRec, baseHold()));
    for (const Mutation& m : fed) {
        Hold h = baseHold();
        m.apply(h);
        EXPECT_NE(holdSig(h), base) << m.what;
        EXPECT_FALSE(sameSigFields(baseRec, h)) << m.what;
    }
    for (const Mutation& m : unfed) {
        Hold h = baseHold();
        m.apply(h);
        EXPECT_EQ(holdSig(h), base) << m.what;
        EXPECT_TRUE(sameSigFields(baseRec, h)) << m.what;
    }
}

TEST(FaceAtNode, Cases)
{
    Hold one;
    one.nodes = {{50, 8}};
    EXPECT_TRUE(std::isnan(faceAtNode(one, 0)));
    one.hasFace = true;
    one.face = 123.0;
    EXPECT_DOUBLE_EQ(faceAtNode(one, 0), 123.0);

    struct {
        GeoPt b;
        double expect;
    } bearings[] = {
        {{50.001, 8.0}, 90.0},   // due north
        {{50.0, 8.001}, 180.0},  // due east
        {{49.999, 8.0}, 270.0},  // due south
        {{50.0, 7.999}, 0.0},    // due west
    };
    for (const auto& c : bearings) {
        Hold two;
        two.nodes = {{50.0, 8.0}, c.b};
        EXPECT_NEAR(faceAtNode(two, 0), c.expect, 1e-9);
        EXPECT_NEAR(faceAtNode(two, 1), c.expect, 1e-9) << "the last node uses the segment before it";
    }

    Hold perSeg;
    perSeg.nodes = {{50, 8}, {50.001, 8}, {50.002, 8}};
    perSeg.faces = {10.0, 20.0};
    EXPECT_DOUBLE_EQ(faceAtNode(perSeg, 0), 10.0);
    EXPECT_DOUBLE_EQ(faceAtNode(perSeg, 1), 20.0);
    EXPECT_DOUBLE_EQ(faceAtNode(perSeg, 2), 20.0);

    Hold perNode = copyWithoutLights(perSeg);
    perNode.faces = {1.0, 2.0, 3.0};  // not one per segment: the whole row's face
    perNode.hasFace = true;
    perNode.face = 77.0;
    EXPECT_DOUBLE_EQ(faceAtNode(perNode, 2), 77.0);
}

}  // namespace
