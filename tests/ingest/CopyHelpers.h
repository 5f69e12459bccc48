// Small checks shared by the copy runners' tests: byte paths, files that a
// shell made of a name it ran, what is mounted where, and who owns what an
// ingest made.
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace CopyTest {

// A path as the fixtures (and the kernel) take it.
inline std::string Native(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Files named INJECTED-... anywhere below folder: a shell ran a name.
inline QStringList Injected(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {"INJECTED*"}, QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The file system type mounted at path; empty when nothing is.
inline QString MountedType(const QString &path)
{
    QFile f("/proc/self/mounts");
    const QString want = QFileInfo(path).canonicalFilePath();
    if (want.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QStringList w = line.split(' ');
        if (w.size() > 2) {
            QString mp = w[1];
            mp.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
            if (mp == want)
                return w[0];
        }
    }
    return QString();
}

// Everything below folder (not folder itself, links not followed) that
// does not belong to uid, as "path (uid N)"; empty when all of it does.
inline QStringList NotOwnedBy(const QString &folder, uid_t uid)
{
    namespace fs = std::filesystem;
    QStringList wrong;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Native(folder), ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != uid)
            wrong << QFile::decodeName(it->path().c_str()) + QStringLiteral(" (uid %1)").arg(st.st_uid);
    }
    if (ec)
        wrong << QStringLiteral("cannot walk ") + folder;
    return wrong;
}

}  // namespace CopyTest
