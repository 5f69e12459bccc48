#include "core/Shell.h"

#include "core/CommandWait.h"
#include "core/OutputReader.h"
#include "core/Platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype ReadChunk = 64 * 1024;
// What one collection takes in while the command runs: at most MaxPerPass
// bytes (Shell::MaxCollection), and no more reads once MaxPassTime has
// passed.  A caller that reads between passes of the event loop so holds the
// loop up for a bounded while however fast the command writes (the command
// waits on its full pipe or terminal meanwhile), and a caller that takes the
// output after every few collections never meets the bound of what is kept
// below.
constexpr qsizetype MaxPerPass = Shell::MaxCollection;
constexpr auto MaxPassTime = std::chrono::milliseconds(4);
// What one collection takes in once the interpreter has ended: the rest of
// its output is in the pipe or terminal already (only what it left running
// can write more), and a caller that reads it after the end gets it whole.
constexpr qsizetype MaxAfterEnd = 4 * 1024 * 1024;
// Upper bound of how long Write waits for a terminal that takes no input.
constexpr int WriteLimitMs = 10000;
// Output not yet taken is kept whole up to OutputLimit; beyond that the
// first OutputHead bytes and the newest OutputTail bytes are kept.
constexpr qsizetype OutputLimit = 16 * 1024 * 1024;
constexpr qsizetype OutputHead = 12 * 1024 * 1024;
constexpr qsizetype OutputTail = OutputLimit - OutputHead;

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Keeps our descriptors clear of 0, 1 and 2 (an application started with a
// standard stream closed would otherwise hand them out), so that the child's
// dup2 calls cannot overwrite one source with another.
bool liftFd(int &fd)
{
    if (fd < 0 || fd > 2)
        return fd >= 0;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = high;
    return fd >= 0;
}

void setNonBlocking(int fd)
{
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Children whose end Close could not wait for (for instance stuck in an
// uninterruptible device call); reaped by any later shell activity.
std::vector<pid_t> &abandoned()
{
    static std::vector<pid_t> pids;
    return pids;
}

// Every shell of the process (CloseAll).  Shells live on the main thread.
std::vector<Shell *> &living()
{
    static std::vector<Shell *> shells;
    return shells;
}

void reapAbandoned()
{
    auto &pids = abandoned();
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](pid_t p) {
                                  int st;
                                  pid_t r = ::waitpid(p, &st, WNOHANG);
                                  return r == p || (r < 0 && errno == ECHILD);
                              }),
               pids.end());
}

// The living (not zombie) processes of a session.  Returns -1 when /proc
// cannot be read.
int scanSession(pid_t sid)
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return -1;
    int alive = 0;
    while (dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        buf[n] = 0;
        const char *rp = std::strrchr(buf, ')');
        if (!rp)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(rp + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
            continue;
        if (session != sid || state == 'Z' || state == 'X')
            continue;
        ++alive;
    }
    ::closedir(dir);
    return alive;
}

bool sessionAlive(pid_t sid)
{
    int n = scanSession(sid);
    if (n >= 0)
        return n > 0;
    return ::kill(-sid, 0) == 0 || errno == EPERM;
}

// Whether a process is left in the process group (one that we may not
// signal counts).
bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Reaps a leader that has ended (a zombie); one that cannot be reaped yet is
// left to reapAbandoned.
void reap(pid_t pid)
{
    int st;
    pid_t r;
    do
        r = ::waitpid(pid, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        abandoned().push_back(pid);
}

// Length of the part of `bytes` that ends on a whole UTF-8 character: an
// incomplete multibyte sequence at the very end is left out.
qsizetype completeUtf8Length(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;                   // continuation byte: look further back
        int need = 1;
        if ((c & 0xE0) == 0xC0)
            need = 2;
        else if ((c & 0xF0) == 0xE0)
            need = 3;
        else if ((c & 0xF8) == 0xF0)
            need = 4;
        return back < need ? n - back : n;
    }
    return n;
}

} // namespace

