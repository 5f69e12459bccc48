#pragma once
// Small helpers shared by device discovery, type detection and the LTFS
// volume routines: waiting for a shell command with an upper bound, and the
// text-field conventions their parsers use.
#include <QString>

class Shell;

namespace Devices {

// How a wait yields to the event loop between polls.
enum class Yield {
    Guarded,    // Globals::DoEvents (does nothing when already inside it)
    Framework,  // App::DoEvents (no re-entry guard)
};

// Waits for the command running in sh to end: yields yieldMs, then polls,
// until it no longer runs.  When limitMs (>= 0) passes first, the command is
// ended (the shell is closed) and the answer is false.
bool Await(Shell &sh, int yieldMs, Yield how, int limitMs);

// The same without yielding: no event is processed while the command runs
// (the synchronous shell's behaviour, with an upper bound).
bool AwaitBlocking(Shell &sh, int limitMs);

// Brings "\r\n" and lone "\r" to the platform's line end.
QString NormaliseLineEnds(QString text);

// Field n (from 1) of text split at sep: the text between the (n-1)th and
// the nth occurrence of sep; the last field runs to the end; empty when the
// text has fewer fields.
QString Field(const QString &text, const QString &sep, int n);

// Number of fields of text split at sep (1 for a text without sep).
int FieldCount(const QString &text, const QString &sep);

// The number at the start of text after leading blanks, truncated to a whole
// number; 0 when the text does not start with a number.
qint64 LeadingNumber(const QString &text);

// A name that can stand as one folder inside another: "/" and NUL become
// "_", and so does every leading "." (no hidden folder, no "." or "..").
QString SafeFolderName(const QString &name);

// Upper bounds of the waits for single commands, in milliseconds.
int ListingLimitMs();   // device listings and status queries
int TapeCommandLimitMs();  // rewinds, reads and spacing on tape

}  // namespace Devices
