#include "core/TreeRemoval.h"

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
