// The real executable started as root by a caller whose environment names
// what another account can change: Qt plugins and Qt's logging rules in
// that account's folder, a library to preload, and a system root on a disk
// mounted for that account.  Root's process loads none of the plugins,
// reads none of the rules, runs without the preloaded library, and refuses
// the system root without running anything from it.  So does install-tools,
// the installation check that the package's postinst runs as root.
#include "core/Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstalledRoot.h"
#include "QtWait.h"
#include "Required.h"

using dravio::test::InstalledRoot;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &text, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(text) == text.size() && f.setPermissions(mode);
}

// A folder of another account's (nobody's), as a caller's environment may
// name one: what the test puts there belongs to that account.
class Theirs {
public:
    bool isValid() const { return dir_.isValid(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // A copy of the library `file` in `folder` (below this one).
    bool plant(const QString &file, const QString &folder) const
    {
        return QDir().mkpath(filePath(folder))
               && QFile::copy(file, filePath(folder) + '/' + QFileInfo(file).fileName());
    }
    // Gives everything in it to the account; the account may then note
    // what it likes there, and root may still read it.
    bool giveAway() const
    {
        bool ok = ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) == 0;
        QDirIterator it(dir_.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList all{dir_.path()};
        while (it.hasNext())
            all << it.next();
        for (const QString &path : all)
            ok = ok && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
        return ok;
    }

private:
    // No blank in its path: LD_PRELOAD takes blanks as separators.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/theirs.XXXXXX")};
};

// Each start of these tests is root's.
class RootStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "these are starts as root";
        ASSERT_TRUE(home.Install());
        ASSERT_TRUE(theirs.isValid());
    }

    InstalledRoot home;
    Theirs theirs;
};

// A plugin that Qt would load on the offscreen platform (the platform
// theme for it, from QT_PLUGIN_PATH and from QT_QPA_PLATFORM_PLUGIN_PATH),
// and logging rules in XDG_CONFIG_DIRS that would have Qt report on
// standard error: the start reaches its main window without any of them.
TEST_F(RootStart, PluginsAndLoggingRulesTheCallerNamesAreNotTaken)
{
    ASSERT_TRUE(theirs.plant(PLANTED_THEME, "plugins/platformthemes"));
    ASSERT_TRUE(theirs.plant(PLANTED_THEME, "platforms"));
    ASSERT_TRUE(writeFile(theirs.filePath("xdg/QtProject/qtlogging.ini"), "[Rules]\nqt.*.debug=true\n"));
    ASSERT_TRUE(theirs.giveAway());
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("QT_PLUGIN_PATH", theirs.filePath("plugins"));
    env.insert("QT_QPA_PLATFORM_PLUGIN_PATH", theirs.filePath("platforms"));
    env.insert("XDG_CONFIG_DIRS", theirs.filePath("xdg"));
    env.insert("XDG_DATA_DIRS", theirs.filePath("share"));

    QString err;
    EXPECT_EQ(InstalledRoot::ProbeStart(env, &err, 60000), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("startup: main window shown\n")) << err.toStdString();
    EXPECT_EQ(readAll(theirs.filePath("plugins/platformthemes/loaded")).toStdString(), "");
    EXPECT_EQ(readAll(theirs.filePath("platforms/loaded")).toStdString(), "");
    EXPECT_FALSE(QRegularExpression("^qt\\.", QRegularExpression::MultilineOption).match(err).hasMatch())
        << err.toStdString();
}

