#pragma once
// Throwaway users for the tests against the real sudo, and a runner that
// starts a program as one of them while it watches every process's argument
// list and environment for the password.
//
// SudoTest (a fixture) needs root: it is skipped otherwise (and fails under
// CI, where the tests are meant to run as root).  For each test it creates
//   - admin: a member of the administrators' group `sudo`, allowed through
//     a sudoers drop-in of its own exactly what the application runs with a
//     password (the root shell and the password check);
//   - plain: no group, no rights;
// both with the password kPassword, and removes users, homes and drop-ins
// afterwards.  The drop-in gives both users a PAM service of their own
// without the failed-password delay, and no cached credentials, so that
// every sudo run asks anew and a refusal is quick.
//
// Accounts left behind by a test that was killed are harmless, and go at
// the next set-up: they have no login shell, a password drawn at random by
// each test process and never written anywhere, and they expire at the end
// of the day of the run.  Each set of accounts is named dvt<random> and
// holds a lock (in /run/dravio-test-users) while its test lives: every
// set-up first removes the accounts, homes, drop-ins and PAM services of any
// set whose lock no living test holds.
#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Required.h"

#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sudotest {

// Letters and digits drawn at random.
inline QString randomWord(int length)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString word;
    for (int i = 0; i < length; ++i)
        word += QChar(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return word;
}

// The throwaway accounts' password, drawn anew by each test process and
// handed on through standard input only.  Blanks, quotes and backslashes:
// every one must reach sudo unchanged.
inline const QString kPassword =
    QStringLiteral("Reel ") + randomWord(10) + QStringLiteral(" 'tape' \"lib\" back\\slash\\\\ ") + randomWord(10)
    + QStringLiteral(" end");

// The shell of the throwaway accounts: none to log in with.
inline const QString kNoLogin = QStringLiteral("/usr/sbin/nologin");

// The comment of every throwaway account: what a later run removes must be
// one of them, never an account of the machine that happens to match the
// names (scripts/system-guard.sh looks for the same text).
inline const QString kAccountComment = QStringLiteral("Marlox Dravio test account");

// Whether the account `name` is one that the tests made.
inline bool isThrowawayAccount(const QString &name)
{
    const passwd *pw = ::getpwnam(QFile::encodeName(name).constData());
    return pw && pw->pw_gecos && QString::fromUtf8(pw->pw_gecos) == kAccountComment;
}

struct User {
    QString name;
    QString home;
};

// Runs a command as the test's own user (root); its exit status, -1 when it
// did not end within a minute.
inline int run(const QString &program, const QStringList &args, const QByteArray &input = {}, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Runs one of the tools that change the accounts (useradd, userdel, usermod,
// chpasswd) as root, the caller holding UsersLock (below); its exit status.
// It waits for the tool's end however long that takes: on a loaded machine
// making an account takes as long as it takes, and the test's own time
// limit ends a hang.
inline int changeAccounts(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(-1))
        return -1;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline bool writeFile(const QString &path, const QByteArray &data, QFile::Permissions mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return f.setPermissions(mode);
}

// A sudoers drop-in, checked with visudo and then moved into place (sudo
// passes over names with a dot while the file is being written).
inline bool installDropIn(const QString &name, const QByteArray &text)
{
    const QString fresh = QStringLiteral("/etc/sudoers.d/.") + name + QStringLiteral(".new");
    const auto mode = QFile::ReadOwner | QFile::ReadGroup;
    if (!writeFile(fresh, text, mode) || run("visudo", {"-cf", fresh}) != 0) {
        QFile::remove(fresh);
        return false;
    }
    return ::rename(QFile::encodeName(fresh).constData(),
                    QFile::encodeName("/etc/sudoers.d/" + name).constData()) == 0;
}

// What a run of a program as a user gave.
struct Outcome {
    int exitCode = -1;   // -1: did not end within the limit
    QString out;
    QString leakIn;      // the first /proc file that held the password
    bool sudoSeen = false;   // a `/usr/bin/sudo -S` process was running at some scan
};

// Every process's argument list and environment, searched for secret.
inline void scanProcesses(const QByteArray &secret, Outcome &r)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (pid.toLongLong() <= 0)
            continue;
        for (const char *file : {"cmdline", "environ"}) {
            const QByteArray path = QFile::encodeName("/proc/" + pid + '/' + file);
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray data;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                data.append(buf, n);
            ::close(fd);
            if (r.leakIn.isEmpty() && data.contains(secret))
                r.leakIn = QString::fromLatin1(path);
            if (file[0] == 'c' && data.startsWith(QByteArray("/usr/bin/sudo\0-S\0", 17)))
                r.sudoSeen = true;
        }
    }
}

