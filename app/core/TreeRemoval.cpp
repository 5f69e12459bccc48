#include "core/TreeRemoval.h"

#include "core/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TreeRemoval {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Where an open item lies.
struct Place {
    mode_t mode = 0;
    quint64 mount = 0;   // the id of the mount it lies on
    bool mountKnown = false;
};

// The mount id from /proc/self/fdinfo, for a kernel whose statx does not
// give it.
bool mountIdFromFdinfo(int fd, quint64 *id)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("mnt_id:")) {
            bool ok = false;
            *id = line.mid(7).trimmed().toULongLong(&ok);
            return ok;
        }
    return false;
}

bool placeOf(int fd, Place *p)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    p->mode = st.st_mode;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
        p->mount = sx.stx_mnt_id;
        p->mountKnown = true;
    }
    if (!p->mountKnown)
        p->mountKnown = mountIdFromFdinfo(fd, &p->mount);
    return true;
}

class Removal {
public:
    Removal(const Place &base, Result *result) : base_(base), result_(result) {}

    // Removes `name` inside the folder open as dirFd; true when it is gone.
    bool item(int dirFd, const QString &dirPath, const QByteArray &name)
    {
        const QString path = joined(dirPath, QFile::decodeName(name));
        // The item itself, a link as a link; a mount on the name is
        // entered by the lookup, and so shows in the checks below.
        const int fd = ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || leave(path, systemError(errno));
        Place p;
        if (!placeOf(fd, &p) || !p.mountKnown) {
            ::close(fd);
            return leave(path, QStringLiteral("the mount it lies on cannot be told"));
        }
        // Another file system, or another mount of the same one (a bind
        // mount, whose device number is the same), is another mount.
        if (p.mount != base_.mount) {
            ::close(fd);
            return leave(path, QStringLiteral("a file system is mounted there; it is not entered"));
        }
        if (!S_ISDIR(p.mode)) {
            ::close(fd);
            if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
                return true;
            return leave(path, systemError(errno));
        }
        // The very folder just checked, opened for reading.
        const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (folder < 0)
            return leave(path, systemError(error));
        if (!empty(folder, path))
            return false;
        if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        return leave(path, systemError(errno));
    }

private:
    // Removes everything in the folder open as folder (and closes it); true
    // when it is empty.
    bool empty(int folder, const QString &path)
    {
        DIR *dir = ::fdopendir(folder);
        if (!dir) {
            const int error = errno;
            ::close(folder);
            return leave(path, systemError(error));
        }
        // Every name first, then the removals.
        QList<QByteArray> names;
        errno = 0;
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.append(QByteArray(e->d_name));
            errno = 0;
        }
        bool all = errno == 0 || leave(path, systemError(errno));
        for (const QByteArray &name : names)
            all = item(::dirfd(dir), path, name) && all;
        ::closedir(dir);
        return all;
    }

    bool leave(const QString &path, const QString &why)
    {
        result_->left.append(path + QStringLiteral(" stays: ") + why);
        return false;
    }

    Place base_;
    Result *result_;
};

}  // namespace

namespace {

// What an item is: the mount it lies on, its device and its inode.
struct Identity {
    quint64 mount = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &o) const { return mount == o.mount && device == o.device && inode == o.inode; }
};

bool identityOf(int fd, Identity *id, mode_t *mode = nullptr)
{
    Place p;
    struct stat st {};
    if (!placeOf(fd, &p) || !p.mountKnown || ::fstat(fd, &st) != 0)
        return false;
    *id = {p.mount, st.st_dev, st.st_ino};
    if (mode)
        *mode = st.st_mode;
    return true;
}

// Opens `name` at `at` (O_PATH, with flags) into *fd, closing the one that
// was there, and tells what it is; false, with *fd closed, when that
// cannot be told.
bool openInto(int at, const QByteArray &name, int flags, int *fd, Identity *id, mode_t *mode = nullptr)
{
    const int opened = ::openat(at, name.constData(), O_PATH | O_CLOEXEC | flags);
    if (*fd >= 0)
        ::close(*fd);
    *fd = opened;
    if (opened >= 0 && identityOf(opened, id, mode))
        return true;
    if (opened >= 0)
        ::close(opened);
    *fd = -1;
    return false;
}

// Whether the mount m's root, or a folder above it, is the folder held as
// `held`: 1 when it is, 0 when not, -1 when that cannot be told.
int holds(const Identity &held, const Platform::Mount &m)
{
    int fd = -1;
    Identity id;
    mode_t mode = 0;
    if (!openInto(AT_FDCWD, QFile::encodeName(m.mountPoint), O_NOFOLLOW, &fd, &id, &mode))
        return -1;
    // Another mount over it: that one is judged in its own turn.
    int verdict = id.mount == quint64(m.id) ? -2 : 0;
    // A file has no "..": from the folder that holds its mount point.
    if (verdict == -2 && !S_ISDIR(mode)) {
        const qsizetype slash = m.mountPoint.lastIndexOf(u'/');
        if (!openInto(AT_FDCWD, QFile::encodeName(slash <= 0 ? QStringLiteral("/") : m.mountPoint.left(slash)),
                      O_DIRECTORY, &fd, &id))
            return -1;
    }
    while (verdict == -2) {
        if (id == held) {
            verdict = 1;
            break;
        }
        const Identity below = id;
        if (!openInto(fd, "..", O_DIRECTORY, &fd, &id))
            return -1;
        // "/" is its own "..".
        if (id == below)
            verdict = 0;
    }
    ::close(fd);
    return verdict;
}

}  // namespace

bool MountsWithin(const QString &path, QStringList *points, QString *why)
{
    points->clear();
    const int folder = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Identity held;
    if (folder < 0 || !identityOf(folder, &held)) {
        *why = path + QStringLiteral(" cannot be held to look for mounts in it: ") + systemError(errno);
        if (folder >= 0)
            ::close(folder);
        return false;
    }
    // The held folder's name now, for a mount point out of reach.
    const QString name = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(folder));
    ::close(folder);
    QFile list(QStringLiteral("/proc/self/mountinfo"));
    if (!list.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("The list of mounts cannot be read: ") + list.errorString();
        return false;
    }
    for (const Platform::Mount &m : Platform::ParseMountInfo(list.readAll())) {
        const int found = holds(held, m);
        if (found > 0
            || (found < 0 && !name.isEmpty()
                && (m.mountPoint == name || m.mountPoint.startsWith(name == QLatin1String("/") ? name : name + u'/'))))
            points->append(m.mountPoint);
    }
    return true;
}

Result RemoveIn(int parentFd, const QString &parentPath, const QString &name)
{
    Result r;
    const QString path = joined(parentPath, name);
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) {
        r.left.append(path + QStringLiteral(" stays: it is not one name inside its folder"));
        return r;
    }
    Place base;
    if (!placeOf(parentFd, &base) || !base.mountKnown) {
        r.left.append(path + QStringLiteral(" stays: the mount of the folder that holds it cannot be told"));
        return r;
    }
    r.removed = Removal(base, &r).item(parentFd, parentPath, QFile::encodeName(name));
    return r;
}

Result Remove(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : clean.left(slash));
    const int fd = ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Result r;
        if (errno == ENOENT) {
            r.removed = true;   // nothing there to remove
            return r;
        }
        r.left.append(clean + QStringLiteral(" stays: ") + systemError(errno));
        return r;
    }
    Result r = RemoveIn(fd, parent, clean.mid(slash + 1));
    ::close(fd);
    return r;
}

}  // namespace TreeRemoval
