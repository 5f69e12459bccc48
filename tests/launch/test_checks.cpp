// The destination checks of the QVA, TAR and LTFS launches: the root check
// ("/" or nothing), the folder check with "Create Path", and where a launch
// that ends at a check leaves the user.
#include "LaunchFixture.h"
#include "OpenDescriptors.h"

#include "PrivateMounts.h"
#include "Required.h"
#include "WithoutCapabilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace LaunchTest;
using Dialogs::Answer;

namespace {

const QString kRoot = "Ingest Destination Not Specified";
const QString kFolder = "Path does not exist or is not a folder";
const QString kNotCreated = "Unable to create the ingest folder";
const QString kNotWritable = "Unable to write into the ingest folder";
const QString kNotAbsolute = "Unable to use the ingest folder";
const QString kNotFolder = "Unable to use the ingest folder";

// The folders this process holds open that lead to path.
QStringList heldOpen(const QString &path)
{
    QStringList held;
    const QString real = QFileInfo(path).canonicalFilePath();
    for (const QString &fd : dravio::test::OpenDescriptors())
        if (!real.isEmpty() && QFileInfo(dravio::test::DescriptorEntry(fd)).symLinkTarget() == real)
            held << fd;
    return held;
}

class DestinationChecks : public LaunchFixture {
protected:
    void SetUp() override
    {
        LaunchFixture::SetUp();
        respond = [this](const Dialogs::MessageDialog &) {
            if (answers.empty())
                return Answer::Action;
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        };
        file = tmp.filePath("a file");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    std::deque<Answer> answers;
    QString file;
};

TEST_F(DestinationChecks, DialogTextsOfEachLaunch)
{
    openWindow();
    // In a folder that the TAR launch's extractor may use.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("users")));
    ASSERT_TRUE(dravio::test::GiveToExtractor(tmp.filePath("users")));
    const QString missing = tmp.filePath("users/missing");
    struct Case {
        int type;
        QString rootExplanation, rootCancel, folderLastLine;
    };
    const QString qvaRoot =
        "If you continue this ingest, the data will be written onto your system's root drive.  This is not usually "
        "what you would want to do.  Are you sure that you with to ingest the data to your system's root drive?";
    const QString tarRoot =
        "If you continue this operation, the data on the tape will be written onto your system's root drive.  This "
        "is not usually what you would want to do.  Are you sure that you with to ingest the data to your system's "
        "root drive?";
    const Case cases[] = {
        {0, qvaRoot, "Reenter Ingest Folder Path", "Does not exist of is not a folder. Would you like to create it?"},
        {1, tarRoot, "New Ingest Folder Path", "Does not exist or is not a folder. Would you like to create it?"},
        {2, QString(), QString(), "Does not exist of is not a folder. Would you like to create it?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        chooseType(c.type);
        if (!c.rootExplanation.isEmpty()) {
            dialogs.clear();
            w->tfDestinationFolder()->setText("/");
            answers = {Answer::Cancel};
            w->pbStartRestore()->click();
            ASSERT_EQ(dialogs.size(), 1u);
            const Dialogs::MessageDialog &d = dialogs[0];
            EXPECT_EQ(d.Message, kRoot);
            EXPECT_EQ(d.Explanation, c.rootExplanation);
            EXPECT_EQ(d.ActionCaption, "Ingest to Root");
            EXPECT_TRUE(d.CancelVisible);
            EXPECT_EQ(d.CancelCaption, c.rootCancel);
        }
        dialogs.clear();
        w->tfDestinationFolder()->setText(missing);
        answers = {Answer::Cancel};
        w->pbStartRestore()->click();
        ASSERT_EQ(dialogs.size(), 1u);
        const Dialogs::MessageDialog &d = dialogs[0];
        EXPECT_EQ(d.Message, kFolder);
        EXPECT_EQ(d.Explanation, "The path that you have specified:\n\n" + missing + "\n\n" + c.folderLastLine);
        EXPECT_EQ(d.ActionCaption, "Create Path");
        EXPECT_TRUE(d.CancelVisible);
        EXPECT_EQ(d.CancelCaption, "Cancel");
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(DestinationChecks, AnswersDecideWhereTheIngestGoes)
{
    struct Case {
        const char *name;
        QString destination;                   // "%T" stands for the test folder, "%N" for the type
        std::vector<int> types;                // launches that behave so
        std::deque<Answer> answers;
        QStringList dialogs;
        bool launches;
        QString restorePath;                   // at the launch; "=" the destination; "%T", "%N" as above
    };
    const std::vector<Case> cases = {
        {"root, ingest to root", "/", {0, 1}, {Answer::Action}, {kRoot}, true, "/"},
        {"root, LTFS asks nothing", "/", {2}, {}, {}, true, "/"},
        {"root, reenter", "/", {0, 1}, {Answer::Cancel}, {kRoot}, false, ""},
        // An empty destination is the root drive, for LTFS too.
        {"empty, ingest to root", "", {0, 1, 2}, {Answer::Action}, {kRoot}, true, "/"},
        {"empty, reenter", "", {0, 1, 2}, {Answer::Cancel}, {kRoot}, false, ""},
        {"folder with blanks, as typed", "%T/dest dir ", {0, 1, 2}, {}, {}, true, "="},
        {"missing, created with its parents", "%T/new%N/a b/c", {0, 1, 2}, {Answer::Action}, {kFolder}, true, "="},
        {"missing, cancelled", "%T/not made %N", {0, 1, 2}, {Answer::Cancel}, {kFolder}, false, ""},
        // A file, or a path below one, is no folder, and none can be made
        // there: refused, "Create Path" is not offered.
        {"a file is not a folder", "%T/a file", {0, 1, 2}, {Answer::Action}, {kNotFolder}, false, ""},
        {"below a file", "%T/a file/sub", {0, 1, 2}, {Answer::Action}, {kNotFolder}, false, ""},
        // A destination that is not an absolute path is refused: nothing is
        // offered or made in the current folder, and no name reaches the
        // runners' cd as an option.
        {"relative", "relout%N/qva", {0, 1, 2}, {Answer::Action}, {kNotAbsolute}, false, ""},
        {"relative, like an option", "-P%N", {0, 1, 2}, {Answer::Action}, {kNotAbsolute}, false, ""},
        {"relative with dots", "./x%N/../y%N", {0, 1, 2}, {Answer::Action}, {kNotAbsolute}, false, ""},
        {"a single blank", " ", {0, 1, 2}, {Answer::Action}, {kNotAbsolute}, false, ""},
        {"a user that does not exist", "~no-such-user-%N/x", {0, 1, 2}, {Answer::Action}, {kNotAbsolute}, false, ""},
        // A leading "~" is the home folder, as a shell has it.
        {"the home folder", "~/home dest %N", {0, 1, 2}, {Answer::Action}, {kFolder}, true, "%H/home dest %N"},
    };
    // Relative destinations start from the test folder.
    const QString startFolder = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    // The home folder, of the extractor's owner.
    const QString home = tmp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(dravio::test::GiveToExtractor(home));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    QDir().mkpath(tmp.filePath("dest dir "));
    ASSERT_TRUE(dravio::test::GiveToExtractor(tmp.filePath("dest dir ")));
    openWindow();
    for (const Case &c : cases) {
        for (int type : c.types) {
            SCOPED_TRACE(std::string(c.name) + " / type " + std::to_string(type));
            QString destination = c.destination;
            destination.replace("%T", tmp.path()).replace("%N", QString::number(type));
            chooseType(type);
            w->tfDestinationFolder()->setText(destination);
            focusElsewhere();
            Globals::gRestorePath = Globals::qvaCommand = Globals::tarCommand = "unset";
            dialogs.clear();
            launched.clear();
            answers = c.answers;
            const int filesBefore = translateFiles().size();
            QPointer<QWidget> heldBefore = w->wRestore;

            // Begin Ingest is disabled while the field is empty; its action
            // still meets an empty destination (see the root check).
            if (w->pbStartRestore()->isEnabled())
                w->pbStartRestore()->click();
            else
                w->pbStartRestore_Action();

            // As root, the TAR launch extracts as the folder's owner and so
            // refuses a folder of root's own: all here but "dest dir ".  A
            // missing folder would be made in one of root's: that is said
            // at once, and nothing is offered or made.
            const bool tarAsRoot = type == 1 && ::geteuid() == 0;
            const bool missing = c.dialogs == QStringList{kFolder};
            const bool rootsFolder =
                tarAsRoot && (c.launches || missing) && !destination.contains("dest dir") && !destination.startsWith("~");
            EXPECT_EQ(messages(), rootsFolder && missing ? QStringList{kNotWritable}
                                                         : c.dialogs + (rootsFolder ? QStringList{kNotWritable}
                                                                                    : QStringList{}));
            // The QVA launch makes its translate file once the destination
            // has passed its checks.
            const bool notAbsolute = c.dialogs == QStringList{kNotAbsolute} && !destination.contains("a file");
            EXPECT_EQ(translateFiles().size(), filesBefore + (type == 0 && !launched.empty() ? 1 : 0));
            if (c.launches && !rootsFolder) {
                ASSERT_EQ(launched.size(), 1u);
                QString restorePath = c.restorePath;
                restorePath.replace("%H", home).replace("%N", QString::number(type));
                EXPECT_EQ(launched[0].gRestorePath, c.restorePath == "=" ? destination : restorePath);
                EXPECT_TRUE(QFileInfo(launched[0].gRestorePath).isDir());
            } else {
                EXPECT_TRUE(launched.empty());
                EXPECT_EQ(w->wRestore, heldBefore);
                EXPECT_EQ(Globals::qvaCommand, "unset");
                EXPECT_EQ(Globals::tarCommand, "unset");
                // Back in the field, its text selected, to type another.
                EXPECT_TRUE(destinationFieldReentered());
                EXPECT_EQ(w->tfDestinationFolder()->text(), destination);
                if (!destination.isEmpty() && destination != "/" && !rootsFolder) {
                    EXPECT_FALSE(QFileInfo(destination).isDir());
                }
                if (notAbsolute) {
                    EXPECT_EQ(dialogs[0].Explanation,
                              "The folder:\n\n" + destination
                                  + "\n\ncannot be used.  It is not an absolute path: the path of the ingest folder "
                                    "begins with \"/\" (or with \"~\" for a home folder).  Please give the whole "
                                    "path of the ingest folder.");
                    // Nothing was made in the current folder.
                    EXPECT_FALSE(QFileInfo::exists(QDir::cleanPath(tmp.path() + "/" + destination)))
                        << destination.toStdString();
                }
                if (missing) {
                    EXPECT_FALSE(QFileInfo::exists(destination));
                }
            }
            if (c.dialogs.contains(kNotCreated)) {
                const Dialogs::MessageDialog &d = dialogs.back();
                EXPECT_TRUE(d.Explanation.contains(destination)) << d.Explanation.toStdString();
                EXPECT_FALSE(d.CancelVisible);
            }
            if (destination.contains("a file")) {
                ASSERT_EQ(dialogs.size(), 1u);
                EXPECT_EQ(dialogs[0].Explanation,
                          "The folder:\n\n" + destination + "\n\ncannot be used.  "
                              + (destination.endsWith("sub") ? file + " is not a folder." : QString("It is not a folder."))
                              + "  Please choose another ingest folder.");
                EXPECT_FALSE(dialogs[0].CancelVisible);
            }
        }
    }
    QDir::setCurrent(startFolder);
    qputenv("HOME", oldHome);
    // The file that stood in the way is untouched.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "data");
}

// "~name/..." is below the home of the account name, as a shell has it:
// not below the caller's home, and not a name left as typed (which would be
// refused as no absolute path).  Here root's home from the account
// database, while the caller's HOME is another folder: the missing folder
// there is offered under its whole path, and not made when the offer is
// declined.
TEST_F(DestinationChecks, AnAccountsHomeIsThatAccountsHome)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "a folder in root's home is offered to root";
    const passwd *pw = ::getpwnam("root");
    ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
    const QString rootsHome = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    const QString home = tmp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_NE(home, rootsHome);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    openWindow();
    const QString name = "dravio-not-there-" + QString::number(::getpid());
    // The QVA and LTFS launches (the TAR launch as root refuses any folder
    // of root's before it offers one).
    for (int type : {0, 2}) {
        SCOPED_TRACE("type " + std::to_string(type));
        chooseType(type);
        w->tfDestinationFolder()->setText("~root/" + name);
        focusElsewhere();
        dialogs.clear();
        launched.clear();
        answers = {Answer::Cancel};
        w->pbStartRestore()->click();
        EXPECT_EQ(messages(), QStringList{kFolder});
        ASSERT_FALSE(dialogs.empty());
        EXPECT_TRUE(dialogs[0].Explanation.startsWith("The path that you have specified:\n\n" + rootsHome + "/" + name
                                                      + "\n\n"))
            << dialogs[0].Explanation.toStdString();
        EXPECT_TRUE(launched.empty());
        EXPECT_FALSE(QFileInfo::exists(rootsHome + "/" + name));
    }
    qputenv("HOME", oldHome);
}

// The TAR launch says, before the tape moves, when whoever extracts cannot
// write into the folder: the tests' own user when not root; as root the
// folder's owner, and never root itself.
TEST_F(DestinationChecks, TarLaunchRefusesAFolderTheExtractorCannotWrite)
{
    const QString log = tmp.filePath("reelcmd.log");
    Globals::reelcmdbin = WriteScript(tmp.filePath("bin/reelcmd"), "echo \"$*\" >> '" + log.toUtf8() + "'\n");
    Globals::g_FixedBlockSize = true;
    Globals::FixedBlockSize = 1;
    const bool root = ::geteuid() == 0;
    const QString readOnly = tmp.filePath("read only");
    const QString owned = tmp.filePath("owned");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QDir().mkpath(owned));
    ASSERT_TRUE(dravio::test::GiveToExtractor(readOnly));
    ASSERT_TRUE(dravio::test::GiveToExtractor(owned));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    struct Case {
        QString destination;
        bool launches;
        QString why;   // in the explanation
    } cases[] = {
        {readOnly, false, root ? "Its owner, who extracts the tape's contents, cannot write into it." : "You cannot write into it."},
        {owned, true, ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (root) {
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("root's")));
        all.push_back({tmp.filePath("root's"), false, "It belongs to root"});
    }
    openWindow();
    chooseType(1);
    for (const Case &c : all) {
        SCOPED_TRACE(c.destination.toStdString());
        dialogs.clear();
        launched.clear();
        QFile::remove(log);
        Globals::tarCommand = "unset";
        w->tfDestinationFolder()->setText(c.destination);
        focusElsewhere();
        w->pbStartRestore()->click();
        if (c.launches) {
            EXPECT_TRUE(dialogs.empty());
            ASSERT_EQ(launched.size(), 1u);
            EXPECT_TRUE(launched[0].tarCommand.contains(" | " + dravio::test::ExtractorPrefix() + "'/usr/bin/bsdtar' -xvf - -b "))
                << launched[0].tarCommand.toStdString();
            continue;
        }
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].Message, kNotWritable);
        EXPECT_TRUE(dialogs[0].Explanation.startsWith("The folder:\n\n" + c.destination + "\n\n"));
        EXPECT_TRUE(dialogs[0].Explanation.contains(c.why)) << dialogs[0].Explanation.toStdString();
        EXPECT_TRUE(launched.empty());
        EXPECT_EQ(Globals::tarCommand, "unset");
        EXPECT_FALSE(QFileInfo::exists(log));   // the drive was not touched
        EXPECT_TRUE(destinationFieldReentered());
    }
    Globals::g_FixedBlockSize = false;
    Globals::FixedBlockSize = 0;
}

// From a library, every refusal of the destination comes before the slot
// range is asked for, and is said once: a path that is not absolute, a
// file or a path below one (no folder), a missing folder that cannot be
// made (no "Create Path" is offered), and for TAR a folder whoever
// extracts cannot write into, or that a missing folder would be made in.
TEST_F(DestinationChecks, RefusalsComeBeforeTheSlotSheet)
{
    const QString readOnly = tmp.filePath("read only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(dravio::test::GiveToExtractor(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    // A folder nothing can be made in, whoever runs the application: on a
    // file system mounted read-only (in the test's own mount namespace),
    // or, without root, one its user may not write into.
    const QString unwritable = tmp.filePath("unwritable");
    ASSERT_TRUE(QDir().mkpath(unwritable));
    if (::geteuid() == 0) {
        QString why;
        ASSERT_TRUE(dravio::test::EnterPrivateMounts(&why)) << why.toStdString();
        const QByteArray at = QFile::encodeName(unwritable);
        ASSERT_EQ(::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, at.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    } else {
        ASSERT_TRUE(QFile::setPermissions(unwritable, QFile::ReadOwner | QFile::ExeOwner));
    }
    struct Case {
        int type;
        QString destination;
        QString message;
    };
    std::vector<Case> cases = {
        {0, "relative/qva", kNotAbsolute},
        {1, "relative/tar", kNotAbsolute},
        {2, "relative/ltfs", kNotAbsolute},
        {1, readOnly, kNotWritable},
    };
    for (int type : {0, 1, 2}) {
        cases.push_back({type, file, kNotFolder});
        cases.push_back({type, file + "/below", kNotFolder});
        // The TAR launch says first that whoever extracts cannot write
        // into the folder the new one would be made in.
        if (type != 1)
            cases.push_back({type, unwritable + "/new " + QString::number(type), kNotCreated});
    }
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("root's")));
        cases.push_back({1, tmp.filePath("root's"), kNotWritable});
        cases.push_back({1, tmp.filePath("root's/new"), kNotWritable});
    }
    openWindow(true);
    chooseSource(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination.toStdString() + " / type " + std::to_string(c.type));
        chooseType(c.type);
        w->tfDestinationFolder()->setText(c.destination);
        focusElsewhere();
        dialogs.clear();
        slotSheets.clear();
        launched.clear();
        w->pbStartRestore()->click();
        EXPECT_EQ(messages(), QStringList{c.message});
        EXPECT_TRUE(slotSheets.empty());
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(destinationFieldReentered());
        // Each thing is said once: no sentence of the explanation repeats
        // the advice of another.
        ASSERT_FALSE(dialogs.empty());
        const QString &why = dialogs[0].Explanation;
        EXPECT_LE(why.count("hoose a"), 1) << why.toStdString();
        EXPECT_LE(why.count("give the whole path"), 1) << why.toStdString();
        if (c.message == kNotCreated) {
            EXPECT_EQ(why, "The folder:\n\n" + c.destination + "\n\ndoes not exist and cannot be created: no folder "
                               "can be made in " + unwritable + " (" + (::geteuid() == 0 ? "Read-only file system" : "Permission denied")
                               + ").  Please choose another ingest folder.");
            EXPECT_FALSE(QFileInfo::exists(c.destination));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("root's/new")));
}

