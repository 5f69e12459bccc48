#pragma once
// A mount namespace of the test's own.  As root the application finds
// `mount` and `df` only through the fixed search path of root's commands,
// so a test cannot hand it a `mount` of its own; it sees the mounts of its
// namespace instead.  Other tests mount LTFS volumes meanwhile, which would
// stop a start-up; in a namespace of its own a test sees none of them, and
// what it mounts there (bind mounts over system files included) reaches no
// one else and is gone with the test's processes.
#include "core/Platform.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace dravio::test {

// The mount points of the LTFS volumes (a file system whose source begins
// with "ltfs") in the calling thread's mount view.
inline QStringList LtfsMounts()
{
    QStringList points;
    for (const Platform::Mount &m : Platform::MountedFileSystems())
        if (m.source.startsWith(QLatin1String("ltfs")))
            points << m.mountPoint;
    return points;
}

// Puts the calling thread, and every process it starts from then on, in a
// mount namespace of its own in which no LTFS volume (a file system whose
// source begins with "ltfs") is mounted.  Needs root; the reason in *why
// when it cannot be done.
inline bool EnterPrivateMounts(QString *why = nullptr)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (why)
            *why = QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    for (const QString &point : LtfsMounts())
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    return true;
}

}  // namespace dravio::test
