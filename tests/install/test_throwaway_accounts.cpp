// The throwaway accounts of the sudo tests are harmless while they exist
// and do not outlive the run: no login shell, an expiry at the end of the
// day, a password that no file holds, and whatever a killed test left is
// gone at the next set-up, while the accounts of a test still running stay.
#include "SudoUsers.h"

#include <QCoreApplication>
#include <QDirIterator>

#include <algorithm>
#include <ctime>
#include <pwd.h>
#include <shadow.h>

using namespace sudotest;

namespace {

QString randomHex() { return QString::number(QRandomGenerator::system()->generate(), 16); }

// A killed test's set, planted before the set-up (tag dead), and the set of
// a test that is still running (tag live, its lock held here).  Tags of
// their own, as the tests of this fixture may run side by side.  Beside
// them two accounts that look like the tests' but are not (no comment): one
// of a test still running, which stays, and one that a killed test
// recorded, which goes.
class ThrowawayAccounts : public SudoTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            return SudoTest::SetUp();
        plant();
        if (HasFatalFailure())
            return;
        SudoTest::SetUp();
    }
    void plant()
    {
        UsersLock lock;
        for (const QString &tag : {dead, live}) {
            removeThrowawaySet(tag);
            ASSERT_EQ(changeAccounts("useradd", {"-m", "-s", kNoLogin, "-c", kAccountComment, "-G", "sudo", tag + "a"}), 0);
            ASSERT_EQ(changeAccounts("useradd", {"-m", "-s", kNoLogin, "-c", kAccountComment, tag + "p"}), 0);
            ASSERT_TRUE(writeFile("/etc/pam.d/dravio-test-" + tag, "auth required pam_deny.so\n",
                                  QFile::ReadOwner | QFile::WriteOwner));
            ASSERT_TRUE(installDropIn("dravio-test-" + tag + "-a", ("Defaults:" + tag + "a !mail_badpass\n").toUtf8()));
            ASSERT_TRUE(installDropIn("dravio-test-" + tag + "-z", ("Defaults:" + tag + "p !mail_badpass\n").toUtf8()));
        }
        // An account of the machine's own that only looks like one of them:
        // recorded as this test's before it is made, so that a clean-up
        // removes it should this test be killed, and left alone while this
        // test holds the record.
        lookalikeLock = takePlantedLock(lookalike);
        ASSERT_GE(lookalikeLock, 0);
        ASSERT_EQ(changeAccounts("useradd", {"-m", "-s", kNoLogin, lookalike}), 0);
        // Such an account of a killed test: its record is held by no one.
        const int deadLock = takePlantedLock(deadLookalike);
        ASSERT_GE(deadLock, 0);
        ::close(deadLock);
        ASSERT_EQ(changeAccounts("useradd", {"-m", "-s", kNoLogin, deadLookalike}), 0);
        liveLock = takeTagLock(live);
        ASSERT_GE(liveLock, 0);
        // The user of a set whose other parts are gone already.
        ASSERT_EQ(changeAccounts("userdel", {dead + "p"}), 0);
    }
    void TearDown() override
    {
        SudoTest::TearDown();
        UsersLock lock;
        if (lookalikeLock >= 0) {
            removeAccount(lookalike);
            QFile::remove(plantedRecord(lookalike));
            ::close(lookalikeLock);
        }
        if (const int deadLock = takePlantedLock(deadLookalike); deadLock >= 0) {
            removeAccount(deadLookalike);
            QFile::remove(plantedRecord(deadLookalike));
            ::close(deadLock);
        }
        if (liveLock >= 0) {
            removeThrowawaySet(live);
            QFile::remove(kTagLocks + '/' + live);
            ::close(liveLock);
        }
    }
    static bool partsOf(const QString &tag)
    {
        return ::getpwnam((tag + "a").toUtf8().constData()) || ::getpwnam((tag + "p").toUtf8().constData())
               || QFileInfo::exists("/home/" + tag + "a") || QFileInfo::exists("/home/" + tag + "p")
               || QFileInfo::exists("/etc/pam.d/dravio-test-" + tag)
               || QFileInfo::exists("/etc/sudoers.d/dravio-test-" + tag + "-a")
               || QFileInfo::exists("/etc/sudoers.d/dravio-test-" + tag + "-z");
    }
    const QString dead = "dvt0dead" + randomHex(), live = "dvt0c0de" + randomHex();
    const QString lookalike = "dvt0a11" + randomHex() + "a", deadLookalike = "dvt0a11dead" + randomHex() + "a";
    int liveLock = -1, lookalikeLock = -1;
    // When the test began (a second early: file times count whole seconds
    // here).
    const time_t began = ::time(nullptr) - 1;
};

