// The launches refuse a folder whose way someone else could change while
// root writes there (or, for the disk copy's source, reads there): a link of
// an ordinary user's, or a folder that others (its group, or anyone) may
// write into without the sticky bit.  The refusal names the reason and, where it may be given
// instead, the folder the path leads to: only a folder of root's or of the
// account that started the application; of another account's it says whose
// it is.  A folder directly below a sticky folder of root's (as /tmp is) is
// used as before.
#include "LaunchFixture.h"
#include "Required.h"

#include "core/RootEnvironment.h"
#include "ingest/HeldFolder.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

using namespace LaunchTest;

namespace {

const QString kRefused = "Unable to use the ingest folder";
const QString kFolder = "Path does not exist or is not a folder";
const QString kNotWritable = "Unable to write into the ingest folder";

class FolderWays : public LaunchFixture {
protected:
    void SetUp() override
    {
        LaunchFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
        // What a link of an ordinary user's leads to: a folder an ingest
        // could use.
        victim = tmp.filePath("victim");
        ASSERT_TRUE(QDir().mkpath(victim));
        ASSERT_TRUE(dravio::test::GiveToExtractor(victim));
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("att")));
        link = tmp.filePath("att/dest");
        ASSERT_TRUE(QFile::link(victim, link));
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), dravio::test::kExtractUid, dravio::test::kExtractGid), 0);
        // Another account's link to a folder of her own.
        const passwd *pw = ::getpwnam("daemon");
        ASSERT_NE(pw, nullptr);
        othersFolder = tmp.filePath("others");
        ASSERT_TRUE(QDir().mkpath(othersFolder));
        ASSERT_EQ(::chown(QFile::encodeName(othersFolder).constData(), pw->pw_uid, pw->pw_gid), 0);
        othersLink = tmp.filePath("att/others");
        ASSERT_TRUE(QFile::link(othersFolder, othersLink));
        ASSERT_EQ(::lchown(QFile::encodeName(othersLink).constData(), pw->pw_uid, pw->pw_gid), 0);
        // A folder anyone may write into, without the sticky bit.
        shared = tmp.filePath("shared");
        ASSERT_TRUE(QDir().mkpath(shared + "/dest"));
        ASSERT_TRUE(dravio::test::GiveToExtractor(shared + "/dest"));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        // A folder its group may write into, without the sticky bit.
        grouped = tmp.filePath("grouped");
        ASSERT_TRUE(QDir().mkpath(grouped + "/dest"));
        ASSERT_TRUE(dravio::test::GiveToExtractor(grouped + "/dest"));
        ASSERT_EQ(::chown(QFile::encodeName(grouped).constData(), 0, dravio::test::kExtractGid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(grouped).constData(), 0775), 0);
        // The test's own stand-in for /tmp: root's, sticky, anyone may write.
        sticky = tmp.filePath("sticky");
        ASSERT_TRUE(QDir().mkpath(sticky));
        ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
        // The tape command tool: a TAR launch in fixed block mode calls it
        // after its checks.
        log = tmp.filePath("reelcmd.log");
        Globals::reelcmdbin = WriteScript(tmp.filePath("bin/reelcmd"), "echo \"$*\" >> '" + log.toUtf8() + "'\n");
        Globals::g_FixedBlockSize = true;
        Globals::FixedBlockSize = 1;
    }
    void TearDown() override
    {
        Globals::g_FixedBlockSize = false;
        Globals::FixedBlockSize = 0;
        Ingest::ForgetChecked();
        if (!savedLogin.isEmpty())
            setLogin(savedLogin);
        LaunchFixture::TearDown();
    }

    // Makes uid the account that started the application (run as root,
    // the login account of this process when no sudo started it), as a
    // login does; false when it cannot be set here.
    bool startedBy(uid_t uid)
    {
        if (savedLogin.isEmpty()) {
            QFile f(QStringLiteral("/proc/self/loginuid"));
            if (!f.open(QIODevice::ReadOnly))
                return false;
            savedLogin = f.readAll().trimmed();
        }
        return setLogin(QByteArray::number(uid)) && RootEnvironment::Starter() == qint64(uid);
    }
    static bool setLogin(const QByteArray &uid)
    {
        QFile f(QStringLiteral("/proc/self/loginuid"));
        return f.open(QIODevice::WriteOnly) && f.write(uid) == uid.size() && f.flush();
    }

    // Begin Ingest with the destination field holding destination.
    void beginInto(const QString &destination)
    {
        dialogs.clear();
        launched.clear();
        QFile::remove(log);
        w->tfDestinationFolder()->setText(destination);
        focusElsewhere();
        w->pbStartRestore()->click();
    }

    QString victim, link, shared, grouped, sticky, log;
    QString othersFolder, othersLink;
    QByteArray savedLogin;
};

