// Whether LTFS can be offered: drive generation, the installed tool and the
// warning about its 3.x versions.
#include "Fixture.h"
#include "RootSetting.h"
#include "Required.h"
#include "StandinSettings.h"
#include "TrustedRoot.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace DevTest;

namespace {

// Fixture for whether LTFS can be offered: each test starts from reset globals, an empty log and
// no dialog responders, and teardown clears the responders again so one test's answers never reach
// the next.
class LtfsTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        Dialogs::ClearResponders();
    }
    void TearDown() override { Dialogs::ClearResponders(); }
    void InstallTool()
    {
        QDir().mkpath(root.filePath("usr/local/bin"));
        ASSERT_TRUE(QFile::copy(LTFS_STANDIN, root.filePath("usr/local/bin/ltfs")));
        ltfs.At(root.filePath("usr/local/bin/ltfs"));
    }
    dravio::test::TrustedRoot root;   // DRAVIO_ROOT
    // Built from root's path, so root must be declared before it; members are initialised in
    // declaration order.
    dravio::test::RootSetting setting{root.path()};
    dravio::test::StandinSettings ltfs;   // of the installed LTFS stand-in
};

TEST_F(LtfsTool, NeedsAnLto5OrLaterDrive)
{
    InstallTool();
    // With the tool present, the reset drive flags alone give False, so LTO5 is what switches the
    // answer.
    EXPECT_FALSE(Globals::TestForLTFS());
    Globals::LTO5 = true;
    EXPECT_TRUE(Globals::TestForLTFS());
    // A version that is not 3.x raises no dialog.
    EXPECT_TRUE(Dialogs::Shown().isEmpty());
}

TEST_F(LtfsTool, MissingToolGivesFalse)
{
    Globals::LTO6 = true;
    // A new enough drive is not enough: with no tool installed the answer is False, and no dialog
    // is shown.
    EXPECT_FALSE(Globals::TestForLTFS());
    EXPECT_TRUE(Dialogs::Shown().isEmpty());
}

// Version 3 (any letter case) asks: Disable gives False, Enable (the cancel
// button, also Escape) True with a log line.
TEST_F(LtfsTool, Version3Warning)
{
    InstallTool();
    Globals::LTO6 = true;
    ltfs.Set("DRAVIO_LTFS_VERSION", "LTFS Version 3.0.1");
    Dialogs::MessageDialog seen;
    Dialogs::SetResponder([&](const Dialogs::MessageDialog &d) {
        seen = d;
        // Action is the "Disable" button, so this answer must give False.
        return Dialogs::Answer::Action;
    });
    EXPECT_FALSE(Globals::TestForLTFS());
    EXPECT_EQ(seen.Message, "Possible LTFS Version Problem");
    EXPECT_EQ(seen.icon, Dialogs::Icon::Caution);
    EXPECT_EQ(seen.ActionCaption, "Disable");
    EXPECT_TRUE(seen.CancelVisible);
    EXPECT_EQ(seen.CancelCaption, "Enable");
    EXPECT_EQ(seen.Explanation,
              "Your currently installed LTFS version is:\nLTFS Version 3.0.1\n\n"
              "LTFS Version 3.0 has exhibited serious issues with re-mounted volumes and not being able to copy "
              "the files back onto a system from the tape..\n\nYou may witness tape mounting and content "
              "incompatibility issues unless you downgrade your LTFS drivers and binaries to verison 2.3.0. Please "
              "check with your LTO drive vendor for their 2.3.0 driver package.");
    // Disabling writes no "User elected" line; only the Enable path logs it.
    EXPECT_FALSE(Log().contains("User elected"));

    // Cancel is the "Enable" button: the same question now gives True and logs the choice.
    AnswerDialogs(Dialogs::Answer::Cancel);
    EXPECT_TRUE(Globals::TestForLTFS());
    EXPECT_TRUE(Log().contains("Globals.TestForLTFS: User elected to use 3.x version of LTFS tools"));
}

// The tool is taken as the LTFS tool, and run, only while no one but root
// can change it or a folder above it, its own folder included.  Each tool records that it ran.
TEST_F(LtfsTool, RunOnlyWhileNoOneButRootCanChangeIt)
{
    // The checks on owners and folders need root, so the test is skipped without it.
    if (!root.isValid())
        DRAVIO_SKIP_UNLESS_CI << "the tool's owner and folders need root";
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    // The caller's XDG_CONFIG_HOME is kept and restored at the end, while the test points it into
    // its own temporary folder.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", own.filePath("config").toUtf8());
    const QString tool = root.filePath("usr/local/bin/ltfs");
    const QString record = own.filePath("ran");
    const auto mode = [](const QString &path, mode_t m) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
    };
    // An empty why means the tool is accepted and run; otherwise why is the reason that both
    // checks must log.
    const struct {
        const char *what;
        std::function<void()> plant;
        QString why;   // empty: it is run
    } cases[] = {
        {"root's alone", [] {}, ""},
        {"writable by others", [&] { mode(tool, 0757); }, tool + " is writable by others than root"},
        {"another user's", [&] { ASSERT_EQ(::chown(QFile::encodeName(tool).constData(), 65534, 65534), 0); },
         tool + " belongs to user 65534, not root"},
        {"set-user-id", [&] { mode(tool, 04755); }, tool + " is set-user-id or set-group-id"},
        {"a link to a tool of root's alone", [&] {
             // The real file stays root's alone with mode 0755, so only the link itself can cause
             // the refusal.
             ASSERT_TRUE(QFile::rename(tool, tool + ".real"));
             ASSERT_TRUE(QFile::link(tool + ".real", tool));
         },
         tool + " is a link"},
        {"in a folder others can write to", [&] { mode(root.filePath("usr/local"), 01777); },
         root.filePath("usr/local") + " is writable by others than root"},
        {"in its own folder, which its group may write to", [&] { mode(root.filePath("usr/local/bin"), 0775); },
         root.filePath("usr/local/bin") + " is writable by others than root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds usr and removes the record, so nothing from an earlier case counts.
        QDir(root.filePath("usr")).removeRecursively();
        QFile::remove(record);
        ASSERT_TRUE(QDir().mkpath(root.filePath("usr/local/bin")));
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends "ran" to the record and prints a 2.x version, so no 3.x dialog is
        // raised.
        f.write("#!/bin/sh\necho ran >> '" + record.toUtf8() + "'\necho 'LTFS version 2.4.0'\n");
        f.close();
        mode(tool, 0755);
        // Each case starts from a root-owned 0755 tool and then changes exactly one thing.
        c.plant();
        ClearLog();

        Globals::SetDefaults();
        Globals::LTO5 = true;
        EXPECT_EQ(Globals::TestForLTFS(), c.why.isEmpty());
        EXPECT_EQ(Globals::mountltfsbin, c.why.isEmpty() ? tool : "");
        QFile ran(record);
        // Exactly one "ran\n" when the tool is accepted; no record at all when refused, which
        // proves it never ran.
        EXPECT_EQ(ran.open(QIODevice::ReadOnly) ? ran.readAll() : QByteArray(), c.why.isEmpty() ? "ran\n" : "");
        if (!c.why.isEmpty()) {
            for (const char *who : {"Globals.SetDefaults", "Globals.TestForLTFS"})
                EXPECT_TRUE(Log().contains(who + QString(": the LTFS tool is not used: ") + c.why)) << Log().toStdString();
        }
    }
    // Clears the tool path so later tests do not inherit it.
    Globals::mountltfsbin.clear();
    if (config.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
}

}  // namespace