// A missing destination is asked about before the slot range, for every
// type: "Cancel" ends the start there, "Create Path" makes the folder and
// the slot sheet follows.  So is the root drive, for QVA and TAR.
TEST_F(DestinationChecks, MissingPathIsAskedBeforeTheSlotSheet)
{
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("users")));
    ASSERT_TRUE(dravio::test::GiveToExtractor(tmp.filePath("users")));
    // How many slot sheets had been asked for when each dialog showed.
    std::vector<std::size_t> sheetsAtDialog;
    respond = [&](const Dialogs::MessageDialog &) {
        sheetsAtDialog.push_back(slotSheets.size());
        if (answers.empty())
            return Answer::Action;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    };
    openWindow(true);
    chooseSource(2);
    for (int type : {0, 1, 2}) {
        for (const Answer answer : {Answer::Cancel, Answer::Action}) {
            const QString missing =
                tmp.filePath("users/new " + QString::number(type) + (answer == Answer::Action ? " made" : " not made"));
            SCOPED_TRACE(missing.toStdString());
            chooseType(type);
            w->tfDestinationFolder()->setText(missing);
            dialogs.clear();
            slotSheets.clear();
            launched.clear();
            sheetsAtDialog.clear();
            answers = {answer};
            w->pbStartRestore()->click();
            EXPECT_EQ(messages(), QStringList{kFolder});
            EXPECT_EQ(sheetsAtDialog, std::vector<std::size_t>{0});
            EXPECT_EQ(QFileInfo(missing).isDir(), answer == Answer::Action);
            EXPECT_EQ(slotSheets.size(), answer == Answer::Action ? 1u : 0u);
            ASSERT_EQ(launched.size(), answer == Answer::Action ? 1u : 0u);
            if (answer == Answer::Action) {
                EXPECT_EQ(launched[0].gRestorePath, missing);
            }
        }
        if (type == 2)
            continue;
        w->tfDestinationFolder()->setText("/");
        dialogs.clear();
        slotSheets.clear();
        sheetsAtDialog.clear();
        answers = {Answer::Cancel};
        w->pbStartRestore()->click();
        EXPECT_EQ(messages(), QStringList{kRoot});
        EXPECT_EQ(sheetsAtDialog, std::vector<std::size_t>{0});
        EXPECT_TRUE(slotSheets.empty());
    }
}

