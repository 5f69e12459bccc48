#pragma once
// The administrator password check and the root shell.
//
// The password reaches sudo only on its standard input (a pseudo-terminal),
// as the answer to a prompt of our own; it is never put on a command line, in
// the environment, in a file or in the log, and it is written at most once per
// sudo run, so a wrong password never locks the account through repeated
// answers.  Every wait has a time limit (DRAVIO_TIME_SUDO_LIMIT for sudo to
// answer, DRAVIO_TIME_ROOT_COMMAND_LIMIT for each command of a root shell).
#include <QString>
#include <memory>

class Shell;
class AuthShell;

namespace Globals {
std::unique_ptr<AuthShell> NewAuthShell(const QString &password, QString *failure);
}

// A root shell: bash started directly by sudo, prompting with a text of its
// own that carries the exit status of the command before it.
class AuthShell {
public:
    ~AuthShell();
    AuthShell(const AuthShell &) = delete;
    AuthShell &operator=(const AuthShell &) = delete;

    // Writes one command line and waits for the prompt that follows it.
    // Returns the command's exit status, or -1 when the shell ended or no
    // prompt came within the limit (the shell is closed then).  Output()
    // holds what the command wrote.
    int Run(const QString &line);
    QString Output() const { return output_; }

    // Ends the root shell ("exit") and closes it.
    void Exit();

    // The prompt text that ends each command, with its exit status, e.g.
    // "dravio-0f3a…:0:input: ".
    QString Prompt(int exitStatus) const;

    Shell &shell() { return *shell_; }

private:
    friend std::unique_ptr<AuthShell> Globals::NewAuthShell(const QString &, QString *);
    AuthShell();
    // Where the prompt begins in text, and the exit status it reports; -1
    // when text holds no prompt.
    qsizetype findPrompt(const QString &text, int *status) const;

    std::unique_ptr<Shell> shell_;
    QString token_;
    QString output_;
};

namespace Globals {

// The sudo that every privileged line runs, by its absolute path, so that no
// program of the user's search path can stand in for it ("/usr/bin/sudo";
// tests put stand-ins here).
extern QString SudoProgram;

// Opens a root shell with the administrator password: runs
// `/usr/bin/sudo -S -p <marker> -- /bin/bash ...` on a pseudo-terminal and
// writes the password only when sudo shows our marker, once.  Returns the shell at its
// prompt with nothing pending, or nullptr when it did not open, with the
// reason in *failure (the password refused, sudo ended, or the limit passed).
std::unique_ptr<AuthShell> NewAuthShell(const QString &password, QString *failure);

// `sudo -n /usr/bin/true`: whether sudo lets this user run a command now
// without asking for a password.
bool SudoWithoutPassword();

// `sudo -S -k -p <marker> /usr/bin/true`, the password written once when the
// marker shows: true when sudo accepted it and ran the command.
bool SudoCheckPassword(const QString &password);

}  // namespace Globals
