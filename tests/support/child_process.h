// Processes a test starts end with the test program, however it ends (a normal exit, an abort or
// another signal, a failed assertion, an exception, a kill): each child asks the kernel for
// SIGKILL when the thread that started it ends, so that no child outlives the program holding
// its output open. Children are started from the test's own thread, which outlives them.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// fork(), with the child set to die with its parent; a parent already gone ends the child at once.
inline pid_t forkChild()
{
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
        _exit(127);
    return pid;
}

// Runs argv (looked up in PATH, with env's "NAME=value" entries added) with its standard output,
// and its error output when withErrors, into *out; its wait status (as waitpid gives it), -1 when
// it could not start.
inline int runCaptured(const std::vector<std::string>& args, std::string* out,
                       const std::vector<std::string>& env = {}, bool withErrors = true)
{
    out->clear();
    int fds[2];
    if (args.empty() || pipe(fds) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = forkChild();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (withErrors)
            dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        out->append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace testsupport
