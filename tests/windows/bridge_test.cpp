// The xPilot bridge installer of the Windows build: its four answers, the comparison of the
// shipped and the installed DLL, the copy refused while another process holds the DLL, the panel
// block and the one check after start.
#include "ftg/background_ops.h"
#include "ftg/xpilot_bridge.h"
#include "ftg/bridge_installer.h"
#include "scenery/durable.h"
#include "ui/bridge_block.h"
#include "ui_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::PanelTest;
using testsupport::TempDir;

namespace {
// The answer installXpilotBridge gives when the copy lands; the panel tests also expect it as
// ftgStatus after a click.
constexpr const char* kInstalled = "installed - RESTART xPilot (it scans for plugins only at startup)";
constexpr const char* kCopyFailed = "copy failed - is xPilot running? close it and try again";

// Folder of the running test executable, cut at its last slash or backslash; the fake bridge DLLs
// are looked for beside it.
std::string exeDir()
{
    char p[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, p, MAX_PATH);
    const std::string s(p);
    return s.substr(0, s.find_last_of("\\/"));
}

// Build 1 and build 2 are the two fake DLLs used here; InstallerAnswersInstallsAndUpdates asserts
// they have the same size.
std::string fakeBridge(int build)
{
    return exeDir() + "\\fake_bridge_" + std::to_string(build) + ".dll";
}

// A copy stamped a little later each time, as a newer build would be: the comparison is redone
// only when a size or a time changed.
void put(const std::string& from, const std::string& to)
{
    // Grows by one on each call, so each copy is stamped two seconds further past the clock than
    // the one before: the third call sets now + 6 s. Successive copies thus never share a time,
    // even within one clock tick.
    static int later = 0;
    // The parent folder is made first, so a DLL can be shipped before the plug-in's xpilot-bridge
    // folder exists.
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::file_time_type::clock::now() + std::chrono::seconds(++later * 2));
}

// Another process that has the DLL loaded (as a running xPilot has its plug-ins) until released.
struct DllHolder {
    PROCESS_INFORMATION pi{};
    HANDLE toChild = nullptr;
    bool held = false;

