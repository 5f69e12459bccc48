/*
 * Runs a tool command in a Shell and waits for it. Run switches a synchronous shell to
 * asynchronous mode for the Execute call, then awaitCommand repeatedly yields through
 * yieldUntilNews and asks IsRunning, closing the shell once the elapsed time passes the bound. The
 * Yield value picks Globals::DoEvents, App::DoEvents or a plain sleep. Globals::InEventLoop is the
 * state shared with Globals::DoEvents: a guarded wait sets it so that event handlers run during
 * the wait cannot start a nested one.
 */
#include "core/CommandWait.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace CommandWait {

int LimitMs() { return Timing::CommandLimitMs(); }

int LimitMs(const QString &commandLine)
{
    const QString only = qEnvironmentVariable("DRAVIO_TIME_COMMAND_LIMIT_FOR");
    // With the variable set, a command line the expression does not match gets 3600 * 1000 = 3 600
    // 000 ms instead of the COMMAND_LIMIT setting.
    if (!only.isEmpty() && !QRegularExpression(only).match(commandLine).hasMatch())
        return 3600 * 1000;
    return LimitMs();
}

namespace {
void yieldOnce(int ms, Yield how)
{
    switch (how) {
    case Yield::Guarded:
        Globals::DoEvents(ms);
        break;
    case Yield::Framework:
        App::DoEvents(ms);
        break;
    case Yield::None:
        // The minimum of 1 ms keeps a yield of 0 or less from spinning the loop without pausing.
        QThread::msleep(static_cast<unsigned long>(qMax(1, ms)));
        break;
    }
}

// Yields as yieldOnce does, cut short once the command in sh has written
// more or has ended.
void yieldUntilNews(Shell &sh, int ms, Yield how)
{
    switch (how) {
    case Yield::Guarded:
        if (Globals::InEventLoop) {
            // Inside another guarded yield: no events, as Globals::DoEvents.
            sh.WaitForNews(ms, false);
            break;
        }
        // Set for the length of the wait, so that a Globals::DoEvents reached from an event
        // handled here does nothing; cleared afterwards.
        Globals::InEventLoop = true;
        sh.WaitForNews(ms, true);
        Globals::InEventLoop = false;
        break;
    case Yield::Framework:
        sh.WaitForNews(ms, true);
        break;
    case Yield::None:
        sh.WaitForNews(qMax(1, ms), false);
        break;
    }
}

// Await; the log line of a command ended at the bound names it when given.
bool awaitCommand(Shell &sh, int yieldMs, Yield how, int limitMs, const QString &commandLine)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        yieldUntilNews(sh, yieldMs, how);
        if (!sh.IsRunning())
            return true;
        // The bound is checked only after each yield, so a command can overrun by up to one yield:
        // with limitMs 5000 and yieldMs 200 it is ended at the first look past 5000 ms, at most
        // about 5200 ms.
        if (limitMs >= 0 && clock.elapsed() > limitMs) {
            sh.Close();
            QString line = QStringLiteral("CommandWait: a command ran longer than %1 seconds and was ended")
                               .arg(limitMs / 1000.0);
            if (!commandLine.isEmpty())
                line += QStringLiteral(": ") + commandLine;
            Debug::Print(line);
            return false;
        }
    }
}
}  // namespace

bool Await(Shell &sh, int yieldMs, Yield how, int limitMs)
{
    return awaitCommand(sh, yieldMs, how, limitMs, QString());
}

int Run(Shell &sh, const QString &commandLine, int yieldMs, Yield how)
{
    return Run(sh, commandLine, yieldMs, how, LimitMs(commandLine));
}

int Run(Shell &sh, const QString &commandLine, int yieldMs, Yield how, int limitMs)
{
    // The mode is changed only around Execute and then restored, so the shell keeps its own
    // setting after this call.
    const int mode = sh.Mode;
    if (mode == 0)
        sh.Mode = 1;
    sh.Execute(commandLine);
    sh.Mode = mode;
    return awaitCommand(sh, yieldMs, how, limitMs, commandLine) ? sh.ErrorCode() : -1;
}

void YieldTimes(int count, int ms, Yield how)
{
    for (int i = 0; i < count; ++i)
        yieldOnce(ms, how);
}

QString NormaliseLineEnds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

}  // namespace CommandWait
