// Changer operations against a scripted reelarm whose listing and exit codes
// come from files in the test's folder.
#include "ProcessCheck.h"
#include "TapeFixture.h"

#include "core/EasyPrefs.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

namespace t = dravio::test;

namespace {
// status/inventory print the file "listing"; each command's exit code is read
// from code_f<command> when run with -f, else from code_<command> (default 0); load and unload record the drive as
// loaded<drive> so that the scripted reelcmd can answer ready for it.
const char *kArm = R"(a=("$@"); f=; while [ "${a[0]}" = -f ] || [ "${a[0]}" = -vf ] || [ "${a[0]}" = -v ]; do
  [ "${a[0]}" = -v ] && a=("${a[@]:1}") || { f=f; a=("${a[@]:2}"); }; done
cmd=${a[0]}
code=$(cat "$D/code_$f$cmd" 2>/dev/null || cat "$D/code_$cmd" 2>/dev/null || echo 0)
case $cmd in
  status|inventory) cat "$D/listing";;
  load) [ "$code" = 0 ] && echo "${a[1]}" > "$D/loaded${a[2]}";;
  unload) [ "$code" = 0 ] && rm -f "$D/loaded${a[1]}" || echo "Unload refused: code $code";;
esac
exit $code)";
// ntape<k> answers ready while the library drive named in map_ntape<k> is loaded.
const char *kCmd = R"(dev=$(echo "$*" | sed -n 's/.*-f \([^ ]*\).*/\1/p'); d=$(cat "$D/map_$dev" 2>/dev/null || echo none)
case "$*" in *status) [ -f "$D/loaded$d" ] && exit 0; exit 2;; esac
exit 0)";
}  // namespace