    // Starts this same executable with --hold and the DLL, its standard input and output on pipes,
    // and blocks until the child prints its first line.
    explicit DllHolder(const std::string& dll)
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead = nullptr, outRead = nullptr, outWrite = nullptr;
        // The child reads inRead; the parent keeps toChild, whose close later ends the child's
        // input.
        CreatePipe(&inRead, &toChild, &sa, 0);
        CreatePipe(&outRead, &outWrite, &sa, 0);
        // The parent's ends are made non-inheritable, so the child does not hold the write end of
        // its own input, which would keep its read from ever reaching end of file.
        SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string cmd = "\"" + std::string(self) + "\" --hold \"" + dll + "\"";
        // Inheritance is on (TRUE) so the child receives the pipe ends set in si.
        if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            char buf[32] = {};
            DWORD got = 0;
            // One read waits for the child's line; "not loaded", or a process that never started,
            // leaves held false.
            ReadFile(outRead, buf, sizeof buf - 1, &got, nullptr);  // "held" once the DLL is loaded
            // rfind at position 0 is a prefix test; buf stays NUL-terminated because at most 31
            // bytes are read.
            held = std::string(buf).rfind("held", 0) == 0;
        }
        // The child's ends are closed in the parent once it runs; outRead too, as only the one
        // line is ever read.
        CloseHandle(inRead);
        CloseHandle(outWrite);
        CloseHandle(outRead);
    }
    ~DllHolder()
    {
        CloseHandle(toChild);  // the holder's input ends: it exits and the DLL is released
        if (pi.hProcess) {
            // The wait is bounded to five seconds so a stuck holder cannot hang the test.
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

// Opens made through countingOpen; a test puts it into ftg::g_fileOps.open to see when the
// comparison reads file contents.
int g_opens = 0;
std::FILE* countingOpen(const char* path, const char* mode)
{
    ++g_opens;
    return std::fopen(path, mode);
}

// Each test gets fresh LOCALAPPDATA and APPDATA folders, so the installed DLL and the bridge's
// status file land in temporary folders.
class BridgeTest : public PanelTest {
protected:
    TempDir local, roaming;
    void SetUp() override
    {
        PanelTest::SetUp();
        _putenv_s("LOCALAPPDATA", local.str().c_str());
        _putenv_s("APPDATA", roaming.str().c_str());
        // The cached comparison and the status line are cleared so nothing from an earlier test
        // answers here.
        resetBridgeCache();
        ftgSetStatus("");
    }
    void TearDown() override
    {
        PanelTest::TearDown();
        // Puts the real file operations back after a test replaced open with countingOpen.
        ftg::g_fileOps = ftg::systemFileOps();
        _putenv_s("LOCALAPPDATA", "");
        _putenv_s("APPDATA", "");
    }
    // Where the plug-in keeps the DLL it ships; put places the fake builds here.
    std::string shipped() const { return tree.pluginDir + "/xpilot-bridge/StoplumeXPilotBridge.dll"; }
    bool hasItem(const std::string& label)
    {
        imgui_items::Item it;
        return imgui_items::find(xpimgui::detail::panelContext(), label, &it);
    }
};
}  // namespace

TEST_F(BridgeTest, InstallerAnswersInstallsAndUpdates)
{
    startPlugin(false);
    EXPECT_EQ(bridgeDstPath(), local.str() + "/org.vatsim.xpilot/Plugins/StoplumeXPilotBridge.dll");
    // Nothing is shipped yet, so the first answer names the missing bridge.
    EXPECT_EQ(installXpilotBridge(), "the bridge is not in this build (dotnet was missing when it was packaged)");
    put(fakeBridge(1), shipped());
    // Without LOCALAPPDATA the plugin folder is empty and the installer gives the by-hand answer
    // even on Windows.
    _putenv_s("LOCALAPPDATA", "");
    EXPECT_EQ(xpilotPluginsDir(), "");
    EXPECT_EQ(installXpilotBridge(), "xPilot's plugin folder is only known on Windows - install the DLL by hand");
    _putenv_s("LOCALAPPDATA", local.str().c_str());

    EXPECT_FALSE(bridgeInstalled());
    EXPECT_FALSE(bridgeCurrent());
    EXPECT_EQ(installXpilotBridge(), kInstalled);  // both folders made on the way
    EXPECT_TRUE(bridgeInstalled());
    EXPECT_TRUE(bridgeCurrent());
    EXPECT_TRUE(ftg::sameContent(shipped(), bridgeDstPath()));
    // The copy went through a .stoplume-part file that is gone once it lands.
    EXPECT_FALSE(ftg::fileExists(bridgeDstPath() + ".stoplume-part"));

    // A newer build of the same size: "an older copy", until it is updated.
    ASSERT_EQ(fs::file_size(fakeBridge(1)), fs::file_size(fakeBridge(2)));
    // A later time on the shipped copy forces the comparison again; with equal sizes only the
    // bytes tell the builds apart.
    put(fakeBridge(2), shipped());
    EXPECT_TRUE(bridgeInstalled());
    EXPECT_FALSE(bridgeCurrent());
    EXPECT_EQ(installXpilotBridge(), kInstalled);
    EXPECT_TRUE(bridgeCurrent());
}

TEST_F(BridgeTest, ADifferentSizeIsOlderWithoutReadingEitherFile)
{
    startPlugin(false);
    put(fakeBridge(1), shipped());
    fs::create_directories(xpilotPluginsDir());
    // A 13-byte file, a different size from the fake DLL.
    std::ofstream(bridgeDstPath(), std::ios::binary) << "an old bridge";
    // Counting starts after the files are written, so only the comparison's opens are counted.
    ftg::g_fileOps.open = countingOpen;
    g_opens = 0;
    EXPECT_FALSE(bridgeCurrent());
    EXPECT_EQ(g_opens, 0);
    // Same size, other bytes: both are read once; the unchanged pair is then answered from the cache.
    put(fakeBridge(2), bridgeDstPath());
    // One open for each of the two files.
    EXPECT_FALSE(bridgeCurrent());
    EXPECT_EQ(g_opens, 2);
    // Nothing changed since, so the answer comes without opening either file again.
    EXPECT_FALSE(bridgeCurrent());
    EXPECT_EQ(g_opens, 2);
}

TEST_F(BridgeTest, CopyFailsWhileAnotherProcessHoldsTheInstalledDll)
{
    startPlugin(false);
    put(fakeBridge(1), shipped());
    ASSERT_EQ(installXpilotBridge(), kInstalled);
    // A newer shipped build, so the next install must replace the installed file.
    put(fakeBridge(2), shipped());
    {
        // The holder's scope ends before the last install, releasing the DLL.
        DllHolder xpilot(bridgeDstPath());
        ASSERT_TRUE(xpilot.held);
        EXPECT_EQ(installXpilotBridge(), kCopyFailed);
        EXPECT_TRUE(ftg::sameContent(fakeBridge(1), bridgeDstPath())) << "the installed copy is left as it was";
        EXPECT_FALSE(ftg::fileExists(bridgeDstPath() + ".stoplume-part"));
    }
    EXPECT_EQ(installXpilotBridge(), kInstalled);  // once xPilot is closed
    EXPECT_TRUE(bridgeCurrent());
}

TEST(BridgeLine, StatusLineAndButtonByState)
{
    // Inputs to bridgeLine and the expected status, button label and active flag; an empty label
    // means no button.
    struct Case {
        bool installed, current, alive;
        std::string status, button;
        bool active;
    };
    const Case cases[] = {
        {true, true, true, "xPilot bridge: active", "", true},
        {true, true, false, "xPilot bridge: installed - restart xPilot to load it", "", false},
        {true, false, false, "xPilot bridge: an older copy is installed", "Update the bridge", false},
        {false, false, false, "xPilot bridge is not installed", "Install xPilot bridge", false},
    };
    for (const Case& c : cases) {
        const BridgeLine l = bridgeLine(c.installed, c.current, c.alive);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.button, c.button);
        EXPECT_EQ(l.active, c.active) << c.status;
    }
    // The Install button is 200 wide, the Update button 180.
    EXPECT_EQ(bridgeLine(false, false, false).buttonWidth, 200);
    EXPECT_EQ(bridgeLine(true, false, false).buttonWidth, 180);
}