// "Create Path" makes the missing levels inside the nearest existing folder
// above them, and as root gives each the owner and group of that folder:
// a TAR ingest into a new folder of an ordinary user's then goes ahead as
// that user.  Where that folder is root's, the TAR launch says so before
// offering anything, and makes nothing.
TEST_F(DestinationChecks, CreatedFoldersBelongToTheOwnerOfTheFolderAbove)
{
    const bool root = ::geteuid() == 0;
    const QString users = tmp.filePath("users");
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(dravio::test::GiveToExtractor(users));
    struct stat above {};
    ASSERT_EQ(::stat(QFile::encodeName(users).constData(), &above), 0);
    // A link to one of root's folders, among the user's.
    const QString rootsOwn = tmp.filePath("root's own");
    ASSERT_TRUE(QDir().mkpath(rootsOwn));
    ASSERT_TRUE(QFile::link(rootsOwn, users + "/to root's"));
    openWindow();
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        chooseType(type);
        const QString top = users + "/new " + QString::number(type);
        const QString destination = top + "/a b/c";
        dialogs.clear();
        launched.clear();
        w->tfDestinationFolder()->setText(destination);
        w->pbStartRestore()->click();
        EXPECT_EQ(messages(), QStringList{kFolder});
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].gRestorePath, destination);
        for (const QString &level : {top, top + "/a b", destination}) {
            SCOPED_TRACE(level.toStdString());
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(level).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, root ? above.st_uid : ::geteuid());
            if (root) {
                EXPECT_EQ(st.st_gid, above.st_gid);
            }
        }
        if (type == 1) {
            EXPECT_TRUE(launched[0].tarCommand.contains(" | " + dravio::test::ExtractorPrefix() + "'/usr/bin/bsdtar' "))
                << launched[0].tarCommand.toStdString();
        }
    }
    if (!root)
        return;

    // Made in one of root's folders: refused at once, nothing made.  Through
    // a link of root's in the user's folder (as a copy of the user's files
    // run as root makes one), the link is refused before that: the user
    // may have chosen where it leads.
    chooseType(1);
    const QString throughLink = users + "/to root's/new/x";
    for (const QString &destination : {tmp.filePath("new/x"), throughLink}) {
        SCOPED_TRACE(destination.toStdString());
        dialogs.clear();
        launched.clear();
        w->tfDestinationFolder()->setText(destination);
        focusElsewhere();
        w->pbStartRestore()->click();
        const QString madeIn = destination == throughLink ? users + "/to root's" : tmp.path();
        if (destination == throughLink) {
            ASSERT_EQ(messages(), QStringList{"Unable to use the ingest folder"});
            EXPECT_TRUE(dialogs[0].Explanation.startsWith(
                "The folder:\n\n" + destination + "\n\ncannot be used.  It passes through the link " + madeIn
                + ", which lies in the folder " + users + " of "))
                << dialogs[0].Explanation.toStdString();
        } else {
            ASSERT_EQ(messages(), QStringList{kNotWritable});
            EXPECT_EQ(dialogs[0].Explanation,
                      "The folder:\n\n" + destination + "\n\ndoes not exist, and the folder it would be made in:\n\n"
                          + madeIn
                          + "\n\ncannot be used.  It belongs to root, and Marlox Dravio never extracts a tape's "
                            "contents as root.  Choose a folder that belongs to an ordinary user.");
        }
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(destinationFieldReentered());
        EXPECT_FALSE(QFileInfo::exists(madeIn + "/new"));
    }
}