// Fixture for changer tests: one library with two drives ntape0 and ntape1, driven by the scripted
// reelarm and reelcmd, so each test steers results only by the files it writes into tmp before a
// call.
class LibraryTest : public TapeFixture {
protected:
    void SetUp() override
    {
        TapeFixture::SetUp();
        // kArm reads its listing from the file "listing" and each exit code from a code_ file, and
        // records loads as loaded<drive> files that kCmd checks to answer ready.
        ReelArm(kArm);
        ReelCmd(kCmd);
        // The counts below match these lists; DeviceChecksum hashes TapeCount and LibCount, so
        // changing them changes the expected digests.
        Globals::MyLibraries = {Library()};
        Globals::MyDrives = {Drive("ntape0"), Drive("ntape1")};
        Globals::LibCount = 1;
        Globals::TapeCount = 2;
    }
    // Truncates on open, so writing a file again replaces its whole content. A failed open ends
    // only this helper, not the calling test.
    void Put(const QString &name, const QString &text)
    {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // The trailing newline lets the last line end like the others for the scripts that read the
    // listing.
    void Listing(const QStringList &lines) { Put("listing", lines.join('\n') + '\n'); }
    // True while kArm's load left loaded<drive> in place; its unload removes the file only when
    // the unload's exit code is 0.
    bool Loaded(int drive) { return QFile::exists(tmp.filePath(QString("loaded%1").arg(drive))); }
};

// The first listing mixes capitalised DRIVE, an IE Slot line and barcodes that contain Slot, Drive
// and IE, so the counts hold only if each line is classed by its leading words and not by words in
// its barcode.
TEST_F(LibraryTest, ScanCountsElementsByTheirLeadingWords)
{
    Globals::MyLibraries[0].SlotCount = 99;
    Listing({"Tape Slots: 4 (1001 - 1004)", "Tape Slots: 9 (1 - 9)", "Drives: 2 (1 - 2)",
             "  Drive    0: Full : Tape ID DRIVE01 From Slot 1002", "  DRIVE    1: Empty",
             "IE Slot 1005: Full : Ready : IE0001", "   Slot 1001: Full : Ready : SlotDrive7",
             "   Slot 1002: Empty", "   Slot 1003: Full : Not Ready : IE-tape", "   Slot 1004: Empty"});
    EXPECT_TRUE(TapeControl::LibScan());
    EXPECT_EQ(Globals::NumLibSlots, 4);
    EXPECT_EQ(Globals::NumLibDrives, 2);
    EXPECT_EQ(Globals::NumIESlots, 1);
    const Libraries &lib = Globals::MyLibraries[0];
    // SlotCount and SlotOffset come from the first "Tape Slots:" line: 4 slots from 1001, so the
    // offset is 1001 - 1 = 1000. The second such line, 9 (1 - 9), is not used.
    EXPECT_EQ(lib.SlotCount, 4);
    EXPECT_EQ(lib.SlotOffset, 1000);
    EXPECT_EQ(lib.DriveCount, 2);
    EXPECT_EQ(lib.IECount, 1);
    EXPECT_TRUE(Log().contains("TapeControl.LibScan: Number of Drives for changer0 is 2"));
    EXPECT_TRUE(quits.empty());

    // With no "Tape Slots:" line, NumLibSlots drops to 0 and SlotOffset to 0 although a Slot line
    // is listed, while SlotCount keeps its earlier 4.
    Listing({"  Drive    0: Empty", "   Slot    1: Empty"});
    EXPECT_TRUE(TapeControl::LibScan());
    EXPECT_EQ(Globals::NumLibSlots, 0);
    EXPECT_EQ(Globals::MyLibraries[0].SlotCount, 4);  // no "Tape Slots:" line keeps it
    EXPECT_EQ(Globals::MyLibraries[0].SlotOffset, 0);
}

TEST_F(LibraryTest, ScanFailureQuitsAtStartUpAndFailsAnOperationLater)
{
    // code_status makes the plain status exit 2, and the listing carries the magazine text that
    // the explanation turns into its last sentence.
    Put("code_status", "2");
    Listing({"Device Not Ready, Medium magazine removed"});
    EXPECT_FALSE(TapeControl::LibScan());
    // At start up the failure goes through the quit hook once, with a non-zero code, and the sheet
    // offers Quit.
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_NE(quits[0], 0);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Library Scan Error");
    EXPECT_EQ(Globals::myStandbySheetCancelCaption, "Quit");
    EXPECT_TRUE(Globals::myStandbySheetExplanation.endsWith("The library is reporting a magazine as not properly inserted."));

    // After an unload during an ingest: the unload fails and says why.
    quits.clear();
    // code_status is still 2, so the status run inside the unload fails again; here it shows a
    // message instead of quitting, and the other listing text gives the Random or SCSI mode
    // explanation.
    Listing({"something else"});
    EXPECT_FALSE(TapeControl::LibUnload(0, 1, true));
    EXPECT_TRUE(quits.empty());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().startsWith("Library Scan Error\n"));
    EXPECT_TRUE(messages.last().contains("Random or SCSI mode"));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

TEST_F(LibraryTest, LoadMatchesDriveAndSlotExactly)
{
    Globals::MyLibraries[0].Drives = {Drive("ntape0"), Drive("ntape1")};
    // ntape1 answers ready only once loaded1 exists, that is after a load into library drive 1.
    Put("map_ntape1", "1");
    // Drive 10 holds slot 1's tape and drive 1 holds slot 12's: slot 1 is not in drive 1.
    Listing({"  Drive    1: Full : Tape From Slot 12", "  Drive   10: Full : Tape ID X From Slot 1",
             "   Slot    1: Empty", "   Slot   12: Empty"});
    EXPECT_TRUE(TapeControl::LibLoad(1, 1, true).Usable);
    // Neither Drive line holds slot 1's tape in drive 1, so the changer load runs.
    EXPECT_TRUE(Calls("reelarm").contains("-f changer0 load 1 1"));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    // Now the tape of slot 12 is asked for: it is there, so only a rewind.
    QFile::remove(tmp.filePath("reelarm.calls"));
    // Drive 1 lists From Slot 12, so the request is met without a changer load; the tape is only
    // rewound on drive 1's device, ntape1.
    const TapeControl::LoadResult there = TapeControl::LibLoad(12, 1, true);
    EXPECT_TRUE(there.InDrive && there.Usable);
    for (const QString &c : Calls("reelarm"))
        EXPECT_FALSE(c.contains("load")) << c.toStdString();
    EXPECT_TRUE(Calls("reelcmd").contains("-f ntape1 rewind"));
    EXPECT_TRUE(Log().contains("TapeControl.LibLoad: Requested tape from slot 12 already loaded into library drive 1"));
}

// Whether a tape was left in the drive is part of every answer: the caller
// has to put back also a tape that cannot be used.
TEST_F(LibraryTest, LoadSaysWhatItLeftInTheDrive)
{
    // Slot 3 is asked for below; with offset 10 the changer gets slot 13, while messages still
    // name slot 3.
    Globals::MyLibraries[0].SlotOffset = 10;
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Listing({"  Drive    0: Empty", "   Slot   11: Full : Ready : A", "   Slot   13: Full : Ready : B"});
    struct Case {
        const char *what;
        QStringList files;  // name=content written before the load
        bool inDrive, usable;
        const char *message;  // the last message shown, "" for none
        const char *log;
        const char *readyLimit;  // DRAVIO_TIME_LOAD_READY_LIMIT; nullptr: its own value
    };
    // code_load fails the load, so no loaded0 is written and InDrive is false; code_fstatus fails
    // only the -f status after a load that succeeded, leaving the tape in the drive. map 7 makes
    // kCmd wait for loaded7, which never appears. In the rescan case, code_fstatus=0 is read first
    // for -f calls, so only the plain status exits 2. An empty log text matches any log.
    const Case cases[] = {
        {"the load itself fails", {"code_load=1"}, false, false,
         "Load Failure\n\nUnable to load tape from slot 3 into library drive 0\nError Code was 1\n", "", nullptr},
        {"the status after the load fails", {"code_fstatus=1"}, true, false,
         "Load Failure\n\nUnable to load tape from slot 3 into library drive 0\nError Code was 1\n", "", nullptr},
        {"the drive never becomes ready", {"map_ntape0=7"}, true, false, "", "did not become ready within 0 seconds",
         "300"},
        {"the rescan afterwards fails", {"code_status=2", "code_fstatus=0"}, true, false, "Library Scan Error\n", "",
         nullptr},
        {"status 6 after the load counts as loaded", {"code_fstatus=6"}, true, true, "", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the previous case would change its exit codes, or make drive 0 look loaded
        // and ready.
        for (const char *name : {"code_load", "code_fstatus", "code_status", "loaded0"})
            QFile::remove(tmp.filePath(name));
        // Written before the case's files, so the case with map_ntape0=7 overwrites it.
        Put("map_ntape0", "0");
        for (const QString &f : c.files)
            Put(f.section('=', 0, 0), f.section('=', 1));
        messages.clear();
        // The limit is set only for the case that waits for readiness and is unset right after, so
        // the other cases run with its own value.
        if (c.readyLimit)
            qputenv("DRAVIO_TIME_LOAD_READY_LIMIT", c.readyLimit);
        const TapeControl::LoadResult r = TapeControl::LibLoad(3, 0, true);
        qunsetenv("DRAVIO_TIME_LOAD_READY_LIMIT");
        EXPECT_EQ(r.InDrive, c.inDrive);
        EXPECT_EQ(r.Usable, c.usable);
        // Loaded(0) must agree with InDrive: the result reports every tape the load left behind.
        EXPECT_EQ(Loaded(0), c.inDrive);
        if (*c.message) {
            EXPECT_TRUE(!messages.isEmpty() && messages.last().startsWith(c.message)) << messages.join('|').toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        }
        EXPECT_TRUE(Log().contains(c.log));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
    EXPECT_TRUE(Calls("reelarm").contains("-f changer0 load 13 0"));

    // A sheet that another routine opened shows the load and stays open.
    for (const char *name : {"code_load", "code_fstatus", "code_status", "loaded0"})
        QFile::remove(tmp.filePath(name));
    // A sheet opened elsewhere before the load: LibLoad puts its own message into it and leaves it
    // showing, unlike the loads above.
    Globals::BuildStandbySheetDialog("Other", "", QPixmap(), true, false, "");
    wStandbySheet::Get()->ShowWithin(nullptr);
    EXPECT_TRUE(TapeControl::LibLoad(3, 0, true).Usable);
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Loading Tape");
    CloseDialogs();
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

// A drive that the hardware scan mapped to no device: nothing is loaded
// into it, but a tape in it is still put back.
TEST_F(LibraryTest, UnmappedDriveIsNeverLoadedButIsUnloaded)
{
    Listing({"  Drive    0: Empty", "  Drive    1: Empty", "   Slot    1: Full : Ready : A"});
    struct Case {
        const char *what;
        QList<Drives> mapped;
        qint64 drive;
    };
    // Drive 3 has no entry in a one-entry list; drive 0 has an entry with an empty device.
    const Case cases[] = {
        {"no entry for the drive", {Drive("ntape0")}, 3},
        {"an empty entry", {Drive(""), Drive("ntape0")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tmp.filePath("reelarm.calls"));
        Globals::MyLibraries[0].Drives = c.mapped;
        const TapeControl::LoadResult r = TapeControl::LibLoad(1, c.drive, true);
        EXPECT_FALSE(r.InDrive);
        EXPECT_FALSE(r.Usable);
        // Nothing reaches the changer, not even a status; only the message naming the drive is
        // shown.
        EXPECT_TRUE(Calls("reelarm").isEmpty());
        EXPECT_TRUE(messages.last().contains(QString("Library drive %1 has no tape device assigned").arg(c.drive)));

        // A tape is marked in the drive; the unload must still move it back and, with no device to
        // ask, log that it does not wait.
        Put(QString("loaded%1").arg(c.drive), "1");
        EXPECT_TRUE(TapeControl::LibUnload(c.drive, 1, true));
        EXPECT_EQ(Calls("reelarm").filter("unload"), QStringList({QString("-vf changer0 unload %1 1").arg(c.drive)}));
        EXPECT_FALSE(Loaded(c.drive));
        EXPECT_TRUE(Log().contains(QString("TapeControl.LibUnload: library drive %1 has no tape device; not waiting "
                                           "for it to let go of the tape")
                                       .arg(c.drive)));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
}

TEST_F(LibraryTest, NoLibraryNoCommand)
{
    // With a library but no mapped drives the slot order fails; the check at the end shows that no
    // reelarm call ran here either.
    Globals::MyLibraries[0].Drives.clear();
    Globals::DestLowSlot = Globals::DestHighSlot = 1;
    EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr));

    // With no library at all, every operation answers false without running the changer and
    // without showing either standby window.
    Globals::MyLibraries.clear();
    const TapeControl::LoadResult r = TapeControl::LibLoad(1, 0, true);
    EXPECT_FALSE(r.InDrive || r.Usable);
    EXPECT_FALSE(TapeControl::LibLoadUnknown(1, 0));
    EXPECT_FALSE(TapeControl::LibUnload(0, 1, true));
    EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr));
    EXPECT_FALSE(TapeControl::CheckDestination(1, 1));
    EXPECT_TRUE(Calls("reelarm").isEmpty());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(Globals::g_WstandbyShowing);
}

TEST_F(LibraryTest, UnloadRefusesSlotZeroAndWaitsBoundedly)
{
    Listing({"  Drive    0: Full : Tape From Slot 2", "   Slot    2: Empty"});
    // Slot 0 is refused before any changer call, and the sheet stays open with the message until
    // CloseDialogs closes it.
    EXPECT_FALSE(TapeControl::LibUnload(0, 0, true));
    EXPECT_EQ(Globals::myStandbySheetMessage, "Invalid slot provided for unload: 0");
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(Calls("reelarm").isEmpty());
    CloseDialogs();

    // kArm answers the refused unload with "Unload refused: code 2", which the log line quotes.
    Put("code_unload", "2");
    EXPECT_FALSE(TapeControl::LibUnload(0, 2, true));
    EXPECT_TRUE(Log().contains("TapeControl.LibUnload: Unable to unload the tape in \nUnload refused: code 2"));
    // The unload is the only changer call here: no status is run before it.
    EXPECT_EQ(Calls("reelarm"), QStringList({"-vf changer0 unload 0 2"}));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    // The unload works, but the drive keeps answering ready: no endless
    // wait, the unload ends at its limit.
    QFile::remove(tmp.filePath("code_unload"));
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Put("map_ntape0", "0");
    Put("loaded0", "");
    // Every reelcmd call now exits 0, so the drive keeps answering ready after the unload; the
    // limit ends the wait and the unload answers false.
    ReelCmd("exit 0");
    qputenv("DRAVIO_TIME_UNLOAD_LIMIT", "300");
    EXPECT_FALSE(TapeControl::LibUnload(0, 2, true));
    qunsetenv("DRAVIO_TIME_UNLOAD_LIMIT");
    EXPECT_TRUE(Log().contains("still answers ready after 0 seconds"));

    // With kCmd back, status follows loaded0, which the unload removes, so the wait ends and the
    // unload succeeds.
    ReelCmd(kCmd);
    Put("loaded0", "");
    EXPECT_TRUE(TapeControl::LibUnload(0, 2, true));
    EXPECT_FALSE(Loaded(0));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

TEST_F(LibraryTest, CheckDestination)
{
    struct Case {
        const char *what;
        QStringList listing;
        qint64 offset, low, high;
        bool ok;
    };
    const QStringList three = {"  Drive    0: Full : Tape From Slot 2", "   Slot    1: Full : Ready : A",
                               "   Slot    2: Empty", "   Slot    3: Full : Not Ready : C", "   Slot    4: Empty"};
    // A slot in the range counts when it is Full, also when Not Ready, or when a Drive line lists
    // it as From Slot; Empty and unlisted slots fail. Drive 1 From Slot 12 does not cover slot 1.
    // With offset 10, slots 1 and 2 are checked as 11 and 12, so the Empty Slot 1 line does not
    // matter.
    const Case cases[] = {
        {"tape of slot 2 in a drive", three, 0, 1, 3, true},
        {"empty slot outside the range", three, 0, 1, 3, true},
        {"empty slot 4", three, 0, 1, 4, false},
        {"sources 5 and 2, either order",
         {"  Drive    0: Full : Tape ID X From Slot 5", "  Drive    1: Full : Tape From Slot 2",
          "   Slot    2: Empty", "   Slot    5: Empty"},
         0, 2, 2, true},
        {"drive 1 from slot 12 is not slot 1",
         {"  Drive    1: Full : Tape From Slot 12", "   Slot    1: Empty", "   Slot   12: Empty"}, 0, 1, 1, false},
        {"offset 10", {"   Slot   11: Full : Ready : A", "   Slot   12: Full : Ready : B", "   Slot    1: Empty"}, 10, 1, 2,
         true},
        {"barcode with Drive and IE", {"   Slot    1: Full : Ready : Drive-IE-9"}, 0, 1, 1, true},
        {"no storage slots listed", {"  Drive    0: Empty"}, 0, 1, 1, false},
        {"slot missing from the listing", {"   Slot    1: Full : Ready : A", "   Slot    3: Full : Ready : C"}, 0, 1, 3,
         false},
    };
    for (const Case &c : cases) {
        Globals::MyLibraries[0].SlotOffset = c.offset;
        Globals::CancelOperation = false;
        Listing(c.listing);
        EXPECT_EQ(TapeControl::CheckDestination(c.low, c.high), c.ok) << c.what;
        // CancelOperation is set exactly when the check fails, and reset before each case so a
        // previous failure cannot leak.
        EXPECT_EQ(Globals::CancelOperation, !c.ok) << c.what;
    }
    EXPECT_TRUE(Log().contains("TapeControl.CheckDestination: TapeControl.CheckDestination Exit False"));
    EXPECT_TRUE(Log().contains("Enter: changer0, Low Slot: 1, High Slot: 3"));

    // The changer command itself fails.
    Globals::MyLibraries[0].SlotOffset = 0;
    Listing(three);
    // Only the inventory command fails here; then the whole changer script is replaced by one that
    // exits 127 on every call.
    Put("code_inventory", "1");
    EXPECT_FALSE(TapeControl::CheckDestination(1, 1));
    QFile::remove(tmp.filePath("code_inventory"));
    ReelArm("exit 127");
    EXPECT_FALSE(TapeControl::CheckDestination(1, 1));
}

TEST_F(LibraryTest, SlotOrderNeedsReadySlots)
{
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    struct Case {
        const char *what;
        QStringList listing;
    };
    // Each case has slot 2 of the range 1 to 2 unusable: Not Ready, Empty or missing from the
    // listing.
    const Case cases[] = {
        {"not ready", {"   Slot    1: Full : Ready : A", "   Slot    2: Full : Not Ready : B"}},
        {"empty", {"   Slot    1: Full : Ready : A", "   Slot    2: Empty"}},
        {"missing", {"   Slot    1: Full : Ready : A"}},
    };
    for (const Case &c : cases) {
        Listing(c.listing);
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::CurrentLoadOrder = {LoadOrderEntry::Default(9)};
        EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr)) << c.what;
        EXPECT_EQ(messages.last(), "Unable to ingest from Library\n\nTapes are not properly loaded into the slot range 1 to 2.\n")
            << c.what;
        // The failed check leaves the load order as it was, and the loop below shows no tape was
        // moved.
        EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Default Order|9"}));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
    for (const QString &call : Calls("reelarm"))
        EXPECT_FALSE(call.contains("load")) << call.toStdString();
}

TEST_F(LibraryTest, SlotOrderKeepsSlotsWhoseBarcodeNamesADrive)
{
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Put("map_ntape0", "0");
    // An empty qvabin makes every header read fail, so each loaded tape yields the "Unable to read
    // QVA header" entry.
    Globals::qvabin.clear();
    // The barcodes Drive-IE-1 and Import/Export sit on storage Slot lines and must not turn those
    // slots into drives or IE slots; IE Slot 9 is outside the range.
    Listing({"  Drive    0: Empty", "IE Slot    9: Full : Ready : IE1", "   Slot    1: Full : Ready : Drive-IE-1",
             "   Slot    2: Full : Ready : Import/Export"});
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 2;
    ASSERT_TRUE(TapeControl::LibGetSlotOrder(nullptr));
    EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder),
              QStringList({"Unable to read QVA header", "Unable to read QVA header"}));
    EXPECT_EQ(Calls("reelarm").filter(" load "), QStringList({"-f changer0 load 1 0", "-f changer0 load 2 0"}));
    EXPECT_FALSE(Loaded(0));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

// Every tape that a load left in the drive goes back to its slot before the
// next slot is loaded, also one that cannot be read; a scan that could use
// no tape at all answers False and leaves the load order as it was.
TEST_F(LibraryTest, SlotOrderPutsBackEveryTapeItLoaded)
{
    // A short ready limit keeps the never-ready case from waiting long.
    qputenv("DRAVIO_TIME_LOAD_READY_LIMIT", "300");
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Listing({"  Drive    0: Empty", "   Slot    1: Full : Ready : A", "   Slot    2: Full : Ready : B"});
    const QStringList loadsAndUnloads = {"-f changer0 load 1 0", "-vf changer0 unload 0 1", "-f changer0 load 2 0",
                                         "-vf changer0 unload 0 2"};
    struct Case {
        const char *what;
        QStringList files;  // name=content
        QStringList moves;
    };
    // When the changer refuses a load nothing is in the drive, so no unload follows; in the other
    // cases every load is matched by an unload to the same slot.
    const Case cases[] = {
        {"the drive never becomes ready", {"map_ntape0=7"}, loadsAndUnloads},
        {"the changer reports a fault after each load", {"map_ntape0=0", "code_fstatus=1"}, loadsAndUnloads},
        {"the changer refuses each load", {"map_ntape0=0", "code_load=1"},
         {"-f changer0 load 1 0", "-f changer0 load 2 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"code_load", "code_fstatus", "loaded0", "reelarm.calls"})
            QFile::remove(tmp.filePath(name));
        for (const QString &f : c.files)
            Put(f.section('=', 0, 0), f.section('=', 1));
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::CurrentLoadOrder = {LoadOrderEntry::Default(9)};
        EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr));
        // The pattern keeps load and unload calls and drops status and inventory calls.
        EXPECT_EQ(Calls("reelarm").filter(QRegularExpression("(un)?load ")), c.moves);
        EXPECT_FALSE(Loaded(0));
        EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Default Order|9"}));
        EXPECT_EQ(messages.last(), "Unable to ingest from Library\n\nNo tape in the slot range 1 to 2 could be loaded.\n");
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
    qunsetenv("DRAVIO_TIME_LOAD_READY_LIMIT");
}

// Asked to stop, the scan moves no tape beyond the move under way: a tape
// it loaded goes back to its slot unread, no later slot is loaded, and the
// scan answers False without a message, the load order as it was.
TEST_F(LibraryTest, SlotOrderStopsAtTheNextTapeMove)
{
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Put("map_ntape0", "0");
    Listing({"  Drive    0: Empty", "   Slot    1: Full : Ready : A", "   Slot    2: Full : Ready : B"});
    const QStringList slot1 = {"-f changer0 load 1 0", "-vf changer0 unload 0 1"};
    struct Case {
        const char *what;
        const char *after;   // the stop is asked for once the changer has run this ("": from the start)
        QStringList moves;
        bool slot1Read;
    };
    const Case cases[] = {
        {"before the scan", "", {}, false},
        {"while the changer is read for the first load", "-f changer0 inventory", {}, false},
        {"while the first tape is loaded", "-f changer0 load 1 0", slot1, false},
        {"while the first tape goes back", "-vf changer0 unload 0 1", slot1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"loaded0", "reelarm.calls", "qva.calls"})
            QFile::remove(tmp.filePath(name));
        // Every header read fails, so a qva call shows only that slot 1's tape was read, not that
        // it gave a header.
        Qva("exit 1");
        messages.clear();
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::CurrentLoadOrder = {LoadOrderEntry::Default(9)};
        const QString after = QString::fromLatin1(c.after);
        int asked = 0;
        // The stop callback is asked during the scan; it answers yes from the start or once
        // reelarm.calls holds the given command.
        EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr, [&] {
            ++asked;
            return after.isEmpty() || Calls("reelarm").contains(after);
        }));
        // Proves the scan consulted the callback at all, so the false answer comes from the stop.
        EXPECT_GT(asked, 0);
        EXPECT_EQ(Calls("reelarm").filter(QRegularExpression("(un)?load ")).join(" | ").toStdString(),
                  c.moves.join(" | ").toStdString());
        // Only a stop asked after the first unload lets the read of slot 1's tape happen; a stop
        // right after its load sends the tape back unread.
        EXPECT_EQ(!Calls("qva").isEmpty(), c.slot1Read);
        EXPECT_FALSE(Loaded(0));
        EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder).join(" | ").toStdString(), "Default Order|9");
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
}

