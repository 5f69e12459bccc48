// Drive operations against scripted reelcmd runs.
#include "TapeFixture.h"

#include "core/EasyPrefs.h"

#include <QTimer>
#include <optional>

using TapeControl::Ready;

class DriveTest : public TapeFixture {};

// From the cases: a first status that exits 2 answers false after one run. Any other first code
// brings a second run, and the drive is ready only if that second run exits 0. For example, "6 0"
// gives true after two runs and "0 6" gives false.
TEST_F(DriveTest, ReadyConfirmsWithASecondStatus)
{
    struct Case {
        const char *codes;   // exit codes of successive status runs
        bool ready;
        int runs;
    };
    const Case cases[] = {{"2", false, 1}, {"0 0", true, 2}, {"6 0", true, 2}, {"0 6", false, 2}, {"6 6", false, 2}};
    for (const Case &c : cases) {
        // The n helper counts runs in status.count. Removing it, along with the calls file, starts
        // every case at run 1.
        QFile::remove(tmp.filePath("reelcmd.calls"));
        QFile::remove(tmp.filePath("status.count"));
        ReelCmd(QString("codes=(%1); i=$(n status); echo \"status run $i\"; exit ${codes[$((i-1))]}").arg(c.codes));
        EXPECT_EQ(Ready("ntape0"), c.ready) << c.codes;
        EXPECT_EQ(Calls("reelcmd").size(), c.runs) << c.codes;
        EXPECT_EQ(Calls("reelcmd").value(0), "-v -f ntape0 status");
    }
    // Only the last case, "6 6", leaves this text: the logged code of a run followed by the tool's
    // own output from run 2.
    EXPECT_TRUE(Log().contains("TapeControl.Ready: return code 6\nstatus run 2"));
}

TEST_F(DriveTest, AnyNtapeNumberIsADriveOtherNamesAreFiles)
{
    ReelCmd("exit 0");
    EXPECT_TRUE(Ready("ntape2"));
    EXPECT_TRUE(Ready("ntape10"));
    EXPECT_TRUE(TapeControl::Rewind("ntape2", false));
    EXPECT_TRUE(TapeControl::Eject("ntape3", false));
    // Each Ready on a drive runs the tool twice, and Rewind and Eject once each: 2 + 2 + 1 + 1 =
    // 6.
    EXPECT_EQ(Calls("reelcmd").size(), 2 + 2 + 1 + 1);
    EXPECT_TRUE(Calls("reelcmd").contains("-f ntape3 rewoff"));

    QFile::remove(tmp.filePath("reelcmd.calls"));
    // None of these names has the form ntape plus digits, so none runs the tool. Ready answers
    // false, Rewind true and Seek 0, even for a name that carries a shell command.
    for (const QString name : {"", "ntape", "ntapeX", "tape0", "ntape0;reboot", "/tmp/file.tar"}) {
        EXPECT_FALSE(Ready(name)) << name.toStdString();
        EXPECT_TRUE(TapeControl::Rewind(name, false)) << name.toStdString();
        EXPECT_EQ(TapeControl::Seek(name, "5", false), 0) << name.toStdString();
    }
    // Ejecting a file with the sheet requested still answers true and leaves no standby sheet
    // showing.
    EXPECT_TRUE(TapeControl::Eject("ntape1x", true));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(Calls("reelcmd").isEmpty());
    EXPECT_TRUE(Log().contains("TapeControl.Ready: Tried to get status on a file"));
    EXPECT_TRUE(Log().contains("TapeControl.Rewind: Tried to rewind a file"));
    EXPECT_TRUE(Log().contains("TapeControl.Eject: Tried to eject a file"));
}

