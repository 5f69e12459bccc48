/*
 * Opens a root shell through sudo on a pseudo-terminal and tests sudo access. NewAuthShell has
 * sudo start bash with SUDO_PS1 set to a prompt that carries a random token and the last exit
 * status. answerSudoOnce writes the password once, when sudo shows the marker, while waitSudo
 * polls until the token prompt, the marker, the end of the process or the time limit.
 * AuthShell::Run then writes one line at a time, and the token prompt marks where the command's
 * output ends and gives its status. SudoWithoutPassword and SudoCheckPassword run /usr/bin/true in
 * short-lived shells and judge by its exit code.
 */
#include "install/AuthShell.h"

#include "core/App.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <functional>

namespace {

// sudo's password prompt, given with -p: the only prompt we answer.
const QString kMarker = QStringLiteral("[dravio-sudo-password]");

// Limits in milliseconds, read through Timing::Ms under these names, with 30000 and 60000 given as
// defaults.
int sudoLimitMs() { return Timing::Ms("SUDO_LIMIT", 30000); }
int commandLimitMs() { return Timing::Ms("ROOT_COMMAND_LIMIT", 60000); }

// How a wait gives way between polls: App and Globals run their DoEvents for ms, and None only
// sleeps the thread, processing no events.
enum class Yield { App, Globals, None };

void yieldFor(Yield how, int ms)
{
    switch (how) {
    case Yield::App:
        App::DoEvents(ms);
        break;
    case Yield::Globals:
        Globals::DoEvents(ms);
        break;
    case Yield::None:
        QThread::msleep(static_cast<unsigned long>(ms));
        break;
    }
}

enum class Seen { Done, Marker, Ended, TimedOut };

// Polls the shell until `done` finds what the caller waits for in the
// pending output, sudo shows its password prompt, the command ends or the
// limit passes.
Seen waitSudo(Shell &sh, const std::function<bool(const QString &)> &done, Yield how, int yieldMs,
              const QElapsedTimer &clock, int limitMs)
{
    // IsRunning is read before Result, so a process that ends between the two reads still has its
    // last output tested before Ended is returned.
    for (;;) {
        const bool running = sh.IsRunning();
        const QString pending = sh.Result();
        if (done && done(pending))
            return Seen::Done;
        if (pending.contains(kMarker))
            return Seen::Marker;
        if (!running)
            return Seen::Ended;
        if (clock.elapsed() > limitMs)
            return Seen::TimedOut;
        yieldFor(how, yieldMs);
    }
}

// Runs sudo in sh (already set up for interactive mode) and answers its
// password prompt once.  Returns what ended the wait after the answer (or
// without one, when sudo asked nothing).
Seen answerSudoOnce(Shell &sh, const QString &commandLine, const QString &password,
                    const std::function<bool(const QString &)> &done, Yield how, int yieldMs)
{
    // One clock and limit cover both waits, so sudo's whole exchange, the wait after the answer
    // included, stays within sudoLimitMs.
    QElapsedTimer clock;
    clock.start();
    const int limit = sudoLimitMs();
    sh.Execute(commandLine);
    Seen seen = waitSudo(sh, done, how, yieldMs, clock, limit);
    if (seen != Seen::Marker)
        return seen;
    // Pending output is read off before the answer, so a marker seen in the next wait is a new
    // prompt, not the one just answered.
    sh.ReadAll();
    sh.WriteLine(password);
    // A second prompt means the password was refused: it is not written again.
    return waitSudo(sh, done, how, yieldMs, clock, limit);
}

// Example: "a\n\n b \n<marker>\nc\nd" keeps a, b, c, d after trimming, then only the last three:
// "b / c / d".
QString lastLines(const QString &text)
{
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    for (QString &l : lines)
        l = l.trimmed();
    lines.removeAll(QString());
    lines.removeAll(kMarker);
    while (lines.size() > 3)
        lines.removeFirst();
    return lines.join(" / ");
}

}  // namespace

AuthShell::AuthShell() : shell_(std::make_unique<Shell>())
{
    // 64 random bits as 16 zero-padded hex digits, e.g. 255 gives "dravio-00000000000000ff", so
    // command output is unlikely to contain the prompt by chance.
    const quint64 n = QRandomGenerator::system()->generate64();
    token_ = QStringLiteral("dravio-%1").arg(n, 16, 16, QLatin1Char('0'));
}

AuthShell::~AuthShell() = default;

QString AuthShell::Prompt(int exitStatus) const
{
    return token_ + ':' + QString::number(exitStatus) + QStringLiteral(":input: ");
}

qsizetype AuthShell::findPrompt(const QString &text, int *status) const
{
    // The token is escaped and the first match counts: for "out\n<token>:1:input: " the status is
    // 1 and the result is 4, the prompt's start.
    const QRegularExpression re(QRegularExpression::escape(token_) + QStringLiteral(":(\\d+):input: "));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -1;
    if (status)
        *status = m.captured(1).toInt();
    return m.capturedStart();
}

