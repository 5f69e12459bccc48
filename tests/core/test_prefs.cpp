// The preferences file: reading odd lines, look-ups, rewrites.
#include "core/EasyPrefs.h"
#include "core/Globals.h"

#include "PrivateMounts.h"
#include "OpenDescriptors.h"
#include "Required.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", old); }

    QString path() const { return dir.path() + "/prefs.test"; }
    void write(const QByteArray &content)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray read()
    {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QByteArray old;
};

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// How many descriptors of the process are open on the file or folder at path.
int descriptorsOn(const QString &path)
{
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return -1;
    return dravio::test::DescriptorsOn(target);
}

TEST_F(PrefsTest, MissingFileIsCreatedEmptyAndLookupsGiveDefaults)
{
    // 0666 as asked for, less the umask.
    const mode_t oldMask = ::umask(0);
    EasyPrefs::InitPrefFile("prefs.test");
    ::umask(oldMask);
    ASSERT_TRUE(QFileInfo::exists(path()));
    EXPECT_EQ(QFileInfo(path()).size(), 0);
    EXPECT_EQ(modeOf(path()), 0666);
    EXPECT_EQ(EasyPrefs::GetPrefString("DeviceChecksum", "dflt"), "dflt");
    EXPECT_EQ(EasyPrefs::GetPrefNumber("n", 7), 7);
    Globals::LoadPrefs();
    EXPECT_TRUE(Globals::DeviceChecksum.isEmpty());
}

TEST_F(PrefsTest, OddLinesRoundTrip)
{
    write("DeviceChecksum=abc123\n"
          "noequals\n"
          "\n"
          "two=first=second\n"
          "empty=\n"
          "dup=one\n"
          "dup=two\n"
          "num=12.9\n"
          "neg=-3.7\n"
          "word=x12\n");
    EasyPrefs::InitPrefFile("prefs.test");
    EXPECT_EQ(EasyPrefs::GetPrefString("DeviceChecksum", ""), "abc123");
    EXPECT_EQ(EasyPrefs::GetPrefString("noequals", "d"), "");
    EXPECT_EQ(EasyPrefs::GetPrefString("", "d"), "");
    EXPECT_EQ(EasyPrefs::GetPrefString("two", ""), "first");
    EXPECT_EQ(EasyPrefs::GetPrefString("empty", "d"), "");
    EXPECT_EQ(EasyPrefs::GetPrefString("dup", ""), "one");
    EXPECT_EQ(EasyPrefs::GetPrefNumber("num", 0), 12);
    EXPECT_EQ(EasyPrefs::GetPrefNumber("neg", 0), -3);
    EXPECT_EQ(EasyPrefs::GetPrefNumber("word", 5), 0);
    EXPECT_EQ(EasyPrefs::GetPrefNumber("missing", 5), 5);

    EasyPrefs::SetPrefString("dup", "changed");
    EasyPrefs::SetPrefString("LibDrive0", "ntape1");
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(read(), QByteArray("DeviceChecksum=abc123\n"
                                 "noequals=\n"
                                 "=\n"
                                 "two=first\n"
                                 "empty=\n"
                                 "dup=changed\n"
                                 "dup=two\n"
                                 "num=12.9\n"
                                 "neg=-3.7\n"
                                 "word=x12\n"
                                 "LibDrive0=ntape1\n"));

    // What was written reads back the same.
    EasyPrefs::InitPrefFile("prefs.test");
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive0", ""), "ntape1");
    EXPECT_EQ(EasyPrefs::GetPrefString("dup", ""), "changed");
}

