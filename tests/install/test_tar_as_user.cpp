// A hostile TAR stream extracted as the TAR ingest extracts it when the
// application runs as root: the launch's command (Ingest::TarExtractorFor,
// Ingest::ComposeTarCommand) in the runner's line (Ingest::ComposeTarRun),
// run by root's bash into a folder of a throwaway user's.  Whatever the
// launch puts before the TAR program decides who extracts, with what
// environment, and what the extracted files become.
#include "core/Platform.h"
#include "ingest/HeldFolder.h"
#include "ingest/TarPipeline.h"

#include "HostileTar.h"
#include "SudoUsers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace sudotest;

namespace {

class TarAsUser : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadOther | QFile::ExeOther));
        const passwd *pw = ::getpwnam(plain.name.toUtf8().constData());
        ASSERT_TRUE(pw);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        dest = base.filePath("in gest");
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_EQ(run("chown", {plain.name + ':' + plain.name, dest}), 0);
        ASSERT_TRUE(QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadGroup | QFile::ExeGroup));
    }

    // A tape reader that streams `archive` whatever it is told.
    QString reader(const std::string &archive)
    {
        QFile data(base.filePath("tape.tar"));
        EXPECT_TRUE(data.open(QIODevice::WriteOnly));
        data.write(archive.data(), qint64(archive.size()));
        data.close();
        return script("reelcat", "exec cat " + Platform::ShellQuote(data.fileName()).toUtf8() + "\n");
    }

    QString script(const QString &name, const QByteArray &body)
    {
        QFile f(base.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        return f.fileName();
    }

    // The launch's command for dest, run as the TAR runner runs it; the
    // statuses of its two stages.
    QList<int> extract(const QString &readerProgram, const QString &tarProgram)
    {
        const Ingest::HeldFolder folder = Ingest::HoldFolder(dest, true);
        const Ingest::TarExtractor who = Ingest::TarExtractorFor(folder);
        EXPECT_TRUE(who.problem.isEmpty()) << who.problem.toStdString();
        const QString command = Ingest::ComposeTarCommand(readerProgram, "ntape0", "20", who.asOwner, tarProgram, {});
        QString problem;
        const Ingest::TarRunLine line = Ingest::ComposeTarRun(folder, command, false, &problem);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        QString out;
        run("/bin/bash", {"-c", line.run}, {}, &out);
        QList<int> statuses;
        for (QString l : out.split('\n'))
            if (Ingest::TakeTarStatus(l, line.marker, &statuses))
                return statuses;
        ADD_FAILURE() << "no status report in: " << out.toStdString();
        return {};
    }

    QTemporaryDir base;
    QString dest;
    uid_t uid = 0;
    gid_t gid = 0;
};

TEST_F(TarAsUser, NothingOnATapeBecomesSpecialOrAnotherUsers)
{
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(dest).constData(), &before), 0);
    const QList<int> statuses = extract(reader(dravio::test::HostileTar(20)), "/usr/bin/bsdtar");
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0], 0);
    const auto wrong = dravio::test::HostileTarLeftovers(QFile::encodeName(dest).toStdString(), uid, before);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // Something was extracted, by the owner.
    struct stat file {};
    ASSERT_EQ(::lstat(QFile::encodeName(dest + "/sub/f.txt").constData(), &file), 0)
        << "the archive's root-owned file was not extracted";
    EXPECT_EQ(file.st_uid, uid);
    EXPECT_EQ(file.st_gid, gid);
}