// A changer or tape tool that hangs holds no library operation longer than
// the command limit, and events go on being processed meanwhile.
TEST_F(LibraryTest, HangingToolsAreEndedAtTheCommandLimit)
{
    // A short command limit ends the hanging commands quickly; the pattern of the commands that
    // hang is set per case below.
    qputenv("DRAVIO_TIME_COMMAND_LIMIT", "300");
    Globals::MyLibraries[0].Drives = {Drive("ntape0")};
    Put("map_ntape0", "0");
    Listing({"  Drive    0: Empty", "   Slot    1: Full : Ready : A", "   Slot    2: Full : Ready : B"});
    struct Case {
        const char *what;
        QString armFirst, cmdFirst;  // lines run before the usual scripts
        const char *hangs;           // the command lines that hang (the only ones cut short)
        std::function<void()> run;
    };
    // Prepended to kArm: a bare status call, with no -f, sleeps 30 seconds, far past the limit.
    const QString hangingStatus = "[ \"$*\" = status ] && sleep 30";
    const Case cases[] = {
        {"the already-loaded test of a load", hangingStatus, "", "reelarm' status$",
         [] { (void)TapeControl::LibLoad(1, 0, true); }},
        {"the slot listing of the tape-order scan", hangingStatus, "", "reelarm' status$",
         [] {
             Globals::DestLowSlot = 1;
             Globals::DestHighSlot = 2;
             TapeControl::LibGetSlotOrder(nullptr);
         }},
        {"the drive status of the hardware scan", "",
         "[ \"$1 $3\" = \"-f status\" ] && sleep 30", "reelcmd' -f '[^']*' status$",
         [] {
             // With no library drives counted, the hardware scan only empties the drives, which
             // runs the -f status on each device.
             Globals::NumLibDrives = 0;  // only the emptying of the drives
             TapeControl::LibIdentifyDrives();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("DRAVIO_TIME_COMMAND_LIMIT_FOR", c.hangs);
        // The case's lines run first, then the usual script, so only the matching calls hang.
        ReelArm(c.armFirst + "\n" + kArm);
        ReelCmd(c.cmdFirst + "\n" + kCmd);
        const QRegularExpression hangs(c.hangs);
        // Timer events that came while a hanging command was waited for:
        // the application had started it (a shell of this process runs
        // it; the command itself need not have got anywhere yet), and had
        // not yet ended it.
        const QRegularExpression cut("ran longer than [0-9.]+ seconds and was ended: (.*)$",
                                     QRegularExpression::MultilineOption);
        // Ends logged by earlier cases are counted so the checks below look only at this case's
        // ends.
        const int cutBefore = int(Log().count(cut));
        int ticksWhileHanging = 0;
        QTimer ticker;
        // Each 10 ms tick counts as hanging when no new end has been logged and a direct child of
        // this process is "/bin/sh -c" running a matching command; substr(11) drops those 11
        // leading characters.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (Log().count(cut) != cutBefore)
                return;
            for (const t::ProcessInfo &p : t::DescendantsOf(::getpid()))
                if (p.ppid == ::getpid() && p.command.rfind("/bin/sh -c ", 0) == 0
                    && hangs.match(QString::fromStdString(p.command.substr(11))).hasMatch()) {
                    ++ticksWhileHanging;
                    break;
                }
        });
        ticker.start(10);
        c.run();
        ticker.stop();
        // The application ended the hanging command at the limit, and only
        // that one: its log names each command it ended.
        QStringList ended;
        for (auto m = cut.globalMatch(Log()); m.hasNext();)
            ended << m.next().captured(1);
        // Keeps only the ends logged by this case; each must match the hang pattern, and at least
        // one tick must have fired during the wait.
        ended = ended.mid(cutBefore);
        EXPECT_FALSE(ended.isEmpty());
        for (const QString &command : ended)
            EXPECT_TRUE(hangs.match(command).hasMatch()) << command.toStdString();
        EXPECT_GT(ticksWhileHanging, 0);
        CloseDialogs();
    }
    qunsetenv("DRAVIO_TIME_COMMAND_LIMIT");
    qunsetenv("DRAVIO_TIME_COMMAND_LIMIT_FOR");
}