TEST_F(BridgeTest, TheBridgeIsAliveOnceItsStatusFileHasATime)
{
    startPlugin(false);
    // The bridge's status file is read from APPDATA/Stoplume/xpilot.json.
    const std::string dir = roaming.str() + "/Stoplume";
    fs::create_directories(dir);
    struct Case {
        const char* text;
        bool alive, canReconnect;
    };
    // Alive only when ts is a nonzero number; canReconnect counts only as a JSON boolean, and a
    // number there makes the whole file not alive, as do a string ts, an array and truncated JSON.
    const Case cases[] = {
        {R"({"ts": 1700000000, "canReconnect": true})", true, true},
        {R"({"ts": 1700000000})", true, false},
        {R"({"ts": 0, "canReconnect": true})", false, false},
        {R"({"ts": "1700000000"})", false, false},
        {R"({"ts": 1700000000, "canReconnect": 1})", false, false},
        {R"([1700000000])", false, false},
        {"{\"ts\": 17", false, false},
    };
    for (const Case& c : cases) {
        std::ofstream(dir + "/xpilot.json") << c.text;
        // Starts false in each round, so the cases expecting false hold whether or not the call
        // writes it.
        bool can = false;
        EXPECT_EQ(xpilotBridgeAlive(&can), c.alive) << c.text;
        EXPECT_EQ(can, c.canReconnect) << c.text;
    }
    fs::remove(dir + "/xpilot.json");
    // With no file the bridge is not alive, and a null out-parameter is accepted.
    EXPECT_FALSE(xpilotBridgeAlive(nullptr));
}

TEST_F(BridgeTest, PanelBlockInstallsAndUpdatesOnlyWithXpilotPresent)
{
    put(fakeBridge(1), shipped());
    // Without this dataref xPilot counts as absent and the block is not drawn.
    xpsim::removeDataRef("xpilot/login/status");
    startPlugin(true);
    recordItems();
    EXPECT_FALSE(hasItem("Install xPilot bridge")) << "no block without xPilot in the simulator";

    // The login status dataref makes xPilot present; two frames run before the button is looked
    // for.
    xpsim::setInt("xpilot/login/status", 0);
    xpsim::runFrames(2);
    ASSERT_TRUE(clickItem("Install xPilot bridge"));
    EXPECT_EQ(ftgStatus(), kInstalled);
    xpsim::runFrame();
    EXPECT_FALSE(hasItem("Install xPilot bridge"));
    EXPECT_FALSE(hasItem("Update the bridge"));
    EXPECT_TRUE(bridgeCurrent());

    // A newer shipped build turns the button into Update.
    put(fakeBridge(2), shipped());
    xpsim::runFrames(2);
    ASSERT_TRUE(clickItem("Update the bridge"));
    EXPECT_EQ(ftgStatus(), kInstalled);
    EXPECT_TRUE(bridgeCurrent());
    stopClean();
}

TEST_F(BridgeTest, StartupCheckOpensThePanelOnceAfterTenSeconds)
{
    put(fakeBridge(1), shipped());
    xpsim::setInt("xpilot/login/status", 0);
    startPlugin(false);
    const std::string line =
        "xPilot bridge is not installed - opened the panel so it can be installed before a reload needs it";
    auto lines = [&] {
        int n = 0;
        for (const std::string& t : xpsim::logTexts())
            n += t.find(line) != std::string::npos ? 1 : 0;
        return n;
    };
    // Eighteen frames of 0.5 s reach 9 s, still before the check.
    xpsim::runFrames(18, 0.5f);  // 9 s
    EXPECT_FALSE(xpimgui::visible());
    // Four more frames reach 11 s, past ten seconds.
    xpsim::runFrames(4, 0.5f);
    EXPECT_TRUE(xpimgui::visible());
    EXPECT_EQ(lines(), 1);
    xpimgui::toggle();  // the user closes it, still without the bridge
    // Twenty more seconds pass without the panel reopening or a second log line.
    xpsim::runFrames(40, 0.5f);
    EXPECT_FALSE(xpimgui::visible());
    EXPECT_EQ(lines(), 1);
    stopClean();
}

TEST_F(BridgeTest, StartupCheckStaysQuietWithoutLocalAppDataOrXpilot)
{
    put(fakeBridge(1), shipped());
    // Without LOCALAPPDATA the check stays silent for 15 s: no panel, no line naming the bridge.
    _putenv_s("LOCALAPPDATA", "");
    xpsim::setInt("xpilot/login/status", 0);
    startPlugin(false);
    xpsim::runFrames(30, 0.5f);
    EXPECT_FALSE(xpimgui::visible());
    for (const std::string& t : xpsim::logTexts())
        EXPECT_EQ(t.find("xPilot bridge"), std::string::npos) << t;
    stopClean();
}
