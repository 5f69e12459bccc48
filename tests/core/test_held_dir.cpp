// A folder that the application made for itself is removed by what it is,
// not by its name: from the folder it was made in, and only while its name
// there still leads to it.  A folder is opened or made by one name inside a
// held folder, never by a path through it, and a folder made is held only
// when what stands at its name is the one made: new, this process's own,
// with mode 0700.
#include "Required.h"
#include "core/HeldDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(HeldDir, AFolderIsRemovedOnlyWhereItWasMadeWhileItsNameLeadsToIt)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const HeldDir::Folder parent = HeldDir::Folder::Open(tmp.path());
    ASSERT_TRUE(parent.IsHeld());
    static const HeldDir::Folder notHeld;
    const QString at = tmp.filePath("made"), moved = tmp.filePath("moved");
    const auto move = [&] { return std::rename(QFile::encodeName(at), QFile::encodeName(moved)) == 0; };
    const struct {
        const char *what;
        std::function<bool()> meanwhile;   // between making and removing
        bool byPath;                       // held again by its path: no name in the parent
        bool fromParent;                   // else from a folder not held
        bool closed;                       // no longer held: its inode number may be another's by now
        bool removed;
    } cases[] = {
        {"as it was made", nullptr, false, true, false, true},
        {"moved away", move, false, true, false, false},
        {"moved away, another folder made at its name", [&] { return move() && QDir().mkdir(at); }, false, true, false,
         false},
        {"held by its path", nullptr, true, true, false, false},
        {"from a folder not held", nullptr, false, false, false, false},
        {"no longer held", nullptr, false, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HeldDir::Folder made = HeldDir::Folder::MakeIn(parent, "made");
        ASSERT_TRUE(made.IsHeld());
        if (c.byPath)
            made = HeldDir::Folder::Open(at);
        ASSERT_TRUE(made.IsHeld());
        if (c.meanwhile) {
            ASSERT_TRUE(c.meanwhile());
        }
        if (c.closed)
            made.Close();

        EXPECT_EQ(HeldDir::Folder::RemoveIn(c.fromParent ? parent : notHeld, made), c.removed);
        // The folder made: gone, or still where it was moved to.
        struct stat st {};
        const bool stays = ::stat(QFile::encodeName(c.meanwhile ? moved : at).constData(), &st) == 0
                           && st.st_ino == made.Inode() && st.st_dev == made.Device();
        EXPECT_EQ(stays, !c.removed);
        ASSERT_TRUE(QDir(at).removeRecursively() && QDir(moved).removeRecursively());
    }
}

std::string text(const QString &s) { return s.toStdString(); }

// Only one name inside a held folder is opened or made: not a path through
// it, not the folder itself or the one above, and nothing in a folder not
// held; each is refused before anything is looked up.
TEST(HeldDir, OnlyOneNameInsideAHeldFolderIsOpenedOrMade)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("sub/inner")));
    const HeldDir::Folder held = HeldDir::Folder::Open(tmp.filePath("sub"));
    ASSERT_TRUE(held.IsHeld());
    const HeldDir::Folder notHeld = HeldDir::Folder::Open(tmp.filePath("missing"));
    ASSERT_FALSE(notHeld.IsHeld());
    const struct {
        const char *name;
        bool inHeld;   // else in the folder not held
    } cases[] = {
        {"", true}, {".", true}, {"..", true}, {"inner/", true}, {"../sub/inner", true}, {"inner", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        const HeldDir::Folder &parent = c.inHeld ? held : notHeld;
        const QString path = (c.inHeld ? tmp.filePath("sub") : tmp.filePath("missing")) + '/' + c.name;
        QString why;
        EXPECT_FALSE(HeldDir::Folder::OpenIn(parent, c.name, &why).IsHeld());
        EXPECT_EQ(text(why), text(path + " cannot be opened."));
        bool existed = true;
        EXPECT_FALSE(HeldDir::Folder::MakeIn(parent, c.name, &why, &existed).IsHeld());
        EXPECT_FALSE(existed);
        EXPECT_EQ(text(why), text("The folder " + path + " cannot be made."));
    }
    EXPECT_EQ(QDir(tmp.filePath("sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' '),
              "inner");
}

// Opening tells why a folder is not held, and says nothing when it is; a
// descriptor taken over is held only when it is a folder.  A folder held
// is reached again through /proc, one not held by no path at all.
TEST(HeldDir, OpeningTellsWhyAFolderIsNotHeld)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("sub")));
    const QString untouched = "untouched";
    QString why = untouched;
    HeldDir::Folder top = HeldDir::Folder::Open(tmp.path(), &why);
    ASSERT_TRUE(top.IsHeld());
    EXPECT_EQ(text(why), text(untouched));
    EXPECT_TRUE(HeldDir::Folder::OpenIn(top, "sub", &why).IsHeld());
    EXPECT_EQ(text(why), text(untouched));

    const std::string missing = std::strerror(ENOENT);
    EXPECT_FALSE(HeldDir::Folder::Open(tmp.filePath("missing"), &why).IsHeld());
    EXPECT_EQ(text(why), "The folder " + text(tmp.filePath("missing")) + " cannot be opened: " + missing + ".");
    EXPECT_FALSE(HeldDir::Folder::OpenIn(top, "missing", &why).IsHeld());
    EXPECT_EQ(text(why), text(tmp.filePath("missing")) + " cannot be opened: " + missing + ".");

    why = untouched;
    EXPECT_FALSE(HeldDir::Folder::Adopt(-1, tmp.filePath("sub"), &why).IsHeld());
    EXPECT_EQ(text(why), text(untouched));
    QFile file(tmp.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(HeldDir::Folder::Adopt(fd, file.fileName(), &why).IsHeld());
    EXPECT_EQ(text(why), text(file.fileName() + " is not a folder."));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor of what is no folder stays open";

    // Held through its own move, and reached again through /proc.
    HeldDir::Folder &same = top;
    top = std::move(same);
    ASSERT_TRUE(top.IsHeld());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(top.ProcPath()).constData(), &st), 0) << text(top.ProcPath());
    EXPECT_EQ(st.st_ino, top.Inode());
    EXPECT_EQ(st.st_dev, top.Device());
    EXPECT_TRUE(HeldDir::Folder().ProcPath().isEmpty());
    EXPECT_TRUE(HeldDir::ProcPath(-1).isEmpty());
}

