/*
 * Holds folders by an O_PATH descriptor and opens, makes and removes children relative to that
 * descriptor with the *at calls, so each name is looked up once and the folder is afterwards
 * reached through its descriptor. Open or Adopt gives a first folder; OpenIn and MakeIn take a
 * held parent and a single name; RemoveIn removes a child only while its name still leads to the
 * device and inode recorded when it was opened. A failure gives a Folder that is not held and,
 * when why is given, a sentence for a person.
 */
#include "core/HeldDir.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HeldDir {

namespace {

// The C library's message for the error number, decoded with the local 8-bit codec.
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// why is an optional out-parameter; a null pointer means the caller wants no reason.
void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// Builds the path shown to a person only, never used for lookups: "/tmp" + "x" and "/tmp/" + "x"
// both give "/tmp/x".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Rejects empty names, names with a slash, "." and "..", so each *at call stays exactly one level
// inside the parent.
bool isOneName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

QString ProcPath(int fd)
{
    if (fd < 0)
        return QString();
    // This process as /proc numbers it (its own process id, unless /proc
    // belongs to another pid namespace).
    char self[32] = {};
    // readlink does not terminate its result, so the length n is passed on explicitly; if
    // /proc/self cannot be read, the process id from getpid is used instead.
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    const QString pid = n > 0 ? QString::fromLatin1(self, int(n)) : QString::number(::getpid());
    return QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd);
}

Folder::~Folder() { Close(); }

Folder::Folder(Folder &&other) noexcept { *this = std::move(other); }

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this == &other)
        return *this;
    // The descriptor held so far is closed before taking over; other is left at -1, so its
    // destructor closes nothing.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    owner_ = other.owner_;
    return *this;
}

QString Folder::ProcPath() const { return HeldDir::ProcPath(fd_); }

int Folder::Release() { return std::exchange(fd_, -1); }

void Folder::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Folder Folder::Adopt(int fd, const QString &path, QString *why)
{
    Folder f;
    // path_ is set even when nothing ends up held, so the messages and Path() still name the
    // folder.
    f.path_ = path;
    struct stat st {};
    if (fd < 0)
        return f;
    // The descriptor was handed over, so it is closed here when it cannot be examined or is not a
    // directory.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        say(why, QStringLiteral("%1 is not a folder.").arg(path));
        ::close(fd);
        return f;
    }
    f.fd_ = fd;
    f.dev_ = st.st_dev;
    f.ino_ = st.st_ino;
    f.owner_ = st.st_uid;
    return f;
}

Folder Folder::Open(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        say(why, QStringLiteral("The folder %1 cannot be opened: %2.").arg(path, systemError(errno)));
    // With fd -1 Adopt returns a folder that is not held and leaves the message set above in
    // place.
    return Adopt(fd, path, why);
}

Folder Folder::OpenIn(const Folder &parent, const QString &name, QString *why)
{
    const QString path = joined(parent.path_, name);
    if (!parent.IsHeld() || !isOneName(name)) {
        say(why, QStringLiteral("%1 cannot be opened.").arg(path));
        return Folder();
    }
    // O_NOFOLLOW makes a symbolic link at the name fail instead of being followed.
    const int fd = ::openat(parent.fd_, QFile::encodeName(name).constData(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        say(why, QStringLiteral("%1 cannot be opened: %2.").arg(path, systemError(errno)));
    Folder f = Adopt(fd, path, why);
    // name_ is what RemoveIn later looks up in the parent.
    f.name_ = name;
    return f;
}

Folder Folder::MakeIn(const Folder &parent, const QString &name, QString *why, bool *existed)
{
    if (existed)
        *existed = false;
    const QString path = joined(parent.path_, name);
    if (!parent.IsHeld() || !isOneName(name)) {
        say(why, QStringLiteral("The folder %1 cannot be made.").arg(path));
        return Folder();
    }
    const QByteArray level = QFile::encodeName(name);
    // mkdirat fails with EEXIST for anything at the name, a dangling link included; *existed then
    // tells MakeFreshIn to draw another name.
    if (::mkdirat(parent.fd_, level.constData(), 0700) != 0) {
        const int error = errno;
        if (existed)
            *existed = error == EEXIST;
        say(why, error == EEXIST ? QStringLiteral("%1 exists already, and was not made for this run.").arg(path)
                                 : QStringLiteral("The folder %1 could not be made: %2.").arg(path, systemError(error)));
        return Folder();
    }
    // What was just made, never what a link there would lead to.  In a
    // set-group-id folder it takes that bit along, which opens nothing.
    Folder f = OpenIn(parent, name, why);
    if (f.IsHeld()) {
        struct stat st {};
        // Owner must be the effective user and the mode bits, set-group-id left out, must be
        // exactly 0700: 02700 passes, 0755 or 01700 do not.
        if (::fstat(f.fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777 & ~S_ISGID) != 0700) {
            say(why, QStringLiteral("%1 is not the folder made for this run.").arg(path));
            return Folder();
        }
    }
    return f;
}

Folder Folder::MakeFreshIn(const Folder &parent, const QString &prefix, QString *why)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
        bool existed = false;
        Folder f = MakeIn(parent, name, why, &existed);
        // Made, or refused for another reason than the name being taken
        // (which is never so for a folder made).
        if (!existed)
            return f;
    }
}

bool Folder::RemoveIn(const Folder &parent, const Folder &made)
{
    // Folders from Open or Adopt have no name_, so only results of OpenIn or MakeIn can be
    // removed.
    if (!parent.IsHeld() || !made.IsHeld() || made.name_.isEmpty())
        return false;
    const QByteArray level = QFile::encodeName(made.name_);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW examines the entry itself, so a link placed at the name has its own
    // inode and fails the comparison.
    if (::fstatat(parent.fd_, level.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (st.st_dev != made.dev_ || st.st_ino != made.ino_)
        return false;   // something else stands at the name now, or something is mounted on it
    // AT_REMOVEDIR removes only an empty directory; a folder that still holds anything stays and
    // false is returned.
    return ::unlinkat(parent.fd_, level.constData(), AT_REMOVEDIR) == 0;
}

}  // namespace HeldDir
