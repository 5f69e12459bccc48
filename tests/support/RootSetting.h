#pragma once
// DRAVIO_ROOT for the time of one test in a process that hosts the
// application's code: set, and decided on as the start-up does; at the end
// the previous setting is back and decided on again.  A process that has had
// a root never turns to the real system folders (the test main gives every
// test process one of its own), so putting back "unset" keeps the last root.
#include "core/Platform.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace dravio::test {

class RootSetting {
public:
    explicit RootSetting(const QString &root) : old_(qgetenv("DRAVIO_ROOT"))
    {
        qputenv("DRAVIO_ROOT", root.toUtf8());
        Platform::DecideRoot();
    }
    ~RootSetting()
    {
        if (old_.isEmpty())
            qunsetenv("DRAVIO_ROOT");
        else
            qputenv("DRAVIO_ROOT", old_);
        Platform::DecideRoot();
    }
    RootSetting(const RootSetting &) = delete;
    RootSetting &operator=(const RootSetting &) = delete;

private:
    QByteArray old_;
};

}  // namespace dravio::test
