#include "ingest/HeldFolder.h"

#include "core/Debug.h"
#include "core/HeldDir.h"
#include "core/RootEnvironment.h"
#include "ingest/TarPipeline.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

// Whose links root follows, and in whose folders: root's alone.  Not even
// those of the user who runs the application: as that user, the disk copy
// writes the links of someone else's data (and its archiver, run through
// sudo, root's links into that user's folders).
bool trusted(uid_t uid) { return uid == 0; }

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

// Makes the folder `name` in the folder open as dirFd as the user uid with
// the group gid (and no other), in a child process that is that user: root
// makes nothing there and gives nothing away.  0, or the error.
int makeFolderAs(int dirFd, const QByteArray &name, uid_t uid, gid_t gid)
{
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0) {
        // System calls only: the child of a process with threads.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(EPERM);
        ::_exit(::mkdirat(dirFd, name.constData(), 0777) == 0 ? 0 : errno);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// What the launches kept, one folder for each role.
HeldFolder &kept(FolderRole role)
{
    static HeldFolder destination, source;
    return role == FolderRole::Source ? source : destination;
}

}  // namespace

bool RootAccess(bool underSudo) { return underSudo || ::geteuid() == 0; }

qint64 RunAccount() { return ::geteuid() == 0 ? RootEnvironment::Starter() : qint64(::getuid()); }

void HeldFolder::Refuse(const QString &problem, bool notThere)
{
    held_.Close();
    problem_ = problem;
    notThere_ = notThere;
}

QString HeldFolder::ShellPath() const { return held_.ProcPath(); }

bool HeldFolder::hold(int fd)
{
    if (fd < 0)
        return false;
    held_ = HeldDir::Folder::Adopt(fd, real_);
    return held_.IsHeld();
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
    // In someone else's folder, root makes nothing: its owner makes it, with
    // the folder's group, as "Create Path" leaves a folder, so that it and
    // what is put into it are theirs.
    struct stat here {};
    const bool asOwner = ::geteuid() == 0 && ::fstat(Fd(), &here) == 0 && here.st_uid != 0;
    const int error = asOwner ? makeFolderAs(Fd(), level, here.st_uid, here.st_gid)
                              : (::mkdirat(Fd(), level.constData(), 0777) == 0 ? 0 : errno);
    if (error != 0 && error != EEXIST) {
        sub.Refuse(QStringLiteral("The folder %1 could not be made: %2.").arg(sub.real_, systemError(error)));
        return sub;
    }
    const int fd = ::openat(Fd(), level.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!sub.hold(fd)) {
        const int failed = errno;
        sub.Refuse(fd < 0 && (failed == ENOTDIR || failed == ELOOP)
                       ? QStringLiteral("%1 is not a folder.").arg(sub.real_)
                       : QStringLiteral("The folder %1 cannot be opened: %2.").arg(sub.real_, systemError(failed)));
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

    // The folders from "/" down to where the walk stands, each held open,
    // with the length of the one path `walked` at it: one path however
    // deep the walk goes.
    struct Level {
        int fd;
        qsizetype length;
    };
    std::vector<Level> levels;
    QString walked = QStringLiteral("/");
    auto release = [&levels, &walked](size_t keep) {
        while (levels.size() > keep) {
            ::close(levels.back().fd);
            levels.pop_back();
        }
        if (!levels.empty())
            walked.truncate(levels.back().length);
    };
    // The path of the folder at level i.
    auto pathAt = [&levels, &walked](size_t i) { return walked.left(levels[i].length); };
    const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        h.Refuse(QStringLiteral("The root folder cannot be opened: %1.").arg(systemError(errno)));
        return h;
    }
    levels.push_back({top, 1});

    QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    int links = 0;
    QString problem;
    bool notThere = false;
    bool forTheWay = false;   // refused for a link or folder on the way
    while (!names.isEmpty()) {
        const QString name = names.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (levels.size() > 1)
                release(levels.size() - 1);
            continue;
        }
        const Level &here = levels.back();
        const QString at = joined(walked, name);
        struct stat st {};
        if (rootAccess) {
            // A name is about to be looked up in this folder.
            if (::fstat(here.fd, &st) != 0) {
                problem = QStringLiteral("The folder %1 cannot be examined: %2.").arg(walked, systemError(errno));
                break;
            }
            problem = unsafeFolder(walked, st);
            if (!problem.isEmpty()) {
                forTheWay = true;
                break;
            }
        }
        const int fd = ::openat(here.fd, QFile::encodeName(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // Every level held is a folder, so a name that is not there is ENOENT.
            notThere = error == ENOENT;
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
                for (size_t i = 0; i < levels.size() && problem.isEmpty(); ++i) {
                    struct stat ast {};
                    if (::fstat(levels[i].fd, &ast) != 0)
                        problem = QStringLiteral("It passes through the link %1, which lies in the folder %2, whose "
                                                 "owner cannot be told: %3.")
                                      .arg(at, pathAt(i), systemError(errno));
                    else if ((forTheWay = !trusted(ast.st_uid)))
                        problem = QStringLiteral("It passes through the link %1, which lies in the folder %2 of %3, "
                                                 "who may have chosen where it leads.")
                                      .arg(at, pathAt(i), userName(ast.st_uid));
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
        walked = at;
        levels.push_back({fd, walked.size()});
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
                // Whose it is, judged on the folder that walk holds: only
                // root's or the run's account's is offered.  Another
                // account's is named, not offered: what root wrote there
                // would be given to her, whoever the tape was meant for.
                const HeldFolder instead = leads != path ? walk(leads, rootAccess, false) : HeldFolder();
                if (instead.IsHeld()) {
                    const qint64 account = RunAccount();
                    if (instead.Owner() == 0 || (account >= 0 && instead.Owner() == uid_t(account)))
                        h.saferPath_ = leads;
                    else
                        h.leadsToOthers_ = QStringLiteral("It leads to a folder that belongs to %1, so that folder "
                                                          "is not offered instead.")
                                               .arg(userName(instead.Owner()));
                }
            }
        }
        return h;
    }
    h.real_ = walked;
    const int fd = levels.back().fd;
    levels.pop_back();
    release(0);
    if (!h.hold(fd))
        h.Refuse(QStringLiteral("The folder %1 cannot be examined.").arg(h.real_));
    return h;
}