// Ready and Rewind each refuse a call that arrives, through the events they
// process while they wait, while the same operation runs: no command and no
// log line.  The other operation runs normally, and so does a later call.
TEST_F(DriveTest, ReadyAndRewindRefuseANestedCallOfThemselves)
{
    using Op = std::function<bool()>;
    const Op ready = [] { return Ready("ntape0"); };
    const Op rewind = [] { return TapeControl::Rewind("ntape0", false); };
    struct Case {
        const char *what;
        Op outer, inner;
        int outerRuns;
        bool innerAnswer;
        int innerRuns;
    };
    // outerRuns and innerRuns count tool runs: Ready runs twice, Rewind once. A refused inner call
    // runs nothing and answers false.
    const Case cases[] = {
        {"Ready within Ready", ready, ready, 2, false, 0},
        {"Rewind within Rewind", rewind, rewind, 1, false, 0},
        {"Ready within Rewind", rewind, ready, 1, true, 2},
        {"Rewind within Ready", ready, rewind, 2, true, 1},
    };
    // The 0.3 s sleep keeps the outer call waiting, so the 50 ms timer fires inside it.
    ReelCmd("sleep 0.3; exit 0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tmp.filePath("reelcmd.calls"));
        const auto entries = [this] {
            const QString log = Log();
            return log.count("TapeControl.Ready: getting status of") + log.count("TapeControl.Rewind: TapeControl.Rewind ntape0");
        };
        const int before = entries();
        std::optional<bool> innerAnswer;
        QTimer::singleShot(50, [&] { innerAnswer = c.inner(); });
        EXPECT_TRUE(c.outer());
        ASSERT_TRUE(innerAnswer.has_value());
        EXPECT_EQ(*innerAnswer, c.innerAnswer);
        EXPECT_EQ(Calls("reelcmd").size(), c.outerRuns + c.innerRuns);
        // Each call that runs logs one entry, so a nested call that was refused adds nothing to
        // the outer call's single entry.
        EXPECT_EQ(entries() - before, c.innerRuns ? 2 : 1);
    }
    // The flags are down again.
    QFile::remove(tmp.filePath("reelcmd.calls"));
    EXPECT_TRUE(Ready("ntape0"));
    EXPECT_TRUE(TapeControl::Rewind("ntape0", false));
    // After the nesting cases, Ready runs the tool twice and Rewind once, so 3 runs show that both
    // are accepted again.
    EXPECT_EQ(Calls("reelcmd").size(), 3);
}

// The tool writes each argument it receives in brackets. The path with a space and a quote must
// arrive as one argument. Exit 1 makes Eject answer false and log the code.
TEST_F(DriveTest, EjectQuotesADevicePath)
{
    ReelCmd("for a in \"$@\"; do echo \"[$a]\" >> \"$D/args\"; done; exit 1");
    EXPECT_FALSE(TapeControl::Eject("/dev/nst 0'x", false));
    QFile f(tmp.filePath("args"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "[-f]\n[/dev/nst 0'x]\n[rewoff]\n");
    EXPECT_TRUE(Log().contains("TapeControl.Eject: TapeControl.Eject returned: 1"));
}

// When Rewind opens the sheet itself, none is left showing afterwards. When another sheet was
// already open, that sheet stays open but its message becomes "Rewinding Tape".
TEST_F(DriveTest, RewindSheetBelongsToItsOpener)
{
    ReelCmd("exit 0");
    EXPECT_TRUE(TapeControl::Rewind("ntape0", true));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Rewinding Tape");

    Globals::BuildStandbySheetDialog("Other", "", QPixmap(), true, false, "");
    wStandbySheet::Get()->ShowWithin(nullptr);
    ASSERT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(TapeControl::Rewind("ntape0", true));
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Rewinding Tape");
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 rewind", "-f ntape0 rewind"}));
}

TEST_F(DriveTest, TellAndSeek)
{
    // The tell output, the tell failure and the seek exit code are each driven by a file in the
    // folder, so a test can change them between calls.
    ReelCmd("case \"$*\" in\n"
            "  *tell) [ -f \"$D/tellfail\" ] && exit 2; cat \"$D/tellout\" 2>/dev/null; exit 0;;\n"
            "  *seek*) exit $(cat \"$D/seekcode\" 2>/dev/null || echo 0);;\n"
            "esac; exit 0");
    auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    };
    write("tellout", "At block 120\n");
    EXPECT_EQ(TapeControl::Tell("ntape0"), "120");
    // Seek goes to the block and then answers the position from a following tell. Seek to "0"
    // rewinds instead, so the unchanged tell output still gives 120.
    EXPECT_EQ(TapeControl::Seek("ntape0", "120", false), 120);
    EXPECT_EQ(TapeControl::Seek("ntape0", "0", false), 120);
    write("tellout", "");
    EXPECT_EQ(TapeControl::Tell("ntape0"), "");
    write("tellfail", "");
    // A failing tell answers "-1", while an empty tell output answers an empty string.
    EXPECT_EQ(TapeControl::Tell("ntape0"), "-1");
    EXPECT_EQ(TapeControl::Seek("ntape0", "120", false), -1);
    QFile::remove(tmp.filePath("tellfail"));
    write("seekcode", "3");
    // A seek that exits with code 3 answers -1 with no tell after it. The expected list below ends
    // with "seek 7" for this reason.
    EXPECT_EQ(TapeControl::Seek("ntape0", "7", false), -1);
    // A failed position query is no block to go to.
    EXPECT_EQ(TapeControl::Seek("ntape0", "-1", false), -1);
    // Neither "-1" nor a block containing shell text runs the tool at all.
    EXPECT_EQ(TapeControl::Seek("ntape0", "5; rm -rf x", false), -1);
    EXPECT_EQ(Calls("reelcmd"),
              QStringList({"-f ntape0 tell", "-f ntape0 seek 120", "-f ntape0 tell", "-f ntape0 rewind",
                           "-f ntape0 tell", "-f ntape0 tell", "-f ntape0 tell", "-f ntape0 seek 120",
                           "-f ntape0 tell", "-f ntape0 seek 7"}));
}

