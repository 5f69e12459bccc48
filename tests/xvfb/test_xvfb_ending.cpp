// The real executable run as root the way sudo leaves it (TMPDIR unset, so
// it makes a private temporary folder of its own in /tmp), on a real X
// server: a person ingests an LTFS tape of a standalone drive whose volume
// has no name, answers the volume-name sheet with Escape (Mount Hidden) and
// has "Unmount LTFS Volume When Complete" off, so the volume stays mounted.
// The application then ends, by Quit or by SIGTERM (a logout): the volume
// stays mounted where it was, outside the private folder, with every file
// on it, and the private folder is gone.  The application runs in the
// test's own mount view, not a namespace of its own, so that its mount
// outlives it where the test can look.  At a first start, a signal at the
// password window ends it the same way, with nothing installed.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "LtfsTape.h"
#include "TreeFixture.h"
#undef slots

#include "AppSession.h"
#include "InstalledRoot.h"
#include "StandinSettings.h"
#include "PrivateMounts.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>

namespace t = dravio::test;
using namespace xsession;

namespace {

class EndingSession : public AppSession {
protected:
    void TearDown() override
    {
        AppSession::TearDown();
        for (const QString &point : t::LtfsMounts())
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    // The application's private temporary folders in /tmp.
    static QStringList privateFolders() { return QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden); }

    // The ingest, up to the volume-name sheet shown (in `sheet`); sets files
    // (the volume's files).  The application's working folder is the
    // test's; a core file would be allowed there.
    void ingestToTheVolumeSheet(Window &sheet)
    {
        startDesktop();
        if (HasFatalFailure() || IsSkipped())
            return;
        t::TgtConfig cfg;
        cfg.vendor = "HP";
        cfg.product = "Ultrium 5-SCSI";
        cfg.revision = "Z55W";
        DRAVIO_TGT_OR_SKIP(started, cfg);
        lib = std::move(started);
        const t::LtfsVolume volume{"LTF001", "", 1};
        const std::string volumes = QFile::encodeName(tmp.filePath("volumes")).toStdString();
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("work")));
        ASSERT_TRUE(t::WriteLtfsTape(lib->driveUrl(0), volume, QFile::encodeName(tmp.filePath("work")).toStdString()));
        ASSERT_TRUE(t::MakeLtfsVolumeFiles(volumes, volume));
        files = t::LtfsVolumeFiles(volumes, volume);

        ASSERT_TRUE(root.Install());
        for (const auto &[name, from] : {std::pair{"reelcmd", REELCMD_BIN}, std::pair{"reelcat", REELCAT_BIN},
                                         std::pair{"qva", QVA_BIN}})
            ASSERT_TRUE(root.LinkTool(name, from));
        ASSERT_TRUE(QDir().mkpath(root.Path() + "/usr/local/bin"));
        ASSERT_TRUE(QFile::copy(LTFS_STANDIN, root.Path() + "/usr/local/bin/ltfs"));
        t::StandinSettings(root.Path() + "/usr/local/bin/ltfs").Set("DRAVIO_LTFS_VOLUME", QByteArray::fromStdString(files));
        ASSERT_TRUE(QDir().mkpath(root.Path() + "/Desktop"));

        // As sudo leaves it: no TMPDIR.
        QProcessEnvironment env = root.Environment(desk.env(), lib->reelDevices());
        env.remove("TMPDIR");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        ShortenPauses(env);
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(tmp.path());
        EndWithTest(app);
        const std::function<void()> ending = app.childProcessModifier();
        app.setChildProcessModifier([ending] {
            ending();
            const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
        });
        app.start(MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForStarted(5000)) << app.errorString().toStdString();
        ASSERT_TRUE(waitFor([&] { return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning; },
                            60000));
        ASSERT_EQ(app.state(), QProcess::Running) << err().toStdString();
        pid = app.processId();
        findMainWindow(pid);
        ASSERT_EQ(privateFolders().size(), 1) << privateFolders().join(", ").toStdString();

