// Device discovery against the scripted tools: counts, identities, the
// drive-generation flags and the library record.
#include "Fixture.h"
#include "tape/TapeControl.h"

using namespace DevTest;

namespace {

// Each test gets its own Scripted, whose constructor points the tool paths at a fresh folder, and
// SetUp resets the globals, so no tool file or record from one test reaches the next.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        // The hook stores the exit code instead of ending the process. quitCode stays -1 unless
        // discovery asks to quit, which LibraryWithoutTapeDrive checks.
        TapeControl::SetQuitHook([this](int code) { quitCode = code; });
    }
    // Cleared so that a quit request after this fixture is gone does not write into its quitCode.
    void TearDown() override { TapeControl::SetQuitHook(nullptr); }

    // Names the drives ntape0, ntape1, … in the order of statusTexts. For example, two texts give
    // the listing "  ntape0: TEST DRIVE 1\n  ntape1: TEST DRIVE 1\n", and each drive's status file
    // gets its text.
    void Drives(const QStringList &statusTexts)
    {
        QByteArray listing;
        for (int i = 0; i < statusTexts.size(); ++i) {
            listing += QString("  ntape%1: TEST DRIVE 1\n").arg(i).toUtf8();
            tools.Write(QString("ntape%1/status").arg(i), statusTexts[i].toUtf8());
        }
        tools.Write("drives", listing);
    }
    // With the default of one changer, the listing names changer0 only; Library(2) adds changer1.
    void Library(int changers = 1)
    {
        QByteArray listing;
        for (int i = 0; i < changers; ++i)
            listing += QString("  changer%1: HP MSL G3 Series 8.80\n").arg(i).toUtf8();
        tools.Write("arm_display", listing);
        // "Tape Slots: 24 (101-124)" gives SlotCount 24 and SlotOffset 100, the first slot 101
        // less one. The IE and drive counts give IECount 1 and DriveCount 2.
        tools.Write("arm_vstatus", "Vendor = HP      , Product Type = Medium Changer, Model = MSL G3 Series\n"
                                   "Device Type = 8, Revision Level = 8.80\n"
                                   "Tape Slots: 24 (101-124)\nIE Slots: 1 (10)\nDrives: 2 (1-2)\n");
        tools.Write("arm_status", "Tape Slots: 24 (101-124)\n");
        // The inventory has two Drive rows, which ChangerStatusWithoutIdentity expects to yield
        // DriveCount 2 when the verbose status is unreadable.
        tools.Write("arm_inventory", "  Drive   0: Empty\n"
                                     "  Drive   1: Full : Tape From Slot 103\n"
                                     "IE Slot  10: Empty\n"
                                     "   Slot 101: Full : Ready : ABC001\n"
                                     "   Slot 102: Empty\n");
    }

    Scripted tools;
    int quitCode = -1;
};

// The extra text goes after the revision line; GenerationFlags puts the generation words there.
QString Status(const QString &vendor, const QString &model, const QString &rev, const QString &more = QString())
{
    return "Vendor = " + vendor + "\nModel = " + model + "\nRevision Level = " + rev + "\n" + more;
}

TEST_F(Discovery, NothingAttached)
{
    Globals::DetectDevices();
    EXPECT_EQ(Globals::TapeCount, 0);
    EXPECT_EQ(Globals::LibCount, 0);
    EXPECT_TRUE(Globals::MyDrives.isEmpty());
    EXPECT_TRUE(Globals::MyLibraries.isEmpty());
    EXPECT_EQ(Globals::tapedev, "ntape0");
    EXPECT_FALSE(Globals::VXA2 || Globals::LTO5 || Globals::LTO6);
    const QString log = Log();
    EXPECT_TRUE(log.contains("Globals.DetectDevices: DetectDevices: No tape drives found"));
    EXPECT_TRUE(log.contains("Globals.DetectDevices: DetectDevices: No library found"));
    EXPECT_TRUE(log.contains("Library Count: 0, Tape Drive Count: 0"));
}

TEST_F(Discovery, DriveIdentitiesInListingOrder)
{
    Drives({Status("IBM     ", "  ULTRIUM-TD5  ", " B170 "), Status("QUANTUM ", "ULTRIUM-HH6", "J4D0")});
    Globals::DetectDevices();
    ASSERT_EQ(Globals::TapeCount, 2);
    ASSERT_EQ(Globals::MyDrives.size(), 2);
    EXPECT_EQ(Globals::MyDrives[0].Device, "ntape0");
    EXPECT_EQ(Globals::MyDrives[0].Vendor, "IBM     ");   // blanks kept
    EXPECT_EQ(Globals::MyDrives[0].Model, "ULTRIUM-TD5");  // trimmed
    EXPECT_EQ(Globals::MyDrives[0].Version, "B170");
    EXPECT_EQ(Globals::MyDrives[1].Device, "ntape1");
    EXPECT_EQ(Globals::MyDrives[1].Vendor, "QUANTUM ");
    EXPECT_EQ(Globals::MyDrives[1].Model, "ULTRIUM-HH6");
    EXPECT_TRUE(Log().contains("Globals.DetectDevices:     Added ntape1: QUANTUM  ULTRIUM-HH6 J4D0"));
}

