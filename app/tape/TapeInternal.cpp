#include "tape/TapeInternal.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "tape/TapeControl.h"

#include <QRegularExpression>
#include <cstdio>
#include <unistd.h>

namespace TapeControl {

bool IsTapeDeviceName(const QString &device)
{
    static const QRegularExpression re(QStringLiteral("^ntape\\d+$"));
    return re.match(device).hasMatch();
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
    // What the end of the process would do, which _exit skips: the private
    // temporary folder goes (never across a mount).
    for (const QString &line : Platform::RemovePrivateTemp())
        Debug::Print(QStringLiteral("TapeControl: ") + line);
    std::fflush(nullptr);
    ::_exit(exitCode);
}

namespace Internal {

QString ReelCmd() { return Platform::ShellQuote(Globals::reelcmdbin); }
QString ReelArm() { return Platform::ShellQuote(Globals::reelarmbin); }
QString Qva() { return Platform::ShellQuote(Globals::qvabin); }
QString ReelCmdOn(const QString &device) { return ReelCmd() + " -f " + Platform::ShellQuote(device); }

}  // namespace Internal
}  // namespace TapeControl