// What the refusal of a link to another account's folder ends with.
QString notOffered(const char *what)
{
    return QStringLiteral("It leads to a folder that belongs to daemon, so that folder is not offered instead.  "
                          "Please choose another %1.")
        .arg(QLatin1String(what));
}

TEST_F(FolderWays, TapeLaunchesRefuseAWayOthersCanChange)
{
    // The account the ingest is for: nobody, whose folder the victim is.
    if (!startedBy(dravio::test::kExtractUid))
        DRAVIO_SKIP_UNLESS_CI << "the login account cannot be set here";
    openWindow();
    struct Case {
        const char *name;
        QString destination;
        QString why;        // in the explanation
        QString leadsTo;    // the folder offered instead, if any
        QString ending;     // how the explanation ends when nothing is offered (not checked when empty)
    };
    const Case cases[] = {
        {"the starter's link to the starter's folder", link,
         "It passes through the link " + link + ", which belongs to nobody, who can point it anywhere.", victim,
         QString()},
        {"another account's link to her own folder", othersLink,
         "It passes through the link " + othersLink + ", which belongs to daemon, who can point it anywhere.",
         QString(), notOffered("ingest folder")},
        {"a folder to be made below it", link + "/new",
         "It passes through the link " + link + ", which belongs to nobody, who can point it anywhere.", QString(),
         QString()},
        {"a folder others may write into", shared + "/dest",
         "It passes through the folder " + shared + ", which others may write into and which has no sticky bit",
         QString(), QString()},
        {"a folder its group may write into", grouped + "/dest",
         "It passes through the folder " + grouped + ", which others may write into and which has no sticky bit",
         QString(), QString()},
    };
    // Type 3, "Unknown": refused before the tape is examined.
    for (int type : {0, 1, 2, 3}) {
        chooseType(type);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / type " + std::to_string(type));
            beginInto(c.destination);
            ASSERT_EQ(messages(), QStringList{kRefused});
            const Dialogs::MessageDialog &d = dialogs[0];
            EXPECT_TRUE(d.Explanation.startsWith("The folder:\n\n" + c.destination + "\n\ncannot be used.  " + c.why))
                << d.Explanation.toStdString();
            if (!c.ending.isEmpty())
                EXPECT_TRUE(d.Explanation.endsWith(c.ending)) << d.Explanation.toStdString();
            else if (c.leadsTo.isEmpty())
                EXPECT_FALSE(d.Explanation.contains("It leads to")) << d.Explanation.toStdString();
            else
                EXPECT_TRUE(d.Explanation.endsWith("It leads to the folder:\n\n" + c.leadsTo
                                                   + "\n\nwhich you may give instead."))
                    << d.Explanation.toStdString();
            EXPECT_TRUE(launched.empty());
            EXPECT_TRUE(destinationFieldReentered());
            EXPECT_FALSE(QFileInfo::exists(log));   // no tape command: the drive was not touched
            EXPECT_TRUE(QDir(victim).isEmpty());
            EXPECT_TRUE(QDir(othersFolder).isEmpty());
        }
        if (type == 3)
            continue;   // the empty drive's type is never found
        // The folder the link leads to, given instead, is used.
        beginInto(victim);
        EXPECT_TRUE(dialogs.empty()) << messages().join(", ").toStdString();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].gRestorePath, victim);
    }
}