// The flags come from the last drive's status; earlier rows win; case is ignored.
TEST_F(Discovery, GenerationFlags)
{
    // Expected outcomes: the VXA-2 drive listed last sets VXA2 despite the first drive's "LTO-5".
    // A text naming two generations sets no flag. "lto-9" in lower case sets LTO6.
    struct Case {
        QStringList status;
        bool vxa, lto5, lto6;
    } cases[] = {
        {{Status("IBM", "ULTRIUM-TD5", "1", "LTO-5"), Status("EXABYTE", "VXA-2", "1")}, true, false, false},
        {{Status("IBM", "x", "1", "LTO-4 and LTO-5")}, false, false, false},
        {{Status("HP", "x", "1", "ULTRIUM 6 drive")}, false, false, true},
        {{Status("HP", "x", "1", "Ultrium 5-SCSI")}, false, true, false},
        {{Status("HP", "x", "1", "lto-9")}, false, false, true},
        {{Status("HP", "x", "1", "Ultrium 1 and LTO-6")}, false, false, false},
    };
    for (const Case &c : cases) {
        // Each case needs a reset because flags and records from the previous case would otherwise
        // remain. An old ntape1/status file stays on disk, but the new listing no longer names it.
        ResetGlobals();
        Drives(c.status);
        Globals::DetectDevices();
        SCOPED_TRACE(c.status.join('|').toStdString());
        EXPECT_EQ(Globals::VXA2, c.vxa);
        EXPECT_EQ(Globals::LTO5, c.lto5);
        EXPECT_EQ(Globals::LTO6, c.lto6);
    }
}

// A drive that answers nothing still gets its record, with empty texts.
TEST_F(Discovery, UnreadableDriveStatus)
{
    // ntape0 answers nothing. ntape1 answers a line without " = ", so no field can be split out.
    Drives({QString(), "Vendor only, no separator\n"});
    // The .rc files make the status calls end with codes 2 and 5; the records must still be added.
    tools.Write("ntape0/status.rc", "2");
    tools.Write("ntape1/status.rc", "5");
    Globals::DetectDevices();
    ASSERT_EQ(Globals::MyDrives.size(), 2);
    for (const auto &d : Globals::MyDrives) {
        EXPECT_TRUE(d.Vendor.isEmpty());
        EXPECT_TRUE(d.Model.isEmpty());
        EXPECT_TRUE(d.Version.isEmpty());
    }
    // The device name comes from the listing, so it survives the failed status.
    EXPECT_EQ(Globals::MyDrives[1].Device, "ntape1");
}

TEST_F(Discovery, LibraryWithoutTapeDrive)
{
    Library();
    Globals::DetectDevices();
    EXPECT_EQ(Globals::TapeCount, 0);
    EXPECT_TRUE(Globals::MyDrives.isEmpty());
    EXPECT_EQ(Globals::LibCount, 1);
    ASSERT_EQ(Globals::MyLibraries.size(), 1);
    const Libraries &lib = Globals::MyLibraries[0];
    EXPECT_EQ(lib.Device, "changer0");
    EXPECT_EQ(lib.Vendor, "HP      ");
    EXPECT_EQ(lib.Model, "MSL G3 Series");
    EXPECT_EQ(lib.Version, "8.80");
    EXPECT_EQ(Globals::LibVendor, "HP      ");
    EXPECT_EQ(lib.SlotCount, 24);
    EXPECT_EQ(lib.SlotOffset, 100);
    EXPECT_EQ(lib.IECount, 1);
    EXPECT_EQ(lib.DriveCount, 2);
    // No drive records are attached, even though the inventory lists two drives, because the
    // listing names none.
    EXPECT_TRUE(lib.Drives.isEmpty());
    EXPECT_EQ(quitCode, -1);
}

TEST_F(Discovery, TwoChangersOneRecord)
{
    Library(2);
    Drives({Status("IBM", "ULTRIUM-TD6", "1")});
    Globals::DetectDevices();
    // Both changers are counted, but only one library record is kept.
    EXPECT_EQ(Globals::LibCount, 2);
    EXPECT_EQ(Globals::MyLibraries.size(), 1);
    EXPECT_EQ(Globals::TapeCount, 1);
}

// A changer status without the expected texts gives empty fields; the drive
// count then comes from the inventory.
TEST_F(Discovery, ChangerStatusWithoutIdentity)
{
    Library();
    tools.Write("arm_vstatus", "garbage\n");
    Globals::DetectDevices();
    ASSERT_EQ(Globals::MyLibraries.size(), 1);
    EXPECT_TRUE(Globals::MyLibraries[0].Vendor.isEmpty());
    EXPECT_TRUE(Globals::MyLibraries[0].Model.isEmpty());
    EXPECT_TRUE(Globals::MyLibraries[0].Version.isEmpty());
    EXPECT_EQ(Globals::MyLibraries[0].DriveCount, 2);
}

// The identity texts are found whatever the case the tools write them in.
TEST_F(Discovery, FieldsIgnoreCase)
{
    Library();
    // The keys are upper case here and lower case in the drive status below.
    tools.Write("arm_vstatus", "VENDOR = QUANTUM, Product Type = Medium Changer, MODEL = Scalar i3\n"
                               "Device Type = 8, REVISION LEVEL = 2.1\nDRIVES: 3 (1-3)\n");
    Drives({"vendor = IBM     \nmodel = ULTRIUM-TD7\nrevision level = G9Q1\n"});
    Globals::DetectDevices();
    ASSERT_EQ(Globals::MyDrives.size(), 1);
    EXPECT_EQ(Globals::MyDrives[0].Vendor, "IBM     ");
    EXPECT_EQ(Globals::MyDrives[0].Model, "ULTRIUM-TD7");
    EXPECT_EQ(Globals::MyDrives[0].Version, "G9Q1");
    ASSERT_EQ(Globals::MyLibraries.size(), 1);
    // The vendor ends at the comma; unlike the "HP      " case, there are no blanks before it to
    // keep.
    EXPECT_EQ(Globals::LibVendor, "QUANTUM");
    EXPECT_EQ(Globals::LibModel, "Scalar i3");
    EXPECT_EQ(Globals::LibVersion, "2.1");
}

}  // namespace
