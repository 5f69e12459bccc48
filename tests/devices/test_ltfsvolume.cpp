// Reading an LTFS tape's label and index with the scripted tape tool:
// serial, volume name, ejecting tapes that are not LTFS, and the waits.
#include "Fixture.h"
#include "LtfsImage.h"

#include <QPushButton>
#include <QTimer>

using namespace DevTest;

namespace {

const QString kUuid = "7e9c1a52-3f0b-4c1e-9a11-4b5d2f8e6c01";

class VolumeDetails : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        AnswerDialogs(Dialogs::Answer::Action);
    }
    void TearDown() override
    {
        ResetGlobals();
        Dialogs::ClearResponders();
    }
    // An LTFS tape as written: label, filemark, LTFS label, two filemarks, index.
    static void Ltfs(Scripted::Tape t, const QString &serial, const QString &nameElement, bool withIndex = true)
    {
        t.Record(LtfsImage::Vol1(serial)).Filemark().Record(LtfsImage::Label(kUuid, "2026-12-14T05:00:00Z"));
        t.Filemark().Filemark();
        if (withIndex)
            t.Record(LtfsImage::Index(kUuid, nameElement)).Filemark();
    }
    Scripted tools;
};

TEST_F(VolumeDetails, SerialAndName)
{
    struct Case {
        QString serial, nameElement, id, name;
    } cases[] = {
        {"DRV001", "<name>Project Alpha</name>", "DRV001", "Project Alpha"},
        {"AB1", "<name>A,b'c\nd</name>", "AB1", "Abcd"},       // blanks after the serial end it
        {"XYZ987", "", "XYZ987", ""},                             // no name: empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Scripted t;
        Ltfs(t.Load("ntape0"), c.serial, c.nameElement);
        Globals::LTFSVolumeName = "stale";
        Globals::GetVolumeDetails(0);
        EXPECT_FALSE(Globals::CancelOperation);
        EXPECT_EQ(Globals::LTFSVolID, c.id);
        EXPECT_EQ(Globals::LTFSVolumeName, c.name);
        EXPECT_EQ(Globals::myStandbySheetMessage, "Checking Tape in ntape0");
        EXPECT_TRUE(Globals::g_WstandbySheetShowing);   // left open for the mount
    }
    EXPECT_TRUE(Log().contains("Globals.GetVolumeDetails: LTFS Volume Project Alpha found"));
}

// A message of the label read does not hide the label.
TEST_F(VolumeDetails, ReadMessagesDoNotHideTheLabel)
{
    Ltfs(tools.Load("ntape0"), "MSG001", "<name>Kept</name>");
    tools.Write("ntape0/header.stderr", "TapeAlert: cleaning required\n");
    Globals::GetVolumeDetails(0);
    EXPECT_EQ(tools.CountCalls("rewoff"), 0);
    EXPECT_EQ(Globals::LTFSVolID, "MSG001");
    EXPECT_EQ(Globals::LTFSVolumeName, "Kept");
}

// The label's identifier is compared without regard to case.
TEST_F(VolumeDetails, LabelIdentifierInLowerCase)
{
    QByteArray vol1 = LtfsImage::Vol1("LOW001");
    vol1.replace(24, 4, "ltfs");
    Scripted::Tape t = tools.Load("ntape0");
    t.Record(vol1).Filemark().Record(LtfsImage::Label(kUuid, "2026-12-14T05:00:00Z")).Filemark().Filemark();
    t.Record(LtfsImage::Index(kUuid, "<name>Lower</name>")).Filemark();
    QTimer giveUp;   // an ejected tape would be followed by a wait for the next one
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { Globals::CancelOperation = true; });
    giveUp.start(5000);
    Globals::GetVolumeDetails(0);
    EXPECT_EQ(tools.CountCalls("rewoff"), 0);
    EXPECT_EQ(Globals::LTFSVolID, "LOW001");
    EXPECT_EQ(Globals::LTFSVolumeName, "Lower");
}

