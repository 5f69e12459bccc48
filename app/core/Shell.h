#pragma once
// Child-process shell: runs one command line at a time through /bin/sh -c
// (or Backend), with standard error merged into standard output.
//
// Mode 0 (synchronous): Execute returns when the command has ended (or has
//   been ended at the command limit).
// Mode 1 (asynchronous): Execute returns once the command has started; poll it.
// Mode 2 (interactive): as 1, with a pseudo-terminal as the command's
//   standard input, output and error; Write/WriteLine go to the terminal and
//   chr(3) interrupts the foreground process group like the interrupt key.
//
// Every command runs in a session (and process group) of its own; Close
// ends its process group, grandchildren included.  Output is collected
// whenever Poll, IsRunning, ReadAll or Result is called, so a caller that
// only yields and tests IsRunning never stalls a command on a full pipe.
// WasRunning and WaitForNews look without collecting: a caller that reads
// once a pass tests the end with WasRunning after its read, and waits for
// more with WaitForNews, which the command's output or its end cuts short.
//
// Details callers may rely on:
// - Every command is started in a session of its own (so also in a process
//   group of its own).  In modes 0 and 1 its standard input is /dev/null and
//   it has no controlling terminal; in mode 2 the pseudo-terminal is its
//   controlling terminal.
// - Its environment is Platform::ChildEnvironment(): as root, the fixed
//   search path and the allowed variables alone.  A Backend named without
//   a slash is found through that search path (as root, among the system's
//   own folders only; none there: 127, as for an interpreter that cannot
//   be started).
// - The terminal of mode 2 never echoes what Write sends (so passwords and
//   command lines written to it do not come back in the output), keeps the
//   interrupt characters (ISIG) and passes output through unchanged (no
//   "\n" -> "\r\n" translation).  Canonical selects line-at-a-time input
//   (ICANON); otherwise each byte is delivered as it is written.
//   WriteLine ends the line with "\n".
// - ErrorCode is -1 until a command has ended, then the exit status of the
//   interpreter (that of a pipeline's last stage); a command ended by a
//   signal (also by Close) gives 128 + the signal number, as sh reports it;
//   an interpreter that cannot be started gives 127, with the reason in the
//   output.
// - Execute while the previous command of this shell still runs first waits
//   (without processing events) until that command has ended by itself, then
//   starts the new one; the previous command's output is discarded.
// - Mode 0: Execute waits (without processing events) at most for the
//   command limit (Timing::CommandLimitMs, DRAVIO_TIME_COMMAND_LIMIT; one
//   hour), and so does the wait for a previous command above.  A command
//   that outlives it is closed as Close does, so ErrorCode holds the status
//   of the signal that ended it, and the output ends with the line
//   "Shell: command ended after running longer than the command limit (N ms)".
// - Close sends SIGTERM (modes 0, 1), or hangs up the terminal and sends
//   SIGHUP (mode 2), to the process group of each of this shell's commands
//   (the group whose id is the pid of the command's interpreter), waits up
//   to CloseGraceMs for the groups to empty, then sends SIGKILL.  It does so
//   whether or not the interpreter has already ended: what the command left
//   running in the background ("sleep 60 &") is ended too, also what earlier
//   commands of this shell left.  What a job-control shell inside the
//   command put into groups of their own the hang-up reaches (that shell
//   passes it on to its jobs), not these signals.  Close looks at no process
//   but the groups' (no scan of /proc).  The exit status and the output
//   collected up to then are kept.  The destructor closes likewise.  (A
//   command's interpreter is reaped only once its group has been signalled,
//   or at the next Execute when nothing of its session is left: until then
//   no other process can take over the group's id, and afterwards the
//   processes left in the group keep it, so the signals reach only ours.)
// - TimeOut is kept for callers but never ends a command; the command limit
//   above applies to mode 0 only.
// - The output not yet taken is bounded: up to 16 MiB it is kept whole; of
//   more, the first 12 MiB and the newest 4 MiB are kept, joined by the line
//   "[N bytes of output left out]" (with a line feed before and after it).
//   Callers read exit codes and short texts; a caller that needs a long
//   output whole takes it with ReadAll as it arrives (modes 1 and 2), or the
//   command writes it to a file.
// - Each collection while the command runs takes in at most 256 KiB, and
//   reads no more once 4 ms have passed, however fast the command writes:
//   a caller that collects between passes of the event loop holds the loop
//   up for no longer than that, while the command waits on its full pipe or
//   terminal.  So taking the output after every few calls of Poll,
//   IsRunning or Result loses nothing.  The collection that notices the end
//   takes in the rest (up to 4 MiB, against what the command left running):
//   after the end, ReadAll and Result give the whole output.
// - Reading ahead (ReadAhead, modes 1 and 2): while the command runs, a
//   thread of this shell reads its output as fast as the command writes it,
//   into a buffer of at most 4 MiB (core/OutputReader.h); only a command
//   that gets that far ahead of the caller waits.  (Output that comes a
//   little at a time is read after it has gathered for a millisecond.)
//   The collections take from that buffer (still at most MaxCollection
//   each, without the 4 ms, which no longer holds anything up), after the
//   end too; once all that was read ahead is taken, a collection takes in
//   the rest as above, and after the end nothing is waited for.  Collect
//   takes from that buffer as well: only the reader's thread reads the
//   output.  WaitForNews
//   counts output as news only once a full collection's worth waits (or
//   the output has ended): a caller that yields for a while between its
//   reads is not woken for every line, and takes the smaller amounts when
//   its wait is over.
// - ReadAll and Result decode the output as UTF-8; while the command runs
//   (reading ahead: until all that was read ahead is taken), an incomplete
//   UTF-8 sequence at the end of the output is held back until its
//   remaining bytes arrive.  ReadAllBytes and ResultBytes give the bytes
//   exactly as written (within the bound above).
#include <QByteArray>
#include <QString>
#include <memory>