// Tests that run sudo as the test's own user, which must be root.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the sudo tests need root";
    }
};

// The locks of the sets of throwaway accounts, in a folder only root can
// enter.
inline const QString kTagLocks = QStringLiteral("/run/dravio-test-users");

// Opens (making it) and takes the lock file `name` in the lock folder,
// without waiting; the descriptor, or -1 when a living test holds it.
inline int takeLock(const QString &name)
{
    ::mkdir(QFile::encodeName(kTagLocks).constData(), 0700);
    const int fd = ::open(QFile::encodeName(kTagLocks + '/' + name).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lock of the set `tag`.
inline int takeTagLock(const QString &tag) { return takeLock(tag); }

// The sets of throwaway accounts that the machine holds any part of: the
// tags of the users and homes dvt<tag>a and dvt<tag>p, of the drop-ins
// dravio-test-dvt<tag>-<letter> and of the PAM services dravio-test-dvt<tag>.
inline QSet<QString> throwawayTags()
{
    static const QRegularExpression user(QStringLiteral("^(dvt[0-9a-f]+)[ap]$"));
    static const QRegularExpression file(QStringLiteral("^\\.?dravio-test-(dvt[0-9a-f]+)(-[a-z])?(\\.new)?$"));
    QSet<QString> tags;
    const auto add = [&tags](const QRegularExpression &re, const QString &name) {
        if (const auto m = re.match(name); m.hasMatch())
            tags.insert(m.captured(1));
    };
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (passwd.open(QIODevice::ReadOnly))
        for (const QByteArray &line : passwd.readAll().split('\n'))
            add(user, QString::fromUtf8(line.left(line.indexOf(':'))));
    for (const QString &name : QDir(QStringLiteral("/home")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        add(user, name);
    for (const char *folder : {"/etc/sudoers.d", "/etc/pam.d"})
        for (const QString &name :
             QDir(QString::fromLatin1(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            add(file, name);
    return tags;
}

// Removes every part of the set `tag`.
inline void removeThrowawaySet(const QString &tag)
{
    const QRegularExpression ours(QStringLiteral("^\\.?dravio-test-") + QRegularExpression::escape(tag)
                                         + QStringLiteral("(-[a-z])?(\\.new)?$"));
    for (const char *folder : {"/etc/sudoers.d", "/etc/pam.d"}) {
        QDir dir(QString::fromLatin1(folder));
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            if (ours.match(name).hasMatch())
                QFile::remove(dir.filePath(name));
    }
    for (const char *letter : {"a", "p"}) {
        const QString name = tag + QLatin1String(letter);
        const QByteArray home = QFile::encodeName(QStringLiteral("/home/") + name);
        if (isThrowawayAccount(name)) {
            changeAccounts(QStringLiteral("userdel"), {QStringLiteral("-f"), QStringLiteral("-r"), name});
        } else if (::getpwnam(QFile::encodeName(name).constData())) {
            continue;   // an account of the machine's own: neither it nor its home is ours
        }
        // A home is removed only where no account owns it any more.
        struct stat st {};
        if (::lstat(home.constData(), &st) == 0 && !::getpwuid(st.st_uid)) {
            std::error_code ec;
            std::filesystem::remove_all(home.toStdString(), ec);
        }
    }
}

// An account that a test makes to look like one of the machine's own
// (without the tests' comment, so that no clean-up by name touches it) is
// recorded in the lock folder before it is made, as planted-<name>, and its
// test holds the record's lock while it lives.  A clean-up removes the
// account of a record that no living test holds
// (removeLeftoverAccounts, scripts/system-guard.sh clean).
inline QString plantedRecord(const QString &name) { return kTagLocks + QStringLiteral("/planted-") + name; }

// The lock of the record of the planted account `name`.
inline int takePlantedLock(const QString &name) { return takeLock(QStringLiteral("planted-") + name); }

// Removes the account `name` whatever its comment, and its home where no
// account owns it any more.
inline void removeAccount(const QString &name)
{
    if (::getpwnam(QFile::encodeName(name).constData()))
        changeAccounts(QStringLiteral("userdel"), {QStringLiteral("-f"), QStringLiteral("-r"), name});
    const QByteArray home = QFile::encodeName(QStringLiteral("/home/") + name);
    struct stat st {};
    if (::lstat(home.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !::getpwuid(st.st_uid)) {
        std::error_code ec;
        std::filesystem::remove_all(home.toStdString(), ec);
    }
}

// Removes what earlier tests that were killed left: every set whose lock no
// living test holds, and every planted account whose record no living test
// holds.
inline void removeLeftoverAccounts()
{
    for (const QString &tag : throwawayTags()) {
        const int fd = takeTagLock(tag);
        if (fd < 0)
            continue;
        removeThrowawaySet(tag);
        QFile::remove(kTagLocks + '/' + tag);
        ::close(fd);
    }
    static const QRegularExpression planted(QStringLiteral("^planted-(dvt[0-9a-f]+[a-z])$"));
    for (const QString &file : QDir(kTagLocks).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = planted.match(file);
        if (!m.hasMatch())
            continue;
        const int fd = takePlantedLock(m.captured(1));
        if (fd < 0)
            continue;
        removeAccount(m.captured(1));
        QFile::remove(plantedRecord(m.captured(1)));
        ::close(fd);
    }
}

// The tools that change the accounts (changeAccounts), run by tests side by
// side, must not meet.  Their own lock (/etc/passwd.lock and the like)
// does not keep them apart: it names the process that holds it, and a tool
// in another test's process namespace, which does not see that process,
// takes the lock as left behind and writes over the other's change.
struct UsersLock {
    int fd = ::open("/run/dravio-test-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    UsersLock() { ::flock(fd, LOCK_EX); }
    ~UsersLock() { ::close(fd); }
};

// A new set's tag, its lock taken (the caller holds UsersLock and has
// removed the leftovers); the lock's descriptor in *lock.
inline QString takeNewTag(int *lock)
{
    QString tag;
    *lock = -1;
    while (*lock < 0) {
        tag = QStringLiteral("dvt") + QString::number(QRandomGenerator::system()->generate(), 16);
        if (!throwawayTags().contains(tag))
            *lock = takeTagLock(tag);
    }
    return tag;
}

// useradd's options for a throwaway account: a home, no login shell, the
// tests' comment, usable until the end of today (an account whose expiry
// date is today is already refused).
inline QStringList accountOptions()
{
    const QString expires = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    return {"-m", "-s", kNoLogin, "-e", expires, "-c", kAccountComment};
}

// A copy of each of `files` (a program, and what it needs beside it), in a
// new folder of `given` (a temporary folder of the test's own), which it
// opens with the new folder for every account to enter and read; the new
// folder's path (count numbers them).  What a throwaway account runs is
// never taken from the clone: a person's clone may lie in a folder that
// others cannot enter (a home of mode 0700), and is not opened for it.
inline QString copyForAccounts(const QTemporaryDir &given, int *count, const QStringList &files)
{
    const QString folder = QDir(given.path()).filePath(QString::number(++*count));
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther;
    if (!given.isValid() || !QFile::setPermissions(given.path(), open) || !QDir().mkpath(folder)
        || !QFile::setPermissions(folder, open)) {
        ADD_FAILURE() << "cannot make a folder for the throwaway accounts' programs in " << folder.toStdString();
        return folder;
    }
    for (const QString &file : files) {
        const QString copy = folder + '/' + QFileInfo(file).fileName();
        if (!QFile::copy(file, copy) || !QFile::setPermissions(copy, open))
            ADD_FAILURE() << "cannot copy " << file.toStdString() << " for the throwaway accounts";
    }
    return folder;
}

// Another local user, with no rights and no password, for a test in which
// that user acts against the application run as root, in processes of
// its own (As).  Made and removed as SudoTest's `plain` is.
class OtherAccount {
public:
    // Makes the account; false when it could not be made.
    bool Make()
    {
        UsersLock lock;
        removeLeftoverAccounts();
        tag_ = takeNewTag(&tagLock_);
        user.name = tag_ + "p";
        user.home = "/home/" + user.name;
        if (changeAccounts("useradd", accountOptions() + QStringList{user.name}) != 0)
            return false;
        made_ = true;
        const passwd *pw = ::getpwnam(QFile::encodeName(user.name).constData());
        if (!pw)
            return false;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        return true;
    }
    ~OtherAccount()
    {
        if (tagLock_ < 0)
            return;
        if (!dropIn_.isEmpty())
            QFile::remove("/etc/sudoers.d/" + dropIn_);
        UsersLock lock;
        if (made_)
            changeAccounts("userdel", {"-r", user.name});
        QFile::remove(kTagLocks + '/' + tag_);
        ::close(tagLock_);
    }
    // Runs act in a child process that is this user (its ids, no
    // supplementary groups); true when act answered true there.  act makes
    // system calls only: the child of a process with threads may do
    // nothing else.
    template <typename Act>
    bool As(Act act) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0
                            && ::setresuid(uid, uid, uid) == 0 && act();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Lets this user run `program` (an absolute path, such as a copy from
    // Given) as root through the real sudo, without a password, keeping
    // the variables `keep` (sudoers' env_keep, "*" as wildcard) besides
    // sudo's own: a sudoers drop-in of the set's (dravio-test-<tag>-s),
    // gone with the account or at the next set-up after a killed test.
    // False when it could not be put in place.
    bool MaySudo(const QString &program, const QString &keep)
    {
        if (tag_.isEmpty() || !program.startsWith('/'))
            return false;
        // sudoers takes the characters of its syntax in a path escaped.
        QString path;
        for (const QChar c : program)
            path += (QStringLiteral(" \t\\,:=!()\"#").contains(c) ? QStringLiteral("\\") : QString()) + c;
        dropIn_ = "dravio-test-" + tag_ + "-s";
        return installDropIn(dropIn_, QStringLiteral("Defaults:%1 env_keep += \"%2\"\n"
                                                     "%1 ALL = (root) NOPASSWD: %3\n")
                                          .arg(user.name, keep, path)
                                          .toUtf8());
    }

    // A copy of program that this user may run wherever the clone lies
    // (copyForAccounts); its path.
    QString Given(const QString &program)
    {
        return copyForAccounts(given_, &givenCount_, {program}) + '/' + QFileInfo(program).fileName();
    }

    // Runs script in /bin/sh as this user (its ids, no other group), args
    // after "sh"; its exit status (-1 when it did not end within a minute),
    // its output in *output.
    int Shell(const QString &script, const QStringList &args = {}, QString *output = nullptr) const
    {
        return run("/usr/bin/setpriv",
                   QStringList{"--reuid=" + QString::number(uid), "--regid=" + QString::number(gid), "--clear-groups",
                               "--", "/bin/sh", "-c", script, "sh"}
                       + args,
                   {}, output);
    }

    // What this user can do with what an ingest put into a folder of its
    // own: list it all and remove it all (the folder stays, empty).  0 when
    // it could.
    int ListsAndRemoves(const QString &folder, QString *output = nullptr) const
    {
        return Shell("cd -- \"$1\" && ls -laR . > /dev/null && find . -mindepth 1 -depth -delete && [ -z \"$(ls -A)\" ]",
                     {folder}, output);
    }

    User user;
    uid_t uid = 0;
    gid_t gid = 0;

private:
    QString tag_;
    int tagLock_ = -1;
    bool made_ = false;
    QString dropIn_;        // MaySudo's
    QTemporaryDir given_;   // the copies of Given
    int givenCount_ = 0;
};

class SudoTest : public RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UsersLock lock;
        removeLeftoverAccounts();
        const QString tag = takeNewTag(&tagLock);
        admin = {tag + "a", "/home/" + tag + "a"};
        plain = {tag + "p", "/home/" + tag + "p"};
        pamService = "dravio-test-" + tag;
        dropIn = "dravio-test-" + tag + "-a";

        const QStringList options = accountOptions();
        ASSERT_EQ(changeAccounts("useradd", options + QStringList{"-G", "sudo", admin.name}), 0);
        madeAdmin = true;
        ASSERT_EQ(changeAccounts("useradd", options + QStringList{plain.name}), 0);
        madePlain = true;
        const QByteArray passwords = (admin.name + ':' + kPassword + '\n' + plain.name + ':' + kPassword + '\n').toUtf8();
        ASSERT_EQ(changeAccounts("chpasswd", {}, passwords), 0);
        for (const User *u : {&admin, &plain}) {
            ASSERT_TRUE(QDir().mkpath(u->home + "/run"));
            ASSERT_EQ(run("chown", {u->name + ':' + u->name, u->home + "/run"}), 0);
            ASSERT_TRUE(QFile::setPermissions(u->home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        ASSERT_TRUE(writeFile("/etc/pam.d/" + pamService,
                              "auth required pam_unix.so nodelay\n"
                              "account required pam_unix.so\n"
                              "session required pam_permit.so\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QString defaults = QStringLiteral("pam_service=%1, pam_login_service=%1, !mail_badpass, timestamp_timeout=0")
                                     .arg(pamService);
        // The administrator may run, with its password, what the application
        // runs through sudo: the root shell and the password check.
        ASSERT_TRUE(installDropIn(dropIn, QStringLiteral("Defaults:%1 %3\nDefaults:%2 %3\n"
                                                         "%1 ALL = (root) /bin/bash --noprofile --norc --noediting +o history, "
                                                         "/usr/bin/true\n")
                                              .arg(admin.name, plain.name, defaults)
                                              .toUtf8()));
    }

    void TearDown() override
    {
        if (tagLock < 0)
            return;
        if (!dropIn.isEmpty())
            QFile::remove("/etc/sudoers.d/" + dropIn);
        if (!pamService.isEmpty())
            QFile::remove("/etc/pam.d/" + pamService);
        UsersLock lock;
        if (madePlain)
            changeAccounts("userdel", {"-r", plain.name});
        if (madeAdmin)
            changeAccounts("userdel", {"-r", admin.name});
        QFile::remove(kTagLocks + '/' + admin.name.chopped(1));
        ::close(tagLock);
        tagLock = -1;
    }

    // A copy of each of `files` (a program, and what it needs beside it), in
    // a folder that every account may enter and read (copyForAccounts); the
    // folder's path.
    QString givenToAccounts(const QStringList &files) { return copyForAccounts(given, &givenCount, files); }

    // Runs program as user (nullptr: as root) in a clean environment (with
    // the process's DRAVIO_ROOT) plus env, with input on its standard input, while it scans every process
    // for the password.  With holdUntil, standard input stays open until
    // that text is in the output, and closes after one more line ("go").
    Outcome runAs(const User *user, const QString &program, const QStringList &args, const QByteArray &input,
              const QMap<QString, QString> &env = {}, const QString &holdUntil = QString())
    {
        QProcessEnvironment e;
        e.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
        e.insert("LANG", "C.UTF-8");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        // The test process's own system root (the test main sets one): a
        // probe never reaches the machine's system folders.
        if (qEnvironmentVariableIsSet("DRAVIO_ROOT"))
            e.insert("DRAVIO_ROOT", qEnvironmentVariable("DRAVIO_ROOT"));
        if (user) {
            e.insert("HOME", user->home);
            e.insert("USER", user->name);
            e.insert("LOGNAME", user->name);
            e.insert("XDG_RUNTIME_DIR", user->home + "/run");
        } else {
            // The test's own home (dravio-test-ns gives it one), not root's.
            e.insert("HOME", QDir::homePath());
        }
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        // A program the account cannot reach fails the test here, named,
        // rather than as a puzzling exit status further on.
        if (user && !reachableFor(*user, program))
            return Outcome{};
        QProcess p;
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        if (user)
            p.start("setpriv", QStringList{"--reuid", user->name, "--regid", user->name, "--init-groups", "--", program}
                                   + args);
        else
            p.start(program, args);
        Outcome r;
        if (!p.waitForStarted(10000))
            return r;
        p.write(input);
        bool holding = !holdUntil.isEmpty();
        if (!holding)
            p.closeWriteChannel();
        const QByteArray secret = kPassword.toUtf8();
        QElapsedTimer clock;
        clock.start();
        while (p.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            scanProcesses(secret, r);
            p.waitForFinished(2);
            r.out += QString::fromUtf8(p.readAllStandardOutput());
            if (holding && r.out.contains(holdUntil)) {
                for (int i = 0; i < 3; ++i)
                    scanProcesses(secret, r);
                p.write("go\n");
                p.closeWriteChannel();
                holding = false;
            }
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    User admin, plain;
    QString pamService, dropIn;

private:
    // Whether user may run program (a path, or a name looked up in PATH);
    // a failure of the test, saying why, when not.
    static bool reachableFor(const User &user, const QString &program)
    {
        const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
        QString said;
        if (!path.isEmpty()
            && run("setpriv", {"--reuid", user.name, "--regid", user.name, "--init-groups", "--", "/usr/bin/test", "-x",
                               path},
                   {}, &said)
                   == 0)
            return true;
        ADD_FAILURE() << "the throwaway account " << user.name.toStdString() << " cannot run "
                      << (path.isEmpty() ? program : path).toStdString()
                      << ": a folder on its way is closed to others (a clone in a home of mode 0700?); give the "
                         "account a copy in the test's own folder (givenToAccounts) "
                      << said.toStdString();
        return false;
    }

    QTemporaryDir given;   // the copies of givenToAccounts
    int givenCount = 0;
    int tagLock = -1;   // the lock of this test's set, held while it lives
    bool madeAdmin = false, madePlain = false;
};

}  // namespace sudotest
