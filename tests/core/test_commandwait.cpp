// Waiting for a tool command through CommandWait, against real child shells.
#include "core/CommandWait.h"
#include "core/Globals.h"
#include "core/Shell.h"

#include "ProcessCheck.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
constexpr int kHour = 3600 * 1000;

}  // namespace

// A wait ends with its command: the yield between two looks is cut short by
// the command's end, and by its output (which the look takes in, so that a
// command that writes more than a pipe holds never stalls), in every way of
// yielding, also the guarded one inside another guarded yield.  Every wait
// below yields an hour at a time: a yield served out, or one that only a
// poll of the shell ends, would outlast the test's time limit.
TEST(CommandWait, AWaitEndsWithItsCommand)
{
    const struct {
        CommandWait::Yield how;
        bool nested;   // inside another Globals::DoEvents
    } ways[] = {
        {CommandWait::Yield::Framework, false},
        {CommandWait::Yield::Guarded, false},
        {CommandWait::Yield::Guarded, true},
        {CommandWait::Yield::None, false},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE("yield " + std::to_string(int(way.how)) + (way.nested ? " nested" : ""));
        Globals::InEventLoop = way.nested;
        Shell sh;
        EXPECT_EQ(CommandWait::Run(sh, QStringLiteral("exit 3"), kHour, way.how), 3);
        EXPECT_EQ(CommandWait::Run(sh, QStringLiteral("head -c 3000000 /dev/zero; exit 4"), kHour, way.how), 4);
        EXPECT_EQ(sh.ReadAllBytes().size(), 3000000);

        sh.Mode = 2;
        sh.Execute(QStringLiteral("echo started; exit 5"));
        EXPECT_TRUE(CommandWait::Await(sh, kHour, way.how));
        EXPECT_EQ(sh.ErrorCode(), 5);
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("started\n"));
        EXPECT_EQ(Globals::InEventLoop, way.nested);
        Globals::InEventLoop = false;
    }
}

// A command that outlives the bound of its wait is ended with everything
// it started, and the wait says so: Await gives false, Run gives -1.  The
// command never ends by itself while the test runs.
TEST(CommandWait, ACommandBeyondTheBoundIsEndedAndTheWaitFails)
{
    for (const bool await : {false, true}) {
        SCOPED_TRACE(await ? "Await" : "Run");
        Shell sh;
        sh.Mode = 1;
        const QString line = QStringLiteral("sleep 3600 & echo $!; wait");
        bool ended = false;
        if (await) {
            sh.Execute(line);
            ended = CommandWait::Await(sh, 10, CommandWait::Yield::None, 200);
        } else {
            ended = CommandWait::Run(sh, line, 10, CommandWait::Yield::None, 200) != -1;
        }
        EXPECT_FALSE(ended);
        EXPECT_FALSE(sh.IsRunning());
        const pid_t child = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(child, 0);
        EXPECT_FALSE(dravio::test::ProcessAlive(child));   // ended by the time the wait returns
    }
}