bool HeldFolder::Holds(const HeldFolder &other) const
{
    if (!IsHeld() || !other.IsHeld())
        return false;
    int fd = ::fcntl(other.Fd(), F_DUPFD_CLOEXEC, 3);
    // No tree is this deep; the walk ends at "/" well before.
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            break;
        if (st.st_dev == Device() && st.st_ino == Inode()) {
            ::close(fd);
            return true;
        }
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        const bool top = up < 0 || ::fstat(up, &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino);
        ::close(fd);
        fd = up;
        if (top)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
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

timespec MadeSince(const HeldFolder &folder) { return KeptSince(folder.Fd()); }

Heir FolderHeir(const HeldFolder &folder)
{
    struct stat st {};
    if (!folder.IsHeld() || ::fstat(folder.Fd(), &st) != 0)
        return Heir{};
    Heir heir{st.st_uid, st.st_gid};
    if (const passwd *pw = ::getpwuid(st.st_uid); pw && pw->pw_gid != 0)
        heir.gid = pw->pw_gid;
    return heir;
}

Heir LinkHeir(const HeldFolder &folder, uid_t source)
{
    const Heir owner = FolderHeir(folder);
    if (owner.uid != 0)
        return owner;
    if (source != 0) {
        const passwd *pw = ::getpwuid(source);
        return Heir{source, pw && pw->pw_gid != 0 ? pw->pw_gid : owner.gid};
    }
    // No account's: the account of no one.
    if (const passwd *pw = ::getpwnam("nobody"); pw && pw->pw_uid != 0)
        return Heir{pw->pw_uid, pw->pw_gid != 0 ? pw->pw_gid : gid_t(pw->pw_uid)};
    return Heir{65534, 65534};
}

namespace {

// How many items a share of a crew's work holds at most.
constexpr size_t kShare = 64;

// What a walk below a held folder asks of each item.
constexpr unsigned kItemMask =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_NLINK | STATX_CTIME | STATX_BTIME | STATX_MNT_ID;

// Whether nobody but root can make, move or remove a name in the folder st:
// it is root's, and neither its group nor others may write into it (nor
// anyone an access list names: the group bits hold their mask).  What a
// name there leads to stays what it was judged to be, as long as the folder
// stays root's.
bool rootsAlone(const struct statx &st) { return st.stx_uid == 0 && !(st.stx_mode & (S_IWGRP | S_IWOTH)); }

ItemId idOf(const struct statx &st) { return ItemId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino}; }

bool notBefore(const statx_timestamp &t, const timespec &since)
{
    return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && qint64(t.tv_nsec) >= qint64(since.tv_nsec));
}

bool same(const statx_timestamp &t, const timespec &stamp)
{
    return t.tv_sec == stamp.tv_sec && qint64(t.tv_nsec) == qint64(stamp.tv_nsec);
}

// The place in a walk's order of what came first so far, whatever order
// things were met in.
struct Earliest {
    qint64 place = LLONG_MAX;
    // Whether what lies at `at` comes before it (and is the first from now on).
    bool Take(qint64 at)
    {
        if (at >= place)
            return false;
        place = at;
        return true;
    }
};

// A folder of a walk whose items a crew judges and gives (Walk::crew):
// while it is walked, and after that until the last of its items and of
// the folders below it is done; then it is left (Walk::leave) and closed.
struct WalkFolder {
    int fd = -1;
    struct statx st {};
    std::string name;                 // its name in the folder above
    std::shared_ptr<WalkFolder> up;   // the folder above; none for the top
    int waiting = 0;                  // its shares out and the folders below it not yet left
    bool walked = false;              // its own listing is walked through, and it waits
    qint64 ordinal = 0;               // the walk's count of items then

