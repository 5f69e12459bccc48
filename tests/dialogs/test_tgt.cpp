// The slot-range sheet and the tape information sheet against tgt's virtual
// tape library: the real reelcmd, the reelarm and qva stand-ins, and tapes
// of each kind written with the test tape writer.
#if defined(DIALOGS_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include "DialogsFixture.h"
#include "LtfsImage.h"
#include "TgtTools.h"
#include "ViewHeaderSheet.h"
#include "core/Platform.h"
#include "ui/dialogs/wSelectSlots.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#undef slots

using namespace DialogTest;

namespace {

using LtfsImage::kFormatTime;
using LtfsImage::kUuid;

// Slots of the test library, from the first; the last one is empty.
enum Slot { kQva, kTar, kLtfs, kBlank, kEmpty, kSlots };

class DialogsTgt : public Fixture, protected dravio::test::TgtTools {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        dravio::test::TgtConfig cfg;
        cfg.drives = 1;
        cfg.changer = true;
        cfg.slots = kSlots;
        cfg.slotTapes = {"QVA001", "TAR001", "LTF001", "BLK001", ""};
        cfg.vendor = "IBM";
        cfg.product = "ULTRIUM-TD5";
        DRAVIO_TGT_OR_SKIP(started, cfg);
        Use(std::move(started), tmp.path());
        Globals::qvatab = tmp.filePath("qvatab");
        Drives d;
        d.Device = "ntape0";
        d.Vendor = "IBM";
        d.Model = "ULTRIUM-TD5";
        Globals::MyDrives = {d};
        Globals::TapeCount = 1;
    }
    void TearDown() override
    {
        wSelectSlots::OnShown = nullptr;
        wViewHeader::OnShown = nullptr;
        Fixture::TearDown();
    }

    // Identifies the tape in ntape0; look reads the finished sheet.
    void Identify(const std::function<void(wViewHeader &)> &look)
    {
        QWidget main;
        main.show();
        IdentifyTape(
            [&](wViewHeader &s) {
                EXPECT_EQ(Globals::TopWindow, &main);
                look(s);
            },
            &main);
    }
};

// Start with a range the changer cannot serve: the message, CancelOperation,
// and the range kept; then a range it can serve, a tape in the drive
// counting for its slot.
TEST_F(DialogsTgt, SlotRangeCheckedByTheChanger)
{
    Libraries changer;
    changer.Device = "changer0";
    Globals::MyLibraries = {changer};
    Globals::LibCount = 1;
    ASSERT_TRUE(TapeControl::LibScan());
    ASSERT_EQ(Globals::MyLibraries[0].SlotCount, kSlots);
    Globals::g_ArchiveType = 1;

    wSelectSlots::OnShown = [](wSelectSlots &s) {
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), "01");
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "05");
        QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Up);
        s.PushButton1()->click();
    };
    wSelectSlots::Get()->ShowModalWithin(nullptr);
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_EQ(Globals::DestLowSlot, 2);
    EXPECT_EQ(Globals::DestHighSlot, 5);
    EXPECT_EQ(messages, QStringList({"Slots improperly loaded\nYou have selected slots 2 through 5 for this iingest "
                                     "operation.  Please check to insure that the slots are loaded with the correct "
                                     "tapes and that the drive is empty."}));

    messages.clear();
    Load(kTar);   // slot 2's tape sits in the drive
    wSelectSlots::OnShown = [](wSelectSlots &s) {
        QTest::keyClick(s.udaHigh1(), Qt::Key_Down);
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "04");
        s.PushButton1()->click();
    };
    wSelectSlots::Get()->ShowModalWithin(nullptr);
    EXPECT_FALSE(Globals::CancelOperation);
    EXPECT_EQ(Globals::DestLowSlot, 1);
    EXPECT_EQ(Globals::DestHighSlot, 4);
    EXPECT_TRUE(messages.isEmpty());
    Unload();
}

