// Test entry for the suites that need the application object: runs
// GoogleTest inside a real App on the offscreen platform.
//
// The process gets a system root of its own (DRAVIO_ROOT, unless one is
// set), decided on before any test runs, as the start-up does: the
// application's code in it, and every program it starts, never reaches the
// machine's real system folders, whatever a test sets or unsets later.
#include "core/App.h"
#include "core/Platform.h"

#include "TrustedRoot.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    dravio::test::TrustedRoot processRoot;
    if (qgetenv("DRAVIO_ROOT").isEmpty() && processRoot.isValid())
        qputenv("DRAVIO_ROOT", processRoot.path().toUtf8());
    if (QString why; !Platform::DecideRoot(&why))
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
