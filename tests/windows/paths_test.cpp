// Folders named beyond ASCII: the simulator hands every path over as UTF-8, and the Windows build
// must reach the files under them (the settings, the scenery surgery and the bridge install).
// Also the refused replace that says whether another program holds the file or access is denied.
#include "core/log.h"
#include "core/native_path.h"
#include "core/settings.h"
#include "ftg/bridge_installer.h"
#include "scenery/durable.h"
#include "scenery/surgery.h"
#include "sim_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using testsupport::SimTest;

namespace {
const std::string kUser = "J\xc3\xbcrgen";                       // ü
const std::string kPack = "A\xc3\xa9roport \xe6\x9d\xb1\xe4\xba\xac";  // é and a CJK name
const std::string kLocal = "Local \xe6\x97\xa5\xe6\x9c\xac";      // CJK

void writeU8(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

std::string readU8(const std::string& path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string exeDir()
{
    wchar_t p[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    const std::string s = narrow(p);
    return s.substr(0, s.find_last_of("\\/"));
}

// A named centreline run with its lights along a taxi route, which the cut takes.
const char* kAptDat =
    "I\n1200 Generated\n\n"
    "1 1487 1 0 EDDM Munich\n"
    "1302 icao_code EDDM\n"
    "120 A centreline\n"
    "111 48.350000 11.780000 51 101\n"
    "112 48.350000 11.780270 48.350045 11.780406 1 101\n"
    "116 48.350000 11.780811 48.349955 11.780946 1 101\n"
    "1200\n"
    "1201 48.350000 11.779865 both 0 n0\n"
    "1201 48.350000 11.781082 both 1 n1\n"
    "1202 0 1 twoway taxiway_E A\n"
    "99\n";

class NonAsciiPaths : public SimTest {
protected:
    std::string local;
    void SetUp() override
    {
        SimTest::SetUp();
        std::string base = dir.path.u8string();
        std::replace(base.begin(), base.end(), '\\', '/');
        tree = xpsim::makeTree(base + "/" + kUser + "/X-Plane 12");
        testsupport::writeLinkOffSettings(tree);
        local = base + "/" + kUser + "/AppData/" + kLocal;
        fs::create_directories(fs::u8path(local));
        _wputenv_s(L"LOCALAPPDATA", widen(local).c_str());
        resetBridgeCache();
    }
    void TearDown() override
    {
        SimTest::TearDown();
        _wputenv_s(L"LOCALAPPDATA", L"");
    }
};
}  // namespace

TEST_F(NonAsciiPaths, SettingsSurgeryAndBridgeInstallReachTheirFiles)
{
    ASSERT_NE(tree.pluginDir.find(kUser), std::string::npos);
    startEnabled();
    EXPECT_FALSE(g_serverOn.load()) << "the settings file under the folder was read at start";
    const std::string settings = tree.pluginDir + "/resources/settings.json";
    g_logLevel = 0;
    saveSettings();
    g_logLevel = 1;
    saveSettings();
    EXPECT_NE(readU8(settings).find("\"log_level\": 1"), std::string::npos) << readU8(settings);
    for (const std::string& t : xpsim::logTexts())
        EXPECT_EQ(t.find("could not save settings.json"), std::string::npos) << t;

    // A suppress and a restore in a scenery pack named beyond ASCII.
    const std::string apt = tree.root + "/Custom Scenery/" + kPack + "/Earth nav data/apt.dat";
    writeU8(apt, kAptDat);
    writeU8(tree.root + "/Custom Scenery/scenery_packs.ini",
            "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/" + kPack + "/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n");
    ftg::OpResult r = ftg::suppress(tree.root + "/", "EDDM", tree.pluginDir, ftg::scanScope());
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.file, apt);
    EXPECT_EQ(r.msg.rfind("suppressed", 0), 0u) << r.msg;
    EXPECT_NE(readU8(apt), kAptDat) << "the cut landed";
    EXPECT_EQ(readU8(apt + ".stoplume-orig"), kAptDat);
    std::string recorded;
    EXPECT_EQ(ftg::stateFor("EDDM", tree.pluginDir, recorded), 1);
    EXPECT_EQ(recorded, apt);
    r = ftg::restoreFile(recorded, tree.pluginDir, false);
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(readU8(apt), kAptDat);
    EXPECT_FALSE(fs::exists(fs::u8path(apt + ".stoplume-orig")));

    // The bridge, shipped in the plug-in's folder and installed under LOCALAPPDATA.
    fs::create_directories(fs::u8path(tree.pluginDir + "/xpilot-bridge"));
    fs::copy_file(fs::u8path(exeDir() + "/fake_bridge_1.dll"), fs::u8path(bridgeSrcPath()));
    EXPECT_EQ(bridgeDstPath(), local + "/org.vatsim.xpilot/Plugins/StoplumeXPilotBridge.dll");
    EXPECT_EQ(installXpilotBridge(), "installed - RESTART xPilot (it scans for plugins only at startup)");
    EXPECT_TRUE(fs::exists(fs::u8path(bridgeDstPath())));
    EXPECT_TRUE(bridgeInstalled());
    EXPECT_TRUE(bridgeCurrent());
    stopClean();
}

// A target this user may not replace (here a folder in its place; Wine replaces read-only files)
// is not waited for and not blamed on another program.
TEST_F(NonAsciiPaths, ATargetThatCannotBeReplacedIsDeniedNotHeld)
{
    startEnabled();
    const std::string src = tree.pluginDir + "/new.dll", dst = local + "/" + kUser + ".dll";
    writeU8(src, "new bytes");
    fs::create_directories(fs::u8path(dst));
    EXPECT_FALSE(ftg::copyFile(src, dst));
    EXPECT_FALSE(ftg::lastFileFault().held);
    EXPECT_EQ(ftg::lastFileFault().text, "cannot move " + dst + ".stoplume-part over " + dst + ": " +
                                             winErrorText(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(fs::u8path(dst)));
    EXPECT_FALSE(fs::exists(fs::u8path(dst + ".stoplume-part")));

    // The installer names the file and the reason instead of asking to close xPilot.
    fs::create_directories(fs::u8path(tree.pluginDir + "/xpilot-bridge"));
    fs::copy_file(fs::u8path(exeDir() + "/fake_bridge_1.dll"), fs::u8path(bridgeSrcPath()));
    fs::create_directories(fs::u8path(bridgeDstPath()));
    EXPECT_EQ(installXpilotBridge(), "copy failed - cannot move " + bridgeDstPath() + ".stoplume-part over " +
                                         bridgeDstPath() + ": " + winErrorText(ERROR_ACCESS_DENIED));
    stopClean();
}
