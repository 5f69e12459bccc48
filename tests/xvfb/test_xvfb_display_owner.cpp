// Run as root, the real executable opens its windows only on an X server of
// root's or of the account that started it, and takes XAUTHORITY only from
// a file of that account's that no one else may write.  Another account
// runs an Xvfb of its own; started as root with DISPLAY naming it, the
// application says why on standard error and ends without connecting, as
// the server's own record of its clients shows; started on behalf of that
// account (through the real sudo, or from its login session), it shows its
// main window there.  A SUDO_UID that sudo did not set (su without "-"
// passes a caller's on) names no one.  The server judged is the one Qt
// connects to: an abstract X socket name that another account holds with a
// full queue, in front of a server that has only its socket file, is
// refused, and while the application runs, no one else can take that name.
#include "InstalledRoot.h"
#include "QtWait.h"
#include "Required.h"
#include "SudoUsers.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace t = dravio::test;

namespace {

// An Xvfb of the account's, started as that account, that takes the keys
// of `authority` and records every client that connects, with its user id
// (-audit).  It runs in a mount namespace of its own whose /tmp is its own:
// its socket file lies there, out of the test's reach, and its abstract
// socket (which the X library tries first) is where the application finds
// it.
bool startAccountServer(xsession::XServer &server, const sudotest::OtherAccount &account, const QString &authority,
                        QString *error)
{
    return server.start(error, {"-audit", "4", "-auth", authority},
                        {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                         "u=$1 g=$2 && shift 2 && mount -t tmpfs -o mode=1777 dravio-x /tmp"
                         " && mkdir -m 1777 /tmp/.X11-unix"
                         " && exec setpriv --reuid=\"$u\" --regid=\"$g\" --clear-groups -- \"$@\"",
                         "sh", QString::number(account.uid), QString::number(account.gid)});
}

// An X authority file that lets any client with it onto any display of
// this machine: one MIT-MAGIC-COOKIE-1 entry for every address and display.
QByteArray authority(const QByteArray &cookie)
{
    QByteArray entry;
    const auto field = [&entry](const QByteArray &bytes) {
        entry.append(char(bytes.size() >> 8)).append(char(bytes.size() & 0xff)).append(bytes);
    };
    entry.append(char(0xff)).append(char(0xff));   // any address family
    field({});                                      // any address
    field({});                                      // any display
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
    return entry;
}

bool writeOwned(const QString &path, const QByteArray &bytes, uid_t uid, gid_t gid)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
           && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
           && ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// A start of the real executable as root on the X server of `env`; it
// reports reaching its main window on standard error and quits.  `command`
// starts it (the executable is appended, then `after`); empty: directly.
struct Started {
    int exitCode = -1;   // -1: crashed or still running after a minute
    QString err;
};
QProcessEnvironment startEnvironment(const t::InstalledRoot &root, const QProcessEnvironment &xenv,
                                     const QMap<QString, QString> &more)
{
    QProcessEnvironment env = root.Environment(xenv);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    for (const char *name : {"SUDO_UID", "PKEXEC_UID", "XAUTHORITY", "WAYLAND_DISPLAY"})
        env.remove(name);
    for (auto it = more.begin(); it != more.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}
void startApp(QProcess &app, const QStringList &command, const QString &exe, const QStringList &after)
{
    xsession::EndWithTest(app);
    const QStringList argv = command + QStringList{exe} + after;
    app.start(argv.first(), argv.mid(1));
}
Started startOn(const t::InstalledRoot &root, const QProcessEnvironment &xenv, const QMap<QString, QString> &more,
                const QStringList &command = {}, const QString &exe = MARLOX_DRAVIO_EXE, const QStringList &after = {})
{
    QProcess app;
    app.setProcessEnvironment(startEnvironment(root, xenv, more));
    startApp(app, command, exe, after);
    Started s;
    if (app.waitForFinished(60000) && app.exitStatus() == QProcess::NormalExit)
        s.exitCode = app.exitCode();
    else
        app.kill(), app.waitForFinished(5000);
    s.err = QString::fromUtf8(app.readAllStandardError());
    return s;
}

// What starts the application in a login session of user `uid`: the
// session's login user id set as a login sets it (/proc/self/loginuid,
// inherited by every process of the session), then the program.
QStringList inSessionOf(uid_t uid)
{
    return {"/bin/sh", "-c", "echo \"$0\" > /proc/self/loginuid && exec \"$@\"", QString::number(uid)};
}

// What starts the application through su without "-", which passes the
// environment on as it is (SUDO_UID too) and sets HOME to root's: the
// shell it runs puts the test's home back (the argument after the
// executable).
const QStringList kSuKeepingTheEnvironment = {"su", "-s", "/bin/sh", "root", "-c", "HOME=\"$1\" exec \"$0\""};

// What process p has written to standard output and this process has not
// read yet, including what waits in the pipe now (without waiting for
// more).
QByteArray unread(QProcess &p)
{
    p.waitForReadyRead(0);
    return p.readAllStandardOutput();
}

// A socket-recorder (tests/standins) run as `account` (nullptr: as root),
// with its arguments; started when it says "listening" (or, with --full,
// "full").
bool startRecorder(QProcess &p, const sudotest::OtherAccount *account, const QString &program, const QStringList &args,
                   QByteArray *said)
{
    xsession::EndWithTest(p);
    if (account)
        p.start("setpriv", QStringList{"--reuid=" + QString::number(account->uid),
                                       "--regid=" + QString::number(account->gid), "--clear-groups", "--", program}
                               + args);
    else
        p.start(program, args);
    const QByteArray ready = args.contains("--full") ? "full\n" : "listening\n";
    return p.waitForStarted(-1) && waitFor([&] {
               *said += p.readAllStandardOutput();
               return said->contains(ready) || p.state() == QProcess::NotRunning;
           }) && said->contains(ready);
}

// Each test: another account, and a system root in which the real
// executable starts as if installed; run as root.
class DisplayOwner : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the start as root and another account's display need root";
        ASSERT_TRUE(account.Make());
        ASSERT_TRUE(root.Install());
    }
    sudotest::OtherAccount account;
    t::InstalledRoot root;
};

