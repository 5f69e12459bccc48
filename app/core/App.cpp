#include "core/App.h"

#include <QCursor>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>

App::App(int &argc, char **argv) : QApplication(argc, argv)
{
    // One allocator arena, the main thread's, for every thread.  The raster
    // paint engine fills on threads of a pool that come and go, and the
    // output readers read on threads of their own; each would draw on an
    // arena of its own, and over millions of lines and repaints the free
    // pieces left in those arenas add up to megabytes held (the progress
    // window's memory grew with its status lines).  Those threads allocate
    // little, so sharing the one arena costs no speed.
    ::mallopt(M_ARENA_MAX, 1);
    // No display name of its own: the platform would append one to every
    // window title that does not end in it ("... - Operation Status —
    // Marlox Dravio").  The titles name the application themselves.
    setApplicationName(QStringLiteral("Marlox Dravio"));
    setApplicationVersion(ShortVersion());
    setOrganizationDomain(QStringLiteral("marlox.com"));
}

App *App::Instance() { return qobject_cast<App *>(QCoreApplication::instance()); }

void App::DoEvents(int milliseconds)
{
    if (milliseconds < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void App::SetMouseCursor(const QCursor &cursor)
{
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(cursor);
    else
        QGuiApplication::setOverrideCursor(cursor);
}

void App::RestoreMouseCursor()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}
