#include "core/RootEnvironment.h"

#include "core/Platform.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char **environ;

namespace RootEnvironment {

namespace {

// The one list of what stays of the environment while the application
// runs as root.
struct Kept {
    const char *name;
    bool prefix;    // every name that begins so
    bool toChild;   // the commands it starts get it too
};
constexpr Kept kKept[] = {
    // What the system and the tape tools need, in every command as well.
    {"HOME", false, true},
    {"USER", false, true},
    {"LOGNAME", false, true},
    {"TERM", false, true},
    {"TZ", false, true},
    {"LANG", false, true},
    {"LANGUAGE", false, true},
    {"LC_", true, true},
    {"TMPDIR", false, true},
    {"REEL_DEVICES", false, true},
    {"REEL_LOGIN_TIMEOUT", false, true},
    // The application's own folders, which the start judges and replaces
    // where they are not root's (Platform::DecideFolders).
    {"XDG_CONFIG_HOME", false, false},
    {"XDG_CACHE_HOME", false, false},
    {"XDG_DATA_HOME", false, false},
    {"XDG_STATE_HOME", false, false},
    {"XDG_RUNTIME_DIR", false, false},
    // The display, which the start judges (DisplayAllowed), Qt's platform
    // by name, and the account that started the application.
    {"DISPLAY", false, false},
    {"XAUTHORITY", false, false},
    {"WAYLAND_DISPLAY", false, false},
    {"QT_QPA_PLATFORM", false, false},
    {"SUDO_UID", false, false},
    {"PKEXEC_UID", false, false},
    // The application's own settings.
    {"REEL_CHANGER", false, false},
    {"DRAVIO_", true, false},
};

// The platforms of Qt's own plugin folder that may be chosen, by name
// alone: a platform's options may name files ("offscreen:configfile=...").
constexpr const char *kPlatforms[] = {"offscreen", "minimal", "xcb", "wayland"};

// Carries what was dropped into the fresh start, for the debug log.
constexpr char kCarried[] = "DRAVIO_ENVIRONMENT_DROPPED";

// Whether the dynamic loader or the C library takes the variable in before
// main (the loader's LD_*, the allocator's MALLOC_* and GLIBC_TUNABLES), or
// may have read it by then (the rest of what the C library itself ignores
// in a set-user-id program).  Removing it from the environment then comes
// too late: the process starts afresh without it.
bool readBeforeMain(QByteArrayView name)
{
    static const char *const names[] = {"GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES",
                                        "LOCALDOMAIN", "LOCPATH",    "NIS_PATH",       "NLSPATH",
                                        "RESOLV_HOST_CONF", "RES_OPTIONS", "TZDIR"};
    if (name.startsWith("LD_") || name.startsWith("MALLOC_"))
        return true;
    for (const char *n : names)
        if (name == QByteArrayView(n))
            return true;
    return false;
}

bool allDigits(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > 10)
        return false;
    for (const char c : value)
        if (c < '0' || c > '9')
            return false;
    return true;
}

struct Rebuilt {
    QStringList dropped;
    bool restarted = false;
};
Rebuilt &rebuilt()
{
    static Rebuilt r;
    return r;
}

}  // namespace

bool Keeps(QByteArrayView name, QByteArrayView value, bool toChild)
{
    const Kept *found = nullptr;
    for (const Kept &k : kKept)
        if (k.prefix ? name.startsWith(k.name) : name == QByteArrayView(k.name)) {
            found = &k;
            break;
        }
    if (!found || (toChild && !found->toChild))
        return false;
    // A zone or locale named by a path (or with a format escape) would have
    // the C library read a file someone else may have written.
    const bool namesData = name == "TZ" || name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_");
    if (namesData && (value.contains('/') || value.contains('%')))
        return false;
    if (name == "QT_QPA_PLATFORM") {
        for (const char *p : kPlatforms)
            if (value == QByteArrayView(p))
                return true;
        return false;
    }
    if (name == "SUDO_UID" || name == "PKEXEC_UID")
        return allDigits(value);
    return true;
}

