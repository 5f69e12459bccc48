// How the application ends: by Quit, or by a signal that asks it to end
// (SIGTERM at a logout, SIGHUP, SIGINT, SIGQUIT, ...: ExitSignals), which
// takes the same way out; what it does once its event loop is over; how
// a start ends that Qt cannot carry through (a display it cannot open); and
// how a run ends whose display is lost.
#include "startup/Startup.h"

#include "core/Debug.h"
#include "core/ExitSignals.h"
#include "core/Globals.h"
#include "core/MenuBar.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "ingest/HeldFolder.h"
#include "ingest/wRestoreProgress.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

namespace Startup {

namespace {

int g_signal = 0;   // the signal that ends the run; 0: none
QPointer<QTimer> g_ending;

// Presses the Cancel button of a please-wait dialog that shows one, as a
// person would.
template <typename Standby>
void cancelWait()
{
    if (!Standby::Exists())
        return;
    Standby *wait = Standby::Get();
    // Visible only while its window shows too.
    if (wait->CancelButton()->isVisible())
        wait->CancelButton()->click();
}

// One pass of the end that a signal asked for.  What runs stops as after a
// confirmed abort, a wait is cancelled, a dialog that waits for an answer
// is closed without one; and once nothing runs inside the event loop (the
// ingests and the start-up run in nested loops of it), Quit, as the menu
// item does.
void endingPass()
{
    Globals::CancelOperation = true;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *progress = qobject_cast<wRestoreProgress *>(w))
            progress->StopForExit();
    cancelWait<wStandbySheet>();
    cancelWait<wStandby>();
    for (int i = 0; i < 16; ++i) {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || qobject_cast<wStandbySheet *>(dialog) || qobject_cast<wStandby *>(dialog)
            || !dialog->isVisible())
            break;
        dialog->reject();
        // A window that nothing but its own buttons closes (the summary, the
        // slot sheet: Escape does nothing there) closes all the same,
        // without an answer.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    if (QThread::currentThread()->loopLevel() <= 1)
        MainMenuBar::Instance()->Item(QStringLiteral("FileQuit"))->trigger();
}

void endOnSignal(int signal)
{
    Debug::Print(QStringLiteral("App: signal %1 (%2): the application ends as at Quit")
                     .arg(signal)
                     .arg(QString::fromLocal8Bit(::strsignal(signal))));
    if (g_signal != 0)
        return;
    g_signal = signal;
    g_ending = new QTimer(qApp);
    g_ending->setInterval(50);
    QObject::connect(g_ending.data(), &QTimer::timeout, qApp, endingPass);
    g_ending->start();
    endingPass();
}

// What Qt's messages went to before the start was guarded.
QtMessageHandler g_beforeGuard = nullptr;

// The display Qt was to open, as the environment names it, for a message
// (a character that is not printable shown as an escape).
QString displayNamed()
{
    const auto shown = [](const char *name) {
        QString text = QString::fromLatin1(name) + '=';
        for (const QChar c : qEnvironmentVariable(name))
            text += c.isPrint() ? QString(c) : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        return text;
    };
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && qgetenv("QT_QPA_PLATFORM") != "wayland")
        return shown("DISPLAY");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return QStringLiteral("of the Wayland connection judged at the start");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return shown("WAYLAND_DISPLAY");
    return QStringLiteral("(none is named: DISPLAY is not set)");
}

// Qt's messages while the application object is made.  Qt aborts the
// process once the handler of a fatal message returns: this one does not
// return, but ends the start the way a refused display does.
void guardedStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_beforeGuard(type, context, message);
        return;
    }
    std::fprintf(stderr, "marlox-dravio: Qt could not open the display %s: the application cannot start.\n",
                 displayNamed().toLocal8Bit().constData());
    std::fflush(nullptr);
    Platform::RemovePrivateTemp();
    ::_exit(2);
}

// The end of a run whose display is lost, from inside Qt's event
// processing, where Qt would end the process next: the end of the run
// without an event loop and without a window.  What runs stops (every
// command's process group ended, as an abort closes its shell), what root
// made in someone else's folder is given away, the end of the run follows
// (CleanUp), and the process ends: by the signal that asked for the end
// first, if one did, else with DisplayLostStatus.  Nothing here touches a
// window or processes events: every pass of the event loop would meet the
// broken connection again.
[[noreturn]] void endWithoutTheDisplay()
{
    std::fprintf(stderr, "marlox-dravio: the connection to the display %s is lost: the application ends.\n",
                 displayNamed().toLocal8Bit().constData());
    Debug::Print(QStringLiteral("App: the connection to the display is lost: the application ends as at Quit, "
                                "without its windows"));
    Shell::CloseAll();
    Ingest::RootMade::HandAll();
    CleanUp();
    std::fflush(nullptr);
    ::_exit(g_signal != 0 ? Ended(0) : DisplayLostStatus);
}

// Qt's messages once the application object is made.  Qt's X platform
// says "The X11 connection broke ..." when it finds its connection to the
// server broken (the server ended, or a client of it killed this one's
// connection, as xkill does) and then ends the process with exit(1): from
// its event processing on the main thread, or from Xlib's I/O error handler
// on the thread whose call found it.  This handler does not return there:
// on the main thread it ends the run itself; another thread it holds, as
// the end of the run may not run beside the main thread, which meets the
// broken connection at its next pass of the event loop.
void watchTheDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_beforeGuard(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
        return;
    if (::gettid() == ::getpid())
        endWithoutTheDisplay();
    for (;;)
        ::pause();
}

}  // namespace

void GuardTheStart() { g_beforeGuard = qInstallMessageHandler(guardedStart); }

void StartMade() { qInstallMessageHandler(watchTheDisplay); }

void EndOnSignals() { ExitSignals::Deliver(endOnSignal); }

int EndingSignal() { return g_signal; }

void CleanUp()
{
    delete g_ending.data();
    for (const QString &line : Globals::UnmountAtEnd())
        Debug::Print("App.Close: " + line);
    for (const QString &line : Platform::RemovePrivateTemp())
        Debug::Print("App.Close: " + line);
}

int Ended(int exitCode)
{
    if (g_signal == 0)
        return exitCode;
    // Ended as the signal asked: whoever started it learns so, as if the
    // signal had ended it.
    std::fflush(nullptr);
    // Its default action, and no core file: one that dumps core (SIGQUIT)
    // would leave root's memory in the folder the person started it in.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ExitSignals::Release();
    std::signal(g_signal, SIG_DFL);
    std::raise(g_signal);
    return 128 + g_signal;
}

}  // namespace Startup