TEST_F(ThrowawayAccounts, WhatAKilledTestLeftGoesAtTheNextSetUp)
{
    EXPECT_FALSE(partsOf(dead));
    EXPECT_FALSE(QFileInfo::exists("/home/" + dead + "p"));
    EXPECT_TRUE(::getpwnam((live + "a").toUtf8().constData()) && ::getpwnam((live + "p").toUtf8().constData()));
    EXPECT_TRUE(QFileInfo::exists("/etc/pam.d/dravio-test-" + live));
    EXPECT_TRUE(QFileInfo::exists("/etc/sudoers.d/dravio-test-" + live + "-a"));
    EXPECT_TRUE(::getpwnam(admin.name.toUtf8().constData()));
    EXPECT_TRUE(::getpwnam(lookalike.toUtf8().constData()));
    EXPECT_TRUE(QFileInfo::exists("/home/" + lookalike));
    EXPECT_TRUE(QFileInfo::exists(plantedRecord(lookalike)));
    // The look-alike that a killed test recorded goes, record and all.
    EXPECT_FALSE(::getpwnam(deadLookalike.toUtf8().constData()));
    EXPECT_FALSE(QFileInfo::exists("/home/" + deadLookalike));
    EXPECT_FALSE(QFileInfo::exists(plantedRecord(deadLookalike)));
}

// The password is drawn by this test process and reaches only the
// processes it starts: a file that holds it was written by them, during
// this test.  Where they write: the test's temporary folder (its TMPDIR,
// the namespace's /tmp), its system roots, the build folder (the working
// folder of the tests), the accounts' homes and the drop-ins and PAM
// services.  Each file there that changed since the test began is read, so
// the time this takes depends on what the test wrote, not on what the
// machine holds.
TEST_F(ThrowawayAccounts, HaveNoLoginShellExpireTodayAndTheirPasswordIsInNoFile)
{
    const qint64 today = QDate(1970, 1, 1).daysTo(QDate::currentDate());
    for (const User *u : {&admin, &plain}) {
        SCOPED_TRACE(u->name.toStdString());
        const passwd *pw = ::getpwnam(u->name.toUtf8().constData());
        ASSERT_TRUE(pw);
        EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
        const spwd *sp = ::getspnam(u->name.toUtf8().constData());
        ASSERT_TRUE(sp);
        EXPECT_EQ(sp->sp_expire, today + 1);
        // su starts the account's shell: there is none.
        QString said;
        EXPECT_NE(run("su", {"-", u->name, "-c", "echo logged in"}, {}, &said), 0);
        EXPECT_FALSE(said.contains("logged in")) << said.toStdString();
    }
    // The password works, through standard input.
    const Outcome r = runAs(&admin, "/usr/bin/sudo", {"-S", "-k", "-p", "", "/usr/bin/true"}, (kPassword + '\n').toUtf8());
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(r.leakIn, "");
    EXPECT_NE(runAs(&plain, "/usr/bin/sudo", {"-S", "-k", "-p", "", "/usr/bin/true"}, (kPassword + '\n').toUtf8()).exitCode, 0);

    // As text, and as a program holds a QString literal (UTF-16).
    const QByteArray secret = kPassword.toUtf8(),
                     wide(reinterpret_cast<const char *>(kPassword.utf16()), kPassword.size() * 2);
    const QString build = QDir(QCoreApplication::applicationDirPath() + "/../..").canonicalPath();
    QStringList holders;
    qint64 files = 0;
    for (const QString &top : {QDir::tempPath(), QString("/run/dravio-test-roots"), build, admin.home, plain.home,
                               QString("/etc/sudoers.d"), QString("/etc/pam.d")}) {
        QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
                || std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) < began)
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QByteArray bytes = f.readAll();
            if (bytes.contains(secret) || bytes.contains(wide))
                holders << path;
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_TRUE(holders.isEmpty()) << "the password is in " << holders.join(", ").toStdString();
}

}  // namespace
