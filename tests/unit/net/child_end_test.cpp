// A test program that starts the stand-in service ends it however the program ends: the program
// below is run as a child of this one, starts the service, says its process id and then ends one
// way or another; its output must reach its end (no service left holding it open) and the
// service's process must be gone.
#include "child_process.h"
#include "stub_service.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

const char* const kEndVar = "STOPLUME_CHILD_END";

TEST(ChildEndPlanted, ServiceThenEnd)
{
    const char* how = std::getenv(kEndVar);
    if (!how)
        GTEST_SKIP() << "run by ChildEnd.TheServiceEndsWithTheProgramHoweverItEnds";
    testsupport::StubService stub(std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json");
    ASSERT_TRUE(stub.running());
    std::printf("service pid %d\n", static_cast<int>(stub.pid));
    std::fflush(stdout);
    const std::string end = how;
    if (end == "abort")
        std::abort();
    if (end == "exit")
        std::exit(3);  // no destructor of this scope runs
    if (end == "throw")
        throw std::runtime_error("thrown out of the test");
    if (end == "assert")
        FAIL() << "a failed assertion";
    for (;;)
        pause();  // "kill": the parent kills the program
}

// Reads fd until its end, up to a generous deadline; false when the deadline came first.
bool readToEnd(int fd, std::string& out, pid_t program, bool killAfterPid)
{
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    bool killed = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            return got == 0;
        out.append(buf, static_cast<std::size_t>(got));
        if (killAfterPid && !killed && out.find("service pid ") != std::string::npos &&
            out.find('\n', out.find("service pid ")) != std::string::npos) {
            kill(program, SIGKILL);
            killed = true;
        }
    }
    return false;
}

bool processGone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // a zombie nobody has reaped yet has ended too
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildEnd, TheServiceEndsWithTheProgramHoweverItEnds)
{
    struct Case {
        const char* how;
        bool byKill;
    };
    const Case cases[] = {{"abort", false}, {"exit", false}, {"throw", false}, {"assert", false}, {"kill", true}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t program = testsupport::forkChild();
        ASSERT_GE(program, 0);
        if (program == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            setenv(kEndVar, c.how, 1);
            const std::string self = "/proc/" + std::to_string(getppid()) + "/exe";
            execl(self.c_str(), self.c_str(), "--gtest_filter=ChildEndPlanted.ServiceThenEnd", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        const bool ended = readToEnd(fds[0], out, program, c.byKill);
        close(fds[0]);
        if (!ended)
            kill(program, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        const std::size_t at = out.find("service pid ");
        ASSERT_NE(at, std::string::npos) << c.how << ": the service did not start:\n" << out;
        const pid_t service = static_cast<pid_t>(std::atoi(out.c_str() + at + 12));
        ASSERT_GT(service, 0) << c.how;
        EXPECT_TRUE(ended) << c.how << ": the program's output was held open after it ended";
        // with the output held open the service is plainly still there: no second wait for it
        EXPECT_TRUE(ended ? bool(testsupport::waitUntil([&] { return processGone(service); }, "the service to end"))
                          : processGone(service))
            << c.how << ": the service outlived the program";
        if (!processGone(service))
            kill(service, SIGKILL);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.how << ": the program did not fail:\n" << out;
    }
}

}  // namespace
