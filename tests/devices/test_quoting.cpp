// Outside text never runs as a command: tool paths under a DRAVIO_ROOT that
// holds shell syntax, and a tape device name that does, reach the tools as
// they are.
#include "Fixture.h"
#include "LtfsImage.h"
#include "core/Platform.h"
#include "tape/TapeControl.h"
#include "RootSetting.h"
#include "TrustedRoot.h"

#include <QTimer>
#include <functional>
#include <optional>

using namespace DevTest;

namespace {

class Quoting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        AnswerDialogs(Dialogs::Answer::Action);
        // Commands run in the folder the application runs in: a command
        // smuggled into a line leaves its marker there.
        oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(cwd.path()));
        root = base.filePath("root $(touch INJ) `touch INJ`");
        ASSERT_TRUE(QDir().mkpath(root));
        setting.emplace(root);
    }
    void TearDown() override
    {
        QDir::setCurrent(oldCwd);
        setting.reset();
        ResetGlobals();
        Dialogs::ClearResponders();
    }
    bool Injected() const { return QFileInfo::exists(cwd.filePath("INJ")); }

    dravio::test::TrustedRoot base;   // DRAVIO_ROOT lies in it
    QTemporaryDir cwd;
    QString root, oldCwd;
    std::optional<dravio::test::RootSetting> setting;
};

TEST_F(Quoting, ShellSyntaxInPathsAndDeviceNamesRunsNothing)
{
    const QString hostile = "ntape0;touch INJ";
    struct Case {
        const char *what;
        std::function<void(Scripted &)> prepare;
        std::function<bool()> run;      // answers whether the routine got its result
        QString call;                   // a command line the tools must have seen
    };
    const Case cases[] = {
        {"device discovery",
         [](Scripted &t) {
             t.Write("drives", "  ntape0: TEST DRIVE\n");
             t.Write("arm_display", "  changer0: HP MSL G3 Series 8.80\n");
             t.Write("arm_vstatus", "Vendor = HP, Model = MSL\nRevision Level = 8\nDrives: 1 (1-1)\n");
             t.Write("arm_inventory", "  Drive   0: Empty\n   Slot   1: Empty\n");
         },
         [] {
             Globals::DetectDevices();
             return Globals::TapeCount == 1 && Globals::LibCount == 1 && Globals::MyLibraries.value(0).SlotOffset == 0;
         },
         "-v -f ntape0 status"},
        {"tape type", [](Scripted &t) { t.Load("ntape0").Record(TarBlock()).Filemark(); },
         [] {
             Globals::DetermineTapeType();
             return Globals::g_ArchiveType == 1;
         },
         "-f ntape0 header"},
        {"LTFS label and index",
         [](Scripted &t) {
             t.Load("ntape0").Record(LtfsImage::Vol1("QUO001")).Filemark().Record("label").Filemark().Filemark()
                 .Record(LtfsImage::Index("u", "<name>Quoted</name>")).Filemark();
         },
         [] {
             // Should the tool not run, the wait for a tape would last until Cancel.
             QTimer cancel;
             cancel.setSingleShot(true);
             QObject::connect(&cancel, &QTimer::timeout, [] { Globals::CancelOperation = true; });
             cancel.start(5000);
             Globals::GetVolumeDetails(0);
             return Globals::LTFSVolID == "QUO001" && Globals::LTFSVolumeName == "Quoted";
         },
         "-f ntape0 fsf 3"},
        {"archive header", [](Scripted &t) { t.Load("ntape0").Record("QVA1 header").Filemark(); },
         [] { return TapeControl::GetArchiveDetails(nullptr, "ntape0", false) && Globals::curID == "TEST"; },
         "-f ntape0 header"},
        {"LTFS tool version",
         [](Scripted &t) {
             t.Write("../../../usr/local/bin/ltfs", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/ltfs.calls\"\n"
                                                    "echo 'LTFS version 2.4.0'\n");
             QFile::setPermissions(Platform::LtfsToolPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             Globals::LTO5 = true;
         },
         [] {
             return Globals::TestForLTFS() &&
                    QFileInfo::exists(QFileInfo(Platform::LtfsToolPath()).path() + "/ltfs.calls");
         },
         ""},
        {"tape type of a hostile device name", [&](Scripted &) { Globals::tapedev = hostile; },
         [] {
             Globals::DetermineTapeType();
             return true;
         },
         "-f " + hostile + " rewind"},
        {"drive operations on a hostile device name", [](Scripted &) {},
         [&] {
             TapeControl::SetTapeBlockSize(hostile, "0");
             TapeControl::UnmountLTFSVolume(nullptr, cwd.filePath("nothing mounted"), hostile);
             return TapeControl::Tell(hostile) == "-1";
         },
         "-f " + hostile + " tell"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetGlobals();
        // Each case starts from an empty root.  The root was decided on at
        // the start: emptied or even gone, it stays where the paths lead.
        QDir(root).removeRecursively();
        ASSERT_EQ(Platform::ToolFolder(), root + "/opt/marlox-dravio");
        ASSERT_TRUE(QDir().mkpath(Platform::ToolFolder() + "/bin"));
        Scripted tools(Platform::ToolFolder() + "/bin");
        c.prepare(tools);
        EXPECT_TRUE(c.run());
        EXPECT_FALSE(Injected());
        if (!c.call.isEmpty()) {
            EXPECT_TRUE(tools.Calls().contains(c.call)) << tools.Calls().join('\n').toStdString();
        }
        QFile::remove(cwd.filePath("INJ"));
    }
}

}  // namespace