// What changes on the way while "Create Path" is asked is found before
// anything starts: a file put where a missing level goes is no folder, and
// where the folder asked about was moved away and another put in its place,
// the level is made in the one asked about (held since the question), which
// the path no longer leads to.  Either way the launch ends, saying why.
TEST_F(DestinationChecks, WhatChangesWhileCreatePathIsAskedIsFound)
{
    const QString users = tmp.filePath("users");
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(dravio::test::GiveToExtractor(users));
    std::function<void()> meanwhile;
    respond = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == kFolder && meanwhile)
            meanwhile();
        return Answer::Action;
    };
    openWindow();
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        chooseType(type);
        const QString n = QString::number(type);
        const QString level = users + "/new " + n;
        const QString asked = users + "/asked " + n;
        ASSERT_TRUE(QDir().mkpath(asked));
        ASSERT_TRUE(dravio::test::GiveToExtractor(asked));
        const struct {
            QString destination;
            std::function<void()> meanwhile;
            QString message, explanation;
        } cases[] = {
            {level + "/sub",
             [&] {
                 QFile f(level);
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             },
             kNotCreated,
             "The folder:\n\n" + level + "/sub\n\ncould not be created: " + level
                 + " is not a folder.  Please choose another ingest folder."},
            {asked + "/new",
             [&] {
                 ASSERT_TRUE(QDir(users).rename("asked " + n, "moved " + n));
                 ASSERT_TRUE(QDir().mkpath(asked));
                 ASSERT_TRUE(dravio::test::GiveToExtractor(asked));
             },
             kNotFolder,
             "The folder:\n\n" + asked + "/new\n\ncannot be used.  " + asked
                 + "/new does not exist.  Please choose another ingest folder."},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.destination.toStdString());
            dialogs.clear();
            launched.clear();
            meanwhile = c.meanwhile;
            w->tfDestinationFolder()->setText(c.destination);
            focusElsewhere();
            w->pbStartRestore()->click();
            EXPECT_EQ(messages(), (QStringList{kFolder, c.message}));
            ASSERT_EQ(dialogs.size(), 2u);
            EXPECT_EQ(dialogs[1].Explanation, c.explanation);
            EXPECT_TRUE(launched.empty());
            EXPECT_TRUE(destinationFieldReentered());
            EXPECT_FALSE(QFileInfo::exists(c.destination));
        }
        EXPECT_TRUE(QFileInfo(level).isFile());
        EXPECT_TRUE(QFileInfo(users + "/moved " + n + "/new").isDir());
    }
}

