// The background scan, suppress and restore as the session, the panel and the card start them, and
// the stop and disable that wait for them, on a started plug-in in xpsim.
#include "core/settings.h"
#include "core/vatsim.h"
#include "ops_fixture.h"
#include "plugin/lifecycle.h"

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace opstest;

namespace {

// A suppress that holds until the test lets it go, then cuts for real.
std::atomic<bool> s_release{false};
ftg::OpResult heldSuppress(const std::string& root, const std::string& icao, const std::string& dir,
                           const ftg::SuppressScope& scope)
{
    testsupport::waitUntil([] { return s_release.load(); }, "the test to let the suppress go");
    return ftg::suppress(root, icao, dir, scope);
}

ftg::OpResult throwingExtract(const std::string&, const std::string&, const std::string&)
{
    throw std::runtime_error("disk on fire");
}
ftg::OpResult throwingSuppress(const std::string&, const std::string&, const std::string&, const ftg::SuppressScope&)
{
    throw 42;
}

// Lets a held suppress go after a delay, from another thread.
struct ReleaseLater {
    std::thread t;
    explicit ReleaseLater(int ms)
        : t([ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              s_release.store(true);
          })
    {
    }
    ~ReleaseLater() { t.join(); }
};


// Opens of the active apt.dat until its cut mark is first read (the step before the backup), and
// the operation's note at that moment.
std::string s_aptDat, s_note, s_noteAtMark;
int s_aptDatOpens = 0;
bool s_markRead = false;
std::FILE* openCountingUntilMark(const char* path, const char* mode)
{
    const std::string p = path;
    if (!s_markRead && p == s_aptDat)
        ++s_aptDatOpens;
    if (!s_markRead && p == s_aptDat + ".stoplume-cut") {
        s_markRead = true;
        s_noteAtMark = readFile(s_note);
    }
    return ftg::systemFileOps().open(path, mode);
}
}  // namespace

class BackgroundOps : public FtgTest {
protected:
    void SetUp() override
    {
        FtgTest::SetUp();
        s_release.store(false);
        xpsim::start();
    }
    void TearDown() override
    {
        s_release.store(true);
        FtgTest::TearDown();
    }
};

TEST_F(BackgroundOps, ScanSuppressAndRestoreReportTheirResults)
{
    ASSERT_TRUE(ftgKickScan("EDDF"));
    waitWhileBusy();
    const std::string scan = ftgStatus();
    EXPECT_EQ(scan.rfind("scan: captured 1 NETWORK string(s)", 0), 0u) << scan;
    EXPECT_EQ(scan.substr(scan.size() - file.size() - 4), "  [" + file + "]");
    EXPECT_TRUE(g_ftgStrsDirty.exchange(false));
    EXPECT_TRUE(g_ftgStateDirty.exchange(false));
    EXPECT_FALSE(g_ftgNeedReload.load());
    EXPECT_TRUE(logHas("[INFO] FTG scan EDDF: captured 1 NETWORK string(s)"));

    g_ftgSuppressTolM = 12.9;
    g_vatsimConn.store(true);
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    g_vatsimConn.store(false);
    EXPECT_TRUE(g_ftgOpVatWasOn);
    waitWhileBusy();
    EXPECT_EQ(ftgStatus(), "suppressed (1 string(s) captured, length-preserving blank, backup: .stoplume-orig)");
    EXPECT_TRUE(logHas("[DEBUG] FTG suppress: reference network 0 edge(s), tolerance 12 m - falling back to the "
                       "scenery's own routing graph"));
    EXPECT_TRUE(logHas("[INFO] FTG suppress EDDF: suppressed (1 string(s)"));
    EXPECT_TRUE(logHas("[DEBUG] FTG suppress EDDF: ")) << "the classification's trace lines";
    EXPECT_TRUE(g_ftgNeedReload.exchange(false));
    EXPECT_TRUE(g_ftgStrsDirty.exchange(false));
    EXPECT_TRUE(g_ftgStateDirty.exchange(false));
    EXPECT_NE(readFile(file), original);
    ASSERT_EQ(manifest().size(), 1u);

    ASSERT_TRUE(ftgKickRestore(file, "EDDF"));
    EXPECT_FALSE(g_ftgOpVatWasOn);
    waitWhileBusy();
    EXPECT_EQ(ftgStatus(), "restored original apt.dat");
    EXPECT_TRUE(logHas("[INFO] FTG restore EDDF: restored original apt.dat"));
    EXPECT_TRUE(g_ftgNeedReload.load());
    EXPECT_FALSE(g_ftgStrsDirty.load());
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(manifest(), nlohmann::json::array());

    // A failed operation reports on the status line and still has the state recomputed.
    g_ftgNeedReload.store(false);
    g_ftgStateDirty.store(false);
    ASSERT_TRUE(ftgKickRestore(file, "EDDF"));
    waitWhileBusy();
    EXPECT_EQ(ftgStatus().rfind("restore FAILED: no backup found", 0), 0u) << ftgStatus();
    EXPECT_FALSE(g_ftgNeedReload.load());
    EXPECT_TRUE(g_ftgStateDirty.load());
    stopClean();
}

