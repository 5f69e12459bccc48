// dravio-test-ns PROGRAM [ARGS...]: runs a test program so that nothing it
// starts outlives it, however it ends (SIGKILL from ctest's time limit, or
// by hand).  ctest starts every test through it.
//
// The program runs in a PID namespace of its own, below a small init that
// reaps every orphan and ends when the program has ended.  The end of a
// namespace's init takes every process in it with it: the program's
// children, their children, daemons that left their session, whatever
// their parent did.  The init has a death signal tied to this process, so
// killing this process kills the namespace too.  The namespace also gets
// its own view of the mounts, with a /proc of its own (its pids), so that
// what the tests mount goes with it as well, and a /run/dravio-test-roots of
// its own, so that the system roots the tests make go with it too.
//
// Without the right to make namespaces (not root), the program simply runs
// in this process's place.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_forwardTo = 0;

void forward(int sig)
{
    if (g_forwardTo > 0)
        ::kill(g_forwardTo, sig);
}

void forwardSignals(pid_t to)
{
    g_forwardTo = to;
    struct sigaction sa {};
    sa.sa_handler = forward;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(sig, &sa, nullptr);
}

// Ends this process the way `status` says the child ended.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1 << 8;
    }
    return status;
}

// Pid 1 of the namespace: starts the program, reaps every process that
// ends in the namespace, and ends as the program ended.
[[noreturn]] void init(char **argv)
{
    // Only this namespace's mounts from here on, and its own pids in /proc.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /proc: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    // The tests' system roots (TrustedRoot.h) in a folder that goes with
    // the namespace: root's, 0755, like the one it hides.
    ::mkdir("/run/dravio-test-roots", 0755);
    if (::mount("dravio-test-roots", "/run/dravio-test-roots", "tmpfs", MS_NODEV, "mode=0755") != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /run/dravio-test-roots: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    const pid_t program = ::fork();
    if (program < 0)
        ::_exit(125);
    if (program == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(argv[0], argv);
        std::fprintf(stderr, "dravio-test-ns: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    forwardSignals(program);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == program)
            endAs(status);   // and the kernel ends the rest of the namespace
        if (ended < 0 && errno == ECHILD)
            ::_exit(125);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dravio-test-ns PROGRAM [ARGS...]\n");
        return 2;
    }
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "dravio-test-ns: cannot run %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    // The init learns of this process's end through the pipe as well as
    // the death signal: it may have ended before the signal was set.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0)
        return 125;
    const pid_t child = ::fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        ::close(alive[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pollfd p{alive[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)   // hung up: this process is gone
            ::_exit(125);
        ::close(alive[0]);
        init(argv + 1);
    }
    ::close(alive[0]);
    forwardSignals(child);
    endAs(waitFor(child));
}
