// The background scan, suppress and restore as the session, the panel and the card start them, and
// the stop and disable that wait for them, on a started plug-in in xpsim.
#include "core/settings.h"
#include "core/vatsim.h"
#include "ops_fixture.h"
#include "plugin/lifecycle.h"

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace opstest;

namespace {

// A suppress that holds until the test lets it go, then cuts for real.
std::atomic<bool> s_release{false};
// Replaces g_ftgOps.suppress in StartsWhileOneRunsAreRefusedAndSaySo. SetUp clears s_release and
// TearDown sets it, so a failed test still lets this thread finish and be joined.
ftg::OpResult heldSuppress(const std::string& root, const std::string& icao, const std::string& dir,
                           const ftg::SuppressScope& scope)
{
    // Blocks the operation's thread before any cutting. The test can then check g_ftgBusy, the
    // status line and the in-flight note while the suppress counts as running.
    testsupport::waitUntil([] { return s_release.load(); }, "the test to let the suppress go");
    return ftg::suppress(root, icao, dir, scope);
}

ftg::OpResult throwingExtract(const std::string&, const std::string&, const std::string&)
{
    // A std::runtime_error: its text is carried into the scan's status as "scenery operation
    // failed: disk on fire".
    throw std::runtime_error("disk on fire");
}
ftg::OpResult throwingSuppress(const std::string&, const std::string&, const std::string&, const ftg::SuppressScope&)
{
    // Throws an int, not a std::exception, so the expected status and log stop at "scenery
    // operation failed" with no message after it.
    throw 42;
}

// A restore that waits for the plug-in's stop flag, then restores for real.
ftg::OpResult restoreAfterStop(const std::string& file, const std::string& dir, bool force)
{
    // Holds the restore until the stop flag is up, so the restore is still in flight when
    // stopClean runs. It then completes, which ARestoreInFlightAtAStopRunsToItsEnd checks.
    testsupport::waitUntil([] { return g_ftgStopOps.load(); }, "the plug-in's stop flag");
    return ftg::restoreFile(file, dir, force);
}

// Opens of the active apt.dat until its backup copy is begun, and the operation's note at that
// moment.
std::string s_aptDat, s_note, s_noteAtMark;
// Counts opens of s_aptDat only while s_markRead is false, so opens after the backup copy starts
// are not counted.
int s_aptDatOpens = 0;
// Set on the first open of the backup's part file. From then on, nothing is counted or read again.
bool s_markRead = false;
std::FILE* openCountingUntilMark(const char* path, const char* mode)
{
    const std::string p = path;
    // Compares whole paths. An open of the backup or any other file never matches s_aptDat.
    if (!s_markRead && p == s_aptDat)
        ++s_aptDatOpens;
    if (!s_markRead && p == s_aptDat + ".stoplume-orig.stoplume-part") {
        // Set before the note is read, so a second open of the part file does not overwrite
        // s_noteAtMark.
        s_markRead = true;
        // Snapshot of ftg_inflight.json at the moment the backup begins. The test expects the file
        // path to be noted by then.
        s_noteAtMark = readFile(s_note);
    }
    // Forwards to the system file operations, so the suppress still reads and writes real files.
    return ftg::systemFileOps().open(path, mode);
}
}  // namespace