// Run as root without the right to give files away, a new level cannot be
// given to the owner of the folder it is made in: the creation is refused,
// saying why, and nothing of it is left behind or left open.
TEST_F(DestinationChecks, ALevelThatCannotBeGivenToItsOwnerIsRefused)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "only root gives the folders it makes to the owner of the folder above";
    const QString users = tmp.filePath("users");
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(dravio::test::GiveToExtractor(users));
    openWindow();
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        chooseType(type);
        const QString level = users + "/new " + QString::number(type);
        const QString destination = level + "/sub";
        dialogs.clear();
        launched.clear();
        w->tfDestinationFolder()->setText(destination);
        focusElsewhere();
        {
            // As a container may run root: without the right to give files away.
            dravio::test::WithoutCapabilities without({CAP_CHOWN});
            ASSERT_TRUE(without.Dropped()) << std::strerror(errno);
            w->pbStartRestore()->click();
        }
        EXPECT_EQ(messages(), (QStringList{kFolder, kNotCreated}));
        ASSERT_EQ(dialogs.size(), 2u);
        EXPECT_EQ(dialogs[1].Explanation, "The folder:\n\n" + destination + "\n\ncould not be created: "
                                              + QString::fromLocal8Bit(std::strerror(EPERM))
                                              + ".  Please choose another ingest folder.");
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(destinationFieldReentered());
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_FALSE(QFileInfo::exists(level)) << "a level owned by root is left in the user's folder";
        EXPECT_EQ(heldOpen(level), QStringList{});
    }
}

