// Which tools a start uses.  A tool folder planted by another user below an
// /opt that everyone can write to, with an LTFS tool that everyone can
// change: whoever starts the application, as root or as an administrator,
// none of them runs, and neither does any of them when the installation
// that should have replaced them failed.  Each planted tool records in the
// test's own folder that it ran, and as whom.
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "devices/Devices.h"
#include "install/AuthShell.h"
#include "install/Install.h"

#include "LogCapture.h"
#include "PrivateMounts.h"
#include "RootSetting.h"
#include "SudoUsers.h"
#include "TrustedRoot.h"

#include <QTemporaryDir>

#include <string>

#include <pwd.h>
#include <sys/stat.h>

using namespace sudotest;

namespace {

namespace t = dravio::test;

const auto kRun = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                  | QFile::ReadOther | QFile::ExeOther;

class PlantedTools : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(rootDir.isValid());
        // Other tests mount LTFS volumes meanwhile, which would stop a start.
        QString why;
        ASSERT_TRUE(t::EnterPrivateMounts(&why)) << why.toStdString();
        root = rootDir.path();
        tools = root + "/opt/marlox-dravio";
        ltfs = root + "/usr/local/bin/ltfs";
        record = base.filePath("record/ran");
        // Everyone may record, and read the test's folder.
        ASSERT_TRUE(QDir().mkpath(base.filePath("record")));
        ASSERT_EQ(::chmod(QFile::encodeName(base.filePath("record")).constData(), 0777), 0);
        ASSERT_TRUE(QFile::setPermissions(base.path(), kRun));

        ASSERT_TRUE(QDir().mkpath(tools + "/bin") && QDir().mkpath(tools + "/etc") && QDir().mkpath(root + "/usr/local/bin"));
        for (const char *tool : {"qva", "reelcmd", "reelcat", "reelarm"})
            ASSERT_TRUE(plant(tools + "/bin/" + tool, tool, kRun));
        ASSERT_TRUE(writeFile(tools + "/etc/qvatab", "tape0 /dev/planted\n", QFile::ReadOwner | QFile::ReadOther));
        ASSERT_EQ(run("chown", {"-R", plain.name + ':' + plain.name, tools}), 0);
        ASSERT_TRUE(plant(ltfs, "ltfs", kRun | QFile::WriteOther));
    }

    // A tool that records "<name> <uid>" when it runs.
    bool plant(const QString &path, const char *name, QFile::Permissions mode) const
    {
        return writeFile(path,
                         "#!/bin/sh\necho \"" + QByteArray(name) + " $(id -u)\" >> '" + record.toUtf8()
                             + "'\necho 'LTFS version 2.4.0'\n",
                         mode);
    }
    std::string ran() const
    {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QTemporaryDir base;
    t::TrustedRoot rootDir;
    QString root, tools, ltfs, record;
};

// The real start-up, reporting what it chose and answering its dialogs
// (the start-up probe): the tools beside the executable stand in where
// they are there, none where they are not, and nothing planted runs, not
// even during device discovery.
TEST_F(PlantedTools, NeverRunWhenStartedAsRootOrAsAnAdministrator)
{
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/opt").constData(), 01777), 0);
    // The application as the administrator gets it: a copy, with the tools
    // beside it, in the test's folder.
    const QString app = givenToAccounts({APP_BUNDLE_DIR "/marlox-dravio", APP_BUNDLE_DIR "/reelcmd",
                                         APP_BUNDLE_DIR "/reelcat"});
    for (const User *user : {static_cast<const User *>(nullptr), static_cast<const User *>(&admin)}) {
        SCOPED_TRACE(user ? "as an administrator" : "as root");
        const QString config = user ? user->home + "/config" : base.filePath("config");
        QFile::remove(record);
        const Outcome r = runAs(user, "/bin/sh", {"-c", "exec \"$0\" 2>&1", app + "/marlox-dravio"}, {},
                                {{"DRAVIO_ROOT", root},
                                 {"DRAVIO_STARTUP_PROBE", "1"},
                                 {"DRAVIO_TIME_SPLASH_PASS", "1"},
                                 {"XDG_CONFIG_HOME", config}});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("startup: dialog Marlox Dravio could not install its helper tools:\\n\\nThe tool "
                                   "folder cannot be made safe: " + root + "/opt is writable by others than root|\n"))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("startup: tools qva  | qvatab  | reelcmd " + app + "/reelcmd | reelcat " + app
                                   + "/reelcat | reelarm  | ltfs \n"))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("startup: main window shown\n")) << r.out.toStdString();
        EXPECT_EQ(ran(), "");
    }
    // The recorders work: run, the planted tool says so.
    QFile::remove(record);
    EXPECT_EQ(runAs(&admin, tools + "/bin/reelcmd", {}, {}).exitCode, 0);
    EXPECT_EQ(ran(), "reelcmd " + std::to_string(::getpwnam(QFile::encodeName(admin.name).constData())->pw_uid) + '\n');
}

// Below a sound /opt the other user's folder is installed anew, but the
// root shell does not open: the planted tools stay where they are, unused.
TEST_F(PlantedTools, StayUnusedWhenTheInstallationFails)
{
    t::RootSetting setting(root);
    const QString sudo = Globals::SudoProgram;
    Globals::SudoProgram = "/bin/false";
    Globals::Authenticated = true;   // the password was accepted earlier in this run
    Dialogs::ClearResponders();
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    t::ClearLog();

    Globals::CopyTools();
    Globals::SetDefaults();
    Globals::DetectDevices();
    Globals::LTO5 = true;
    const bool ltfsOffered = Globals::TestForLTFS();

    Globals::LTO5 = false;
    Globals::Authenticated = false;
    Globals::SudoProgram = sudo;
    ASSERT_EQ(Dialogs::Shown().size(), 1);
    EXPECT_TRUE(Dialogs::Shown()[0].startsWith("Marlox Dravio could not install its helper tools:\n\nThe root shell "
                                               "did not open: sudo ended without opening a root shell"))
        << Dialogs::Shown()[0].toStdString();
    Dialogs::ClearResponders();
    for (const QString *path : {&Globals::qvabin, &Globals::qvatab, &Globals::reelcmdbin, &Globals::reelcatbin,
                                &Globals::reelarmbin, &Globals::mountltfsbin})
        EXPECT_EQ(path->toStdString(), "");
    EXPECT_FALSE(ltfsOffered);
    EXPECT_EQ(ran(), "");
    const QString log = t::Log();
    EXPECT_TRUE(log.contains("Globals.SetDefaults: the installed tools are not used: the installation check did not "
                             "find " + tools + " sound: it could not be installed: The root shell did not open: "))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Globals.SetDefaults: none of: qva, qvatab, reelcmd, reelcat, reelarm")) << log.toStdString();
    EXPECT_TRUE(log.contains("Globals.TestForLTFS: the LTFS tool is not used: " + ltfs + " is writable by others than root"))
        << log.toStdString();
    EXPECT_EQ(QFileInfo(tools + "/bin/reelcmd").ownerId(), ::getpwnam(QFile::encodeName(plain.name).constData())->pw_uid);
}

}  // namespace
