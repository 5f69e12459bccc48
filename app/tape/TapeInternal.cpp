#include "tape/TapeInternal.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <cstdio>
#include <unistd.h>

namespace TapeControl {

bool IsTapeDeviceName(const QString &device)
{
    static const QRegularExpression re(QStringLiteral("^ntape\\d+$"));
    return re.match(device).hasMatch();
}

QString ShellArg(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:+-]+$"));
    return plain.match(text).hasMatch() ? text : Platform::ShellQuote(text);
}

namespace {
QuitHook &quitHook()
{
    static QuitHook hook;
    return hook;
}
}  // namespace

void SetQuitHook(QuitHook hook) { quitHook() = std::move(hook); }

void QuitApplication(int exitCode)
{
    if (quitHook()) {
        quitHook()(exitCode);
        return;
    }
    // The reason is on a please-wait dialog whose only button is "Quit";
    // wait for the user to press it, then end the process at once: nothing
    // of the operation that failed may run on.
    while ((Globals::g_WstandbySheetShowing || Globals::g_WstandbyShowing) && Globals::myStandbySheetCancelVisible)
        App::DoEvents(25);
    Debug::Print(QStringLiteral("TapeControl: ending the application with exit code %1").arg(exitCode));
    std::fflush(nullptr);
    ::_exit(exitCode);
}

namespace Internal {

static void yieldOnce(int ms, Yield how)
{
    if (how == Yield::Globals)
        Globals::DoEvents(ms);
    else
        App::DoEvents(ms);
}

int WaitForShell(Shell &sh, int yieldMs, Yield how)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = Timing::Ms("COMMAND_LIMIT", 3600 * 1000);
    do {
        yieldOnce(yieldMs, how);
        if (!sh.IsRunning())
            return sh.ErrorCode();
    } while (clock.elapsed() <= limit);
    Debug::Print(QStringLiteral("TapeControl: a command ran longer than %1 seconds and was ended").arg(limit / 1000));
    sh.Close();
    return -1;
}

int RunAndWait(Shell &sh, const QString &commandLine, int yieldMs, Yield how)
{
    sh.Execute(commandLine);
    if (sh.Mode == 0)
        return sh.ErrorCode();
    return WaitForShell(sh, yieldMs, how);
}

void YieldTimes(int count, int ms, Yield how)
{
    for (int i = 0; i < count; ++i)
        yieldOnce(ms, how);
}

QString ReelCmd() { return '"' + Globals::reelcmdbin + '"'; }
QString ReelArm() { return '"' + Globals::reelarmbin + '"'; }
QString Qva() { return '"' + Globals::qvabin + '"'; }

bool ShowOrRefreshSheet(QWidget *parent)
{
    if (Globals::g_WstandbySheetShowing) {
        wStandbySheet::Get()->UpdateNow();
        return false;
    }
    wStandbySheet::Get()->ShowWithin(parent);
    return true;
}

void CloseSheetIfShowing()
{
    if (Globals::g_WstandbySheetShowing && wStandbySheet::Exists())
        wStandbySheet::Get()->Close();
}

bool ShowOrRefreshStandby()
{
    if (Globals::g_WstandbyShowing) {
        wStandby::Get()->UpdateNow();
        return false;
    }
    wStandby::Get()->Show();
    return true;
}

void CloseStandbyIfShowing()
{
    if (Globals::g_WstandbyShowing && wStandby::Exists())
        wStandby::Get()->Close();
}

}  // namespace Internal
}  // namespace TapeControl