TEST_F(DisplayOwner, OnlyRootsOrTheStartersServerShowsTheWindows)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test server here: missing " << missing.toStdString();

    // The account's own key, in its home, and a copy of it that belongs to
    // someone else.
    QByteArray cookie(16, '\0');
    for (char &c : cookie)
        c = char(QRandomGenerator::system()->bounded(256));
    const QString own = account.user.home + "/.Xauthority";
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString foreign = other.filePath("Xauthority"), linked = other.filePath("linked");
    ASSERT_TRUE(writeOwned(own, authority(cookie), account.uid, account.gid));
    ASSERT_TRUE(writeOwned(foreign, authority(cookie), 65534, 65534));
    const QString writable = other.filePath("writable");
    ASSERT_TRUE(writeOwned(writable, authority(cookie), account.uid, account.gid));
    ASSERT_TRUE(QFile::setPermissions(writable, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup));
    ASSERT_TRUE(QFile::link(own, linked));
    // A pipe of the account's: read, it gives nothing, and the start would
    // go to the server without a key.
    const QString pipe = other.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_EQ(::chown(QFile::encodeName(pipe).constData(), account.uid, account.gid), 0);
    // A key of root's; the memory of this process, which root may open but
    // not read at its start; and a start whose file size limit lets it
    // write nothing (where going over it does not end it).
    const QString rootsKey = other.filePath("roots");
    ASSERT_TRUE(writeOwned(rootsKey, authority(cookie), 0, 0));
    const QString unreadable = QString("/proc/%1/mem").arg(::getpid());
    const QStringList noFileMayGrow = {"/bin/sh", "-c", "trap '' XFSZ && ulimit -f 0 && exec \"$@\"", "sh"};

    xsession::XServer theirs;
    QString error;
    ASSERT_TRUE(startAccountServer(theirs, account, own, &error)) << error.toStdString();
    // Whether a client of root's has connected to it so far.
    QByteArray audit;
    const auto rootConnected = [&] {
        audit += theirs.errorOutput();
        return audit.contains("connected from local host ( uid=0 ");
    };
    xsession::XServer roots;
    ASSERT_TRUE(roots.start(&error)) << error.toStdString();
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    const QString uid = QString::number(account.uid);

    // The account's way to root through the real sudo: its own copy of
    // the executable, which it may run as root, keeping the test's
    // settings.
    const QString given = account.Given(MARLOX_DRAVIO_EXE);
    ASSERT_TRUE(account.MaySudo(given, "DRAVIO_* QT_QPA_PLATFORM HOME XDG_CONFIG_HOME"));
    const QStringList throughSudo = {"setpriv", "--reuid=" + uid, "--regid=" + QString::number(account.gid),
                                     "--clear-groups", "--", "sudo", "-n"};

    // Parents at sudo's place that are not the system's sudo as root keeps
    // it, each in a mount namespace of the start's own: a copy of bash that
    // belongs to the account, one that others may write, and one in a
    // folder that others may change.  Each keeps the SUDO_UID it is given,
    // and runs the executable as its child, as sudo does.
    QTemporaryDir stand;
    ASSERT_TRUE(stand.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(stand.path()).constData(), 0755), 0);
    const QString accountsSudo = stand.filePath("accounts"), writableSudo = stand.filePath("writable"),
                  openBin = stand.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(openBin));
    ASSERT_EQ(::chmod(QFile::encodeName(openBin).constData(), 0777), 0);
    for (const QString &copy : {accountsSudo, writableSudo, openBin + "/sudo"})
        ASSERT_TRUE(QFile::copy("/bin/bash", copy)) << copy.toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(accountsSudo).constData(), account.uid, account.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(writableSudo).constData(), 0775), 0);
    const auto atSudosPlace = [](const QString &from, const QString &onto) {
        return QStringList{"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                           "/usr/bin/mount --bind \"$0\" \"$1\" && shift && exec /usr/bin/sudo -c '\"$0\" \"$@\"; exit $?' \"$@\"",
                           from, onto};
    };
    // A parent of root's whose executable has the very inode number of
    // what is at sudo's place, on another file system: a copy of bash at
    // sudo's place as an overlay of its folder shows it.
    const QString layer = stand.filePath("layer"), empty = stand.filePath("empty"), overlay = stand.filePath("overlay");
    ASSERT_TRUE(QDir().mkpath(layer) && QDir().mkpath(empty) && QDir().mkpath(overlay));
    ASSERT_TRUE(QFile::copy("/bin/bash", layer + "/sudo"));
    const QStringList sameInodeElsewhere = {
        "/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
        "l=$0 e=$1 o=$2 && shift 2 && /usr/bin/mount -t overlay dravio-sudo -o \"lowerdir=$l:$e\" \"$o\""
        " && /usr/bin/mount --bind \"$o/sudo\" /usr/bin/sudo && exec \"$l/sudo\" -c '\"$0\" \"$@\"; exit $?' \"$@\"",
        layer, empty, overlay};
    // A parent out of sight: the start is the first process of a process
    // namespace of its own, whose parent lies outside it.
    const QStringList outOfSight = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--"};

    // Refused, before any connection to the account's server.
    const QString rule = "Run as root, Marlox Dravio shows its windows only on a display of ";
    const QStringList session = inSessionOf(account.uid);
    const struct {
        const char *what;
        QMap<QString, QString> env;
        QStringList command;
        QString why;   // the end of the message
    } refused[] = {
        {"no one started it", {{"DISPLAY", theirs.display()}}, {},
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"someone else's login session", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", own}}, inSessionOf(65534),
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"su without - carrying the account's SUDO_UID", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}},
         kSuKeepingTheEnvironment, "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID of the account's set by no sudo", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}},
         {}, "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a sudo of the account's", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}},
         atSudosPlace(accountsSudo, "/usr/bin/sudo"),
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a sudo others may write", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}},
         atSudosPlace(writableSudo, "/usr/bin/sudo"),
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a sudo in a folder others may change",
         {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}}, atSudosPlace(openBin, "/usr/bin"),
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a parent of another file system with sudo's inode number",
         {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}}, sameInodeElsewhere,
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a parent out of sight", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}},
         outOfSight, "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"a SUDO_UID under a parent whose executable cannot be told",
         {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}}, {LEADERLESS_PARENT_BIN},
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"the key of someone else's", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", foreign}}, session,
         "XAUTHORITY=" + foreign + " belongs to user 65534."},
        {"the key through a link", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", linked}}, session,
         "XAUTHORITY=" + linked + " is a link."},
        {"a key that is no file", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", pipe}}, session,
         "XAUTHORITY=" + pipe + " is not a regular file."},
        {"a key others may write to", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", writable}}, session,
         "XAUTHORITY=" + writable + " may be written by others than its owner."},
        {"a key larger than its file system tells", {{"DISPLAY", roots.display()}, {"XAUTHORITY", "/proc/kallsyms"}},
         {}, "XAUTHORITY=/proc/kallsyms cannot be read."},
        {"a key that gives an error when read", {{"DISPLAY", roots.display()}, {"XAUTHORITY", unreadable}}, {},
         "XAUTHORITY=" + unreadable + " cannot be read."},
        {"a key that cannot be copied", {{"DISPLAY", roots.display()}, {"XAUTHORITY", rootsKey}}, noFileMayGrow,
         "XAUTHORITY=" + rootsKey + " could not be copied into a folder of root's."},
        {"a display over the network", {{"DISPLAY", "localhost" + theirs.display()}}, session,
         "DISPLAY=localhost" + theirs.display() + " does not name a display of this machine"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        const Started s = startOn(root, xenv, c.env, c.command, MARLOX_DRAVIO_EXE,
                                  c.command == kSuKeepingTheEnvironment ? QStringList{root.Path()} : QStringList{});
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.startsWith("marlox-dravio: " + rule)) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(c.why)) << s.err.toStdString();
        EXPECT_FALSE(s.err.contains("startup:")) << s.err.toStdString();
    }
    EXPECT_FALSE(rootConnected()) << audit.toStdString();

    // Shown: on root's own server; on the account's, started on its behalf
    // with its key: through sudo, and from its login session (as pkexec,
    // su and sudo -i start it there).
    const struct {
        const char *what;
        QMap<QString, QString> env;
        QStringList command;
        QString exe;
    } shown[] = {
        {"root's server", {{"DISPLAY", roots.display()}}, {}, MARLOX_DRAVIO_EXE},
        {"the account's server, through sudo", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", own}}, throughSudo, given},
        {"the account's server, from its login session", {{"DISPLAY", theirs.display()}, {"XAUTHORITY", own}}, session,
         MARLOX_DRAVIO_EXE},
    };
    for (const auto &c : shown) {
        SCOPED_TRACE(c.what);
        const Started s = startOn(root, xenv, c.env, c.command, c.exe);
        EXPECT_EQ(s.exitCode, 0) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("startup: main window shown\n")) << s.err.toStdString();
    }
    EXPECT_TRUE(waitFor(rootConnected)) << audit.toStdString();

    // The start itself: Qt connects to the server named on its command
    // line (-display), not to DISPLAY's, which the early check found to be
    // root's; the connection Qt made decides, before any window.
    {
        const Started s = startOn(root, xenv, {{"DISPLAY", roots.display()}, {"XAUTHORITY", rootsKey}}, {},
                                  MARLOX_DRAVIO_EXE, {"-display", theirs.display()});
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.startsWith("marlox-dravio: " + rule)) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server that Qt connected to for DISPLAY=" + roots.display()
                                   + " belongs to user " + uid + "."))
            << s.err.toStdString();
        EXPECT_FALSE(s.err.contains("startup:")) << s.err.toStdString();
    }

    // What decides is the server of the connection Qt made itself: Qt,
    // connected to the account's server, is refused there; on root's, not.
    for (const xsession::XServer *server : {&theirs, &roots}) {
        QProcessEnvironment env = xenv;
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", server->display());
        env.insert("XAUTHORITY", own);
        for (const char *name : {"SUDO_UID", "PKEXEC_UID", "WAYLAND_DISPLAY"})
            env.remove(name);
        QProcess probe;
        probe.setProcessEnvironment(env);
        xsession::EndWithTest(probe);
        probe.start(CONNECTION_PROBE_BIN, {});
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QString said = QString::fromUtf8(probe.readAllStandardError());
        if (server == &theirs) {
            EXPECT_EQ(probe.exitCode(), 2) << said.toStdString();
            EXPECT_TRUE(said.contains("connection-probe: " + rule)) << said.toStdString();
            EXPECT_TRUE(said.contains("the X server that Qt connected to for DISPLAY=" + theirs.display()
                                      + " belongs to user " + uid + "."))
                << said.toStdString();
        } else {
            EXPECT_EQ(probe.exitCode(), 0) << said.toStdString();
        }
    }
    // Run by the account itself, not as root, in a login session of
    // someone else's: its own server is its own business.
    {
        QProcessEnvironment env = xenv;
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", theirs.display());
        env.insert("XAUTHORITY", own);
        for (const char *name : {"SUDO_UID", "PKEXEC_UID", "WAYLAND_DISPLAY"})
            env.remove(name);
        const QStringList argv = inSessionOf(65534)
                                 + QStringList{"setpriv", "--reuid=" + uid, "--regid=" + QString::number(account.gid),
                                               "--clear-groups", "--", account.Given(CONNECTION_PROBE_BIN)};
        QProcess probe;
        probe.setProcessEnvironment(env);
        xsession::EndWithTest(probe);
        probe.start(argv.first(), argv.mid(1));
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    }
}

