#include "core/RootEnvironment.h"

#include "core/Platform.h"

#include <QFile>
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

qint64 Starter()
{
    for (const char *name : {"SUDO_UID", "PKEXEC_UID"}) {
        bool ok = false;
        const qint64 uid = qgetenv(name).toLongLong(&ok);
        if (ok && uid >= 0 && uid < 0xffffffffLL)
            return uid;
    }
    QFile f(QStringLiteral("/proc/self/loginuid"));
    if (f.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 uid = f.readAll().trimmed().toLongLong(&ok);
        if (ok && uid >= 0 && uid < 0xffffffffLL)
            return uid;
    }
    return -1;
}

int LocalDisplayNumber(const QByteArray &display)
{
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:([0-9]{1,6})(?:\\.[0-9]{1,6})?$"));
    const QRegularExpressionMatch m = local.match(QString::fromLatin1(display));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

namespace {

// The user id of the process that serves the Unix socket at address (an
// abstract one when it begins with a zero byte), from the socket's peer
// credentials; false when nothing answers there.
bool socketOwner(const QByteArray &address, uid_t *uid)
{
    sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (address.isEmpty() || size_t(address.size()) >= sizeof sa.sun_path)
        return false;
    std::memcpy(sa.sun_path, address.constData(), size_t(address.size()));
    const bool abstract = address.startsWith('\0');
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ucred cred {};
    socklen_t credLength = sizeof cred;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&sa), length) == 0
                    && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0;
    ::close(fd);
    if (ok)
        *uid = cred.uid;
    return ok;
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
    if (platform == "offscreen" || platform == "minimal")
        return true;
    const qint64 starter = Starter();
    const auto allowed = [starter](uid_t uid) { return uid == 0 || (starter >= 0 && uid == uid_t(starter)); };
    const QString rule = QStringLiteral("Run as root, Marlox Dravio shows its windows only on a display of %1: ")
                             .arg(starter >= 0 ? QStringLiteral("root or of user %1, who started it").arg(starter)
                                               : QStringLiteral("root"));

    QString server;
    QList<QByteArray> addresses;
    if (platform == "wayland") {
        QByteArray name = qgetenv("WAYLAND_DISPLAY");
        if (name.isEmpty())
            name = "wayland-0";
        server = QStringLiteral("the Wayland server of WAYLAND_DISPLAY=") + QFile::decodeName(name);
        addresses << (name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name);
    } else {
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            return true;   // no display at all: Qt says so itself
        server = QStringLiteral("the X server of DISPLAY=") + QFile::decodeName(display);
        const int number = LocalDisplayNumber(display);
        if (number < 0) {
            *why = rule + QStringLiteral("DISPLAY=") + QFile::decodeName(display)
                   + QStringLiteral(" does not name a display of this machine by its socket, whose owner "
                                    "could be told (such as :0).");
            return false;
        }
        // Where the X library connects: the abstract socket first.
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        addresses << QByteArray(1, '\0') + socket << socket;
    }
    uid_t owner = 0;
    bool reached = false;
    for (const QByteArray &address : addresses)
        if ((reached = socketOwner(address, &owner)))
            break;
    if (!reached) {
        *why = rule + server + QStringLiteral(" cannot be reached.");
        return false;
    }
    if (!allowed(owner)) {
        *why = rule + server + QStringLiteral(" belongs to user %1.").arg(owner);
        return false;
    }
    if (platform == "xcb" && !takeAuthority(allowed, why)) {
        *why = rule + *why + '.';
        return false;
    }
    return true;
}

}  // namespace RootEnvironment
