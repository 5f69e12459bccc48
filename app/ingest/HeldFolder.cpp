#include "ingest/HeldFolder.h"

#include "core/HeldDir.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ingest {

namespace {

// How many links one walk follows at most (as the kernel does).
constexpr int kMaxLinks = 40;

QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("user id %1").arg(uid);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Who may change what a folder or link leads to without root's leave, as
// far as the ingest is concerned: root, and the user who runs the
// application.
bool trusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why a folder that the walk passes through lets others swap what lies
// below it; empty when it does not.  Its owner may: what it swaps in comes
// from folders it can write, its own domain, as the folder at the end of
// the path may be anyway.
QString unsafeFolder(const QString &path, const struct stat &st)
{
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("It passes through the folder %1, which others may write into and which has no sticky "
                              "bit, so they can swap what lies below it.")
            .arg(path);
    return QString();
}

// What the launches kept, one folder for each role.
HeldFolder &kept(FolderRole role)
{
    static HeldFolder destination, source;
    return role == FolderRole::Source ? source : destination;
}

}  // namespace

bool RootAccess(bool underSudo) { return underSudo || ::geteuid() == 0; }

HeldFolder::~HeldFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder &&other) noexcept { *this = std::move(other); }

HeldFolder &HeldFolder::operator=(HeldFolder &&other) noexcept
{
    if (this == &other)
        return *this;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    real_ = std::move(other.real_);
    problem_ = std::move(other.problem_);
    saferPath_ = std::move(other.saferPath_);
    notThere_ = other.notThere_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    owner_ = other.owner_;
    return *this;
}

void HeldFolder::Refuse(const QString &problem, bool notThere)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    problem_ = problem;
    notThere_ = notThere;
}

QString HeldFolder::ShellPath() const { return HeldDir::ProcPath(fd_); }

bool HeldFolder::hold(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    owner_ = st.st_uid;
    return true;
}

HeldFolder HeldFolder::Adopt(int fd, const QString &path)
{
    HeldFolder h;
    h.path_ = path;
    h.real_ = path;
    if (!h.hold(fd))
        h.Refuse(QStringLiteral("%1 is not held.").arg(path));
    return h;
}

HeldFolder HeldFolder::Subfolder(const QString &name) const
{
    HeldFolder sub;
    sub.path_ = joined(path_, name);
    sub.real_ = joined(real_, name);
    if (!IsHeld()) {
        sub.Refuse(problem_, notThere_);
        return sub;
    }
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) {
        sub.Refuse(QStringLiteral("\"%1\" cannot name a folder.").arg(name));
        return sub;
    }
    const QByteArray level = QFile::encodeName(name);
    if (::mkdirat(fd_, level.constData(), 0777) != 0 && errno != EEXIST) {
        sub.Refuse(QStringLiteral("The folder %1 could not be made: %2.").arg(sub.real_, systemError(errno)));
        return sub;
    }
    const int fd = ::openat(fd_, level.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!sub.hold(fd)) {
        const int error = errno;
        sub.Refuse(fd < 0 && (error == ENOTDIR || error == ELOOP)
                       ? QStringLiteral("%1 is not a folder.").arg(sub.real_)
                       : QStringLiteral("The folder %1 cannot be opened: %2.").arg(sub.real_, systemError(error)));
    }
    return sub;
}