// A display number whose abstract X socket name no one holds now, for a
// server of the test's that has its socket file alone; -1 when none was
// found.
int freeAbstractDisplay()
{
    for (int tries = 0; tries < 100; ++tries) {
        const int n = 300 + int(QRandomGenerator::system()->bounded(20000));
        const QByteArray name = QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(n);
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool free =
            ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
        ::close(fd);
        if (free && !QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            return n;
    }
    return -1;
}

// Whether process pid is in the system call connect now (blocked there).
bool inConnect(qint64 pid)
{
    QFile f(QString("/proc/%1/syscall").arg(pid));
    return f.open(QIODevice::ReadOnly) && f.readAll().split(' ').value(0) == QByteArray::number(SYS_connect);
}

// Root's X server has its socket file alone (-nolisten local), no abstract
// socket.  While the application runs on it, the abstract name of its
// display is root's: the account cannot take it.  Where the account holds
// that name first, with its queue full, the start is refused at once: the
// X library would connect there first, and wait in the account's queue
// until she takes the connection, with the starter's key.
TEST_F(DisplayOwner, AnAbstractNameHeldWithAFullQueueInFrontOfAServerWithoutOne)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test server here: missing " << missing.toStdString();
    const int number = freeAbstractDisplay();
    ASSERT_GE(number, 0);
    xsession::XServer roots;
    QString error;
    ASSERT_TRUE(roots.start(&error, {":" + QString::number(number), "-nolisten", "local"})) << error.toStdString();
    ASSERT_EQ(roots.number(), number);
    const QByteArray abstract = QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(number);
    const QMap<QString, QString> onRoots = {{"DISPLAY", roots.display()}};
    const QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();

    // Shown on root's server, with a key of root's; meanwhile the name is
    // root's, and the application holds no descriptor of its copy of the
    // key.
    {
        QTemporaryDir keys;
        ASSERT_TRUE(keys.isValid());
        const QString key = keys.filePath("key");
        ASSERT_TRUE(writeOwned(key, authority(QByteArray(16, 'k')), 0, 0));
        QProcessEnvironment env = startEnvironment(root, xenv, onRoots);
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        env.insert("XAUTHORITY", key);
        QProcess app;
        app.setProcessEnvironment(env);
        startApp(app, {}, MARLOX_DRAVIO_EXE, {});
        QByteArray err;
        ASSERT_TRUE(waitFor([&] {
            err += app.readAllStandardError();
            return err.contains("startup: main window shown\n") || app.state() == QProcess::NotRunning;
        }, 60000));
        ASSERT_TRUE(err.contains("startup: main window shown\n")) << err.toStdString();
        const QDir fds(QString("/proc/%1/fd").arg(app.processId()));
        const QFileInfoList held = fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_FALSE(held.isEmpty());
        for (const QFileInfo &fd : held)
            EXPECT_FALSE(fd.symLinkTarget().endsWith("/Xauthority")) << fd.symLinkTarget().toStdString();
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, abstract.constData(), size_t(abstract.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + abstract.size());
        EXPECT_FALSE(account.As([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            return ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), length) == 0;
        })) << "the account took the abstract name of root's display while the application ran on it";
        app.terminate();
        EXPECT_TRUE(app.waitForFinished(60000));
    }

    // A display of the account's whose socket file is her link to root's
    // server (her name in the sticky /tmp/.X11-unix, which she may change
    // at any time): refused, though it leads to root's server now.
    const int linkedNumber = freeAbstractDisplay();
    ASSERT_GE(linkedNumber, 0);
    const QString herLink = "/tmp/.X11-unix/X" + QString::number(linkedNumber);
    ASSERT_EQ(account.Shell("ln -s -- \"$1\" \"$2\"", {"/tmp/.X11-unix/X" + QString::number(number), herLink}), 0);
    {
        const Started s = startOn(root, xenv, {{"DISPLAY", ":" + QString::number(linkedNumber)}});
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server of DISPLAY=:" + QString::number(linkedNumber)
                                   + " is reached through a name that others can change: " + herLink + " is a link."))
            << s.err.toStdString();
    }

    // Root's server, whose socket file (its name in the sticky
    // /tmp/.X11-unix) has been given to the account: she may rename it and
    // put a socket of hers in its place at any time, so it is refused,
    // though it leads to root's server now.
    const QByteArray rootsSocket = "/tmp/.X11-unix/X" + QByteArray::number(number);
    ASSERT_EQ(::chown(rootsSocket.constData(), account.uid, account.gid), 0) << std::strerror(errno);
    {
        const Started s = startOn(root, xenv, onRoots);
        EXPECT_EQ(::chown(rootsSocket.constData(), 0, 0), 0) << std::strerror(errno);
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server of DISPLAY=" + roots.display()
                                   + " is reached through a name that others can change: /tmp/.X11-unix may be changed"
                                     " by others than its owner."))
            << s.err.toStdString();
    }

    // The name bound by someone who does not listen there: the X library
    // would pass on to the socket file, but the name cannot be held for the
    // run, and whoever holds it may listen by the time Qt connects.
    const auto bound = [](const QByteArray &name) {
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&sa),
                              socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size())))
                           == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    {
        const int held = bound(abstract);
        ASSERT_GE(held, 0) << std::strerror(errno);
        const Started s = startOn(root, xenv, onRoots);
        ::close(held);
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server of DISPLAY=" + roots.display() + " cannot be reached: its socket @"
                                   + QString::fromLatin1(abstract.mid(1)) + " was taken meanwhile."))
            << s.err.toStdString();
    }

    // A socket file of root's that no server serves any more (one that
    // ended without taking it away): refused with the reason, before Qt
    // tries it.
    {
        const int staleNumber = freeAbstractDisplay();
        ASSERT_GE(staleNumber, 0);
        const QByteArray stale = "/tmp/.X11-unix/X" + QByteArray::number(staleNumber);
        const int fd = bound(stale);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        const Started s = startOn(root, xenv, {{"DISPLAY", ":" + QString::number(staleNumber)}});
        ::unlink(stale.constData());
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server of DISPLAY=:" + QString::number(staleNumber) + " cannot be reached ("
                                   + QString::fromLocal8Bit(std::strerror(ECONNREFUSED)) + ")."))
            << s.err.toStdString();
    }

    // No server at all: neither the abstract name nor the socket file.
    {
        const int noneNumber = freeAbstractDisplay();
        ASSERT_GE(noneNumber, 0);
        const Started s = startOn(root, xenv, {{"DISPLAY", ":" + QString::number(noneNumber)}});
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("the X server of DISPLAY=:" + QString::number(noneNumber)
                                   + " is reached through a name that others can change: /tmp/.X11-unix/X"
                                   + QString::number(noneNumber) + " is missing."))
            << s.err.toStdString();
    }

    // The account holds the name, with a full queue.
    QProcess holder;
    QByteArray recorded;
    ASSERT_TRUE(startRecorder(holder, &account, account.Given(SOCKET_RECORDER_BIN),
                              {"@" + QString::fromLatin1(abstract.mid(1)), "--full"}, &recorded))
        << recorded.toStdString() << holder.readAllStandardError().toStdString();
    QProcess app;
    app.setProcessEnvironment(startEnvironment(root, xenv, onRoots));
    startApp(app, {}, MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const qint64 pid = app.processId();
    ASSERT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning || inConnect(pid); }, 60000));
    EXPECT_EQ(app.state(), QProcess::NotRunning) << "root's start waits in the account's queue";
    // She takes what waits in her queue.
    holder.write("\n");
    ASSERT_TRUE(app.state() == QProcess::NotRunning || app.waitForFinished(60000));
    const QString err = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.startsWith("marlox-dravio: Run as root, Marlox Dravio shows its windows only on a display of "))
        << err.toStdString();
    EXPECT_TRUE(err.contains("the X server of DISPLAY=" + roots.display() + " does not answer at its socket @/tmp/.X11-unix/X"
                             + QString::number(number)))
        << err.toStdString();
    // Whatever she took was recorded before she ended it, and with it the
    // start.
    recorded += unread(holder);
    EXPECT_FALSE(recorded.contains("connection uid=0 ")) << recorded.toStdString();
}


