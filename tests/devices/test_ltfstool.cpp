// Whether LTFS can be offered: drive generation, the installed tool and the
// warning about its 3.x versions.
#include "Fixture.h"
#include "RootSetting.h"
#include "StandinSettings.h"
#include "TrustedRoot.h"

using namespace DevTest;

namespace {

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
    dravio::test::RootSetting setting{root.path()};
    dravio::test::StandinSettings ltfs;   // of the installed LTFS stand-in
};

TEST_F(LtfsTool, NeedsAnLto5OrLaterDrive)
{
    InstallTool();
    EXPECT_FALSE(Globals::TestForLTFS());
    Globals::LTO5 = true;
    EXPECT_TRUE(Globals::TestForLTFS());
    EXPECT_TRUE(Dialogs::Shown().isEmpty());
}

TEST_F(LtfsTool, MissingToolGivesFalse)
{
    Globals::LTO6 = true;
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
    EXPECT_FALSE(Log().contains("User elected"));

    AnswerDialogs(Dialogs::Answer::Cancel);
    EXPECT_TRUE(Globals::TestForLTFS());
    EXPECT_TRUE(Log().contains("Globals.TestForLTFS: User elected to use 3.x version of LTFS tools"));
}

}  // namespace