    // Its path below the top folder, with name after it when given.
    std::string below(const std::string &entry = std::string()) const
    {
        std::vector<const WalkFolder *> way;
        for (const WalkFolder *f = this; f && f->up; f = f->up.get())
            way.push_back(f);
        std::string path;
        for (auto it = way.rbegin(); it != way.rend(); ++it)
            path += (path.empty() ? "" : "/") + (*it)->name;
        if (!entry.empty())
            path += (path.empty() ? "" : "/") + entry;
        return path;
    }
};

// A share of the items of one folder, judged and given by a thread of a
// crew, each through a descriptor of its own; what came of it is taken in
// by the thread that walks.
struct Share {
    std::shared_ptr<WalkFolder> folder;
    std::string names;              // as a listing: each name after its type, ended by a nul
    std::vector<qint64> ordinals;   // each one's place in the walk
    qint64 given = 0;
    struct Back {
        enum Kind { Unreadable, NotGiven, Several, Replaced } kind;
        qint64 ordinal;
        std::string name;
        int error;
        struct statx st;
    };
    std::vector<Back> back;   // what the walking thread must say or do of it
};

// Threads that do shares of a walk's work beside the thread that walks:
// as many as the machine has cores, up to eight (none where it has one:
// the walking thread then does each share as it comes).  A few shares at
// most are out at once, so that what they hold stays small; rather than
// wait for one to be done, the walking thread does one itself.
class Crew {
public:
    explicit Crew(std::function<void(Share &)> work) : work_(std::move(work)) {}
    ~Crew()
    {
        {
            const std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;

    void Add(std::unique_ptr<Share> share)
    {
        start();
        std::unique_lock<std::mutex> lock(m_);
        while (out_ >= limit_)
            doOneOrWait(lock);
        ++out_;
        queue_.push_back(std::move(share));
        lock.unlock();
        wake_.notify_one();
    }
    // Whether a share is done that Done has not given back yet.
    bool Ready() const { return ready_.load(std::memory_order_acquire) > 0; }
    // The shares done so far, without waiting.
    std::vector<std::unique_ptr<Share>> Done()
    {
        const std::lock_guard<std::mutex> lock(m_);
        ready_.store(0, std::memory_order_release);
        return std::exchange(done_, {});
    }
    // Waits until every share is done.
    void WaitAll()
    {
        std::unique_lock<std::mutex> lock(m_);
        while (out_ > 0)
            doOneOrWait(lock);
    }

private:
    void start()
    {
        if (started_)
            return;
        started_ = true;
        const unsigned cores = std::min(std::thread::hardware_concurrency(), 8u);
        limit_ = 4 * std::max(cores, 1u);
        for (unsigned i = 0; cores > 1 && i < cores; ++i)
            threads_.emplace_back([this] { serve(); });
    }
    // Does the share first in the queue, the lock let go meanwhile.
    void doFront(std::unique_lock<std::mutex> &lock)
    {
        std::unique_ptr<Share> share = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work_(*share);
        lock.lock();
        done_.push_back(std::move(share));
        ready_.store(done_.size(), std::memory_order_release);
        --out_;
        finished_.notify_all();
    }
    // Does a share not yet begun, or else waits for one to be done.
    void doOneOrWait(std::unique_lock<std::mutex> &lock)
    {
        if (queue_.empty())
            finished_.wait(lock);
        else
            doFront(lock);
    }
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            doFront(lock);
        }
    }

    std::function<void(Share &)> work_;
    std::vector<std::thread> threads_;
    bool started_ = false;
    size_t limit_ = 4;
    std::mutex m_;
    std::condition_variable wake_, finished_;
    std::deque<std::unique_ptr<Share>> queue_;
    std::vector<std::unique_ptr<Share>> done_;
    std::atomic<size_t> ready_{0};
    size_t out_ = 0;   // added and not yet done
    bool stop_ = false;
};

// The walk of NoteBefore and GiveMade below a held folder: each item
// judged as it is, a link never followed, on the folder's own mount alone,
// every folder entered.  An item is opened, and judged (and given) through
// its descriptor.  Without a crew (NoteBefore, which only judges), an item
// in a folder that nobody but root can change (rootsAlone) is judged by its
// name there instead, which leads to the same item in between: one system
// call instead of three.  With a crew (GiveMade), the items that a listing
// names as neither folder nor of a type unknown are opened, judged and
// given by the crew's threads, in shares, while the walk goes on.  A
// folder is left (leave) once its items and the folders below it have
// been: one whose shares are not all done when its listing is walked
// through waits, held, and is left once they are, as the walk takes in
// what its crew has done, and at its end.
// The walk holds one path and one descriptor for each folder from the top
// down to where it stands (and for a folder that waits, its name), so
// that what it keeps grows with the depth no faster than the path does;
// where descriptors run out, the folder that could not be opened is named.
// A path is put into words only for what is said.
struct Walk {
    // Items that a listing names as neither folder nor link are passed
    // over unopened.
    bool linksAlone = false;
    std::function<void()> pace;
    // Each item, open as fd (O_PATH, or for reading where it is a folder;
    // -1 where it is judged by its name alone), named `name` in the folder
    // that holds it, the one whose listing named it and in which it was
    // opened, open for reading as dirFd; rel is then that folder's path
    // below the top folder.
    std::function<void(int fd, const struct statx &st, const std::string &name, int dirFd,
                       const struct statx &folder)>
        visit;
    // Each folder visited, open as fd, once all below it has been visited
    // (or at once, where it cannot be entered), shown as at.
    std::function<void(int fd, const struct statx &st, const std::function<QString()> &at)> leave;
    // Where set, the crew that does the shares, and what is to be taken in
    // of each share done, on the walk's own thread.
    Crew *crew = nullptr;
    std::function<void(Share &)> takeIn;
    dev_t device = 0;
    quint64 mount = 0;
    bool byMount = false;   // the mount id tells mounts apart (else the device)
    qint64 seen = 0;        // items met so far: each one's place in the walk
    qint64 current = 0;     // the place of what is done now, for what is said of it
    QString problem;        // the first folder that could not be read
    Earliest problemAt;
    QString top;            // the top folder, as shown
    std::string rel;        // the path below it of the folder whose items are visited