// The owner can read the extracting process's environment and identity: it
// holds nothing of root's but the locale, with the fixed search path and
// the owner's home, and runs with the owner's own group alone.
TEST_F(TarAsUser, TheOwnerExtractsWithAFreshEnvironmentOfItsOwn)
{
    const QString report = base.filePath("report");
    ASSERT_TRUE(QDir().mkpath(report));
    ASSERT_EQ(run("chown", {plain.name, report}), 0);
    const QString tar = script("tar-probe", "tr '\\0' '\\n' < /proc/$$/environ > " + Platform::ShellQuote(report + "/environ").toUtf8()
                                               + "\nid -u > " + Platform::ShellQuote(report + "/uid").toUtf8()
                                               + "\nid -G > " + Platform::ShellQuote(report + "/groups").toUtf8()
                                               + "\nexec /usr/bin/bsdtar \"$@\"\n");
    const struct {
        const char *name, *value;
    } planted[] = {
        {"DRAVIO_TEST_SECRET", "s3cret"}, {"LD_LIBRARY_PATH", "/nonexistent/dravio"}, {"PATH", "/tmp/planted:/usr/bin:/bin"},
        {"HOME", "/root"}, {"LANG", "C.UTF-8"}, {"LANGUAGE", "it:en"}, {"LC_TIME", "it's C"},
        {"LC_X;touch INJECTED", "x"},   // no plain name: never handed on, never part of the line
    };
    QHash<QByteArray, QByteArray> saved;
    for (const auto &p : planted) {
        saved[p.name] = qgetenv(p.name);
        qputenv(p.name, p.value);
    }
    const QList<int> statuses = extract(reader(dravio::test::UstarArchive({{"a.txt", '0', 0644, 0, 0, "a\n"}}, 20)), tar);
    for (const auto &p : planted) {
        if (saved[p.name].isNull())
            qunsetenv(p.name);
        else
            qputenv(p.name, saved[p.name]);
    }
    EXPECT_EQ(statuses, (QList<int>{0, 0}));

    QFile environ(report + "/environ");
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    QStringList seen = QString::fromUtf8(environ.readAll()).split('\n', Qt::SkipEmptyParts);
    seen.sort();
    QStringList expected{"HOME=" + plain.home, "LANG=C.UTF-8", "LANGUAGE=it:en", "LC_TIME=it's C",
                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith("LC_") && name != "LC_TIME" && !name.contains(';'))
            expected << name + '=' + qEnvironmentVariable(name.toUtf8().constData());
    expected.sort();
    EXPECT_EQ(seen.join('\n').toStdString(), expected.join('\n').toStdString());
    QFile ids(report + "/uid"), groups(report + "/groups");
    ASSERT_TRUE(ids.open(QIODevice::ReadOnly) && groups.open(QIODevice::ReadOnly));
    EXPECT_EQ(ids.readAll().trimmed(), QByteArray::number(uid));
    EXPECT_EQ(groups.readAll().trimmed(), QByteArray::number(gid));
    QFile a(dest + "/a.txt");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "a\n");
}

// An ordinary user's own run, not root's: the launch puts no change of user
// before the TAR program, and the user extracts into its own folder.  A
// copy of this program runs the part below as the throwaway user.
TEST_F(TarAsUser, AnOrdinaryUsersOwnRunExtractsWithoutAChangeOfUser)
{
    const QString reader = this->reader(dravio::test::UstarArchive({{"a.txt", '0', 0644, 0, 0, "a\n"}}, 20));
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString program = givenToAccounts({QCoreApplication::applicationFilePath()}) + '/' + self;
    const Outcome r = runAs(&plain, program,
                            {"--gtest_also_run_disabled_tests", "--gtest_filter=TarAsTheOwner.DISABLED_ExtractsIntoItsFolder"},
                            {}, {{"DRAVIO_TEST_DEST", dest}, {"DRAVIO_TEST_READER", reader}});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString();
    struct stat file {};
    ASSERT_EQ(::lstat(QFile::encodeName(dest + "/a.txt").constData(), &file), 0) << r.out.toStdString();
    EXPECT_EQ(file.st_uid, uid);
    QFile a(dest + "/a.txt");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "a\n");
}

// Run by the test above, as the owner of DRAVIO_TEST_DEST.
TEST(TarAsTheOwner, DISABLED_ExtractsIntoItsFolder)
{
    ASSERT_NE(::geteuid(), 0u);
    const Ingest::HeldFolder folder = Ingest::HoldFolder(qEnvironmentVariable("DRAVIO_TEST_DEST"), true);
    const Ingest::TarExtractor who = Ingest::TarExtractorFor(folder);
    EXPECT_TRUE(who.problem.isEmpty()) << who.problem.toStdString();
    EXPECT_TRUE(who.asOwner.isEmpty()) << who.asOwner.toStdString();
    const QString command = Ingest::ComposeTarCommand(qEnvironmentVariable("DRAVIO_TEST_READER"), "ntape0", "20",
                                                      who.asOwner, "/usr/bin/bsdtar", {});
    QString problem;
    const Ingest::TarRunLine line = Ingest::ComposeTarRun(folder, command, false, &problem);
    ASSERT_FALSE(line.run.isEmpty()) << problem.toStdString();
    QProcess bash;
    bash.start("/bin/bash", {"-c", line.run});
    ASSERT_TRUE(bash.waitForFinished(60000));
    QList<int> statuses;
    for (QString l : QString::fromUtf8(bash.readAllStandardOutput()).split('\n'))
        Ingest::TakeTarStatus(l, line.marker, &statuses);
    EXPECT_EQ(statuses, (QList<int>{0, 0}));
}

