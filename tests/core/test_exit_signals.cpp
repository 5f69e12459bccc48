// The signals that ask the application to end: each one whose default
// action ends the process and that whoever started it can send, or sudo
// passes on, is caught and reaches the event loop; one that was ignored
// when the process started (nohup, a starter that ignores it) stays ignored
// and reaches nothing.
#include "core/ExitSignals.h"

#include "QtWait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

struct Caught {
    int signal;
    const char *name;
};

// Ctrl-C, Ctrl-\, a hang-up, a logout, and kill with the others.
const Caught kEnding[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},  {SIGQUIT, "SIGQUIT"},
                          {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}};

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