class Shell {
public:
    Shell();
    virtual ~Shell();
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;

    // The most one collection takes in while the command runs (see above).
    static constexpr qsizetype MaxCollection = 256 * 1024;

    // Settings, read when Execute starts a command.
    int Mode = 0;          // 0 synchronous, 1 asynchronous, 2 interactive
    int TimeOut = -1;      // unused: only the command limit of mode 0 ends a command
    bool Canonical = false;
    bool ReadAhead = false;  // modes 1 and 2: see "Reading ahead" above
    QString Backend;       // empty: /bin/sh

    virtual void Execute(const QString &commandLine);
    virtual void Poll();
    virtual QString ReadAll();       // takes the pending output
    virtual void Write(const QString &text);
    virtual void WriteLine(const QString &text);
    virtual void Close();
    // Closes the command of every shell of the process, as Close does each:
    // for an end of the run that cannot wait for the routines that run them
    // to stop them (the display lost, Startup.h).
    static void CloseAll();

    bool IsRunning();
    // IsRunning as the last collection found it (the last Poll, IsRunning,
    // ReadAll, Result or byte form); collects nothing.
    bool WasRunning() const;
    // Waits until the command has news -- output not collected yet, or an
    // end not noticed yet -- or ms milliseconds have passed; collects
    // nothing.  With events the application's events are processed
    // meanwhile (at least one pass of the event loop; ms < 0: that pass
    // alone); without, the thread sleeps.  Returns at once when nothing is
    // left to wait for (the end noticed, the output all in).
    void WaitForNews(int ms, bool events);
    // Takes in output while the command runs, for ReadAll to give later in
    // its order, as long as all that waits to be taken stays whole (below
    // the bound of what is kept): so that a command can go on writing, and
    // end, while whoever reads it is held up.  Notices no end.
    void Collect();
    QString Result();                // the pending output, left in place
    int ErrorCode() const;           // exit status of the last command that ended

    // Byte-exact forms of ReadAll and Result, for binary output.
    QByteArray ReadAllBytes();
    QByteArray ResultBytes();

private:
    // How long Close waits for a command to end after the hang-up before it
    // kills what is left (and again for the kill to take effect).
    static constexpr int CloseGraceMs = 1000;

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The application's shell class; it adds nothing to Shell.
class ZNShell : public Shell {
};
