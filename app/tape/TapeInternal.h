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

// LibUnload with the tape device to watch given by the caller (the hardware
// scan knows it before the library's drive list does).
bool LibUnloadWatching(qint64 drive, qint64 slot, bool showDialog, const QString *device);

}  // namespace TapeControl::Internal
