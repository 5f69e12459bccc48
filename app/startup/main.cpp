#include "core/App.h"
#include "core/FileTypes.h"
#include "startup/Startup.h"

#include <QTimer>

int main(int argc, char **argv)
{
    FileTypes::Init();
    App app(argc, argv);
    Startup::ConnectHooks();
    // The start-up runs once the event loop is running, as the Open event.
    QTimer::singleShot(0, &app, [&app] { app.Event_Open(); });
    return app.exec();
}
