// A started plug-in in xpsim with one lit airport in a custom pack, and the waits and fakes that
// the background-operation tests share.
#pragma once
#include "scenery_fixture.h"
#include "tree_snapshot.h"
#include "core/log.h"
#include "ftg/background_ops.h"
#include "ftg/greens.h"
#include "ftg/strings.h"
#include "wait.h"

#include <algorithm>

namespace opstest {

using namespace scenerytest;

// EDDF with one named centreline run along its taxiway B, which a cut takes.
inline std::string litAirport(const char* eol = "\n")
{
    const std::vector<std::string> rows = {
        "I", "1200 Generated", "", "1 1300 1 0 EDDF Frankfurt", "120 B", "111 " + at(0, 0) + " 101",
        "111 " + at(0, 30) + " 101", "115 " + at(0, 60), "1201 " + at(0, -10) + " both 0", "1201 " + at(0, 70) + " both 1",
        "1202 0 1 twoway taxiway B", "99"};
    std::string s;
    for (const auto& r : rows)
        s += r + eol;
    return s;
}

inline void waitWhileBusy()
{
    EXPECT_TRUE(testsupport::waitUntil([] { return !g_ftgBusy.load(); }, "the scenery operation to end"));
    ftgJoinOp();
    flushLogQueue();
}

inline bool logHas(const std::string& text)
{
    const auto t = xpsim::logTexts();
    return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

inline int logCount(const std::string& text)
{
    const auto t = xpsim::logTexts();
    return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

class FtgTest : public testsupport::SimTest {
protected:
    std::string file, original;
    // The operations and the running plug-in touch the airport's apt.dat, its backup and mark,
    // the plug-in's own records and the log; every other file of the tree stays as it was.
    testsupport::TreeSnapshot snap;
    void SetUp() override
    {
        SimTest::SetUp();
        writeFile(tree.pluginDir + "/resources/settings.json", R"({"server_enabled": false, "log_level": 0})");
        writeFile(tree.root + "/Custom Scenery/scenery_packs.ini",
                  "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Frankfurt Pack/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n");
        file = tree.root + "/Custom Scenery/Frankfurt Pack/Earth nav data/apt.dat";
        setAirport(litAirport());
        g_ftgOps = sceneryOperations();
        g_ftgBusy.store(false);
        g_ftgStateDirty.store(false);
        g_ftgNeedReload.store(false);
        g_ftgStrsDirty.store(false);
        g_ftgOpVatWasOn = false;
        ftgSetStatus("");
        const std::string apt = "Custom Scenery/Frankfurt Pack/Earth nav data/apt.dat";
        const std::string own = "Resources/plugins/Stoplume/";
        snap.take(tree.root);
        snap.mayChange(apt).mayChange(apt + ".stoplume-orig").mayChange(apt + ".stoplume-cut").mayChange("Log.txt");
        snap.mayChange(own + "ftg_manifest.json").mayChange(own + "ftg_inflight.json").mayChange(own + "ftg_lights_*");
    }
    void TearDown() override
    {
        waitWhileBusy();
        g_ftgOps = sceneryOperations();
        SimTest::TearDown();
        snap.check();
    }
    void setAirport(const std::string& text)
    {
        writeFile(file, text);
        original = text;
    }
    std::string manifestPath() const { return tree.pluginDir + "/ftg_manifest.json"; }
    nlohmann::json manifest() const { return ftg::loadManifest(tree.pluginDir); }
};

}  // namespace opstest