TEST_F(LibraryTest, HardwareScanKeepsEachDriveAtItsIndex)
{
    // Prefs go to a fresh file in tmp and the cached names and items are cleared, so the reads
    // below see only what this scan wrote.
    EasyPrefs::prefFile = tmp.filePath("prefs");
    EasyPrefs::prefNames.clear();
    EasyPrefs::prefItems.clear();
    Globals::NumLibDrives = 2;
    // A stale entry from before; the scan must replace the list with one entry per library drive.
    Globals::MyLibraries[0].Drives = {Drive("stale")};
    // Library drive 0's device never answers; drive 1 is ntape0.
    Put("map_ntape0", "1");
    Put("map_ntape1", "9");
    Listing({"Tape Slots: 2 (1 - 2)", "  Drive    0: Empty", "  Drive    1: Empty", "   Slot    1: Full : Ready : A",
             "   Slot    2: Empty"});
    // The search for drive 0 ends at its limit; drive 1 answers at the
    // search's first look.
    qputenv("DRAVIO_TIME_DRIVE_SEARCH_LIMIT", "300");
    TapeControl::LibIdentifyDrives();
    qunsetenv("DRAVIO_TIME_DRIVE_SEARCH_LIMIT");
    EXPECT_TRUE(Log().contains("no tape device answered for library drive 0"));
    EXPECT_TRUE(quits.empty());
    EXPECT_EQ(messages.value(0), "Please Check Library and Tape Drives\nPlease make sure that all tape drives are empty "
                                 "and that there is a data tape in the first slot of your library.");
    const QList<Drives> mapped = Globals::MyLibraries[0].Drives;
    ASSERT_EQ(mapped.size(), 2);
    EXPECT_EQ(mapped[0].Device, "");
    EXPECT_EQ(mapped[1].Device, "ntape0");
    // Only drive 1 gets a saved device; drive 0 has no pref, and the device checksum is stored.
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive1", ""), "ntape0");
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive0", "none"), "none");
    EXPECT_FALSE(EasyPrefs::GetPrefString("DeviceChecksum", "").isEmpty());
    // The first slot's tape is loaded into each drive in turn and put back into slot 1 from both.
    EXPECT_EQ(Calls("reelarm").filter("unload"), QStringList({"-vf changer0 unload 0 1", "-vf changer0 unload 1 1"}));
    EXPECT_FALSE(Loaded(0));
    EXPECT_FALSE(Loaded(1));
    EXPECT_FALSE(Globals::g_ScanningLibrary);
    EXPECT_FALSE(Globals::g_WstandbyShowing);
    EXPECT_TRUE(Log().contains("TapeControl.LibIdentifyDrives: Exit"));
}