int AuthShell::Run(const QString &line)
{
    output_.clear();
    // A closed shell gets nothing written: -1 at once, with empty output.
    if (!shell_->IsRunning())
        return -1;
    // Leftover output is dropped first, so an earlier prompt is not taken as this command's end.
    shell_->Poll();
    shell_->ReadAll();
    shell_->WriteLine(line);
    QElapsedTimer clock;
    clock.start();
    const int limit = commandLimitMs();
    for (;;) {
        const bool running = shell_->IsRunning();
        const QString pending = shell_->Result();
        int status = -1;
        const qsizetype at = findPrompt(pending, &status);
        if (at >= 0) {
            output_ = pending.left(at);
            shell_->ReadAll();
            return status;
        }
        // An ended or silent shell is closed, so every later Run returns -1 at once.
        if (!running || clock.elapsed() > limit) {
            output_ = pending;
            shell_->Close();
            return -1;
        }
        Globals::DoEvents(5);
    }
}

void AuthShell::Exit()
{
    if (shell_->IsRunning()) {
        shell_->ReadAll();
        shell_->WriteLine(QStringLiteral("exit"));
        QElapsedTimer clock;
        clock.start();
        const int limit = commandLimitMs();
        // The shell is closed after the limit even if bash has not ended.
        while (shell_->IsRunning() && clock.elapsed() <= limit)
            Globals::DoEvents(5);
    }
    shell_->Close();
}

namespace Globals {

QString SudoProgram = QStringLiteral("/usr/bin/sudo");

std::unique_ptr<AuthShell> NewAuthShell(const QString &password, QString *failure)
{
    std::unique_ptr<AuthShell> root(new AuthShell);
    Shell &sh = *root->shell_;
    sh.Canonical = true;
    sh.Backend = QStringLiteral("/bin/bash");
    sh.Mode = 2;
    // bash is started by sudo itself, so that nothing meant for sudo can
    // reach a shell; SUDO_PS1 gives it our prompt from its first line on.
    // No line editing (a tab in a line is no completion) and no history.
    const QString command = QStringLiteral("SUDO_PS1=") + Platform::ShellQuote(root->token_ + ":$?:input: ")
                            + QStringLiteral(" exec ") + Platform::ShellQuote(SudoProgram) + QStringLiteral(" -S -p ") + Platform::ShellQuote(kMarker)
                            + QStringLiteral(" -- /bin/bash --noprofile --norc --noediting +o history");
    // The token prompt means bash is running as root, whether sudo asked for the password or not.
    const auto ready = [&root](const QString &pending) { return root->findPrompt(pending, nullptr) >= 0; };
    const Seen seen = answerSudoOnce(sh, command, password, ready, Yield::Globals, 2);

    QString why;
    switch (seen) {
    case Seen::Done:
        break;
    // Marker here can only come from the wait after the answer: sudo asked again.
    case Seen::Marker:
        why = QStringLiteral("sudo refused the administrator password");
        break;
    case Seen::Ended:
        why = QStringLiteral("sudo ended without opening a root shell");
        if (const QString said = lastLines(sh.Result()); !said.isEmpty())
            why += QStringLiteral(" (") + said + ')';
        break;
    case Seen::TimedOut:
        // E.g. 30000 ms gives "30 seconds".
        why = QStringLiteral("sudo did not open a root shell within %1 seconds").arg(sudoLimitMs() / 1000.0);
        break;
    }
    if (why.isEmpty()) {
        sh.ReadAll();
        // Root's commands are found in the system's folders alone.
        if (root->Run(QStringLiteral("unalias -a && export PATH=") + Platform::SystemSearchPath()) != 0)
            why = QStringLiteral("the root shell did not answer");
    }
    if (!why.isEmpty()) {
        // On failure the half-open shell is closed and the AuthShell is freed with its unique_ptr.
        sh.Close();
        if (failure)
            *failure = why;
        return nullptr;
    }
    return root;
}

bool SudoWithoutPassword()
{
    Shell sh;
    sh.Mode = 1;
    // -n makes sudo fail instead of asking, and no password is ever written here.
    sh.Execute(QStringLiteral("exec ") + Platform::ShellQuote(SudoProgram) + QStringLiteral(" -n /usr/bin/true"));
    QElapsedTimer clock;
    clock.start();
    // Only Ended counts: a marker, which -n should not show, or the time limit gives false.
    if (waitSudo(sh, nullptr, Yield::None, 2, clock, sudoLimitMs()) != Seen::Ended) {
        sh.Close();
        return false;
    }
    return sh.ErrorCode() == 0;
}

bool SudoCheckPassword(const QString &password)
{
    Shell sh;
    sh.Canonical = true;
    sh.Mode = 2;
    // -k makes sudo ignore cached credentials, so the password itself is checked.
    const QString command = QStringLiteral("exec ") + Platform::ShellQuote(SudoProgram) + QStringLiteral(" -S -k -p ") + Platform::ShellQuote(kMarker)
                            + QStringLiteral(" /usr/bin/true");
    // A refused password shows the marker again; that, or the time limit, gives false after the
    // shell is closed.
    if (answerSudoOnce(sh, command, password, nullptr, Yield::App, 2) != Seen::Ended) {
        sh.Close();
        return false;
    }
    return sh.ErrorCode() == 0;
}

}  // namespace Globals
