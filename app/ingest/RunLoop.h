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
// The command never waits on the window: the shell reads ahead (Shell.h),
// a thread of its own taking the output off the pipe or terminal as fast
// as the command writes it, into a bounded buffer (4 MiB; only a command
// that gets that far ahead of the window waits).  The loop takes from that
// buffer at the window's own pace.  A pass takes once -- one collection,
// at most 256 KiB (Shell.h) -- converts and splits only that, and parses
// for at most a slice of time (setting PARSE_SLICE, 40 ms) before it
// yields again, so a burst of output never keeps the window from
// repainting; the next output is taken only once every line taken so far
// has been parsed.  Every line is parsed, in order; only the display is
// throttled (by the window's timers).  The runner's yield applies when no
// line is queued: it ends early once a full collection waits or the command
// ends, and the smaller amount that came meanwhile is taken after it, so a
// command that prints line by line does not wake the window for each line.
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
// set; the loop sets ReadAhead) and reads it until it has ended and every line has been parsed.
RunResult RunShell(Shell &sh, const QString &commandLine, const RunOptions &options);

// Milliseconds one pass may spend parsing before it yields.
int ParseSliceMs();

}  // namespace Ingest