// The file always has a new file's mode under the user's umask: when it is
// created, and after every rewrite, whatever mode the old file had.
TEST_F(PrefsTest, CreatedAndRewrittenFileTakesANewFilesMode)
{
    const struct {
        mode_t umask;
        int before;   // mode of the old file; -1: no file yet
        int after;
    } cases[] = {
        {022, -1, 0644},
        {027, -1, 0640},
        {022, 0666, 0644},
        {077, 0666, 0600},
        {022, 0600, 0644},
        {0, 0644, 0666},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::asprintf("umask %03o, old mode %s", unsigned(c.umask),
                                       c.before < 0 ? "(none)" : qPrintable(QString::number(c.before, 8)))
                         .toStdString());
        QFile::remove(path());
        if (c.before >= 0) {
            write("DeviceChecksum=old\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode_t(c.before)), 0);
        }
        const mode_t oldMask = ::umask(c.umask);
        EasyPrefs::InitPrefFile("prefs.test");
        if (c.before < 0) {
            EXPECT_EQ(modeOf(path()), c.after);
        }
        EasyPrefs::SetPrefString("DeviceChecksum", "new");
        EasyPrefs::WritePrefsFile();
        ::umask(oldMask);
        EXPECT_EQ(modeOf(path()), c.after);
        EXPECT_EQ(read(), QByteArray("DeviceChecksum=new\n"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prefs.test"});   // no temporary file left
    }
}

// The file is open only while it is created, read or written; the folder
// stays held, once, also when the file is taken up again.
TEST_F(PrefsTest, OnlyTheFolderStaysOpen)
{
    EasyPrefs::InitPrefFile("prefs.test");   // creates the file
    ASSERT_TRUE(QFileInfo::exists(path()));
    EXPECT_EQ(descriptorsOn(dir.path()), 1);
    EXPECT_EQ(descriptorsOn(path()), 0);
    EasyPrefs::InitPrefFile("prefs.test");   // reads it
    EasyPrefs::SetPrefString("DeviceChecksum", "x");
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(read(), QByteArray("DeviceChecksum=x\n"));
    EXPECT_EQ(descriptorsOn(dir.path()), 1);
    EXPECT_EQ(descriptorsOn(path()), 0);
}

// A rewrite that the file system cannot hold leaves the old file whole and
// no new file behind; one that fits is written whole, also when an earlier
// call left errno at EINTR.
TEST_F(PrefsTest, ARewriteThatDoesNotFitLeavesTheOldFileWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system: root only";
    QString why;
    ASSERT_TRUE(dravio::test::EnterPrivateMounts(&why)) << why.toStdString();
    const QString small = dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mount("dravio-prefs", QFile::encodeName(small).constData(), "tmpfs", MS_NODEV | MS_NOSUID,
                      "size=64k"),
              0)
        << std::strerror(errno);
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{small};
    qputenv("XDG_CONFIG_HOME", small.toUtf8());
    const QString file = small + "/prefs.test";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("DeviceChecksum=old\n");
    }
    const auto content = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    EasyPrefs::InitPrefFile("prefs.test");
    EasyPrefs::SetPrefString("DeviceChecksum", QString(100 * 1024, 'x'));
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(content(), QByteArray("DeviceChecksum=old\n"));
    EXPECT_EQ(QDir(small).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.test"});

    EasyPrefs::SetPrefString("DeviceChecksum", "new");
    errno = EINTR;
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(content(), QByteArray("DeviceChecksum=new\n"));
    EXPECT_EQ(QDir(small).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.test"});
}

TEST_F(PrefsTest, LoadPrefsReadsTheChecksumAndLeavesAnEmptyLibraryAlone)
{
    write("DeviceChecksum=sum\nLibDrive0=ntape1\n");
    EasyPrefs::InitPrefFile("prefs.test");
    Globals::MyLibraries.clear();
    Libraries lib;
    lib.Device = "changer0";
    Globals::MyLibraries.append(lib);
    Globals::LoadPrefs();
    EXPECT_EQ(Globals::DeviceChecksum, "sum");
    EXPECT_TRUE(Globals::MyLibraries[0].Drives.isEmpty());

    // With drives already listed, each takes its stored device (default ntape0).
    Drives d;
    d.Device = "x";
    Globals::MyLibraries[0].Drives = {d, d};
    Globals::LoadPrefs();
    EXPECT_EQ(Globals::MyLibraries[0].Drives[0].Device, "ntape1");
    EXPECT_EQ(Globals::MyLibraries[0].Drives[1].Device, "ntape0");
    Globals::MyLibraries.clear();
    Globals::DeviceChecksum.clear();
}

// The file is read and written in the folder held at the start, whatever
// its path leads to by the time the preferences are saved: a folder moved
// aside, with another folder or a link put in its place, keeps the saved
// file, and the new one at the path gets nothing.
TEST_F(PrefsTest, SavedInTheFolderHeldAtTheStartWhateverItsPathLeadsToLater)
{
    const QString moved = dir.path() + " moved", elsewhere = dir.path() + " elsewhere";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link in its place" : "a folder in its place");
        write("DeviceChecksum=old\n");
        EasyPrefs::InitPrefFile("prefs.test");
        ASSERT_TRUE(QDir().rename(dir.path(), moved));
        if (link) {
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            ASSERT_TRUE(QFile::link(elsewhere, dir.path()));
        } else {
            ASSERT_TRUE(QDir().mkpath(dir.path()));
        }
        EasyPrefs::SetPrefString("DeviceChecksum", "new");
        EasyPrefs::WritePrefsFile();
        QFile saved(moved + "/prefs.test");
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QByteArray("DeviceChecksum=new\n"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Back as it was for the next case and the fixture's clean-up.
        if (link)
            ASSERT_TRUE(QFile::remove(dir.path()));
        else
            ASSERT_TRUE(QDir(dir.path()).removeRecursively());
        ASSERT_TRUE(QDir().rename(moved, dir.path()));
    }
    QDir(elsewhere).removeRecursively();
}

// Run as root, neither the preferences folder nor the file in it is
// reached through a link, whoever put it there: the settings of the
// folder or file it leads to are not read, and nothing is written there.
TEST_F(PrefsTest, AsRootALinkIsNeverFollowed)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "links are refused only to root";
    const QString elsewhere = dir.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QByteArray theirs = "DeviceChecksum=theirs\n";
    {
        QFile f(elsewhere + "/prefs.test");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(theirs), theirs.size());
    }
    const struct {
        const char *what;
        QString folder;   // XDG_CONFIG_HOME
        QString link;     // the link
        QString target;   // what it leads to
    } cases[] = {
        {"the folder is a link", dir.path() + "/linked", dir.path() + "/linked", elsewhere},
        {"the file is a link", dir.path(), path(), elsewhere + "/prefs.test"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QFile::link(c.target, c.link));
        qputenv("XDG_CONFIG_HOME", c.folder.toUtf8());
        EasyPrefs::InitPrefFile("prefs.test");
        EXPECT_EQ(EasyPrefs::GetPrefString("DeviceChecksum", "none").toStdString(), "none");
        EasyPrefs::SetPrefString("DeviceChecksum", "root's");
        EasyPrefs::WritePrefsFile();
        QFile f(elsewhere + "/prefs.test");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), theirs);
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"prefs.test"});
        QFile::remove(c.link);
    }
}

