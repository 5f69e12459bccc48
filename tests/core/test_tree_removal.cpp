// Removing a folder with everything in it never reaches into a mount: not
// into another file system, not into a bind mount of the same one (which
// has the same device number), not into a mount on the folder itself.  The
// application's private temporary folder goes the same way at the end of
// the run.  The mounts are made in the test's own mount view (every test
// runs in a mount namespace of its own) and need root.
#include "KernelWithout.h"
#include "OpenDescriptors.h"
#include "Required.h"
#include "core/Platform.h"
#include "core/TreeRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

std::string read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
}

class TreeRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "mounting needs root";
        ASSERT_TRUE(tmp.isValid());
    }
    void TearDown() override
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }

    // A tmpfs at path (made when missing) holding one file.
    void mountTmpfs(const QString &path)
    {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::mount("dravio-test", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m"), 0);
        mounts << path;
        ASSERT_TRUE(write(path + "/on-the-volume.txt", "volume\n"));
    }
    // The folder `from` (of the test's own file system) bound at path.
    void bind(const QString &from, const QString &path)
    {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::mount(QFile::encodeName(from).constData(), QFile::encodeName(path).constData(), nullptr, MS_BIND,
                          nullptr),
                  0);
        mounts << path;
    }

    QTemporaryDir tmp;
    QStringList mounts;
};