// A folder made is new, with mode 0700, under a fresh name where asked
// for; one that does not come out as this process's own with mode 0700 (a
// umask that takes from the owner, a file system identity of another user)
// is not held.  Where no folder can be made at all, making a fresh one
// gives up with the reason.
TEST(HeldDir, AFolderMadeIsHeldOnlyAsItsOwnerWithMode0700)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const HeldDir::Folder parent = HeldDir::Folder::Open(tmp.path());
    ASSERT_TRUE(parent.IsHeld());
    const auto modeOf = [&](const QString &name) {
        struct stat st {};
        return ::lstat(QFile::encodeName(tmp.filePath(name)).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };

    QString why;
    bool existed = true;
    const HeldDir::Folder made = HeldDir::Folder::MakeIn(parent, "made", &why, &existed);
    EXPECT_TRUE(made.IsHeld()) << text(why);
    EXPECT_FALSE(existed);
    EXPECT_EQ(modeOf("made"), 0700);
    EXPECT_FALSE(HeldDir::Folder::MakeIn(parent, "made", &why, &existed).IsHeld());
    EXPECT_TRUE(existed);
    EXPECT_EQ(text(why), text(tmp.filePath("made") + " exists already, and was not made for this run."));

    const HeldDir::Folder fresh = HeldDir::Folder::MakeFreshIn(parent, ".fresh.", &why);
    ASSERT_TRUE(fresh.IsHeld()) << text(why);
    EXPECT_TRUE(QRegularExpression("^\\.fresh\\.[A-Za-z0-9]{6}$").match(fresh.Name()).hasMatch()) << text(fresh.Name());
    EXPECT_EQ(modeOf(fresh.Name()), 0700);

    const mode_t mask = ::umask(0177);
    const HeldDir::Folder masked = HeldDir::Folder::MakeIn(parent, "masked", &why);
    ::umask(mask);
    EXPECT_FALSE(masked.IsHeld());
    EXPECT_EQ(text(why), text(tmp.filePath("masked") + " is not the folder made for this run."));

    // In a folder whose group its new folders take (set-group-id, as shared
    // project folders are), the folder made carries that bit and is held.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("shared")));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.filePath("shared")).constData(), 02770), 0);
    const HeldDir::Folder shared = HeldDir::Folder::Open(tmp.filePath("shared"));
    ASSERT_TRUE(shared.IsHeld());
    const HeldDir::Folder grouped = HeldDir::Folder::MakeIn(shared, "made", &why);
    EXPECT_TRUE(grouped.IsHeld()) << text(why);
    EXPECT_EQ(modeOf("shared/made"), 02700);

    // A held folder that was taken away, and a folder not held.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("gone")));
    const HeldDir::Folder gone = HeldDir::Folder::Open(tmp.filePath("gone"));
    ASSERT_TRUE(gone.IsHeld());
    ASSERT_TRUE(QDir().rmdir(tmp.filePath("gone")));
    EXPECT_FALSE(HeldDir::Folder::MakeFreshIn(gone, "x", &why).IsHeld());
    EXPECT_TRUE(why.startsWith("The folder " + tmp.filePath("gone") + "/x")) << text(why);
    EXPECT_TRUE(why.endsWith(" could not be made: " + QString::fromLocal8Bit(std::strerror(ENOENT)) + "."))
        << text(why);
    EXPECT_FALSE(HeldDir::Folder::MakeFreshIn(HeldDir::Folder(), "x", &why).IsHeld());

    // Made under another user's file system identity, in a folder that
    // user may write in.
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "another file system identity needs root";
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("open")));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.filePath("open")).constData(), 0777), 0);
    const HeldDir::Folder open = HeldDir::Folder::Open(tmp.filePath("open"));
    ASSERT_TRUE(open.IsHeld());
    bool theirsHeld = true;
    std::thread([&] {
        ::setfsuid(65534);
        theirsHeld = HeldDir::Folder::MakeIn(open, "theirs", &why).IsHeld();
        ::setfsuid(0);
    }).join();
    EXPECT_FALSE(theirsHeld);
    EXPECT_EQ(text(why), text(tmp.filePath("open/theirs") + " is not the folder made for this run."));
}

}  // namespace
