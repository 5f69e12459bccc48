#pragma once
// A tape's contents are never extracted as root: when the tests run as root,
// the application extracts as the owner of the destination folder.  These
// give a destination to an ordinary account (nobody) and say what the TAR
// launch then puts before the TAR program.
#include <QFile>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace dravio::test {

constexpr unsigned kExtractUid = 65534;   // nobody
constexpr unsigned kExtractGid = 65534;   // nogroup, nobody's own group

// Makes the folder and everything in it nobody's when the tests run as
// root; true when done (or nothing to do).
inline bool GiveToExtractor(const QString &folder)
{
    if (::geteuid() != 0)
        return true;
    const std::string top = QFile::encodeName(folder).toStdString();
    bool ok = ::lchown(top.c_str(), kExtractUid, kExtractGid) == 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ok = ::lchown(it->path().c_str(), kExtractUid, kExtractGid) == 0 && ok;
    return ok && !ec;
}

// What stands before the TAR program in the launch's TAR command for a
// destination that GiveToExtractor has handled: as root, a fresh
// environment with the fixed search path, nobody's home and this process's
// locale variables, then the change to nobody.
inline QString ExtractorPrefix()
{
    if (::geteuid() != 0)
        return QString();
    const passwd *pw = ::getpwuid(kExtractUid);
    QString env = QStringLiteral("/usr/bin/env -i PATH='/usr/sbin:/usr/bin:/sbin:/bin' HOME='")
                  + QFile::decodeName(pw ? pw->pw_dir : "") + QStringLiteral("'");
    QStringList names;
    for (char **e = environ; *e; ++e) {
        const QString name = QString::fromLocal8Bit(*e).section('=', 0, 0);
        if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_"))
            names << name;
    }
    names.sort();
    for (const QString &name : names)
        env += ' ' + name + "='" + qEnvironmentVariable(name.toLocal8Bit().constData()).replace("'", "'\\''") + "'";
    return env + QStringLiteral(" /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- ");
}

}  // namespace dravio::test
