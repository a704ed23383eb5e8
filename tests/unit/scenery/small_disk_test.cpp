// A cut and a restore on a real file system too small for them: a child process mounts a small
// tmpfs in a mount namespace of its own (which needs the privileges the test may lack: it then
// skips) and runs both there.
#include "scenery/surgery.h"
#include "scenery_fixture.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace scenerytest;

namespace {

constexpr int kCannotMount = 77;

// An airport with one lit run and enough unlit ones after it for about 100 kB.
std::string paddedAirport()
{
    std::string s = "I\n1200 Generated\n\n1 1487 1 0 EDDM Munich\n120 B\n111 " + at(0, 0) + " 101\n111 " + at(0, 30) +
                    " 101\n115 " + at(0, 60) + "\n1201 " + at(0, -10) + " both 0\n1201 " + at(0, 70) +
                    " both 1\n1202 0 1 twoway taxiway B\n";
    for (int i = 0; s.size() < 100000; ++i)
        s += "1 100 0 0 P" + std::to_string(10000 + i) + " Padding field of the small disk test\n";
    return s + "99\n";
}

// Fills the file system that holds dir to its last byte.
void fillUp(const std::string& dir)
{
    std::FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
    if (!f)
        return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string chunk(4096, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
    }
    for (char c = 'x'; std::fwrite(&c, 1, 1, f) == 1;) {
    }
    std::fclose(f);
}

// The child's run: an empty string when all held, else what did not.
std::string cutAndRestoreOnAFullDisk(const std::string& dir)
{
    const std::string root = dir + "/";
    const std::string file = root + "Custom Scenery/Munich Pack/Earth nav data/apt.dat";
    const std::string orig = file + ".stoplume-orig";
    const std::string plugin = root + "Resources/plugins/Stoplume";
    const std::string original = paddedAirport();
    writeFile(root + "Custom Scenery/scenery_packs.ini", "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Munich Pack/\n");
    writeFile(file, original);
    fs::create_directories(plugin);
    std::string bad;
    const auto strays = [&] {
        for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
            if (e.path().filename() != "apt.dat")
                bad += " left " + e.path().filename().string() + ";";
    };

    // Room for the backup, none for the rewrite beside it.
    const ftg::OpResult cut = ftg::suppress(root, "EDDM", plugin, ftg::scanScope());
    const std::string full = ".stoplume-tmp: " + std::string(std::strerror(ENOSPC)) + ")";
    if (cut.ok || cut.msg.find(full) == std::string::npos || cut.msg.find(" - nothing was cut") == std::string::npos)
        bad += " the cut answered " + cut.msg + ";";
    if (readFile(file) != original)
        bad += " the cut changed the apt.dat;";
    strays();

    // A cut stopped before its rewrite, on a disk with no byte left: the restore needs no copy.
    writeFile(orig, original);
    ftg::writeMark(file, -1, 0);
    fillUp(dir);
    const ftg::OpResult back = ftg::restoreFile(file, plugin, false);
    if (!back.ok)
        bad += " the restore answered " + back.msg + ";";
    if (readFile(file) != original)
        bad += " the restore changed the apt.dat;";
    strays();
    return bad;
}

}  // namespace

TEST(SmallDisk, AFailedCutLeavesNothingAndARestoreOfAnEqualFileNeedsNoRoom)
{
    testsupport::TempDir mountPoint;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = testsupport::forkChild();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.str().c_str(), "tmpfs", 0, "size=256k") != 0) {
            const std::string why = std::strerror(errno);
            (void)!write(fds[1], why.data(), why.size());
            _exit(kCannotMount);
        }
        const std::string bad = cutAndRestoreOnAFullDisk(mountPoint.str());
        (void)!write(fds[1], bad.data(), bad.size());
        _exit(bad.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == kCannotMount)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << said << "): the file-seam tests cover a full disk";
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}
#endif
