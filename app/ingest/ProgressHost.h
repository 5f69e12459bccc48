#pragma once
// What a main window keeps of the progress windows it launches: `wRestore`,
// the latest one, and the one-shot timer `tmCloseRestore` (1 ms) whose action
// closes a progress window once the event loop runs again.
//
// The main window does not need members of its own for this: Of(mainWindow)
// creates the host as a child of the main window on first use.
//
// A progress window that wants to be closed (its Close button, a runner that
// gives up) arms the timer through ArmClose with itself, so the firing closes
// that very window, also while wRestore does not hold it yet or holds an
// older one, and never touches a window that is gone.
#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

namespace Ingest {

class ProgressHost : public QObject {
    Q_OBJECT
public:
    static ProgressHost *Of(QWidget *mainWindow);

    // The progress window of the latest launch (none before the first).
    QPointer<QWidget> wRestore;
    QTimer *tmCloseRestore = nullptr;

    // Arms tmCloseRestore to close window (and wRestore when window is null).
    void ArmClose(QWidget *window);
    // The timer's action: closes the windows it was armed for, or wRestore,
    // each at most once, and only those that still exist.
    void tmCloseRestore_Action();

private:
    explicit ProgressHost(QWidget *mainWindow);
    QList<QPointer<QWidget>> toClose_;
};

}  // namespace Ingest
