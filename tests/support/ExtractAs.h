#pragma once
// A tape's contents are never extracted as root: when the tests run as root,
// the application extracts as the owner of the destination folder.  These
// give a destination to an ordinary account (nobody) and say what the TAR
// launch then puts before the TAR program.
#include <QFile>
#include <QString>

#include <filesystem>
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
// destination that GiveToExtractor has handled.
inline QString ExtractorPrefix()
{
    return ::geteuid() == 0 ? QStringLiteral("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- ")
                            : QString();
}

}  // namespace dravio::test
