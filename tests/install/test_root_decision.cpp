// Once DRAVIO_ROOT has been taken at the start, no path leads to the real
// system folders again: with the folder gone, made writable by others, or
// the setting unset, the installation check and the LTFS tool refuse with
// the reason, and nothing appears in the machine's own folders.
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "devices/Devices.h"
#include "install/Install.h"

#include "LogCapture.h"
#include "RootSetting.h"
#include "TrustedRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

namespace t = dravio::test;

// What lies at a real system path: nothing, or each entry below it with its
// size and change time.
QStringList stateOf(const QString &path)
{
    QStringList state;
    const auto describe = [&state](const QString &p) {
        struct stat st {};
        if (::lstat(QFile::encodeName(p).constData(), &st) == 0)
            state << QStringLiteral("%1 %2 %3.%4").arg(p).arg(st.st_size).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
    };
    describe(path);
    if (QFileInfo(path).isDir()) {
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            describe(it.next());
    }
    return state;
}

bool writeScript(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(text) == text.size()
           && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(RootDecision, OnceSetTheRealSystemFoldersAreNeverUsed)
{
    const QStringList real = {"/opt/marlox-dravio", "/usr/local/bin/ltfs", "/usr/local/bin/ltfs.calls",
                              "/etc/sudoers.d/DVExemptions"};
    QMap<QString, QStringList> before;
    for (const QString &path : real)
        before[path] = stateOf(path);

    struct Case {
        const char *what;
        std::function<void(const QString &root)> spoil;
        QString because;   // the end of the reason, after the root's path
    };
    const Case cases[] = {
        {"the folder removed", [](const QString &root) { QDir(root).removeRecursively(); }, " does not exist"},
        {"the folder writable by its group",
         [](const QString &root) { ::chmod(QFile::encodeName(root).constData(), 0775); },
         " is writable by others than root"},
        {"the setting unset as well",
         [](const QString &root) {
             ::chmod(QFile::encodeName(root).constData(), 0777);
             qunsetenv("DRAVIO_ROOT");
             Platform::DecideRoot();
         },
         " is writable by others than root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t::TrustedRoot dir;
        ASSERT_TRUE(dir.isValid()) << "needs root";
        const QString root = dir.path();
        t::RootSetting setting(root);
        QString why;
        ASSERT_TRUE(Platform::RootSettingTrusted(&why)) << why.toStdString();
        // Installed tools there, which a trusted root would have used.
        ASSERT_TRUE(writeScript(root + "/opt/marlox-dravio/bin/reelcmd", "#!/bin/sh\n"));
        ASSERT_TRUE(writeScript(root + "/usr/local/bin/ltfs", "#!/bin/sh\necho \"$0\" >> \"$0.calls\"\n"
                                                              "echo 'LTFS version 2.4.0'\n"));

        c.spoil(root);

        EXPECT_FALSE(Platform::RootSettingTrusted(&why));
        EXPECT_TRUE(why.startsWith("DRAVIO_ROOT=" + root + " is refused: " + root + c.because + "."))
            << why.toStdString();
        ASSERT_EQ(Platform::ToolFolder().toStdString(), (root + "/opt/marlox-dravio").toStdString());
        ASSERT_EQ(Platform::ExemptionFile().toStdString(), (root + "/etc/sudoers.d/DVExemptions").toStdString());
        ASSERT_EQ(Platform::LtfsToolPath().toStdString(), (root + "/usr/local/bin/ltfs").toStdString());

        t::ClearLog();
        Globals::reelcmdbin = "/usr/local/bin/reelcmd";
        Globals::mountltfsbin.clear();
        // Even where this start's installation check found the tool folder
        // sound before the root was spoiled.
        const QString checked = Globals::ToolFolderRefused;
        Globals::ToolFolderRefused.clear();
        Globals::SetDefaults();
        Globals::ToolFolderRefused = checked;
        EXPECT_EQ(Globals::reelcmdbin, "");
        EXPECT_EQ(Globals::mountltfsbin, "");
        Globals::LTO5 = true;
        EXPECT_FALSE(Globals::TestForLTFS());
        Globals::LTO5 = false;
        EXPECT_FALSE(QFileInfo::exists(root + "/usr/local/bin/ltfs.calls"));
        EXPECT_TRUE(t::Log().contains("Globals.TestForLTFS: the LTFS tool is not used: " + why)) << t::Log().toStdString();

        // The installation check says why, asks for nothing and installs nothing.
        Dialogs::ClearResponders();
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
        Globals::CopyTools();
        ASSERT_EQ(Dialogs::Shown().size(), 1) << Dialogs::Shown().join('|').toStdString();
        EXPECT_TRUE(Dialogs::Shown()[0].startsWith(why)) << Dialogs::Shown()[0].toStdString();
        Dialogs::ClearResponders();
        EXPECT_FALSE(QFileInfo::exists(root + "/etc/sudoers.d/DVExemptions"));
        for (const QString &path : real)
            EXPECT_EQ(stateOf(path), before[path]) << path.toStdString();
        Globals::reelcmdbin = "/usr/local/bin/reelcmd";
    }
}

}  // namespace
