#pragma once
// Module TapeControl: the application's tape-drive and changer operations.
//
// Nothing here touches a device.  Every operation composes a command line for
// the tape command tool (reelcmd) or the changer tool (reelarm), runs it in a
// shell of its own, yields to the event loop until it has ended and judges the
// tool's exit code and output.  All of them run on the main thread.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace TapeControl {

// ---- Tape drives ---------------------------------------------------------

// True when the drive holds a tape that answers ready (status exit code 0,
// confirmed by a second status half a second later).  False for names that
// are not tape drives and when called while another Ready runs.
bool Ready(const QString &device);
// Rewinds the tape.  True on exit code 0, and for a name that is not a tape
// drive (nothing is run).  False when called while another Rewind runs.
bool Rewind(const QString &device, bool showSheet);
// Moves the tape to a block ("0" rewinds) and answers the block reached;
// -1 when the move or the position query failed; 0 for a non-drive name.
qint64 Seek(const QString &device, const QString &block, bool showSheet);
// The current block as decimal text; "-1" when the query failed.
QString Tell(const QString &device);
// Puts the drive into the block mode the next read needs.
void SetTapeBlockSize(const QString &device, const QString &size);
// Moves to the first block of the next archive; True when there is one.
bool NextSet(QWidget *parent, const QString &device);
// Rewinds and unloads the tape.  True on exit code 0, and for a name that is
// neither a tape drive nor a /dev/ path.
bool Eject(const QString &device, bool showSheet);
// Reads the archive header at the current position into Globals::curID,
// curVol, curLabel, curCreationDate and curBufSize.
bool GetArchiveDetails(QWidget *parent, const QString &device, bool showSheet);
// Unmounts an LTFS volume and waits until the drive has settled.
void UnmountLTFSVolume(QWidget *parent, const QString &mountPoint, const QString &device);

// ---- Tape library --------------------------------------------------------

// The changer's verbose status text.
QString LibStatus();

// What LibScan does when the changer cannot report its status: at start-up
// the application shows the reason and quits; after a load or unload the
// operation that asked fails and the user is told why.
enum class ScanFailure { Quit, Report };
// Reads the changer's status and inventory into the slot, import/export and
// drive counts and the library's SlotOffset.  False when the status failed.
bool LibScan(ScanFailure onFailure = ScanFailure::Quit);

// What a load left in the library drive.  A caller that finds InDrive set
// puts that tape back into its slot (LibUnload) before it goes on or gives
// up, also when the tape is not Usable.
struct LoadResult {
    bool InDrive = false;  // the requested tape now sits in the drive: found
                           // there, or moved by a load command that succeeded
                           // (also when the changer's status then failed)
    bool Usable = false;   // and it is ready to be read (implies InDrive)
    bool ChangerLost = false;  // the changer could not report its status
                               // afterwards (the user has been told)
    bool Stopped = false;      // the stop was asked for before the move:
                               // nothing moved and nothing failed
};
// Asked by a changer operation before each tape move: true once the user
// has asked the work to stop.  An empty one never does.
using StopRequested = std::function<bool()>;

// Loads the tape of a user slot into a library drive and waits for the
// drive to become ready.  Nothing is loaded when the library's drive list
// names no device for the drive, nor when stop answers true just before
// the move (no message then: the caller asked).  A move under way is never
// cut short: the drive is waited for as usual.
[[nodiscard]] LoadResult LibLoad(qint64 slot, qint64 drive, bool showDialog, const StopRequested &stop = {});
bool LibLoadUnknown(qint64 slot, qint64 drive);
// Returns the tape in a library drive to a user slot and waits until the
// drive's device lets go of it (a drive without a device is not waited for).
bool LibUnload(qint64 drive, qint64 slot, bool showDialog);
// True when every storage slot of the range holds a tape (or has its tape
// in a drive).  On False sets Globals::CancelOperation.
bool CheckDestination(qint64 lowSlot, qint64 highSlot);
// Loads each tape of the slot range and lists it in Globals::CurrentLoadOrder
// (its slot, archive id and volume); every tape it loads goes back to its slot
// before the next.  False (and CurrentLoadOrder untouched) when a slot of
// the range holds no tape, when no tape of the range could be loaded
// usably, or when a tape could not be put back.  stop is asked before
// every tape move: once it answers true, the tape in the drive goes back
// to its slot unread, no further slot is loaded, and the scan answers
// False without a message.
bool LibGetSlotOrder(QWidget *parent, const StopRequested &stop = {});
// Maps each library drive to its tape device and stores the mapping.
void LibIdentifyDrives();
// The device-configuration checksum stored by LibIdentifyDrives.
QString ChecksumDevices();

// ---- Helpers, also used by the tests ------------------------------------

// "ntape" followed by a drive number.
bool IsTapeDeviceName(const QString &device);

// Ends the application with an exit code after a fatal library state.  The
// default shows nothing more and quits the process; tests install their own.
using QuitHook = std::function<void(int exitCode)>;
void SetQuitHook(QuitHook hook);
void QuitApplication(int exitCode);
// Exit code of the application after a fatal library state.
constexpr int kLibraryFailureExitCode = 3;

}  // namespace TapeControl
