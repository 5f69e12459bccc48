// Small checks shared by the copy runners' tests: byte paths, files that a
// shell made of a name it ran, what is mounted where, and who owns what an
// ingest made.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

// Runs script in /bin/sh as the account uid (with gid, no other group),
// args after "sh"; its exit status (-1 when it did not end within a minute)
// and its output in *output.
inline int AsAccount(uid_t uid, gid_t gid, const QString &script, const QStringList &args = {},
                     QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/setpriv"),
            QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"), script, QStringLiteral("sh")}
                + args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// What the account can do with what an ingest put into its folder: list
// it all, and remove it all (the folder stays, empty).  0 when it could.
inline int AccountListsAndRemoves(uid_t uid, gid_t gid, const QString &folder, QString *output)
{
    return AsAccount(uid, gid,
                     QStringLiteral("cd -- \"$1\" && ls -laR . > /dev/null && find . -mindepth 1 -depth -delete && "
                                    "[ -z \"$(ls -A)\" ]"),
                     {folder}, output);
}

// A copy of program in folder (made, like the folders above it up to
// `open`, readable and searchable by all), which any account may run
// wherever the clone lies; its path.
inline QString ProgramForAccounts(const QString &program, const QString &open, const QString &folder)
{
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther;
    QDir().mkpath(folder);
    for (QString at = folder; at.startsWith(open) && at.size() >= open.size(); at = QFileInfo(at).path())
        QFile::setPermissions(at, all);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    QFile::remove(copy);
    if (!QFile::copy(program, copy) || !QFile::setPermissions(copy, all))
        return QString();
    return copy;
}

}  // namespace CopyTest