class BackgroundOps : public FtgTest {
protected:
    void SetUp() override
    {
        FtgTest::SetUp();
        // Cleared before the plug-in starts, so heldSuppress blocks in any test that installs it.
        s_release.store(false);
        xpsim::start();
    }
    void TearDown() override
    {
        // Released before the base teardown, so a suppress still held in heldSuppress can end and
        // its thread be joined.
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
    // The status ends with "  [" + file + "]", 4 characters around the path. For a 30-character
    // path, the last 34 characters are compared.
    EXPECT_EQ(scan.substr(scan.size() - file.size() - 4), "  [" + file + "]");
    // exchange(false) both checks and clears the flag. The checks after the suppress then see only
    // what the suppress set.
    EXPECT_TRUE(g_ftgStrsDirty.exchange(false));
    EXPECT_TRUE(g_ftgStateDirty.exchange(false));
    // A scan leaves g_ftgNeedReload unset; only the suppress and a successful restore set it.
    EXPECT_FALSE(g_ftgNeedReload.load());
    EXPECT_TRUE(logHas("[INFO] FTG scan EDDF: captured 1 NETWORK string(s)"));

    // The log below shows "tolerance 12 m" for 12.9, so the tolerance is printed without its
    // fraction.
    g_ftgSuppressTolM = 12.9;
    g_vatsimConn.store(true);
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    // VATSIM is on only while the suppress is started. g_ftgOpVatWasOn keeps the value taken at
    // the start, so it stays true after the flag drops.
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
    // VATSIM is off when this restore starts, so the operation's recorded state is false.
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
    // The restore above used up the backup, so this one fails with no backup found.
    EXPECT_EQ(ftgStatus().rfind("restore FAILED: no backup found", 0), 0u) << ftgStatus();
    EXPECT_FALSE(g_ftgNeedReload.load());
    // Even a failed operation marks the state dirty, so it is recomputed. A failed restore does
    // not ask for a reload.
    EXPECT_TRUE(g_ftgStateDirty.load());
    stopClean();
}

TEST_F(BackgroundOps, StartsWhileOneRunsAreRefusedAndSaySo)
{
    g_ftgOps.suppress = heldSuppress;
    g_vatsimConn.store(true);
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    // The busy flag is taken in the kick itself, before the operation's thread runs.
    ASSERT_TRUE(g_ftgBusy.load());
    const std::string running = "suppressing EDDF... (backup first)";
    ASSERT_EQ(ftgStatus(), running);
    // With the suppress held, a 50 ms wait returns false instead of blocking. This is the bound
    // that stop and disable rely on.
    EXPECT_FALSE(waitBackgroundIdle(std::chrono::milliseconds(50))) << "the wait of stop and disable is bounded";
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    // The note is written by the running operation, so it may appear only after the kick returns.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(note); }, "the operation's note " + note));
    EXPECT_EQ(nlohmann::json::parse(readFile(note)), (nlohmann::json{{"icao", "EDDF"}, {"file", ""}}))
        << "the file is noted once the suppress found it";

    g_vatsimConn.store(false);
    EXPECT_FALSE(ftgKickScan("EDDF"));
    EXPECT_EQ(ftgStatus(), running) << "a refused scan changes nothing";
    // An empty file path is refused without touching the status line, while a refused suppress or
    // restore of a real file overwrites it.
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
    // After the operation ends, a zero-length wait already reports idle.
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
        // The kick's closure asks the simulator for its folder, so the injected throw lands in the
        // start itself, not in the background work.
        xpsim::throwInNextCall("XPLMGetSystemPath");
        EXPECT_FALSE(c.kick()) << c.name;
        EXPECT_FALSE(g_ftgBusy.load()) << c.name;
        EXPECT_EQ(ftgStatus(), std::string(c.name) + " FAILED: could not start - " + why);
        // Flushed so that the start failure's log line has reached the log before logHas looks for
        // it.
        flushLogQueue();
        EXPECT_TRUE(logHas(std::string("FTG ") + c.name + " EDDF: could not start - " + why)) << c.name;
    }
    // Neither failed start touched apt.dat.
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
        // Reset for each case, so each throwing operation must set the flag again.
        g_ftgStateDirty.store(false);
        ASSERT_TRUE(c.kick("EDDF"));
        waitWhileBusy();
        EXPECT_FALSE(g_ftgBusy.load());
        // A throwing operation still marks the state dirty and frees the busy flag.
        EXPECT_TRUE(g_ftgStateDirty.load());
        EXPECT_EQ(ftgStatus(), c.status);
        EXPECT_TRUE(logHas(c.log)) << c.log;
    }
    EXPECT_FALSE(g_ftgStrsDirty.load());
    EXPECT_FALSE(g_ftgNeedReload.load());
    EXPECT_EQ(readFile(file), original);
    stopClean();
}

