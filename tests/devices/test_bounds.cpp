// A tool that hangs holds none of the device routines longer than the
// command limit.  Only the command meant to hang is cut short: every other
// command keeps the hour, however loaded the machine.
#include "Fixture.h"
#include "LtfsImage.h"
#include "core/Platform.h"
#include "RootSetting.h"
#include "TrustedRoot.h"

#include <QPushButton>
#include <QTimer>
#include <functional>

using namespace DevTest;

namespace {

class Bounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        AnswerDialogs(Dialogs::Answer::Action);
        qputenv("DRAVIO_TIME_COMMAND_LIMIT", "300");
        // A routine that ends up waiting for an LTFS tape is let out: the
        // sheet's Cancel is pressed.
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "No LTFS media loaded")
                wStandbySheet::Get()->CancelButton()->click();
        });
        answer.start(5);
    }
    void TearDown() override
    {
        answer.stop();
        qunsetenv("DRAVIO_TIME_COMMAND_LIMIT");
        qunsetenv("DRAVIO_TIME_COMMAND_LIMIT_FOR");
        ResetGlobals();
        Dialogs::ClearResponders();
    }
    dravio::test::TrustedRoot root;   // DRAVIO_ROOT
    dravio::test::RootSetting setting{root.path()};
    QTimer answer;
};

TEST_F(Bounds, HangingToolsEndAtTheCommandLimit)
{
    struct Case {
        const char *what;
        const char *hangs;   // matches the command line that hangs (a regular expression)
        const char *call;    // the hanging call in the scripted tools' log (null: one call)
        std::function<void(Scripted &)> prepare;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"drive listing", "reelcmd' display", nullptr, [](Scripted &t) { t.Write("hang_display", ""); },
         [] { Globals::DetectDevices(); }},
        {"drive status at discovery", " status$", "status",
         [](Scripted &t) {
             t.Write("drives", "  ntape0: TEST DRIVE\n");
             t.Write("hang_status", "");
         },
         [] { Globals::DetectDevices(); }},
        {"tape type", " header", "header", [](Scripted &t) { t.Write("hang_header", ""); }, [] { Globals::DetermineTapeType(); }},
        {"LTFS index read", " fsf ", "fsf",
         [](Scripted &t) {
             t.Load("ntape0").Record(LtfsImage::Vol1("HANG01")).Filemark().Record("l").Filemark().Filemark();
             t.Write("hang_fsf", "");
         },
         [] { Globals::GetVolumeDetails(0); }},
        {"LTFS tool version", " -V$", nullptr,
         [](Scripted &) {
             const QString ltfs = Platform::LtfsToolPath();
             QDir().mkpath(QFileInfo(ltfs).path());
             QFile f(ltfs);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("#!/bin/sh\nsleep 600\n");
             f.close();
             f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             Globals::LTO6 = true;
         },
         [] { EXPECT_FALSE(Globals::TestForLTFS()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetGlobals();
        ClearLog();
        qputenv("DRAVIO_TIME_COMMAND_LIMIT_FOR", c.hangs);
        Scripted tools;
        c.prepare(tools);
        c.run();
        // Each call of the hanging command, and nothing else, was ended at
        // the limit (it would otherwise have slept for a minute).
        const int hung = c.call ? tools.CountCalls(c.call) : 1;
        EXPECT_GE(hung, 1) << tools.Calls().join('\n').toStdString();
        EXPECT_EQ(Log().count("ran longer than"), hung) << Log().toStdString();
    }
}

}  // namespace
