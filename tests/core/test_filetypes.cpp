// Which files and folders each declared type takes.
#include "core/FileTypes.h"

#include "Required.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool makeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// A type with extensions takes a file whose name ends in one of them (in
// any case), never a folder of such a name; the disk type takes the root
// of a mount only; no type takes an empty path, and an undeclared type
// takes nothing.
TEST(FileTypes, EachTypeTakesItsOwnKindOfItem)
{
    FileTypes::Init();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath("Photo.JPG"), jpgFolder = dir.filePath("folder.jpg"),
                  longer = dir.filePath("photo.jpgx"), bare = dir.filePath("jpg"), log = dir.filePath("run.log");
    for (const QString &f : {photo, longer, bare, log})
        ASSERT_TRUE(makeFile(f));
    ASSERT_TRUE(QDir().mkdir(jpgFolder));
    const FileType undeclared;
    const struct {
        const char *what;
        const FileType &type;
        QString path;
        bool matches;
    } cases[] = {
        {"extension in capitals", FileTypes::Jpeg(), photo, true},
        {"folder named like a photo", FileTypes::Jpeg(), jpgFolder, false},
        {"extension followed by more", FileTypes::Jpeg(), longer, false},
        {"the extension alone as a name", FileTypes::Jpeg(), bare, false},
        {"another type's extension", FileTypes::Jpeg(), log, false},
        {"empty path", FileTypes::Jpeg(), QString(), false},
        {"missing file", FileTypes::Jpeg(), dir.filePath("missing.jpg"), false},
        {"log file", FileTypes::TextLogfile(), log, true},
        {"undeclared type", undeclared, photo, false},
        {"root of a mount", FileTypes::Disk(), QStringLiteral("/"), true},
        {"folder within a mount", FileTypes::Disk(), dir.path(), false},
        {"file as a disk", FileTypes::Disk(), log, false},
        {"folder", FileTypes::Folder(), jpgFolder, true},
        {"file as a folder", FileTypes::Folder(), photo, false},
        {"any existing file", FileTypes::AnyFile(), photo, true},
        {"any missing file", FileTypes::AnyFile(), dir.filePath("missing"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.type.Matches(c.path), c.matches) << c.what << ": " << c.path.toStdString();
}

// The file dialogs' filters: the patterns of the type's extensions, every
// file for a type without any, nothing for an undeclared type.
TEST(FileTypes, FiltersListTheExtensions)
{
    FileTypes::Init();
    const FileType undeclared;
    const struct {
        const FileType &type;
        QString filter;
    } cases[] = {
        {FileTypes::TextLogfile(), "text/logfile (*.log)"},
        {FileTypes::Jpeg(), "image/jpeg (*.jfif *.jpe *.jpeg *.jpg)"},
        {FileTypes::Folder(), "special/folder (*)"},
        {undeclared, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.type.Filter().toStdString(), c.filter.toStdString());
}

// A file mounted onto a file is the root of that mount, and still no disk.
TEST(FileTypes, AFileMountedOnAFileIsNoDisk)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a mount namespace of the test's own";
    FileTypes::Init();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source.log"), target = dir.filePath("target.log");
    ASSERT_TRUE(makeFile(source) && makeFile(target));
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                    nullptr),
              0)
        << strerror(errno);
    EXPECT_FALSE(FileTypes::Disk().Matches(target));
    EXPECT_TRUE(FileTypes::TextLogfile().Matches(target));
    EXPECT_EQ(umount(QFile::encodeName(target).constData()), 0) << strerror(errno);
}

}  // namespace
