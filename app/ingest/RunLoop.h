#pragma once
// The one loop in which every ingest runner reads its child shell.
//
// A runner starts its command through RunShell and hands over what differs
// between runners: what to do with each line (its parser), how long to yield
// between passes, how to recognise a prompt that waits for an answer without
// a line end, and whether the user asked to abort.  The loop does the rest:
// it reads the output in chunks, joins a line that one read cut in two,
// parses every line in order, yields to the event loop so that the display
// timers and the Abort button run, interrupts and closes the command on an
// abort request, and reports how the command ended.
//
//     Ingest::RunOptions o;
//     o.line = [&](const QString &line) { parse(line); return true; };
//     o.abortRequested = [&] { return window->abortJob; };
//     o.yieldMs = 10;
//     const Ingest::RunResult r = Ingest::RunShell(shell, commandLine, o);
//     if (r.Succeeded()) ...
//
// Lines are parsed as fast as they come; only the display is throttled (by
// the window's timers).  A pass reads once -- what the shell takes in at one
// collection, at most 256 KiB or 4 ms of reading (Shell.h) -- converts and
// splits only that, and parses for at most a slice of time (setting
// PARSE_SLICE, 40 ms) before it yields again, so a burst of output never
// keeps the window from repainting; the next output is read only once every
// line read so far has been parsed, so an archiver that prints faster than
// the lines can be parsed waits on its terminal instead of filling memory.
// The runner's yield applies when no output is waiting, and is cut short
// once more output comes or the command ends; while output keeps coming in
// full reads, one pass of the event loop stands in for it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class Shell;

namespace Ingest {

// Cuts a command's output into lines across reads.  CR LF, CR and LF all end
// a line (also a CR LF split between two reads).  The text after the last
// line end is kept and joined to the next read.
class LineSplitter {
public:
    // Adds the next piece of output.
    void Feed(const QString &chunk);
    // Takes the next complete line (without its line end); false when no
    // complete line is left.
    bool Next(QString &line);
    // True when Next has a complete line to give.
    bool HasLine();
    // The unfinished line after the last line end (what Next cannot give yet).
    QString Pending() const;
    // Hands the unfinished line over now (a prompt that waits for its answer
    // before it ends its line).  The rest of that line, when its line end
    // comes, is given as a line of its own only when it holds text.
    QString TakePending();
    // At the end of the output: the unfinished line, when there is one.
    bool Finish(QString &line);

private:
    qsizetype lineEnd();   // index of the next line end from pos_, or -1
    void passLineEnd(qsizetype end);   // moves past the line end at end
    QString buf_;
    qsizetype pos_ = 0;        // start of the unread text in buf_
    qsizetype scanned_ = 0;    // buf_ holds no line end in [pos_, scanned_)
    bool skipLF_ = false;      // a CR ended the last line; an LF right after it belongs to it
    bool continuation_ = false;  // the unfinished line was handed over already
};

// How a command ended.
struct RunResult {
    bool aborted = false;    // the abort request interrupted and closed it
    bool stopped = false;    // the line parser asked to stop reading
    bool timedOut = false;   // limitMs passed first; the command was closed
    bool ownerGone = false;  // the window it reported to no longer exists
    int exitCode = -1;       // the shell's exit code (of a pipeline: its last stage)

    // Ended by itself with exit code 0.
    bool Succeeded() const { return !aborted && !stopped && !timedOut && !ownerGone && exitCode == 0; }
};

struct RunOptions {
    // Each line of output, in order; false stops reading (the command is left
    // running: the caller decides what becomes of it).
    std::function<bool(const QString &line)> line;
    // Each piece of output as it was read, before its lines are parsed.
    std::function<void(const QString &chunk)> chunk;
    // Whether an unfinished line is a prompt that waits for an answer; when
    // true it is handed to `line` at once.
    std::function<bool(const QString &partial)> isPrompt;
    // Tested after every pass; true interrupts the command (character 3),
    // polls it once and closes it, which ends its whole process group.
    std::function<bool()> abortRequested;
    // Milliseconds to yield to the event loop when no output is waiting
    // (App::DoEvents, ended early by new output; -1: one pass of the event loop).
    int yieldMs = 10;
    // Upper bound of the whole run in milliseconds; -1: none.
    int limitMs = -1;
    // The object the parser writes into; when it is destroyed during a
    // yield, the command is closed and the loop returns without parsing on.
    QPointer<QObject> owner;
};

// Starts commandLine in sh (whose Mode, Canonical and TimeOut the caller has
// set) and reads it until it has ended and every line has been parsed.
RunResult RunShell(Shell &sh, const QString &commandLine, const RunOptions &options);

// Milliseconds one pass may spend parsing before it yields.
int ParseSliceMs();

}  // namespace Ingest
