// A tool that hangs holds none of the device routines longer than the
// command limit.  Only the command meant to hang is cut short: every other
// command keeps the hour, however loaded the machine.
#include "Fixture.h"
#include "LtfsImage.h"
#include "core/Platform.h"
#include "RootSetting.h"
#include "TrustedRoot.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

using namespace DevTest;

namespace {

// The command lines that the debug log says were ended at the limit.
QStringList EndedCommands()
{
    static const QRegularExpression ended(QStringLiteral("ran longer than [0-9.]+ seconds and was ended: (.*)$"));
    QStringList commands;
    for (const QString &line : Log().split('\n'))
        if (const QRegularExpressionMatch m = ended.match(line); m.hasMatch())
            commands << m.captured(1);
        else
            EXPECT_FALSE(line.contains("ran longer than")) << "a command not named: " << line.toStdString();
    return commands;
}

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
        // The application names each command it ended at the limit: only
        // the hanging one was cut short.  And each call of it was: the
        // stand-in slept for a minute in any call that was not.  The
        // stand-in records a call only once it runs, which a loaded machine
        // may not let it do before the limit: the calls it recorded are
        // the least the application ended, not the number.
        const QStringList ended = EndedCommands();
        for (const QString &command : ended)
            EXPECT_TRUE(QRegularExpression(c.hangs).match(command).hasMatch()) << command.toStdString();
        if (c.call) {
            EXPECT_GE(ended.size(), 1) << Log().toStdString();
            EXPECT_GE(ended.size(), tools.CountCalls(c.call)) << tools.Calls().join('\n').toStdString() << "\n"
                                                               << Log().toStdString();
        } else {
            EXPECT_EQ(ended.size(), 1) << Log().toStdString();
        }
    }
}

}  // namespace