TEST_F(DriveTest, BlockSizeFallsBack)
{
    struct Case {
        bool fixed, vxa;
        const char *size;
        const char *failing;  // sizes whose setblk fails
        QStringList expected;
    };
    // From the cases: with a fixed size, the size given is tried first, then 0, then 131072. VXA
    // without a fixed size goes straight to 65536. With neither, 0 is tried twice and then 131072.
    const Case cases[] = {
        {true, false, "1024", "", {"-f ntape0 setblk 1024"}},
        {true, false, "1024", "1024 0", {"-f ntape0 setblk 1024", "-f ntape0 setblk 0", "-f ntape0 setblk 131072"}},
        {false, true, "1024", "", {"-f ntape0 setblk 65536"}},
        {false, false, "1024", "0", {"-f ntape0 setblk 0", "-f ntape0 setblk 0", "-f ntape0 setblk 131072"}},
        {true, false, "0", "", {"-f ntape0 setblk 0"}},
    };
    for (const Case &c : cases) {
        QFile::remove(tmp.filePath("reelcmd.calls"));
        Globals::g_FixedBlockSize = c.fixed;
        Globals::VXA2 = c.vxa;
        // The tool is run as "-f ntape0 setblk <size>", so $4 is the size, and each size listed in
        // failing exits 5.
        ReelCmd(QString("for s in %1; do [ \"$4\" = \"$s\" ] && exit 5; done; exit 0").arg(c.failing));
        TapeControl::SetTapeBlockSize("ntape0", c.size);
        EXPECT_EQ(Calls("reelcmd"), c.expected) << c.size << c.failing;
    }
}

