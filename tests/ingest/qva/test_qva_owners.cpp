// Who owns what a QVA ingest makes, whose archiver reads the tape as root:
// in a folder of an account's, the account (it is given away when the
// ingest ends); in a folder of root's, root, but for the tape's links,
// which are nobody's, so that root's walk never follows one.
#include "QvaRunFixture.h"

#include "CopyHelpers.h"
#include "SudoUsers.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

class QvaOwners : public QvaRunFixture {
protected:
    sudotest::OtherAccount other;

    void SetUp() override
    {
        QvaRunFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
        ASSERT_TRUE(other.Make());
        // The account reaches its folder in the test's own.
        ASSERT_TRUE(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                          | QFile::ReadOther | QFile::ExeOther));
    }

    // The destination: a folder of the account's.
    ::testing::AssertionResult IntoTheAccountsFolder()
    {
        dest = tmp.filePath("the account's");
        if (!QDir().mkpath(dest) || ::chown(Std(dest).c_str(), other.uid, other.gid) != 0)
            return ::testing::AssertionFailure() << Std(dest) << " cannot be made the account's";
        Globals::gRestorePath = dest;
        return ::testing::AssertionSuccess();
    }
};

// An archive ingested into a folder of the account's: every file, folder
// and link it made there is the account's, byte for byte, and the account
// lists and removes it all.
TEST_F(QvaOwners, WhatATapeLeavesInAnAccountsFolderIsTheAccounts)
{
    StartDrive();
    if (!lib)
        return;
    const std::string tree = Tree("shoot", Hostile(5));
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("ARC-O", tree)), &why)) << why;
    ASSERT_TRUE(IntoTheAccountsFolder());
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(t::SameTree(tree, Std(Dest("ARC-O")), {.hardLinks = false}));
    const QStringList notTheirs = CopyTest::NotOwnedBy(dest, other.uid);
    EXPECT_TRUE(notTheirs.isEmpty()) << notTheirs.join('\n').toStdString();
    QString said;
    EXPECT_EQ(other.ListsAndRemoves(dest, &said), 0) << said.toStdString();
    CloseWindow(w);
}

// A file the archiver made that also has a name outside the account's
// folder (root's archiver links it there as it ends): it stays root's, and
// the status says so.
TEST_F(QvaOwners, AFileWithANameOutsideTheFolderStaysRootsAndIsSaid)
{
    StartDrive();
    if (!lib)
        return;
    const std::string tree = Tree("shoot", Plain(3, 4));
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("ARC-N", tree)), &why)) << why;
    ASSERT_TRUE(IntoTheAccountsFolder());
    const QString outside = tmp.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    Globals::qvabin = Script("qva", QString("export REEL_DEVICES=%1\n%2 \"$@\"\nrc=$?\n"
                                            "ln -- \"$(find ARC-N -type f | sort | head -n 1)\" %3 || exit 99\nexit $rc")
                                        .arg(Platform::ShellQuote(QString::fromStdString(lib->reelDevices())),
                                             Platform::ShellQuote(QVA_BIN), Platform::ShellQuote(outside + "/linked")));
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(Std(outside + "/linked").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 2u);
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains(QRegularExpression(" stays root's: it has names outside " + QRegularExpression::escape(dest)
                                                   + "\\.\n")))
        << status.toStdString();
    CloseWindow(w);
}

// A tape holds a link to a folder only root may write.  Ingested into a
// folder of root's, the link is nobody's: a later ingest into it is
// refused before the tape moves, and nothing reaches the folder it leads to.
TEST_F(QvaOwners, ATapesLinkInRootsFolderIsNeverFollowedByRoot)
{
    StartDrive();
    if (!lib)
        return;
    const QString rootsOnly = tmp.filePath("root's only");
    ASSERT_TRUE(t::WriteFile(Std(rootsOnly + "/secret"), "root's secret\n"));
    ASSERT_EQ(::chmod(Std(rootsOnly).c_str(), 0700), 0);
    const QString source = tmp.filePath("src/linked");
    ASSERT_TRUE(t::WriteFile(Std(source + "/clip.mov"), "clip\n"));
    ASSERT_TRUE(QFile::link(rootsOnly, source + "/Photos"));
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("ARC-L", Std(source))), &why)) << why;
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(t::SameTree(Std(source), Std(Dest("ARC-L")), {.hardLinks = false}));
    const QString photos = Dest("ARC-L") + "/Photos";
    struct stat st {};
    ASSERT_EQ(::lstat(Std(photos).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, t::kExtractUid);   // nobody
    ASSERT_EQ(::lstat(Std(Dest("ARC-L") + "/clip.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);   // root's folder, root's files
    CloseWindow(w);

    Globals::gRestorePath = photos;
    messages.clear();
    w = Launch();
    const QStringList refused = Shown("Unable to use the ingest folder");
    ASSERT_EQ(refused.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(refused[0].contains("It passes through the link " + photos + ", which belongs to nobody"))
        << refused[0].toStdString();
    EXPECT_TRUE(WaitGone(w));
    EXPECT_EQ(QDir(rootsOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"secret"});
}

}  // namespace
