// Waiting for a tool command through CommandWait, against real child shells.
#include "core/CommandWait.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include "ProcessCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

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

    // Without a bound (< 0) the wait lasts as long as the command.
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("sleep 1; exit 6"));
    EXPECT_TRUE(CommandWait::Await(sh, 10, CommandWait::Yield::None, -1));
    EXPECT_EQ(sh.ErrorCode(), 6);
}

// A guarded or framework wait serves the caller's events while the command
// runs (the command below ends only once a timer of the caller has fired),
// also for a shell left in synchronous mode: Run starts the command
// asynchronously and puts the mode back.  A guarded wait inside another
// guarded yield serves none.  As above, a wait that serves no events would
// outlast the test's time limit.
TEST(CommandWait, AWaitServesEventsUnlessNested)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString line = QStringLiteral("while [ ! -e %1 ]; do sleep 0.01; done").arg(Platform::ShellQuote(go));
    for (const auto how : {CommandWait::Yield::Guarded, CommandWait::Yield::Framework}) {
        SCOPED_TRACE("yield " + std::to_string(int(how)));
        QFile::remove(go);
        Shell sh;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QFile f(go);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        });
        timer.start(0);
        EXPECT_EQ(CommandWait::Run(sh, line, kHour, how, kHour), 0);
        EXPECT_EQ(sh.Mode, 0);
        EXPECT_FALSE(Globals::InEventLoop);
    }

    Globals::InEventLoop = true;
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
    timer.start(0);
    Shell sh;
    EXPECT_EQ(CommandWait::Run(sh, QStringLiteral("sleep 0.2"), kHour, CommandWait::Yield::Guarded, kHour), 0);
    EXPECT_FALSE(fired);
    EXPECT_TRUE(Globals::InEventLoop);
    Globals::InEventLoop = false;
}
