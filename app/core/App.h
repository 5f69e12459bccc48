#pragma once
// The application object.
#include "core/Version.h"

#include <QApplication>
#include <QString>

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

    // The version data given to the application object (core/Version.h).
    static constexpr int MajorVersion = Version::Major;
    static constexpr int MinorVersion = Version::Minor;
    static constexpr int BugVersion = Version::Bug;
    static constexpr int StageCode = Version::StageCode;   // 0 development, 1 alpha, 2 beta, 3 final
    static constexpr int NonReleaseVersion = Version::NonRelease;
    static QString ShortVersion() { return QString::fromLatin1(Version::Short); }

    // The handler of the application's Open event: the start-up sequence,
    // run once, from the event loop, right after it starts.  It reaches
    // every folder of the application, so it is defined by the start-up
    // (app/startup/Startup.cpp), which lies above all of them; nothing in
    // core calls it.
    void Event_Open();
};
