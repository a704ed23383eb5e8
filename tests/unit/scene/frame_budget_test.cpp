// The largest stop-bar document laid out with Follow the Greens at its bounds (20,000 greens), frame
// by frame through the take-in of a published network, a second one replacing it, a light-band
// switch, a brightness change, the panel's Reload button and an arrival with the largest
// light-string file and manifest: no frame creates or destroys more instances than the slices
// allow, and each ends with exactly the lights it should.
#include "lights_fixture.h"

#include "core/file_ops.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftg/greens.h"
#include "ftg/manifest_view.h"
#include "scenery/durable.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "ftg/strings.h"
#include "file_opens.h"
#include "ftg_network.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "scene/apply_net.h"
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

using namespace lightstest;

namespace {

const char* const kOwn = "DLH4AB";
const char* const kIcao = "ZZZZ";

// Instances one frame may create: a layout slice (a body and a lit instance per light, a whole hold
// beyond it) and the greens' slice (a whole string beyond it).
constexpr std::size_t kMostCreated =
    2 * (kPlaceLightsPerFrame + kMaxLights) + kFtgPlaceLightsPerFrame + kFtgMaxStrLights;
// And destroy: the retired ones' slice, a relight slice and the greens' slice.
constexpr std::size_t kMostDestroyed =
    kRetireInstancesPerFrame + kPlaceLightsPerFrame + kMaxLights + kFtgPlaceLightsPerFrame + kFtgMaxStrLights;

// Every live instance as (family, band, position to the centimetre), counted.
using Light = std::tuple<std::string, std::string, long, long, long>;
std::map<Light, int> lightsNow()
{
    std::map<Light, int> m;
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        std::string family, band;
        if (!xpsim::familyAndBand(i.object, &family, &band))
            family = xpsim::objectFileName(i.object);
        m[{family, band, std::lround(i.x * 100), std::lround(i.y * 100), std::lround(i.z * 100)}] += 1;
    }
    return m;
}

using testsupport::g_mainOpens;
using testsupport::g_otherOpens;

class FrameBudgetTest : public LightsTest {
protected:
    int rev = 0;

    void SetUp() override
    {
        LightsTest::SetUp();
        resetApplyNet();
        g_netLastEpoch = 0;
        xpsim::setFlatTerrain(100.0);
        xpsim::installAirportLights(tree);
        xpsim::setDouble("sim/flightmodel/position/latitude", kLat0);
        xpsim::setDouble("sim/flightmodel/position/longitude", kLon0);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
        xpsim::setInt("xpilot/login/status", 1);
        xpsim::setBytes("xpilot/login/callsign", kOwn);
        xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", 30.0f);
        startEnabled();
        loadObjectsNow();
        g_logLevel = LOG_INFO;  // the layout's DEBUG lines would dominate the run
        g_forceConn = true;
    }
    void TearDown() override
    {
        ftg::g_fileOps = ftg::systemFileOps();
        g_forceConn = false;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            storeFtgDataLocked(NetFtgData{});
            g_ftgSrvStrs.clear();
            g_curIcao.clear();
        }
        LightsTest::TearDown();
        resetApplyNet();
        ftgResetSession();
        ftgResetStrings();
        ftgResetGreens();
    }

    // Frames until the plug-in's work is done (nothing waits, nothing retired is left, no repair or
    // re-probe pass, no green placed or taken away for 30 frames); every frame's creations and
    // destructions within the bounds.
    void framesWithinBudget(const char* what)
    {
        std::set<void*> before;
        for (const xpsim::InstanceInfo& i : xpsim::instances())
            before.insert(i.handle);
        std::size_t greens = ftgnet::greensShown();
        unsigned long long gen = g_ftgGreensGen;
        int same = 0, f = 0;
        // a read on a background thread may take a while on a busy machine: frames go on meanwhile
        for (; f < 3000; ++f) {
            lightFrame();
            std::set<void*> now;
            std::size_t created = 0;
            for (const xpsim::InstanceInfo& i : xpsim::instances()) {
                now.insert(i.handle);
                created += before.count(i.handle) ? 0 : 1;
            }
            const std::size_t destroyed = before.size() + created - now.size();
            ASSERT_LE(created, kMostCreated) << what << ", frame " << f;
            ASSERT_LE(destroyed, kMostDestroyed) << what << ", frame " << f;
            before.swap(now);
            same = ftgnet::greensShown() == greens && g_ftgGreensGen == gen ? same + 1 : 0;
            greens = ftgnet::greensShown();
            gen = g_ftgGreensGen;
            if (f >= 30 && same >= 30 && holdsWaiting() == 0 && retiredLeft() == 0 && !repairPending() &&
                !reprobePending() && !markersPending() && !ftgReseatPending() && replacedObjectsLeft() == 0 &&
                !ftgStringLoadPending() && !g_ftgManifestReading)
                break;
        }
        ASSERT_LT(f, 3000) << what << ": never done";
    }

    void takeIn()
    {
        ftgnet::publishNetwork(kIcao, ++rev);
        ftgnet::storeFtg(kOwn, rev, true, true);
    }

    // Lit instances of a family in a band.
    static std::size_t ofFamily(const std::map<Light, int>& m, const std::string& family, const std::string& band)
    {
        std::size_t n = 0;
        for (const auto& [l, count] : m)
            n += std::get<0>(l) == family && std::get<1>(l) == band ? std::size_t(count) : 0;
        return n;
    }

    // The same lights in another band.
    static std::map<Light, int> inBand(const std::map<Light, int>& m, const std::string& band)
    {
        std::map<Light, int> out;
        for (const auto& [l, count] : m) {
            Light k = l;
            if (!std::get<1>(k).empty())
                std::get<1>(k) = band;
            out[k] += count;
        }
        return out;
    }
};

