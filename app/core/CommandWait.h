#pragma once
// Waiting for a tool command that runs in a Shell, the one way every part of
// the application does it: yield, then look at the shell, and again, until
// the command has ended, with an upper bound on the whole wait.  A yield is
// cut short as soon as the command writes or ends, so the wait ends with the
// command, not at the next of a fixed series of looks.
#include <QString>

class Shell;

namespace CommandWait {

// How a wait passes the time between two looks at the shell.
enum class Yield {
    Guarded,    // Globals::DoEvents: processes events, but does nothing when
                // called from inside another Globals::DoEvents
    Framework,  // App::DoEvents: the application object's event processing
    None,       // processes no events (the wait of a synchronous command)
};

// The upper bound of one tool command, in milliseconds (setting
// COMMAND_LIMIT).  The tools end their own SCSI commands long before it; it
// only keeps a tool that hangs from holding the application.
int LimitMs();
// The bound of one command line: LimitMs, but when
// DRAVIO_TIME_COMMAND_LIMIT_FOR holds a regular expression, the
// COMMAND_LIMIT setting bounds only the command lines it matches and every
// other command keeps the hour (a test that makes one tool hang has that
// tool alone cut short).
int LimitMs(const QString &commandLine);

// Waits until the command running in sh has ended: yields up to yieldMs the
// given way (with None: sleeps), cut short by the command's output or its
// end, then looks, and again; the first look comes after the first yield.  When limitMs (< 0: no bound) passes first,
// the command is ended (the shell is closed, its whole process group with
// it), the fact is logged, and the answer is false.
bool Await(Shell &sh, int yieldMs, Yield how, int limitMs = LimitMs());

// Runs one command line in sh and waits for it as Await does, bounded by
// limitMs or else by the command limit of that command line (LimitMs); the
// log line of a command ended at the bound ends with ": " and the command
// line.  A shell set to synchronous mode runs it
// asynchronously, so that the wait keeps its bound.  Answers the exit code;
// -1 when the command was ended at the bound.
int Run(Shell &sh, const QString &commandLine, int yieldMs, Yield how);
int Run(Shell &sh, const QString &commandLine, int yieldMs, Yield how, int limitMs);

// Yields count times for ms each.
void YieldTimes(int count, int ms, Yield how);

// "\r\n" and a lone "\r" become the platform's line end ("\n").
QString NormaliseLineEnds(QString text);

}  // namespace CommandWait
