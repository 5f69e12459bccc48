// The start-up: the real executable reaching its main window, the tool
// paths it resolves, the library question and the mounted-LTFS stop.
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FuseVolume.h"
#include "InstalledRoot.h"
#include "LogCapture.h"
#include "Required.h"
#include "RootSetting.h"

using dravio::test::InstalledRoot;

namespace {

void makeExecutable(const QString &path, const QByteArray &script)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// An in-process start-up's surroundings, for one test: the system folders,
// the preferences and the search folder (with its `mount`) of `root`, short
// splash passes.  The previous values come back at the end.
class StartupEnvironment {
public:
    explicit StartupEnvironment(const InstalledRoot &root)
        : path_(qgetenv("PATH")), setting_(root.Path()), cfg_(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("PATH", (root.SearchFolder() + ":").toUtf8() + path_);
        qputenv("XDG_CONFIG_HOME", root.ConfigFolder().toUtf8());
        qputenv("DRAVIO_TIME_SPLASH_PASS", "1");
    }
    ~StartupEnvironment()
    {
        Dialogs::ClearResponders();
        qputenv("PATH", path_);
        qputenv("XDG_CONFIG_HOME", cfg_);
        qunsetenv("DRAVIO_TIME_SPLASH_PASS");
    }

private:
    QByteArray path_;
    dravio::test::RootSetting setting_;
    QByteArray cfg_;
};

int visibleMainWindows()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += w->inherits("wMain") && w->isVisible() ? 1 : 0;
    return n;
}

void closeMainWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("wMain"))
            w->hide(), w->deleteLater();
}

TEST(Startup, RealExecutableReachesTheMainWindowAndQuitsCleanly)
{
    InstalledRoot home;
    ASSERT_TRUE(home.Install());
    QString err;
    EXPECT_EQ(InstalledRoot::ProbeStart(home.Environment(QProcessEnvironment::systemEnvironment()), &err, 60000), 0)
        << err.toStdString();
    EXPECT_TRUE(err.contains("startup: main window shown")) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.ConfigFolder() + "/com.marlox.dravio"));
}

// The installed tools are taken, each on its own, only after an
// installation check that found the tool folder sound; a tool taken from
// nowhere (none beside the test program either) is none.
TEST(Startup, SetDefaultsResolvesEachInstalledToolOnItsOwn)
{
    dravio::test::TrustedRoot root;
    ASSERT_TRUE(root.isValid());
    const QByteArray oldCfg = qgetenv("XDG_CONFIG_HOME");
    dravio::test::RootSetting setting(root.path());
    qputenv("XDG_CONFIG_HOME", (root.path() + "/cfg").toUtf8());
    const QString tools = root.path() + "/opt/marlox-dravio";
    makeExecutable(tools + "/bin/reelcmd", "#!/bin/sh\n");
    makeExecutable(tools + "/etc/qvatab", "");
    ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/reelcat"));

    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "found sound" : "not found sound");
        Globals::ToolFolderRefused = sound ? QString() : QStringLiteral("it cannot be made safe");
        Globals::qvabin.clear();
        Globals::qvatab.clear();
        Globals::reelcmdbin = "/usr/local/bin/reelcmd";
        Globals::reelcatbin = "/qva/reelcat";
        Globals::reelarmbin = "/qva/reelarm";
        Globals::SetDefaults();
        EXPECT_EQ(Globals::reelcmdbin, sound ? tools + "/bin/reelcmd" : "");
        EXPECT_EQ(Globals::qvatab, sound ? tools + "/etc/qvatab" : "");
        EXPECT_EQ(Globals::qvabin, "");
        EXPECT_EQ(Globals::reelcatbin, "");
        EXPECT_EQ(Globals::reelarmbin, "");
    }

    Globals::mountltfsbin = "before";
    Globals::SetDefaults();
    EXPECT_EQ(Globals::mountltfsbin, "");
    makeExecutable(root.path() + "/usr/local/bin/ltfs", "#!/bin/sh\n");
    Globals::SetDefaults();
    EXPECT_EQ(Globals::mountltfsbin, root.path() + "/usr/local/bin/ltfs");

    // Where the installed tools are not used, a tool beside the executable
    // (here in a folder of the test's own mounted over the executable's) is
    // taken, a table never.
    const QString bundle = QCoreApplication::applicationDirPath();
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(::mount("dravio-test", QFile::encodeName(bundle).constData(), "tmpfs", 0, "mode=755"), 0)
        << strerror(errno);
    makeExecutable(bundle + "/reelcat", "#!/bin/sh\n");
    makeExecutable(bundle + "/qvatab", "");
    Globals::ToolFolderRefused = QStringLiteral("it cannot be made safe");
    dravio::test::ClearLog();
    Globals::SetDefaults();
    EXPECT_EQ(Globals::reelcatbin, bundle + "/reelcat");
    EXPECT_EQ(Globals::qvatab, "");
    EXPECT_TRUE(dravio::test::Log().contains("Globals.SetDefaults: from beside the executable (" + bundle
                                             + "): reelcat\n"))
        << dravio::test::Log().toStdString();
    EXPECT_EQ(::umount(QFile::encodeName(bundle).constData()), 0) << strerror(errno);

    Globals::ToolFolderRefused = QStringLiteral("the installation check has not finished");
    Globals::reelcmdbin = "/usr/local/bin/reelcmd";
    Globals::reelcatbin = "/qva/reelcat";
    Globals::reelarmbin = "/qva/reelarm";
    Globals::qvatab.clear();
    Globals::mountltfsbin.clear();
    qputenv("XDG_CONFIG_HOME", oldCfg);
}

