#pragma once
// Shared pieces of the TapeControl operations: the tool command lines and
// the unload with a known device.
#include <QString>

namespace TapeControl::Internal {

// The tool paths, quoted for the shell.
QString ReelCmd();
QString ReelArm();
QString Qva();
// The tape command tool addressing a device: `reelcmd -f <device>`.
QString ReelCmdOn(const QString &device);

// A drive that reports block 0 wherever its tape stands gives no position
// to come back to.  NextSet notes such a drive when it has spaced its tape
// just past a filemark; the next header read of that drive takes the note
// and returns to the archive's start by spacing over that filemark again
// instead of rewinding.  Every other move of the tape drops the note.
void NotePastFilemarkWithoutPosition(const QString &device);
bool TakePastFilemarkWithoutPosition(const QString &device);
void ForgetPastFilemark();

// LibUnload with the tape device to watch given by the caller (the hardware
// scan knows it before the library's drive list does).
bool LibUnloadWatching(qint64 drive, qint64 slot, bool showDialog, const QString *device);

}  // namespace TapeControl::Internal