        // LTFS, which ticks the unmount box; the box unticked.
        const QRect unmount = area(244, 294, 317, 20), box(unmount.topLeft(), QSize(15, unmount.height()));
        clickAndSee("ltfs-type", area(406, 170, 67, 20), box);
        clickAndSee("unmount-off", unmount, box);
        const QString dest = tmp.filePath("ingest");
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));

        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.client.size() == QSize(570, 256); }, &sheet, 60000))
            << err().toStdString();
        desk.shot("volume-name-sheet", desk.waitSettled(sheet.client));
    }

    // Escape in the volume-name sheet: the volume has no name, and is
    // mounted hidden.
    void answerTheSheetWithEscape(const Window &sheet)
    {
        ASSERT_TRUE(clickIn(sheet, 6, 6));
        ASSERT_TRUE(desk.key({"Escape"}));
        ASSERT_TRUE(desk.waitGone(pid, sheet.id, 10000));
    }

    // The ingest, up to the main window back with the volume mounted; sets
    // files (the volume's files) and mounted (where it stays mounted).
    void ingestKeepingTheVolume()
    {
        Window sheet;
        ingestToTheVolumeSheet(sheet);
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(answerTheSheetWithEscape(sheet));
        const QString dest = tmp.filePath("ingest");
        const std::string copy = QFile::encodeName(dest).toStdString();
        seeIngestThrough(pid, "ltfs", [&] { return bool(t::SameTree(files, copy, {.hardLinks = false})); });
        EXPECT_TRUE(t::SameTree(files, copy, {.hardLinks = false}));

        findTheKeptVolume();
    }

    // The application has ended by `signal`, as if the signal had ended
    // it, and left no core file.
    void expectEndedBy(int signal)
    {
        ASSERT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 30000)) << err().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(app.exitCode(), signal);
        EXPECT_EQ(QDir(tmp.path()).entryList({"core*"}, QDir::Files), QStringList());
    }

    // The only LTFS volume mounted is the hidden one kept: sets mounted.
    void findTheKeptVolume()
    {
        const QStringList points = t::LtfsMounts();
        ASSERT_EQ(points.size(), 1) << points.join(", ").toStdString();
        mounted = points[0];
        EXPECT_TRUE(mounted.startsWith("/tmp/dravio-ltfs.")) << mounted.toStdString();
    }

    // After the end: the volume is still mounted where it was, with every
    // file, and the private folder is gone.
    void expectVolumeKeptAndPrivateFolderGone()
    {
        EXPECT_EQ(t::LtfsMounts(), QStringList{mounted});
        EXPECT_TRUE(t::SameTree(files, QFile::encodeName(mounted).toStdString(), {.hardLinks = false}));
        EXPECT_TRUE(privateFolders().isEmpty()) << privateFolders().join(", ").toStdString();
    }

    QTemporaryDir tmp;
    t::InstalledRoot root;
    std::unique_ptr<t::TgtLibrary> lib;
    std::string files;
    QString mounted;
};

TEST_F(EndingSession, QuitLeavesTheVolumeToKeepWithEveryFile)
{
    ingestKeepingTheVolume();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(desk.key({"ctrl+q"}));
    ASSERT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 30000)) << err().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    expectVolumeKeptAndPrivateFolderGone();
}

TEST_F(EndingSession, SigtermEndsAsQuitDoes)
{
    ingestKeepingTheVolume();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    // Ended as the signal asked, once the end of the run was done.
    expectEndedBy(SIGTERM);
    expectVolumeKeptAndPrivateFolderGone();
}

// A logout while the summary of the ingest is open: the summary closes
// without a click, and the application ends as at Quit.
TEST_F(EndingSession, SigtermWithTheSummaryOpenEndsAsQuitDoes)
{
    Window sheet;
    ingestToTheVolumeSheet(sheet);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(answerTheSheetWithEscape(sheet));
    Window summary;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.name == "Marlox Dravio Summary"; }, &summary, 100000))
        << err().toStdString();
    desk.shot("summary-open", desk.waitSettled(summary.client));
    ASSERT_NO_FATAL_FAILURE(findTheKeptVolume());
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    expectEndedBy(SIGTERM);
    EXPECT_TRUE(t::SameTree(files, QFile::encodeName(tmp.filePath("ingest")).toStdString(), {.hardLinks = false}));
    expectVolumeKeptAndPrivateFolderGone();
}