// An index that cannot be read must not hand this tape the last tape's name.
TEST_F(VolumeDetails, FailedIndexReadClearsTheName)
{
    Ltfs(tools.Load("ntape0"), "NOIDX1", QString(), false);
    Globals::LTFSVolumeName = "Previous Tape";
    Globals::GetVolumeDetails(0);
    EXPECT_EQ(Globals::LTFSVolID, "NOIDX1");
    EXPECT_TRUE(Globals::LTFSVolumeName.isEmpty());
}

// A TAR tape is ejected and the LTFS tape inserted next is read.
TEST_F(VolumeDetails, EjectsTapesThatAreNotLtfs)
{
    tools.Load("ntape0").Record(QByteArray(512, 't')).Filemark();
    Ltfs(tools.Queue("ntape0", 1), "NEXT01", "<name>Second</name>");
    Globals::GetVolumeDetails(0);
    EXPECT_EQ(tools.CountCalls("rewoff"), 1);
    EXPECT_EQ(Globals::LTFSVolID, "NEXT01");
    EXPECT_EQ(Globals::LTFSVolumeName, "Second");
    EXPECT_FALSE(Globals::CancelOperation);
}

// A tape that is not LTFS and does not leave the drive: a few tries, then
// the wait ends as cancelled instead of ejecting for ever.  The message
// says what the drive did: it refused the eject, or took it and still
// holds the tape (as tgt's drives do).
TEST_F(VolumeDetails, StuckTapeEndsTheWait)
{
    const struct {
        const char *file, *content;
        QString said;
    } cases[] = {
        {"ntape0/eject.rc", "1", "The tape in ntape0 is not an LTFS volume and could not be ejected."},
        {"ntape0/eject.stays", "",
         "The tape in ntape0 is not an LTFS volume.  The drive accepted the eject, but the tape is still in it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Scripted drive;
        drive.Load("ntape0").Record(QByteArray(512, 't')).Filemark();
        drive.Write(c.file, c.content);
        Globals::LTFSVolID = "OLD";
        // As the mount clears them before it asks.
        Globals::CancelOperation = false;
        Globals::LTFSMountProblem.clear();
        Globals::GetVolumeDetails(0);
        EXPECT_TRUE(Globals::CancelOperation);
        EXPECT_EQ(drive.CountCalls("rewoff"), 3);
        EXPECT_EQ(Globals::LTFSVolID, "OLD");
        ASSERT_FALSE(Dialogs::Shown().isEmpty());
        EXPECT_EQ(Dialogs::Shown().last().toStdString(), ("Operation Canceled\n\n" + c.said).toStdString());
        EXPECT_EQ(Globals::LTFSMountProblem.toStdString(), c.said.toStdString());
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
}

// The stuck tape's pauses offer Cancel too.
TEST_F(VolumeDetails, StuckTapeCanBeCancelled)
{
    tools.Load("ntape0").Record(QByteArray(512, 't')).Filemark();
    tools.Write("ntape0/eject.rc", "1");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetCancelVisible)
            wStandbySheet::Get()->CancelButton()->click();
    });
    poll.start(5);
    Globals::GetVolumeDetails(0);
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_LE(tools.CountCalls("rewoff"), 2);
    EXPECT_EQ(Dialogs::Shown().last(), "Operation Canceled\n\nNo LTFS media available.");
}

TEST_F(VolumeDetails, CancelWhileWaitingForTape)
{
    tools.Empty("ntape0");
    Globals::LTFSVolumeName = "kept";
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetCancelVisible) {
            EXPECT_EQ(Globals::myStandbySheetMessage, "No LTFS media loaded");
            EXPECT_EQ(Globals::myStandbySheetExplanation,
                      "There is no tape in ntape0.  Please insert an LTFS-formatted tape");
            wStandbySheet::Get()->CancelButton()->click();
        }
    });
    poll.start(5);
    Globals::GetVolumeDetails(0);
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_EQ(Globals::LTFSVolumeName, "kept");
    EXPECT_EQ(Dialogs::Shown().last(), "Operation Canceled\n\nNo LTFS media available.");
    EXPECT_EQ(tools.CountCalls("header"), 0);
    EXPECT_TRUE(Log().contains("Globals.GetVolumeDetails: No media - User canceled LTFS mount operation"));
}

}  // namespace
