#include "core/ExitSignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace ExitSignals {

namespace {

// Every signal whose default action ends the process and that whoever
// started it can send, or that sudo passes on to it: a logout, a closed
// terminal, Ctrl-C and Ctrl-\, kill with any of these.  SIGPIPE too, as
// another process sends it; the one the kernel raises for a write of this
// process's own to a closed pipe is let go, and that write fails
// with EPIPE, which every write of the application takes as a failure.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};
constexpr int kCount = int(sizeof kSignals / sizeof kSignals[0]);

int g_pipe[2] = {-1, -1};
struct sigaction g_before[kCount];
bool g_caught[kCount] = {};
QPointer<QSocketNotifier> g_notifier;
bool g_asked = false;

// All a signal handler may do: write one byte, errno kept.  A SIGPIPE
// that the kernel raised for this process's own write comes as if the
// process had sent it to itself with kill (SI_USER, its own process id;
// another process cannot send one so): nothing asked the application to
// end.
void noted(int signal, siginfo_t *info, void *)
{
    if (signal == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == ::getpid())
        return;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool Catch()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    for (int i = 0; i < kCount; ++i) {
        if (g_caught[i])
            continue;
        struct sigaction before {};
        if (::sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_sigaction = noted;
        ::sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_SIGINFO;
        if (::sigaction(kSignals[i], &sa, &g_before[i]) == 0)
            g_caught[i] = true;
    }
    return true;
}

void Deliver(std::function<void(int signal)> handler)
{
    delete g_notifier.data();
    if (g_pipe[0] < 0 || !QCoreApplication::instance())
        return;
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_notifier.data(), &QSocketNotifier::activated, g_notifier.data(), [handler] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) {
            g_asked = true;
            handler(byte);
        }
    });
}

void Release()
{
    for (int i = 0; i < kCount; ++i)
        if (g_caught[i]) {
            ::sigaction(kSignals[i], &g_before[i], nullptr);
            g_caught[i] = false;
        }
    delete g_notifier.data();
    unsigned char byte = 0;
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], &byte, 1) == 1) {
    }
}

bool Asked() { return g_asked; }

}  // namespace ExitSignals