TEST_F(BackgroundOps, StartsWhileOneRunsAreRefusedAndSaySo)
{
    g_ftgOps.suppress = heldSuppress;
    g_vatsimConn.store(true);
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    ASSERT_TRUE(g_ftgBusy.load());
    const std::string running = "suppressing EDDF... (backup first)";
    ASSERT_EQ(ftgStatus(), running);
    EXPECT_FALSE(waitBackgroundIdle(std::chrono::milliseconds(50))) << "the wait of stop and disable is bounded";
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(note); }, "the operation's note " + note));
    EXPECT_EQ(nlohmann::json::parse(readFile(note)), (nlohmann::json{{"icao", "EDDF"}, {"file", ""}}))
        << "the file is noted once the suppress found it";

    g_vatsimConn.store(false);
    EXPECT_FALSE(ftgKickScan("EDDF"));
    EXPECT_EQ(ftgStatus(), running) << "a refused scan changes nothing";
    EXPECT_FALSE(ftgKickRestore("", "EDDF"));
    EXPECT_EQ(ftgStatus(), running) << "nothing to restore";
    EXPECT_FALSE(ftgKickSuppress("EDDF"));
    EXPECT_EQ(ftgStatus(), "suppress of EDDF refused - another scenery operation is still running");
    EXPECT_FALSE(ftgKickRestore(file, "EDDF"));
    EXPECT_EQ(ftgStatus(), "restore of EDDF refused - another scenery operation is still running");
    EXPECT_TRUE(g_ftgOpVatWasOn) << "the running operation's VATSIM state stays";

    s_release.store(true);
    waitWhileBusy();
    EXPECT_FALSE(fs::exists(note)) << "the note goes when the operation ends";
    EXPECT_TRUE(waitBackgroundIdle(std::chrono::milliseconds(0)));
    EXPECT_TRUE(ftgKickScan("EDDF")) << "a start after the operation ended works";
    waitWhileBusy();

    // A launcher's cut: no busy flag taken, no greens darkened, the refusal on the status line.
    writeFile(manifestPath(), R"([{"file": "/x/Earth nav data/apt.dat", "icao": "EDDF", "owner": "launcher"}])");
    EXPECT_FALSE(ftgKickSuppress("EDDF"));
    EXPECT_EQ(ftgStatus(), "EDDF is already suppressed by the launcher");
    EXPECT_FALSE(ftgKickRestore(file, "EDDF"));
    EXPECT_EQ(ftgStatus(), "EDDF was suppressed by the launcher - restore it there");
    EXPECT_FALSE(g_ftgBusy.load());
    stopClean();
}

// An operation whose start fails (here its closure, which asks the simulator for its folder) says
// why on the status line and in the log, takes nothing and leaves the flag free for the next one.
TEST_F(BackgroundOps, AnOperationThatCannotStartSaysWhyAndLeavesTheFlagFree)
{
    const std::string why = "xpsim: injected failure in XPLMGetSystemPath";
    struct Case {
        const char* name;
        std::function<bool()> kick;
    };
    const std::vector<Case> cases = {
        {"scan", [] { return ftgKickScan("EDDF"); }},
        {"suppress", [] { return ftgKickSuppress("EDDF"); }},
    };
    for (const Case& c : cases) {
        xpsim::throwInNextCall("XPLMGetSystemPath");
        EXPECT_FALSE(c.kick()) << c.name;
        EXPECT_FALSE(g_ftgBusy.load()) << c.name;
        EXPECT_EQ(ftgStatus(), std::string(c.name) + " FAILED: could not start - " + why);
        flushLogQueue();
        EXPECT_TRUE(logHas(std::string("FTG ") + c.name + " EDDF: could not start - " + why)) << c.name;
    }
    EXPECT_EQ(readFile(file), original);
    EXPECT_TRUE(ftgKickScan("EDDF")) << "the next start works";
    waitWhileBusy();
    EXPECT_EQ(ftgStatus().rfind("scan", 0), 0u) << ftgStatus();
    EXPECT_EQ(ftgStatus().find("could not start"), std::string::npos) << ftgStatus();
    stopClean();
}