Decision Decide(const QList<QByteArray> &entries)
{
    Decision d;
    const QByteArray path = QFile::encodeName(Platform::SystemSearchPath());
    d.kept.append("PATH=" + path);
    const auto drop = [&d](const QByteArray &name) {
        const QString n = QString::fromLocal8Bit(name);
        if (!d.dropped.contains(n))
            d.dropped.append(n);
        d.restart = d.restart || readBeforeMain(name);
    };
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QList<QByteArray> seen;
    for (const QByteArray &entry : entries) {
        const qsizetype eq = entry.indexOf('=');
        const QByteArray name = eq < 0 ? entry : entry.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : entry.mid(eq + 1);
        if (name.isEmpty())
            continue;   // nothing can ask for it
        if (name == kCarried) {
            // What a start before this one dropped: names only.
            for (const QByteArray &carried : value.split(','))
                if (variableName.match(QString::fromLatin1(carried)).hasMatch()
                    && !d.dropped.contains(QString::fromLatin1(carried)))
                    d.dropped.append(QString::fromLatin1(carried));
            continue;
        }
        // The first of a name is the one getenv finds; the loader may read
        // any of them.
        const bool again = seen.contains(name);
        seen.append(name);
        if (name == "PATH") {
            if (again || value != path)
                drop(name);
            continue;
        }
        if (eq < 0 || again || !Keeps(name, value, false))
            drop(name);
        else
            d.kept.append(entry);
    }
    return d;
}

