#pragma once
// Child-process shell: runs one command line at a time through /bin/sh -c
// (or Backend), with standard error merged into standard output.
//
// Mode 0 (synchronous): Execute returns when the command has ended.
// Mode 1 (asynchronous): Execute returns once the command has started; poll it.
// Mode 2 (interactive): as 1, with a pseudo-terminal as the command's
//   standard input, output and error; Write/WriteLine go to the terminal and
//   chr(3) interrupts the foreground process group like the interrupt key.
//
// Every command runs in a process group (a session in mode 2) of its own;
// Close ends the whole group, grandchildren included.  Output is collected
// whenever Poll, IsRunning, ReadAll or Result is called, so a caller that
// only yields and tests IsRunning never stalls a command on a full pipe.
//
// Details callers may rely on:
// - Every command is started in a session of its own (so also in a process
//   group of its own).  In modes 0 and 1 its standard input is /dev/null and
//   it has no controlling terminal; in mode 2 the pseudo-terminal is its
//   controlling terminal.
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
// - Close hangs up the terminal (mode 2) and sends SIGHUP (mode 2) or SIGTERM
//   (modes 0, 1) to every process group of the command's session, waits up to
//   CloseGraceMs for them to end, then sends SIGKILL.  The output collected
//   up to then is kept.  The destructor closes a running command.
// - TimeOut is kept for callers but never ends a command: the shell waits for
//   every command as long as it runs.
// - ReadAll and Result decode the output as UTF-8; while the command runs, an
//   incomplete UTF-8 sequence at the end of the output is held back until
//   its remaining bytes arrive.  ReadAllBytes and ResultBytes give the bytes
//   exactly as written.
#include <QByteArray>
#include <QString>
#include <memory>

class Shell {
public:
    Shell();
    virtual ~Shell();
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;

    // Settings, read when Execute starts a command.
    int Mode = 0;          // 0 synchronous, 1 asynchronous, 2 interactive
    int TimeOut = -1;      // -1: no limit (the shell never ends a command by itself)
    bool Canonical = false;
    QString Backend;       // empty: /bin/sh

    virtual void Execute(const QString &commandLine);
    virtual void Poll();
    virtual QString ReadAll();       // takes the pending output
    virtual void Write(const QString &text);
    virtual void WriteLine(const QString &text);
    virtual void Close();

    bool IsRunning();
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
