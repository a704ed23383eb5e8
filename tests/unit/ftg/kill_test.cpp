// The scenery surgery killed at any moment loses nothing: a child process suppresses and restores a
// real airport through the background operations and is killed (SIGKILL) before and after every
// file operation, and at random moments of a slowed run; then the lifecycle restore runs as a
// fresh start would, and the apt.dat must be byte-identical to the original, no temporary, backup
// or mark file left, the manifest valid. The recovering start itself is killed the same way.
#include "child_process.h"
#include "ftg/lifecycle_restore.h"
#include "ops_fixture.h"

#include <csignal>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace opstest;

namespace {

// The child's file operations: each counted, optionally slowed, and the process killed at one.
long s_count = 0;
long s_killAt = 0;        // 0: never
bool s_killAfter = false;  // kill right after the operation instead of before it
int s_slowUs = 0;
ftg::FileOps s_sys;

void step()
{
    ++s_count;
    if (s_slowUs > 0)
        usleep(static_cast<useconds_t>(s_slowUs));
    if (s_count == s_killAt && !s_killAfter)
        raise(SIGKILL);
}
template <typename T>
T done(T v)
{
    if (s_count == s_killAt && s_killAfter)
        raise(SIGKILL);
    return v;
}
std::FILE* kOpen(const char* p, const char* m) { step(); return done(s_sys.open(p, m)); }
long long kRead(std::FILE* f, char* b, std::size_t n) { step(); return done(s_sys.read(f, b, n)); }
bool kWrite(std::FILE* f, const char* d, std::size_t n) { step(); return done(s_sys.write(f, d, n)); }
bool kClose(std::FILE* f) { step(); return done(s_sys.close(f)); }
// A killed process leaves its written data in the page cache: flushes to the disk (which only a
// power cut needs) would only slow the test down.
bool noSync(const char*) { return true; }
bool kSync(const char*) { step(); return done(true); }
bool kRename(const char* s, const char* d) { step(); return done(s_sys.rename(s, d)); }
bool kStat(const char* p, std::int64_t& size, std::int64_t& mtime) { step(); return done(s_sys.stat(p, size, mtime)); }
bool kCopyRange(std::FILE* in, long long from, long long n, std::FILE* out)
{
    step();
    return done(s_sys.copyRange(in, from, n, out));
}

// The cut and the restore as the session and the card start them, each waited for.
void operations(const std::string& icao, const std::string& file)
{
    g_ftgOps = sceneryOperations();
    if (ftgKickSuppress(icao))
        waitWhileBusy();
    if (ftgKickRestore(file, icao))
        waitWhileBusy();
}

}  // namespace

