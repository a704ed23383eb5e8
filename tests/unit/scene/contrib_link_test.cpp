// The contribution link's main-thread side on xpsim: what the network thread's link asks for is
// done by the next frames, and nothing when it asks for nothing.
#include "editing_fixture.h"

#include "scene/contrib_link.h"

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