// No descriptor left to make the folder with, once "Create Path" is
// answered: the launch ends saying so, and nothing is made.
TEST_F(DestinationChecks, NoDescriptorLeftToCreateThePathWithIsSaid)
{
    const QString users = tmp.filePath("users");
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(dravio::test::GiveToExtractor(users));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> spare;
    const auto giveBack = [&] {
        for (int fd : spare)
            ::close(fd);
        spare.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
    respond = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == kFolder) {
            // Every descriptor below a lowered limit taken.
            rlimit low = saved;
            low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
            EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                spare.push_back(fd);
            EXPECT_EQ(errno, EMFILE);
        } else {
            giveBack();
        }
        return Answer::Action;
    };
    openWindow();
    chooseType(0);
    const QString destination = users + "/new/sub";
    w->tfDestinationFolder()->setText(destination);
    focusElsewhere();
    w->pbStartRestore()->click();
    giveBack();
    EXPECT_EQ(messages(), (QStringList{kFolder, kNotCreated}));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].Explanation.toStdString(),
              ("The folder:\n\n" + destination + "\n\ncould not be created: "
               + QString::fromLocal8Bit(std::strerror(EMFILE)) + ".  Please choose another ingest folder.")
                  .toStdString());
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(QFileInfo::exists(users + "/new"));
}

}  // namespace
