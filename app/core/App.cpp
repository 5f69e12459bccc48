#include "core/App.h"

#include <QCursor>
#include <QEventLoop>
#include <QTimer>

App::App(int &argc, char **argv) : QApplication(argc, argv)
{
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