// Ctrl-\ and a signal that sudo passes on (SIGUSR1, and SIGPIPE, which
// its starter may send it), while the volume-name sheet
// waits for an answer: the sheet closes without one, the ingest stops, and
// the application ends as at Quit, by that signal, without a core file.
// The volume to keep stays mounted outside the private folder, which is
// gone.
class SignalInTheMiddle : public EndingSession, public ::testing::WithParamInterface<int> {};

TEST_P(SignalInTheMiddle, EndsAsQuitDoes)
{
    Window sheet;
    ingestToTheVolumeSheet(sheet);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_EQ(::kill(pid_t(pid), GetParam()), 0);
    expectEndedBy(GetParam());
    ASSERT_NO_FATAL_FAILURE(findTheKeptVolume());
    expectVolumeKeptAndPrivateFolderGone();
}

INSTANTIATE_TEST_SUITE_P(CtrlBackslashAndSudos, SignalInTheMiddle, ::testing::Values(SIGQUIT, SIGUSR1, SIGPIPE),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGQUIT   ? "SIGQUIT"
                                                : info.param == SIGUSR1 ? "SIGUSR1"
                                                                        : "SIGPIPE");
                         });

// A first start as root: neither the tool folder nor the exemption file is
// there, and the password window opens, sudo having let root in without a
// password at its opening check.  A logout, Ctrl-C or a hang-up then
// closes the window without an answer, which is no answer of yes: nothing
// is installed, the start-up goes no further, and the application ends as
// Quit does, by that signal, its private folder gone.
class SignalAtThePasswordWindow : public EndingSession, public ::testing::WithParamInterface<int> {};

TEST_P(SignalAtThePasswordWindow, InstallsNothingAndEndsAsQuitDoes)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(root.Install());
    const QString grants = root.Path() + "/etc/sudoers.d";
    ASSERT_TRUE(QDir(root.Path() + "/opt/marlox-dravio").removeRecursively());
    ASSERT_TRUE(QFile::remove(grants + "/DVExemptions"));
    // What a folder holds, hidden names (a staging folder) included.
    const auto entries = [](const QString &folder) {
        return QDir(folder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
            .join(", ")
            .toStdString();
    };
    ASSERT_EQ(entries(root.Path() + "/opt"), "");
    const QStringList before = privateFolders();

    // As sudo leaves it: no TMPDIR.
    QProcessEnvironment env = root.Environment(desk.env());
    env.remove("TMPDIR");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DRAVIO_STARTUP_PROBE", "stay");
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(tmp.path());
    EndWithTest(app);
    app.start(MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForStarted(5000)) << app.errorString().toStdString();
    pid = app.processId();
    desk.watch(pid);
    Window window;
    // Most of the test's limit: once, on a machine kept busy four times
    // over, the window took longer than a minute to show.
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.name == "Authenticate"; }, &window, 100000))
        << (app.state() == QProcess::Running ? "still running; " : "ended; ") << err().toStdString();
    desk.shot("password-window", desk.waitSettled(window.client));
    // The run's private folder: the one made since it started.
    QStringList made = privateFolders();
    for (const QString &folder : before)
        made.removeAll(folder);
    ASSERT_EQ(made.size(), 1) << made.join(", ").toStdString();

    ASSERT_EQ(::kill(pid_t(pid), GetParam()), 0);
    expectEndedBy(GetParam());
    EXPECT_EQ(entries(root.Path() + "/opt"), "");
    EXPECT_EQ(entries(grants), "");
    EXPECT_FALSE(err().contains("startup: main window shown")) << err().toStdString();
    EXPECT_FALSE(QFileInfo::exists("/tmp/" + made[0]));
}

INSTANTIATE_TEST_SUITE_P(LogoutCtrlCAndHangUp, SignalAtThePasswordWindow, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

}  // namespace