TEST_F(DriveTest, NextSet)
{
    struct Case {
        int fsf;
        const char *tell;  // "" = tell fails
        int probe;
        int back;
        bool result;
        QStringList calls;
    };
    // From the cases: any nonzero fsf answers false at once. Otherwise tell gives block 500 and a
    // probing seek to 501 follows. A probe exit of 8 answers false with no seek back. Any other
    // probe exit seeks back to 500, and NextSet answers whether that seek back succeeded. A failed
    // tell stops after tell.
    const Case cases[] = {
        {8, "500", 0, 0, false, {"-f ntape0 fsf"}},
        {3, "500", 0, 0, false, {"-f ntape0 fsf"}},
        {0, "500", 8, 0, false, {"-f ntape0 fsf", "-f ntape0 tell", "-f ntape0 seek 501"}},
        {0, "500", 0, 0, true, {"-f ntape0 fsf", "-f ntape0 tell", "-f ntape0 seek 501", "-f ntape0 seek 500"}},
        {0, "500", 3, 0, true, {"-f ntape0 fsf", "-f ntape0 tell", "-f ntape0 seek 501", "-f ntape0 seek 500"}},
        {0, "500", 0, 4, false, {"-f ntape0 fsf", "-f ntape0 tell", "-f ntape0 seek 501", "-f ntape0 seek 500"}},
        {0, "", 0, 0, false, {"-f ntape0 fsf", "-f ntape0 tell"}},
    };
    for (const Case &c : cases) {
        QFile::remove(tmp.filePath("reelcmd.calls"));
        // The pattern seek*50[1-9] catches the probe to 501, and every other seek gets the back
        // code.
        ReelCmd(QString("case \"$*\" in\n"
                        "*fsf) exit %1;;\n"
                        "*tell) [ -z \"%2\" ] && exit 2; echo \"At block %2\"; exit 0;;\n"
                        "*seek*50[1-9]) exit %3;;\n"
                        "*seek*) exit %4;;\n"
                        "esac")
                    .arg(c.fsf)
                    .arg(c.tell)
                    .arg(c.probe)
                    .arg(c.back));
        EXPECT_EQ(TapeControl::NextSet(nullptr, "ntape0"), c.result) << c.fsf << c.tell << c.probe << c.back;
        EXPECT_EQ(Calls("reelcmd"), c.calls) << c.fsf << c.tell << c.probe;
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
    EXPECT_TRUE(Log().contains("TapeControl.NextSet: NextSet returned: 8"));
    EXPECT_TRUE(Log().contains("TapeControl.NextSet: Blank check, end of recorded data detected."));
}

TEST_F(DriveTest, UnmountWaitsForTheDriveWithinItsLimit)
{
    // A limit no loaded machine reaches while the drive settles...
    qputenv("DRAVIO_TIME_UNMOUNT_STATUS_LIMIT", "600000");
    // The codes 6, 6, 0 let the drive settle on the third status run. While the busy file exists,
    // every run exits 6.
    ReelCmd("codes=(6 6 0); i=$(n status); [ -f \"$D/busy\" ] && exit 6; exit ${codes[$((i-1))]}");
    // A path under the temporary folder is never mounted, so the unmount is expected to fail and
    // be logged.
    const QString mp = tmp.filePath("not mounted");
    TapeControl::UnmountLTFSVolume(nullptr, mp, "ntape0");
    EXPECT_EQ(Calls("reelcmd").size(), 3);
    EXPECT_TRUE(Log().contains("TapeControl.UnmountLTFSVolume: Can't unmount the LTFS volume " + mp));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    // A drive that never settles no longer holds the application for ever.
    QFile busy(tmp.filePath("busy"));
    ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
    busy.close();
    // ...and a short one for the drive that never does.
    qputenv("DRAVIO_TIME_UNMOUNT_STATUS_LIMIT", "500");
    // With every status returning 6 and a 500 ms limit, Unmount gives up, logs "did not settle"
    // and leaves no sheet showing.
    TapeControl::UnmountLTFSVolume(nullptr, mp, "ntape0");
    EXPECT_TRUE(Log().contains("did not settle"));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    qunsetenv("DRAVIO_TIME_UNMOUNT_STATUS_LIMIT");
}

TEST_F(DriveTest, ACommandThatNeverEndsIsStoppedAtTheLimit)
{
    // A 300 ms limit against a 60 s sleep. The stopped command counts as failed: Rewind answers
    // false and Tell answers "-1".
    qputenv("DRAVIO_TIME_COMMAND_LIMIT", "300");
    ReelCmd("sleep 60; exit 0");
    EXPECT_FALSE(TapeControl::Rewind("ntape0", false));
    EXPECT_EQ(TapeControl::Tell("ntape0"), "-1");
    EXPECT_TRUE(Log().contains("ran longer than"));
    qunsetenv("DRAVIO_TIME_COMMAND_LIMIT");
}