// LD_PRELOAD and GCONV_PATH, which the loader and the C library take in
// before main: the process starts afresh without them.  The library was
// loaded once, into the first image; the running application neither holds
// it nor has the variables.
TEST_F(RootStart, WhatTheLoaderReadsMakesItStartAfreshWithout)
{
    ASSERT_TRUE(theirs.plant(PLANTED_PRELOAD, "lib"));
    ASSERT_TRUE(theirs.giveAway());
    const QString library = theirs.filePath("lib/") + QFileInfo(PLANTED_PRELOAD).fileName();
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DRAVIO_STARTUP_PROBE", "stay");
    env.insert("LD_PRELOAD", library);
    env.insert("GCONV_PATH", theirs.filePath("gconv"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(waitFor(
        [&] {
            err += app.readAllStandardError();
            return err.contains("startup: main window shown\n") || app.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(app.state(), QProcess::Running) << err.toStdString();
    const QString pid = QString::number(app.processId());
    const QList<QByteArray> environment = readAll("/proc/" + pid + "/environ").split('\0');
    const QByteArray maps = readAll("/proc/" + pid + "/maps");
    app.kill();
    app.waitForFinished(10000);

    for (const QByteArray &entry : environment)
        EXPECT_FALSE(entry.startsWith("LD_PRELOAD=") || entry.startsWith("GCONV_PATH=")) << entry.toStdString();
    EXPECT_TRUE(environment.contains("DRAVIO_ROOT=" + home.Path().toUtf8()));
    EXPECT_FALSE(maps.contains(QFileInfo(library).fileName().toUtf8())) << maps.toStdString();
    EXPECT_EQ(readAll(theirs.filePath("lib/loaded")).toStdString(), "loaded by user 0 in " + pid.toStdString() + "\n");
}

// Where the fresh start cannot be made (a mount view without /proc, as in
// a bare chroot, has no /proc/self/exe), the start ends, saying why, rather
// than going on with what the loader has taken in.
TEST_F(RootStart, AFreshStartThatCannotBeMadeEndsTheStart)
{
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("MALLOC_ARENA_MAX", "2");
    QProcess app;
    app.setProcessEnvironment(env);
    app.start("/usr/bin/unshare", {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   "/usr/bin/mount -t tmpfs dravio-no-proc /proc && exec \"$0\"", MARLOX_DRAVIO_EXE});
    ASSERT_TRUE(app.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.startsWith("marlox-dravio: Run as root, the application could not start afresh without the "
                               "variables "))
        << err.toStdString();
    EXPECT_TRUE(err.contains("MALLOC_ARENA_MAX")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString(": ") + std::strerror(ENOENT) + "\n")) << err.toStdString();
}

// install-tools, root's program as the application is, goes through the
// same start: a library to preload is gone before it does anything (it
// starts afresh without it, so the library never sees the process end), and
// a system root that another account can change is refused before anything
// in it is looked at.
TEST_F(RootStart, InstallToolsTakesNothingOfTheCallersEnvironment)
{
    ASSERT_TRUE(theirs.plant(PLANTED_PRELOAD, "lib"));
    ASSERT_TRUE(theirs.giveAway());
    const QString library = theirs.filePath("lib/") + QFileInfo(PLANTED_PRELOAD).fileName();
    // A system root laid out with a tool folder, in root's own tree, but
    // the account's.
    const QString someones = home.Path() + "/someone";
    const QString tools = someones + "/opt/marlox-dravio/bin";
    ASSERT_TRUE(QDir().mkpath(tools));
    for (const QString &folder : {someones, someones + "/opt", someones + "/opt/marlox-dravio", tools})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    struct Case {
        const char *what;
        const char *name;
        QString value;
        int status;
        QString said;   // the beginning of what it says on standard error
        bool noted;     // the library notes its load
    } cases[] = {
        // The home root's tool folder is in place: nothing to do.
        {"a library to preload", "LD_PRELOAD", library, 0, "", true},
        {"a system root of another account's", "DRAVIO_ROOT", someones, 2,
         "install-tools: DRAVIO_ROOT=" + someones + " is refused: " + someones + " is not owned by root.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(theirs.filePath("lib/loaded"));
        QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
        env.insert(c.name, c.value);
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(INSTALL_TOOLS_EXE, {});
        ASSERT_TRUE(run.waitForStarted(10000));
        const QString pid = QString::number(run.processId());
        ASSERT_TRUE(run.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(c.said.isEmpty() ? err.isEmpty() : err.startsWith(c.said)) << err.toStdString();
        EXPECT_EQ(readAll(theirs.filePath("lib/loaded")).toStdString(),
                  c.noted ? "loaded by user 0 in " + pid.toStdString() + "\n" : "");
        EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Without a system root the machine's own folders are taken: here, in a
    // mount view of its own with an empty /opt, there is no tool folder and
    // so nothing to do.
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.remove("DRAVIO_ROOT");
    QProcess run;
    run.setProcessEnvironment(env);
    run.start("/usr/bin/unshare", {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   "/usr/bin/mount -t tmpfs dravio-no-tools /opt && exec \"$0\"", INSTALL_TOOLS_EXE});
    ASSERT_TRUE(run.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err.toStdString(), "");
}

// install-tools is root's alone: run by another account it refuses before
// it looks at anything.  A tool folder it cannot make safe (a folder above
// it that others may change) is said once, as a start shows it, and fails.
TEST_F(RootStart, InstallToolsRefusesOtherAccountsAndSaysWhyItFailsOnce)
{
    ASSERT_TRUE(theirs.plant(INSTALL_TOOLS_EXE, "bin"));
    ASSERT_TRUE(theirs.giveAway());
    const QString given = theirs.filePath("bin/install-tools");
    ASSERT_TRUE(QFile::setPermissions(given, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString opt = home.Path() + "/opt";
    struct Case {
        const char *what;
        QStringList command;
        mode_t optMode;
        int status;
        QString said;   // all of standard error, or its beginning where it ends in "..."
    } cases[] = {
        {"run by another account",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", given},
         0755,
         2,
         "install-tools: only root can install the tools\n"},
        {"a folder above the tool folder that others may change",
         {INSTALL_TOOLS_EXE},
         0777,
         1,
         "install-tools: Marlox Dravio could not install its helper tools: The tool folder cannot be made safe: "
         "..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(QFile::encodeName(opt).constData(), c.optMode), 0);
        QProcess run;
        run.setProcessEnvironment(home.Environment(QProcessEnvironment::systemEnvironment()));
        run.start(c.command.first(), c.command.mid(1));
        ASSERT_TRUE(run.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.status) << err.toStdString();
        if (c.said.endsWith("...")) {
            EXPECT_TRUE(err.startsWith(c.said.chopped(3))) << err.toStdString();
            EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        } else {
            EXPECT_EQ(err.toStdString(), c.said.toStdString());
        }
    }
}

// A disk mounted for an account below /media (as a desktop's automounter
// does), with folders that all say root and the tool folder, the
// exemption file and an LTFS tool as installed: as DRAVIO_ROOT it is
// refused at start, and nothing on it counts as root's.
TEST_F(RootStart, ASystemRootOnAnAccountsDiskIsRefused)
{
    if (!QFileInfo(QStringLiteral("/media")).isDir())
        DRAVIO_SKIP_UNLESS_CI << "this machine has no /media";
    // In the test's own mount view (InstalledRoot::Install): a /media of its
    // own, and the account's disk in it, laid out as installed.
    const QString disk = QStringLiteral("/media/someone/DISK");
    ASSERT_EQ(::mount("dravio-media", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_EQ(::mount(QFile::encodeName(home.Path()).constData(), QFile::encodeName(disk).constData(), nullptr,
                      MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    ASSERT_TRUE(writeFile(disk + "/etc/sudoers.d/DVExemptions",
                          ::Install::ExemptionText(disk + "/opt/marlox-dravio").toUtf8(),
                          QFile::ReadOwner | QFile::ReadGroup));
    ASSERT_TRUE(writeFile(disk + "/usr/local/bin/ltfs", "#!/bin/sh\necho 'LTFS version 2.4.0'\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    for (const char *folder : {"/usr", "/usr/local", "/usr/local/bin"})
        ASSERT_EQ(::chmod(QFile::encodeName(disk + folder).constData(), 0755), 0);

    const QString why = disk + " lies on a file system that is mounted on " + disk
                        + ", below /media, where a desktop mounts the disks of an account, not on one that root "
                          "mounted from the system itself";
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("DRAVIO_ROOT", disk);
    QString err;
    // Refused at once; a start that goes on ends within the limit, told.
    EXPECT_EQ(InstalledRoot::ProbeStart(env, &err, 20000), 2) << err.toStdString();
    EXPECT_TRUE(err.startsWith("marlox-dravio: DRAVIO_ROOT=" + disk + " is refused: " + why + ".")) << err.toStdString();
    EXPECT_FALSE(err.contains("startup:")) << err.toStdString();

    // The same rule for every item root runs from the system folders.
    EXPECT_EQ(Platform::UnsoundFile(disk + "/usr/local/bin/ltfs").toStdString(), why.toStdString());
    EXPECT_EQ(Platform::UnsoundFile(home.Path() + "/usr/local/bin/ltfs").toStdString(), "");
}

}  // namespace