TEST_F(FrameBudgetTest, TakeInBandSwitchAndReloadStayWithinTheSlicesAndEndWithTheExpectedLights)
{
    ftgnet::publishLargestDocument(kIcao, 0);
    framesWithinBudget("the document's layout");
    ftgnet::storeFtg(kOwn, rev, false, false);
    framesWithinBudget("the session's start");
    ASSERT_EQ(g_ftgSess.load(), 2);
    const std::map<Light, int> holdsOnly = lightsNow();

    takeIn();
    framesWithinBudget("the network's take-in");
    ASSERT_TRUE(g_ftgStrsSrv);
    EXPECT_EQ(ftgnet::greensShown(), std::size_t(kFtgMaxAirportLights)) << "the airport's cap of greens";
    const std::map<Light, int> day = lightsNow();
    EXPECT_EQ(ofFamily(day, "ftg_green", "day"), std::size_t(kFtgMaxAirportLights));

    // a new revision of the network while 20,000 greens show: the old ones go in slices
    takeIn();
    framesWithinBudget("a second network's take-in");
    EXPECT_EQ(lightsNow(), day) << "the same network again: the same lights";

    xpsim::setFloat("sim/graphics/scenery/sun_pitch_degrees", -20.0f);
    framesWithinBudget("the band switch");
    const std::map<Light, int> night = lightsNow();
    EXPECT_EQ(ofFamily(night, "ftg_green", "day"), 0u);
    EXPECT_EQ(ofFamily(night, "stopbar_light", "day"), 0u);
    EXPECT_EQ(night, inBand(day, "night")) << "every light of the day band again in the night band";

    enqueue(manualReloadJob);
    framesWithinBudget("the Reload button");
    EXPECT_TRUE(xpsim::instances().empty()) << "the airport forgotten, every light gone";
    EXPECT_TRUE(g_forceRepoll.exchange(false)) << "the airport asked for again";
    // the service answers again
    ftgnet::publishLargestDocument(kIcao, 0);
    framesWithinBudget("the document after the reload");
    EXPECT_EQ(lightsNow(), inBand(holdsOnly, "night"));
    ftgnet::storeFtg(kOwn, rev, true, true);
    ftgnet::publishNetwork(kIcao, rev);
    framesWithinBudget("the greens after the reload");
    EXPECT_EQ(lightsNow(), night) << "exactly the lights from before the reload";
}

