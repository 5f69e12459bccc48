#include "core/App.h"
#include "core/ExitSignals.h"
#include "core/FileTypes.h"
#include "core/Platform.h"
#include "core/RootEnvironment.h"
#include "startup/Startup.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Run as root, nothing of the environment it was started with but what
    // it needs reaches Qt or any library: rebuilt before anything reads it.
    if (QString why; !RootEnvironment::Rebuild(argv, &why)) {
        std::fprintf(stderr, "marlox-dravio: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    // The system folders are moved only to a place no one else can change;
    // where they are is decided once, here.
    if (QString why; !Platform::DecideRoot(&why)) {
        std::fprintf(stderr, "marlox-dravio: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    // Run as root, its windows go only to a display of root's or of the
    // account that started it: judged in the runtime folder it was started
    // with, before that is replaced below.
    if (QString why; !RootEnvironment::DisplayAllowed(&why)) {
        std::fprintf(stderr, "marlox-dravio: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    // Run as root, the application's own folders are root's: decided here,
    // before the application object makes Qt's folders from them.
    Platform::DecideFolders();
    // A logout, a hang-up, Ctrl-C, Ctrl-\ or any other signal that asks the
    // process to end ends the application as Quit does.
    ExitSignals::Catch();
    FileTypes::Init();
    // A display that passed the check above but that Qt cannot open (a
    // screen the server does not have, a server at its limit of clients)
    // ends the start as a refused one does, leaving nothing behind.
    Startup::GuardTheStart();
    App app(argc, argv);
    Startup::StartMade();
    // The connection Qt made is the one judged above; its own server's
    // credentials decide, before any window.
    if (QString why; !RootEnvironment::ConnectionAllowed(&why)) {
        std::fprintf(stderr, "marlox-dravio: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    Startup::ConnectHooks();
    Startup::EndOnSignals();
    // The start-up runs once the event loop is running, as the Open event.
    QTimer::singleShot(0, &app, [&app] { app.Event_Open(); });
    const int code = app.exec();
    Startup::CleanUp();
    return Startup::Ended(code);
}
