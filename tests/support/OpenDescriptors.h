#pragma once
// The descriptors open in this process, as /proc/self/fd lists them.  The
// listing holds one of its own while it reads, on every call alike, so two
// lists taken this way compare.
#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace dravio::test {

inline QStringList OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// The entry of descriptor fd (one of OpenDescriptors) in /proc/self/fd.
inline QString DescriptorEntry(const QString &fd) { return QStringLiteral("/proc/self/fd/") + fd; }

// What the entry of descriptor fd names (its link's text: a path,
// "pipe:[...]", "anon_inode:[eventfd]", ...); empty when fd is not open.
inline QByteArray DescriptorLink(const QString &fd)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(DescriptorEntry(fd)).constData(), buf, sizeof buf);
    return n < 0 ? QByteArray() : QByteArray(buf, int(n));
}

// How many open descriptors are on the file or folder `of` (the same device
// and inode).
inline int DescriptorsOn(const struct stat &of)
{
    int n = 0;
    for (const QString &fd : OpenDescriptors()) {
        struct stat st {};
        if (::stat(QFile::encodeName(DescriptorEntry(fd)).constData(), &st) == 0 && st.st_dev == of.st_dev
            && st.st_ino == of.st_ino)
            ++n;
    }
    return n;
}

}  // namespace dravio::test
