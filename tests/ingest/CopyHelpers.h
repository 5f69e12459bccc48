// Small checks shared by the copy runners' tests: byte paths, files that a
// shell made of a name it ran, and what is mounted where.
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <string>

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

}  // namespace CopyTest