HeldFolder HeldFolder::walk(const QString &path, bool rootAccess, bool lookForSafer)
{
    HeldFolder h;
    h.path_ = path;
    if (path.isEmpty()) {
        h.Refuse(QStringLiteral("No folder is named."), true);
        return h;
    }
    if (!path.startsWith(u'/')) {
        h.Refuse(QStringLiteral("%1 is not an absolute path.").arg(path), true);
        return h;
    }

    // The folders from "/" down to where the walk stands, each held open.
    struct Level {
        int fd;
        QString path;
    };
    std::vector<Level> levels;
    auto release = [&levels](size_t keep) {
        while (levels.size() > keep) {
            ::close(levels.back().fd);
            levels.pop_back();
        }
    };
    const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        h.Refuse(QStringLiteral("The root folder cannot be opened: %1.").arg(systemError(errno)));
        return h;
    }
    levels.push_back({top, QStringLiteral("/")});

    QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    int links = 0;
    QString problem;
    bool notThere = false;
    bool forTheWay = false;   // refused for a link or folder on the way
    while (problem.isEmpty() && !names.isEmpty()) {
        const QString name = names.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (levels.size() > 1)
                release(levels.size() - 1);
            continue;
        }
        const Level &here = levels.back();
        const QString at = joined(here.path, name);
        struct stat st {};
        if (rootAccess) {
            // A name is about to be looked up in this folder.
            if (::fstat(here.fd, &st) != 0) {
                problem = QStringLiteral("The folder %1 cannot be examined: %2.").arg(here.path, systemError(errno));
                break;
            }
            problem = unsafeFolder(here.path, st);
            if (!problem.isEmpty()) {
                forTheWay = true;
                break;
            }
        }
        const int fd = ::openat(here.fd, QFile::encodeName(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            notThere = error == ENOENT || error == ENOTDIR;
            problem = error == ENOENT ? QStringLiteral("%1 does not exist.").arg(at)
                                      : QStringLiteral("%1 cannot be opened: %2.").arg(at, systemError(error));
            break;
        }
        if (::fstat(fd, &st) != 0) {
            problem = QStringLiteral("%1 cannot be examined: %2.").arg(at, systemError(errno));
            ::close(fd);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (rootAccess && !trusted(st.st_uid)) {
                problem = QStringLiteral("It passes through the link %1, which belongs to %2, who can point it "
                                         "anywhere.")
                              .arg(at, userName(st.st_uid));
                forTheWay = true;
                ::close(fd);
                break;
            }
            // Where the link lies, and every folder above it, must be
            // beyond the reach of others too: a link that root made there
            // (copying someone's data as root makes links) leads where
            // the owner of such a folder decided.
            if (rootAccess) {
                for (const Level &above : levels) {
                    struct stat ast {};
                    if (::fstat(above.fd, &ast) != 0 || !trusted(ast.st_uid)) {
                        problem = QStringLiteral("It passes through the link %1, which lies in the folder %2 of %3, "
                                                 "who may have chosen where it leads.")
                                      .arg(at, above.path, userName(ast.st_uid));
                        forTheWay = true;
                        break;
                    }
                }
                if (!problem.isEmpty()) {
                    ::close(fd);
                    break;
                }
            }
            if (++links > kMaxLinks) {
                problem = QStringLiteral("It passes through more than %1 links.").arg(kMaxLinks);
                ::close(fd);
                break;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
            const int error = errno;
            ::close(fd);
            if (n < 0 || size_t(n) >= sizeof target) {
                problem = QStringLiteral("The link %1 cannot be read: %2.")
                              .arg(at, n < 0 ? systemError(error) : QStringLiteral("its target is too long"));
                break;
            }
            const QString to = QFile::decodeName(QByteArray(target, int(n)));
            if (to.startsWith(u'/'))
                release(1);
            names = to.split(u'/', Qt::SkipEmptyParts) + names;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            notThere = true;
            problem = QStringLiteral("%1 is not a folder.").arg(at);
            break;
        }
        levels.push_back({fd, at});
    }

    if (!problem.isEmpty()) {
        release(0);
        h.Refuse(problem, notThere);
        if (forTheWay && lookForSafer) {
            // Where the path leads, links followed whoever owns them: the
            // place to give instead, when its own way is sound.
            if (char *real = ::realpath(QFile::encodeName(path).constData(), nullptr)) {
                const QString leads = QFile::decodeName(real);
                std::free(real);
                if (leads != path && walk(leads, rootAccess, false).IsHeld())
                    h.saferPath_ = leads;
            }
        }
        return h;
    }
    struct stat st {};
    if (::fstat(levels.back().fd, &st) != 0) {
        const int error = errno;
        release(0);
        h.Refuse(QStringLiteral("The folder cannot be examined: %1.").arg(systemError(error)));
        return h;
    }
    h.real_ = levels.back().path;
    h.fd_ = levels.back().fd;
    levels.pop_back();
    release(0);
    h.dev_ = st.st_dev;
    h.ino_ = st.st_ino;
    h.owner_ = st.st_uid;
    return h;
}

HeldFolder HoldFolder(const QString &path, bool rootAccess) { return HeldFolder::walk(path, rootAccess, true); }

void KeepChecked(FolderRole role, HeldFolder folder) { kept(role) = std::move(folder); }

void ForgetChecked()
{
    KeepChecked(FolderRole::Destination, HeldFolder());
    KeepChecked(FolderRole::Source, HeldFolder());
}

const HeldFolder *Checked(FolderRole role)
{
    const HeldFolder &k = kept(role);
    return k.IsHeld() ? &k : nullptr;
}

HeldFolder HoldChecked(FolderRole role, const QString &path, bool rootAccess)
{
    HeldFolder h = HoldFolder(path, rootAccess);
    if (!h.IsHeld())
        return h;
    const HeldFolder *launch = Checked(role);
    if (!launch || launch->Path() != path)
        h.Refuse(QStringLiteral("It was not checked when the ingest began."));
    else if (!h.SameFolder(*launch))
        h.Refuse(QStringLiteral("It is no longer the folder that was checked when the ingest began (%1): something "
                                "else was put in its place.")
                     .arg(launch->RealPath()));
    return h;
}

}  // namespace Ingest
