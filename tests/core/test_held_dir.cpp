// A folder that the application made for itself is removed by what it is,
// not by its name: from the folder it was made in, and only while its name
// there still leads to it.
#include "core/HeldDir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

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
        bool removed;
    } cases[] = {
        {"as it was made", nullptr, false, true, true},
        {"moved away", move, false, true, false},
        {"moved away, another folder made at its name", [&] { return move() && QDir().mkdir(at); }, false, true, false},
        {"held by its path", nullptr, true, true, false},
        {"from a folder not held", nullptr, false, false, false},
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

        EXPECT_EQ(HeldDir::Folder::RemoveIn(c.fromParent ? parent : notHeld, made), c.removed);
        // The folder made: gone, or still where it was moved to.
        struct stat st {};
        const bool stays = ::stat(QFile::encodeName(c.meanwhile ? moved : at).constData(), &st) == 0
                           && st.st_ino == made.Inode() && st.st_dev == made.Device();
        EXPECT_EQ(stays, !c.removed);
        ASSERT_TRUE(QDir(at).removeRecursively() && QDir(moved).removeRecursively());
    }
}

}  // namespace