// Directly below a sticky folder of root's, an existing folder and a new one
// are used; what the launch checked is what its run is held to.
TEST_F(FolderWays, BelowAStickyFolderOfRootsTheLaunchGoesAhead)
{
    openWindow();
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        chooseType(type);
        const QString existing = sticky + "/existing " + QString::number(type);
        ASSERT_TRUE(QDir().mkpath(existing));
        ASSERT_TRUE(dravio::test::GiveToExtractor(existing));
        beginInto(existing);
        EXPECT_TRUE(dialogs.empty()) << messages().join(", ").toStdString();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].gRestorePath, existing);
        // Held for the run, and let go once it has ended.
        EXPECT_EQ(launched[0].checkedDestination, existing);
        EXPECT_FALSE(Ingest::Checked(Ingest::FolderRole::Destination));

        // TAR as root would make a new folder in one of root's: not offered.
        if (type == 1)
            continue;
        const QString made = sticky + "/new " + QString::number(type);
        beginInto(made);
        EXPECT_EQ(messages(), QStringList{kFolder});
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_TRUE(QFileInfo(made).isDir());
    }
}

// A launch called on its own, not from Begin Ingest, judges the destination
// itself before it starts: a way others could change is refused as Begin
// Ingest refuses it, with nothing offered or made, as is a new folder of
// root's for a TAR ingest; a folder that may be used is taken and held.
TEST_F(FolderWays, ALaunchCalledOnItsOwnJudgesTheDestination)
{
    openWindow();
    struct Case {
        int type;
        QString destination;
        QString refusal;   // empty: the launch goes ahead
    };
    std::vector<Case> cases;
    for (int type : {0, 1, 2}) {
        cases.push_back({type, link + "/new", kRefused});
        cases.push_back({type, shared + "/new", kRefused});
        cases.push_back({type, victim, QString()});
    }
    cases.push_back({1, sticky + "/new", kNotWritable});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination.toStdString() + " / type " + std::to_string(c.type));
        Ingest::ForgetChecked();
        dialogs.clear();
        launched.clear();
        QFile::remove(log);
        w->tfDestinationFolder()->setText(c.destination);
        focusElsewhere();
        if (c.type == 0)
            w->beginQVARestore();
        else if (c.type == 1)
            w->beginTARRestore();
        else
            w->beginLTFSRestore();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(dialogs.empty()) << messages().join(", ").toStdString();
            ASSERT_EQ(launched.size(), 1u);
            EXPECT_EQ(launched[0].gRestorePath, c.destination);
            EXPECT_EQ(launched[0].checkedDestination, c.destination);
            continue;
        }
        EXPECT_EQ(messages(), QStringList{c.refusal});
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(destinationFieldReentered());
        EXPECT_FALSE(QFileInfo::exists(c.destination));
        EXPECT_FALSE(QFileInfo::exists(log));
    }
}

// The disk copy reads and writes as root (sudo): a source or destination
// reached through a link of an ordinary user's is refused, and no copy
// starts.
TEST_F(FolderWays, DiskCopyRefusesALinkOfAnOrdinaryUser)
{
    openWindow();
    const QString card = tmp.filePath("card");
    const QString copy = sticky + "/copy";
    ASSERT_TRUE(QDir().mkpath(card));
    ASSERT_TRUE(QDir().mkpath(copy));
    w->rbIngestSource(1)->setChecked(true);
    struct Case {
        const char *name;
        QString source, destination, refused;
    } cases[] = {
        {"source", link, copy, "Unable to use the source folder"},
        {"destination", card, link, "Unable to use the destination folder"},
        {"neither", card, copy, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        launched.clear();
        Ingest::ForgetChecked();
        ASSERT_TRUE(MainTest::dragAndDrop(w->iwSource(), {c.source}));
        ASSERT_TRUE(MainTest::dragAndDrop(w->iwDest(), {c.destination}));
        ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));
        w->pbStartRestore()->click();
        if (c.refused.isEmpty()) {
            EXPECT_TRUE(dialogs.empty()) << messages().join(", ").toStdString();
            ASSERT_EQ(launched.size(), 1u);
            EXPECT_EQ(launched[0].checkedSource, card);
            EXPECT_FALSE(Ingest::Checked(Ingest::FolderRole::Source));
            continue;
        }
        ASSERT_EQ(messages(), QStringList{c.refused});
        EXPECT_TRUE(dialogs[0].Explanation.contains("It passes through the link " + link + ", which belongs to nobody"))
            << dialogs[0].Explanation.toStdString();
        EXPECT_TRUE(launched.empty());
    }
}

