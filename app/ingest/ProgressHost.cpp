/*
 * Keeps one ProgressHost per main window as its direct child: Of finds it again on later calls and
 * creates it on the first. ArmClose queues windows and restarts the single-shot timer, and the
 * timer's action closes the queued windows, or wRestore when none was queued.
 */
#include "ingest/ProgressHost.h"

#include "core/Platform.h"

#include <QTimer>
#include <QWidget>

namespace Ingest {

ProgressHost *ProgressHost::Of(QWidget *mainWindow)
{
    if (!mainWindow)
        return nullptr;
    if (auto *host = mainWindow->findChild<ProgressHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new ProgressHost(mainWindow);
}

ProgressHost::ProgressHost(QWidget *mainWindow) : QObject(mainWindow)
{
    setObjectName(QStringLiteral("ProgressHost"));
    tmCloseRestore = new QTimer(this);
    tmCloseRestore->setObjectName(QStringLiteral("tmCloseRestore"));
    tmCloseRestore->setSingleShot(true);
    tmCloseRestore->setInterval(Timing::Ms("CLOSE_RESTORE", 1));
    connect(tmCloseRestore, &QTimer::timeout, this, &ProgressHost::tmCloseRestore_Action);
}

void ProgressHost::ArmClose(QWidget *window)
{
    // Duplicates are skipped and a null window queues nothing, so a firing with an empty queue
    // falls back to wRestore.
    if (window && !toClose_.contains(window))
        toClose_.append(window);
    tmCloseRestore->start();
}

void ProgressHost::tmCloseRestore_Action()
{
    QList<QPointer<QWidget>> windows;
    windows.swap(toClose_);
    if (windows.isEmpty())
        windows.append(wRestore);
    for (const QPointer<QWidget> &w : windows)
        if (w)
            w->close();
    tmCloseRestore->stop();
}

}  // namespace Ingest
