// The hardware scan: which tape device sits in which library drive.
#include "tape/TapeControl.h"

#include "core/App.h"
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "tape/ChangerListing.h"
#include "tape/TapeInternal.h"

#include <QElapsedTimer>

namespace TapeControl {
using namespace Internal;
using namespace CommandWait;
using namespace Standby;

namespace {

// Puts one step of the scan on the standby window, building it anew with the step's message,
// explanation and picture and then showing it or refreshing it in place.
void stage(const QString &message, const QString &explanation, const char *picture)
{
    Globals::BuildStandbyDialog(message, explanation, Pictures::Get(picture), true, false, "");
    ShowOrRefreshStandby();
}

// A fatal library state: the reason on the modal please-wait window with
// the single button "Quit", then the application ends.
void fatal(const QString &message, const QString &explanation, bool reopen, const QString &logLine)
{
    // The order is: the window shows the reason, the log line is written if there is one, then
    // QuitApplication runs with kLibraryFailureExitCode (3). The scanning flag is cleared last,
    // which only matters when an installed quit hook returns.
    Globals::BuildStandbyDialog(message, explanation, Pictures::Get("Library_32x32"), false, true, "Quit");
    // With reopen set, a standby window that is already showing is closed first, so the Quit
    // window is shown as a new one.
    if (reopen)
        CloseStandbyIfShowing();
    ShowOrRefreshStandby();
    if (!logLine.isEmpty())
        Debug::Print(logLine);
    QuitApplication(kLibraryFailureExitCode);
    Globals::g_ScanningLibrary = false;
}

// The same log line is written by both inventory failures below.
const char *kUnableLog = "TapeControl.LibIdentifyDrives: Unable to get library changer0 status.";

}  // namespace

QString ChecksumDevices()
{
    Debug::Print("TapeControl.ChecksumDevices: Enter");
    const QString text = QString::number(Globals::TapeCount) + QString::number(Globals::LibCount) +
                         (Globals::MyLibraries.isEmpty() ? QStringLiteral("0")
                                                         : QString::number(Globals::MyLibraries[0].SlotCount));
    ZNShell sh;
    // The digits are piped through the platform's MD5 command, and only the first line of its
    // output is returned. For example, TapeCount 2, LibCount 1 and 24 slots give the text "2124".
    // With no library, "0" takes the place of the slot count.
    Run(sh, "echo " + Platform::ShellQuote(text) + " | " + Platform::Md5Command(), 25, Yield::Framework);
    Debug::Print("TapeControl.ChecksumDevices: Exit");
    return NormaliseLineEnds(sh.ReadAll()).section('\n', 0, 0);
}

void LibIdentifyDrives()
{
    Debug::Print("TapeControl.LibIdentifyDrives: Enter");
    Dialogs::MessageDialog start;
    start.Message = "Please Check Library and Tape Drives";
    start.Explanation = "Please make sure that all tape drives are empty and that there is a data tape in the first "
                        "slot of your library.";
    start.ActionCaption = "Start Scan";
    Dialogs::Show(start);
    App::DoEvents(-1);

    Globals::g_ScanningLibrary = true;
    ZNShell sh;
    sh.Mode = 1;
    stage("Ejecting tapes from all drives...", "", "TapeUnload");
    App::DoEvents(-1);

    // Eject every tape drive.
    for (qint64 n = 0; n < Globals::TapeCount; ++n)
        Run(sh, ReelCmd() + " -f ntape" + QString::number(n) + " rewoff", 25, Yield::Framework);

    // The changer must report, hold tapes, and hold one in the first slot.
    stage("Checking Library Inventory", "Checking the library tape load status", "Library_32x32");
    // The first status is run and its output read and thrown away. Only the second run's exit code
    // and text are judged.
    Run(sh, ReelArm() + " status", 25, Yield::Framework);
    sh.ReadAll();
    const int code = Run(sh, ReelArm() + " status", 25, Yield::Framework);
    const QString status = sh.ReadAll();
    // SlotOffset turns user slot numbers into changer element numbers. With an offset of 1000,
    // user slot 1 is element 1001.
    const qint64 offset = Globals::MyLibraries.isEmpty() ? 0 : Globals::MyLibraries[0].SlotOffset;
    const QString unable = "QVA recognized a tape library on your system but we can not parse its inventory.";
    // Exit codes 0 and 6 both go on to the parse. Any other code ends the application, and the
    // explanation depends on whether the changer reported a removed magazine.
    if (code != 0 && code != 6) {
        fatal("Library Scan Error",
              unable + "\n\n" +
                  (status.contains("Device Not Ready, Medium magazine removed", Qt::CaseInsensitive)
                       ? "The library is reporting a magazine as not properly inserted."
                       : "Please check the library status and insure the robot is in Random or SCSI mode rather "
                         "than Sequential, Loop, or Automatic mode."),
              false, kUnableLog);
        return;
    }
    const QList<ChangerElement> elements = ParseChangerListing(status);
    bool anyFull = false, firstFull = false;
    for (const ChangerElement &e : elements) {
        anyFull = anyFull || e.full;
        // The first slot is the storage slot whose element number is 1 + offset. If no such line
        // is listed, firstFull stays false and the scan stops with "no tape in the first slot".
        if (e.kind == ChangerElement::StorageSlot && e.number == 1 + offset)
            firstFull = e.full;
    }
    if (!anyFull || !firstFull) {
        const QString reason = !anyFull ? QStringLiteral("There are no tapes installed.")
                                        : QStringLiteral("There is no tape in the first slot.  Add a data tape to "
                                                         "slot one and try the scan again.");
        fatal("Library Scan Error",
              "There is a tape load issue with the library.\n\n" + reason +
                  "\n\nQVA RX can't continue with the library in this state.",
              true, kUnableLog);
        return;
    }

    // Empty the drives that still hold a tape, each into its own slot.
    // Nothing is mapped while the scan runs.
    if (!Globals::MyLibraries.isEmpty())
        Globals::MyLibraries[0].Drives.clear();
    stage("Checking Tape Drives", "Checking your tape drives and ejecting any tapes.", "TapeUnload");
    // The loop works on a copy of the drive list, so changes to Globals::MyDrives during the loop
    // do not alter it.
    const QList<Drives> devices = Globals::MyDrives;
    for (const Drives &rec : devices) {
        // A device whose status fails is skipped. For every device that answers, the changer is
        // asked for its status again, and the full drives it lists are emptied.
        if (Run(sh, ReelCmdOn(rec.Device) + " status", 25, Yield::Framework) != 0)
            continue;
        Run(sh, ReelArm() + " status", 25, Yield::Framework);
        QList<ChangerElement> full;
        for (const ChangerElement &e : ParseChangerListing(sh.ReadAll())) {
            if (e.kind == ChangerElement::Drive && e.full)
                full << e;
        }
        if (full.isEmpty())
            continue;
        for (const ChangerElement &e : full) {
            // fromSlot stays 0 when the drive line named no source slot. With no slot to return
            // the tape to, the scan ends the application.
            if (e.fromSlot == 0) {
                fatal("Unstable Library State",
                      "There appears to be a tape in the drive, but we cannot determine which slot it came from.  "
                      "Please check your library and make sure that the tape drive is empty and that there is a data "
                      "tape in the first slot.\n\nQVA RX Cannot continue",
                      true, QString());
                return;
            }
        }
        Eject(rec.Device, true);
        for (const ChangerElement &e : full)
            LibUnloadWatching(e.number, e.fromSlot - offset, true, &rec.Device);
    }

    // Load slot 1 into each library drive and see which device answers.
    if (!Globals::MyLibraries.isEmpty()) {
        // The mapping is cleared again before it is rebuilt, one library drive at a time.
        Globals::MyLibraries[0].Drives.clear();
        for (qint64 i = 0; i < Globals::NumLibDrives; ++i) {
            // User slot 1 is loaded into library drive i. If that load fails, a message is shown
            // and the scan stops, leaving the mapping with only the drives found so far.
            if (!LibLoadUnknown(1, i)) {
                CloseStandbyIfShowing();
                Dialogs::MessageDialog dlg;
                dlg.Message = "Library Load Failure";
                dlg.Explanation = "Marlox Vell was unable to load a tape from slot 1 into the tape drive.  Please make "
                                  "sure there is a data cartridge in the first slot of your library and manually run "
                                  "the hardware scan again.";
                dlg.icon = Dialogs::Icon::Caution;
                dlg.ActionCaption = "OK";
                Dialogs::Show(dlg);
                Globals::g_ScanningLibrary = false;
                Debug::Print("TapeControl.LibIdentifyDrives: TapeControl.LibIdentifyDrives: Error - cartridge load "
                             "failure");
                return;
            }
            // The library list is checked again before index 0 is used in the message below.
            if (Globals::MyLibraries.isEmpty())
                break;
            stage("Determing library drive(s)",
                  "Please wait while we determine which drive(s) are within the " + Globals::MyLibraries[0].Vendor +
                      " " + Globals::MyLibraries[0].Model + " library.",
                  "ReelCat");
            QElapsedTimer clock;
            clock.start();
            // The search for a device gives up after DRIVE_SEARCH_LIMIT, which is 300 s by
            // default. Between polls it yields 25 ms at a time, pass/25 times. With the default
            // pass of 1000 ms that is 40 times; qMax keeps it to at least once.
            const qint64 limit = Timing::Ms("DRIVE_SEARCH_LIMIT", 300 * 1000);
            const int pass = Timing::Ms("SEARCH_PASS", 1000);
            QString found;
            Drives foundRecord;
            bool timedOut = false;
            // Each round asks every known device whether it is ready, and the first one that
            // answers is taken as library drive i. Once the limit has passed, the loop ends after
            // one more yield.
            while (found.isEmpty() && !timedOut) {
                for (const Drives &rec : Globals::MyDrives) {
                    if (Ready(rec.Device)) {
                        found = rec.Device;
                        foundRecord = rec.Clone();
                        break;
                    }
                }
                if (!found.isEmpty())
                    break;
                timedOut = clock.elapsed() > limit;
                for (int k = 0; k < qMax(1, pass / 25); ++k) {
                    App::DoEvents(25);
                    if (timedOut)
                        break;
                }
            }
            if (!found.isEmpty() && !Globals::MyLibraries.isEmpty()) {
                // Entry i belongs to library drive i, also when an earlier
                // drive was not found.
                QList<Drives> &mapped = Globals::MyLibraries[0].Drives;
                // The list is padded with empty records so that index i exists. For example, if
                // drive 1 was not found, then at i = 2 a list of size 1 grows to size 3.
                while (mapped.size() <= i)
                    mapped.append(Drives());
                mapped[i] = foundRecord.Clone();
                // The checksum and the LibDrive<i> device name are stored, and the prefs file is
                // written after each drive that is found.
                Globals::DeviceChecksum = ChecksumDevices();
                EasyPrefs::SetPrefString("DeviceChecksum", Globals::DeviceChecksum);
                EasyPrefs::SetPrefString("LibDrive" + QString::number(i), found);
                EasyPrefs::WritePrefsFile();
            } else {
                Debug::Print("TapeControl.LibIdentifyDrives: no tape device answered for library drive " +
                             QString::number(i));
            }
            // The tape goes back to slot 1 whether a device answered or not, so the next library
            // drive can load the same tape.
            LibUnloadWatching(i, 1, true, &found);
        }
    }

    CloseStandbyIfShowing();
    Globals::g_ScanningLibrary = false;
    Debug::Print("TapeControl.LibIdentifyDrives: Exit");
}

}  // namespace TapeControl