// Files, folders, odd names and links: all of it goes; what a link leads to
// stays untouched.
TEST_F(TreeRemovalTest, EverythingOnItsOwnMountGoesButNotWhatALinkLeadsTo)
{
    const QString top = tmp.filePath("top"), outside = tmp.filePath("outside");
    ASSERT_TRUE(write(outside + "/keep.txt", "keep\n"));
    ASSERT_TRUE(write(top + "/a/b/c/deep.txt", "deep\n"));
    ASSERT_TRUE(write(top + "/plain.txt", "plain\n"));
    ASSERT_TRUE(write(top + "/line\nbreak and blank", "odd\n"));
    ASSERT_TRUE(QDir().mkpath(top + "/empty"));
    const QByteArray notUtf8 = QFile::encodeName(top) + "/\xff\xfe name";
    ASSERT_TRUE(QFile(QFile::decodeName(notUtf8)).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside, top + "/link to a folder"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", top + "/a/link to a file"));

    const TreeRemoval::Result r = TreeRemoval::Remove(top);
    EXPECT_TRUE(r.removed) << r.left.join('\n').toStdString();
    EXPECT_TRUE(r.left.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_EQ(read(outside + "/keep.txt"), "keep\n");
    // Nothing there is nothing to remove, nor where its folder is missing.
    for (const QString &gone : {top, tmp.filePath("missing/top")}) {
        const TreeRemoval::Result nothing = TreeRemoval::Remove(gone);
        EXPECT_TRUE(nothing.removed) << gone.toStdString();
        EXPECT_TRUE(nothing.left.isEmpty()) << nothing.left.join('\n').toStdString();
    }
    // A name that cannot be looked up stays, and says why.
    const QString tooLong = tmp.filePath(QString(NAME_MAX + 1, u'x'));
    const TreeRemoval::Result unknown = TreeRemoval::Remove(tooLong);
    EXPECT_FALSE(unknown.removed);
    EXPECT_EQ(unknown.left.join('\n').toStdString(),
              (tooLong + " stays: " + std::strerror(ENAMETOOLONG)).toStdString());
}

// A mount inside the folder, or on the folder itself: every file on it
// stays, and so do the folders that hold it, the mount alone named as what
// stays; the rest goes.
TEST_F(TreeRemovalTest, WhatIsMountedInsideStaysWithTheFoldersThatHoldIt)
{
    const QString source = tmp.filePath("source");
    ASSERT_TRUE(write(source + "/own-file-system.txt", "same device\n"));
    const struct {
        const char *what;
        const char *at;   // below the folder removed; empty: the folder itself
        bool bindSource;  // a bind mount of `source`, else a tmpfs
        bool procHidden;  // statx alone tells the mounts
    } cases[] = {
        {"a tmpfs", "/x/y", false, false},
        {"a tmpfs right inside", "/y", false, false},
        {"a bind mount of a folder of the same file system", "/x/y", true, false},
        {"a tmpfs on the folder itself", "", false, false},
        {"a tmpfs, /proc hidden", "/x/y", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString top = tmp.filePath("top"), at = top + QLatin1String(c.at);
        ASSERT_TRUE(write(top + "/sibling.txt", "sibling\n"));
        ASSERT_TRUE(write(top + "/x/beside.txt", "beside\n"));
        if (c.bindSource)
            bind(source, at);
        else
            mountTmpfs(at);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(write(at + "/z/nested.txt", "nested\n"));
        const QString mounted = c.bindSource ? at + "/own-file-system.txt" : at + "/on-the-volume.txt";

        if (c.procHidden) {
            ASSERT_EQ(::mount("dravio-test", "/proc", "tmpfs", 0, "size=1m"), 0);
        }
        const TreeRemoval::Result r = TreeRemoval::Remove(top);
        if (c.procHidden) {
            ASSERT_EQ(::umount2("/proc", 0), 0);
        }
        EXPECT_FALSE(r.removed);
        ASSERT_EQ(r.left.size(), 1) << r.left.join('\n').toStdString();
        EXPECT_TRUE(r.left.first().startsWith(at + " stays: a file system is mounted there"))
            << r.left.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(mounted));
        EXPECT_EQ(read(at + "/z/nested.txt"), "nested\n");
        if (c.bindSource) {
            EXPECT_EQ(read(source + "/own-file-system.txt"), "same device\n");
        }
        if (*c.at) {
            EXPECT_FALSE(QFileInfo::exists(top + "/sibling.txt"));
            EXPECT_FALSE(QFileInfo::exists(top + "/x/beside.txt"));
        }

        ASSERT_EQ(::umount2(QFile::encodeName(at).constData(), 0), 0);
        mounts.removeAll(at);
        EXPECT_TRUE(TreeRemoval::Remove(top).removed);
        EXPECT_FALSE(QFileInfo::exists(top));
    }
}

// The mounts in a folder are known by what the folders are, not by their
// names: a file system on the folder, on a folder or a file in it, or
// nested in another, is found, named as the list of mounts names it, also
// when the folder is reached through a link; one beside the folder whose
// name merely begins the same, one on another view of the same folder (a
// bind mount of it elsewhere), or one hidden under another mounted on the
// same folder, is not in it.
TEST_F(TreeRemovalTest, MountsWithinAreFoundByWhatTheFoldersAre)
{
    const QString source = tmp.filePath("source");
    ASSERT_TRUE(write(source + "/file.txt", "a file\n"));
    ASSERT_TRUE(QFile::link(tmp.path(), tmp.filePath("by a link")));
    const struct {
        const char *what;
        QStringList tmpfs;   // below tmp, in order
        QStringList binds;   // `source` (a file of it for a name with a dot) bound there
        QStringList found;   // below tmp; "top" for the folder itself
    } cases[] = {
        {"nothing mounted", {}, {}, {}},
        {"inside", {"top/x/y"}, {}, {"top/x/y"}},
        {"nested", {"top/a", "top/a/b"}, {}, {"top/a", "top/a/b"}},
        {"on a file", {}, {"top/table.txt"}, {"top/table.txt"}},
        {"a bind mount of the same file system", {}, {"top/bound"}, {"top/bound"}},
        {"on the folder itself", {"top"}, {}, {"top"}},
        {"two stacked inside, the one in view", {"top/x", "top/x"}, {}, {"top/x"}},
        {"beside it, the name beginning the same", {"top-2/mnt"}, {}, {}},
        {"on a bind mount of the folder elsewhere", {"alias/inner"}, {}, {}},
    };
    for (const auto &c : cases) {
        for (const QString &through : {tmp.path(), tmp.filePath("by a link")}) {
            SCOPED_TRACE(std::string(c.what) + ", through " + through.toStdString());
            const QString top = tmp.filePath("top");
            ASSERT_TRUE(write(top + "/table.txt", "table\n"));
            if (QString(c.what).contains("elsewhere"))
                bind(top, tmp.filePath("alias"));
            for (const QString &at : c.tmpfs)
                mountTmpfs(tmp.filePath(at));
            for (const QString &at : c.binds) {
                if (at.contains('.')) {
                    ASSERT_EQ(::mount(QFile::encodeName(source + "/file.txt").constData(),
                                      QFile::encodeName(tmp.filePath(at)).constData(), nullptr, MS_BIND, nullptr),
                              0);
                    mounts << tmp.filePath(at);
                } else {
                    bind(source, tmp.filePath(at));
                }
            }
            if (HasFatalFailure())
                return;
            QStringList want;
            for (const QString &at : c.found)
                want << tmp.filePath(at);

            QStringList found;
            QString why;
            EXPECT_TRUE(TreeRemoval::MountsWithin(through + "/top", &found, &why)) << why.toStdString();
            EXPECT_EQ(found.join('\n').toStdString(), want.join('\n').toStdString());

            for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
                ASSERT_EQ(::umount2(QFile::encodeName(*it).constData(), 0), 0) << it->toStdString();
            mounts.clear();
            ASSERT_TRUE(QDir(top).removeRecursively());
        }
    }
    // A folder that is not there cannot be judged, nor a link in its place.
    QStringList found;
    QString why;
    EXPECT_FALSE(TreeRemoval::MountsWithin(tmp.filePath("missing"), &found, &why));
    EXPECT_FALSE(TreeRemoval::MountsWithin(tmp.filePath("by a link"), &found, &why));
    // Nor any folder where the list of mounts cannot be read (a /proc
    // hidden in the test's own mount view).
    ASSERT_EQ(::mount("dravio-test", "/proc", "tmpfs", 0, "size=1m"), 0);
    mounts << "/proc";
    why.clear();
    const bool told = TreeRemoval::MountsWithin(tmp.path(), &found, &why);
    ASSERT_EQ(::umount2("/proc", 0), 0);
    mounts.removeAll("/proc");
    EXPECT_FALSE(told);
    EXPECT_TRUE(why.startsWith("The list of mounts cannot be read")) << why.toStdString();
}

// Removing as a user (a file system identity) who may change a folder but
// not read it: that folder stays with what it holds, and says why; the rest
// goes.
TEST_F(TreeRemovalTest, AFolderThatCannotBeReadStaysAndSaysWhy)
{
    const QString open = tmp.filePath("open"), top = open + "/top";
    ASSERT_TRUE(write(top + "/plain.txt", "plain\n"));
    ASSERT_TRUE(write(top + "/locked/inside.txt", "inside\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    for (const QString &folder : {top, top + "/locked"})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(top + "/locked").constData(), 0300), 0);
    const int parent = ::open(QFile::encodeName(open).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    TreeRemoval::Result r;
    std::thread([&] {
        ::setfsuid(65534);
        r = TreeRemoval::RemoveIn(parent, open, "top");
        ::setfsuid(0);
    }).join();
    ::close(parent);
    EXPECT_FALSE(r.removed);
    EXPECT_EQ(r.left.join('\n').toStdString(), (top + "/locked stays: " + std::strerror(EACCES)).toStdString());
    EXPECT_FALSE(QFileInfo::exists(top + "/plain.txt"));
    EXPECT_EQ(read(top + "/locked/inside.txt"), "inside\n");

    // A listing that cannot begin (no memory for it) or fails part way (a
    // disk that answers with an error): nothing goes, and the folder says
    // why.
    const struct {
        long call;
        int error;
    } failures[] = {{SYS_fcntl, ENOMEM}, {SYS_getdents64, EIO}};
    for (const auto &f : failures) {
        SCOPED_TRACE(std::strerror(f.error));
        bool refused = false;
        std::thread([&] {
            refused = dravio::test::RefuseSystemCall(f.call, f.error);
            if (refused)
                r = TreeRemoval::Remove(top);
        }).join();
        ASSERT_TRUE(refused);
        EXPECT_FALSE(r.removed);
        EXPECT_EQ(r.left.join('\n').toStdString(), (top + " stays: " + std::strerror(f.error)).toStdString());
        EXPECT_EQ(read(top + "/locked/inside.txt"), "inside\n");
    }
}

// Only one name inside the folder is removed: no empty name, none that
// reaches further down, and not the folder itself nor the one above it.
TEST_F(TreeRemovalTest, WhatIsNotOneNameInsideTheFolderIsNotRemoved)
{
    const QString above = tmp.filePath("above"), folder = above + "/folder";
    ASSERT_TRUE(write(above + "/beside.txt", "beside\n"));
    ASSERT_TRUE(write(folder + "/a/b/inside.txt", "inside\n"));
    ASSERT_TRUE(write(folder + "/plain.txt", "plain\n"));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const char *name : {"", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        const TreeRemoval::Result r = TreeRemoval::RemoveIn(fd, folder, name);
        EXPECT_FALSE(r.removed);
        EXPECT_EQ(r.left.join('\n').toStdString(),
                  (folder + "/" + name + " stays: it is not one name inside its folder").toStdString());
        EXPECT_EQ(read(folder + "/a/b/inside.txt"), "inside\n");
        EXPECT_EQ(read(folder + "/plain.txt"), "plain\n");
        EXPECT_EQ(read(above + "/beside.txt"), "beside\n");
    }
    ::close(fd);
}

// Runs work in a thread of its own that the kernel answers as one before
// 4.11 would, with no statx: the C library then answers statx itself, with
// no mount id.  False when the thread could not be made so.
bool withoutStatx(const std::function<void()> &work)
{
    bool made = false;
    std::thread thread([&] {
        made = dravio::test::RefuseSystemCall(__NR_statx, ENOSYS);
        if (made)
            work();
    });
    thread.join();
    return made;
}

// Where statx gives no mount id (a kernel before 5.8), /proc tells the
// mount of each item: what is mounted inside stays, and is found, as
// before; where /proc cannot tell it either, nothing is removed.
TEST_F(TreeRemovalTest, WithoutMountIdsFromStatxTheMountsAreToldByProc)
{
    const QString top = tmp.filePath("top"), source = tmp.filePath("source");
    ASSERT_TRUE(write(top + "/plain.txt", "plain\n"));
    ASSERT_TRUE(write(source + "/own-file-system.txt", "same device\n"));
    mountTmpfs(top + "/x/volume");
    bind(source, top + "/bound");
    if (HasFatalFailure())
        return;
    TreeRemoval::Result r;
    QStringList found;
    QString why;
    ASSERT_TRUE(withoutStatx([&] {
        r = TreeRemoval::Remove(top);
        TreeRemoval::MountsWithin(top, &found, &why);
    }));
    EXPECT_FALSE(r.removed);
    r.left.sort();
    EXPECT_EQ(r.left.join('\n').toStdString(),
              (top + "/bound stays: a file system is mounted there; it is not entered\n" + top
               + "/x/volume stays: a file system is mounted there; it is not entered")
                  .toStdString());
    EXPECT_FALSE(QFileInfo::exists(top + "/plain.txt"));
    EXPECT_EQ(found.join('\n').toStdString(), (top + "/x/volume\n" + top + "/bound").toStdString())
        << why.toStdString();

    // /proc hidden in the test's own mount view; no descriptor stays open.
    const auto descriptors = [] { return dravio::test::OpenDescriptors().join(' ').toStdString(); };
    const std::string open = descriptors();
    ASSERT_EQ(::mount("dravio-test", "/proc", "tmpfs", 0, "size=1m"), 0);
    mounts << "/proc";
    bool told = true;
    why.clear();
    ASSERT_TRUE(withoutStatx([&] {
        r = TreeRemoval::Remove(top);
        told = TreeRemoval::MountsWithin(top, &found, &why);
    }));
    ASSERT_EQ(::umount2("/proc", 0), 0);
    mounts.removeAll("/proc");
    EXPECT_EQ(descriptors(), open);
    EXPECT_FALSE(told);
    EXPECT_TRUE(why.startsWith(top + " cannot be held to look for mounts in it")) << why.toStdString();
    EXPECT_FALSE(r.removed);
    EXPECT_EQ(r.left.join('\n').toStdString(),
              (top + " stays: the mount of the folder that holds it cannot be told").toStdString());
    EXPECT_EQ(read(top + "/x/volume/on-the-volume.txt"), "volume\n");
    EXPECT_EQ(read(top + "/bound/own-file-system.txt"), "same device\n");

    // Descriptors running out once the folder that holds it was told: the
    // mount of the item itself cannot be told, and it stays.
    const int parent = ::open(QFile::encodeName(tmp.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    const int lowest = ::dup(parent);   // the lowest free descriptor
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit tight = limit;
    tight.rlim_cur = rlim_t(lowest) + 1;   // room for one more descriptor
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool made = withoutStatx([&] { r = TreeRemoval::RemoveIn(parent, tmp.path(), "top"); });
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::close(parent);
    ASSERT_TRUE(made);
    EXPECT_FALSE(r.removed);
    EXPECT_EQ(r.left.join('\n').toStdString(), (top + " stays: the mount it lies on cannot be told").toStdString());
    EXPECT_EQ(read(top + "/x/volume/on-the-volume.txt"), "volume\n");
}

// The private temporary folder is made in /tmp only where others cannot
// move what root makes there: /tmp a folder of root's, closed to others or
// open to all with the sticky bit, below a root folder of root's.  A /tmp
// open to all without the sticky bit, not root's, not a folder, or below a
// root folder of another user's (a child shut in such a folder) leaves it
// to the temporary folder, as does a run by another user.  (The test's
// /tmp is its own.)  The folder is decided once a process: each case is a
// child of its own.
TEST_F(TreeRemovalTest, ThePrivateTemporaryFolderShunsATmpOthersCanRearrange)
{
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp", &st), 0);
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const QString given = tmp.filePath("given");
    ASSERT_TRUE(QDir().mkdir(given));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(given).constData(), 01777), 0);
    // A child may be shut in a root folder of its own (a tmpfs, with the
    // kernel's view of the processes and mounts, /tmp and the temporary
    // folder /given): one of another user's, or one with a file as /tmp.
    const QString shut = tmp.filePath("shut");
    ASSERT_TRUE(QDir().mkdir(shut));
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(given));
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;
        bool asRoot;
        bool inTmp;
        QByteArray root;   // the options of the child's root folder; empty: the test's
        bool tmpIsFile;
    } cases[] = {
        {"open to all, sticky", 01777, 0, true, true, {}, false},
        {"closed to others", 0755, 0, true, true, {}, false},
        {"open to all, not sticky", 0777, 0, true, false, {}, false},
        {"another user's", 01777, nobody->pw_uid, true, false, {}, false},
        {"run by another user", 01777, 0, false, false, {}, false},
        {"in a root folder of root's", 01777, 0, true, true, "mode=755", false},
        {"below a root folder of another user's", 01777, 0, true, false,
         "mode=755,uid=" + QByteArray::number(nobody->pw_uid), false},
        {"a file", 01777, 0, true, false, "mode=755", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown("/tmp", c.owner, st.st_gid), 0);
        ASSERT_EQ(::chmod("/tmp", c.mode), 0);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            if (!c.root.isEmpty()) {
                const QByteArray root = QFile::encodeName(shut);
                const auto made = [&root](const char *name, mode_t mode) {
                    const QByteArray path = root + name;
                    return ::mkdir(path.constData(), mode) == 0 && ::chmod(path.constData(), mode) == 0;
                };
                if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("dravio-test", root.constData(), "tmpfs", 0, c.root.constData()) != 0
                    || !made("/proc", 0555)
                    || ::mount("/proc", (root + "/proc").constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0
                    || !made("/given", 01777)
                    || !(c.tmpIsFile ? ::close(::open((root + "/tmp").constData(), O_WRONLY | O_CREAT, 0644)) == 0
                                     : made("/tmp", 01777))
                    || ::chroot(root.constData()) != 0 || ::chdir("/") != 0)
                    ::_exit(1);
                ::setenv("TMPDIR", "/given", 1);
            }
            if (!c.asRoot && ::seteuid(nobody->pw_uid) != 0)
                ::_exit(1);
            const QByteArray own = QFile::encodeName(Platform::PrivateTempFolder());
            ::_exit(::write(fds[1], own.constData(), size_t(own.size())) == own.size() ? 0 : 1);
        }
        ::close(fds[1]);
        QByteArray own;
        char buffer[512];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            own.append(buffer, n);
        ::close(fds[0]);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        if (c.root.isEmpty())
            ::rmdir(own.constData());
        const QString expected = c.inTmp ? QStringLiteral("/tmp") : c.root.isEmpty() ? given : QStringLiteral("/given");
        EXPECT_EQ(QFileInfo(QFile::decodeName(own)).path().toStdString(), expected.toStdString());
    }
    EXPECT_EQ(::chown("/tmp", st.st_uid, st.st_gid), 0);
    EXPECT_EQ(::chmod("/tmp", st.st_mode & 07777), 0);
    qputenv("TMPDIR", before);
}

// The end of the run removes the private temporary folder the same way: a
// volume mounted in it keeps its files, and the folder stays until nothing
// is mounted in it.  What is made to outlast the run goes beside it.
TEST_F(TreeRemovalTest, ThePrivateTemporaryFolderKeepsAVolumeMountedInIt)
{
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    EXPECT_EQ(Platform::LastingTempFolder(), tmp.path());
    const QString own = Platform::PrivateTempFolder();
    ASSERT_FALSE(own.isEmpty());
    qputenv("TMPDIR", QFile::encodeName(own));
    EXPECT_EQ(Platform::LastingTempFolder(), QFileInfo(own).path());
    qputenv("TMPDIR", QFile::encodeName(own + "/runtime"));
    EXPECT_EQ(Platform::LastingTempFolder(), QFileInfo(own).path());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    EXPECT_EQ(Platform::LastingTempFolder(), tmp.path());
    qputenv("TMPDIR", before);

    const QString volume = own + "/dravio-ltfs.abcdef/LTFSVol";
    mountTmpfs(volume);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(write(own + "/runtime/socket", "x"));
    // Only the process that made it removes it: not a child of it.
    const pid_t child = ::fork();
    if (child == 0) {
        Platform::RemovePrivateTemp();
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(read(own + "/runtime/socket"), "x");
    const QStringList left = Platform::RemovePrivateTemp();
    ASSERT_FALSE(left.isEmpty());
    EXPECT_TRUE(left.first().startsWith(volume + " stays")) << left.join('\n').toStdString();
    EXPECT_EQ(read(volume + "/on-the-volume.txt"), "volume\n");
    EXPECT_FALSE(QFileInfo::exists(own + "/runtime"));

    ASSERT_EQ(::umount2(QFile::encodeName(volume).constData(), 0), 0);
    mounts.clear();
    EXPECT_TRUE(Platform::RemovePrivateTemp().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(own));
}

}  // namespace