// A mounted LTFS volume stops the start-up before the main window, and the
// message says where it is mounted; only the LTFS tool's volumes mounted as
// root count, judged from the list of mounts: the stand-in's (a FUSE mount
// as the real tool's) and one that looks as the tool's would.  An account's
// FUSE mount named like the tool's (its helper lets it pick the source
// name), a root FUSE mount of another file system and a tmpfs named "ltfs"
// do not stop it.  No command is run for it: one planted first on the
// search path never runs.
TEST(Startup, OnlyRootsLtfsVolumesStopTheStartAndTheMessageSaysWhere)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "mounting needs root";
    InstalledRoot root;
    ASSERT_TRUE(root.Install());
    const QString ran = root.Path() + "/planted command ran";
    for (const char *command : {"grep", "mount", "findmnt"})
        makeExecutable(root.SearchFolder() + "/" + command,
                       "#!/bin/sh\necho " + QByteArray(command) + " >> '" + ran.toUtf8() + "'\necho 'ltfs on /x type fuse'\n");
    StartupEnvironment env(root);
    const dravio::test::FuseFigures figures{100, 50, 50};
    auto start = [&]() {
        Dialogs::ClearResponders();
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
        App::Instance()->Event_Open();
        const QStringList shown = Dialogs::Shown();
        const bool stopped = !shown.isEmpty() && shown.last().startsWith("LTFS Volume Currently Mounted\n");
        EXPECT_EQ(visibleMainWindows(), stopped ? 0 : 1);
        closeMainWindows();
        return stopped ? shown.last() : QString();
    };

    // Mounts that are not the tool's as root.
    std::vector<std::unique_ptr<dravio::test::FuseVolume>> fuse;
    const QString user = root.Path() + "/ltfs-user", other = root.Path() + "/other", plain = root.Path() + "/plain";
    for (const QString &folder : {user, other, plain})
        ASSERT_TRUE(QDir().mkpath(folder));
    fuse.push_back(std::make_unique<dravio::test::FuseVolume>(user, figures, false, "ltfs-user", 1000));
    fuse.push_back(std::make_unique<dravio::test::FuseVolume>(other, figures, false, "sshfs", 0));
    for (const auto &f : fuse)
        ASSERT_TRUE(f->Mounted()) << f->Problem().toStdString();
    ASSERT_EQ(::mount("ltfs", QFile::encodeName(plain).constData(), "tmpfs", 0, "size=1m"), 0);
    EXPECT_EQ(start().toStdString(), "");

    // The tool's volumes: the stand-in's, and one named as the real tool
    // names its source.
    const QString standin = root.Path() + "/Desktop/Project Alpha", named = root.Path() + "/mnt/LTFS Vol";
    ASSERT_TRUE(QDir().mkpath(standin) && QDir().mkpath(named));
    QProcess tool;
    tool.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    tool.start(LTFS_STANDIN, {standin, "-o", "ro", "-o", "devname=0"});
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    fuse.push_back(std::make_unique<dravio::test::FuseVolume>(named, figures, false, "ltfs:/dev/sg1", 0));
    ASSERT_TRUE(fuse.back()->Mounted()) << fuse.back()->Problem().toStdString();
    const QString message = start();
    EXPECT_EQ(message.toStdString(),
              "LTFS Volume Currently Mounted\nMounted LTFS tapes prevent Marlox Dravio from being able to access "
              "your tape devices. Please unmount the currently mounted LTFS volume to use Marlox Dravio."
              "\n\nMounted on " + standin.toStdString() + "\n\nMounted on " + named.toStdString());
    EXPECT_EQ(Globals::tapedev, "ntape0");

    ::umount2(QFile::encodeName(standin).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(plain).constData(), MNT_DETACH);
    fuse.clear();
    EXPECT_FALSE(QFileInfo::exists(ran)) << "a command first on the search path ran as root";
}