TEST_F(LibraryTest, DeviceChecksum)
{
    Globals::TapeCount = 2;
    Globals::LibCount = 1;
    Globals::MyLibraries[0].SlotCount = 24;
    // The hashed text is TapeCount, LibCount and the first library's SlotCount written one after
    // another plus a newline: 2, 1, 24 gives "2124\n".
    EXPECT_EQ(TapeControl::ChecksumDevices(),
              QString(QCryptographicHash::hash("2124\n", QCryptographicHash::Md5).toHex()));
    Globals::MyLibraries.clear();
    // Without a library the slot count is taken as 0 while LibCount stays 1, giving "210\n".
    EXPECT_EQ(TapeControl::ChecksumDevices(),
              QString(QCryptographicHash::hash("210\n", QCryptographicHash::Md5).toHex()));
}

TEST_F(LibraryTest, HardwareScanEmptiesEachDriveIntoItsOwnSlot)
{
    Globals::NumLibDrives = 0;
    Put("map_ntape0", "0");
    Put("map_ntape1", "1");
    Put("loaded0", "");
    Put("loaded1", "");
    // Each drive's tape goes back to the slot its From Slot names: drive 0 to 3, drive 1 to 2.
    Listing({"  Drive    0: Full : Tape From Slot 3", "  Drive    1: Full : Tape ID B From Slot 2",
             "   Slot    1: Full : Ready : A", "   Slot    2: Empty", "   Slot    3: Empty"});
    TapeControl::LibIdentifyDrives();
    EXPECT_TRUE(quits.empty());
    const QStringList unloads = Calls("reelarm").filter("unload");
    EXPECT_TRUE(unloads.contains("-vf changer0 unload 0 3"));
    EXPECT_TRUE(unloads.contains("-vf changer0 unload 1 2"));
}

