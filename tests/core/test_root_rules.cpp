// The rules by which the application run as root keeps to what is root's:
// what stays of the environment it was started with, which displays name a
// server of this machine by its socket, and which file systems count as
// root's own, what counts as a sound item and which folder may hold the
// system folders (DRAVIO_ROOT).
#include "Required.h"
#include "RootSetting.h"
#include "TrustedRoot.h"
#include "core/Platform.h"
#include "core/RootEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char **environ;

namespace {

// What stays of each variable, in the application's own environment and in
// that of its commands.
TEST(RootEnvironment, WhatStaysOfTheEnvironment)
{
    const struct {
        const char *entry;
        bool own, child;
    } cases[] = {
        {"HOME=/root", true, true},
        {"LC_ALL=C.UTF-8", true, true},
        {"TZ=Europe/Zurich", false, false},
        {"TZ=UTC", true, true},
        {"LANG=en%s", false, false},
        {"LANGUAGE=../../../home/someone/de", false, false},
        {"LC_MESSAGES=/home/someone/locale", false, false},
        {"REEL_DEVICES=iscsi://u%s@127.0.0.1/iqn.x/0", true, true},
        {"REEL_CHANGER=iscsi://127.0.0.1/iqn.x/1", true, false},
        {"DRAVIO_TIME_SCALE=0.1", true, false},
        {"XDG_CONFIG_HOME=/home/someone/.config", true, false},
        {"XDG_RUNTIME_DIR=/run/user/1000", true, false},
        {"DISPLAY=:0", true, false},
        {"XAUTHORITY=/home/someone/.Xauthority", true, false},
        {"QT_QPA_PLATFORM=offscreen", true, false},
        {"QT_QPA_PLATFORM=xcb", true, false},
        {"QT_QPA_PLATFORM=offscreen:configfile=/home/someone/screens.json", false, false},
        {"QT_QPA_PLATFORM=wayland;xcb", false, false},
        {"QT_QPA_PLATFORM=vnc", false, false},
        {"SUDO_UID=1000", true, false},
        {"SUDO_UID=1000 ", false, false},
        {"SUDO_UID=", false, false},
        {"SUDO_UID=10a0", false, false},
        {"SUDO_UID=4294967294", true, false},
        {"SUDO_UID=99999999999", false, false},
        {"PKEXEC_UID=-1", false, false},
        {"QT_PLUGIN_PATH=/home/someone/plugins", false, false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH=/home/someone/platforms", false, false},
        {"QT_QPA_PLATFORMTHEME=gtk3", false, false},
        {"QT_QPA_FONTDIR=/home/someone/fonts", false, false},
        {"QT_LOGGING_RULES=*.debug=true", false, false},
        {"QT_LOGGING_CONF=/home/someone/qtlogging.ini", false, false},
        {"QT_DEBUG_PLUGINS=1", false, false},
        {"QT_STYLE_OVERRIDE=someones", false, false},
        {"XDG_CONFIG_DIRS=/home/someone/xdg", false, false},
        {"XDG_DATA_DIRS=/home/someone/share", false, false},
        {"XDG_SESSION_TYPE=wayland", false, false},
        {"FONTCONFIG_FILE=/home/someone/fonts.conf", false, false},
        {"GCONV_PATH=/home/someone/gconv", false, false},
        {"LD_PRELOAD=/home/someone/lib.so", false, false},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", false, false},
        {"BASH_ENV=/home/someone/rc", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const QByteArray entry(c.entry);
        const qsizetype eq = entry.indexOf('=');
        EXPECT_EQ(RootEnvironment::Keeps(entry.left(eq), entry.mid(eq + 1), false), c.own);
        EXPECT_EQ(RootEnvironment::Keeps(entry.left(eq), entry.mid(eq + 1), true), c.child);
    }
}

// The environment rebuilt: the system's search path first, what stays in
// its order, each name once; what the loader or the C library read before
// main makes the process start afresh; what a start before it dropped
// comes along for the log, as names only, each once.
TEST(RootEnvironment, RebuiltEnvironmentAndFreshStart)
{
    const QByteArray path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    const struct {
        const char *what;
        QList<QByteArray> entries;
        QList<QByteArray> kept;
        QStringList dropped;
        bool restart;
    } cases[] = {
        {"names of code and configuration",
         {"PATH=/home/someone/bin:/usr/bin", "HOME=/root", "QT_PLUGIN_PATH=/home/someone/plugins",
          "XDG_CONFIG_DIRS=/home/someone/xdg", "DISPLAY=:0", "HOME=/home/someone", "NOEQUALS", "TERM"},
         {path, "HOME=/root", "DISPLAY=:0"},
         {"PATH", "QT_PLUGIN_PATH", "XDG_CONFIG_DIRS", "HOME", "NOEQUALS", "TERM"},
         false},
        {"the system's search path already", {path, "LANG=C.UTF-8"}, {path, "LANG=C.UTF-8"}, {}, false},
        {"the system's search path twice", {path, "HOME=/root", path}, {path, "HOME=/root"}, {"PATH"}, false},
        {"LD_PRELOAD", {"LD_PRELOAD=/home/someone/lib.so", "HOME=/root"}, {path, "HOME=/root"}, {"LD_PRELOAD"}, true},
        {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=/home/someone"}, {path}, {"LD_LIBRARY_PATH"}, true},
        {"GCONV_PATH", {"GCONV_PATH=/home/someone/gconv"}, {path}, {"GCONV_PATH"}, true},
        {"MALLOC_ARENA_MAX", {"MALLOC_ARENA_MAX=1"}, {path}, {"MALLOC_ARENA_MAX"}, true},
        {"GLIBC_TUNABLES", {"GLIBC_TUNABLES=glibc.malloc.check=3"}, {path}, {"GLIBC_TUNABLES"}, true},
        {"a start before this one",
         {"QT_PLUGIN_PATH=/home/someone/plugins",
          "DRAVIO_ENVIRONMENT_DROPPED=LD_PRELOAD,QT_PLUGIN_PATH,$(touch x),LD_PRELOAD", "HOME=/root"},
         {path, "HOME=/root"},
         {"QT_PLUGIN_PATH", "LD_PRELOAD"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RootEnvironment::Decision d = RootEnvironment::Decide(c.entries);
        EXPECT_EQ(d.kept, c.kept);
        EXPECT_EQ(d.dropped, c.dropped);
        EXPECT_EQ(d.restart, c.restart);
    }
}

// This process's environment, entry by entry in its order; put back as it
// was when the scope ends.
class ProcessEnvironment {
public:
    ProcessEnvironment()
    {
        for (char **e = environ; e && *e; ++e)
            saved_.append(*e);
    }
    ~ProcessEnvironment() { Set(saved_); }
    static QList<QByteArray> Entries()
    {
        QList<QByteArray> entries;
        for (char **e = environ; e && *e; ++e)
            entries.append(*e);
        return entries;
    }
    static void Set(const QList<QByteArray> &entries)
    {
        ::clearenv();
        for (const QByteArray &entry : entries) {
            const qsizetype eq = entry.indexOf('=');
            ::setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
        }
    }

private:
    QList<QByteArray> saved_;
};

// Run as root, the process's own environment becomes what stays of it, and
// the start notes what it did not take, and that it started afresh without
// it where a start before it says so; run by anyone else, the environment
// stays as it was.
TEST(RootEnvironment, RebuiltInPlaceAndNoted)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: only root's environment is rebuilt";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const uid_t other = nobody->pw_uid;
    const ProcessEnvironment saved;
    const QByteArray path = "PATH=" + QFile::encodeName(Platform::SystemSearchPath());
    const QString note = "Run as root, these variables of the environment it was started with are not used: ";
    const struct {
        const char *what;
        bool asRoot;
        QList<QByteArray> entries, after;
        QStringList notes;
    } cases[] = {
        {"run by another user", false, {"PATH=/home/someone/bin", "QT_PLUGIN_PATH=/home/someone/plugins"},
         {"PATH=/home/someone/bin", "QT_PLUGIN_PATH=/home/someone/plugins"}, {}},
        {"nothing to leave out", true, {path, "HOME=/root"}, {path, "HOME=/root"}, {}},
        {"a variable of Qt's", true, {"QT_PLUGIN_PATH=/home/someone/plugins", "HOME=/root"}, {path, "HOME=/root"},
         {note + "QT_PLUGIN_PATH"}},
        {"after a fresh start",
         true,
         {"DRAVIO_ENVIRONMENT_DROPPED=LD_PRELOAD", "QT_PLUGIN_PATH=/home/someone/plugins", "HOME=/root"},
         {path, "HOME=/root"},
         {note + "LD_PRELOAD, QT_PLUGIN_PATH (it started afresh without them)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProcessEnvironment::Set(c.entries);
        char *argv[] = {nullptr};
        QString why;
        ASSERT_EQ(c.asRoot ? 0 : seteuid(other), 0) << strerror(errno);
        const bool rebuilt = RootEnvironment::Rebuild(argv, &why);
        ASSERT_EQ(seteuid(0), 0) << strerror(errno);
        const QList<QByteArray> after = ProcessEnvironment::Entries();
        const QStringList notes = RootEnvironment::Notes();
        ProcessEnvironment::Set({});
        EXPECT_TRUE(rebuilt) << why.toStdString();
        EXPECT_EQ(after, c.after);
        if (c.asRoot) {
            EXPECT_EQ(notes, c.notes);
        }
    }
}

// Run by anyone else, a command gets the environment as it is, with the
// first entry of a name as the one it finds (as getenv does); an entry
// without a name is no variable of it.
TEST(RootEnvironment, AnotherUsersCommandsGetItsEnvironmentAsItIs)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a run as another user";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const ProcessEnvironment saved;
    const QList<QByteArray> given = {"PATH=/home/someone/bin", "TZ=/home/someone/zone", "A=1", "NOEQUALS", "=x", "A=2"};
    QList<QByteArray> copies = given;
    std::vector<char *> entries;
    for (QByteArray &entry : copies)
        entries.push_back(entry.data());
    entries.push_back(nullptr);
    char **const was = environ;
    environ = entries.data();
    const int asOther = seteuid(nobody->pw_uid);
    const QList<QByteArray> child = Platform::ChildEnvironment();
    const QProcessEnvironment process = Platform::ChildProcessEnvironment();
    const int back = seteuid(0);
    environ = was;
    ASSERT_EQ(asOther, 0);
    ASSERT_EQ(back, 0);
    EXPECT_EQ(child, given);
    QStringList names = process.keys();
    names.sort();
    EXPECT_EQ(names, QStringList({"A", "PATH", "TZ"}));
    EXPECT_EQ(process.value("A").toStdString(), "1");
    EXPECT_EQ(process.value("TZ").toStdString(), "/home/someone/zone");
}

// The display is judged only for root: anyone else's own display, even one
// of another machine, is left as the environment names it; root's start is
// refused there.
TEST(RootEnvironment, DisplayJudgedOnlyForRoot)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a start as root and as another user";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const ProcessEnvironment saved;
    const QList<QByteArray> remote = {"QT_QPA_PLATFORM=xcb", "DISPLAY=remote:0", "WAYLAND_DISPLAY=wayland-0"};
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "root" : "another user");
        ProcessEnvironment::Set(remote);
        ASSERT_EQ(asRoot ? 0 : seteuid(nobody->pw_uid), 0) << strerror(errno);
        QString why;
        const bool allowed = RootEnvironment::DisplayAllowed(&why);
        ASSERT_EQ(seteuid(0), 0) << strerror(errno);
        const QList<QByteArray> after = ProcessEnvironment::Entries();
        ProcessEnvironment::Set({});
        EXPECT_EQ(allowed, !asRoot) << why.toStdString();
        if (asRoot) {
            EXPECT_TRUE(why.endsWith("DISPLAY=remote:0 does not name a display of this machine by its socket, whose "
                                     "owner could be told (such as :0)."))
                << why.toStdString();
            EXPECT_EQ(after, QList<QByteArray>(remote.begin(), remote.end() - 1));
        } else {
            EXPECT_EQ(why.toStdString(), "");
            EXPECT_EQ(after, remote);
        }
    }
}

// Root's own X server, at the abstract socket of its display (here this
// test's, which only listens): allowed, with the platform and the display
// left as named, whatever an earlier call happened to leave in errno.
TEST(RootEnvironment, RootsOwnXServerIsAllowed)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a start as root";
    const ProcessEnvironment saved;
    int server = -1, number = -1;
    for (int n = 30000 + getpid() % 50000; server < 0 && n < 99999; ++n) {
        const QByteArray name = QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(n);
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << strerror(errno);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa),
                   socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size())))
                == 0
            && ::listen(fd, 4) == 0)
            server = fd, number = n;
        else
            ::close(fd);
    }
    ASSERT_GE(server, 0);
    const QList<QByteArray> named = {"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + QByteArray::number(number)};
    ProcessEnvironment::Set(named);
    QString why;
    errno = 0;
    const bool allowed = RootEnvironment::DisplayAllowed(&why);
    const QList<QByteArray> after = ProcessEnvironment::Entries();
    ProcessEnvironment::Set({});
    ::close(server);
    EXPECT_TRUE(allowed);
    EXPECT_EQ(why.toStdString(), "");
    EXPECT_EQ(after, named);
}