TEST_F(BackgroundOps, AThrowingOperationClearsBusyAndReports)
{
    g_ftgOps.extract = throwingExtract;
    g_ftgOps.suppress = throwingSuppress;
    struct Case {
        bool (*kick)(const std::string&);
        const char* status;
        const char* log;
    } cases[] = {
        {ftgKickScan, "scan FAILED: scenery operation failed: disk on fire",
         "[INFO] FTG scan EDDF: scenery operation failed: disk on fire"},
        {ftgKickSuppress, "suppress FAILED: scenery operation failed", "[INFO] FTG suppress EDDF: scenery operation failed"},
    };
    for (const Case& c : cases) {
        g_ftgStateDirty.store(false);
        ASSERT_TRUE(c.kick("EDDF"));
        waitWhileBusy();
        EXPECT_FALSE(g_ftgBusy.load());
        EXPECT_TRUE(g_ftgStateDirty.load());
        EXPECT_EQ(ftgStatus(), c.status);
        EXPECT_TRUE(logHas(c.log)) << c.log;
    }
    EXPECT_FALSE(g_ftgStrsDirty.load());
    EXPECT_FALSE(g_ftgNeedReload.load());
    EXPECT_EQ(readFile(file), original);
    stopClean();
}

TEST_F(BackgroundOps, StopWhileASlowSuppressRunsWaitsThenRestores)
{
    g_ftgOps.suppress = heldSuppress;
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    {
        ReleaseLater release(300);
        stopClean();
    }
    EXPECT_FALSE(g_ftgBusy.load());
    EXPECT_FALSE(g_ftgOpThread.joinable());
    const auto log = xpsim::logTexts();
    const auto cut = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("FTG suppress EDDF: suppressed (") != std::string::npos;
    });
    const auto restored = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.find("lifecycle restore (plugin stop): restored " + file + " - restored original apt.dat") !=
               std::string::npos;
    });
    ASSERT_NE(cut, log.end()) << "the suppress ran to its end";
    ASSERT_NE(restored, log.end());
    EXPECT_LT(cut, restored);
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(manifest(), nlohmann::json::array());
    EXPECT_FALSE(fs::exists(file + ".stoplume-orig"));
}

TEST_F(BackgroundOps, DisableRestoresTheCutAndLeavesTheOperationsReady)
{
    xpsim::enable();
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    waitWhileBusy();
    ASSERT_NE(readFile(file), original);
    xpsim::disable();
    EXPECT_TRUE(logHas("lifecycle restore (plugin disable): restored " + file));
    EXPECT_EQ(readFile(file), original);
    xpsim::enable();
    EXPECT_TRUE(ftgKickScan("EDDF"));
    waitWhileBusy();
    stopClean();
}

TEST_F(BackgroundOps, ASuppressReadsTheActiveFileNoMoreThanAScanBeforeItsBackup)
{
    // The file is searched once, by the suppress's own scan, and noted before the backup is made.
    s_aptDat = file;
    s_note = tree.pluginDir + "/ftg_inflight.json";
    s_aptDatOpens = 0;
    s_markRead = false;
    FileOpsOverride restoreOps;
    ftg::g_fileOps.open = openCountingUntilMark;
    ASSERT_TRUE(ftgKickScan("EDDF"));
    waitWhileBusy();
    const int scanOpens = s_aptDatOpens;
    ASSERT_GT(scanOpens, 0);
    s_aptDatOpens = 0;
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    waitWhileBusy();
    EXPECT_TRUE(s_markRead);
    EXPECT_EQ(s_aptDatOpens, scanOpens);
    EXPECT_EQ(nlohmann::json::parse(s_noteAtMark), (nlohmann::json{{"icao", "EDDF"}, {"file", file}}));
    EXPECT_EQ(ftgStatus().rfind("suppressed (", 0), 0u) << ftgStatus();
    stopClean();
}
