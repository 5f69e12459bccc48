// Device discovery: the tape drives and the tape library attached at start-up.
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "devices/DeviceShell.h"
#include "devices/Devices.h"
#include "tape/TapeControl.h"

namespace Globals {

namespace {

// Runs a listing command in the asynchronous shell and returns its output
// with normalised line ends.  A listing that does not end within the
// command limit counts as empty: discovery then simply finds nothing there.
QString RunListing(ZNShell &sh, const QString &command)
{
    if (CommandWait::Run(sh, command, 5, CommandWait::Yield::Guarded) < 0) {
        Debug::Print("Globals.DetectDevices: listing did not end in time: " + command);
        sh.ReadAll();
        return QString();
    }
    return CommandWait::NormaliseLineEnds(sh.ReadAll());
}

bool ContainsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

void DetectDevices()
{
    Debug::Print("Globals.DetectDevices: Enter");
    ZNShell sh;
    Debug::Print("Globals.DetectDevices: DetectDevices: Enter");
    TapeCount = 0;
    LibCount = 0;
    sh.Mode = 1;

    Debug::Print("Globals.DetectDevices: Checking for tapes");
    MyDrives.clear();
    const QString driveCommand = Platform::ShellQuote(reelcmdbin) + " display 2>" + kNullDevice + " | grep ntape";
    Debug::Print("Executing " + driveCommand);
    const QString driveList = RunListing(sh, driveCommand);
    Debug::Print("Globals.DetectDevices:     TapeData = " + driveList);

    Debug::Print("Globals.DetectDevices: Checking for Libraries");
    MyLibraries.clear();
    const QString libCommand = Platform::ShellQuote(reelarmbin) + " display 2>" + kNullDevice + " | grep changer";
    const QString libList = RunListing(sh, libCommand);
    Debug::Print("Globals.DetectDevices: " + libList);

    QString libStatus;
    if (!libList.isEmpty()) {
        LibCount = Devices::FieldCount(libList, "\n") - 1;
        libStatus = TapeControl::LibStatus();
    } else {
        Debug::Print("Globals.DetectDevices: DetectDevices: No library found");
    }

    if (!driveList.isEmpty())
        TapeCount = Devices::FieldCount(driveList, "\n") - 1;
    else
        Debug::Print("Globals.DetectDevices: DetectDevices: No tape drives found");

    Debug::Print("Globals.DetectDevices: Library Count: " + QString::number(LibCount)
                 + ", Tape Drive Count: " + QString::number(TapeCount));

    QString generationText = driveList;
    if (TapeCount > 0) {
        // Each status is awaited as a synchronous command is (no events),
        // but within the command limit: a drive that never answers must not
        // hold the start-up for ever, it gets an empty record instead.
        for (qint64 i = 0; i < TapeCount; ++i) {
            const QString command = Platform::ShellQuote(reelcmdbin) + " -v -f ntape" + QString::number(i) + " status";
            QString status;
            if (CommandWait::Run(sh, command, 2, CommandWait::Yield::None) >= 0)
                status = sh.ReadAll();
            else
                Debug::Print("Globals.DetectDevices: status did not end in time: " + command);
            Drives d;
            d.Device = "ntape" + QString::number(i);
            d.Vendor = Devices::Field(Devices::Field(status, "\n", 1), " = ", 2);
            d.Model = Devices::Field(Devices::Field(status, "\n", 2), " = ", 2).trimmed();
            d.Version = Devices::Field(Devices::Field(status, "\n", 3), " = ", 2).trimmed();
            MyDrives.append(d.Clone());
            Debug::Print("Globals.DetectDevices:     Added " + d.Device + ": " + d.Vendor + " " + d.Model + " "
                          + d.Version);
            generationText = status;
        }
    }

    tapedev = "ntape0";
    Debug::Print("Globals.DetectDevices: The default tape device is " + tapedev);

    // Drive generation, from the last drive's status.
    if (generationText.contains("VXA", Qt::CaseInsensitive)) {
        VXA2 = true;
    } else if (ContainsAny(generationText, {"Ultrium 1", "LTO-1"})) {
        // too old for LTFS
    } else if (ContainsAny(generationText, {"Ultrium 4", "LTO-4"})) {
        // too old for LTFS
    } else if (ContainsAny(generationText, {"Ultrium 5", "LTO-5"})) {
        LTO5 = true;
    } else if (ContainsAny(generationText, {"Ultrium 6", "LTO-6", "Ultrium 7", "LTO-7", "Ultrium 8", "LTO-8",
                                            "Ultrium 9", "LTO-9"})) {
        LTO6 = true;
    }

    Debug::Print("Globals.DetectDevices: Tape drive discovery complete");

    if (LibCount != 0) {
        const QString line1 = Devices::Field(libStatus, "\n", 1);
        const QString line2 = Devices::Field(libStatus, "\n", 2);
        LibVendor = Devices::Field(Devices::Field(line1, "Vendor = ", 2), ", ", 1);
        LibModel = Devices::Field(line1, "Model = ", 2);
        LibVersion = Devices::Field(line2, "Revision Level = ", 2);
        Libraries lib;
        lib.Device = "changer0";
        lib.Vendor = LibVendor;
        lib.Model = LibModel;
        lib.Version = LibVersion;
        lib.DriveCount = EasyPrefs::LeadingNumber(Devices::Field(Devices::Field(libStatus, "Drives: ", 2), " (", 1));
        MyLibraries.append(lib.Clone());
        TapeControl::LibScan();
    }

    Debug::Print("Globals.DetectDevices: Exit");
}

}  // namespace Globals