// A start as root with no descriptor left cannot judge the display: refused,
// naming that cause.
TEST(RootEnvironment, NoDescriptorLeftRefusesTheDisplay)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a start as root";
    const ProcessEnvironment saved;
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0) << strerror(errno);
    rlimit fewer = limit;
    fewer.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0) << strerror(errno);
    ProcessEnvironment::Set({"QT_QPA_PLATFORM=xcb", "DISPLAY=:0"});
    QList<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.append(fd);
    const int full = errno;
    QString why;
    const bool allowed = RootEnvironment::DisplayAllowed(&why);
    for (const int fd : taken)
        ::close(fd);
    ProcessEnvironment::Set({});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << strerror(errno);
    ASSERT_EQ(full, EMFILE) << strerror(full);
    EXPECT_FALSE(allowed);
    EXPECT_TRUE(why.endsWith(QStringLiteral("the X server of DISPLAY=:0 does not answer at its socket @/tmp/.X11-unix/X0 (%1).")
                                 .arg(QString::fromLocal8Bit(strerror(EMFILE)))))
        << why.toStdString();
}

TEST(RootEnvironment, LocalDisplays)
{
    const struct {
        const char *display;
        int number;
    } cases[] = {
        {":0", 0},      {":1.0", 1},        {"unix:12", 12},          {"unix:3.1", 3},
        {"", -1},       {":", -1},          {"localhost:10.0", -1},   {"remote:0", -1},
        {":0 ", -1},    {"/tmp/launch-x/org.xquartz:0", -1},          {"host/unix:0", -1},
        // Judged whole, as the X library reads it: anything after the
        // screen number (a line end too) is refused there, and here.
        {":91\n", -1}, {":1.0\n", -1},     {"unix:12\n", -1},        {":0.", -1},
        {":0.1.2", -1}, {":0\n.1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RootEnvironment::LocalDisplayNumber(c.display), c.number) << c.display;
}

// Which mounts count as root's own: not one below /media or /run/media,
// not one the helpers' table says an account or a helper for one made, not
// FUSE of a user other than root; nosuid and nodev alone change nothing.
TEST(MountRule, WhatCountsAsRootsOwn)
{
    const QList<Platform::Mount> mounts = Platform::ParseMountInfo(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 0:50 / /run/dravio-test-roots rw,nosuid,nodev - tmpfs dravio-test-roots rw,mode=755\n"
        "41 27 0:51 / /media rw - tmpfs media rw\n"
        "42 41 7:0 / /media/jo/DISK rw,nosuid,nodev shared:5 - ext4 /dev/loop0 rw\n"
        "43 27 8:17 / /run/media/jo/CARD rw,nosuid,nodev - vfat /dev/sdb1 rw\n"
        "44 27 8:33 / /srv/usb rw,nosuid,nodev - ext4 /dev/sdc1 rw\n"
        "45 27 8:34 / /mnt/stick rw,nosuid,nodev - ext4 /dev/sdc2 rw\n"
        "46 27 0:60 / /home/jo/remote rw,nosuid,nodev - fuse.sshfs jo@host: rw,user_id=1000,group_id=1000\n"
        "47 27 0:61 / /srv/fuse rw,nosuid,nodev - fuse.mine mine rw,user_id=0,group_id=0\n"
        "48 27 8:35 / /mnt/with\\040blank rw - ext4 /dev/sdc3 rw\n"
        "49 27 8:36 /sub /mnt/bound rw - ext4 /dev/sdc4 rw\n"
        "50 27 8:37 / /mnt/ntfs rw - fuseblk /dev/sdc5 rw,user_id=1000,group_id=1000\n"
        "51 27 8:38 / /mnt/any rw - ext4 /dev/sdc6 rw\n"
        "52 27 0:62 / /srv/fuse-bare rw,nosuid,nodev - fuse bare rw,user_id=1000,group_id=1000\n"
        "53 27 8:39 / /mnt/odd\\807\\1.5 rw - ext4 /dev/sdc7 rw\n"
        "54 27 0:63 / /srv/no-separator rw shared:7 master:8 tmpfs x rw\n"
        "55 27 0:64 / /srv/cut-short rw - tmpfs\n");
    const QByteArray utab = "SRC=/dev/sdc1 TARGET=/srv/usb ROOT=/ OPTS=uhelper=udisks2\n"
                            "SRC=/dev/sdc2 TARGET=/mnt/stick ROOT=/ OPTS=user=jo\n"
                            "ID=48 SRC=/dev/sdc3 TARGET=/mnt/with\\040blank ROOT=/ OPTS=user=jo\n"
                            "SRC=/dev/sdc4 TARGET=/mnt/bound ROOT=/other OPTS=user=jo\n"
                            "SRC=dravio-test-roots TARGET=/run/dravio-test-roots ROOT=/ OPTS=x-gvfs-show\n"
                            "SRC=/dev/sdc6 TARGET=/mnt/any ROOT=/ OPTS=noauto,user\n";
    const QMap<int, QString> foreign = {
        {42, "is mounted on /media/jo/DISK, below /media, where a desktop mounts the disks of an account"},
        {43, "is mounted on /run/media/jo/CARD, below /run/media, where a desktop mounts the disks of an account"},
        {44, "is mounted on /srv/usb by a helper for an account (uhelper=udisks2)"},
        {45, "is mounted on /mnt/stick by an account (user=jo)"},
        {46, "is mounted on /home/jo/remote through FUSE for user 1000"},
        {48, "is mounted on /mnt/with blank by an account (user=jo)"},
        {50, "is mounted on /mnt/ntfs through FUSE for user 1000"},
        {51, "is mounted on /mnt/any by an account (user)"},
        {52, "is mounted on /srv/fuse-bare through FUSE for user 1000"},
    };
    // A line without the separator, or without a source after the type,
    // names no mount; a backslash not followed by three octal digits stays.
    ASSERT_EQ(mounts.size(), 15);
    EXPECT_EQ(mounts.last().mountPoint.toStdString(), "/mnt/odd\\807\\1.5");
    for (const Platform::Mount &m : mounts)
        EXPECT_EQ(Platform::ForeignMount(m, utab), foreign.value(m.id)) << m.mountPoint.toStdString();

    // This process's own file systems, as the kernel lists them.
    EXPECT_EQ(Platform::ForeignFileSystem("/"), "");
    EXPECT_EQ(Platform::ForeignFileSystem("/proc"), "");
    EXPECT_EQ(Platform::ForeignFileSystem("/no/such/folder"),
              "/no/such/folder lies on a file system that cannot be told to be root's own");
}

// A folder on a disk that a desktop mounted for an account (here a tmpfs
// below /media, in a mount namespace of the test's own) is not on a file
// system of root's own: no system root may lie there.
TEST(MountRule, NoSystemRootOnADiskMountedForAnAccount)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a mount namespace of the test's own";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("dravio-test", "/media", "tmpfs", 0, "mode=755"), 0) << strerror(errno);
    ASSERT_TRUE(QDir().mkdir("/media/jo"));
    ASSERT_EQ(mount("dravio-test", "/media/jo", "tmpfs", 0, "mode=755"), 0) << strerror(errno);
    ASSERT_TRUE(QDir().mkdir("/media/jo/DISK"));
    const QString why = "/media/jo lies on a file system that is mounted on /media/jo, below /media, where a desktop "
                        "mounts the disks of an account, not on one that root mounted from the system itself";
    EXPECT_EQ(Platform::ForeignFileSystem("/media").toStdString(), "");
    EXPECT_EQ(Platform::ForeignFileSystem("/media/jo/DISK").toStdString(),
              QString(why).replace(0, 9, "/media/jo/DISK").toStdString());
    {
        dravio::test::RootSetting setting("/media/jo/DISK");
        QString refused;
        EXPECT_FALSE(Platform::RootSettingTrusted(&refused));
        EXPECT_TRUE(refused.startsWith("DRAVIO_ROOT=/media/jo/DISK is refused: " + why + "."))
            << refused.toStdString();
    }
    EXPECT_EQ(umount("/media/jo"), 0) << strerror(errno);
    EXPECT_EQ(umount("/media"), 0) << strerror(errno);
}

// The program a command names, run as root: only an executable regular
// file in root's fixed search path; run by anyone else, the name as given,
// for the environment's search path.  The first folder of root's path is
// replaced, in a mount namespace of the test's own, by one that holds a
// folder with the name of a program of a later folder, a file that no one
// may execute and a program.
TEST(ChildProgram, OnlyAnExecutableFileOfRootsPath)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a mount namespace of the test's own";
    const QString first = Platform::SystemSearchPath().section(QLatin1Char(':'), 0, 0);
    ASSERT_EQ(first, "/usr/sbin");
    const QString sh = Platform::ChildProgram("sh");
    ASSERT_FALSE(sh.isEmpty());
    ASSERT_FALSE(sh.startsWith(first + "/"));
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("dravio-test", "/usr/sbin", "tmpfs", 0, "mode=755"), 0) << strerror(errno);
    ASSERT_TRUE(QDir().mkdir("/usr/sbin/sh"));
    for (const auto &[name, mode] : {std::pair{"dravio-plain", 0644}, std::pair{"dravio-tool", 0755}}) {
        QFile f(QStringLiteral("/usr/sbin/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        ASSERT_EQ(chmod(QFile::encodeName(f.fileName()).constData(), mode_t(mode)), 0);
    }
    EXPECT_EQ(Platform::ChildProgram("sh").toStdString(), sh.toStdString());
    EXPECT_EQ(Platform::ChildProgram("dravio-plain").toStdString(), "");
    EXPECT_EQ(Platform::ChildProgram("dravio-tool").toStdString(), "/usr/sbin/dravio-tool");
    EXPECT_EQ(Platform::ChildProgram("dravio-no-such-program").toStdString(), "");

    const passwd *nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_EQ(seteuid(nobody->pw_uid), 0) << strerror(errno);
    const QString asOther = Platform::ChildProgram("dravio-no-such-program");
    ASSERT_EQ(seteuid(0), 0) << strerror(errno);
    EXPECT_EQ(asOther.toStdString(), "dravio-no-such-program");
    EXPECT_EQ(umount("/usr/sbin"), 0) << strerror(errno);
}

// Sets this process's login account, as a login does, and restores it.
class LoginAccount {
public:
    LoginAccount()
    {
        QFile f(QStringLiteral("/proc/self/loginuid"));
        if (f.open(QIODevice::ReadOnly))
            saved = f.readAll().trimmed();
    }
    ~LoginAccount() { set(saved.isEmpty() ? QByteArray("4294967295") : saved); }
    bool set(const QByteArray &uid)
    {
        QFile f(QStringLiteral("/proc/self/loginuid"));
        return f.open(QIODevice::WriteOnly) && f.write(uid) == uid.size() && f.flush();
    }

private:
    QByteArray saved;
};

// Run as root, a path is named with "~" where it lies in the home of the
// account that started the application (here the login account), and as
// it is where it lies elsewhere or where that account has no entry.
TEST(PersonsPath, TheStartersHomeIsShownAsTilde)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a login account of the test's own";
    const passwd *pw = getpwuid(0);
    ASSERT_TRUE(pw && pw->pw_dir);
    const QString home = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    ASSERT_NE(home, "/");
    LoginAccount login;
    if (!login.set("0"))
        DRAVIO_SKIP_UNLESS_CI << "the login account cannot be set here: " << strerror(errno);
    ASSERT_EQ(RootEnvironment::Starter(), 0);
    const struct {
        QString path, shown;
    } cases[] = {
        {home, "~"},
        {home + "/", "~"},
        {home + "/Desktop/Dravio_Header.bin", "~/Desktop/Dravio_Header.bin"},
        {home + "x/Desktop/a", home + "x/Desktop/a"},
        {home + "/../srv/a", QDir::cleanPath(home + "/../srv/a")},
        {"/srv/ingest", "/srv/ingest"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Platform::PersonsPath(c.path).toStdString(), c.shown.toStdString()) << c.path.toStdString();

    // A starter without an account entry has no home to name.
    uid_t unknown = 4000123;
    while (getpwuid(unknown))
        ++unknown;
    ASSERT_TRUE(login.set(QByteArray::number(unknown)));
    EXPECT_EQ(Platform::PersonsPath(home + "/Desktop/a"), home + "/Desktop/a");

    // Nor has a starter whose home is the root folder (a service account).
    uid_t serviceAccount = 0;
    ::setpwent();
    while (const passwd *p = ::getpwent())
        if (p->pw_uid != 0 && p->pw_dir && QByteArray(p->pw_dir) == "/")
            serviceAccount = p->pw_uid;
    ::endpwent();
    // Such accounts come with the system's services; a bare machine may have none.
    if (serviceAccount == 0)
        GTEST_SKIP() << "no account here has the root folder as its home";
    ASSERT_TRUE(login.set(QByteArray::number(serviceAccount)));
    ASSERT_EQ(RootEnvironment::Starter(), qint64(serviceAccount));
    EXPECT_EQ(Platform::PersonsPath("/").toStdString(), "/");
    EXPECT_EQ(Platform::PersonsPath("/srv/ingest").toStdString(), "/srv/ingest");
}

// SUDO_UID names the account that started the application only as sudo
// sets it: a user id, in a child of the program at sudo's place; otherwise
// the starter is the login account.  In a mount view of the test's own, the
// program that this test's parent runs is at sudo's place.
TEST(RootStarter, ASudoUidCountsOnlyAsAUserIdUnderSudo)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a mount namespace and a login account of the test's own";
    // The program by its name, which the test's own mount view holds too.
    const QByteArray parent =
        QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(getppid())));
    struct stat st {};
    ASSERT_EQ(stat(parent.constData(), &st), 0) << parent.constData() << ": " << strerror(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        DRAVIO_SKIP_UNLESS_CI << "the test's parent runs a program that is not root's alone";
    constexpr qint64 kLogin = 4000123;
    LoginAccount login;
    if (!login.set(QByteArray::number(kLogin)))
        DRAVIO_SKIP_UNLESS_CI << "the login account cannot be set here: " << strerror(errno);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(parent.constData(), "/usr/bin/sudo", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    const ProcessEnvironment saved;
    const struct {
        const char *sudoUid;
        qint64 starter;
    } cases[] = {
        {"1000", 1000},   {"4294967294", 4294967294LL}, {"4294967295", kLogin},
        {"-5", kLogin},   {"10a0", kLogin},             {"", kLogin},
    };
    for (const auto &c : cases) {
        qputenv("SUDO_UID", c.sudoUid);
        EXPECT_EQ(RootEnvironment::Starter(), c.starter) << "SUDO_UID=" << c.sudoUid;
    }
    EXPECT_EQ(umount("/usr/bin/sudo"), 0) << strerror(errno);
    qputenv("SUDO_UID", "1000");
    EXPECT_EQ(RootEnvironment::Starter(), kLogin) << "SUDO_UID without sudo";
}

// Which items count as sound, for root to run or install from: in a folder
// of root's on a file system of root's own, only a regular file (or, where
// a folder is wanted, a folder) of root's that no one else can write to,
// and no set-user-id or set-group-id file.
TEST(SoundRule, WhatCountsAsASoundItem)
{
    dravio::test::TrustedRoot roots;
    if (!roots.isValid())
        DRAVIO_SKIP_UNLESS_CI << "making files of root's and of others needs root";
    const QString file = roots.filePath("file"), folder = roots.filePath("folder");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString link = roots.filePath("link");
    ASSERT_TRUE(QFile::link(folder, link));
    const struct {
        const char *what;
        QString path;
        bool wantFolder;
        mode_t mode;
        uid_t uid;
        QString why;   // after the path; empty: sound
    } cases[] = {
        {"a file of root's", file, false, 0755, 0, {}},
        {"a folder of root's", folder, true, 0755, 0, {}},
        {"a set-group-id folder", folder, true, 02755, 0, {}},
        {"a link of root's to a folder of root's", link, true, 0755, 0, " is a link"},
        {"a set-user-id file", file, false, 04755, 0, " is set-user-id or set-group-id"},
        {"a set-group-id file", file, false, 02755, 0, " is set-user-id or set-group-id"},
        {"a file where a folder is wanted", file, true, 0755, 0, " is not a folder"},
        {"a folder where a file is wanted", folder, false, 0755, 0, " is not a regular file"},
        {"a file of another user's", file, false, 0755, 65534, " belongs to user 65534, not root"},
        {"a file others may write to", file, false, 0757, 0, " is writable by others than root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray path = QFile::encodeName(c.path);
        ASSERT_EQ(::lchown(path.constData(), c.uid, 0), 0);
        if (c.path != link) {
            ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(Platform::UnsoundItem(c.path, st, c.wantFolder).toStdString(),
                  (c.why.isEmpty() ? QString() : c.path + c.why).toStdString());
    }
}

// A file counts as sound only by a plain absolute path (no ".." that a
// link on the way could turn elsewhere) through folders that are each
// sound themselves: a link among them is not followed.
TEST(SoundRule, AFileIsJudgedByAPlainPathThroughSoundFolders)
{
    dravio::test::TrustedRoot roots;
    if (!roots.isValid())
        DRAVIO_SKIP_UNLESS_CI << "making files of root's needs root";
    const QString sub = roots.filePath("sub"), link = roots.filePath("link");
    ASSERT_TRUE(QDir().mkpath(sub));
    QFile f(roots.filePath("file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(roots.path(), link));
    const struct {
        QString path, why;   // empty: sound
    } cases[] = {
        {roots.filePath("file"), {}},
        {sub + "/../file", sub + "/../file is not a plain absolute path"},
        {roots.filePath("file").mid(1), roots.filePath("file").mid(1) + " is not a plain absolute path"},
        {link + "/file", link + " is a link"},
        {roots.filePath("missing"), roots.filePath("missing") + " is missing"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Platform::UnsoundFile(c.path).toStdString(), c.why.toStdString()) << c.path.toStdString();
}

// Which folder DRAVIO_ROOT may name: only a plain absolute path (no ".."
// that a link on the way could turn elsewhere) of a folder that is root's,
// as is every folder above it.
TEST(SoundRule, WhatTheSystemRootMayName)
{
    dravio::test::TrustedRoot roots;
    if (!roots.isValid())
        DRAVIO_SKIP_UNLESS_CI << "making folders of root's and of others needs root";
    const QString own = roots.filePath("own"), given = roots.filePath("given"), file = roots.filePath("file");
    ASSERT_TRUE(QDir().mkpath(own + "/sub") && QDir().mkpath(given));
    ASSERT_EQ(::chown(QFile::encodeName(given).constData(), 65534, 65534), 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const struct {
        QString root;
        QString why;   // after "is refused: "; empty: honoured
    } cases[] = {
        {own, {}},
        {own + "/sub/..", "it is not a plain absolute path"},
        {"run/dravio-test-roots", "it is not a plain absolute path"},
        {given, given + " is not owned by root"},
        {file, file + " is not a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        dravio::test::RootSetting setting(c.root);
        QString why;
        EXPECT_EQ(Platform::RootSettingTrusted(&why), c.why.isEmpty());
        EXPECT_TRUE(c.why.isEmpty() ? why.isEmpty() : why.startsWith("DRAVIO_ROOT=" + c.root + " is refused: " + c.why + "."))
            << why.toStdString();
    }
}

}  // namespace