    // Notes p where it comes first in the walk's order.
    void noteAt(qint64 at, const QString &p)
    {
        if (problemAt.Take(at))
            problem = p;
    }
    void note(const QString &p) { noteAt(current, p); }
    // The path below the top folder, as shown.
    QString shown(const std::string &below) const
    {
        return below.empty() ? top : joined(top, QFile::decodeName(QByteArray::fromStdString(below)));
    }
    // The item named `name` in the folder whose items are visited (the
    // folder itself when name is empty), as shown.
    QString at(const std::string &name = std::string()) const
    {
        return shown(name.empty() ? rel : rel.empty() ? name : rel + '/' + name);
    }
    // Whether st lies on the walk's own file system, in its own mount.
    bool here(const struct statx &st) const
    {
        if (byMount && (st.stx_mask & STATX_MNT_ID))
            return st.stx_mnt_id == mount;
        return makedev(st.stx_dev_major, st.stx_dev_minor) == device;
    }

    // One folder on the way down: open for reading as fd, what its listing
    // names (each name after its type, ended by a nul) and how far its
    // items have been visited, and the length of rel above it.
    struct Level {
        int fd = -1;
        struct statx st {};
        std::string listing;
        size_t next = 0;
        size_t above = 0;
        qint64 paced = 0;   // the paces before st was taken
        // With a crew: the folder as the shares know it, and the share
        // being filled.
        std::shared_ptr<WalkFolder> folder;
        std::unique_ptr<Share> share;
    };
    qint64 paced = 0;   // the paces so far

    // Reads the listing of the folder open as fd; false (errno set) when
    // it cannot be read.
    bool list(int fd, std::string *listing) const
    {
        alignas(dirent64) char buffer[32768];
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got == 0;
            for (ssize_t at = 0; at < got;) {
                const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
                at += e->d_reclen;
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                if (linksAlone && e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
                    continue;
                listing->push_back(char(e->d_type));
                listing->append(e->d_name);
                listing->push_back('\0');
            }
        }
    }

    // Hands the share being filled for level to the crew.
    void send(Level &level)
    {
        if (!level.share)
            return;
        ++level.folder->waiting;
        crew->Add(std::move(level.share));
    }
    // Takes in the shares done; each folder that waited for nothing more
    // is left, and so on up.
    void takeInDone()
    {
        for (const std::unique_ptr<Share> &share : crew->Done()) {
            takeIn(*share);
            std::shared_ptr<WalkFolder> f = share->folder;
            while (f && --f->waiting == 0 && f->walked && f->up) {
                current = f->ordinal;
                if (leave)
                    leave(f->fd, f->st, [&] { return shown(f->below()); });
                ::close(f->fd);
                f->fd = -1;
                f = f->up;
            }
        }
        current = seen;
    }