// A library with two drives: the hardware scan question comes at every
// start, also after a scan has stored its mapping; "Disable Library Use"
// runs no scan and offers no library for the rest of the run.  No setting
// keeps applications awake here: each start logs that it passed over it.
TEST(Startup, TwoLibraryDrivesAskForTheHardwareScanAtEveryStart)
{
    InstalledRoot root;
    ASSERT_TRUE(root.Install());
    const QString bin = root.ToolFolder();
    for (const char *tool : {"reelcmd", "reelarm"}) {
        QFile::remove(bin + "/" + tool);
        ASSERT_TRUE(QFile::copy(QStringLiteral(STARTUP_SCRIPTED_DIR "/") + tool, bin + "/" + tool));
        QFile::setPermissions(bin + "/" + tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    writeFile(bin + "/drives", "  ntape0: IBM ULTRIUM-TD5 B170\n  ntape1: IBM ULTRIUM-TD5 B170\n");
    writeFile(bin + "/arm_display", "  changer0: HP MSL G3 Series 8.80\n");
    writeFile(bin + "/arm_vstatus", "Vendor = HP      , Product Type = Medium Changer, Model = MSL G3 Series\n"
                                    "Device Type = 8, Revision Level = 8.80\n"
                                    "Tape Slots: 24 (101-124)\nIE Slots: 1 (10)\nDrives: 2 (1-2)\n");
    writeFile(bin + "/arm_status", "Tape Slots: 24 (101-124)\n");
    writeFile(bin + "/arm_inventory", "  Drive   0: Empty\n  Drive   1: Empty\n"
                                      "IE Slot  10: Empty\n   Slot 101: Full : Ready : ABC001\n");

    StartupEnvironment env(root);

    const QString question =
        "Hardware scan Required\nTo use a library for ingest operations, we must associate the proper device with "
        "the library drive assignment.\n\nPlease make sure all tape drives and libraries are powered on and "
        "recognized by your system (may require a system reboot) and then perform a hardware scan.\n\nYou must "
        "run the scan before performing any library-based Ingest operations.";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        QList<Dialogs::MessageDialog> asked;
        Dialogs::ClearResponders();
        Dialogs::SetResponder([&](const Dialogs::MessageDialog &d) {
            asked << d;
            return Dialogs::Answer::Cancel;
        });
        QFile::remove(bin + "/calls.log");
        dravio::test::ClearLog();
        App::Instance()->Event_Open();

        // This system has no setting that keeps applications from sleeping:
        // the log says the start passed over it.
        EXPECT_TRUE(dravio::test::Log().contains(
            "App.Open: skipped \"defaults write NSGlobalDomain NSAppSleepDisabled -bool YES\": no such setting on "
            "this system\n"))
            << dravio::test::Log().toStdString();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(Dialogs::Shown(), QStringList{question});
        EXPECT_EQ(asked[0].icon, Dialogs::Icon::Caution);
        EXPECT_EQ(asked[0].ActionCaption, "Scan Now");
        EXPECT_TRUE(asked[0].CancelVisible);
        EXPECT_EQ(asked[0].CancelCaption, "Disable Library Use");
        EXPECT_EQ(Globals::TapeCount, 2);
        EXPECT_EQ(Globals::LibCount, 0);
        ASSERT_EQ(Globals::MyLibraries.size(), 1);
        EXPECT_TRUE(Globals::MyLibraries[0].Drives.isEmpty());
        EXPECT_EQ(Globals::tapedev, "ntape0");
        EXPECT_EQ(visibleMainWindows(), 1);
        // No hardware scan: no drive was emptied and nothing was loaded.
        QFile calls(bin + "/calls.log");
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        const QByteArray log = calls.readAll();
        EXPECT_FALSE(log.contains("rewoff")) << log.constData();
        EXPECT_FALSE(log.contains("load")) << log.constData();
        closeMainWindows();

        // As if the scan had been run before the next start, with this very
        // hardware: nothing stored skips the question.
        EasyPrefs::SetPrefString("DeviceChecksum", "f00d");
        EasyPrefs::SetPrefString("LibDrive0", "ntape1");
        EasyPrefs::SetPrefString("LibDrive1", "ntape0");
        EasyPrefs::WritePrefsFile();
    }

    Globals::DeviceChecksum.clear();
    Globals::MyLibraries.clear();
    Globals::MyDrives.clear();
    Globals::TapeCount = Globals::LibCount = 0;
}

// Run as root the way sudo leaves it (TMPDIR unset), the real executable
// makes a private temporary folder.  A library it cannot scan ends the
// start-up on the sheet "Library Scan Error", whose only button, Quit, ends
// the process at once: here the end that SIGTERM asks for presses it.  The
// private folder goes there too.
TEST(Startup, TheEndAtALibraryScanErrorLeavesNoPrivateFolder)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the private temporary folder is made as root";
    InstalledRoot root;
    ASSERT_TRUE(root.Install());
    // The changer tool, which the executable's folder does not carry: a
    // changer whose status fails.
    const QString bin = root.ToolFolder();
    ASSERT_TRUE(QFile::copy(QStringLiteral(STARTUP_SCRIPTED_DIR "/reelarm"), bin + "/reelarm"));
    QFile::setPermissions(bin + "/reelarm", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(bin + "/arm_display", "  changer0: HP MSL G3 Series 8.80\n");
    writeFile(bin + "/arm_vstatus", "Vendor = HP      , Product Type = Medium Changer, Model = MSL G3 Series\n"
                                    "Device Type = 8, Revision Level = 8.80\n"
                                    "Tape Slots: 24 (101-124)\nIE Slots: 1 (10)\nDrives: 1 (1)\n");
    writeFile(bin + "/arm_status.rc", "1\n");

    const QStringList before = QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden);
    QProcessEnvironment env = root.Environment(QProcessEnvironment::systemEnvironment());
    env.remove("TMPDIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    app.start(QStringLiteral(MARLOX_DRAVIO_EXE), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QByteArray err;
    while (!err.contains("startup: tools ") && app.state() == QProcess::Running && app.waitForReadyRead(20000))
        err += app.readAll();
    ASSERT_TRUE(err.contains("startup: tools ")) << err.constData();
    EXPECT_EQ(QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden).size(), before.size() + 1);

    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20000)) << err.constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 3) << (err + app.readAll()).constData();
    EXPECT_EQ(QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden).join(", ").toStdString(),
              before.join(", ").toStdString());
}