struct Shell::Impl {
    pid_t pid = -1;      // the interpreter, until its end has been noticed
    pid_t zombie = -1;   // the interpreter after its end, not yet reaped: while
                         // it is unreaped its id (that of its session and
                         // process group) cannot pass to another process
    pid_t session = -1;  // the session (and process group) of the last command
    std::vector<pid_t> earlier;  // unreaped leaders of earlier commands whose
                                 // sessions still had processes
    int fd = -1;         // its output: pipe read end, or the terminal's master side
    std::unique_ptr<OutputReader> reader;  // ReadAhead: reads fd while the command runs
    int pidfd = -1;      // becomes readable when the interpreter ends
    int runMode = 0;     // the mode the running command was started in
    QString commandLine; // the running command's line (its command limit)
    int exitCode = -1;

    // The output not yet taken: all of it, or, once more than OutputLimit
    // has piled up, its head in `out` and the newest bytes in `tail`, with
    // `dropped` bytes between them left out.
    QByteArray out;
    QByteArray tail;
    qint64 dropped = 0;
    bool bounded = false;

    bool running() const { return pid > 0; }

    void ended(int status)
    {
        exitCode = status;
        pid = -1;
        closeFd(pidfd);
    }

    void keep(const char *data, qsizetype n)
    {
        if (!bounded) {
            if (out.size() + n <= OutputLimit) {
                out.append(data, n);
                return;
            }
            bounded = true;
            const qsizetype head = completeUtf8Length(out.left(OutputHead));
            tail = out.mid(head);
            out.truncate(head);
            out.squeeze();
        }
        tail.append(data, n);
        // Trimmed in steps of OutputTail, so that a long stream is not moved
        // in memory for every read.
        if (tail.size() > 2 * OutputTail) {
            const qsizetype cut = tail.size() - OutputTail;
            dropped += cut;
            tail.remove(0, cut);
        }
    }