// Run as root the way sudo leaves it (TMPDIR unset: the start makes a
// private folder in /tmp and puts root's copy of the X authority there), on
// root's own X server: a display that passes the check but that Qt cannot
// open, a screen the server does not have (":N.7"), ends the start with a
// message that names it, exit status 2 and not Qt's abort, and the private
// folder and the copy of the key are gone.  A DISPLAY with a line end after
// the number (":N\n"), which the X library refuses, is refused by the
// check itself, with nothing left either.
TEST_F(DisplayOwner, ADisplayQtCannotOpenEndsTheStartLeavingNothing)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test server here: missing " << missing.toStdString();
    xsession::XServer roots;
    QString error;
    ASSERT_TRUE(roots.start(&error)) << error.toStdString();
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString key = keys.filePath("key");
    ASSERT_TRUE(writeOwned(key, authority(QByteArray(16, 'k')), 0, 0));
    const auto privateFolders = [] { return QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden); };
    const QStringList before = privateFolders();
    const QString rule = "marlox-dravio: Run as root, Marlox Dravio shows its windows only on a display of ";

    const struct {
        const char *what;
        QString display;
        bool byTheCheck;   // refused by the check, before Qt
        QString said;      // on standard error
    } cases[] = {
        {"a screen the server does not have", roots.display() + ".7", false,
         "marlox-dravio: Qt could not open the display DISPLAY=" + roots.display() + ".7: the application cannot start.\n"},
        {"a line end after the number", roots.display() + "\n", true,
         "DISPLAY=" + roots.display() + "\n does not name a display of this machine by its socket"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = startEnvironment(root, QProcessEnvironment::systemEnvironment(),
                                                   {{"DISPLAY", c.display}, {"XAUTHORITY", key}});
        env.remove("TMPDIR");
        QProcess app;
        app.setProcessEnvironment(env);
        startApp(app, {}, MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForFinished(60000));
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(app.exitCode(), 2) << err.toStdString();
        EXPECT_EQ(err.startsWith(rule), c.byTheCheck) << err.toStdString();
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        EXPECT_FALSE(err.contains("startup:")) << err.toStdString();
        EXPECT_EQ(privateFolders().join(", ").toStdString(), before.join(", ").toStdString());
    }
}

