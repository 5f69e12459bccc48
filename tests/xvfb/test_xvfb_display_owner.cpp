// Run as root, the real executable opens its windows only on an X server of
// root's or of the account that started it (SUDO_UID, PKEXEC_UID), and
// takes XAUTHORITY only from a file of that account's that no one else may
// write.  Another account runs an Xvfb of its own; started as root with
// DISPLAY naming it, the application says why on standard error and ends
// without connecting, as the server's own record of its clients shows;
// started on behalf of that account, it shows its main window there.
#include "InstalledRoot.h"
#include "QtWait.h"
#include "Required.h"
#include "SudoUsers.h"
#include "XSession.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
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
// reports reaching its main window on standard error and quits.
struct Started {
    int exitCode = -1;   // -1: crashed or still running after a minute
    QString err;
};
Started startOn(const t::InstalledRoot &root, const QProcessEnvironment &xenv, const QMap<QString, QString> &more)
{
    QProcessEnvironment env = root.Environment(xenv);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    for (const char *name : {"SUDO_UID", "PKEXEC_UID", "XAUTHORITY", "WAYLAND_DISPLAY"})
        env.remove(name);
    for (auto it = more.begin(); it != more.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess app;
    app.setProcessEnvironment(env);
    xsession::EndWithTest(app);
    app.start(MARLOX_DRAVIO_EXE, {});
    Started s;
    if (app.waitForFinished(60000) && app.exitStatus() == QProcess::NormalExit)
        s.exitCode = app.exitCode();
    else
        app.kill(), app.waitForFinished(5000);
    s.err = QString::fromUtf8(app.readAllStandardError());
    return s;
}

TEST(DisplayOwner, OnlyRootsOrTheStartersServerShowsTheWindows)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test server here: missing " << missing.toStdString();
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the start as root and another account's server need root";
    sudotest::OtherAccount account;
    ASSERT_TRUE(account.Make());
    t::InstalledRoot root;
    ASSERT_TRUE(root.Install());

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

    // Refused, before any connection to the account's server.
    const QString rule = "Run as root, Marlox Dravio shows its windows only on a display of ";
    const struct {
        const char *what;
        QMap<QString, QString> env;
        QString why;   // the end of the message
    } refused[] = {
        {"no one started it", {{"DISPLAY", theirs.display()}},
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"someone else started it", {{"DISPLAY", theirs.display()}, {"SUDO_UID", "65534"}, {"XAUTHORITY", own}},
         "the X server of DISPLAY=" + theirs.display() + " belongs to user " + uid + "."},
        {"the key of someone else's", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", foreign}},
         "XAUTHORITY=" + foreign + " belongs to user 65534."},
        {"the key through a link", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", linked}},
         "XAUTHORITY=" + linked + " is a link."},
        {"a key that is no file", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", pipe}},
         "XAUTHORITY=" + pipe + " is not a regular file."},
        {"a key others may write to", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", writable}},
         "XAUTHORITY=" + writable + " may be written by others than its owner."},
        {"a display over the network", {{"DISPLAY", "localhost" + theirs.display()}, {"SUDO_UID", uid}},
         "DISPLAY=localhost" + theirs.display() + " does not name a display of this machine"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        const Started s = startOn(root, xenv, c.env);
        EXPECT_EQ(s.exitCode, 2) << s.err.toStdString();
        EXPECT_TRUE(s.err.startsWith("marlox-dravio: " + rule)) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(c.why)) << s.err.toStdString();
        EXPECT_FALSE(s.err.contains("startup:")) << s.err.toStdString();
    }
    EXPECT_FALSE(rootConnected()) << audit.toStdString();

    // Shown: on root's own server; on the account's, started on its behalf
    // with its key.
    const struct {
        const char *what;
        QMap<QString, QString> env;
    } shown[] = {
        {"root's server", {{"DISPLAY", roots.display()}}},
        {"the account's server, through sudo", {{"DISPLAY", theirs.display()}, {"SUDO_UID", uid}, {"XAUTHORITY", own}}},
        {"the account's server, through pkexec", {{"DISPLAY", theirs.display()}, {"PKEXEC_UID", uid}, {"XAUTHORITY", own}}},
    };
    for (const auto &c : shown) {
        SCOPED_TRACE(c.what);
        const Started s = startOn(root, xenv, c.env);
        EXPECT_EQ(s.exitCode, 0) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains("startup: main window shown\n")) << s.err.toStdString();
    }
    EXPECT_TRUE(waitFor(rootConnected, 10000)) << audit.toStdString();
}

}  // namespace
