#pragma once
// Throwaway users for the tests against the real sudo, and a runner that
// starts a program as one of them while it watches every process's argument
// list and environment for the password.
//
// SudoTest (a fixture) needs root: it is skipped otherwise (and fails under
// CI=true, where the tests are meant to run as root).  For each test it
// creates
//   - admin: a member of the administrators' group `sudo`, with admin rights
//     through a sudoers drop-in of its own;
//   - plain: no group, no rights;
// both with the password kPassword, and removes users, homes and drop-ins
// afterwards.  The drop-in gives both users a PAM service of their own
// without the failed-password delay, and no cached credentials, so that
// every sudo run asks anew and a refusal is quick.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sudotest {

// Blanks, quotes and backslashes: every one must reach sudo unchanged.
inline const QString kPassword = QStringLiteral("Reel 7 'tape' \"lib\" back\\slash\\\\ end");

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
        if (::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "the sudo tests must run as root under CI";
            GTEST_SKIP() << "the sudo tests need root";
        }
    }
};

class SudoTest : public RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString tag = QStringLiteral("dvt%1").arg(::getpid());
        admin = {tag + "a", "/home/" + tag + "a"};
        plain = {tag + "p", "/home/" + tag + "p"};
        pamService = "dravio-test-" + tag;
        dropIn = "dravio-test-" + tag + "-a";

        UsersLock lock;
        ASSERT_EQ(run("useradd", {"-m", "-s", "/bin/bash", "-G", "sudo", admin.name}), 0);
        madeAdmin = true;
        ASSERT_EQ(run("useradd", {"-m", "-s", "/bin/bash", plain.name}), 0);
        madePlain = true;
        const QByteArray passwords = (admin.name + ':' + kPassword + '\n' + plain.name + ':' + kPassword + '\n').toUtf8();
        ASSERT_EQ(run("chpasswd", {}, passwords), 0);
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
        ASSERT_TRUE(installDropIn(dropIn, QStringLiteral("Defaults:%1 %3\nDefaults:%2 %3\n%1 ALL=(ALL:ALL) ALL\n")
                                              .arg(admin.name, plain.name, defaults)
                                              .toUtf8()));
    }

    void TearDown() override
    {
        if (!dropIn.isEmpty())
            QFile::remove("/etc/sudoers.d/" + dropIn);
        if (!pamService.isEmpty())
            QFile::remove("/etc/pam.d/" + pamService);
        UsersLock lock;
        if (madePlain)
            run("userdel", {"-r", plain.name});
        if (madeAdmin)
            run("userdel", {"-r", admin.name});
    }

    // Runs program as user (nullptr: as root) in a clean environment plus
    // env, with input on its standard input, while it scans every process
    // for the password.  With holdUntil, standard input stays open until
    // that text is in the output, and closes after one more line ("go").
    Outcome runAs(const User *user, const QString &program, const QStringList &args, const QByteArray &input,
              const QMap<QString, QString> &env = {}, const QString &holdUntil = QString())
    {
        QProcessEnvironment e;
        e.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
        e.insert("LANG", "C.UTF-8");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        if (user) {
            e.insert("HOME", user->home);
            e.insert("USER", user->name);
            e.insert("LOGNAME", user->name);
            e.insert("XDG_RUNTIME_DIR", user->home + "/run");
        } else {
            e.insert("HOME", "/root");
        }
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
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
    // useradd and userdel of tests running side by side must not meet.
    struct UsersLock {
        int fd = ::open("/tmp/dravio-test-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        UsersLock() { ::flock(fd, LOCK_EX); }
        ~UsersLock() { ::close(fd); }
    };
    bool madeAdmin = false, madePlain = false;
};

}  // namespace sudotest