    // Walks the held folder fd (any descriptor of it), shown as path; the
    // folder open for reading, or -1 when it cannot be read.
    int from(int fd, const QString &path)
    {
        top = path;
        rel.clear();
        std::vector<Level> levels(1);
        Level &first = levels.front();
        first.fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (first.fd < 0
            || ::statx(first.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MNT_ID, &first.st) != 0) {
            note(QStringLiteral("The folder %1 cannot be read: %2.").arg(path, systemError(errno)));
            if (first.fd >= 0)
                ::close(first.fd);
            return -1;
        }
        const int topFd = first.fd;
        // As its items see it.
        if (::statx(topFd, "", AT_EMPTY_PATH, kItemMask, &first.st) != 0) {
            note(QStringLiteral("The folder %1 cannot be read: %2.").arg(path, systemError(errno)));
            ::close(topFd);
            return -1;
        }
        device = makedev(first.st.stx_dev_major, first.st.stx_dev_minor);
        byMount = first.st.stx_mask & STATX_MNT_ID;
        mount = first.st.stx_mnt_id;
        if (crew) {
            first.folder = std::make_shared<WalkFolder>();
            first.folder->fd = topFd;
            first.folder->st = first.st;
        }
        if (!list(topFd, &first.listing))
            note(QStringLiteral("The folder %1 cannot be read: %2.").arg(path, systemError(errno)));
        std::string name;
        while (!levels.empty()) {
            if (crew && crew->Ready())
                takeInDone();
            Level &level = levels.back();
            if (level.next >= level.listing.size()) {
                if (crew) {
                    send(level);
                    level.folder->st = level.st;
                    level.folder->ordinal = seen;
                }
                if (levels.size() > 1) {
                    if (crew && level.folder->waiting > 0) {
                        // Left once its shares are done.
                        level.folder->walked = true;
                        ++levels[levels.size() - 2].folder->waiting;
                    } else {
                        if (leave)
                            leave(level.fd, level.st, [this] { return at(); });
                        ::close(level.fd);
                    }
                }
                rel.resize(level.above);
                levels.pop_back();
                continue;
            }
            const unsigned char type = level.listing[level.next];
            name.assign(level.listing.data() + level.next + 1);
            level.next += name.size() + 2;
            current = ++seen;
            if (pace && seen % 256 == 0) {
                pace();
                ++paced;
            }
            // What the pace let happen may have changed the folder: the
            // application's end gives away what root made, all at once.
            if (level.paced != paced) {
                level.paced = paced;
                if (::statx(level.fd, "", AT_EMPTY_PATH, kItemMask, &level.st) != 0)
                    level.st.stx_uid = uid_t(-1);   // judged as anyone's
            }
            if (crew && type != DT_DIR && type != DT_UNKNOWN) {
                if (!level.share) {
                    level.share = std::make_unique<Share>();
                    level.share->folder = level.folder;
                }
                level.share->names.push_back(char(type));
                level.share->names.append(name);
                level.share->names.push_back('\0');
                level.share->ordinals.push_back(seen);
                if (level.share->ordinals.size() == kShare)
                    send(level);
                continue;
            }
            struct statx st {};
            if (!crew && type != DT_DIR && rootsAlone(level.st)) {
                // By its name: what the name leads to (never through a link
                // or into a mount) can change only as root changes it.
                if (::statx(level.fd, name.c_str(), AT_SYMLINK_NOFOLLOW, kItemMask, &st) != 0) {
                    if (errno != ENOENT)   // else gone meanwhile
                        note(QStringLiteral("The folder %1 cannot be read: %2.").arg(at(), systemError(errno)));
                    continue;
                }
                if (!here(st))
                    continue;   // a mount point: neither given nor entered
                if (!S_ISDIR(st.stx_mode)) {
                    visit(-1, st, name, level.fd, level.st);
                    continue;
                }
            }
            // The item itself: a link is not followed.  A folder is opened
            // for reading at once; what is not one (any more) is opened
            // as it is.
            int item = type == DT_DIR ? ::openat(level.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                      : -1;
            bool reading = item >= 0;
            if (item < 0)
                item = ::openat(level.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (item < 0) {
                if (errno != ENOENT)   // else gone meanwhile
                    note(QStringLiteral("The folder %1 cannot be read: %2.")
                             .arg(type == DT_DIR ? at(name) : at(), systemError(errno)));
                continue;
            }
            if (::statx(item, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kItemMask, &st) != 0 || !here(st)) {
                ::close(item);   // a mount point: neither given nor entered
                continue;
            }
            visit(item, st, name, level.fd, level.st);
            if (!S_ISDIR(st.stx_mode)) {
                ::close(item);
                continue;
            }
            if (!reading) {
                // "." of the item: the very folder st, never what is mounted on it.
                const int opened = ::openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (opened < 0) {
                    note(QStringLiteral("The folder %1 cannot be read: %2.").arg(at(name), systemError(errno)));
                    if (leave)
                        leave(item, st, [&] { return at(name); });
                    ::close(item);
                    continue;
                }
                ::close(item);
                item = opened;
            }
            Level below;
            below.fd = item;
            below.st = st;
            below.above = rel.size();
            below.paced = paced;
            if (!list(item, &below.listing)) {
                note(QStringLiteral("The folder %1 cannot be read: %2.").arg(at(name), systemError(errno)));
                if (leave)
                    leave(item, st, [&] { return at(name); });
                ::close(item);
                continue;
            }
            if (crew) {
                below.folder = std::make_shared<WalkFolder>();
                below.folder->fd = item;
                below.folder->st = st;
                below.folder->name = name;
                below.folder->up = level.folder;
            }
            if (!rel.empty())
                rel += '/';
            rel += name;
            levels.push_back(std::move(below));
        }
        if (crew) {
            // The folders that wait are left as their shares are done.
            crew->WaitAll();
            takeInDone();
        }
        return topFd;
    }

    // The item at rel below the folder top (top itself when rel is empty),
    // opened as the walk opens it (O_PATH, no link followed, on the walk's
    // mount); -1 when it is not there so.
    int reopen(int top, const std::string &rel) const
    {
        int at = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
        size_t from = 0;
        while (at >= 0 && !rel.empty()) {
            const size_t slash = rel.find('/', from);
            const std::string name = rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            const int fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            ::close(at);
            struct statx st {};
            if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0 || !here(st)) {
                if (fd >= 0)
                    ::close(fd);
                return -1;
            }
            if (slash == std::string::npos)
                return fd;
            at = fd;   // a name below what is no folder is not found
            from = slash + 1;
        }
        return at;
    }
};

// Who is to have the item st: links go to the one, the rest to the other.
const Heir &heirOf(const Before &before, const struct statx &st)
{
    return S_ISLNK(st.stx_mode) ? before.linkOwner : before.owner;
}

// Whether st is the very item of root's that before noted, as it was: the
// same device and inode, stamped as then.  A link whose change stamp moved
// is not: its inode may have been freed and handed to a link made since
// (links are never changed in place), and a link is never left root's on
// a guess.
bool thereBefore(const Before &before, const struct statx &st)
{
    const auto it = before.roots.find(idOf(st));
    if (it == before.roots.end())
        return false;
    const Before::Stamp &was = it->second;
    if (was.link != S_ISLNK(st.stx_mode) || was.born != bool(st.stx_mask & STATX_BTIME))
        return false;
    if (was.born && !same(st.stx_btime, was.birth))
        return false;
    return !was.link || same(st.stx_ctime, was.change);
}

// One name of a file: an entry of a folder, the folder known by its
// device and inode, whatever path led to it.  Two paths to the same folder
// (one swapped for another while the walk went on) lead to the same names.
struct Name {
    quint64 device = 0;
    quint64 folder = 0;
    std::string entry;
    bool operator<(const Name &o) const
    {
        return std::tie(device, folder, entry) < std::tie(o.device, o.folder, o.entry);
    }
};

// What happens to a name in a watched folder (one moved itself keeps its
// names).
constexpr uint32_t kNameEvents = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;

// One walk of GiveMade.
struct Giving {
    const Before &before;
    Walk walk;
    Given given;
    // The names found of each file with several that root made, each with
    // the path below the top folder by which the walk first found it (first
    // in the walk's order, whichever thread found it first), and the file
    // as shown: by the first of them.
    struct Names {
        struct Found {
            std::string path;
            Earliest place;
        };
        std::map<Name, Found> found;
        QString at;
        Earliest atPlace;
    };
    std::unordered_map<ItemId, Names, ItemIdHash> several;
    // Each folder in which such a name was found is watched (inotify) from
    // then on: a name moved, made or removed there while the hand-over goes
    // on is one that someone may have shown it in two places, one after
    // the other.  Without a watch no such name counts.
    int watcher = -1;
    std::unordered_map<int, std::pair<quint64, quint64>> watched;   // each watch's folder: device, inode
    std::set<Name> touched;                                         // names with an event since
    bool overflow = false;                                          // events were lost

