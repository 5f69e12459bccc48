// Changer operations: status and inventory scan, load, unload, slot checks.
#include "core/App.h"
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "tape/ChangerListing.h"
#include "tape/TapeControl.h"
#include "tape/TapeInternal.h"

#include <QElapsedTimer>
#include <QSet>

namespace TapeControl {
using namespace Internal;
using namespace CommandWait;
using namespace Standby;

namespace {

// The texts shared by every failure of the changer status.
QString scanErrorExplanation(const QString &statusOutput)
{
    // The message always opens with the same sentence about the unreadable inventory. The second
    // paragraph depends on the status output: if it contains the magazine-removed phrase (in any
    // letter case), it reports the magazine; otherwise it advises checking the robot's mode.
    return QStringLiteral("QVA recognized a tape library on your system but we can not parse its inventory.") +
           "\n\n" +
           (statusOutput.contains("Device Not Ready, Medium magazine removed", Qt::CaseInsensitive)
                ? QStringLiteral("The library is reporting a magazine as not properly inserted.")
                : QStringLiteral("Please check the library status and insure the robot is in Random or SCSI mode "
                                 "rather than Sequential, Loop, or Automatic mode."));
}

// Returns true as soon as any library record exists. Otherwise it logs under the caller's name and
// shows a message box, so callers only need to return on false. The helpers below all index
// MyLibraries[0], so this check must come first.
bool haveLibrary(const char *who)
{
    if (!Globals::MyLibraries.isEmpty())
        return true;
    Debug::Print(QStringLiteral("%1: no tape library is known").arg(QLatin1String(who)));
    Dialogs::MsgBox("No tape library is available.");
    return false;
}

// Adds to a user slot number to give the changer's element number. LibScan sets it from the first
// storage slot listed: if that element is 1001, the offset is 1000, so slot 3 becomes element
// 1003. It is 0 while no library is known.
qint64 slotOffset() { return Globals::MyLibraries.isEmpty() ? 0 : Globals::MyLibraries[0].SlotOffset; }

// The device that the library's drive list names for a library drive;
// empty when the list names none.
QString mappedDevice(qint64 drive)
{
    // Requires at least one library record. A drive index outside the list, such as 2 when only
    // drives 0 and 1 are listed, yields an empty string rather than an error.
    const QList<Drives> &mapped = Globals::MyLibraries[0].Drives;
    return drive >= 0 && drive < mapped.size() ? mapped[drive].Device : QString();
}

// A drive that the hardware scan has mapped no device to, while it mapped
// others: nothing can tell when that drive is ready or empty.
bool unmapped(qint64 drive)
{
    // An empty drive list means nothing is mapped yet, and this returns false. deviceOfDrive then
    // falls back to searching MyDrives instead of treating the drive as unusable.
    return !Globals::MyLibraries[0].Drives.isEmpty() && mappedDevice(drive).isEmpty();
}

// The tape device of a library drive: its mapped device, or, while no drive
// is mapped yet, the last device of MyDrives that answers ready (empty when
// none does).
QString deviceOfDrive(qint64 drive)
{
    // Once any drive is mapped, only the map is consulted, even when it names nothing for this
    // drive.
    if (!Globals::MyLibraries[0].Drives.isEmpty())
        return mappedDevice(drive);
    QString found;
    // Ready is asked of every entry and the result keeps being overwritten, so with two ready
    // drives the second one is returned.
    for (const Drives &d : Globals::MyDrives) {
        if (Ready(d.Device))
            found = d.Device;
    }
    return found;
}

// Where LibLoad and LibUnload show their please-wait texts.
bool useModalWindow() { return Globals::g_ScanningLibrary && Globals::TopWindow.isNull(); }

}  // namespace

// Runs the verbose status twice and discards the first output, so only the second run's text, with
// normalised line ends, reaches the caller. Neither exit code is looked at.
QString LibStatus()
{
    ZNShell sh;
    sh.Mode = 1;
    Debug::Print("TapeControl.LibStatus: changer0: Enter");
    const QString cmd = ReelArm() + " -vf changer0 status";
    Run(sh, cmd, 25, Yield::Framework);
    sh.ReadAll();
    Run(sh, cmd, 25, Yield::Framework);
    Debug::Print("TapeControl.LibStatus: changer0: exit");
    return NormaliseLineEnds(sh.ReadAll());
}

// Fills the library counters from the changer's status and inventory. With ScanFailure::Quit, a
// failed status ends the process. With ScanFailure::Report, it shows a stop dialog and returns
// false; LibLoad, LibLoadUnknown and LibUnload turn that false into a failed operation.
bool LibScan(ScanFailure onFailure)
{
    ZNShell sh;
    sh.Mode = 1;
    Debug::Print("TapeControl.LibScan: libNum = 0");
    // Zeroed before any command runs, so a failed status leaves these three globals at 0, while
    // the fields of the library record keep their previous values.
    Globals::NumLibSlots = 0;
    Globals::NumIESlots = 0;
    Globals::NumLibDrives = 0;

    const int code = Run(sh, ReelArm() + " status", 25, Yield::Framework);
    const QString status = NormaliseLineEnds(sh.ReadAll());
    // Only exit code 0 counts here, unlike the load and status checks in LibLoad.
    if (code != 0) {
        const QString explanation = scanErrorExplanation(status);
        Debug::Print("TapeControl.LibScan: Unable to get library changer0 status.");
        // QuitApplication waits on this sheet's Quit button and then ends the process. The return
        // below is reached only when a quit hook has been set and returns.
        if (onFailure == ScanFailure::Quit) {
            Globals::BuildStandbySheetDialog("Library Scan Error", explanation, Pictures::Get("Library_32x32"), false,
                                             true, "Quit");
            ShowOrRefreshSheet(Globals::TopWindow);
            QuitApplication(kLibraryFailureExitCode);
            return false;
        }
        // After a load or unload the tape operation fails instead, and the
        // user learns why.  The modal please-wait window would stand in the
        // message's way; a sheet stays with the routine that opened it.
        CloseStandbyIfShowing();
        Dialogs::MessageDialog dlg;
        dlg.Message = "Library Scan Error";
        dlg.Explanation = explanation + "\n\nThe tape operation was stopped (changer status " +
                          QString::number(code) + ").";
        dlg.icon = Dialogs::Icon::Stop;
        Dialogs::Show(dlg, Globals::TopWindow);
        return false;
    }
    // The status succeeded but there is no record to fill: this counts as success, and no
    // inventory is read.
    if (Globals::MyLibraries.isEmpty()) {
        Debug::Print("TapeControl.LibScan: no library record to fill");
        return true;
    }
    Libraries &lib = Globals::MyLibraries[0];
    // When the status yields no slot count, NumLibSlots stays 0 but lib.SlotCount keeps its
    // earlier value.
    if (auto count = TapeSlotsCount(status)) {
        Globals::NumLibSlots = *count;
        lib.SlotCount = *count;
    }

    // The inventory is run twice, and the first output is read and discarded, the same way
    // LibStatus does it.
    const QString inv = ReelArm() + " inventory";
    Run(sh, inv, 25, Yield::Framework);
    sh.ReadAll();
    Run(sh, inv, 25, Yield::Framework);
    const QString inventory = NormaliseLineEnds(sh.ReadAll());
    QStringList lines = inventory.split('\n');
    // The trailing empty line is dropped only for the log; the parser below is given the untrimmed
    // inventory.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Debug::Print("TapeControl.LibScan: Library Status:\n" + lines.join('\n'));

    // The offset comes from the first storage slot in listing order, taken as user slot 1: a first
    // element of 1001 gives an offset of 1000. If no storage slot is listed, SlotOffset keeps its
    // old value.
    bool firstSlot = true;
    for (const ChangerElement &e : ParseChangerListing(inventory)) {
        switch (e.kind) {
        case ChangerElement::Drive:
            // These counts start from the zeroing above, so repeated scans do not add up across
            // calls.
            ++Globals::NumLibDrives;
            break;
        case ChangerElement::IESlot:
            ++Globals::NumIESlots;
            break;
        case ChangerElement::StorageSlot:
            if (firstSlot)
                lib.SlotOffset = e.number - 1;
            firstSlot = false;
            break;
        }
    }
    Debug::Print("TapeControl.LibScan: Number of Slots for changer0 is " + QString::number(lib.SlotCount));
    // The record's counts are copied from the globals just filled, so the globals and the record
    // agree after a successful scan.
    lib.IECount = Globals::NumIESlots;
    Debug::Print("TapeControl.LibScan: Number of IE Slots for changer0 is " + QString::number(lib.IECount));
    lib.DriveCount = Globals::NumLibDrives;
    Debug::Print("TapeControl.LibScan: Number of Drives for changer0 is " + QString::number(lib.DriveCount));
    return true;
}

// Moves the tape of a user slot into a library drive and reports the result in LoadResult. InDrive
// means a tape now sits in the drive and must be unloaded; Usable means its device answered ready
// or rewound; Stopped means the stop request was honoured before anything moved; ChangerLost means
// the rescan afterwards failed.
LoadResult LibLoad(qint64 slot, qint64 drive, bool showDialog, const StopRequested &stop)
{
    // Any tape move invalidates the past-filemark note, so it is dropped before anything else,
    // even when the load is refused below.
    ForgetPastFilemark();
    LoadResult loaded;
    if (!haveLibrary("TapeControl.LibLoad"))
        return loaded;
    // Checked before any dialog or changer command, so a refused load leaves the screen and the
    // changer untouched.
    if (unmapped(drive)) {
        // The tape would sit in a drive that nothing can read or watch.
        Debug::Print("TapeControl.LibLoad: library drive " + QString::number(drive) +
                     " has no tape device; nothing loaded");
        Dialogs::MsgBox(QStringLiteral("Library drive %1 has no tape device assigned.\n\n"
                                       "Please run the hardware scan again.")
                            .arg(drive));
        return loaded;
    }
    ZNShell sh;
    sh.Mode = 1;
    // The drive number is named only when the library has more than one drive.
    const QString explanation =
        Globals::MyLibraries[0].DriveCount == 1
            ? "Please wait while the tape in slot " + QString::number(slot) +
                  " is loaded.\n\nThis operation can take several minutes."
            : "Please wait while the tape in slot " + QString::number(slot) + " is loaded into library drive " +
                  QString::number(drive) + "\n\nThis operation can take several minutes.";
    const qint64 element = slot + slotOffset();
    bool ownStandby = false, ownSheet = false;
    // The modal window is used only during a library scan with no top window; otherwise a sheet on
    // TopWindow is used. The dialogs are closed at the end only when one of these calls returned
    // true.
    if (showDialog) {
        Globals::BuildStandbyDialog("Loading Tape", explanation, Pictures::Get("TapeLoad"), true, false, "");
        if (useModalWindow())
            ownStandby = ShowOrRefreshStandby();
        else
            ownSheet = ShowOrRefreshSheet(Globals::TopWindow);
    }
    YieldTimes(10, 25, Yield::Framework);

    // Is the tape of that slot already in that drive?
    Run(sh, ReelArm() + " status", 25, Yield::Framework);
    bool alreadyLoaded = false;
    // Matches the drive element by the drive index and the storage element (not the user slot)
    // that the tape came from. For example, slot 3 with offset 1000 matches a full drive 0 whose
    // fromSlot is 1003.
    for (const ChangerElement &e : ParseChangerListing(sh.ReadAll())) {
        if (e.kind == ChangerElement::Drive && e.number == drive && e.full && e.fromSlot == element)
            alreadyLoaded = true;
    }

    // Nothing moves. The tape counts as usable only when the drive has a known device and Rewind
    // on it succeeds.
    if (alreadyLoaded) {
        loaded.InDrive = true;
        const QString device = deviceOfDrive(drive);
        loaded.Usable = !device.isEmpty() && Rewind(device, showDialog);
        Debug::Print("TapeControl.LibLoad: Requested tape from slot " + QString::number(slot) +
                     " already loaded into library drive " + QString::number(drive));
    } else {
        Debug::Print("TapeControl.LibLoad: Getting barcode info for slot " + QString::number(element));
        // This inventory serves only the log line below; its exit code and its other elements are
        // not used.
        Run(sh, ReelArm() + " -f changer0 inventory", 25, Yield::Framework);
        QStringList slotLines;
        for (const ChangerElement &e : ParseChangerListing(sh.ReadAll())) {
            if (e.kind == ChangerElement::StorageSlot && e.number == element)
                slotLines << e.line;
        }
        Debug::Print("TapeControl.LibLoad: slot " + QString::number(slot) + " barcode info = " + slotLines.join('\n'));

        // Checked after the inventory and before the load command. InDrive stays false, so a
        // caller such as LibGetSlotOrder does not try to unload.
        if (stop && stop()) {
            // Asked to stop while the changer was being read: nothing moves.
            Debug::Print("TapeControl.LibLoad: stopped before the tape of slot " + QString::number(slot) +
                         " was moved");
            if (ownStandby || ownSheet) {
                CloseStandbyIfShowing();
                CloseSheetIfShowing();
            }
            loaded.Stopped = true;
            return loaded;
        }
        Debug::Print("TapeControl.LibLoad: Executing reelarm -f changer0 load " + QString::number(element) + " " +
                     QString::number(drive));
        const int loadCode = Run(sh, ReelArm() + " -f changer0 load " + QString::number(element) + " " +
                                         QString::number(drive),
                                 25, Yield::Framework);
        const QString loadOutput = NormaliseLineEnds(sh.ReadAll());
        const int statusCode = Run(sh, ReelArm() + " -f changer0 status", 25, Yield::Framework);
        sh.ReadAll();
        // The load's own exit code counts as much as the status after it.
        const bool loadOk = loadCode == 0 || loadCode == 6;
        const bool statusOk = statusCode == 0 || statusCode == 6;
        loaded.InDrive = loadOk;
        // The error code shown is the load's code when the load failed, and otherwise the status
        // code.
        if (!loadOk || !statusOk) {
            if (!loadOk)
                Debug::Print("TapeControl.LibLoad: load failed with " + QString::number(loadCode) + "\n" + loadOutput);
            CloseStandbyIfShowing();
            Dialogs::MsgBox("Load Failure\n\nUnable to load tape from slot " + QString::number(slot) +
                            " into library drive " + QString::number(drive) + "\nError Code was " +
                            QString::number(loadOk ? statusCode : loadCode));
        } else {
            // The first Ready result is discarded. Each later pass yields pass/25 times and then
            // polls, so the default of 5000 gives 200 yields per poll. The do-while always polls
            // at least once, and qMax keeps at least one yield when pass is below 25. The limit is
            // checked after each poll, so the last poll may come after it.
            const QString device = deviceOfDrive(drive);
            QElapsedTimer clock;
            clock.start();
            const qint64 limit = Timing::Ms("LOAD_READY_LIMIT", 300 * 1000);
            const int pass = Timing::Ms("READY_POLL", 5000);
            Ready(device);
            bool ready = false;
            do {
                YieldTimes(qMax(1, pass / 25), 25, Yield::Framework);
                ready = Ready(device);
            } while (!ready && clock.elapsed() <= limit);
            if (!ready)
                Debug::Print("TapeControl.LibLoad: library drive " + QString::number(drive) + " (" + device +
                             ") did not become ready within " + QString::number(limit / 1000) + " seconds");
            loaded.Usable = ready;
        }
    }

    // Closed before the rescan, because LibScan's report path shows its own stop dialog, which the
    // modal please-wait window would block.
    if (ownStandby || ownSheet) {
        CloseStandbyIfShowing();
        CloseSheetIfShowing();
    }
    // Every path that reaches here is rescanned: already loaded, failed or loaded. A failed rescan
    // makes the tape unusable but leaves InDrive alone, so the tape is still unloaded.
    if (!LibScan(ScanFailure::Report)) {
        loaded.Usable = false;
        loaded.ChangerLost = true;
    }
    return loaded;
}

// A bare load: there is no check for an unmapped drive, no already-loaded check, no stop request
// and no wait for the drive to become ready. It always uses the modal please-wait window. The
// result is true only when the load exits with 0 or 6 and the rescan succeeds.
bool LibLoadUnknown(qint64 slot, qint64 drive)
{
    ZNShell sh;
    Debug::Print("TapeControl.LibLoadUnknown: Enter");
    if (!haveLibrary("TapeControl.LibLoadUnknown"))
        return false;
    const qint64 element = slot + slotOffset();
    sh.Mode = 1;
    Globals::BuildStandbyDialog("Loading Tape",
                                "Please wait while the tape in slot " + QString::number(slot) +
                                    " is loaded into drive " + QString::number(drive),
                                Pictures::Get("TapeLoad"), true, false, "");
    const bool own = ShowOrRefreshStandby();
    Debug::Print("TapeControl.LibLoadUnknown: Executing reelarm -f changer0 load " + QString::number(element) + " " +
                 QString::number(drive));
    const int code = Run(sh, ReelArm() + " -f changer0 load " + QString::number(element) + " " +
                                        QString::number(drive),
                                25, Yield::Framework);
    bool result = code == 0 || code == 6;
    if (!result) {
        CloseStandbyIfShowing();
        Dialogs::MsgBox("Load Failure\n\nUnable to load tape from slot " + QString::number(slot) + " into drive " +
                        QString::number(drive) + "\nError Code was " + QString::number(code));
    }
    // The exit code of this status is not kept; LibScan runs its own status just after.
    Run(sh, ReelArm() + " -f changer0 status", 25, Yield::Framework);
    if (!LibScan(ScanFailure::Report))
        result = false;
    if (own)
        CloseStandbyIfShowing();
    Debug::Print("TapeControl.LibLoadUnknown: Exit");
    return result;
}

// Passes no device to watch, so the device comes from the library's drive map or from the MyDrives
// fallback.
bool LibUnload(qint64 drive, qint64 slot, bool showDialog)
{
    return LibUnloadWatching(drive, slot, showDialog, nullptr);
}

// Returns a drive's tape to a user slot. After the unload command it waits until the watched
// device stops answering ready, then rescans the changer. The result is false if the unload
// command fails, the device still answers ready after UNLOAD_LIMIT, or the rescan fails.
bool Internal::LibUnloadWatching(qint64 drive, qint64 slot, bool showDialog, const QString *watch)
{
    ForgetPastFilemark();
    ZNShell sh;
    Debug::Print("TapeControl.LibUnload: Enter: changer0 from " + QString::number(drive) + " to " +
                 QString::number(slot));
    // A slot of 0 or below cannot map to a storage element. It is refused with a sheet before the
    // library check and before any changer command.
    if (slot <= 0) {
        Globals::BuildStandbySheetDialog("Invalid slot provided for unload: " + QString::number(slot),
                                         "The unload function has been instructed to return the tape in drive " +
                                             QString::number(drive) + " to slot " + QString::number(slot) +
                                             ".  This is not possible.",
                                         Pictures::Get("Library_32x32"), false, true, "OK");
        ShowOrRefreshSheet(Globals::TopWindow);
        Debug::Print("TapeControl.LibUnload: Invalid unload slot called - " + QString::number(slot));
        return false;
    }
    if (!haveLibrary("TapeControl.LibUnload"))
        return false;

    // The wait cursor is restored on both returns that follow.
    App::SetMouseCursor(Qt::WaitCursor);
    // A drive without a device is unloaded all the same; only the wait for
    // its device to let go of the tape is left out.
    const bool noDevice = !watch && unmapped(drive);
    // A device given by the caller wins. An unmapped drive gets an empty device and no wait;
    // otherwise the device is looked up as LibLoad does.
    const QString device = watch ? *watch : noDevice ? QString() : deviceOfDrive(drive);
    const qint64 element = slot + slotOffset();
    const QString explanation =
        Globals::MyLibraries[0].DriveCount == 1
            ? "Please wait while the tape is returned to slot " + QString::number(slot)
            : "Please wait while the tape in drive " + QString::number(drive) + " is returned to slot " +
                  QString::number(slot);
    sh.Mode = 1;
    bool own = false;
    // Unlike LibLoad, the same condition here also decides which kind of dialog is built, not just
    // where it is shown.
    if (showDialog) {
        if (useModalWindow()) {
            Globals::BuildStandbyDialog("Unloading Tape", explanation, Pictures::Get("TapeUnload"), true, false, "");
            own = ShowOrRefreshStandby();
        } else {
            Globals::BuildStandbySheetDialog("Unloading Tape", explanation, Pictures::Get("TapeUnload"), true, false,
                                             "");
            own = ShowOrRefreshSheet(Globals::TopWindow);
        }
    }
    // The argument order is the reverse of load: the drive first, then the storage element.
    const QString cmd =
        ReelArm() + " -vf changer0 unload " + QString::number(drive) + " " + QString::number(element);
    Debug::Print("TapeControl.LibUnload: Executing: " + cmd);
    const int code = Run(sh, cmd, 25, Yield::Framework);
    // On a failed command both dialogs are closed whoever opened them, and no rescan follows, so
    // the library counters stay as they were.
    if (code != 0) {
        Debug::Print("TapeControl.LibUnload: Unable to unload the tape in " + device + "\n" +
                     NormaliseLineEnds(sh.ReadAll()));
        CloseStandbyIfShowing();
        CloseSheetIfShowing();
        App::RestoreMouseCursor();
        return false;
    }

    // Wait until the drive lets go of the tape.
    bool result = true;
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = Timing::Ms("UNLOAD_LIMIT", 600 * 1000);
    const int pass = Timing::Ms("READY_POLL", 5000);
    if (noDevice)
        Debug::Print("TapeControl.LibUnload: library drive " + QString::number(drive) +
                     " has no tape device; not waiting for it to let go of the tape");
    // Each pass yields before it polls, so the device is first checked about one poll interval
    // after the unload. Running past the limit makes the result false but still goes on to the
    // rescan.
    while (!noDevice) {
        YieldTimes(qMax(1, pass / 25), 25, Yield::Framework);
        if (!Ready(device))
            break;
        if (clock.elapsed() > limit) {
            Debug::Print("TapeControl.LibUnload: " + device + " still answers ready after " +
                         QString::number(limit / 1000) + " seconds");
            result = false;
            break;
        }
    }

    if (!LibScan(ScanFailure::Report))
        result = false;
    if (own) {
        CloseSheetIfShowing();
        CloseStandbyIfShowing();
    }
    Debug::Print("TapeControl.LibUnload: Exit");
    App::RestoreMouseCursor();
    return result;
}

// Checks that every user slot from lowSlot to highSlot is listed by the changer and holds a tape.
// A tape that now sits in a drive still counts for the slot it came from. On any failure it logs
// the reason, closes the sheet and sets CancelOperation.
bool CheckDestination(qint64 lowSlot, qint64 highSlot)
{
    Debug::Print("TapeControl.CheckDestination: TapeControl.CheckDestination Enter: changer0, Low Slot: " +
                 QString::number(lowSlot) + ", High Slot: " + QString::number(highSlot));
    if (!haveLibrary("TapeControl.CheckDestination")) {
        Debug::Print("TapeControl.CheckDestination: TapeControl.CheckDestination Exit False");
        CloseSheetIfShowing();
        Globals::CancelOperation = true;
        return false;
    }
    ZNShell sh;
    sh.Mode = 1;
    const int statusCode = Run(sh, ReelArm() + " -f changer0 status", 25, Yield::Framework);
    sh.ReadAll();
    const int inventoryCode = Run(sh, ReelArm() + " -f changer0 inventory", 25, Yield::Framework);
    const QList<ChangerElement> elements = ParseChangerListing(sh.ReadAll());

    const qint64 offset = slotOffset();
    QSet<qint64> inDrives;
    QSet<qint64> listed;
    QSet<qint64> full;
    for (const ChangerElement &e : elements) {
        // An empty fromSlot on a full drive is not possible to tell apart here; whatever value it
        // holds is what gets recorded.
        if (e.kind == ChangerElement::Drive && e.full)
            inDrives.insert(e.fromSlot);
        else if (e.kind == ChangerElement::StorageSlot) {
            listed.insert(e.number);
            if (e.full)
                full.insert(e.number);
        }
    }

    QString why;
    // Only the first reason is kept, because the slot loop below runs only while no reason is set.
    // For example, with range 2 to 4 and offset 1000, an element 1003 that is empty and no drive
    // taken from it gives "slot 3 holds no tape".
    if ((statusCode != 0 && statusCode != 6) || inventoryCode != 0)
        why = QStringLiteral("the changer failed (status %1, inventory %2)").arg(statusCode).arg(inventoryCode);
    else if (listed.isEmpty())
        why = QStringLiteral("the changer lists no storage slots");
    else if (lowSlot < 1 || highSlot < lowSlot)
        why = QStringLiteral("the slot range is empty");
    for (qint64 s = lowSlot; why.isEmpty() && s <= highSlot; ++s) {
        const qint64 element = s + offset;
        if (!listed.contains(element))
            why = QStringLiteral("slot %1 is not listed by the changer").arg(s);
        else if (!full.contains(element) && !inDrives.contains(element))
            why = QStringLiteral("slot %1 holds no tape").arg(s);
    }
    // Success leaves the sheet open and CancelOperation untouched.
    if (why.isEmpty())
        return true;
    Debug::Print("TapeControl.CheckDestination: " + why);
    Debug::Print("TapeControl.CheckDestination: TapeControl.CheckDestination Exit False");
    CloseSheetIfShowing();
    Globals::CancelOperation = true;
    return false;
}

// Loads each slot of the destination range into library drive 0 in turn, reads its archive
// details, and returns the tape to its slot. The resulting order goes to CurrentLoadOrder and is
// shown to the user. Returns false when drive 0 has no device, the range is not fully loaded, an
// unload fails, the user stops, or no tape yields an entry.
bool LibGetSlotOrder(QWidget *parent, const StopRequested &stop)
{
    Debug::Print("TapeControl.LibGetSlotOrder: Entry");
    if (!haveLibrary("TapeControl.LibGetSlotOrder"))
        return false;
    if (Globals::MyLibraries[0].Drives.isEmpty() || Globals::MyLibraries[0].Drives[0].Device.isEmpty()) {
        Debug::Print("TapeControl.LibGetSlotOrder: library drive 0 has no tape device");
        Dialogs::MsgBox("Unable to ingest from Library\n\nLibrary drive 0 has no tape device assigned.  "
                        "Please run the hardware scan again.");
        Debug::Print("TapeControl.LibGetSlotOrder: Exit");
        return false;
    }
    // A value of 0 means unset. The defaults of 1 and SlotCount are written back to the globals,
    // so later calls see them too.
    if (Globals::DestLowSlot == 0)
        Globals::DestLowSlot = 1;
    if (Globals::DestHighSlot == 0)
        Globals::DestHighSlot = Globals::MyLibraries[0].SlotCount;
    const qint64 low = Globals::DestLowSlot, high = Globals::DestHighSlot;
    const QString range = QString::number(low) + " to " + QString::number(high);
    // The slot count is high minus low plus one: a range of 1 to 8 gives 8.
    Debug::Print("TapeControl.LibGetSlotOrder: " + QString::number(high - low + 1) + " slots specified");

    Globals::BuildStandbySheetDialog("Checking library slot load",
                                     "Checking to make sure that the slots assigned contain tapes.",
                                     Pictures::Get("Library_32x32"), true, false, "");
    const bool ownSheet = ShowOrRefreshSheet(parent);
    Debug::Print("TapeControl.LibGetSlotOrder: Scanning library contents for slots " + range + ".");

    ZNShell sh;
    sh.Mode = 1;
    // Fullness and readiness come from this status listing, not from an inventory.
    Run(sh, ReelArm() + " status", 25, Yield::Framework);
    QList<ChangerElement> slotLinesParsed;
    for (const ChangerElement &e : ParseChangerListing(sh.ReadAll())) {
        if (e.kind == ChangerElement::StorageSlot)
            slotLinesParsed << e;
    }
    QStringList lines;
    for (const ChangerElement &e : slotLinesParsed)
        lines << e.line;
    Debug::Print("TapeControl.LibGetSlotOrder: The library scan reports:\n" + lines.join('\n'));

    // Asked to stop: whatever the scan left in the drive is back in its
    // slot already; nothing more is loaded or said.
    const auto stopped = [&] { return stop && stop(); };
    // Closes only a sheet that this call showed.
    const auto endStopped = [&] {
        Debug::Print("TapeControl.LibGetSlotOrder: stopped by the user; no further slot is loaded");
        if (ownSheet)
            CloseSheetIfShowing();
        Debug::Print("TapeControl.LibGetSlotOrder: Exit");
        return false;
    };
    if (stopped())
        return endStopped();

    // Every slot of the range must be listed, hold a tape and be ready.
    const qint64 offset = slotOffset();
    // An inverted range, or a low slot below 1, fails from the start. A slot missing from the
    // listing leaves ok false. If an element appears twice, its last entry decides.
    bool allReady = low >= 1 && high >= low;
    for (qint64 s = low; allReady && s <= high; ++s) {
        bool ok = false;
        for (const ChangerElement &e : slotLinesParsed) {
            if (e.number == s + offset)
                ok = e.full && e.ready;
        }
        allReady = ok;
    }
    if (!allReady) {
        CloseSheetIfShowing();
        Debug::Print("TapeControl.LibGetSlotOrder: Tapes are not loaded into the specified slot range " + range +
                     ". Cannot ingest.");
        Dialogs::MsgBox("Unable to ingest from Library\n\nTapes are not properly loaded into the slot range " + range +
                        ".");
        Debug::Print("TapeControl.LibGetSlotOrder: Exit");
        return false;
    }

    Globals::BuildStandbySheetDialog("Checking library tape order",
                                     "Checking to determine the order of the tapes in slots " + range + ".",
                                     Pictures::Get("Library_32x32"), true, false, "");
    // The rebuilt sheet text is shown at once only when the sheet is already up.
    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->UpdateNow();
    App::DoEvents(25);
    Debug::Print("TapeControl.LibGetSlotOrder: Checking to determine the order of the tapes in slots " + range + ".");

    // Every tape that a load left in the drive goes back to its slot, also
    // one that could not be read, before the next slot is loaded.
    const QString device = Globals::MyLibraries[0].Drives[0].Device;
    QList<LoadOrderEntry> order;
    for (qint64 s = low; s <= high; ++s) {
        if (stopped())
            return endStopped();
        const LoadResult loaded = LibLoad(s, 0, true, stop);
        // A tape that did not become usable adds no entry at all. A usable tape whose details
        // cannot be read adds an Unreadable entry, so the order keeps its place.
        if (loaded.Usable && !stopped()) {
            Debug::Print("TapeControl.LibGetSlotOrder: getting details from tape in slot " + QString::number(s));
            if (GetArchiveDetails(parent, device, true)) {
                order << LoadOrderEntry::Scanned(s, Globals::curID, Globals::curVol);
                Debug::Print("TapeControl.LibGetSlotOrder: Added slot " + QString::number(s) + " containing ID " +
                             Globals::curID + ", vol " + QString::number(Globals::curVol));
            } else {
                order << LoadOrderEntry::Unreadable();
            }
        }
        // Nothing sits in the drive after a refused, failed or stopped-before-moving load, so
        // there is nothing to unload. A tape that was loaded is unloaded even when a stop arrived
        // meanwhile; the stop is then honoured on the next pass.
        if (!loaded.InDrive)
            continue;
        // A tape that cannot be returned aborts the whole order, and CurrentLoadOrder is not
        // changed.
        if (!LibUnload(0, s, true)) {
            Debug::Print("TapeControl.LibGetSlotOrder: unable to unload tape to slot " + QString::number(s));
            CloseSheetIfShowing();
            Debug::Print("TapeControl.LibGetSlotOrder: Exit");
            return false;
        }
    }
    if (stopped())
        return endStopped();
    if (ownSheet)
        CloseSheetIfShowing();
    // Empty when no slot produced any entry, readable or not.
    if (order.isEmpty()) {
        Debug::Print("TapeControl.LibGetSlotOrder: no tape of the slot range " + range + " could be loaded");
        Dialogs::MsgBox("Unable to ingest from Library\n\nNo tape in the slot range " + range + " could be loaded.");
        Debug::Print("TapeControl.LibGetSlotOrder: Exit");
        return false;
    }
    // Stored before the message box, so the order is in place even while the dialog waits for the
    // user.
    Globals::CurrentLoadOrder = order;
    QString text = "Tapes in specfied slots are:\n\n";
    for (const QString &entry : LoadOrderTexts(order))
        text += entry + "\n";
    Dialogs::MsgBox(text);
    Debug::Print("TapeControl.LibGetSlotOrder: Exit");
    return true;
}

}  // namespace TapeControl
