// The tape change of a QVA runner on a next-volume prompt: by hand at a
// standalone drive (a scripted reelcmd that answers "ready" when the test
// says so), and through the changer of tgt's virtual library.
#include "IngestFixture.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#if defined(INGEST_WITH_TGT) && defined(REELCMD_BIN)
#include "StandinSettings.h"
#include "TgtLibrary.h"
#undef slots
#endif

#include <QPushButton>

class ChangeTapeTest : public IngestFixture {
protected:
    QPointer<wRestoreProgress> w;

    void SetUp() override
    {
        IngestFixture::SetUp();
        w = NewWindow();
        Globals::TopWindow = w.data();
        // The drive answers ready from the n-th status query on (0: never).
        ReelCmd("case \"$*\" in\n"
                "  *rewoff*) exit 0 ;;\n"
                "  *status*) i=$(n status); r=$(cat \"$D/ready-from\" 2>/dev/null || echo 0); "
                "[ \"$r\" -gt 0 ] && [ \"$i\" -ge \"$r\" ] && exit 0; exit 2 ;;\n"
                "esac\nexit 1");
    }
    void ReadyFrom(int n)
    {
        QFile f(tmp.filePath("ready-from"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(n));
    }
};

// The next tape goes in during the first wait: eject, the sheet with its
// texts, one unused readiness test, then ready after the wait.
TEST_F(ChangeTapeTest, StandaloneNextTapeInserted)
{
    ReadyFrom(2);
    bool sheetSeen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { sheetSeen |= Globals::g_WstandbySheetShowing; });
    poll.start(5);
    EXPECT_TRUE(w->ChangeTape());
    EXPECT_TRUE(sheetSeen);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Insert the next tape.");
    EXPECT_EQ(Globals::myStandbySheetExplanation, "The current tape's segment ingest is complete.  Please insert the "
                                                  "next tape in this archive set to continue.");
    EXPECT_TRUE(Globals::myStandbySheetCancelVisible);
    EXPECT_EQ(Globals::myStandbySheetCancelCaption, "Cancel Ingest");
    EXPECT_FALSE(Globals::myStandbySheetProgressVisible);
    const QStringList calls = Calls("reelcmd");
    ASSERT_GE(calls.size(), 3);
    EXPECT_EQ(calls[0], "-f ntape0 rewoff");
    EXPECT_EQ(calls[1], "-v -f ntape0 status");
    const QString log = Log();
    EXPECT_TRUE(log.contains("wRestoreProgress.ChangeTape: Requesting next tape - Standalone"));
    EXPECT_TRUE(log.contains("wRestoreProgress.ChangeTape: Continuing"));
}

// "Cancel Ingest" on the sheet, and a cancel flag left set earlier in the
// ingest, both end the wait with False; a sheet already showing is reused.
TEST_F(ChangeTapeTest, StandaloneCancelled)
{
    ReadyFrom(0);
    // Cancel is pressed once the sheet shows, however long that takes.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "Insert the next tape.") {
            poll.stop();
            wStandbySheet::Get()->CancelButton()->click();
        }
    });
    poll.start(5);
    EXPECT_FALSE(w->ChangeTape());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(Log().contains("wRestoreProgress.ChangeTape: User Canceled"));
    EXPECT_FALSE(Log().contains("wRestoreProgress.ChangeTape: Continuing"));

    Globals::CancelOperation = true;
    Globals::BuildStandbySheetDialog("Something else", "", QPixmap(), true, false, "");
    wStandbySheet::Get()->ShowWithin(w);
    ASSERT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(w->ChangeTape());
    // The sheet that was showing was given the tape change's text.
    EXPECT_EQ(Globals::myStandbySheetMessage, "Insert the next tape.");
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

#if defined(INGEST_WITH_TGT) && defined(REELCMD_BIN)
// The library: the tape of slot cur goes back, the tape of slot next comes
// into drive 0; a failed unload loads nothing; a failed load or a cancel
// answers False.
TEST_F(ChangeTapeTest, LibraryMovesTheTapes)
{
    dravio::test::TgtConfig cfg;
    cfg.drives = 1;
    cfg.changer = true;
    cfg.slots = 3;
    cfg.slotTapes = {"TAPE01", "TAPE02", ""};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    setenv("REEL_CHANGER", lib->changerUrl().c_str(), 1);
    Globals::reelcmdbin = REELCMD_BIN;
    dravio::test::StandinSettings arm;
    Globals::reelarmbin = arm.Link(tmp.filePath("standins"), "reelarm", REELARM_BIN);
    arm.Set("REEL_CHANGER", QByteArray::fromStdString(lib->changerUrl()));
    KnowOneDriveLibrary();
    ASSERT_TRUE(TapeControl::LibLoad(1, 0, false).Usable);
    auto driveHolds = [&](const char *barcode) {
        return TapeControl::LibStatus().contains(QString("Drive    0: Full : Tape ID %1").arg(barcode));
    };
    ASSERT_TRUE(driveHolds("TAPE01"));

    EXPECT_TRUE(w->ChangeTape(1, 2));
    EXPECT_TRUE(driveHolds("TAPE02"));
    EXPECT_TRUE(TapeControl::LibStatus().contains(QString("Slot %1: Full : Ready : TAPE01").arg(lib->slotAddress(0), 4)));
    EXPECT_TRUE(Log().contains("wRestoreProgress.ChangeTape: Requesting next tape - Library Current slot - 1 Next slot - 2"));
    EXPECT_TRUE(Log().contains("wRestoreProgress.ChangeTape: Continuing"));

    // Slot 3 is empty: the unload works, the load fails.
    EXPECT_FALSE(w->ChangeTape(2, 3));
    EXPECT_TRUE(TapeControl::LibStatus().contains("Drive    0: Empty"));
    EXPECT_EQ(Log().count("wRestoreProgress.ChangeTape: Continuing"), 1);

    // The drive is empty now: the unload fails and no load is tried.
    const int loadsBefore = Log().count("TapeControl.LibLoad: Executing");
    EXPECT_FALSE(w->ChangeTape(3, 1));
    EXPECT_EQ(Log().count("TapeControl.LibLoad: Executing"), loadsBefore);

    // Both work, but a cancel is pending.
    ASSERT_TRUE(TapeControl::LibLoad(1, 0, false).Usable);
    Globals::CancelOperation = true;
    EXPECT_FALSE(w->ChangeTape(1, 2));
    EXPECT_TRUE(driveHolds("TAPE02"));
    EXPECT_TRUE(Log().contains("wRestoreProgress.ChangeTape: User Canceled"));
    Globals::CancelOperation = false;
    TapeControl::LibUnload(0, 2, false);
    unsetenv("REEL_CHANGER");
    unsetenv("REEL_DEVICES");
}
#endif
