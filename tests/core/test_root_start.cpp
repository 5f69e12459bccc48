// The real executable started as root by a caller whose environment names
// a system root on a disk mounted for another account: refused, and
// nothing from it runs.
#include "core/Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstalledRoot.h"
#include "QtWait.h"
#include "Required.h"

using dravio::test::InstalledRoot;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &text, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(text) == text.size() && f.setPermissions(mode);
}

// A folder of another account's (nobody's), as a caller's environment may
// name one: what the test puts there belongs to that account.
class Theirs {
public:
    bool isValid() const { return dir_.isValid(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // A copy of the library `file` in `folder` (below this one).
    bool plant(const QString &file, const QString &folder) const
    {
        return QDir().mkpath(filePath(folder))
               && QFile::copy(file, filePath(folder) + '/' + QFileInfo(file).fileName());
    }
    // Gives everything in it to the account; the account may then note
    // what it likes there, and root may still read it.
    bool giveAway() const
    {
        bool ok = ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) == 0;
        QDirIterator it(dir_.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList all{dir_.path()};
        while (it.hasNext())
            all << it.next();
        for (const QString &path : all)
            ok = ok && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
        return ok;
    }

private:
    // No blank in its path: LD_PRELOAD takes blanks as separators.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/theirs.XXXXXX")};
};

// Each start of these tests is root's.
class RootStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "these are starts as root";
        ASSERT_TRUE(home.Install());
        ASSERT_TRUE(theirs.isValid());
    }

    InstalledRoot home;
    Theirs theirs;
};

// A disk mounted for an account below /media (as a desktop's automounter
// does), with folders that all say root: as DRAVIO_ROOT it is refused at
// start, and its LTFS tool never runs.
TEST_F(RootStart, ASystemRootOnAnAccountsDiskIsRefused)
{
    if (!QFileInfo(QStringLiteral("/media")).isDir())
        DRAVIO_SKIP_UNLESS_CI << "this machine has no /media";
    // In the test's own mount view (InstalledRoot::Install): a /media of its
    // own, and the account's disk in it, laid out as installed.
    const QString disk = QStringLiteral("/media/someone/DISK");
    ASSERT_EQ(::mount("dravio-media", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_EQ(::mount(QFile::encodeName(home.Path()).constData(), QFile::encodeName(disk).constData(), nullptr,
                      MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    const QString calls = theirs.filePath("ltfs.calls");
    ASSERT_TRUE(writeFile(disk + "/usr/local/bin/ltfs",
                          "#!/bin/sh\necho \"$@\" >> '" + calls.toUtf8() + "'\necho 'LTFS version 2.4.0'\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    for (const QString &folder : {"/usr", "/usr/local", "/usr/local/bin"})
        ASSERT_EQ(::chmod(QFile::encodeName(disk + folder).constData(), 0755), 0);

    const QString why = disk + " lies on a file system that is mounted on " + disk
                        + ", below /media, where a desktop mounts the disks of an account, not on one that root "
                          "mounted from the system itself";
    QProcessEnvironment env = home.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("DRAVIO_ROOT", disk);
    QString err;
    EXPECT_EQ(InstalledRoot::ProbeStart(env, &err, 60000), 2) << err.toStdString();
    EXPECT_TRUE(err.startsWith("marlox-dravio: DRAVIO_ROOT=" + disk + " is refused: " + why + ".")) << err.toStdString();
    EXPECT_FALSE(err.contains("startup:")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(calls));

    // The same rule for every item root runs from the system folders.
    EXPECT_EQ(Platform::UnsoundFile(disk + "/usr/local/bin/ltfs"), why);
    EXPECT_EQ(Platform::UnsoundFile(home.Path() + "/usr/local/bin/ltfs"), "");
}

}  // namespace
