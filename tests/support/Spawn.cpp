/*
 * Starts a program in a forked child that first arms a SIGKILL for when its parent thread dies,
 * then sets up its standard descriptors, session, working folder and environment, and execs it. An
 * O_CLOEXEC pipe carries the child's errno back to the parent. A successful exec closes the pipe,
 * so the parent's read finds end of file and returns the pid. A set-up or exec failure writes
 * errno instead, and the parent reaps the child and returns -1 with that errno.
 */
#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dravio::test {

pid_t SpawnDying(const std::vector<std::string>& argv, const SpawnFiles& files)
{
    // With no program to run there is nothing to fork: EINVAL at once.
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The caller's entries come first, then each inherited entry whose "NAME=" prefix starts none
    // of them. With {"REEL_DEVICES=x"}, an inherited REEL_DEVICES=y is dropped and PATH is kept.
    // An inherited entry without '=' gives an empty prefix, which every caller entry matches.
    std::vector<std::string> envText = files.environment;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : files.environment) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) envText.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    int report[2];
    // Both ends are close-on-exec: a successful exec closes the child's write end, and that end of
    // file is the parent's sign of success.
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    // Taken before the fork, so the child can tell whether it has been handed to another parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        const auto fail = [&report] {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        if (::getppid() != parent) ::_exit(127);  // the parent is gone already
        // Standard input falls back to /dev/null, never the test's own, so the program cannot wait
        // on the terminal.
        const int in = files.in >= 0 ? files.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // outFile wins over `out`. An `out` of -1 leaves standard output as inherited.
        const int out = !files.outFile.empty()
                            ? ::open(files.outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                            : files.out;
        if (in < 0 || (!files.outFile.empty() && out < 0)) fail();
        if (::dup2(in, 0) < 0) fail();
        if (out >= 0 && ::dup2(out, 1) < 0) fail();
        // The dup onto 2 comes after descriptor 1 is replaced, so errToOut follows outFile or
        // `out`.
        if (files.errToOut ? ::dup2(1, 2) < 0 : (files.err >= 0 && ::dup2(files.err, 2) < 0)) fail();
        if (files.newSession && ::setsid() < 0) fail();
        if (!files.folder.empty() && ::chdir(files.folder.c_str()) != 0) fail();
        ::execvpe(args[0], args.data(), env.data());
        // Reached only when execvpe fails; its errno goes to the parent.
        fail();
    }
    ::close(report[1]);
    int childErrno = 0;
    ssize_t n;
    // Blocks until the child execs or exits, since either one closes the write end.
    while ((n = ::read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    // A whole errno means the child never ran the program. The child is reaped here, so the caller
    // has nothing to reap. errno is set after waitpid so that waitpid cannot overwrite it.
    if (n == sizeof childErrno) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        errno = childErrno;
        return -1;
    }
    return pid;
}

}  // namespace dravio::test