TEST_F(LibraryTest, HardwareScanEndsOnAnUnusableLibrary)
{
    struct Case {
        const char *what;
        QStringList listing;
        const char *statusCodes;
        const char *message;
        const char *text;
    };
    const Case cases[] = {
        {"second status fails", {"   Slot    1: Full : Ready : A"}, "0 1", "Library Scan Error", "Random or SCSI mode"},
        {"magazine", {"Device Not Ready, Medium magazine removed"}, "0 2", "Library Scan Error",
         "magazine as not properly inserted"},
        {"no tapes", {"   Slot    1: Empty"}, "0 6", "Library Scan Error", "There are no tapes installed."},
        {"slot 1 empty", {"   Slot    1: Empty", "   Slot    2: Full : Ready : B"}, "0 0", "Library Scan Error",
         "There is no tape in the first slot."},
        {"unknown source", {"  Drive    0: Full : Tape ID X", "   Slot    1: Full : Ready : A"}, "0 0",
         "Unstable Library State", "cannot determine which slot it came from"},
    };
    Put("map_ntape0", "0");
    Put("loaded0", "");
    for (const Case &c : cases) {
        quits.clear();
        QFile::remove(tmp.filePath("status.count"));
        // This changer prints the listing only for a bare status call; the n-th status exits with
        // the n-th listed code, 0 past the list, and every other call exits 0 with no output.
        // status.count is removed above so the count restarts for each case.
        ReelArm(QString("codes=(%1); a=(\"$@\"); [ \"$1\" = status ] && { cat \"$D/listing\"; i=$(n status); "
                        "exit ${codes[$((i-1))]:-0}; }; exit 0")
                    .arg(c.statusCodes));
        Listing(c.listing);
        TapeControl::LibIdentifyDrives();
        // In every case the first status passes and the second decides the error; each ends with
        // one non-zero quit and a Quit sheet, and the scanning flag is cleared.
        ASSERT_EQ(quits.size(), 1u) << c.what;
        EXPECT_NE(quits[0], 0) << c.what;
        EXPECT_EQ(Globals::myStandbySheetMessage, c.message) << c.what;
        EXPECT_TRUE(Globals::myStandbySheetExplanation.contains(c.text)) << c.what;
        EXPECT_EQ(Globals::myStandbySheetCancelCaption, "Quit");
        EXPECT_FALSE(Globals::g_ScanningLibrary);
    }
}