    explicit Giving(const Before &b) : before(b) {}
    Giving(const Giving &) = delete;
    Giving &operator=(const Giving &) = delete;
    ~Giving()
    {
        if (watcher >= 0)
            ::close(watcher);
    }

    // Notes problem where it comes first in the walk's order (what comes
    // after the walk, last).
    void noteAt(qint64 at, const QString &problem)
    {
        if (problemAt.Take(at))
            given.problem = problem;
    }
    void note(const QString &problem) { noteAt(walk.current, problem); }
    Earliest problemAt;

    // Whether root made the item st in the run, for an heir other than root.
    bool madeInRun(const struct statx &st) const
    {
        if (st.stx_uid != 0 || heirOf(before, st).uid == 0 || thereBefore(before, st))
            return false;
        // Where the file system keeps birth stamps, what was born before
        // the run was not made by it, whoever made it root's.
        return !(st.stx_mask & STATX_BTIME) || notBefore(st.stx_btime, before.since);
    }

    // Gives the item st, open as fd (or named `name` in the folder open as
    // fd, where only root can change that folder), shown as at (put into
    // words only when it cannot be given), counted as names entries.
    void give(int fd, const char *name, const struct statx &st, const std::function<QString()> &at, qint64 names)
    {
        const Heir &heir = heirOf(before, st);
        if (::fchownat(fd, name, heir.uid, heir.gid, *name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH) == 0) {
            given.entries += names;
            return;
        }
        const int error = errno;
        note(QStringLiteral("%1 could not be given to %2: %3.").arg(at(), userName(heir.uid), systemError(error)));
    }

    void visit(int fd, const struct statx &st, const std::string &entry, int dirFd, const struct statx &folder)
    {
        // A folder is given once it is left.
        if (S_ISDIR(st.stx_mode) || !madeInRun(st))
            return;
        if (st.stx_nlink <= 1) {
            if (fd >= 0)
                give(fd, "", st, [&] { return walk.at(entry); }, 1);
            else
                give(dirFd, entry.c_str(), st, [&] { return walk.at(entry); }, 1);
            return;
        }
        count(st, entry, dirFd, folder, walk.rel.empty() ? entry : walk.rel + '/' + entry, walk.current);
    }

    // Counts entry, a name of the file st with several names, found in
    // the folder open as dirFd (folder) at path below the top folder, at
    // place in the walk's order.  The file is given once every name has
    // been found.
    void count(const struct statx &st, const std::string &entry, int dirFd, const struct statx &folder,
               const std::string &path, qint64 place)
    {
        Names &n = several[idOf(st)];
        if (n.atPlace.Take(place))
            n.at = walk.shown(path);
        const Name name{makedev(folder.stx_dev_major, folder.stx_dev_minor), folder.stx_ino, entry};
        // Counted only when its folder is watched.  A move between the
        // walk's look and the watch is not seen by the watch, but the look
        // before the file is given finds the name gone, unless it was moved
        // back: an event.
        if (watch(dirFd, name)) {
            Names::Found &found = n.found[name];
            if (found.place.Take(place))
                found.path = path;
        }
    }

