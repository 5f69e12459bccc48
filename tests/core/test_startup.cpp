// The start-up: the real executable reaching its main window, the tool
// paths it resolves, and the mounted-LTFS stop.
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The tool folder and the privilege exemption file in place under root, so
// that the installation check of the start-up asks for nothing.
void makeInstalled(const QString &root)
{
    ASSERT_TRUE(QDir().mkpath(root + "/opt/marlox-dravio"));
    ASSERT_TRUE(QDir().mkpath(root + "/etc/sudoers.d"));
    QFile f(root + "/etc/sudoers.d/DVExemptions");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

void makeExecutable(const QString &path, const QByteArray &script)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Startup, RealExecutableReachesTheMainWindowAndQuitsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    makeInstalled(home.path());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    env.insert("DRAVIO_ROOT", home.path());
    env.insert("DRAVIO_TIME_SPLASH_PASS", "1");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.remove("REEL_DEVICES");
    p.setProcessEnvironment(env);
    p.start(MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("startup: main window shown")) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/config/com.marlox.dravio"));
}

TEST(Startup, SetDefaultsResolvesEachInstalledToolOnItsOwn)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray oldRoot = qgetenv("DRAVIO_ROOT"), oldCfg = qgetenv("XDG_CONFIG_HOME");
    qputenv("DRAVIO_ROOT", root.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + "/cfg").toUtf8());
    const QString tools = root.path() + "/opt/marlox-dravio";
    makeExecutable(tools + "/bin/reelcmd", "#!/bin/sh\n");
    makeExecutable(tools + "/etc/qvatab", "");

    Globals::qvabin.clear();
    Globals::qvatab.clear();
    Globals::mountltfsbin.clear();
    Globals::reelcmdbin = "/usr/local/bin/reelcmd";
    Globals::reelcatbin = "/qva/reelcat";
    Globals::reelarmbin = "/qva/reelarm";
    Globals::SetDefaults();
    EXPECT_EQ(Globals::reelcmdbin, tools + "/bin/reelcmd");
    EXPECT_EQ(Globals::qvatab, tools + "/etc/qvatab");
    EXPECT_EQ(Globals::qvabin, "");
    EXPECT_EQ(Globals::reelcatbin, "/qva/reelcat");
    EXPECT_EQ(Globals::reelarmbin, "/qva/reelarm");
    EXPECT_EQ(Globals::mountltfsbin, "");

    makeExecutable(root.path() + "/usr/local/bin/ltfs", "#!/bin/sh\n");
    Globals::SetDefaults();
    EXPECT_EQ(Globals::mountltfsbin, root.path() + "/usr/local/bin/ltfs");

    Globals::reelcmdbin = "/usr/local/bin/reelcmd";
    Globals::qvatab.clear();
    Globals::mountltfsbin.clear();
    qputenv("DRAVIO_ROOT", oldRoot);
    qputenv("XDG_CONFIG_HOME", oldCfg);
}

TEST(Startup, MountedLtfsVolumeStopsBeforeTheMainWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    makeInstalled(dir.path());
    // A `mount` that reports an LTFS volume, first on the search path.
    makeExecutable(dir.path() + "/bin/mount", "#!/bin/sh\necho 'ltfs on /tmp/LTFSVol type fuse (rw)'\n");
    const QByteArray oldPath = qgetenv("PATH"), oldRoot = qgetenv("DRAVIO_ROOT"), oldCfg = qgetenv("XDG_CONFIG_HOME");
    qputenv("PATH", (dir.path() + "/bin:" + oldPath).toUtf8());
    qputenv("DRAVIO_ROOT", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/cfg").toUtf8());
    qputenv("DRAVIO_TIME_SPLASH_PASS", "1");

    Dialogs::ClearResponders();
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    App::Instance()->Event_Open();
    const QStringList shown = Dialogs::Shown();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().startsWith("LTFS Volume Currently Mounted\nMounted LTFS tapes prevent Marlox Dravio"));
    EXPECT_EQ(Globals::tapedev, "ntape0");
    int mains = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("wMain") && w->isVisible())
            ++mains;
    EXPECT_EQ(mains, 0);
    (void)windowsBefore;

    // A line that only mentions ltfs elsewhere does not stop the start-up.
    makeExecutable(dir.path() + "/bin/mount", "#!/bin/sh\necho '/dev/sda1 on /mnt/ltfs type ext4 (rw)'\n");
    Dialogs::ClearResponders();
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    App::Instance()->Event_Open();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("wMain") && w->isVisible())
            ++mains;
    EXPECT_EQ(mains, 1);
    EXPECT_FALSE(Dialogs::Shown().join('\n').contains("LTFS Volume Currently Mounted"));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("wMain"))
            w->hide(), w->deleteLater();

    Dialogs::ClearResponders();
    qputenv("PATH", oldPath);
    qputenv("DRAVIO_ROOT", oldRoot);
    qputenv("XDG_CONFIG_HOME", oldCfg);
    qunsetenv("DRAVIO_TIME_SPLASH_PASS");
}

}  // namespace
