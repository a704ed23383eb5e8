// A simulator tree with the shipped resources and the installation's airport lights, a plug-in
// started in it with its light state reset, and the holds of a small airport built in the test.
#pragma once
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/glow_files.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "lights/placement.h"
#include "sim_fixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lightstest {

namespace fs = std::filesystem;

// The airport's reference point; metres are converted with xpsim's sphere.
constexpr double kLat0 = 50.0, kLon0 = 8.0;

inline GeoPt at(double northM, double eastM)
{
    const double deg = xpsim::metresNorthToDegrees(1.0);
    return {kLat0 + northM * deg, kLon0 + eastM * deg / std::cos(kLat0 * M_PI / 180.0)};
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string testOut(const std::string& name)
{
    std::string dir = std::string(STOPLUME_TEST_OUT) + "/lights";
    fs::create_directories(dir);
    return dir + "/" + name;
}

class LightsTest : public testsupport::SimTest {
protected:
    std::string res;  // the plug-in's resources/ folder in the tree

    void SetUp() override
    {
        testsupport::SimTest::SetUp();
        res = tree.pluginDir + "/resources/";
        for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources")) {
            std::string ext = e.path().extension().string();
            if (ext == ".obj" || ext == ".png")
                fs::copy_file(e.path(), res + e.path().filename().string(), fs::copy_options::overwrite_existing);
        }
        resetPluginLightState();
        testsupport::writeLinkOffSettings(tree, "\"log_level\": 0");  // the cases read DEBUG lines
        g_logLevel = LOG_DEBUG;
    }

    // Every case ends with a stop that must leave nothing behind and break no rule.
    void TearDown() override
    {
        if (xpsim::started())
            stopClean();
        testsupport::SimTest::TearDown();
        g_holds.clear();
        resetPluginLightState();
        g_logLevel = LOG_INFO;
    }

    static void resetPluginLightState()
    {
        g_holds.clear();
        g_band = 0;
        g_upTime = 0;
        g_objReady = false;
        g_glowGen = 0;
        g_glowSig.clear();
        g_vatsimConn = false;
        g_forceConn = false;
        g_contribMode = false;
        resetSettings();
        g_objFixture = g_objFixtureBidi = g_objFixtureHidden = g_objFtgCover = nullptr;
        g_objSimCtrGG = g_objSimCtrYY = g_objSimCtrGUni = g_objSimCtrYUni = nullptr;
        g_objSimHoldY = g_objSimHoldY1 = g_objSimHoldY2 = g_objIhp = nullptr;
        g_objNode = g_objNodeBig = g_objNodeAmber = nullptr;
        for (XPLMObjectRef* fam : {g_objGlow, g_objRel, g_objFtg, g_objLeadAmb})
            for (int b = 0; b < 3; ++b)
                fam[b] = nullptr;
    }

    void lightFrame(float dt = 1.0f / 60.0f) { xpsim::runFrame(dt); }
    void lightFrames(int n) { xpsim::runFrames(n); }
    // Runs frames until the deferred object load has laid every hold out.
    void loadObjectsNow()
    {
        for (int i = 0; i < 400 && !g_objReady; ++i)
            lightFrame();
        ASSERT_TRUE(g_objReady);
    }

    bool logHas(const std::string& part)
    {
        for (const std::string& l : xpsim::logTexts())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    int logCount(const std::string& part)
    {
        int n = 0;
        for (const std::string& l : xpsim::logTexts())
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    Hold* hold(const std::string& id)
    {
        for (Hold& h : g_holds)
            if (h.id == id)
                return &h;
        return nullptr;
    }
};

}  // namespace lightstest