    // Judges and gives the items of a share, on a thread of the crew: each
    // through a descriptor of its own, as the walk does where it opens an
    // item.  What is to be said, and each file with several names, is left
    // to takeIn.
    void work(Share &share) const
    {
        const int dirFd = share.folder->fd;
        size_t i = 0;
        for (size_t at = 0; at < share.names.size(); ++i) {
            const char *name = share.names.data() + at + 1;
            const size_t length = std::strlen(name);
            at += length + 2;
            const auto back = [&](Share::Back::Kind kind, int error, const struct statx &st) {
                share.back.push_back(Share::Back{kind, share.ordinals[i], std::string(name, length), error, st});
            };
            const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT)   // else gone meanwhile
                    back(Share::Back::Unreadable, errno, {});
                continue;
            }
            struct statx st {};
            if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kItemMask, &st) == 0 && walk.here(st)) {
                if (S_ISDIR(st.stx_mode)) {
                    back(Share::Back::Replaced, 0, st);
                } else if (madeInRun(st)) {
                    const Heir &heir = heirOf(before, st);
                    if (st.stx_nlink > 1)
                        back(Share::Back::Several, 0, st);
                    else if (::fchownat(fd, "", heir.uid, heir.gid, AT_EMPTY_PATH) == 0)
                        ++share.given;
                    else
                        back(Share::Back::NotGiven, errno, st);
                }
            }
            ::close(fd);
        }
    }

    // Takes in what came of a share, on the walk's own thread.
    void takeIn(Share &share)
    {
        given.entries += share.given;
        const WalkFolder &folder = *share.folder;
        for (const Share::Back &b : share.back) {
            switch (b.kind) {
            case Share::Back::Unreadable:
                walk.noteAt(b.ordinal, QStringLiteral("The folder %1 cannot be read: %2.")
                                           .arg(walk.shown(folder.below()), systemError(b.error)));
                break;
            case Share::Back::NotGiven:
                noteAt(b.ordinal, QStringLiteral("%1 could not be given to %2: %3.")
                                      .arg(walk.shown(folder.below(b.name)), userName(heirOf(before, b.st).uid),
                                           systemError(b.error)));
                break;
            case Share::Back::Several:
                count(b.st, b.name, folder.fd, folder.st, folder.below(b.name), b.ordinal);
                break;
            case Share::Back::Replaced:
                // A folder put in place of what the listing named: not
                // entered.
                noteAt(b.ordinal, QStringLiteral("%1 was replaced by a folder while it was given: what lies in that "
                                                 "folder stays as it is.")
                                      .arg(walk.shown(folder.below(b.name))));
                break;
            }
        }
    }

    // Watches the folder open as dirFd, the folder of name, for what
    // happens to the names in it; false when it cannot be watched.
    bool watch(int dirFd, const Name &name)
    {
        if (watcher < 0)
            watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watcher < 0)
            return false;
        const std::string path = "/proc/self/fd/" + std::to_string(dirFd);
        const int wd = ::inotify_add_watch(watcher, path.c_str(), kNameEvents | IN_ONLYDIR);
        if (wd < 0)
            return false;
        watched[wd] = {name.device, name.folder};
        return true;
    }

    // Takes in the events queued so far.
    void readEvents()
    {
        alignas(inotify_event) char buffer[4096];
        while (watcher >= 0) {
            const ssize_t got = ::read(watcher, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                overflow = overflow || (got < 0 && errno != EAGAIN);
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW)
                    overflow = true;
                const auto it = watched.find(e->wd);
                if (it != watched.end() && e->len > 0)
                    touched.insert(Name{it->second.first, it->second.second, e->name});
            }
        }
    }

    // Whether no name of n was moved, made or removed since its folder was
    // watched, as far as the events queued now tell.
    bool unmoved(const Names &n)
    {
        readEvents();
        if (overflow)
            return false;
        for (const auto &found : n.found)
            if (touched.count(found.first))
                return false;
        return true;
    }

    // What the name found at rel names now, opened as the walk opens it:
    // its folder reached by the same path, and still that very folder;
    // -1 when it names nothing so.
    int named(int top, const Name &name, const std::string &rel) const
    {
        const size_t slash = rel.rfind('/');
        const int folder = walk.reopen(top, slash == std::string::npos ? std::string() : rel.substr(0, slash));
        if (folder < 0)
            return -1;
        struct statx st {};
        const bool same = ::statx(folder, "", AT_EMPTY_PATH, STATX_INO, &st) == 0
                          && makedev(st.stx_dev_major, st.stx_dev_minor) == name.device && st.stx_ino == name.folder;
        const int fd = same ? ::openat(folder, name.entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
        ::close(folder);
        return fd;
    }

    // Gives each file with several names that has no name outside the
    // folder: its link count is no more than the names found here, each of
    // them still names it, and none of them was moved, made or removed
    // since its folder was watched (read just before the file is given).
    // A name is counted once however many paths led to its folder, and a
    // name moved from one folder to another while the walk went on, found
    // in both, names it in one alone now, or was seen moving.
    void giveSeveral(int top, const QString &folder)
    {
        for (const auto &[id, n] : several) {
            const qint64 count = qint64(n.found.size());
            int fd = -1;
            bool all = count > 0;
            struct statx st {};
            for (auto it = n.found.begin(); all && it != n.found.end(); ++it) {
                if (fd >= 0)
                    ::close(fd);
                fd = named(top, it->first, it->second.path);
                all = fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kItemMask, &st) == 0
                      && walk.here(st) && idOf(st) == id && st.stx_nlink <= quint64(count) && madeInRun(st);
            }
            all = all && unmoved(n);
            if (all)
                give(fd, "", st, [&] { return n.at; }, count);
            if (fd >= 0)
                ::close(fd);
            if (!all)
                note(QStringLiteral("%1 stays root's: it has names outside %2.").arg(n.at, folder));
        }
    }
};

}  // namespace

