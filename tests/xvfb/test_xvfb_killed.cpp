// An X test killed with SIGKILL part-way (as ctest kills a test at its
// limit) leaves none of the processes it started: not its Xvfb, not its
// openbox, not scripts/try-library.sh, its library's tgtd or the
// application the script started.
#include "ProcessCheck.h"
#include "QtWait.h"
#include "Required.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/types.h>
#include <unistd.h>

namespace t = dravio::test;

namespace {

std::string programName(const t::ProcessInfo &p)
{
    const std::string argv0 = p.argv.empty() ? std::string() : p.argv.front();
    return argv0.substr(argv0.rfind('/') + 1);
}

TEST(KilledSession, NothingAnXTestStartedOutlivesItsSigkill)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test session here: missing " << missing.toStdString();
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the script's library needs root";

    // This program, running the held session (test_xvfb_mouse.cpp).
    QProcess held;
    held.setProcessChannelMode(QProcess::MergedChannels);
    xsession::EndWithTest(held);
    held.start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests", "--gtest_filter=HeldSession.DISABLED_UntilKilled"});
    ASSERT_TRUE(held.waitForStarted(5000)) << held.errorString().toStdString();
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += held.readAll();
            return out.contains("held session: ready\n") || held.state() == QProcess::NotRunning;
        },
        110000))
        << out.toStdString();
    ASSERT_EQ(held.state(), QProcess::Running) << out.toStdString();

    // What it runs now: each of these programs at least once.
    const std::vector<t::ProcessInfo> running = t::DescendantsOf(int(held.processId()));
    std::set<std::string> names;
    QString work, root;
    for (const t::ProcessInfo &p : running) {
        names.insert(programName(p));
        if (programName(p) == "marlox-dravio") {
            work = QFileInfo(xsession::EnvironmentOf(p.pid, "HOME")).path();
            root = xsession::EnvironmentOf(p.pid, "DRAVIO_ROOT");
        }
    }
    for (const char *name : {"Xvfb", "openbox", "unshare", "bash", "dravio-try-library", "tgtd", "marlox-dravio"})
        EXPECT_TRUE(names.count(name)) << name << " is not running in the held session\n" << out.toStdString();

    ASSERT_EQ(::kill(pid_t(held.processId()), SIGKILL), 0);
    ASSERT_TRUE(held.waitForFinished(10000));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(running); }, 60000));

    // The script's folders, which its own end would have removed (the
    // LTFS volumes it mounted went with its mount namespace).
    for (const QString &folder : {work, root})
        if (QRegularExpression("^/(tmp/dravio-try|run/dravio-test-roots/dravio-try-root)\\.\\w+$").match(folder).hasMatch())
            QDir(folder).removeRecursively();
}

}  // namespace