TEST_F(DialogsTgt, QvaTarBlankAndNoTape)
{
    Write(kQva, {File("qva.hdr", "QVAHDR1\narchive_id=ARC-7\nvolume=3\nlabel=Rushes: Day 2\ncreated=2026-12-01 "
                                 "10:11:12\nbufsize=2097152\nEND\n" + QByteArray(300, '\0')),
                 "--filemark"});
    QDir().mkpath(tmp.filePath("tree"));
    File("tree/a.txt", "hello\n");
    ASSERT_EQ(QProcess::execute("bsdtar", {"-b", "8", "-cf", tmp.filePath("a.tar"), "-C", tmp.filePath("tree"), "."}),
              0);
    Write(kTar, {"--block", "4096", tmp.filePath("a.tar"), "--filemark"});

    // No tape in the drive.
    Identify([](wViewHeader &s) { EXPECT_EQ(Values(s), QStringList({"No Tape In Drive", "", "", "", "", ""})); });

    Load(kQva);
    Identify([](wViewHeader &s) {
        EXPECT_EQ(Values(s), QStringList({"QVA tape found", "Rushes", "ARC-7", "3", "2048K", "2026-12-01 10:11:12"}));
        Screenshot(&s, "wViewHeader-tgt-qva");
    });
    EXPECT_TRUE(Log().contains("wViewHeader.Open: archive_id: ARC-7"));
    Unload();

    Load(kTar);
    Identify([](wViewHeader &s) {
        EXPECT_EQ(Values(s), QStringList({"TAR volume loaded", "", "", "", "", ""}));
        EXPECT_EQ(s.lArchiveID()->text(), "Archive ID:");
    });
    Unload();

    Load(kBlank);
    Identify([](wViewHeader &s) {
        EXPECT_EQ(Values(s), QStringList({"The tape is either blank or contains unidentifiable data", "", "", "", "",
                                          ""}));
    });
    Unload();
}

// An LTFS tape: serial from the VOL1 label, format time and UUID from the
// label, the name from the index without commas and apostrophes; no
// please-wait sheet with a tape ready; the tape back at its beginning.
TEST_F(DialogsTgt, LtfsVolume)
{
    QByteArray label = LtfsImage::Label(kUuid, kFormatTime);
    label.replace("><", ">\n<");   // one element to a line, as tape writers lay it out
    Write(kLtfs, {File("vol1", LtfsImage::Vol1("LTF001")), "--filemark", File("label", label), "--filemark",
                  "--filemark", File("index", LtfsImage::Index(kUuid, "<name>Rushes, Day'3 (A)</name>")),
                  "--filemark"});
    Load(kLtfs);
    bool sheetSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { sheetSeen = sheetSeen || Globals::g_WstandbySheetShowing; });
    watch.start(1);
    Identify([](wViewHeader &s) {
        EXPECT_EQ(Values(s), QStringList({"LTFS Volume Loaded", "Rushes Day3 (A)", "LTF001", kUuid,
                                          Platform::DesktopFolder() + "/Rushes Day3 (A)", "2026-12-14 05:12:34"}));
        EXPECT_EQ(s.lArchiveID()->text(), "Volume Serial:");
        EXPECT_EQ(s.lVolume()->text(), "Volume UUID:");
        EXPECT_EQ(s.lBlockSize()->text(), "Mount point:");
        EXPECT_EQ(s.lName()->text(), "Label:");
        EXPECT_EQ(s.lCreationDate()->text(), "Created On:");
        EXPECT_EQ(s.LTFSVolumeName, "Rushes Day3 (A)");
        Screenshot(&s, "wViewHeader-tgt-ltfs");
        SetAppearance(true);
        Screenshot(&s, "wViewHeader-tgt-ltfs-dark");
        SetAppearance(false);
    });
    watch.stop();
    EXPECT_FALSE(sheetSeen);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Globals::LTFSVolID, "LTF001");
    EXPECT_EQ(Globals::LTFSUUID, kUuid);
    EXPECT_EQ(Globals::LTFSCreationDate, "2026-12-14 05:12:34");
    EXPECT_TRUE(Globals::LTFSVolumeName.isEmpty());   // the module's own name is not the sheet's
    EXPECT_TRUE(Log().contains("wViewHeader.GetVolumeDetails: LTFS Volume Rushes Day3 (A) found"));
    // Back at the beginning: the next header read is the VOL1 label.
    QProcess p;
    p.start(REELCMD_BIN, {"-f", "ntape0", "header"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("VOL1LTF001"));
    Unload();
}

}  // namespace
#endif
