#pragma once
// The application object and its start-up.
#include <QApplication>
#include <QString>

class QAction;

class App : public QApplication {
    Q_OBJECT
public:
    App(int &argc, char **argv);

    // The application object (the App accessor).
    static App *Instance();

    // Processes pending events (timers, repaints, button presses, sheet
    // answers) for about this many milliseconds; -1 yields once.  No guard
    // against re-entry: Globals::DoEvents adds that.
    static void DoEvents(int milliseconds);

    // The mouse cursor of the whole application.
    static void SetMouseCursor(const QCursor &cursor);
    static void RestoreMouseCursor();

    static constexpr int MajorVersion = 4;
    static constexpr int MinorVersion = 1;
    static constexpr int BugVersion = 6;
    static constexpr int StageCode = 3;   // 0 development, 1 alpha, 2 beta, 3 final
    static constexpr int NonReleaseVersion = 247;
    static QString ShortVersion() { return QStringLiteral("4.1.6"); }

    // The start-up sequence; runs once, from the event loop, right after it starts.
    void Event_Open();
};

// The menu item "Enable Debug" of the Help menu.
QAction *HelpEnableDebug();
