#pragma once
// Shared pieces of the TapeControl operations: waiting for a command, the
// please-wait dialogs, the tool command lines.
#include <QString>

class QWidget;
class Shell;

namespace TapeControl::Internal {

// How a wait yields to the event loop between looks at the shell.
enum class Yield {
    App,      // the application object's event processing
    Globals,  // Globals::DoEvents, which returns at once when nested
};

// Waits until the command running in sh has ended: yield, then look, and
// again.  A command that is still running after the command limit (a
// generous setting) is ended.  Answers the exit code, -1 when it was ended.
int WaitForShell(Shell &sh, int yieldMs, Yield how);
// Runs one command line in sh (in its current mode) and waits for it.
int RunAndWait(Shell &sh, const QString &commandLine, int yieldMs, Yield how);

// Yields `count` times for `ms` each.
void YieldTimes(int count, int ms, Yield how);

// The quoted tool paths.
QString ReelCmd();
QString ReelArm();
QString Qva();

// The please-wait sheet: refreshes it when one is showing, else shows it
// within parent.  Answers whether this call opened it.
bool ShowOrRefreshSheet(QWidget *parent);
void CloseSheetIfShowing();
// The modal please-wait window, likewise.
bool ShowOrRefreshStandby();
void CloseStandbyIfShowing();

}  // namespace TapeControl::Internal

namespace TapeControl::Internal {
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
}
