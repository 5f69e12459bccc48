#pragma once
// The settings a test gives a stand-in (tests/standins) that the
// application starts.  Run as root, the application hands its children
// only the environment it allows (Platform::ChildEnvironment): a test's
// setting in the environment (REEL_CHANGER, DRAVIO_LTFS_VOLUME,
// REELARM_MAGAZINE, ...) reaches the stand-ins the test itself runs, never
// those the application runs.  A stand-in takes a setting that its
// environment lacks from the file beside the path it was started by, named
// like it with ".settings" appended (one NAME=value a line).  This keeps
// that file for a stand-in placed in a folder of the test's own: what is
// set before the stand-in is placed is written once it is.  A setting may
// carry a login (REEL_CHANGER): the file is its owner's alone (0600) from
// the moment it is made.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

namespace dravio::test {

class StandinSettings {
public:
    StandinSettings() = default;
    // For the stand-in at `path` (placed there by the test).
    explicit StandinSettings(const QString &path) { At(path); }

    // Links `target` as folder/name and keeps the settings of that link;
    // answers the link's path, empty when it could not be made.
    QString Link(const QString &folder, const QString &name, const QString &target)
    {
        const QString path = QDir(folder).filePath(name);
        QFile::remove(path);
        if (!QDir().mkpath(folder) || !QFile::link(target, path))
            return QString();
        At(path);
        return path;
    }
    // Keeps the settings of the stand-in at `path`.
    void At(const QString &path)
    {
        path_ = path;
        write();
    }
    QString Path() const { return path_; }

    void Set(const QByteArray &name, const QByteArray &value)
    {
        Unset(name);
        values_.append({name, value});
        write();
    }
    void Unset(const QByteArray &name)
    {
        values_.removeIf([&](const QPair<QByteArray, QByteArray> &v) { return v.first == name; });
        write();
    }

private:
    void write() const
    {
        if (path_.isEmpty())
            return;
        QByteArray text;
        for (const auto &[name, value] : values_)
            text += name + '=' + value + '\n';
        QFile f(path_ + ".settings");
        const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate, own) && f.setPermissions(own))
            f.write(text);
    }

    QString path_;
    QList<QPair<QByteArray, QByteArray>> values_;
};

}  // namespace dravio::test