bool Rebuild(char **argv, QString *why)
{
    if (::geteuid() != 0)
        return true;
    QList<QByteArray> entries;
    for (char **e = environ; e && *e; ++e)
        entries.append(QByteArray(*e));
    const Decision d = Decide(entries);
    rebuilt().dropped = d.dropped;
    rebuilt().restarted = false;
    for (const QByteArray &entry : entries)
        rebuilt().restarted = rebuilt().restarted || entry.startsWith(QByteArray(kCarried) + '=');

    if (d.restart) {
        QList<QByteArray> env = d.kept;
        env.append(QByteArray(kCarried) + '=' + d.dropped.join(',').toLocal8Bit());
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        ::execve("/proc/self/exe", argv, envp.data());
        *why = QStringLiteral("Run as root, the application could not start afresh without the variables "
                              "%1 of the environment it was started with: %2")
                   .arg(d.dropped.join(QStringLiteral(", ")), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::clearenv();
    for (const QByteArray &entry : d.kept) {
        const qsizetype eq = entry.indexOf('=');
        ::setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
    }
    return true;
}

QStringList Notes()
{
    const Rebuilt &r = rebuilt();
    if (r.dropped.isEmpty())
        return {};
    return {QStringLiteral("Run as root, these variables of the environment it was started with are not used: %1%2")
                .arg(r.dropped.join(QStringLiteral(", ")),
                     r.restarted ? QStringLiteral(" (it started afresh without them)") : QString())};
}

namespace {

// The user id of the login session the process belongs to
// (/proc/self/loginuid, which only root can set, once per session); -1 when
// none is known.
qint64 loginUid()
{
    QFile f(QStringLiteral("/proc/self/loginuid"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 uid = f.readAll().trimmed().toLongLong(&ok);
    return ok && uid >= 0 && uid < 0xffffffffLL ? uid : -1;
}

// The system's sudo: the program whose SUDO_UID counts.
constexpr char kSudo[] = "/usr/bin/sudo";

// Whether the parent of this process runs the system's sudo: the very file
// at its fixed path, a regular file of root's that no one else may write,
// in folders only root can change.  The parent's executable is judged by
// its device and inode, while it is still this process's parent.  A fresh
// start of the application (Rebuild) keeps its process and so its parent.
bool parentIsSudo()
{
    const pid_t parent = ::getppid();
    const int dir = ::open(QByteArray("/proc/" + QByteArray::number(parent)).constData(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat running {};
    const bool ran = ::fstatat(dir, "exe", &running, 0) == 0;
    ::close(dir);
    // Had the parent ended before its folder was opened, another process
    // might have had its number: this process would have a new parent.
    if (!ran || ::getppid() != parent)
        return false;
    struct stat installed {};
    return Platform::UnsoundFoldersAbove(QString::fromLatin1(kSudo)).isEmpty() && ::lstat(kSudo, &installed) == 0
           && S_ISREG(installed.st_mode) && installed.st_uid == 0 && !(installed.st_mode & (S_IWGRP | S_IWOTH))
           && running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
}

}  // namespace

qint64 Starter()
{
    // SUDO_UID counts only as sudo set it: in its own child.  Anything else
    // may carry a caller's (su without "-" passes the environment on).
    bool ok = false;
    const qint64 uid = qgetenv("SUDO_UID").toLongLong(&ok);
    if (ok && uid >= 0 && uid < 0xffffffffLL && parentIsSudo())
        return uid;
    return loginUid();
}

int LocalDisplayNumber(const QByteArray &display)
{
    // The whole value, as the X library reads it: nothing after the screen
    // number, not even a line end ("$" alone would let one through).
    static const QRegularExpression local(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:unix)?:([0-9]{1,6})(?:\\.[0-9]{1,6})?")));
    const QRegularExpressionMatch m = local.match(QString::fromLatin1(display));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

namespace {

// Connects to the Unix socket at address (an abstract one when it begins
// with a zero byte) without waiting: a server whose queue is full does not
// answer.  The connected descriptor (close-on-exec, non-blocking); -1 with
// errno when nothing answered there.
int connectNow(const QByteArray &address)
{
    sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (address.isEmpty() || size_t(address.size()) >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(sa.sun_path, address.constData(), size_t(address.size()));
    const bool abstract = address.startsWith('\0');
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The user id of the process that serves the connection fd, from the
// socket's peer credentials.
bool peerUid(int fd, uid_t *uid)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    *uid = cred.uid;
    return true;
}

// Opens the item at the absolute path (both callers make it so) one name
// at a time from /, never through a link, and only where no one but root
// and the users `allowed` accepts can change what a name leads to: every
// folder on the way belongs to one of them and no one else may write it,
// unless it is sticky (as /tmp is) and the name in it belongs to one of
// them too.  So the item stays the one judged here for as long as they
// leave it.  An O_PATH descriptor of it (close-on-exec); -1 with the
// reason in *why.
template <typename Allowed>
int openPinned(const QByteArray &path, const Allowed &allowed, QString *why)
{
    const QString shown = QFile::decodeName(path);
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat folder {};
    if (at < 0 || ::fstat(at, &folder) != 0) {
        *why = QStringLiteral("/ cannot be examined");
        if (at >= 0)
            ::close(at);
        return -1;
    }
    QByteArray walked;
    const QList<QByteArray> names = path.split('/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        if (name.isEmpty())
            continue;
        const QString above = walked.isEmpty() ? QStringLiteral("/") : QFile::decodeName(walked);
        walked += '/' + name;
        const QString here = QFile::decodeName(walked);
        const int next = name == "." || name == ".." ? -1 : ::openat(at, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat item {};
        if (next < 0 || ::fstat(next, &item) != 0) {
            *why = name == "." || name == ".." ? shown + QStringLiteral(" is not a plain path")
                                               : here + (errno == ENOENT ? QStringLiteral(" is missing")
                                                                         : QStringLiteral(" cannot be examined"));
        } else if (S_ISLNK(item.st_mode)) {
            *why = here + QStringLiteral(" is a link");
        } else if (!allowed(folder.st_uid)) {
            *why = above + QStringLiteral(" belongs to user %1").arg(folder.st_uid);
        } else if ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !((folder.st_mode & S_ISVTX) && allowed(item.st_uid))) {
            *why = above + QStringLiteral(" may be changed by others than its owner");
        } else if (i + 1 < names.size() && !S_ISDIR(item.st_mode)) {
            *why = here + QStringLiteral(" is not a folder");
        }
        ::close(at);
        at = next;
        folder = item;
        if (!why->isEmpty()) {
            if (at >= 0)
                ::close(at);
            return -1;
        }
    }
    return at;
}

// Connects, without waiting, to the socket that the O_PATH descriptor
// `item` holds (through its name in /proc/self/fd): that very socket,
// whatever its name leads to by now.
int connectToItem(int item)
{
    return connectNow("/proc/self/fd/" + QByteArray::number(item));
}

// Takes XAUTHORITY when it is a file of an allowed owner: Qt gets root's
// own copy of it.  The reason in *why when it is not such a file.
template <typename Allowed>
bool takeAuthority(const Allowed &allowed, QString *why)
{
    const QByteArray named = qgetenv("XAUTHORITY");
    if (named.isEmpty())
        return true;
    const QString shown = QStringLiteral("XAUTHORITY=") + QFile::decodeName(named);
    const int fd = ::open(named.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = shown + (errno == ELOOP ? QStringLiteral(" is a link") : QStringLiteral(" cannot be read"));
        return false;
    }
    struct stat st {};
    QByteArray bytes;
    constexpr qint64 kLimit = 1 << 20;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode))
        *why = shown + QStringLiteral(" is not a regular file");
    else if (!allowed(st.st_uid))
        *why = shown + QStringLiteral(" belongs to user %1").arg(st.st_uid);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *why = shown + QStringLiteral(" may be written by others than its owner");
    else if (st.st_size > kLimit)
        *why = shown + QStringLiteral(" is too large for an X authority file");
    else {
        QFile f;
        ok = f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        bytes = ok ? f.read(kLimit + 1) : QByteArray();
        ok = ok && f.error() == QFileDevice::NoError && bytes.size() <= kLimit;
        if (!ok)
            *why = shown + QStringLiteral(" cannot be read");
    }
    ::close(fd);
    if (!why->isEmpty())
        return false;
    const QString folder = Platform::PrivateTempFolder();
    const QByteArray copy = QFile::encodeName(folder + QStringLiteral("/Xauthority"));
    const int out = folder.isEmpty() ? -1
                                     : ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                              0600);
    ok = out >= 0 && ::write(out, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    if (!ok) {
        *why = shown + QStringLiteral(" could not be copied into a folder of root's");
        return false;
    }
    ::setenv("XAUTHORITY", copy.constData(), 1);
    return true;
}

}  // namespace

namespace {

// Who may own the display: root and the starter.
struct Owners {
    qint64 starter = Starter();
    bool operator()(uid_t uid) const { return uid == 0 || (starter >= 0 && uid == uid_t(starter)); }
    // The first words of every refusal.
    QString rule() const
    {
        return QStringLiteral("Run as root, Marlox Dravio shows its windows only on a display of %1: ")
            .arg(starter >= 0 ? QStringLiteral("root or of user %1, who started it").arg(starter)
                              : QStringLiteral("root"));
    }
};

// The abstract socket name of the local X display `number`, which the X
// library tries before the socket file of that name.
QByteArray abstractXName(int number) { return QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(number); }

// The abstract name of a display whose server has none, held (bound, never
// listening) for as long as the application runs: the X library's connect
// to it is refused, it goes on to the socket file that was judged, and no
// one else can take the name meanwhile.  The display is judged once per
// process.
int heldAbstractName = -1;

// Judges the X server of the local display `number` where the X library
// will connect: its abstract socket, or where there is none, its socket
// file, reached only through names no one else can change, and with the
// abstract name held.  The server's user id in *owner; false with the
// reason in *why (for after "the X server of DISPLAY=... ").
bool judgeXServer(int number, const Owners &allowed, uid_t *owner, QString *why)
{
    const QByteArray abstract = abstractXName(number);
    int connected = connectNow(abstract);
    if (connected < 0 && errno != ECONNREFUSED) {
        // Someone listens there but does not answer (a full queue): the
        // X library would wait there, and whoever it is would take it.
        *why = QStringLiteral(" does not answer at its socket @") + QFile::decodeName(abstract.mid(1))
               + QStringLiteral(" (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (connected < 0) {
        const int hold = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, abstract.constData(), size_t(abstract.size()));
        if (hold < 0
            || ::bind(hold, reinterpret_cast<const sockaddr *>(&sa),
                      socklen_t(offsetof(sockaddr_un, sun_path) + size_t(abstract.size())))
                   != 0) {
            if (hold >= 0)
                ::close(hold);
            *why = QStringLiteral(" cannot be reached: its socket @") + QFile::decodeName(abstract.mid(1))
                   + QStringLiteral(" was taken meanwhile.");
            return false;
        }
        heldAbstractName = hold;
        QString because;
        const int item = openPinned(abstract.mid(1), allowed, &because);
        if (item < 0) {
            *why = QStringLiteral(" is reached through a name that others can change: ") + because + '.';
            return false;
        }
        connected = connectToItem(item);
        const int error = errno;
        ::close(item);
        if (connected < 0) {
            *why = QStringLiteral(" cannot be reached (%1).").arg(QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
    }
    const bool known = peerUid(connected, owner);
    ::close(connected);
    if (!known)
        *why = QStringLiteral(" cannot be reached.");
    return known;
}

// The Wayland compositor's connection, judged, for Qt to take: the socket
// that WAYLAND_DISPLAY names in the runtime folder the application was
// started with, which must be the starter's (or root's) and reached only
// through names no one else can change.  The connected descriptor; -1 with
// the reason in *why (for after "WAYLAND_DISPLAY=<name>").
int judgeCompositor(const QByteArray &name, const Owners &allowed, uid_t *owner, QString *why)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString inRuntime = QStringLiteral("XDG_RUNTIME_DIR=") + QFile::decodeName(runtime);
    if (!runtime.startsWith('/')) {
        *why = QStringLiteral(" names no socket of a runtime folder: XDG_RUNTIME_DIR is not an absolute path.");
        return -1;
    }
    // Without its closing slashes ("/" itself becomes the empty prefix of
    // every absolute name).
    QByteArray folder = runtime;
    while (folder.endsWith('/'))
        folder.chop(1);
    const QByteArray path = name.startsWith('/') ? name : folder + '/' + name;
    const QByteArray rest = path.startsWith(folder + '/') ? path.mid(folder.size() + 1) : QByteArray();
    bool plain = !rest.isEmpty();
    for (const QByteArray &part : rest.split('/'))
        plain = plain && part != "." && part != "..";
    if (!plain || folder.split('/').contains("..")) {
        *why = QStringLiteral(" leaves the runtime folder ") + inRuntime + '.';
        return -1;
    }
    QString because;
    const int item = openPinned(path, allowed, &because);
    if (item < 0) {
        *why = QStringLiteral(" is reached through a name that others can change: ") + because + '.';
        return -1;
    }
    const int connected = connectToItem(item);
    const int error = errno;
    ::close(item);
    if (connected < 0 || !peerUid(connected, owner)) {
        *why = QStringLiteral(" cannot be reached (%1).").arg(QString::fromLocal8Bit(std::strerror(error)));
        if (connected >= 0)
            ::close(connected);
        return -1;
    }
    return connected;
}

}  // namespace

bool DisplayAllowed(QString *why)
{
    why->clear();
    if (::geteuid() != 0)
        return true;
    // The platform Qt is to take, named, so that it takes the one judged
    // here (left to itself it may try Wayland first, then X): X where
    // DISPLAY is set, else Wayland where WAYLAND_DISPLAY is.  Of the
    // display variables only the platform's own stay.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        platform = qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                       ? QByteArray("wayland")
                       : QByteArray("xcb");
        ::setenv("QT_QPA_PLATFORM", platform.constData(), 1);
    }
    if (platform != "wayland")
        ::unsetenv("WAYLAND_DISPLAY");
    if (platform != "xcb") {
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
    }
    const Owners allowed;
    const QString rule = allowed.rule();

    if (platform == "wayland") {
        QByteArray name = qgetenv("WAYLAND_DISPLAY");
        if (name.isEmpty())
            name = "wayland-0";
        const QString server = QStringLiteral("WAYLAND_DISPLAY=") + QFile::decodeName(name);
        uid_t owner = 0;
        QString because;
        const int connection = judgeCompositor(name, allowed, &owner, &because);
        if (connection < 0) {
            *why = rule + server + because;
            return false;
        }
        if (!allowed(owner)) {
            ::close(connection);
            *why = rule + QStringLiteral("the Wayland server of ") + server
                   + QStringLiteral(" belongs to user %1.").arg(owner);
            return false;
        }
        // Qt's Wayland library takes this very connection (WAYLAND_SOCKET,
        // which it reads and removes before it would connect by any name)
        // and marks it close-on-exec itself: no command gets it, nor the
        // name.
        ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);
        ::setenv("WAYLAND_SOCKET", QByteArray::number(connection).constData(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        return true;
    }

    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return true;   // no display at all (offscreen, minimal): Qt says so itself where it needs one
    const QString server = QStringLiteral("the X server of DISPLAY=") + QFile::decodeName(display);
    const int number = LocalDisplayNumber(display);
    if (number < 0) {
        *why = rule + QStringLiteral("DISPLAY=") + QFile::decodeName(display)
               + QStringLiteral(" does not name a display of this machine by its socket, whose owner "
                                "could be told (such as :0).");
        return false;
    }
    uid_t owner = 0;
    QString because;
    if (!judgeXServer(number, allowed, &owner, &because)) {
        *why = rule + server + because;
        return false;
    }
    if (!allowed(owner)) {
        *why = rule + server + QStringLiteral(" belongs to user %1.").arg(owner);
        return false;
    }
    if (!takeAuthority(allowed, why)) {
        *why = rule + *why + '.';
        return false;
    }
    return true;
}

bool ConnectionAllowed(QString *why)
{
    why->clear();
    if (::geteuid() != 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    const Owners allowed;
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    uid_t owner = 0;
    const QString server = QStringLiteral("the X server that Qt connected to for DISPLAY=") + qEnvironmentVariable("DISPLAY");
    if (!connection || !peerUid(xcb_get_file_descriptor(connection), &owner)) {
        *why = allowed.rule() + server + QStringLiteral(" cannot be told.");
        return false;
    }
    if (!allowed(owner)) {
        *why = allowed.rule() + server + QStringLiteral(" belongs to user %1.").arg(owner);
        return false;
    }
    return true;
}

}  // namespace RootEnvironment