// Run as root with no display named at all, the application leaves it to
// Qt to say so, as it does for anyone.
TEST_F(DisplayOwner, WithoutADisplayQtSaysSoItself)
{
    QProcessEnvironment env = startEnvironment(root, QProcessEnvironment::systemEnvironment(), {});
    env.remove("DISPLAY");
    QProcess app;
    app.setProcessEnvironment(env);
    startApp(app, {}, MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForFinished(60000));
    const QString err = QString::fromUtf8(app.readAllStandardError());
    EXPECT_FALSE(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0) << err.toStdString();
    EXPECT_TRUE(err.contains("could not connect to display")) << err.toStdString();
    EXPECT_FALSE(err.contains("Run as root, Marlox Dravio shows its windows only")) << err.toStdString();
}

// Run as root on Wayland, the compositor is the one whose socket
// WAYLAND_DISPLAY names in the runtime folder the application was started
// with, reached only through names no one but root or the starter can
// change; and the connection judged is the very one Qt uses.  Stand-in
// compositors record who connects: root's, in root's runtime folder, swaps
// its name for a link to the account's as soon as its first client
// connects, as the account would between a check and a second connection.
TEST_F(DisplayOwner, WaylandConnectionJudgedIsTheOneQtUses)
{
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so"))
        DRAVIO_SKIP_UNLESS_CI << "Qt's Wayland platform is not installed (the package qt6-wayland)";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString runtime = base.filePath("run"), hers = base.filePath("hers"), open = runtime + "/open",
                  sticky = runtime + "/sticky";
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(hers) && QDir().mkpath(open) && QDir().mkpath(sticky));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), account.uid, account.gid), 0);
    ASSERT_TRUE(QFile::setPermissions(hers, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::link(hers + "/wayland-1", runtime + "/link"));

    QProcess theirs, roots;
    QByteArray theirsSaid, rootsSaid;
    ASSERT_TRUE(startRecorder(theirs, &account, account.Given(SOCKET_RECORDER_BIN), {hers + "/wayland-1"}, &theirsSaid))
        << theirs.readAllStandardError().toStdString();
    ASSERT_TRUE(startRecorder(roots, nullptr, SOCKET_RECORDER_BIN,
                              {runtime + "/wayland-0", "--swap", runtime + "/wayland-0", hers + "/wayland-1"}, &rootsSaid))
        << roots.readAllStandardError().toStdString();
    // Her socket under other names: in a folder that others may change, in
    // a sticky one (where the name is hers to change), and in root's
    // runtime folder itself.  Root's socket under a name in the folder that
    // others may change.
    for (const QString &name : {open + "/wayland-2", sticky + "/wayland-3", runtime + "/theirs"})
        ASSERT_EQ(::link(QFile::encodeName(hers + "/wayland-1").constData(), QFile::encodeName(name).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(runtime + "/wayland-0").constData(),
                     QFile::encodeName(open + "/wayland-roots").constData()),
              0);
    const QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    const auto onWayland = [&](const QString &folder, const QString &name) {
        QProcessEnvironment env = startEnvironment(root, xenv, {{"QT_QPA_PLATFORM", "wayland"},
                                                                 {"XDG_RUNTIME_DIR", folder},
                                                                 {"WAYLAND_DISPLAY", name}});
        env.remove("DISPLAY");
        return env;
    };
    const QString rule = "marlox-dravio: Run as root, Marlox Dravio shows its windows only on a display of ";

    // Refused, before any connection.
    const struct {
        const char *what;
        QString folder, name;
        QString why;   // what follows "WAYLAND_DISPLAY=<name>"
    } refused[] = {
        {"an absolute name outside the runtime folder", runtime, hers + "/wayland-1",
         " leaves the runtime folder XDG_RUNTIME_DIR=" + runtime + "."},
        {"a name that leaves the runtime folder", runtime, "../hers/wayland-1",
         " leaves the runtime folder XDG_RUNTIME_DIR=" + runtime + "."},
        {"a link in the runtime folder", runtime, "link",
         " is reached through a name that others can change: " + runtime + "/link is a link."},
        {"a folder others may change", runtime, "open/wayland-2",
         " is reached through a name that others can change: " + open + " may be changed by others than its owner."},
        {"root's compositor in a folder others may change", runtime, "open/wayland-roots",
         " is reached through a name that others can change: " + open + " may be changed by others than its owner."},
        {"the account's name in a sticky folder", runtime, "sticky/wayland-3",
         " is reached through a name that others can change: " + sticky + " may be changed by others than its owner."},
        {"a name through \".\"", runtime, "./wayland-0", " leaves the runtime folder XDG_RUNTIME_DIR=" + runtime + "."},
        {"a runtime folder named through \"..\"", hers + "/../run", "wayland-0",
         " leaves the runtime folder XDG_RUNTIME_DIR=" + hers + "/../run."},
        {"a runtime folder named relatively", "run", "wayland-0",
         " names no socket of a runtime folder: XDG_RUNTIME_DIR is not an absolute path."},
        {"the account's compositor", runtime, "theirs",
         " belongs to user " + QString::number(account.uid) + "."},
        {"the account's runtime folder", hers, "wayland-1",
         " is reached through a name that others can change: " + hers + " belongs to user "
             + QString::number(account.uid) + "."},
        {"a name in the runtime folder /", "/", "dravio-no-compositor",
         " is reached through a name that others can change: /dravio-no-compositor is missing."},
        {"an absolute name in the runtime folder /", "/", "/dravio-no-compositor",
         " is reached through a name that others can change: /dravio-no-compositor is missing."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        QProcess app;
        app.setProcessEnvironment(onWayland(c.folder, c.name));
        startApp(app, {}, MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForFinished(60000));
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.startsWith(rule)) << err.toStdString();
        EXPECT_TRUE(err.contains("WAYLAND_DISPLAY=" + c.name + c.why)) << err.toStdString();
        EXPECT_FALSE(err.contains("startup:")) << err.toStdString();
    }
    rootsSaid += unread(roots);
    theirsSaid += unread(theirs);
    EXPECT_FALSE(rootsSaid.contains("connection")) << rootsSaid.toStdString();
    // Only the check of her compositor in root's folder reached her.
    EXPECT_EQ(theirsSaid, "listening\nconnection uid=0 spoke=0\n") << theirsSaid.toStdString();
    theirsSaid = "listening\n";

    // Root's compositor: judged, and Qt speaks on that very connection,
    // though the name leads to the account's by the time Qt is there.
    QProcess app;
    app.setProcessEnvironment(onWayland(runtime, "wayland-0"));
    startApp(app, {}, MARLOX_DRAVIO_EXE, {});
    // The stand-in ends every connection once it has heard from it: Qt
    // then ends the application.
    EXPECT_TRUE(app.waitForFinished(60000)) << app.readAllStandardError().toStdString();
    if (app.state() != QProcess::NotRunning)
        app.kill(), app.waitForFinished(5000);
    // Each stand-in recorded a connection before it ended it, and so
    // before the application ended.
    rootsSaid += unread(roots);
    theirsSaid += unread(theirs);
    EXPECT_EQ(rootsSaid, "listening\nswapped\nconnection uid=0 spoke=8\n") << app.readAllStandardError().toStdString();
    EXPECT_EQ(theirsSaid, "listening\n") << app.readAllStandardError().toStdString();
}

}  // namespace
