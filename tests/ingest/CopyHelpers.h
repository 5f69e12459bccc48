// Small checks shared by the copy runners' tests: byte paths, files that a
// shell made of a name it ran, what is mounted where, what a folder holds
// on disk, the summary sheet as a person sees it, and who owns what an
// ingest made.
#pragma once

#include "ui/dialogs/wRestoreSummary.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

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

// The regular files below folder (links not followed), each file once
// however many names it has, and the bytes they hold.
struct OnDisk {
    qint64 files = 0;
    qint64 bytes = 0;
};
inline OnDisk FilesOnDisk(const QString &folder)
{
    OnDisk d;
    QSet<quint64> seen;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (seen.contains(st.st_ino))
            continue;
        seen.insert(st.st_ino);
        ++d.files;
        d.bytes += st.st_size;
    }
    return d;
}

// The ingest summary sheet, shown within window and closed with its Close
// button: its "Volumes Read" count and its rows, the cells of each joined
// by " | ".
struct SummarySheet {
    QString volumesRead;
    QStringList rows;
};
inline SummarySheet ReadSummarySheet(QWidget *window)
{
    SummarySheet seen;
    wRestoreSummary::OnShown = [&](wRestoreSummary &s) {
        seen.volumesRead = s.Label2()->text() + " " + s.lTapeCount()->text();
        QTreeWidget *list = s.lbSummary();
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->topLevelItem(r)->text(c);
            seen.rows << cells.join(" | ");
        }
        s.PushButton1()->click();
    };
    wRestoreSummary::Get()->ShowModalWithin(window);
    wRestoreSummary::OnShown = nullptr;
    return seen;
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