namespace {

// Reads of the airport's apt.dat (every stream opened on it, or only those opened once its backup
// is there: the cut's rewrite), one of them held until the plug-in raises its stop flag.
std::string s_heldFile;
// When true, only streams opened once the .stoplume-orig backup exists are watched. Those are the
// cut's rewrite, not the search before the backup.
bool s_onlyOnceBackedUp = false;
// Ordinal of the watched read that is held. s_reads is incremented before the compare, so 3 holds
// the third read.
int s_holdAt = 0;
// s_readsAtStop stays -1 until the held read is released. It then records the count, and any later
// watched read makes s_reads exceed it.
std::atomic<int> s_reads{0}, s_readsAtStop{-1};
std::atomic<bool> s_inside{false};
// Streams being watched, shared by the open, close and read hooks under s_watchMtx.
std::set<std::FILE*> s_watched;
std::mutex s_watchMtx;
std::FILE* openWatched(const char* path, const char* mode)
{
    std::FILE* f = ftg::systemFileOps().open(path, mode);
    // Only binary-read streams of s_heldFile count. Writes, such as the backup copy's target,
    // never enter the set.
    if (f && path == s_heldFile && std::string(mode) == "rb" &&
        (!s_onlyOnceBackedUp || fs::exists(s_heldFile + ".stoplume-orig"))) {
        std::lock_guard<std::mutex> lk(s_watchMtx);
        s_watched.insert(f);
    }
    return f;
}
bool closeWatched(std::FILE* f)
{
    {
        std::lock_guard<std::mutex> lk(s_watchMtx);
        // Erased before the close, so a later fopen that returns the same FILE* address is not
        // taken for a watched stream.
        s_watched.erase(f);
    }
    return ftg::systemFileOps().close(f);
}
long long readHeld(std::FILE* f, char* buf, std::size_t n)
{
    bool watched = false;
    {
        std::lock_guard<std::mutex> lk(s_watchMtx);
        watched = s_watched.count(f) > 0;
    }
    // Only watched streams advance the count, and exactly one read, the s_holdAt-th, waits for the
    // stop flag.
    if (watched && ++s_reads == s_holdAt) {
        s_inside.store(true);
        testsupport::waitUntil([] { return g_ftgStopOps.load(); }, "the plug-in's stop flag");
        s_readsAtStop.store(s_reads.load());
    }
    return ftg::systemFileOps().read(f, buf, n);
}

}  // namespace

