// dravio-test-ns PROGRAM [ARGS...]: runs a test program so that nothing it
// starts outlives it, however it ends (SIGKILL from ctest's time limit, or
// by hand), and so that what it writes to temporary files stays in a
// folder of its own.  ctest starts every test through it.
//
// The temporary folder: dravio-test.XXXXXX in $TMPDIR (run-tests.sh points
// it at the suite's own folder), else in /tmp.  The program gets it as its
// TMPDIR, and it is removed with everything in it once the program has
// ended.  While this process lives it holds a lock on the folder
// (flock), so that a clean-up (scripts/system-guard.sh clean) can tell the
// folder of a killed launcher, which it removes, from one in use.
//
// ctest ends a test at its time limit with SIGKILL, to this process and to
// its children, and a killed process removes nothing.  So a remover of its
// own, started first and no child of this one (it leaves in a session of
// its own, its parent gone), waits for this process and the program (with
// its namespace) to have ended, removes the folder when this process did
// not, and ends.  It holds the same lock until then: a clean-up, and
// run-tests.sh, which waits for it, find the folder gone or in use, never
// half-removed.
//
// The program runs in a PID namespace of its own, below a small init that
// reaps every orphan and ends when the program has ended.  The end of a
// namespace's init takes every process in it with it: the program's
// children, their children, daemons that left their session, whatever
// their parent did.  The init has a death signal tied to this process, so
// killing this process kills the namespace too.  The init also takes its
// own view of the mounts, with a /proc of its own (its pids), so that what
// the tests mount goes with it as well, a /run/dravio-test-roots of its own,
// so that the system roots the tests make go with it too, a /run/tgtd of
// its own for the sockets of the tests' tgtd (which tgtd leaves behind), a
// /run/marlox-dravio of its own for the drive locks of the tape tools run
// as root (which a killed tool leaves behind), and the temporary folder as its /tmp (TMPDIR is then /tmp): also what ignores
// TMPDIR (the X server's sockets, a command that sudo runs with a clean
// environment) writes there, and the machine's /tmp is neither written nor
// read by any test.  The project's source and build trees stay where they
// are, wherever the clone is: one that the new /tmp hides (a clone or a
// BUILD_DIR below /tmp) is put back at its own path inside it, from a
// descriptor taken before (the mount point is made in the temporary
// folder).  So is the current folder (ctest's, in the build tree) and the
// folder of the program run.
//
// The folder "home" in it is the program's HOME (the XDG_*_HOME variables
// unset, so that they follow it): what a test or a program it starts keeps
// in its home (Qt's file dialog settings, the application's preferences)
// stays there too.
//
// Without the right to make namespaces (not root), the program runs as a
// child of this process, with the temporary folder as its TMPDIR.
//
// Either way the program gets DRAVIO_TEST_NS_RUN=1: the tests' tgtd then
// take control ports of the suite's own range (TgtLibrary.cpp).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The folder the temporary folder is made in: $TMPDIR when it names a
// folder by an absolute path, else /tmp.
std::string temporaryBase()
{
    const char *given = std::getenv("TMPDIR");
    struct stat st {};
    if (given && given[0] == '/' && ::stat(given, &st) == 0 && S_ISDIR(st.st_mode))
        return given;
    return "/tmp";
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// HOME: the folder "home" in the temporary folder, whose path is given.
void setHome(const std::string &temporary)
{
    const std::string home = temporary + "/home";
    ::setenv("HOME", home.c_str(), 1);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::unsetenv(name);
}

// Removes the folder and everything in it; links are removed, not followed.
void removeTree(const std::string &folder)
{
    ::nftw(folder.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// A folder that must stay reachable at its path in the namespace, held
// open from before the mounts.
struct Kept {
    std::string path;
    int fd = -1;
};

// The folder of `path` (a file) or `path` itself (a folder), by an absolute
// path; empty when there is none.
std::string absoluteFolder(const std::string &path, bool isFile)
{
    std::string folder = path;
    if (isFile) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos)
            return {};
        folder.resize(slash);
    }
    if (folder.empty() || folder[0] != '/') {
        char *cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return {};
        folder = std::string(cwd) + (folder.empty() ? "" : "/" + folder);
        std::free(cwd);
    }
    return folder;
}

// The folders kept: the source and build trees, the current folder and the
// program's folder, each held open by a descriptor.
std::vector<Kept> foldersToKeep(const char *program)
{
    std::vector<Kept> kept;
    std::vector<std::string> paths;
#ifdef DRAVIO_SOURCE_TREE
    paths.push_back(DRAVIO_SOURCE_TREE);
#endif
#ifdef DRAVIO_BUILD_TREE
    paths.push_back(DRAVIO_BUILD_TREE);
#endif
    paths.push_back(absoluteFolder("", false));
    if (std::strchr(program, '/'))
        paths.push_back(absoluteFolder(program, true));
    for (const std::string &path : paths) {
        if (path.empty())
            continue;
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            kept.push_back({path, fd});
    }
    return kept;
}

// Makes `path` and the folders above it that are missing.
bool makeFolders(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Puts each kept folder back at its path where the mounts hid it: where the
// path no longer leads to the folder held.
bool putBack(const std::vector<Kept> &kept)
{
    for (const Kept &k : kept) {
        struct stat held {}, now {};
        if (::fstat(k.fd, &held) != 0)
            return false;
        if (::stat(k.path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            continue;
        const std::string source = "/proc/self/fd/" + std::to_string(k.fd);
        if (!makeFolders(k.path) || ::mount(source.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            std::fprintf(stderr, "dravio-test-ns: cannot keep %s reachable: %s\n", k.path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Pid 1 of the namespace: takes a mount namespace of its own, starts the
// program, reaps every process that ends in the namespace, and ends as the
// program ended.
[[noreturn]] void init(char **argv, const std::string &temporary)
{
    // Only this namespace's mounts from here on, and its own pids in /proc.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /proc: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    // Held in this mount namespace (a mount of another cannot be bound
    // here), before the mounts below hide any.
    const std::vector<Kept> kept = foldersToKeep(argv[0]);
    // The tests' system roots (TrustedRoot.h) in a folder that goes with
    // the namespace: root's, 0755, like the one it hides.
    ::mkdir("/run/dravio-test-roots", 0755);
    if (::mount("dravio-test-roots", "/run/dravio-test-roots", "tmpfs", MS_NODEV, "mode=0755") != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /run/dravio-test-roots: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    // tgt's management sockets and their locks, which tgtd leaves behind,
    // in a folder that goes with the namespace: root's, 0755, like tgt's.
    ::mkdir("/run/tgtd", 0755);
    if (::mount("dravio-test-tgtd", "/run/tgtd", "tmpfs", MS_NODEV | MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /run/tgtd: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    // The tape tools' drive locks as root, in a folder that goes with the
    // namespace: root's, 0700, as the tools make it.
    ::mkdir("/run/marlox-dravio", 0700);
    if (::mount("dravio-test-locks", "/run/marlox-dravio", "tmpfs", MS_NODEV | MS_NOSUID | MS_NOEXEC, "mode=0700") != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot mount /run/marlox-dravio: %s\n", std::strerror(errno));
        ::_exit(125);
    }
    // The temporary folder as /tmp.
    if (::mount(temporary.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot put %s on /tmp: %s\n", temporary.c_str(), std::strerror(errno));
        ::_exit(125);
    }
    if (!putBack(kept))
        ::_exit(125);
    // The current folder by its path again, as the program would name it.
    const std::string here = absoluteFolder("", false);
    if (!here.empty() && ::chdir(here.c_str()) != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot enter %s: %s\n", here.c_str(), std::strerror(errno));
        ::_exit(125);
    }
    for (const Kept &k : kept)
        ::close(k.fd);
    ::setenv("TMPDIR", "/tmp", 1);
    setHome("/tmp");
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

// Waits until fd can be read (or has hung up); false when it cannot be
// waited for.
bool waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, -1);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Starts the remover of the temporary folder (see the top): no child of
// this process, in a session of its own, holding the folder's lock (the
// descriptor held, inherited) until it ends.  It removes the folder once
// this process has ended (its end of the socket pair closed) and the
// program has (a descriptor of that process, from pidfd_open, which
// tellRemover sends), unless the folder at that path is no longer the one
// held.  Started before this process takes a PID namespace for its next
// child, so that it is no process of that namespace.  Answers this
// process's end of the pair, -1 when there is no remover.
int startRemover(const std::string &temporary, int held)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        // Only its end of the pair and the folder stay open.
        for (int fd = 0; fd < 1024; ++fd)
            if (fd != pair[1] && fd != held)
                ::close(fd);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; null >= 0 && fd <= 2; ++fd)
            if (fd != null)
                ::dup2(null, fd);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(sig, SIG_IGN);
        // The program's descriptor, then nothing until this process ends.
        int program = -1;
        for (;;) {
            char byte = 0;
            iovec io{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(pair[1], &msg, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const cmsghdr *c = CMSG_FIRSTHDR(&msg);
            if (program < 0 && c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&program, CMSG_DATA(c), sizeof program);
        }
        // With it, its namespace and every process in it have ended.
        if (program >= 0)
            waitReadable(program);
        struct stat now {}, kept {};
        if (::fstat(held, &kept) == 0 && ::lstat(temporary.c_str(), &now) == 0 && now.st_dev == kept.st_dev
            && now.st_ino == kept.st_ino)
            removeTree(temporary);
        ::_exit(0);
    }
    ::close(pair[1]);
    if (first < 0) {
        ::close(pair[0]);
        return -1;
    }
    waitFor(first);
    return pair[0];
}

// Sends the remover (remover: this process's end of the pair) a
// descriptor of the program's process, to wait for.
void tellRemover(int remover, pid_t program)
{
    const int fd = remover >= 0 ? int(::syscall(SYS_pidfd_open, program, 0)) : -1;
    if (fd < 0)
        return;
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    while (::sendmsg(remover, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dravio-test-ns PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string temporary = temporaryBase() + "/dravio-test.XXXXXX";
    if (!::mkdtemp(temporary.data())) {
        std::fprintf(stderr, "dravio-test-ns: cannot make %s: %s\n", temporary.c_str(), std::strerror(errno));
        return 125;
    }
    const int held = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0 || ::flock(held, LOCK_EX) != 0 || ::mkdir((temporary + "/home").c_str(), 0700) != 0) {
        std::fprintf(stderr, "dravio-test-ns: cannot prepare %s: %s\n", temporary.c_str(), std::strerror(errno));
        removeTree(temporary);
        return 125;
    }

    // Its end stays open, close-on-exec, for as long as this process lives.
    const int remover = startRemover(temporary, held);
    ::setenv("DRAVIO_TEST_NS_RUN", "1", 1);
    pid_t child = -1;
    if (::unshare(CLONE_NEWPID) != 0) {
        ::setenv("TMPDIR", temporary.c_str(), 1);
        setHome(temporary);
        child = ::fork();
        if (child == 0) {
            ::execvp(argv[1], argv + 1);
            std::fprintf(stderr, "dravio-test-ns: cannot run %s: %s\n", argv[1], std::strerror(errno));
            ::_exit(127);
        }
    } else {
        // It stands for the machine's /tmp in the namespace: open to all,
        // with the sticky bit.
        ::chmod(temporary.c_str(), 01777);
        // The init learns of this process's end through the pipe as well as
        // the death signal: it may have ended before the signal was set.
        int alive[2];
        if (::pipe2(alive, O_CLOEXEC) != 0) {
            removeTree(temporary);
            return 125;
        }
        child = ::fork();
        if (child == 0) {
            ::close(alive[1]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            pollfd p{alive[0], POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)   // hung up: this process is gone
                ::_exit(125);
            ::close(alive[0]);
            init(argv + 1, temporary);
        }
        ::close(alive[0]);
    }
    if (child < 0) {
        removeTree(temporary);
        return 125;
    }
    tellRemover(remover, child);
    forwardSignals(child);
    const int status = waitFor(child);
    // Every process of the namespace has ended with its init, and its
    // mounts with them: what is left of the folder is plain files.
    removeTree(temporary);
    endAs(status);
}