class KillTest : public FtgTest {
protected:
    std::string icao = "OIIE";
    // What the child runs: by default the cut and the restore.
    std::function<void()> body;
    void SetUp() override
    {
        FtgTest::SetUp();
        body = [this] { operations(icao, file); };
        setMainThread();
        g_logLevel.store(LOG_INFO);
        ftg::g_fileOps.sync = noSync;
    }
    void TearDown() override
    {
        ftg::g_fileOps = ftg::systemFileOps();
        FtgTest::TearDown();
    }
    // The pack and plug-in folders as they were before the child ran.
    void resetFiles()
    {
        for (const auto& d : {fs::path(file).parent_path(), fs::path(tree.pluginDir)})
            for (const auto& e : fs::directory_iterator(d))
                if (e.is_regular_file())
                    fs::remove(e.path());
        writeFile(file, original);
    }
    // Runs the operations in a child with the given kill settings; answers whether it was killed.
    // A child that runs to its end writes its number of file operations to reportFd (when given).
    bool runChild(long killAt, bool after, int slowUs, int killAfterUs = -1, int reportFd = -1)
    {
        std::fflush(nullptr);  // nothing buffered is written twice
        const pid_t pid = testsupport::forkChild();
        if (pid == 0) {
            s_sys = ftg::systemFileOps();
            s_count = 0;
            s_killAt = killAt;
            s_killAfter = after;
            s_slowUs = slowUs;
            ftg::g_fileOps = {kOpen, kRead, kWrite, kClose, kSync, kRename, kStat, kCopyRange};
            body();
            char out[32];
            const int n = std::snprintf(out, sizeof out, "%ld\n", s_count);
            if (reportFd >= 0 && write(reportFd, out, static_cast<std::size_t>(n)) != n)
                _exit(1);
            _exit(0);
        }
        if (killAfterUs >= 0) {
            usleep(static_cast<useconds_t>(killAfterUs));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The temporary, backup and mark files beside the apt.dat and the plug-in's files.
    std::string strays() const
    {
        std::string out;
        for (const auto& d : {fs::path(file).parent_path(), fs::path(tree.pluginDir)})
            for (const auto& e : fs::directory_iterator(d))
                if (e.path().filename().string().find(".stoplume-") != std::string::npos)
                    out += " left " + e.path().filename().string() + ";";
        return out;
    }
    // The fresh start's restore, then what must hold; empty when all is well.
    std::string restoreAndCheck()
    {
        ftgRestoreAllSync("startup - crash leftover", false);
        std::string bad;
        if (readFile(file) != original)
            bad += " apt.dat differs from the original;";
        bad += strays();
        nlohmann::json records;
        const ftg::ManifestRead read = ftg::readManifest(tree.pluginDir, records);
        if (read == ftg::ManifestRead::unreadable)
            bad += " manifest unreadable;";
        else if (!records.empty())
            bad += " manifest keeps " + records.dump() + ";";
        return bad;
    }
    // The number of file operations of a whole run, counted by a child that is not killed.
    long countOperations()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 0;
        runChild(0, false, 0, -1, fds[1]);
        close(fds[1]);
        char buf[32] = {};
        const ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        return got > 0 ? std::strtol(buf, nullptr, 10) : 0;
    }
};

TEST_F(KillTest, SuppressAndRestoreKilledAnywhereLoseNothing)
{
    if (!fs::exists(realAirport(icao)))
        GTEST_SKIP() << "shared scenery data not found at " << sharedScenery();
    setAirport(readFile(realAirport(icao)));

    // The whole run without a kill: cut and put back, counting its file operations.
    resetFiles();
    const long ops = countOperations();
    ASSERT_GT(ops, 20);
    ASSERT_EQ(restoreAndCheck(), "");

    int points = 0, killed = 0;
    std::vector<std::string> failures;
    for (long k = 1; k <= ops; ++k)
        for (const bool after : {false, true}) {
            resetFiles();
            killed += runChild(k, after, 0) ? 1 : 0;
            ++points;
            const std::string bad = restoreAndCheck();
            if (!bad.empty())
                failures.push_back((after ? "after" : "before") + std::string(" operation ") + std::to_string(k) + ":" + bad);
        }
    EXPECT_EQ(killed, points) << "every point is reached";

    // Kills at random moments of a slowed run (inside copies and writes as well as between them).
    const int slowUs = 300;
    resetFiles();
    const auto t0 = std::chrono::steady_clock::now();
    runChild(0, false, slowUs);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(restoreAndCheck(), "");
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<long long> at(0, span);
    for (int i = 0; i < 40; ++i) {
        resetFiles();
        const long long us = at(rng);
        runChild(0, false, slowUs, static_cast<int>(us));
        ++points;
        const std::string bad = restoreAndCheck();
        if (!bad.empty())
            failures.push_back("at " + std::to_string(us) + " us:" + bad);
    }
    std::printf("kill points: %d (%ld file operations, before and after each, and 40 random moments)\n", points, ops);
    for (const std::string& f : failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(failures.empty()) << failures.size() << " kill point(s) lost something:\n"
                                  << ::testing::PrintToString(failures);
}

TEST_F(KillTest, ARecoveringStartKilledAnywhereIsFinishedByTheNext)
{
    // A crash left a recorded cut; the start that restores it is killed before and after each of
    // its file operations. The next start must finish the restore, and a scenery update after it
    // must survive a cut and its restore: no backup from before the update may be taken for the
    // original.
    icao = "EDDF";
    std::string updated = original;
    updated.insert(updated.rfind("\n99") + 1, "1 100 0 0 ZZUP Updated Field\n");
    const auto crashedCut = [&] {
        resetFiles();
        ASSERT_TRUE(ftg::suppress(tree.root + "/", icao, tree.pluginDir, ftg::scanScope()).ok);
        ASSERT_NE(readFile(file), original);
    };
    body = [] { ftgRestoreAllSync("startup - crash leftover", false); };
    crashedCut();
    const long ops = countOperations();
    ASSERT_GT(ops, 10);

    std::vector<std::string> failures;
    for (long k = 1; k <= ops; ++k)
        for (const bool after : {false, true}) {
            crashedCut();
            EXPECT_TRUE(runChild(k, after, 0)) << "point " << k << " is reached";
            std::string bad = restoreAndCheck();
            if (fs::exists(tree.pluginDir + "/ftg_inflight.json"))
                bad += " left ftg_inflight.json;";
            writeFile(file, updated);
            operations(icao, file);
            if (readFile(file) != updated)
                bad += " the scenery update was lost;";
            const std::string left = strays();
            if (!left.empty())
                bad += " after the update:" + left;
            if (!manifest().empty())
                bad += " after the update the manifest keeps " + manifest().dump() + ";";
            if (!bad.empty())
                failures.push_back((after ? "after" : "before") + std::string(" operation ") + std::to_string(k) + ":" + bad);
        }
    std::printf("kill points of the recovering start: %ld (before and after each file operation)\n", 2 * ops);
    for (const std::string& f : failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(failures.empty()) << failures.size() << " kill point(s) lost something:\n"
                                  << ::testing::PrintToString(failures);
}