TEST_F(BackgroundOps, AStopOrDisableInsideAScanOrACutEndsItAtTheBlockLeavingEveryFileAsItWas)
{
    // A large apt.dat: the airport after some megabytes of others, read and copied in many blocks.
    std::string others;
    // Uses a real airport's text when it is available. Otherwise, numbered filler airports with
    // 2000-character lines are synthesised.
    const std::string real = fs::exists(realAirport("OIIE")) ? readFile(realAirport("OIIE")) : "";
    // Skips the real file's header up to its first airport line, which starts with "1 ".
    const std::string filler = real.size() > 1000 ? real.substr(real.find("\n1 ") + 1) : std::string();
    std::string body;
    // Appends filler until the body reaches 6 MiB (6 << 20 = 6291456 bytes), so the file is read
    // in many blocks.
    for (int i = 0; body.size() < (6u << 20); ++i)
        body += filler.empty() ? "1 100 0 0 X" + std::to_string(i) + " Filler\n" + std::string(2000, '#') + "\n"
                               : filler.substr(0, filler.rfind("\n99")) + "\n";
    const std::string lit = litAirport();
    // The filler goes in before the "1 1300" line, so the searched airport lies after all of it.
    setAirport(lit.substr(0, lit.find("1 1300")) + body + lit.substr(lit.find("1 1300")));
    const std::string lights = tree.pluginDir + "/ftg_lights_EDDF.json";
    struct Case {
        const char* name;
        bool (*kick)(const std::string&);
        bool inRewrite;  // held in the cut's rewrite, not in the search for the file
        bool disable;
    } cases[] = {
        {"a stop inside a scan", ftgKickScan, false, false},
        {"a disable inside a scan", ftgKickScan, false, true},
        {"a disable inside the search of a cut", ftgKickSuppress, false, true},
        {"a stop inside the rewrite of a cut", ftgKickSuppress, true, false},
        {"a disable inside the rewrite of a cut", ftgKickSuppress, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        const std::string op = c.kick == ftgKickScan ? "scan" : "suppress";
        {
            FileOpsOverride restoreOps;
            s_heldFile = file;
            s_onlyOnceBackedUp = c.inRewrite;
            // Holding the third watched read means two blocks are already read, so the stop lands
            // mid-file, not at its start.
            s_holdAt = 3;
            s_reads.store(0);
            s_readsAtStop.store(-1);
            s_inside.store(false);
            ftg::g_fileOps.open = openWatched;
            ftg::g_fileOps.close = closeWatched;
            ftg::g_fileOps.read = readHeld;
            if (c.disable)
                xpsim::enable();
            ASSERT_TRUE(c.kick("EDDF"));
            // Waits until the operation is blocked inside readHeld, so the disable or stop below
            // happens during the read.
            ASSERT_TRUE(testsupport::waitUntil([] { return s_inside.load(); }, "the operation inside the file"));
            if (c.disable)
                xpsim::disable();
            else
                stopClean();
            // Joined, not left running; the operation read no block of the file after the stop.
            EXPECT_FALSE(g_ftgBusy.load());
            EXPECT_FALSE(g_ftgOpThread.joinable());
            // Equal counts mean no watched block was read after the held read was released by the
            // stop flag.
            EXPECT_EQ(s_reads.load(), s_readsAtStop.load());
        }
        EXPECT_TRUE(logHas("FTG " + op + " EDDF: stopped - the plug-in is stopping; nothing was changed"));
        EXPECT_EQ(readFile(file), original);
        // None of the backup, cut, temporary, part or in-flight note files may remain after the
        // stop.
        for (const std::string& p : {file + ".stoplume-orig", file + ".stoplume-cut", file + ".stoplume-tmp",
                                     file + ".stoplume-orig.stoplume-part", tree.pluginDir + "/ftg_inflight.json"})
            EXPECT_FALSE(fs::exists(p)) << p;
        // A stopped scan writes nothing; a cut stopped in its rewrite had its scan done.
        EXPECT_EQ(fs::exists(lights), c.inRewrite);
        fs::remove(lights);
        EXPECT_EQ(manifest(), nlohmann::json::array());
        EXPECT_EQ(logCount("lifecycle restore"), 0) << "nothing to restore";
        // The operations work again after Enable, and a new start after a stop.
        if (c.disable)
            xpsim::enable();
        else
            xpsim::start();
        ASSERT_TRUE(ftgKickScan("EDDF"));
        waitWhileBusy();
        EXPECT_EQ(ftgStatus().rfind("scan: captured 1 NETWORK string(s)", 0), 0u) << ftgStatus();
        fs::remove(lights);
        if (c.disable)
            xpsim::disable();
    }
}

TEST_F(BackgroundOps, ARestoreInFlightAtAStopRunsToItsEnd)
{
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    waitWhileBusy();
    ASSERT_NE(readFile(file), original);
    // The restore now waits for the stop flag, so stopClean below is issued while the restore is
    // in flight.
    g_ftgOps.restoreFile = restoreAfterStop;
    ASSERT_TRUE(ftgKickRestore(file, "EDDF"));
    stopClean();
    EXPECT_FALSE(g_ftgOpThread.joinable());
    EXPECT_TRUE(logHas("FTG restore EDDF: restored original apt.dat"));
    // The restore finished first, so the stop's own restore found no cut left to undo.
    EXPECT_EQ(logCount("lifecycle restore (plugin stop): restored"), 0) << "nothing left for the stop's own restore";
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(manifest(), nlohmann::json::array());
}

TEST_F(BackgroundOps, DisableRestoresTheCutAndLeavesTheOperationsReady)
{
    xpsim::enable();
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    waitWhileBusy();
    ASSERT_NE(readFile(file), original);
    // Disabling the plug-in restores the cut file by itself, as the logged lifecycle restore
    // shows.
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
    // Counts opens during a plain scan and then during a suppress, to compare how often each opens
    // apt.dat.
    ftg::g_fileOps.open = openCountingUntilMark;
    ASSERT_TRUE(ftgKickScan("EDDF"));
    waitWhileBusy();
    // The number of times a scan alone opens apt.dat. The suppress may add only its backup copy's
    // open to this.
    const int scanOpens = s_aptDatOpens;
    ASSERT_GT(scanOpens, 0);
    s_aptDatOpens = 0;
    ASSERT_TRUE(ftgKickSuppress("EDDF"));
    waitWhileBusy();
    EXPECT_TRUE(s_markRead);
    // The extra open is the backup copy reading the source, which happens before the part file is
    // opened and counting stops.
    EXPECT_EQ(s_aptDatOpens, scanOpens + 1) << "the scan's, and the backup copy's own";
    // By the time the backup starts, the note already names the file the suppress's scan found.
    EXPECT_EQ(nlohmann::json::parse(s_noteAtMark), (nlohmann::json{{"icao", "EDDF"}, {"file", file}}));
    EXPECT_EQ(ftgStatus().rfind("suppressed (", 0), 0u) << ftgStatus();
    stopClean();
}
