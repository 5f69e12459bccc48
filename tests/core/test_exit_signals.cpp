// The signals that ask the application to end: each one whose default
// action ends the process and that whoever started it can send, or sudo
// passes on, is caught and reaches the event loop; one that was ignored
// when the process started (nohup, a starter that ignores it) stays ignored
// and reaches nothing; the SIGPIPE of a write of the process's own reaches
// nothing either.
#include "core/ExitSignals.h"

#include "QtWait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Caught {
    int signal;
    const char *name;
};

// Ctrl-C, Ctrl-\, a hang-up, a logout, and kill with the others.
const Caught kEnding[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},  {SIGQUIT, "SIGQUIT"},
                          {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGPIPE, "SIGPIPE"}};

void PrintTo(const Caught &c, std::ostream *os) { *os << c.name; }

bool ignored(int signal)
{
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

class ExitSignalsTest : public ::testing::TestWithParam<Caught> {
protected:
    void SetUp() override
    {
        for (const Caught &c : kEnding)
            ::sigaction(c.signal, nullptr, &before_[c.signal]);
    }
    void TearDown() override
    {
        ExitSignals::Release();
        for (const Caught &c : kEnding)
            ::sigaction(c.signal, &before_[c.signal], nullptr);
    }

    // Catches the signals and delivers them into `got`.
    void catchInto(std::vector<int> &got)
    {
        ASSERT_TRUE(ExitSignals::Catch());
        ExitSignals::Deliver([&got](int signal) { got.push_back(signal); });
    }

    struct sigaction before_[NSIG] = {};
};

// Raised, the signal does not end the process: it reaches the event loop,
// once, also when it was caught a second time; released, the signal's own
// action is back.
TEST_P(ExitSignalsTest, ReachesTheEventLoop)
{
    const Caught c = GetParam();
    std::signal(c.signal, SIG_DFL);
    std::vector<int> got;
    catchInto(got);
    ASSERT_TRUE(ExitSignals::Catch());
    ASSERT_EQ(::raise(c.signal), 0);
    ASSERT_TRUE(waitFor([&] { return !got.empty(); }, 30000)) << c.name << " never reached the event loop";
    EXPECT_EQ(got, std::vector<int>{c.signal});
    ExitSignals::Release();
    struct sigaction now {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << c.name;
}

// Ignored at start, the signal stays ignored: raised, it reaches nothing.
// Another signal, raised after it, shows that the event loop has had its
// turn.
TEST_P(ExitSignalsTest, IgnoredAtStartStaysIgnored)
{
    const Caught c = GetParam();
    const int marker = c.signal == SIGUSR2 ? SIGUSR1 : SIGUSR2;
    for (const Caught &other : kEnding)
        std::signal(other.signal, SIG_DFL);
    std::signal(c.signal, SIG_IGN);
    std::vector<int> got;
    catchInto(got);
    EXPECT_TRUE(ignored(c.signal)) << c.name << " is no longer ignored";
    ASSERT_EQ(::raise(c.signal), 0);
    ASSERT_EQ(::raise(marker), 0);
    ASSERT_TRUE(waitFor([&] { return !got.empty(); }, 30000));
    EXPECT_EQ(got, std::vector<int>{marker}) << c.name;
}

// Sends `signal` to this process from another one, as sudo passes a
// signal on, and waits until that one has sent it.
void sentByAnotherProcess(int signal)
{
    const pid_t me = ::getpid();
    const pid_t sender = ::fork();
    if (sender == 0) {
        ::kill(me, signal);
        std::_Exit(0);
    }
    ASSERT_GT(sender, 0) << std::strerror(errno);
    int status = 0;
    while (::waitpid(sender, &status, 0) < 0 && errno == EINTR) {
    }
}

// A SIGPIPE that another process sends asks the application to end, as
// the others do: sudo passes on what its starter sends it.  The SIGPIPE
// that the kernel raises for a write of the process's own to a pipe whose
// reader has gone (from the main thread or another) reaches nothing: the
// write fails with EPIPE, and the application goes on.
class Sigpipe : public ExitSignalsTest {};

TEST_F(Sigpipe, EndsOnlyWhenAnotherProcessSendsIt)
{
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    std::vector<int> got;
    catchInto(got);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const auto writeToNoOne = [&ends] {
        const char byte = 'x';
        const ssize_t n = ::write(ends[1], &byte, 1);
        return n < 0 && errno == EPIPE;
    };
    EXPECT_TRUE(writeToNoOne());
    bool elsewhere = false;
    std::thread([&] { elsewhere = writeToNoOne(); }).join();
    EXPECT_TRUE(elsewhere);
    ::close(ends[1]);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    ASSERT_TRUE(waitFor([&] { return !got.empty(); }, 30000));
    EXPECT_EQ(got, std::vector<int>{SIGUSR2}) << "a write of the process's own asked it to end";

    got.clear();
    ASSERT_NO_FATAL_FAILURE(sentByAnotherProcess(SIGPIPE));
    ASSERT_TRUE(waitFor([&] { return !got.empty(); }, 30000)) << "SIGPIPE never reached the event loop";
    EXPECT_EQ(got, std::vector<int>{SIGPIPE});
}

// With no descriptor to spare no pipe can be made: Catch says so, and every
// signal keeps its default action.  In a process of its own, started afresh
// for the test, where nothing has made the pipe yet.
TEST(ExitSignalsWithoutAPipe, CatchSaysSoAndLeavesTheSignalsAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Ends 0 when so; 1 when Catch answered true, 2 when a signal's action
    // changed, 3 when no limit could be set.
    EXPECT_EXIT(
        {
            for (const Caught &c : kEnding)
                std::signal(c.signal, SIG_DFL);
            rlimit files {};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = 0;
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
                std::_Exit(3);
            if (ExitSignals::Catch())
                std::_Exit(1);
            for (const Caught &c : kEnding) {
                struct sigaction now {};
                if (::sigaction(c.signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
                    std::_Exit(2);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, ExitSignalsTest, ::testing::ValuesIn(kEnding),
                         [](const ::testing::TestParamInfo<Caught> &info) { return std::string(info.param.name); });

}  // namespace
