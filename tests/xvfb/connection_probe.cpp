// Makes Qt connect to its display as the application does, then asks what
// the application asks of that connection, run as root, before any window
// (RootEnvironment::ConnectionAllowed): exit status 0 when it may show its
// windows there, else 2 with the reason on standard error.
#include "core/RootEnvironment.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QString why;
    if (!RootEnvironment::ConnectionAllowed(&why)) {
        std::fprintf(stderr, "connection-probe: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    return 0;
}
