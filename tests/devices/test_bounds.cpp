// A tool that hangs holds none of the device routines longer than the
// command limit.
#include "Fixture.h"
#include "LtfsImage.h"
#include "core/Platform.h"
#include "TrustedRoot.h"

#include <QElapsedTimer>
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
        qputenv("DRAVIO_ROOT", root.path().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("DRAVIO_TIME_COMMAND_LIMIT");
        qunsetenv("DRAVIO_ROOT");
        ResetGlobals();
        Dialogs::ClearResponders();
    }
    dravio::test::TrustedRoot root;   // DRAVIO_ROOT
};

TEST_F(Bounds, HangingToolsEndAtTheCommandLimit)
{
    struct Case {
        const char *what;
        std::function<void(Scripted &)> prepare;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"drive listing", [](Scripted &t) { t.Write("hang_display", ""); }, [] { Globals::DetectDevices(); }},
        {"drive status at discovery",
         [](Scripted &t) {
             t.Write("drives", "  ntape0: TEST DRIVE\n");
             t.Write("hang_status", "");
         },
         [] { Globals::DetectDevices(); }},
        {"tape type", [](Scripted &t) { t.Write("hang_header", ""); }, [] { Globals::DetermineTapeType(); }},
        {"LTFS index read",
         [](Scripted &t) {
             t.Load("ntape0").Record(LtfsImage::Vol1("HANG01")).Filemark().Record("l").Filemark().Filemark();
             t.Write("hang_fsf", "");
         },
         [] { Globals::GetVolumeDetails(0); }},
        {"LTFS tool version",
         [](Scripted &) {
             const QString ltfs = Platform::LtfsToolPath();
             QDir().mkpath(QFileInfo(ltfs).path());
             QFile f(ltfs);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("#!/bin/sh\nsleep 60\n");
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
        Scripted tools;
        c.prepare(tools);
        QElapsedTimer clock;
        clock.start();
        c.run();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_TRUE(Log().contains("ran longer than"));
    }
}

}  // namespace