// Run as root the way sudo leaves it (TMPDIR unset, so it makes a private
// temporary folder in /tmp), with core files allowed (no limit on their
// size; the working folder, where the kernel's plain "core" pattern would
// put one, the test's own), the real executable is sent a signal by
// another process once its main window shows, as sudo passes one on:
// Ctrl-\ (SIGQUIT) and SIGPIPE.  It ends as Quit does, then by that
// signal, without a core of root's memory: the wait status has no
// core-dumped mark (which the kernel sets for a core written anywhere,
// a handler that core_pattern pipes to included), and no core file lies
// in its working folder.  The private temporary folder is gone.
TEST(Startup, ASignalFromOutsideEndsItAsQuitDoesWithoutACore)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the private temporary folder is made as root";
    InstalledRoot root;
    ASSERT_TRUE(root.Install());
    for (const int signal : {SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(::strsignal(signal));
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QStringList before = QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden);
        QProcessEnvironment env = root.Environment(QProcessEnvironment::systemEnvironment());
        env.remove("TMPDIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        std::vector<QByteArray> entries;
        for (const QString &entry : env.toStringList())
            entries.push_back(entry.toLocal8Bit());
        std::vector<char *> envp;
        for (QByteArray &entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const QByteArray exe = MARLOX_DRAVIO_EXE, cwd = QFile::encodeName(work.path());
        char *argv[] = {const_cast<char *>(exe.constData()), nullptr};
        int err[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        // Only system calls in the child of a process with threads.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::chdir(cwd.constData()) != 0 || ::dup2(err[1], 2) < 0)
                ::_exit(126);
            ::execve(exe.constData(), argv, envp.data());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::close(err[1]);
        QByteArray said;
        char buffer[4096];
        pollfd p{err[0], POLLIN, 0};
        while (!said.contains("startup: main window shown\n") && ::poll(&p, 1, 60000) > 0) {
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, n);
        }
        const bool shown = said.contains("startup: main window shown\n");
        EXPECT_TRUE(shown) << said.constData();
        if (shown) {
            EXPECT_EQ(QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden).size(), before.size() + 1);
            ASSERT_EQ(::kill(pid, signal), 0);
        } else {
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(err[0]);
        if (!shown)
            continue;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
        EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "root's memory was dumped as a core";
        EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ").toStdString(),
                  "");
        EXPECT_EQ(QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden).join(", ").toStdString(),
                  before.join(", ").toStdString());
    }
}

}  // namespace
