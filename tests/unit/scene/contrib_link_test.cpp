// The contribution link's main-thread side: the body of the edited holds, and on xpsim what the
// network thread's link asks for, done by the next frames (and nothing when it asks for nothing).
#include "editing_fixture.h"
#include "hold_list.h"

#include "scene/contrib_link.h"

#include <cmath>

using namespace editingtest;

namespace {
class ContribLinkTest : public EditingTest {
protected:
    // The fixture body each bar stands on, by its object's file name.
    std::vector<std::string> bodyFiles()
    {
        std::vector<std::string> out;
        for (const Hold& h : g_holds) {
            xpsim::InstanceInfo info;
            if (!h.bodies.empty() && xpsim::instanceInfo(h.bodies[0], &info))
                out.push_back(xpsim::objectFileName(info.object));
            else
                out.push_back("");
        }
        return out;
    }
    void TearDown() override
    {
        EditingTest::TearDown();
        g_edRelayWanted = false;
        g_edMarkersWanted = false;
    }
};
}  // namespace

// The editor ended the pairing while bars' fixtures are hidden: contribution mode is off, so the
// bars' bodies go back to the hidden fixture once the main thread took the worker's flag; without
// the flag they keep the fixtures contribution mode showed.
TEST_F(ContribLinkTest, TheEndedPairingsLayoutIsTakenByTheNextFrames)
{
    startAt();
    g_hideFixtures = 1;
    g_contribMode = true;
    publishBars({bar("B1", 20), bar("B2", 40), bar("B3", 60)});
    for (int i = 0; i < 60 && holdsWaiting() > 0; ++i)
        lightFrame();
    const std::vector<std::string> shown(3, "stopbar_body.obj"), hidden(3, "stopbar_body_hidden.obj");
    ASSERT_EQ(bodyFiles(), shown);

    g_contribMode = false;  // as the worker ends it
    lightFrames(5);
    EXPECT_EQ(bodyFiles(), shown) << "no flag: the layout stays";

    g_edRelayWanted = true;
    for (int i = 0; i < 60 && bodyFiles() != hidden; ++i)
        lightFrame();
    EXPECT_EQ(bodyFiles(), hidden);
    EXPECT_FALSE(g_edRelayWanted.load());
}

TEST_F(ContribLinkTest, TheMarkersAreRedrawnOnlyWhenTheLinkAsks)
{
    for (const bool asked : {false, true}) {
        g_markersDirty = false;
        g_edMarkersWanted = asked;
        serveLinkWants();
        EXPECT_EQ(g_markersDirty, asked);
        EXPECT_FALSE(g_edMarkersWanted.load());
    }
}

TEST(DraftHolds, BodyCarriesBarsTwinsAndIhpRowsButNoPerNodeRows)
{
    Hold bar;
    bar.id = "B1";
    bar.runways = "09L,27R";
    bar.hasFace = true;
    bar.face = 70.5;
    bar.nodes = {{50.5, 8.25}, {50.5, 8.5}};
    bar.ihpCentre = 0.25;
    Hold twin;
    twin.id = "B1__rev";
    twin.name = "Twin";
    twin.nodes = {{50.5, 8.5}};
    twin.ihpCentre = std::nan("");
    Hold ihp = copyWithoutLights(bar);
    ihp.id = "IHP-B1";
    ihp.perNodeRow = ihp.isIhpRow = true;
    ihp.hasFace = false;
    ihp.runways.clear();
    ihp.ihpCentre = -1;
    Hold rel;
    rel.id = "REL-1";
    rel.perNodeRow = rel.isRel = true;
    EXPECT_EQ(draftHoldsBody(testsupport::holdList(copyWithoutLights(rel))), R"({"holds":[]})");
    EXPECT_EQ(draftHoldsBody(testsupport::holdList(std::move(bar), std::move(rel), std::move(twin), std::move(ihp))),
              R"({"holds":[{"face":70.5,"id":"B1","ihpCentre":0.25,"name":"B1","nodes":[{"lat":50.5,"lon":8.25},)"
              R"({"lat":50.5,"lon":8.5}],"runways":["09L,27R"]},{"id":"B1__rev","name":"Twin","nodes":[{"lat":50.5,)"
              R"("lon":8.5}],"runways":[]},{"id":"IHP-B1","name":"IHP-B1","nodes":[{"lat":50.5,"lon":8.25},)"
              R"({"lat":50.5,"lon":8.5}],"runways":[]}]})");
}