// No one extracts with root's identity: not root, not an owner that has no
// account (whose folder's group may be root's), not an owner whose group
// is root's.  The refusal comes before anything runs.
TEST_F(TarAsUser, FoldersOfRootOrOfNoAccountAreRefused)
{
    uid_t unknown = 54321;
    while (::getpwuid(unknown))
        ++unknown;
    const QString rootsGroup = base.filePath("root's group");
    const QString noAccount = base.filePath("no account");
    const QString rootsOwn = base.filePath("root's own");
    for (const QString &f : {rootsGroup, noAccount, rootsOwn})
        ASSERT_TRUE(QDir().mkpath(f));
    ASSERT_EQ(::chown(QFile::encodeName(noAccount).constData(), unknown, 0), 0);
    ASSERT_EQ(run("chown", {plain.name + ":root", rootsGroup}), 0);

    // The owner's account decides the group, not the folder's group.
    Ingest::TarExtractor e = Ingest::TarExtractorFor(Ingest::HoldFolder(rootsGroup, true));
    EXPECT_TRUE(e.problem.isEmpty()) << e.problem.toStdString();
    EXPECT_TRUE(e.asOwner.contains(QString(" --reuid=%1 --regid=%2 ").arg(uid).arg(gid))) << e.asOwner.toStdString();

    {
        UsersLock lock;
        ASSERT_EQ(changeAccounts("usermod", {"-g", "root", plain.name}), 0);
    }
    const struct {
        QString folder, why;
    } cases[] = {
        {rootsOwn, "It belongs to root"},
        {noAccount, QString("Its owner (user id %1) has no account on this system").arg(unknown)},
        {rootsGroup, "Its owner's group is root's"},
        {dest, "Its owner's group is root's"},
    };
    // The runner's own check of the folder it holds says the same, whatever
    // the command found at the launch.
    const QString command = Ingest::ComposeTarCommand("/r", "ntape0", "20", Ingest::TarRunAs(uid, gid, plain.home),
                                                      "/usr/bin/bsdtar", {});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        const Ingest::HeldFolder held = Ingest::HoldFolder(c.folder, true);
        e = Ingest::TarExtractorFor(held);
        EXPECT_TRUE(e.asOwner.isEmpty()) << e.asOwner.toStdString();
        EXPECT_TRUE(e.problem.startsWith(c.why)) << e.problem.toStdString();
        QString problem;
        const Ingest::TarRunLine line = Ingest::ComposeTarRun(held, command, false, &problem);
        EXPECT_TRUE(line.run.isEmpty() && line.folderRefused);
        EXPECT_TRUE(problem.contains(": " + c.why)) << problem.toStdString();
    }
    // A folder that could not be held: its own reason.
    const Ingest::HeldFolder gone = Ingest::HoldFolder(base.filePath("gone"), true);
    ASSERT_FALSE(gone.IsHeld());
    QString problem;
    EXPECT_TRUE(Ingest::ComposeTarRun(gone, command, false, &problem).folderRefused);
    EXPECT_EQ(problem, gone.Problem());
    EXPECT_EQ(Ingest::TarExtractorFor(gone).problem, "It is not a folder.");
    UsersLock lock;
    changeAccounts("usermod", {"-g", QString::number(gid), plain.name});
}

// Run as root, the TAR command extracts as the ingest folder's owner, with
// that account's group, or not at all: a change of user to another account,
// or to the owner with another group, is refused before anything runs.
TEST_F(TarAsUser, TheCommandExtractsAsTheFoldersOwnerAndGroupOnly)
{
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_NE(nobody->pw_uid, uid);
    ASSERT_NE(nobody->pw_gid, gid);
    const Ingest::HeldFolder folder = Ingest::HoldFolder(dest, true);
    const QString reader = this->reader(dravio::test::UstarArchive({{"a.txt", '0', 0644, 0, 0, "a\n"}}, 20));
    const struct {
        const char *what;
        unsigned uid, gid;
        bool taken;
    } cases[] = {
        {"the owner", uid, gid, true},
        {"another account", nobody->pw_uid, gid, false},
        {"another account and its group", nobody->pw_uid, nobody->pw_gid, false},
        {"the owner with another group", uid, nobody->pw_gid, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString asUser = Ingest::TarRunAs(c.uid, c.gid, plain.home);
        const QString command = Ingest::ComposeTarCommand(reader, "ntape0", "20", asUser, "/usr/bin/bsdtar", {});
        QString problem;
        const Ingest::TarRunLine line = Ingest::ComposeTarRun(folder, command, false, &problem);
        EXPECT_EQ(line.run.isEmpty(), !c.taken) << line.run.toStdString();
        EXPECT_EQ(line.folderRefused, !c.taken);
        if (c.taken) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.startsWith("The TAR command would extract as another user than the owner of the "
                                           "ingest folder"))
                << problem.toStdString();
        }
    }
}

}  // namespace