    QByteArray pending() const
    {
        if (!bounded)
            return out;
        qsizetype start = std::max<qsizetype>(tail.size() - OutputTail, 0);
        while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80)
            ++start;   // begin on a whole character
        return out + "\n[" + QByteArray::number(dropped + start) + " bytes of output left out]\n"
               + tail.mid(start);
    }

    // Ends the reading thread; what it read is kept (after the end, all of
    // it), and fd is read here again.
    void stopReader()
    {
        if (!reader)
            return;
        reader->Stop();
        const QByteArray rest = reader->Take(OutputReader::Limit);
        keep(rest.constData(), rest.size());
        reader.reset();
    }

    // The descriptor that tells of output to take: the reader's news, or fd.
    // After the end nothing is waited for: what is left is taken at once.
    int newsFd() const { return reader ? (running() ? reader->NewsFd() : -1) : fd; }

    void clearPending()
    {
        out.clear();
        tail.clear();
        dropped = 0;
        bounded = false;
    }

    // Takes in the output that is pending, without blocking: up to max
    // bytes, and, when timed, no more reads once MaxPassTime has passed.
    void drain(qsizetype max, bool timed)
    {
        char chunk[ReadChunk];
        qsizetype taken = 0;
        const auto until = Clock::now() + MaxPassTime;
        while (fd >= 0 && taken < max) {
            const ssize_t n = ::read(fd, chunk, size_t(std::min<qsizetype>(ReadChunk, max - taken)));
            if (n > 0) {
                keep(chunk, n);
                taken += n;
                if (timed && Clock::now() >= until)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // End of file; EIO on the terminal's master side once no process
            // holds the terminal any more.
            closeFd(fd);
        }
    }

    // Notices the end of the interpreter, then takes in pending output (in
    // this order, so that the output written before the end is all taken in
    // by the pass that notices the end: after the end the bound is
    // MaxAfterEnd, not that of a pass).  The interpreter is left unreaped
    // (see `zombie`).
    void pump()
    {
        reapAbandoned();
        if (pid > 0) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            int r;
            do
                r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            while (r < 0 && errno == EINTR);
            if (r == 0 && info.si_pid == pid) {
                zombie = pid;
                ended(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
            } else if (r < 0 && errno == ECHILD) {
                ended(-1);   // reaped behind our back (SIGCHLD ignored)
            }
        }
        if (reader) {
            // After the end too, one collection at a time of what was read
            // ahead; once that is all taken, the rest as without reading
            // ahead.
            const QByteArray taken = reader->Take(MaxPerPass);
            keep(taken.constData(), taken.size());
            if (taken.isEmpty() && !running()) {
                stopReader();
                drain(MaxAfterEnd, false);
            }
        } else if (running()) {
            drain(MaxPerPass, true);
        } else {
            drain(MaxAfterEnd, false);
        }
    }

    // The sessions of this shell whose ids are still held: that of the last
    // command while its interpreter runs or is unreaped, and the earlier ones.
    std::vector<pid_t> heldSessions() const
    {
        std::vector<pid_t> sids = earlier;
        if (running() || zombie > 0)
            sids.push_back(session);
        return sids;
    }

    // Waits, reading output, until the interpreter has ended or the deadline
    // (if any) has passed.
    bool waitEnd(const Clock::time_point *deadline)
    {
        for (;;) {
            pump();
            if (!running())
                return true;
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                    return false;
                timeout = int(left);
            }
            // Without a descriptor that reports the end, look again shortly.
            if (pidfd < 0)
                timeout = timeout < 0 ? 10 : std::min(timeout, 10);
            pollfd fds[2];
            int nfds = 0;
            if (newsFd() >= 0)
                fds[nfds++] = {newsFd(), POLLIN, 0};
            if (pidfd >= 0)
                fds[nfds++] = {pidfd, POLLIN, 0};
            ::poll(fds, nfds, timeout);
        }
    }

    // Reaps the interpreters that have ended: the last command's and the
    // earlier ones.
    void reapLeaders()
    {
        for (pid_t sid : earlier)
            reap(sid);
        earlier.clear();
        if (zombie > 0)
            reap(zombie);
        zombie = -1;
    }

    // Waits, reading output, until the interpreter has ended and no process
    // is left in the given groups, or the deadline has passed.  The
    // interpreters are reaped once they have ended: from then on a group's
    // id stays taken only as long as a process is left in the group, so
    // kill(-group, 0) tells whether one is.
    bool waitGone(const std::vector<pid_t> &groups, Clock::time_point deadline)
    {
        if (!waitEnd(&deadline))
            return false;
        reapLeaders();
        for (;;) {
            if (std::none_of(groups.begin(), groups.end(), groupAlive))
                return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            // Nothing reports the end of a group: look again shortly,
            // taking in what the processes left there still write.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, fd >= 0 ? 1 : 0, int(std::min<long long>(left, 5)));
            pump();
        }
    }

    // Waits for the running command to end, at most for the command limit;
    // a command that outlives it is closed.
    void waitWithinLimit()
    {
        const int limitMs = CommandWait::LimitMs(commandLine);
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        if (waitEnd(&deadline))
            return;
        closeCommand();
        const QByteArray note = "Shell: command ended after running longer than the command limit ("
                                + QByteArray::number(limitMs) + " ms)\n";
        keep(note.constData(), note.size());
    }

    // Before the next command: reaps the last command's interpreter when
    // nothing of its session is left, else keeps it (and so the session's
    // id) for Close; likewise for earlier sessions.
    void retire()
    {
        if (zombie > 0) {
            earlier.push_back(zombie);
            zombie = -1;
        }
        std::vector<pid_t> still;
        for (pid_t sid : earlier) {
            if (sessionAlive(sid))
                still.push_back(sid);
            else
                reap(sid);
        }
        earlier.swap(still);
    }

    void start(const QString &backend, const QString &line, bool canonical)
    {
        const QString interpreter = backend.isEmpty() ? QStringLiteral("/bin/sh") : backend;
        const QByteArray prog = QFile::encodeName(interpreter);
        const QByteArray cmd = line.toUtf8();
        char *argv[] = {const_cast<char *>(prog.constData()), const_cast<char *>("-c"),
                        const_cast<char *>(cmd.constData()), nullptr};
        // A name without a slash: as root the file in the fixed search path,
        // otherwise looked up in the search path of the environment.
        const QByteArray file = prog.contains('/') ? prog : QFile::encodeName(Platform::ChildProgram(interpreter));
        const bool usePath = !file.contains('/');
        // The child's whole environment: Platform decides it for every child.
        const QList<QByteArray> env = Platform::ChildEnvironment();
        std::vector<char *> envp;
        envp.reserve(size_t(env.size()) + 1);
        for (const QByteArray &entry : env)
            envp.push_back(const_cast<char *>(entry.constData()));
        envp.push_back(nullptr);

        int inFd = -1, outRead = -1, outWrite = -1, errPipe[2] = {-1, -1};
        auto fail = [&](const char *what) {
            const int e = errno;
            out += "Shell: cannot start " + prog + ": " + what + ": " + QByteArray(std::strerror(e)) + "\n";
            exitCode = 127;
            closeFd(inFd);
            closeFd(outRead);
            closeFd(outWrite);
            closeFd(errPipe[0]);
            closeFd(errPipe[1]);
        };

        if (runMode == 2) {
            outRead = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[128];
            if (outRead < 0 || ::grantpt(outRead) != 0 || ::unlockpt(outRead) != 0
                || ::ptsname_r(outRead, name, sizeof name) != 0)
                return fail("pseudo-terminal");
            outWrite = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (outWrite < 0)
                return fail("pseudo-terminal");
            termios t;
            if (::tcgetattr(outWrite, &t) == 0) {
                if (canonical)
                    t.c_lflag |= ICANON;
                else
                    t.c_lflag &= ~ICANON;
                t.c_lflag &= ~(ECHO | ECHONL);
                t.c_lflag |= ISIG;
                t.c_oflag &= ~ONLCR;
                t.c_cc[VMIN] = 1;
                t.c_cc[VTIME] = 0;
                ::tcsetattr(outWrite, TCSANOW, &t);
            }
            inFd = ::fcntl(outWrite, F_DUPFD_CLOEXEC, 3);
        } else {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0)
                return fail("pipe");
            outRead = p[0];
            outWrite = p[1];
            inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (file.isEmpty()) {
            errno = ENOENT;
            return fail("not in the search path of root's commands");
        }
        if (inFd < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            return fail("descriptors");
        if (!liftFd(inFd) || !liftFd(outRead) || !liftFd(outWrite) || !liftFd(errPipe[0]) || !liftFd(errPipe[1]))
            return fail("descriptors");
        setNonBlocking(outRead);

        const long maxFd = std::max(::sysconf(_SC_OPEN_MAX), 1024L);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigset_t none;
        sigemptyset(&none);
        const bool interactive = runMode == 2;
        const int errWrite = errPipe[1];

        // vfork: the child uses the application's memory until it has
        // executed the command (this thread waits meanwhile), so that a
        // start copies none of the application's page tables and leaves no
        // copy-on-write faults behind; on a loaded machine that copy held
        // the event loop up for tens of milliseconds.  Every signal is
        // blocked across it, so that no handler of the application runs in
        // the child before the child has reset them all.
        sigset_t all, saved;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved);
        const pid_t child = ::vfork();
        if (child == 0) {
            // Only async-signal-safe calls that change nothing of the
            // application's memory from here on.
            for (int sig = 1; sig < NSIG; ++sig)
                if (sig != SIGKILL && sig != SIGSTOP)
                    ::sigaction(sig, &dfl, nullptr);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setsid();
            if (interactive)
                ::ioctl(outWrite, TIOCSCTTY, 0);
            ::dup2(inFd, 0);
            ::dup2(outWrite, 1);
            ::dup2(outWrite, 2);
            // Nothing else of the application reaches the command.
            if (errWrite > 3)
                ::syscall(SYS_close_range, 3u, unsigned(errWrite - 1), 0u);
            if (::syscall(SYS_close_range, unsigned(errWrite + 1), ~0u, 0u) != 0) {
                for (long f = 3; f < maxFd; ++f)
                    if (f != errWrite)
                        ::close(int(f));
            }
            if (usePath)
                ::execvpe(file.constData(), argv, envp.data());
            else
                ::execve(file.constData(), argv, envp.data());
            int e = errno;
            (void)!::write(errWrite, &e, sizeof e);
            ::_exit(127);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (child < 0)
            return fail("fork");

        pid = child;
        session = child;
        closeFd(inFd);
        closeFd(outWrite);
        closeFd(errPipe[1]);
        // Wait for the exec (end of file on the error pipe) or its failure.
        int e = 0;
        ssize_t n;
        do
            n = ::read(errPipe[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        closeFd(errPipe[0]);
        if (n == sizeof e)
            out += prog + ": " + QByteArray(std::strerror(e)) + "\n";
        fd = outRead;
        pidfd = int(::syscall(SYS_pidfd_open, child, 0u));
    }

    // Ends the running command and what is left of the process groups of
    // this shell's commands (each command's own group, whose id is that of
    // its interpreter), whether or not their interpreters have ended.  The
    // groups are signalled while their interpreters are still unreaped, so
    // that the signals reach only our processes.
    void closeCommand()
    {
        pump();
        stopReader();
        const std::vector<pid_t> groups = heldSessions();
        if (!groups.empty()) {
            for (pid_t g : groups) {
                if (g == session && runMode == 2) {
                    // Hanging up the terminal reaches also what runs as
                    // another user (sudo), which our own signals may not,
                    // and what a job-control shell on it has put into
                    // groups of their own.
                    closeFd(fd);
                    ::kill(-g, SIGHUP);
                } else {
                    ::kill(-g, SIGTERM);
                }
                ::kill(-g, SIGCONT);
            }
            auto deadline = Clock::now() + std::chrono::milliseconds(CloseGraceMs);
            if (!waitGone(groups, deadline)) {
                // A group whose interpreter is reaped is signalled only while
                // a process is left in it (which keeps its id ours).
                const bool reaped = !running();
                for (pid_t g : groups)
                    if (!reaped || groupAlive(g))
                        ::kill(-g, SIGKILL);
                deadline = Clock::now() + std::chrono::milliseconds(CloseGraceMs);
                waitGone(groups, deadline);
            }
            if (running()) {
                abandoned().push_back(pid);
                ended(128 + SIGKILL);
            }
        }
        reapLeaders();
        drain(MaxAfterEnd, false);
        closeFd(fd);
    }

    void write(const QByteArray &bytes)
    {
        if (runMode != 2 || fd < 0)
            return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(WriteLimitMs);
        qsizetype done = 0;
        while (done < bytes.size() && fd >= 0) {
            ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;   // the terminal is gone
            // The terminal's input is full: take in output meanwhile, so that
            // a command blocked on writing can go on and read its input.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return;
            pollfd p{fd, short(reader ? POLLOUT : POLLIN | POLLOUT), 0};
            ::poll(&p, 1, int(std::min<long long>(left, 100)));
            pump();
        }
    }

    QString take(bool remove)
    {
        pump();
        // Until what was read ahead is all taken, more output follows after
        // the end too: an incomplete character at the end waits for its
        // remaining bytes, unless nothing whole is there to give before it.
        QByteArray all = pending();
        qsizetype n = 0;
        for (;;) {
            const bool more = running() || reader;
            n = more ? completeUtf8Length(all) : all.size();
            if (n > 0 || running() || !reader)
                break;
            pump();
            all = pending();
        }
        const QString text = QString::fromUtf8(all.constData(), n);
        if (remove) {
            clearPending();
            out = all.mid(n);
        }
        return text;
    }
};

Shell::Shell() : d(std::make_unique<Impl>()) { living().push_back(this); }

Shell::~Shell()
{
    std::erase(living(), this);
    d->closeCommand();
    d->reader.reset();
    closeFd(d->fd);
    closeFd(d->pidfd);
}

void Shell::Execute(const QString &commandLine)
{
    // A command still running is waited for: callers that start short
    // commands back to back expect each to have taken effect.
    if (d->running())
        d->waitWithinLimit();
    d->stopReader();
    d->retire();
    closeFd(d->fd);
    closeFd(d->pidfd);
    d->clearPending();
    d->exitCode = -1;
    d->runMode = Mode;
    d->commandLine = commandLine;
    d->start(Backend, commandLine, Canonical);
    if (ReadAhead && d->runMode != 0 && d->running() && d->fd >= 0) {
        d->reader = std::make_unique<OutputReader>(d->fd);
        if (!d->reader->Started())
            d->reader.reset();   // read here, as without ReadAhead
    }
    if (d->runMode == 0 && d->running())
        d->waitWithinLimit();
}

void Shell::Poll()
{
    d->pump();
}

void Shell::Collect()
{
    if (!d->running() || d->bounded || d->out.size() > OutputLimit - MaxPerPass)
        return;
    // Reading ahead, the reader's thread alone reads the output.
    if (d->reader) {
        const QByteArray taken = d->reader->Take(MaxPerPass);
        d->keep(taken.constData(), taken.size());
    } else {
        d->drain(MaxPerPass, true);
    }
}

bool Shell::IsRunning()
{
    d->pump();
    return d->running();
}

bool Shell::WasRunning() const
{
    return d->running();
}

void Shell::WaitForNews(int ms, bool events)
{
    // Copies of the descriptors: a handler that runs during the wait may use
    // this shell, which may close its own.
    std::vector<int> fds;
    for (int f : {d->newsFd(), d->running() ? d->pidfd : -1}) {
        const int copy = f >= 0 ? ::fcntl(f, F_DUPFD_CLOEXEC, 3) : -1;
        if (copy >= 0)
            fds.push_back(copy);
    }
    // Nothing is left to wait for: the end is known and the output is in.
    if (fds.empty() && !d->running())
        ms = events ? -1 : 0;
    // Without a descriptor that reports the end, look again shortly.
    else if (d->running() && d->pidfd < 0)
        ms = ms < 0 ? ms : std::min(ms, 10);

    if (events && QCoreApplication::instance()) {
        if (ms < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
            for (int f : fds) {
                notifiers.push_back(std::make_unique<QSocketNotifier>(f, QSocketNotifier::Read));
                QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, &loop, [&notifiers, &loop] {
                    for (auto &n : notifiers)
                        n->setEnabled(false);
                    loop.quit();
                });
            }
            timer.start(ms);
            loop.exec();
        }
    } else if (ms > 0) {
        std::vector<pollfd> p;
        for (int f : fds)
            p.push_back({f, POLLIN, 0});
        ::poll(p.data(), nfds_t(p.size()), ms);
    }
    for (int f : fds)
        ::close(f);
}

QString Shell::ReadAll()
{
    return d->take(true);
}

QString Shell::Result()
{
    return d->take(false);
}

QByteArray Shell::ReadAllBytes()
{
    d->pump();
    const QByteArray bytes = d->pending();
    d->clearPending();
    return bytes;
}

QByteArray Shell::ResultBytes()
{
    d->pump();
    return d->pending();
}

int Shell::ErrorCode() const
{
    return d->exitCode;
}

void Shell::Write(const QString &text)
{
    d->write(text.toUtf8());
}

void Shell::WriteLine(const QString &text)
{
    d->write(text.toUtf8() + '\n');
}

void Shell::Close()
{
    d->closeCommand();
}

void Shell::CloseAll()
{
    for (Shell *shell : std::vector<Shell *>(living()))
        shell->Close();
}