TEST_F(LibraryTest, HardwareScanLoadFailureEndsTheScanOnly)
{
    Globals::NumLibDrives = 2;
    Listing({"  Drive    0: Empty", "   Slot    1: Full : Ready : A"});
    // Every load exits 5, so the scan's first load from slot 1 into drive 0 fails.
    Put("code_load", "5");
    TapeControl::LibIdentifyDrives();
    // A load failure shows the load message, then the library load failure, and ends the scan
    // without quitting.
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(messages.contains("Load Failure\n\nUnable to load tape from slot 1 into drive 0\nError Code was 5\n"));
    EXPECT_TRUE(messages.last().startsWith("Library Load Failure\n"));
    EXPECT_FALSE(Globals::g_ScanningLibrary);
    EXPECT_TRUE(Log().contains("TapeControl.LibIdentifyDrives: TapeControl.LibIdentifyDrives: Error - cartridge load failure"));
}

TEST_F(LibraryTest, TheApplicationEndsWithAFailureCode)
{
    // Clears the fixture's hook so QuitApplication really exits, inside the child process that
    // EXPECT_EXIT runs.
    TapeControl::SetQuitHook({});
    EXPECT_EXIT(TapeControl::QuitApplication(TapeControl::kLibraryFailureExitCode),
                ::testing::ExitedWithCode(TapeControl::kLibraryFailureExitCode), "");
    EXPECT_NE(TapeControl::kLibraryFailureExitCode, 0);
}