// Where a refused folder of the disk copy leads is offered instead only
// where the copy could use it: a folder at, inside or around the copy's
// other folder would be refused as a copy into itself, so the message says
// that and offers nothing; nor is a folder of another account's offered,
// only named as hers.  Each link is an ordinary user's, at the
// destination (the source is then checked already) or at the source (the
// destination then held to judge).
TEST_F(FolderWays, DiskCopyNeverOffersAFolderTheCopyWouldRefuse)
{
    // The account the copy is for: nobody, whose folder the victim is.
    if (!startedBy(dravio::test::kExtractUid))
        DRAVIO_SKIP_UNLESS_CI << "the login account cannot be set here";
    openWindow();
    const QString outer = tmp.filePath("outer");
    const QString data = outer + "/data";
    const QString copy = sticky + "/copy";
    for (const QString &folder : {data + "/sub", copy + "/sub"})
        ASSERT_TRUE(QDir().mkpath(folder));
    // A link of an ordinary user's, leading to target.
    int made = 0;
    const auto linkTo = [&](const QString &target) {
        const QString at = tmp.filePath("att/to-" + QString::number(++made));
        EXPECT_TRUE(QFile::link(target, at));
        EXPECT_EQ(::lchown(QFile::encodeName(at).constData(), dravio::test::kExtractUid, dravio::test::kExtractGid), 0);
        return at;
    };
    w->rbIngestSource(1)->setChecked(true);
    struct Case {
        const char *name;
        QString source, destination, leadsTo;   // leadsTo: empty where no folder is named
        QString after;   // what follows the folder it leads to; how the explanation ends where none is named
        const char *what;
    };
    const QString intoItself = "the copy would copy into itself.  Please choose another ";
    const QString overItself = "the copy would write over what it reads.  Please choose another ";
    const Case cases[] = {
        {"destination inside the source", data, linkTo(data + "/sub"), data + "/sub",
         "which lies inside the source folder " + data + ": " + intoItself + "destination folder.", "destination"},
        {"destination holding the source", data, linkTo(outer), outer,
         "which holds the source folder " + data + ": " + overItself + "destination folder.", "destination"},
        {"destination the source itself", data, linkTo(data), data,
         "which is the source folder itself: a folder cannot be copied into itself.  Please choose another "
         "destination folder.",
         "destination"},
        {"destination elsewhere", data, linkTo(victim), victim, "which you may give instead.", "destination"},
        {"source inside the destination", linkTo(copy + "/sub"), copy, copy + "/sub",
         "which lies inside the destination folder " + copy + ": " + overItself + "source folder.", "source"},
        {"source holding the destination", linkTo(sticky), copy, sticky,
         "which holds the destination folder " + copy + ": " + intoItself + "source folder.", "source"},
        {"source elsewhere", linkTo(victim), copy, victim, "which you may give instead.", "source"},
        {"destination another account's", data, othersLink, QString(), notOffered("destination folder"),
         "destination"},
        {"source another account's", othersLink, copy, QString(), notOffered("source folder"), "source"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        launched.clear();
        Ingest::ForgetChecked();
        ASSERT_TRUE(MainTest::dragAndDrop(w->iwSource(), {c.source}));
        ASSERT_TRUE(MainTest::dragAndDrop(w->iwDest(), {c.destination}));
        ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));
        w->pbStartRestore()->click();
        ASSERT_EQ(messages(), QStringList{QString("Unable to use the ") + c.what + " folder"});
        const QString &said = dialogs[0].Explanation;
        EXPECT_TRUE(said.contains("It passes through the link ")) << said.toStdString();
        if (c.leadsTo.isEmpty())
            EXPECT_TRUE(said.endsWith(c.after) && !said.contains("It leads to the folder")) << said.toStdString();
        else
            EXPECT_TRUE(said.endsWith("It leads to the folder:\n\n" + c.leadsTo + "\n\n" + c.after))
                << said.toStdString();
        EXPECT_TRUE(launched.empty());
        if (!c.after.startsWith("which you may give instead"))
            continue;
        // The folder offered, given instead, is used.
        dialogs.clear();
        Ingest::ForgetChecked();
        const bool source = QString(c.what) == "source";
        ASSERT_TRUE(MainTest::dragAndDrop(source ? w->iwSource() : w->iwDest(), {c.leadsTo}));
        w->pbStartRestore()->click();
        EXPECT_TRUE(dialogs.empty()) << messages().join(", ").toStdString();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(source ? launched[0].checkedSource : launched[0].checkedDestination, c.leadsTo);
    }
}

}  // namespace