// A brightness change with 20,000 greens and the largest document: the new objects load first, the
// holds are relit and the greens placed again in slices, and the old objects go once nothing of them
// is left (xpsim records a release under live instances).
TEST_F(FrameBudgetTest, ABrightnessChangeRelightsInSlicesAndReleasesTheOldObjectsLast)
{
    ftgnet::publishLargestDocument(kIcao, 0);
    framesWithinBudget("the document's layout");
    ftgnet::storeFtg(kOwn, rev, false, false);
    takeIn();
    framesWithinBudget("the network's take-in");
    ASSERT_EQ(ftgnet::greensShown(), std::size_t(kFtgMaxAirportLights));
    const std::map<Light, int> before = lightsNow();
    const XPLMObjectRef oldGreen = g_objFtg[g_band], oldBar = g_objGlow[g_band];

    g_dayPct = g_dayPct > 50 ? g_dayPct - 10 : g_dayPct + 10;
    enqueue(relightJob);
    framesWithinBudget("the brightness change");
    EXPECT_NE(g_objFtg[g_band], oldGreen);
    EXPECT_NE(g_objGlow[g_band], oldBar);
    EXPECT_EQ(lightsNow(), before) << "every light again, in its place";
    std::size_t onNew = 0;
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        onNew += i.objectHandle == g_objFtg[g_band] || i.objectHandle == g_objGlow[g_band] ? 1 : 0;
    EXPECT_EQ(onNew, ofFamily(before, "ftg_green", "day") + ofFamily(before, "stopbar_light", "day"));
    EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
}

// The arrival at an airport whose light-string file and manifest are at their bounds: both are read
// on background threads, no frame opens either, every frame's instance work stays within the
// slices, and the greens of the session afterwards are exactly the network's.
TEST_F(FrameBudgetTest, TheLargestLightStringFileAndManifestAreReadOffTheFrames)
{
    const std::size_t fileBytes = ftgnet::writeLightStringFile(tree.pluginDir, kIcao);
    ASSERT_GT(fileBytes, std::size_t(4u << 20));
    ASSERT_LE(fileBytes, std::size_t(8u << 20));
    const std::size_t manifestBytes = ftgnet::writeManifest(tree.pluginDir, (4u << 20) - (256u << 10), kIcao);
    ASSERT_GT(manifestBytes, kFtgManifestInlineBytes);
    ASSERT_LE(manifestBytes, ftg::kManifestMaxBytes);
    // written a while ago, as the launcher's manifest is (one of this second may be read again)
    std::filesystem::last_write_time(tree.pluginDir + "/ftg_manifest.json",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    testsupport::countOpens({"ftg_lights_", "ftg_manifest.json"});

    ftgnet::publishLargestDocument(kIcao, 0);
    framesWithinBudget("the arrival");
    EXPECT_EQ(g_mainOpens.load(), 0) << "no frame opened the light-string file or the manifest";
    EXPECT_EQ(g_otherOpens.load(), 2) << "each read once, off the main thread";
    ASSERT_EQ(g_ftgStrs.size(), std::size_t(kFtgMaxStrings));
    EXPECT_FALSE(g_ftgStrsSrv);
    EXPECT_EQ(g_ftgStrs.front().name, "L0");
    EXPECT_EQ(g_ftgStrs.front().pts.size(), 20u);
    EXPECT_TRUE(g_ftgLauncherOwns) << "the manifest's record of the airport";
    const std::map<Light, int> holdsOnly = lightsNow();
    EXPECT_EQ(ofFamily(holdsOnly, "ftg_green", "day"), 0u) << "local strings light nothing";

    ftgnet::storeFtg(kOwn, rev, false, false);
    takeIn();
    framesWithinBudget("the network's take-in after the local strings");
    ASSERT_TRUE(g_ftgStrsSrv);
    const std::map<Light, int> after = lightsNow();
    EXPECT_EQ(ofFamily(after, "ftg_green", "day"), std::size_t(kFtgMaxAirportLights));
    std::map<Light, int> rest = after;
    for (auto it = rest.begin(); it != rest.end();)
        it = std::get<0>(it->first) == "ftg_green" ? rest.erase(it) : std::next(it);
    EXPECT_EQ(rest, holdsOnly) << "the document's lights as they were";
    EXPECT_EQ(g_mainOpens.load(), 0);
}

}  // namespace