// The leading number of a value, cut toward zero: what follows the number
// (a unit, a lone point) is left out.
TEST(PrefsNumber, TheLeadingNumberIsTaken)
{
    const struct {
        const char *text;
        qint64 number;
    } cases[] = {
        {"12.9", 12}, {"-3.7", -3}, {"+4", 4}, {" 42 ", 42}, {"7.5 MB", 7}, {"9.25x", 9},
        {"5.", 5},    {"6.x", 6},   {"x12", 0}, {".", 0},    {".5", 0},   {"", 0},
        // Beyond what a whole number holds: the nearest that it does.
        {"9210000000000000000", std::numeric_limits<qint64>::max()},
        {"-9210000000000000000", std::numeric_limits<qint64>::min()},
        {"99999999999999999999.5", std::numeric_limits<qint64>::max()},
        {"-99999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EasyPrefs::LeadingNumber(QString::fromLatin1(c.text)), c.number) << c.text;
}

TEST(Records, CloneIsIndependent)
{
    Libraries lib;
    lib.DriveCount = 3;
    lib.SlotCount = 24;
    lib.SlotOffset = 1000;
    lib.IECount = 2;
    for (int i = 0; i < 3; ++i) {
        Drives d;
        d.Device = "ntape" + QString::number(i);
        lib.Drives.append(d);
    }
    Libraries c = lib.Clone();
    c.Drives[1].Device = "changed";
    EXPECT_EQ(lib.Drives[1].Device, "ntape1");
    EXPECT_EQ(c.Drives.size(), 3);
    EXPECT_EQ(c.SlotOffset, 1000);
    EXPECT_EQ(c.IECount, 2);
    EXPECT_TRUE(Libraries().Clone().Drives.isEmpty());
    Tapes t;
    EXPECT_EQ(t.tWarnings, 0);
    EXPECT_EQ(t.tErrors, 0);
}

}  // namespace