Before HeldFolder::NoteBefore(const Heir &owner, const Heir &linkOwner, const std::function<void()> &pace) const
{
    Before before;
    before.owner = owner;
    before.linkOwner = linkOwner;
    if (!IsHeld())
        return before;
    before.since = MadeSince(*this);
    Walk walk;
    walk.linksAlone = owner.uid == 0;
    walk.pace = pace;
    walk.visit = [&before](int, const struct statx &st, const std::string &, int, const struct statx &) {
        if (st.stx_uid != 0 || heirOf(before, st).uid == 0)
            return;
        Before::Stamp stamp;
        stamp.link = S_ISLNK(st.stx_mode);
        stamp.born = st.stx_mask & STATX_BTIME;
        stamp.birth = {st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
        stamp.change = {st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
        before.roots[idOf(st)] = stamp;
    };
    const int top = walk.from(Fd(), real_);
    if (top >= 0) {
        ::close(top);
        before.noted = true;
    }
    return before;
}

Given HeldFolder::GiveMade(const Before &before, const std::function<void()> &pace) const
{
    Giving g(before);
    if (!IsHeld()) {
        g.note(problem_);
        return g.given;
    }
    if (::geteuid() != 0 || (before.owner.uid == 0 && before.linkOwner.uid == 0))
        return g.given;
    if (!before.noted) {
        g.note(QStringLiteral("What root made in %1 stays root's: what was there before was not noted.").arg(real_));
        return g.given;
    }
    g.walk.linksAlone = before.owner.uid == 0;
    g.walk.pace = pace;
    g.walk.visit = [&g](int fd, const struct statx &st, const std::string &name, int dirFd,
                        const struct statx &folder) { g.visit(fd, st, name, dirFd, folder); };
    g.walk.leave = [&g](int fd, const struct statx &st, const std::function<QString()> &at) {
        if (g.madeInRun(st))
            g.give(fd, "", st, at, 1);
    };
    Crew crew([&g](Share &share) { g.work(share); });
    g.walk.crew = &crew;
    g.walk.takeIn = [&g](Share &share) { g.takeIn(share); };
    const int top = g.walk.from(Fd(), real_);
    if (top >= 0) {
        g.giveSeveral(top, real_);
        ::close(top);
    }
    if (g.given.problem.isEmpty())
        g.given.problem = g.walk.problem;
    return g.given;
}

namespace {

// Every RootMade of the process (HandAll).
std::vector<RootMade *> &livingMade()
{
    static std::vector<RootMade *> made;
    return made;
}

}  // namespace

RootMade::RootMade(const HeldFolder &folder, uid_t source, const std::function<void()> &pace) : folder_(&folder)
{
    pending_ = ::geteuid() == 0 && folder.IsHeld();
    if (pending_)
        before_ = folder.NoteBefore(FolderHeir(folder), LinkHeir(folder, source), pace);
    livingMade().push_back(this);
}

RootMade::~RootMade()
{
    Hand();
    std::erase(livingMade(), this);
}

void RootMade::HandAll()
{
    for (RootMade *made : std::vector<RootMade *>(livingMade()))
        made->Hand();
}

Given RootMade::Hand(const std::function<void()> &pace)
{
    if (!pending_)
        return Given{};
    // Pending until given: an end of the run that the pace lets in gives it
    // all the same (HandAll).
    const Given given = folder_->GiveMade(before_, pace);
    pending_ = false;
    const QString prefix = QStringLiteral("Ingest.RootMade: ");
    if (given.entries > 0)
        Debug::Print(prefix + QStringLiteral("%1 items that root made in %2 given to %3 (links: %4)")
                                  .arg(given.entries)
                                  .arg(folder_->RealPath(), userName(before_.owner.uid), userName(before_.linkOwner.uid)));
    if (!given.problem.isEmpty())
        Debug::Print(prefix + given.problem);
    return given;
}

}  // namespace Ingest
