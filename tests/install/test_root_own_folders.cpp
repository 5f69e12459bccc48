// The application's code run as root with the home, configuration and
// temporary folders of a throwaway account (as `sudo -E` or `su` without
// "-" leave them), the account acting in its own process beforehand: root
// keeps to folders of its own (Platform::DecideFolders), passes no zone or
// locale named by a path to its children, and follows no link that root
// made inside the account's folder.
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "ingest/HeldFolder.h"

#include "EachOpen.h"
#include "KernelWithout.h"
#include "LogCapture.h"
#include "LoopVolume.h"
#include "OpenDescriptors.h"
#include "PrivateMounts.h"
#include "SudoUsers.h"
#include "TrustedRoot.h"
#include "WithoutCapabilities.h"

#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

using namespace sudotest;

namespace {

const char *const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",         "TZ",
                                  "LANG",           "LANGUAGE",        "LC_TIME",        "LC_NUMERIC"};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// The owner, mode and inode of what lies at path (the item itself, not
// what a link leads to), and whether its file system stamps its birth.
struct Item {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    mode_t mode = 0;
    quint64 ino = 0;
    bool born = false;
    qint64 changed = 0;   // its change stamp, in whole seconds
};
Item itemAt(const QString &path)
{
    Item item;
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_UID | STATX_GID | STATX_MODE | STATX_INO | STATX_BTIME | STATX_CTIME, &st)
        == 0) {
        item.uid = st.stx_uid;
        item.gid = st.stx_gid;
        item.mode = st.stx_mode & 07777;
        item.ino = st.stx_ino;
        item.born = st.stx_mask & STATX_BTIME;
        item.changed = st.stx_ctime.tv_sec;
    }
    return item;
}

// The descriptors open in the process.
std::string descriptorsOpen()
{
    return dravio::test::OpenDescriptors().join(' ').toStdString();
}

// Makes a file of root's at path that anyone may write.
bool anyoneWrites(const QString &path)
{
    return writeFile(path, "root's\n", QFile::ReadOwner | QFile::WriteOwner)
           && ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

// Every descriptor below a lowered limit taken, but `left` of them, while
// the object lives.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(int left)
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
            return;
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        limited_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        int fd = -1;
        while (limited_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
            taken_.push_back(fd);
        taken = limited_ && errno == EMFILE && int(taken_.size()) >= left;
        for (int i = 0; taken && i < left; ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsTaken()
    {
        for (const int fd : taken_)
            ::close(fd);
        if (limited_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;
    bool taken = false;

private:
    rlimit saved_ {};
    bool limited_ = false;
    std::vector<int> taken_;
};

class RootOwnFolders : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (const char *v : kVariables)
            saved.append({v, qEnvironmentVariableIsSet(v) ? std::optional<QByteArray>(qgetenv(v)) : std::nullopt});
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadOther | QFile::ExeOther));
        const passwd *pw = ::getpwuid(0);
        ASSERT_TRUE(pw);
        const passwd *theirs = ::getpwnam(plain.name.toUtf8().constData());
        ASSERT_TRUE(theirs);
        account = {theirs->pw_uid, theirs->pw_gid};
        ownHome = Platform::Rooted(QDir::cleanPath(QFile::decodeName(pw->pw_dir)));
    }
    void TearDown() override
    {
        volume.reset();
        for (const auto &[name, value] : saved)
            value ? qputenv(name, *value) : qunsetenv(name);
        Globals::TempFileNumber = nullptr;
        Dialogs::ClearResponders();
        SudoTest::TearDown();
    }

    // Runs script in /bin/sh as the account, in its home; asserts success.
    void asPlain(const QString &script, const QStringList &args = {})
    {
        const Outcome r = runAs(&plain, "/bin/sh", QStringList{"-c", "cd && " + script, "sh"} + args, {});
        ASSERT_EQ(r.exitCode, 0) << script.toStdString() << "\n" << r.out.toStdString();
    }

    // Whether the account, in its own process, can reach path.
    bool plainReaches(const QString &path)
    {
        return runAs(&plain, "/bin/sh", {"-c", "test -e \"$1\"", "sh", path}, {}).exitCode == 0;
    }

    // The start of the application as root with the account's folders.
    void startWithPlainsFolders()
    {
        qputenv("HOME", QFile::encodeName(plain.home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(plain.home + "/.config"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(plain.home + "/run"));
        qputenv("TMPDIR", QFile::encodeName(plain.home + "/tmp"));
        for (const char *v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qunsetenv(v);
        Platform::DecideFolders();
    }

    // The folders, each on a file system of its own, that what root makes
    // is shown on: the test's own, and one that keeps no birth stamp, nor
    // in its listings what kind of item each name is.
    void eachFileSystem(QStringList *folders)
    {
        const QString own = base.filePath("own");
        QString birthless;
        ASSERT_TRUE(QDir().mkpath(own));
        ASSERT_NO_FATAL_FAILURE(withoutBirthStamps(&birthless));
        *folders = QStringList{own, birthless};
    }

    // A fresh ext4 volume that keeps no birth stamp, nor in its listings
    // what kind of item each name is, mounted on *folder.
    void withoutBirthStamps(QString *folder)
    {
        *folder = base.filePath("no birth stamps");
        ASSERT_TRUE(QDir().mkpath(*folder));
        volume = std::make_unique<dravio::test::LoopVolume>(base.filePath("no birth stamps.img"), *folder,
                                                            QStringList{"-I", "128", "-O", "^filetype"});
        ASSERT_TRUE(volume->Mounted()) << volume->Problem().toStdString();
        ASSERT_FALSE(itemAt(*folder).born);
        if (DIR *d = ::opendir(QFile::encodeName(*folder).constData())) {
            while (const dirent *e = ::readdir(d))
                EXPECT_EQ(e->d_type, DT_UNKNOWN) << e->d_name;
            ::closedir(d);
        }
    }

    // Makes dest and three folders in it, all the account's, and gives
    // those in the order the walk lists them; among the many files of
    // root's put in the middle one falls the walk's pace.
    void threeFoldersInWalkOrder(const QString &dest, QStringList *order)
    {
        for (const QString &folder : {dest, dest + "/a", dest + "/b", dest + "/c"}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account.uid, account.gid), 0);
        }
        order->clear();
        if (DIR *d = ::opendir(QFile::encodeName(dest).constData())) {
            while (const dirent *e = ::readdir(d))
                if (e->d_name[0] != '.')
                    *order << dest + "/" + QFile::decodeName(e->d_name);
            ::closedir(d);
        }
        ASSERT_EQ(order->size(), 3);
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(
                writeFile((*order)[1] + QString("/%1").arg(i), "filler\n", QFile::ReadOwner | QFile::WriteOwner));
    }

    QTemporaryDir base;
    std::unique_ptr<dravio::test::LoopVolume> volume;
    Ingest::Heir account;   // the account's ids
    QString ownHome;   // root's home, under the test process's system root
    QList<std::pair<const char *, std::optional<QByteArray>>> saved;
};

// The preferences, the debug log's suggestion and Qt's folders: the
// account's folders are replaced by root's, the log says so, and the
// account's file is neither read nor written; the suggested log file is
// not followed through a link.
TEST_F(RootOwnFolders, PreferencesLogAndQtFoldersAreRootsOwn)
{
    const QString victim = base.filePath("victim");
    ASSERT_TRUE(writeFile(victim, "root's own\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    asPlain("mkdir -p .config Desktop tmp && printf 'LibDrive0=planted\\n' > .config/com.marlox.dravio"
            " && ln -s \"$1\" 'Desktop/Marlox Dravio Debug.log'",
            {victim});
    const QByteArray plainsPrefs = readAll(plain.home + "/.config/com.marlox.dravio");

    startWithPlainsFolders();
    EXPECT_EQ(qEnvironmentVariable("HOME"), ownHome);
    EXPECT_EQ(Platform::PreferencesFolder(), ownHome + "/.config");
    EXPECT_EQ(Platform::DesktopFolder(), ownHome + "/Desktop");
    for (const QString &folder : {QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                                  Platform::TempFolder()})
        EXPECT_FALSE(folder.startsWith(plain.home)) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(Platform::TempFolder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700) << std::oct << st.st_mode;
    const QString decisions = Platform::FolderDecisions().join('\n');
    EXPECT_TRUE(decisions.contains("HOME " + plain.home + " is not used as root's")) << decisions.toStdString();
    EXPECT_TRUE(decisions.contains("TMPDIR " + plain.home + "/tmp")) << decisions.toStdString();

    EasyPrefs::InitPrefFile("com.marlox.dravio");
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive0", "none"), "none");
    EasyPrefs::SetPrefString("LibDrive0", "1");
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(readAll(ownHome + "/.config/com.marlox.dravio"), "LibDrive0=1\n");
    EXPECT_EQ(readAll(plain.home + "/.config/com.marlox.dravio"), plainsPrefs);

    // Save Log as suggested, in root's Desktop; then once more where a link
    // of root's (as a copy of someone's files makes) has the suggested name.
    ASSERT_TRUE(QDir().mkpath(ownHome + "/Desktop"));
    const QString suggested = ownHome + "/Desktop/Marlox Dravio Debug.log";
    QFile::remove(suggested);
    QStringList shown;
    Dialogs::SetResponder([&shown](const Dialogs::MessageDialog &d) {
        shown.append(d.Message);
        return Dialogs::Answer::Action;
    });
    int asked = 0;
    Dialogs::SetTextResponder([&asked](const QString &, const QString &defaultValue) {
        return asked++ == 0 ? defaultValue : QString();
    });
    Debug::SetDebugEnabled(true);
    DebugWindow::Get()->pbSaveLog_Action();
    EXPECT_EQ(DebugWindow::Get()->LogFilePath(), suggested);
    Debug::Print("Test: a line of the log");
    EXPECT_TRUE(readAll(suggested).endsWith(": Test: a line of the log\n")) << readAll(suggested).toStdString();
    EXPECT_EQ(readAll(victim), "root's own\n");

    DebugWindow::Get()->close();
    ASSERT_TRUE(QFile::remove(suggested));
    ASSERT_TRUE(QFile::link(victim, suggested));
    asked = 0;
    DebugWindow::Get()->pbSaveLog_Action();
    EXPECT_FALSE(DebugWindow::Get()->LogFileOpen());
    Debug::Print("Test: a line of the log");
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(readAll(victim), "root's own\n");
    Debug::SetDebugEnabled(false);
    DebugWindow::Get()->close();
    QFile::remove(suggested);
}

// A folder that is root's itself counts only where every folder above it
// is root's too: one in the account's folder, which the account may move
// aside and put another in its place, is replaced.  Qt's runtime folder
// must also be root's alone (0700): one that others may enter is replaced.
// Beside each, the same folder where it is sound is kept; and so for the
// Desktop that the desktop settings name.
TEST_F(RootOwnFolders, AFolderOfRootsBelowTheAccountsOrARuntimeOpenToOthersIsReplaced)
{
    dravio::test::TrustedRoot roots;
    ASSERT_TRUE(roots.isValid());
    const QString inTheirs = plain.home + "/roots", open = roots.filePath("open"), closed = roots.filePath("closed"),
                  sound = roots.filePath("config");
    for (const QString &folder : {inTheirs, open, closed, sound})
        ASSERT_TRUE(QDir().mkpath(folder));
    const auto mode = [](const QString &folder, mode_t m) {
        return ::chmod(QFile::encodeName(folder).constData(), m) == 0;
    };
    ASSERT_TRUE(mode(inTheirs, 0700) && mode(open, 0755) && mode(closed, 0700) && mode(sound, 0700));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(inTheirs).constData(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u);

    const struct {
        const char *name;
        QString folder;
        bool kept;
        QString why;
    } cases[] = {
        {"XDG_CONFIG_HOME", inTheirs, false, plain.home + " belongs to user "},
        {"XDG_CONFIG_HOME", sound, true, {}},
        {"XDG_RUNTIME_DIR", open, false, open + " is missing or open to others than root"},
        {"XDG_RUNTIME_DIR", inTheirs, false, plain.home + " belongs to user "},
        {"XDG_RUNTIME_DIR", closed, true, {}},
        {"XDG_RUNTIME_DIR", roots.filePath("missing"), false,
         roots.filePath("missing") + " is missing or open to others than root"},
        {"XDG_RUNTIME_DIR", {}, false, "it is unset"},
        {"HOME", "/", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        qputenv("HOME", QFile::encodeName(ownHome));
        qputenv("TMPDIR", QFile::encodeName(roots.path()));
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qunsetenv(v);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(closed));
        qputenv(c.name, QFile::encodeName(c.folder));
        Platform::DecideFolders();
        const QString decisions = Platform::FolderDecisions().join('\n');
        const QString decided = qEnvironmentVariable(c.name);
        EXPECT_EQ(decided == c.folder, c.kept) << decisions.toStdString();
        EXPECT_EQ(decisions.contains(QString(c.name) + ' ' + (c.folder.isEmpty() ? "(unset)" : c.folder)
                                     + " is not used as root's (" + c.why),
                  !c.kept)
            << decisions.toStdString();
        // Root's home is made as root's alone where it was missing; a
        // runtime folder in place of one is made, root's alone.
        EXPECT_EQ(itemAt(ownHome).mode, 0700u);
        if (!c.kept && QLatin1String(c.name) == QLatin1String("XDG_RUNTIME_DIR")) {
            struct stat made {};
            ASSERT_EQ(::lstat(QFile::encodeName(decided).constData(), &made), 0) << decided.toStdString();
            EXPECT_TRUE(S_ISDIR(made.st_mode) && made.st_uid == 0 && (made.st_mode & 07777) == 0700)
                << std::oct << made.st_mode;
        }
    }

    // Run by another user, the folders are left as the environment names them.
    qputenv("HOME", QFile::encodeName(plain.home));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
    ASSERT_EQ(::seteuid(account.uid), 0) << strerror(errno);
    Platform::DecideFolders();
    ASSERT_EQ(::seteuid(0), 0) << strerror(errno);
    EXPECT_EQ(qEnvironmentVariable("HOME"), plain.home);
    EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), open);

    // The Desktop that the desktop settings in root's own configuration
    // folder name: kept where it is sound, else the Desktop in root's home.
    const struct {
        QString named;
        QString decided;
    } desktops[] = {{inTheirs, ownHome + "/Desktop"}, {closed, closed}};
    for (const auto &d : desktops) {
        SCOPED_TRACE(d.named.toStdString());
        ASSERT_TRUE(writeFile(sound + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + QFile::encodeName(d.named) + "\"\n",
                              QFile::ReadOwner | QFile::WriteOwner));
        qputenv("HOME", QFile::encodeName(ownHome));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(sound));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(closed));
        qputenv("TMPDIR", QFile::encodeName(roots.path()));
        Platform::DecideFolders();
        EXPECT_EQ(Platform::DesktopFolder().toStdString(), d.decided.toStdString())
            << Platform::FolderDecisions().join('\n').toStdString();
    }
}

// Temporary files lie in a folder of root's alone, so the names the
// account took in its temporary folder block nothing and it cannot reach
// the file; a zone or locale named by a path of the account's (or with a
// "%") does not reach root's children.
TEST_F(RootOwnFolders, TemporaryFilesAndLocaleValuesAreNotTheCallers)
{
    asPlain("mkdir -p tmp && cp /usr/share/zoneinfo/Asia/Tokyo zone"
            " && for n in $(seq 100000 100099); do : > tmp/translate.$n; done");
    startWithPlainsFolders();

    // The draws aim at the names the account made (as most of them would be).
    quint32 next = 0;
    Globals::TempFileNumber = [&next] { return 100000 + next++ % 100; };
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    const QString file = Globals::MakeSafeTempFile("translate", "list");
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(file).path(), Platform::TempFolder());
    EXPECT_EQ(readAll(file), "list\n");
    EXPECT_FALSE(plainReaches(file)) << file.toStdString();

    const struct {
        const char *name;
        QString value;
        bool passes;
    } values[] = {
        {"TZ", plain.home + "/zone", false},  {"LANG", plain.home + "/locale", false},
        {"LANGUAGE", "en%s", false},          {"LC_TIME", "../../" + plain.home.mid(1) + "/locale", false},
        {"LC_NUMERIC", "C.UTF-8", true},
    };
    for (const auto &v : values)
        qputenv(v.name, QFile::encodeName(v.value));
    const QList<QByteArray> env = Platform::ChildEnvironment();
    for (const auto &v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(env.contains(QByteArray(v.name) + '=' + QFile::encodeName(v.value)), v.passes);
    }
    // The zone file the account wrote is not what root's child reads.
    ZNShell sh;
    sh.Execute("date +%Z");
    EXPECT_FALSE(sh.ReadAll().contains("JST"));
}

// A link that root made inside the account's folder (a copy of the
// account's data, run as root) leads where the account chose: refused,
// with the folder it leads to offered.  A system link (in folders only
// root can change) is followed.
TEST_F(RootOwnFolders, ALinkRootMadeInSomeonesFolderIsNotFollowed)
{
    const QString target = base.filePath("etc/cron.d");
    ASSERT_TRUE(QDir().mkpath(target));
    asPlain("mkdir -p card dest && ln -s \"$1\" card/Photos && echo data > card/file", {target});
    ASSERT_EQ(run("cp", {"-R", plain.home + "/card/.", plain.home + "/dest/"}), 0);
    const QString copied = plain.home + "/dest/Photos";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(copied).constData(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode) && st.st_uid == 0);

    const Ingest::HeldFolder held = Ingest::HoldFolder(copied, true);
    EXPECT_FALSE(held.IsHeld()) << "held " << held.RealPath().toStdString();
    EXPECT_EQ(held.Problem(), "It passes through the link " + copied + ", which lies in the folder " + plain.home
                                  + " of " + plain.name + ", who may have chosen where it leads.");
    EXPECT_EQ(held.SaferPath(), target);
    // Offered only where the way it leads is sound: not through a folder
    // that others may rearrange.
    const QString open = base.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open + "/inner"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(open + "/inner", plain.home + "/to open"));
    const Ingest::HeldFolder unsound = Ingest::HoldFolder(plain.home + "/to open", true);
    EXPECT_FALSE(unsound.IsHeld());
    EXPECT_EQ(unsound.SaferPath().toStdString(), "");
    // Without root's access (the walk of the application run by the user
    // for the user's own data), the account's own link is followed.
    asPlain("ln -s \"$1\" card/Own", {target});
    const Ingest::HeldFolder own = Ingest::HoldFolder(plain.home + "/card/Own", false);
    EXPECT_TRUE(own.IsHeld()) << own.Problem().toStdString();
    EXPECT_EQ(own.RealPath().toStdString(), target.toStdString());

    // A link of root's in root's own folders: followed.
    const QString system = base.filePath("system");
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QFile::link(target, system + "/run"));
    const Ingest::HeldFolder followed = Ingest::HoldFolder(system + "/run", true);
    EXPECT_TRUE(followed.IsHeld()) << followed.Problem().toStdString();
    EXPECT_EQ(followed.RealPath(), target);
    // ".." goes up from where the link led; above "/" is "/".
    EXPECT_EQ(Ingest::HoldFolder(system + "/run/..", true).RealPath().toStdString(),
              base.filePath("etc").toStdString());
    EXPECT_EQ(Ingest::HoldFolder("/../.." + system, true).RealPath().toStdString(), system.toStdString());
    // Links that lead round in a circle: the walk gives up.
    ASSERT_TRUE(QFile::link(system + "/loop", system + "/loop"));
    const Ingest::HeldFolder circle = Ingest::HoldFolder(system + "/loop/dest", true);
    EXPECT_FALSE(circle.IsHeld());
    EXPECT_EQ(circle.Problem(), "It passes through more than 40 links.");
}

// A walk begins at "/": a path that names nothing, or that is not absolute
// (even one that names a folder from "/"), is not walked; with no
// descriptor left to hold "/" by, nothing is held, and that is said.
TEST_F(RootOwnFolders, AWalkBeginsAtTheRootFolder)
{
    const struct {
        QString path;
        QString problem;
    } refused[] = {
        {"", "No folder is named."},
        {"tmp", "tmp is not an absolute path."},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path.toStdString());
        const Ingest::HeldFolder held = Ingest::HoldFolder(r.path, true);
        EXPECT_FALSE(held.IsHeld());
        EXPECT_TRUE(held.NotThere());
        EXPECT_EQ(held.Problem().toStdString(), r.problem.toStdString());
    }
    Ingest::HeldFolder held;
    {
        DescriptorsTaken none(0);
        ASSERT_TRUE(none.taken);
        held = Ingest::HoldFolder(base.path(), true);
    }
    EXPECT_FALSE(held.IsHeld());
    EXPECT_EQ(held.Problem().toStdString(),
              ("The root folder cannot be opened: " + QString::fromLocal8Bit(std::strerror(EMFILE)) + ".").toStdString());
}

// What root made in the account's folder since the run began goes to the
// account, with its group: files, folders and links (the link itself).
// Nothing else: what was there before (also when the run changed it, or
// the account linked it to a second name there), what is someone else's,
// what a link leads to, what root writes in a file system mounted below.  So also on a file system that keeps no birth stamp,
// where a link made in place of a file of root's may have the file's
// inode.
TEST_F(RootOwnFolders, WhatRootMadeInAnAccountsFolderGoesToTheAccount)
{
    const passwd *pw = ::getpwnam(plain.name.toUtf8().constData());
    ASSERT_TRUE(pw);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    for (const QString &fs : fileSystems) {
        SCOPED_TRACE(fs.toStdString());
        const QString dest = fs + "/dest";
        const QString victim = fs + "/victim";
        ASSERT_TRUE(QDir().mkpath(dest + "/mnt"));
        ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), uid, gid), 0);
        ASSERT_TRUE(writeFile(dest + "/before", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(writeFile(dest + "/replaced", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(writeFile(dest + "/relinked", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(writeFile(dest + "/changed", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(anyoneWrites(dest + "/open"));
        ASSERT_EQ(
            ::mount("tmpfs", QFile::encodeName(dest + "/mnt").constData(), "tmpfs", MS_NODEV | MS_NOSUID, "mode=0755"),
            0);
        // A folder from elsewhere on the same file system, bound in: a mount
        // of its own on the same device.
        const QString elsewhere = fs + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(elsewhere) && QDir().mkpath(dest + "/bound"));
        ASSERT_EQ(::mount(QFile::encodeName(elsewhere).constData(), QFile::encodeName(dest + "/bound").constData(),
                          nullptr, MS_BIND, nullptr),
                  0);

        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
        // As the archiver, as root, which replaces one file first, and
        // another with a link (their inodes may be handed to the new ones),
        // and changes the mode of a third in a later second than it was
        // noted in (a file system may keep whole seconds alone); and a
        // file of root's elsewhere, meanwhile.
        ASSERT_TRUE(QFile::remove(dest + "/replaced"));
        ASSERT_TRUE(writeFile(dest + "/replaced", "made\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(QFile::remove(dest + "/relinked"));
        ASSERT_TRUE(QFile::link(victim, dest + "/relinked"));
        while (std::time(nullptr) <= itemAt(dest + "/changed").changed)
            ::usleep(10000);
        ASSERT_EQ(::chmod(QFile::encodeName(dest + "/changed").constData(), 0644), 0);
        ASSERT_TRUE(writeFile(victim, "root's\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(QDir().mkpath(dest + "/dir/sub"));
        for (const QString &file :
             {dest + "/new", dest + "/dir/sub/f", dest + "/mnt/inside", dest + "/bound/inside", dest + "/others"})
            ASSERT_TRUE(writeFile(file, "made\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(QFile::link(victim, dest + "/link"));
        ASSERT_EQ(::chown(QFile::encodeName(dest + "/others").constData(), 65534, 65534), 0);
        // The account gives a file of root's from before a second name in
        // its folder: both names lie there.
        asPlain("ln \"$1\" \"$2\"", {dest + "/open", dest + "/open, linked"});

        // Where what was there could not be noted, nothing is given.
        Ingest::Before unnoted = before;
        unnoted.noted = false;
        EXPECT_EQ(held.GiveMade(unnoted).entries, 0);
        const Ingest::Given given = held.GiveMade(before);
        // What lies in the mounts was neither given nor entered.
        EXPECT_EQ(itemAt(dest + "/mnt/inside").uid, 0u);
        EXPECT_EQ(itemAt(dest + "/mnt").uid, 0u);
        EXPECT_EQ(itemAt(dest + "/bound/inside").uid, 0u);
        EXPECT_EQ(itemAt(dest + "/bound").uid, 0u);
        ::umount2(QFile::encodeName(dest + "/mnt").constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(dest + "/bound").constData(), MNT_DETACH);
        EXPECT_TRUE(given.problem.isEmpty()) << given.problem.toStdString();
        // The file that replaced one of root's is told apart by its birth
        // where the file system stamps births; without them, by its inode
        // alone, and it stays root's when it has the old one's.
        const Item replaced = itemAt(dest + "/replaced");
        if (replaced.born) {
            EXPECT_EQ(replaced.uid, uid);
        }
        EXPECT_EQ(given.entries, replaced.uid == uid ? 7 : 6);
        const struct {
            const char *path;
            uid_t uid;
        } items[] = {
            {"dest/new", uid},      {"dest/dir", uid},     {"dest/dir/sub", uid}, {"dest/dir/sub/f", uid},
            {"dest/link", uid},     {"dest/relinked", uid}, {"dest/before", 0},   {"dest/changed", 0},
            {"victim", 0},          {"dest/others", 65534}, {"dest/open", 0},     {"dest/open, linked", 0},
        };
        for (const auto &item : items) {
            SCOPED_TRACE(item.path);
            const Item is = itemAt(fs + "/" + item.path);
            EXPECT_EQ(is.uid, item.uid);
            if (item.uid == uid) {
                EXPECT_EQ(is.gid, gid);
            }
        }
    }
}

// On a file system that keeps no birth stamp, the run replaces the
// account's own files (the archiver unlinks a file and writes it anew):
// the new files, root's, may take the inodes the old ones freed, and are
// the account's all the same, since only root's items count as there
// before.
TEST_F(RootOwnFolders, WhatRootWroteInPlaceOfTheAccountsFilesGoesToTheAccount)
{
    QString fs;
    ASSERT_NO_FATAL_FAILURE(withoutBirthStamps(&fs));
    const QString dest = fs + "/dest";
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    const int count = 4;
    QSet<quint64> theirs;
    for (int i = 0; i < count; ++i) {
        const QString file = dest + QString("/%1").arg(i);
        ASSERT_TRUE(writeFile(file, "the account's\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), account.uid, account.gid), 0);
        theirs.insert(itemAt(file).ino);
    }
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(QFile::remove(dest + QString("/%1").arg(i)));
    // ext4 gives a new file the lowest free inode of its group: on a fresh
    // volume those are the ones just freed.
    int reused = 0;
    for (int i = 0; i < count; ++i) {
        const QString file = dest + QString("/%1").arg(i);
        ASSERT_TRUE(writeFile(file, "made\n", QFile::ReadOwner | QFile::WriteOwner));
        reused += theirs.contains(itemAt(file).ino);
    }
    ASSERT_GT(reused, 0);

    const Ingest::Given given = held.GiveMade(before);
    EXPECT_TRUE(given.problem.isEmpty()) << given.problem.toStdString();
    EXPECT_EQ(given.entries, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const Item is = itemAt(dest + QString("/%1").arg(i));
        EXPECT_EQ(is.uid, account.uid);
        EXPECT_EQ(is.gid, account.gid);
    }
}

// What root's files go to: the folder's owner, with the primary group of
// the owner's account, or the folder's group where the account has none, or
// its primary group is root's (so an account of group 0 is never handed
// that group with what root made in its folder); and where the links of a
// tape's data go.
TEST_F(RootOwnFolders, TheHeirIsTheFoldersOwnerWithTheAccountsGroup)
{
    uid_t nobodysUid = 42000;
    while (::getpwuid(nobodysUid))
        ++nobodysUid;
    const struct {
        const char *what;
        uid_t uid;
        gid_t gid;
        Ingest::Heir heir;
    } cases[] = {
        {"the account's folder, another group", account.uid, 4343, account},
        {"a folder of a user id with no account", nobodysUid, 4344, {nobodysUid, 4344}},
        {"root's folder of a group of its own", 0, 4345, {0, 4345}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = base.filePath(QString::number(c.gid));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), c.uid, c.gid), 0);
        const Ingest::HeldFolder held = Ingest::HoldFolder(folder, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Heir heir = Ingest::FolderHeir(held);
        EXPECT_EQ(heir.uid, c.heir.uid);
        EXPECT_EQ(heir.gid, c.heir.gid);
    }

    // The links root makes in a folder of root's from a tape's data go to
    // nobody's account, with its group (or one of its id where its group
    // is root's); to user id 65534 where there is no such account, or
    // where it is root's.  Each account list is bound over the system's in
    // a mount namespace of a thread's own; systemd is kept from making a
    // nobody up.
    const QString roots = base.filePath("roots");
    ASSERT_TRUE(QDir().mkpath(roots));
    const Ingest::HeldFolder rootsHeld = Ingest::HoldFolder(roots, true);
    ASSERT_TRUE(rootsHeld.IsHeld()) << rootsHeld.Problem().toStdString();
    QByteArray others;
    for (const QByteArray &line : readAll("/etc/passwd").split('\n'))
        if (!line.isEmpty() && !line.startsWith("nobody:"))
            others += line + '\n';
    const struct {
        const char *nobody;
        Ingest::Heir heir;
    } nobodies[] = {
        {"nobody:x:65000:65001::/nonexistent:/usr/sbin/nologin\n", {65000, 65001}},
        {"nobody:x:65000:0::/nonexistent:/usr/sbin/nologin\n", {65000, 65000}},
        {"nobody:x:0:0::/nonexistent:/usr/sbin/nologin\n", {65534, 65534}},
        {"", {65534, 65534}},
    };
    const QString accounts = base.filePath("passwd");
    const std::optional<QByteArray> synthetic = qEnvironmentVariableIsSet("SYSTEMD_NSS_BYPASS_SYNTHETIC")
                                                    ? std::optional<QByteArray>(qgetenv("SYSTEMD_NSS_BYPASS_SYNTHETIC"))
                                                    : std::nullopt;
    qputenv("SYSTEMD_NSS_BYPASS_SYNTHETIC", "1");
    for (const auto &c : nobodies) {
        SCOPED_TRACE(c.nobody);
        ASSERT_TRUE(writeFile(accounts, others + c.nobody, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QString why = "not tried";
        Ingest::Heir heir{1, 1};
        std::thread([&] {
            if (!dravio::test::EnterPrivateMounts(&why))
                return;
            if (::mount(QFile::encodeName(accounts).constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
                why = QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            why.clear();
            heir = Ingest::LinkHeir(rootsHeld);
        }).join();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_EQ(heir.uid, c.heir.uid);
        EXPECT_EQ(heir.gid, c.heir.gid);
    }

    // An account whose primary group is root's, its folder of a group of
    // its own: what root makes there goes to the account with the folder's
    // group.
    uid_t groupZero = nobodysUid + 1;
    while (::getpwuid(groupZero))
        ++groupZero;
    const QString zerosFolder = base.filePath("group 0's");
    ASSERT_TRUE(QDir().mkpath(zerosFolder));
    ASSERT_EQ(::chown(QFile::encodeName(zerosFolder).constData(), groupZero, 4346), 0);
    const QByteArray zeros = QString("groupzero:x:%1:0::/nonexistent:/usr/sbin/nologin\n").arg(groupZero).toUtf8();
    ASSERT_TRUE(writeFile(accounts, others + zeros, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QString why = "not tried";
    Ingest::Heir heir{1, 1};
    Ingest::Given given;
    std::thread([&] {
        if (!dravio::test::EnterPrivateMounts(&why))
            return;
        if (::mount(QFile::encodeName(accounts).constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        why.clear();
        const Ingest::HeldFolder held = Ingest::HoldFolder(zerosFolder, true);
        heir = Ingest::FolderHeir(held);
        const Ingest::Before before = held.NoteBefore(heir, Ingest::LinkHeir(held));
        if (writeFile(zerosFolder + "/made", "made\n", QFile::ReadOwner | QFile::WriteOwner))
            given = held.GiveMade(before);
    }).join();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(heir.uid, groupZero);
    EXPECT_EQ(heir.gid, 4346u);
    EXPECT_EQ(given.entries, 1);
    EXPECT_EQ(itemAt(zerosFolder + "/made").uid, groupZero);
    EXPECT_EQ(itemAt(zerosFolder + "/made").gid, 4346u);
    synthetic ? qputenv("SYSTEMD_NSS_BYPASS_SYNTHETIC", *synthetic) : qunsetenv("SYSTEMD_NSS_BYPASS_SYNTHETIC");
}

// A runner holds again only the folder that the launch checked, under the
// name the launch checked it by.
TEST_F(RootOwnFolders, OnlyWhatTheLaunchCheckedUnderItsNameIsHeldAgain)
{
    const QString folder = base.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notChecked = "It was not checked when the ingest began.";
    Ingest::ForgetChecked();
    EXPECT_EQ(Ingest::HoldChecked(Ingest::FolderRole::Destination, folder, true).Problem(), notChecked);
    Ingest::KeepChecked(Ingest::FolderRole::Destination, Ingest::HoldFolder(folder, true));
    EXPECT_TRUE(Ingest::HoldChecked(Ingest::FolderRole::Destination, folder, true).IsHeld());
    EXPECT_EQ(Ingest::HoldChecked(Ingest::FolderRole::Source, folder, true).Problem(), notChecked);
    // The same folder under another name.
    const Ingest::HeldFolder other = Ingest::HoldChecked(Ingest::FolderRole::Destination, folder + "/", true);
    EXPECT_FALSE(other.IsHeld());
    EXPECT_EQ(other.Problem(), notChecked);
    Ingest::ForgetChecked();
}

// In a folder of root's, what root made from someone else's data stays
// root's, but for its links: they go to the account whose data it was, or,
// with none (a tape's), to nobody.  So root's walk never follows them, on
// a file system that keeps no birth stamp too, and also where the run
// replaced a link of root's that was there before (whose inode the file
// system may hand to the new one).  A link of root's that the run left
// alone stays root's.
TEST_F(RootOwnFolders, ALinkRootMadeInItsOwnFolderFromOthersDataIsNotRoots)
{
    const passwd *pw = ::getpwnam(plain.name.toUtf8().constData());
    ASSERT_TRUE(pw);
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    for (const QString &fs : fileSystems) {
        const QString target = fs + "/etc";
        ASSERT_TRUE(QDir().mkpath(target));
        for (const uid_t source : {uid_t(pw->pw_uid), uid_t(0)}) {
            SCOPED_TRACE(QString("%1, source %2").arg(fs).arg(source).toStdString());
            const QString dest = fs + QString("/copy %1").arg(source);
            ASSERT_TRUE(QDir().mkpath(dest));
            // Root's own links, there before: one the run replaces, one it
            // leaves; made in an earlier second than the run (a file system
            // may keep whole seconds alone).
            ASSERT_TRUE(QFile::link(dest, dest + "/Clips"));
            ASSERT_TRUE(QFile::link(dest, dest + "/run"));
            const Item clips = itemAt(dest + "/Clips");
            while (std::time(nullptr) <= clips.changed)
                ::usleep(10000);
            const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
            ASSERT_TRUE(held.IsHeld());
            const Ingest::Before before =
                held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held, source));
            ASSERT_TRUE(QFile::remove(dest + "/Clips"));
            ASSERT_TRUE(QFile::link(target, dest + "/Clips"));
            ASSERT_TRUE(writeFile(dest + "/file", "made\n", QFile::ReadOwner | QFile::WriteOwner));
            ASSERT_TRUE(QFile::link(target, dest + "/Photos"));
            // Also below a folder, among files.
            ASSERT_TRUE(QDir().mkpath(dest + "/Card/DCIM"));
            ASSERT_TRUE(writeFile(dest + "/Card/DCIM/clip", "made\n", QFile::ReadOwner | QFile::WriteOwner));
            ASSERT_TRUE(QFile::link(target, dest + "/Card/DCIM/Clips"));

            const Ingest::Given given = held.GiveMade(before);
            EXPECT_EQ(given.entries, 3);
            EXPECT_EQ(itemAt(dest + "/file").uid, 0u);
            EXPECT_EQ(itemAt(dest + "/Card/DCIM/clip").uid, 0u);
            EXPECT_EQ(itemAt(dest + "/Card/DCIM").uid, 0u);
            EXPECT_EQ(itemAt(dest + "/run").uid, 0u);
            const uid_t heir = source != 0 ? source : ::getpwnam("nobody")->pw_uid;
            for (const char *link : {"/Photos", "/Clips", "/Card/DCIM/Clips"}) {
                SCOPED_TRACE(link);
                EXPECT_EQ(itemAt(dest + link).uid, heir);
            }
            EXPECT_NE(heir, 0u);
            const Ingest::HeldFolder through = Ingest::HoldFolder(dest + "/Photos", true);
            EXPECT_FALSE(through.IsHeld()) << through.RealPath().toStdString();
            EXPECT_EQ(through.Problem(), "It passes through the link " + dest + "/Photos, which belongs to "
                                             + QString::fromUtf8(::getpwuid(heir)->pw_name)
                                             + ", who can point it anywhere.");
        }
    }
}

// During a run into the account's folder, another process of root's makes
// a file that anyone may write elsewhere on the same file system, and the
// account links it into its folder: root's and new, but not made by the
// run, it is not given, neither there nor at its own place.  Nor is a file
// of root's from before the run, linked in and then left with no other
// name, where the file system stamps births.  A file the run made with
// several names, all of them in the folder, is given.
TEST_F(RootOwnFolders, AFileOfRootsLinkedInFromElsewhereIsNotGiven)
{
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    for (const QString &fs : fileSystems) {
        SCOPED_TRACE(fs.toStdString());
        const QString dest = fs + "/dest", elsewhere = fs + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(elsewhere));
        ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
        ASSERT_TRUE(anyoneWrites(elsewhere + "/old"));
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        Ingest::Given given;
        {
            Ingest::RootMade made(held);
            ASSERT_TRUE(anyoneWrites(elsewhere + "/shared"));
            ASSERT_TRUE(QDir().mkpath(dest + "/a") && QDir().mkpath(dest + "/b"));
            ASSERT_TRUE(writeFile(dest + "/a/pair", "made\n", QFile::ReadOwner | QFile::WriteOwner));
            ASSERT_EQ(::link(QFile::encodeName(dest + "/a/pair").constData(),
                             QFile::encodeName(dest + "/b/pair").constData()),
                      0);
            asPlain("ln \"$1/shared\" \"$2/shared\" && ln \"$1/old\" \"$2/old\"", {elsewhere, dest});
            ASSERT_TRUE(QFile::remove(elsewhere + "/old"));
            given = made.Hand();
        }
        for (const QString &file : {elsewhere + "/shared", dest + "/shared"}) {
            SCOPED_TRACE(file.toStdString());
            const Item is = itemAt(file);
            EXPECT_EQ(is.uid, 0u);
            EXPECT_EQ(is.mode, 0666u);
        }
        EXPECT_EQ(given.problem, dest + "/shared stays root's: it has names outside " + dest + ".");
        if (itemAt(dest + "/old").born) {
            EXPECT_EQ(itemAt(dest + "/old").uid, 0u);
        }
        for (const char *made : {"/a", "/b", "/a/pair", "/b/pair"}) {
            SCOPED_TRACE(made);
            EXPECT_EQ(itemAt(dest + made).uid, account.uid);
        }
        EXPECT_EQ(given.entries, itemAt(dest + "/old").uid == account.uid ? 5 : 4);
    }
}

// The account moves its link to a file of root's, just as the hand-over
// judges it in the folder it lists first, to the one it lists last, and
// puts a file that the run made in the old place: the walk may find that
// one name twice, which is not two names, and the file is not given (nor
// what came to a place after the place was judged).
TEST_F(RootOwnFolders, ALinkMovedWhileTheHandOverWalksIsNotCountedTwice)
{
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    for (const QString &fs : fileSystems) {
        SCOPED_TRACE(fs.toStdString());
        const QString dest = fs + "/dest", elsewhere = fs + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // The folders in the order the walk lists them: the link's, one of
        // many files (among which the walk's pace falls), the one it is
        // moved to.
        QStringList order;
        ASSERT_NO_FATAL_FAILURE(threeFoldersInWalkOrder(dest, &order));
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
        ASSERT_TRUE(anyoneWrites(elsewhere + "/shared"));
        asPlain("ln \"$1\" \"$2\"", {elsewhere + "/shared", order[0] + "/shared"});
        ASSERT_TRUE(writeFile(order[2] + "/made", "made\n", QFile::ReadOwner | QFile::WriteOwner));
        const auto move = [](const QString &from, const QString &to) {
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        bool moved = false;
        Ingest::Given given;
        // The link's name opened, and what it opened judged (statx).
        const std::string link = QFile::encodeName(order[0] + "/shared").toStdString();
        ASSERT_TRUE(dravio::test::WithEachCall([&] { given = held.GiveMade(before); }, {SYS_statx},
                                               [&](long, const char *name) {
                                                   if (!moved && *name == '\0' && dravio::test::CallAt() == link)
                                                       moved = move(order[0] + "/shared", order[2] + "/shared")
                                                               && move(order[2] + "/made", order[0] + "/shared");
                                                   return 0;
                                               }));
        ASSERT_TRUE(moved);
        const Item is = itemAt(elsewhere + "/shared");
        EXPECT_EQ(is.uid, 0u);
        EXPECT_EQ(is.mode, 0666u);
        EXPECT_EQ(given.entries, 0);
    }
}

// During the run another process of root's makes a file that anyone may
// write elsewhere on the same file system; the account links it into its
// folder as d?/x/state and swaps that folder with its other one
// (renameat2, RENAME_EXCHANGE) whenever the hand-over looks either up, so
// that its walk reaches the one name by both paths and each path leads to
// it when looked up again.  It is one name, one entry of one folder, the
// file has two, and it stays root's at both places, said so.  Nor does a
// second name of the account's count that was there while the walk went
// on and is gone by the time it is looked up again, its path then leading
// to the other folder.  Nor, the folders left in place, does the one name
// count twice that the account moves itself, whenever the hand-over looks
// up either folder or the name in either, or either name, to the one looked
// up: from one folder to the other (the walk finds it in the first, then in
// the other, and each look-up again finds it), or to another name in the
// same folder, in place of a file that was there when the walk listed it.
TEST_F(RootOwnFolders, AFolderSwappedWhileTheHandOverWalksDoesNotCountANameTwice)
{
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    enum class Move { Folders, NameToFolder, NameToName };
    const struct {
        const char *what;
        Move move;
        bool second;   // a second name in the other folder, removed once the walk is done
    } cases[] = {
        {"swapped at every look-up", Move::Folders, false},
        {"a second name removed, then swapped at every look-up", Move::Folders, true},
        {"the name moved to each folder looked up", Move::NameToFolder, false},
        {"the name moved to each name looked up in its folder", Move::NameToName, false},
    };
    int round = 0;
    for (const QString &fs : fileSystems) {
        for (const auto &c : cases) {
            SCOPED_TRACE(fs.toStdString() + ", " + c.what);
            const QString dest = fs + QString("/dest %1").arg(++round);
            const QString elsewhere = fs + QString("/elsewhere %1").arg(round);
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            for (const QString &folder : {dest, dest + "/d1", dest + "/d1/x", dest + "/d2", dest + "/d2/x"}) {
                ASSERT_TRUE(QDir().mkpath(folder));
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account.uid, account.gid), 0);
            }
            // The two folders in the order the walk lists them: the link's
            // first.
            QStringList order;
            if (DIR *d = ::opendir(QFile::encodeName(dest).constData())) {
                while (const dirent *e = ::readdir(d))
                    if (e->d_name[0] != '.')
                        order << QFile::decodeName(e->d_name);
                ::closedir(d);
            }
            ASSERT_EQ(order.size(), 2);
            const QByteArray first = QFile::encodeName(order[0]), other = QFile::encodeName(order[1]);
            const quint64 linksFolder = itemAt(dest + "/" + order[0]).ino;

            const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
            ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
            const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
            ASSERT_TRUE(anyoneWrites(elsewhere + "/shared"));
            const QString second = dest + "/" + order[1] + "/x/state";
            // NameToName: a file of the account's beside the name, which
            // the name is moved in place of.
            const QString x = dest + "/" + order[0] + "/x";
            asPlain(QString("ln \"$1\" \"$2\"") + (c.second ? " && ln \"$1\" \"$3\"" : "")
                        + (c.move == Move::NameToName ? " && echo theirs > \"$4\"" : ""),
                    {elsewhere + "/shared", x + "/state", second, x + "/later"});
            const quint64 shared = itemAt(elsewhere + "/shared").ino;
            // Where the walk finds the file first.
            QString firstFound = x + "/state";
            if (c.move == Move::NameToName) {
                if (DIR *d = ::opendir(QFile::encodeName(x).constData())) {
                    for (const dirent *e = ::readdir(d); e && firstFound == x + "/state"; e = ::readdir(d))
                        if (std::strcmp(e->d_name, "later") == 0)
                            firstFound = x + "/later";
                        else if (std::strcmp(e->d_name, "state") == 0)
                            break;
                    ::closedir(d);
                }
            }

            int lookUps = 0, swaps = 0, moves = 0;
            bool removed = false;
            Ingest::Given given;
            // Moves the name to the place `to` (the folder or the name
            // looked up) from the other place `from`, unless it is there.
            const auto moveTo = [&](const QString &to, const QString &from) {
                if (itemAt(to).ino != shared
                    && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
                    ++moves;
            };
            const auto lookUp = [&](const char *name) {
                if (c.move == Move::NameToFolder) {
                    // Either folder looked up, or the name in either (by
                    // whichever thread of the hand-over).
                    int into = name == first ? 0 : name == other ? 1 : -1;
                    for (int i = 0; i < 2 && into < 0 && std::strcmp(name, "state") == 0; ++i)
                        if (dravio::test::CallAt() == QFile::encodeName(dest + "/" + order[i] + "/x").toStdString())
                            into = i;
                    if (into >= 0)
                        moveTo(dest + "/" + order[into] + "/x/state", dest + "/" + order[1 - into] + "/x/state");
                    return;
                }
                if (c.move == Move::NameToName) {
                    if (std::strcmp(name, "state") == 0 || std::strcmp(name, "later") == 0)
                        moveTo(x + "/" + name, x + (std::strcmp(name, "state") == 0 ? "/later" : "/state"));
                    return;
                }
                if (name != first && name != other)
                    return;
                // The walk's own look-ups of the two, left alone.
                if (c.second && ++lookUps <= 2)
                    return;
                if (c.second && !removed)
                    removed = QFile::remove(second);
                if (itemAt(dest + "/" + QFile::decodeName(name)).ino != linksFolder
                    && ::renameat2(AT_FDCWD, QFile::encodeName(dest + "/" + order[0]).constData(), AT_FDCWD,
                                   QFile::encodeName(dest + "/" + order[1]).constData(), RENAME_EXCHANGE)
                           == 0)
                    ++swaps;
            };
            ASSERT_TRUE(dravio::test::WithEachOpen([&] { given = held.GiveMade(before); }, lookUp));
            if (c.move == Move::Folders)
                EXPECT_GT(swaps, 0);
            else
                EXPECT_GE(moves, 2);   // once in the walk, at least once as it looks again
            EXPECT_EQ(removed, c.second);
            const Item is = itemAt(elsewhere + "/shared");
            EXPECT_EQ(is.uid, 0u);
            EXPECT_EQ(is.mode, 0666u);
            EXPECT_EQ(given.entries, 0);
            EXPECT_EQ(given.problem.toStdString(),
                      (firstFound + " stays root's: it has names outside " + dest + ".").toStdString());
        }
    }
}

// The account links a file of root's into three folders of its own in the
// folder, so that every name the file has lies there while the hand-over
// walks.  Once the walk has counted the three, it moves one of the folders
// out (the file now has a name outside, its link count unchanged), and
// moves another from path to path whenever the hand-over looks a folder
// up again, so that each look-up by the path of a name counted finds the
// file.  A folder moved whole makes no event in the folders watched: what
// tells is that the folder reached again by a path is not the very folder
// whose name was counted.  The file stays root's.
TEST_F(RootOwnFolders, AFolderMovedFromPathToPathIsNotTheFolderWhoseNameWasCounted)
{
    QStringList fileSystems;
    ASSERT_NO_FATAL_FAILURE(eachFileSystem(&fileSystems));
    const QStringList folders = {"one", "two", "three"};
    for (const QString &fs : fileSystems) {
        SCOPED_TRACE(fs.toStdString());
        const QString dest = fs + "/dest", elsewhere = fs + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        for (const QString &folder : QStringList{dest, dest + "/one", dest + "/two", dest + "/three"}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account.uid, account.gid), 0);
        }
        const quint64 one = itemAt(dest + "/one").ino;
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
        // Another process of root's makes the file, and lets go of its own
        // name once the account has linked it.
        ASSERT_TRUE(anyoneWrites(elsewhere + "/shared"));
        asPlain("for f in one two three; do ln \"$1\" \"$2/$f/state\" || exit; done", {elsewhere + "/shared", dest});
        ASSERT_TRUE(QFile::remove(elsewhere + "/shared"));

        int lookUps = 0, moves = 0;
        bool out = false;
        const auto move = [](const QString &from, const QString &to) {
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        const auto lookUp = [&](const char *name) {
            const QString looked = QFile::decodeName(name);
            // The walk's own look-ups of the three, left alone.
            if (!folders.contains(looked) || ++lookUps <= 3)
                return;
            if (!out)
                out = move(dest + "/three", elsewhere + "/three");
            // "one" goes to whichever of its place and "three" is looked up.
            if (looked != "two" && itemAt(dest + "/" + looked).ino != one
                && move(dest + (looked == "one" ? "/three" : "/one"), dest + "/" + looked))
                ++moves;
        };
        Ingest::Given given;
        ASSERT_TRUE(dravio::test::WithEachOpen([&] { given = held.GiveMade(before); }, lookUp));
        ASSERT_TRUE(out);
        EXPECT_GE(moves, 1);
        const Item is = itemAt(elsewhere + "/three/state");
        EXPECT_EQ(is.uid, 0u);
        EXPECT_EQ(is.mode, 0666u);
        EXPECT_EQ(given.entries, 0);
        EXPECT_TRUE(given.problem.startsWith(dest + "/")
                    && given.problem.endsWith("/state stays root's: it has names outside " + dest + "."))
            << given.problem.toStdString();
    }
}

// The account (in a thread of the test's that takes its ids for file
// access) puts a file of root's from before the run in place of one the
// run made, at the very moment the hand-over opens or gives that name: in
// its own folder, and in a folder of root's that the run made open to
// everyone or to the account's group (as a tape may carry one).  The file
// from before stays root's.  In a folder of root's alone it cannot: the
// folder is given only once what lies in it has been.
TEST_F(RootOwnFolders, AFileSwappedInAsItIsGivenStaysRoots)
{
    const struct {
        const char *what;
        const char *folder;   // where the run's file lies, below the account's folder
        mode_t mode;          // that folder's, made by the run
    } cases[] = {
        {"the account's folder", "", 0},
        {"a folder of root's open to everyone", "/open", 0777},
        {"a folder of root's that the account's group may write into", "/shared", 0775},
        {"a folder of root's alone", "/closed", 0755},
    };
    const auto asAccount = [this](const std::function<bool()> &act) {
        ::syscall(SYS_setfsgid, account.gid);
        ::syscall(SYS_setfsuid, account.uid);
        const bool done = act();
        ::syscall(SYS_setfsuid, 0);
        ::syscall(SYS_setfsgid, 0);
        return done;
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dest = base.filePath(QString("dest %1").arg(++round));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
        ASSERT_TRUE(writeFile(dest + "/old", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
        const QString folder = dest + c.folder;
        if (c.mode) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, account.gid), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        }
        ASSERT_TRUE(writeFile(folder + "/made", "made\n", QFile::ReadOwner | QFile::WriteOwner));
        const quint64 old = itemAt(dest + "/old").ino;
        bool tried = false, swapped = false;
        Ingest::Given given;
        ASSERT_TRUE(dravio::test::WithEachCall([&] { given = held.GiveMade(before); }, {SYS_openat, SYS_fchownat},
                                               [&](long, const char *name) {
                                                   if (tried || std::strcmp(name, "made") != 0)
                                                       return 0;
                                                   tried = true;
                                                   swapped = asAccount([&] {
                                                       return ::rename(QFile::encodeName(dest + "/old").constData(),
                                                                       QFile::encodeName(folder + "/made").constData())
                                                              == 0;
                                                   });
                                                   return 0;
                                               }));
        ASSERT_TRUE(tried);
        EXPECT_EQ(swapped, c.mode != 0755);
        EXPECT_EQ(itemAt(swapped ? folder + "/made" : dest + "/old").ino, old);
        EXPECT_EQ(itemAt(swapped ? folder + "/made" : dest + "/old").uid, 0u);
        if (!swapped) {
            EXPECT_EQ(itemAt(folder + "/made").uid, account.uid);
        }
        // The folder the run made, and what it made where it was not swapped.
        EXPECT_EQ(given.entries, (c.mode ? 1 : 0) + (swapped ? 0 : 1));
        EXPECT_TRUE(given.problem.isEmpty()) << given.problem.toStdString();
    }
}

// While the hand-over walks a folder of root's alone, the folder is given
// to the account (as the application's end, let in by the hand-over's
// pace, gives away what root made, all at once), at the moment the
// hand-over first opens an item there; from then on the account may change
// it, and puts a file of root's from before the run in place of the next
// item the hand-over opens there, whichever of its threads opens it.  That
// file stays root's.
TEST_F(RootOwnFolders, AFolderGivenAwayWhileItIsWalkedIsTheAccounts)
{
    const QString dest = base.filePath("dest"), closed = dest + "/closed";
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    ASSERT_TRUE(writeFile(dest + "/old", "root's, there before\n", QFile::ReadOwner | QFile::WriteOwner));
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
    ASSERT_TRUE(QDir().mkpath(closed));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(writeFile(closed + QString("/%1").arg(i), "made\n", QFile::ReadOwner | QFile::WriteOwner));
    const quint64 old = itemAt(dest + "/old").ino;
    bool givenAway = false, tried = false, swapped = false;
    QString swappedAt;
    Ingest::Given given;
    ASSERT_TRUE(dravio::test::WithEachCall(
        [&] { given = held.GiveMade(before); }, {SYS_openat, SYS_fchownat}, [&](long, const char *name) {
            bool number = false;
            QString(name).toInt(&number);
            if (tried || !number)
                return 0;
            if (!givenAway) {
                givenAway = ::chown(QFile::encodeName(closed).constData(), account.uid, account.gid) == 0;
                return 0;
            }
            tried = true;
            swappedAt = closed + "/" + name;
            ::syscall(SYS_setfsgid, account.gid);
            ::syscall(SYS_setfsuid, account.uid);
            swapped = ::rename(QFile::encodeName(dest + "/old").constData(), QFile::encodeName(swappedAt).constData())
                      == 0;
            ::syscall(SYS_setfsuid, 0);
            ::syscall(SYS_setfsgid, 0);
            return 0;
        }));
    ASSERT_TRUE(givenAway);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(itemAt(swappedAt).ino, old);
    EXPECT_EQ(itemAt(swappedAt).uid, 0u);
    EXPECT_TRUE(given.problem.isEmpty()) << given.problem.toStdString();
}

// What the hand-over's threads meet is said as the walk itself would say
// it, and everything else is given: an item that cannot be opened names
// its folder, with the reason; a folder that root puts in place of a file
// just as it is opened is named, and not entered (what lies in it stays as
// it is).  Where two folders hold such an item, what is said is the first
// in the walk's order (the order in which the folder's listing names
// them), whichever thread met which first.
TEST_F(RootOwnFolders, WhatTheHandOversThreadsMeetIsSaid)
{
    const QString ioError = QString::fromLocal8Bit(std::strerror(EIO));
    const std::string open = descriptorsOpen();
    const struct {
        const char *what;
        QStringList folders;   // each with 200 files the run made, "clip 150" among them
        bool replace;          // else "clip 150" cannot be opened
    } cases[] = {
        {"an item that cannot be opened", {"clips"}, false},
        {"a folder put in place of a file", {"clips"}, true},
        {"in two folders", {"a", "b"}, false},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dest = base.filePath(QString("dest %1").arg(++round));
        const QString moved = base.filePath(QString("moved %1").arg(round));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
        for (const QString &folder : c.folders) {
            ASSERT_TRUE(QDir().mkpath(dest + "/" + folder));
            for (int i = 0; i < 200; ++i)
                ASSERT_TRUE(writeFile(dest + "/" + folder + QString("/clip %1").arg(i), "made\n",
                                      QFile::ReadOwner | QFile::WriteOwner));
        }
        ASSERT_TRUE(QDir().mkpath(moved));
        ASSERT_TRUE(writeFile(moved + "/inside", "root's\n", QFile::ReadOwner | QFile::WriteOwner));
        const QString replaced = dest + "/" + c.folders.front() + "/clip 150";
        bool met = false;
        Ingest::Given given;
        ASSERT_TRUE(dravio::test::WithEachCall([&] { given = held.GiveMade(before); }, {SYS_openat},
                                               [&](long, const char *name) {
                                                   if (std::strcmp(name, "clip 150") != 0)
                                                       return 0;
                                                   met = true;
                                                   if (!c.replace)
                                                       return EIO;
                                                   const QByteArray at = QFile::encodeName(replaced);
                                                   if (::unlink(at.constData()) != 0
                                                       || ::rename(QFile::encodeName(moved).constData(), at.constData()) != 0)
                                                       return EINVAL;
                                                   return 0;
                                               }));
        ASSERT_TRUE(met);
        // The walk lists a folder as the folder's listing names its items.
        QString first = c.folders.front();
        if (c.folders.size() > 1) {
            QDir listing(dest);
            const QStringList order = listing.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            ASSERT_EQ(order.size(), 2);
            first = order.front();
        }
        if (c.replace) {
            EXPECT_EQ(given.problem.toStdString(),
                      (replaced + " was replaced by a folder while it was given: what lies in that folder stays as it is.")
                          .toStdString());
            EXPECT_EQ(itemAt(replaced).uid, 0u);
            EXPECT_EQ(itemAt(replaced + "/inside").uid, 0u);
        } else {
            EXPECT_EQ(given.problem.toStdString(),
                      ("The folder " + dest + "/" + first + " cannot be read: " + ioError + ".").toStdString());
        }
        // All else, the folders too: each folder's "clip 150" is not given.
        EXPECT_EQ(given.entries, qint64(c.folders.size()) * 200);
        for (const QString &folder : c.folders) {
            EXPECT_EQ(itemAt(dest + "/" + folder).uid, account.uid);
            for (int i : {0, 149, 151, 199})
                EXPECT_EQ(itemAt(dest + "/" + folder + QString("/clip %1").arg(i)).uid, account.uid);
        }
    }
    EXPECT_EQ(descriptorsOpen(), open);
}

// On btrfs one mount shows a device for each subvolume, and each
// subvolume numbers its inodes afresh.  A file of root's that the account
// linked in from outside the folder, and a file the run made in a
// subvolume with two names there, of the same inode number: the names of
// the one are not the names of the other, and the first stays root's.
TEST_F(RootOwnFolders, NamesOfTwoFilesOfOneInodeNumberOnTwoDevicesAreNotOneFilesNames)
{
    if (QStandardPaths::findExecutable("mkfs.btrfs", {"/usr/sbin", "/sbin"}).isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "mkfs.btrfs (btrfs-progs) is not installed";
    const QString fs = base.filePath("btrfs");
    ASSERT_TRUE(QDir().mkpath(fs));
    volume = std::make_unique<dravio::test::LoopVolume>(base.filePath("btrfs.img"), fs, QStringList{"-q", "-M"},
                                                        "btrfs");
    ASSERT_TRUE(volume->Mounted()) << volume->Problem().toStdString();
    const QString dest = fs + "/dest", elsewhere = fs + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(elsewhere));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    Ingest::Given given;
    {
        Ingest::RootMade made(held);
        ASSERT_TRUE(anyoneWrites(elsewhere + "/shared"));
        asPlain("ln \"$1\" \"$2\"", {elsewhere + "/shared", dest + "/shared"});
        // The run makes a subvolume, and in it the file of the same number.
        const int destFd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(destFd, 0);
        btrfs_ioctl_vol_args args {};
        std::strcpy(args.name, "sub");
        const int made_ = ::ioctl(destFd, BTRFS_IOC_SUBVOL_CREATE, &args);
        ::close(destFd);
        ASSERT_EQ(made_, 0) << std::strerror(errno);
        // btrfs numbers a subvolume's inodes one after the other, and
        // never again.
        const quint64 number = itemAt(elsewhere + "/shared").ino;
        const QString pair = dest + "/sub/pair";
        ASSERT_TRUE(writeFile(pair, "made\n", QFile::ReadOwner | QFile::WriteOwner));
        while (itemAt(pair).ino < number) {
            ASSERT_TRUE(QFile::remove(pair));
            ASSERT_TRUE(writeFile(pair, "made\n", QFile::ReadOwner | QFile::WriteOwner));
        }
        ASSERT_EQ(itemAt(pair).ino, number);
        ASSERT_EQ(::link(QFile::encodeName(dest + "/sub/pair").constData(),
                         QFile::encodeName(dest + "/sub/pair, linked").constData()),
                  0);
        ASSERT_NE(itemAt(dest + "/sub").ino, itemAt(dest).ino);
        given = made.Hand();
    }
    for (const QString &file : {elsewhere + "/shared", dest + "/shared"}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(itemAt(file).uid, 0u);
    }
    for (const char *made : {"/sub", "/sub/pair", "/sub/pair, linked"}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(itemAt(dest + made).uid, account.uid);
    }
    EXPECT_EQ(given.entries, 3);
    EXPECT_EQ(given.problem, dest + "/shared stays root's: it has names outside " + dest + ".");
}

// Where the owner of a folder on the way to a link cannot be told (the
// kernel answers fstat with an error), the link is not followed, and the
// refusal says so, naming nobody as the owner.
TEST_F(RootOwnFolders, ALinkInAFolderWhoseOwnerCannotBeToldIsNotFollowed)
{
    const QString links = base.filePath("links"), target = base.filePath("target");
    ASSERT_TRUE(QDir().mkpath(links) && QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, links + "/link"));
    ASSERT_TRUE(Ingest::HoldFolder(links + "/link", true).IsHeld());
    bool opened = false;
    int examined = 0;
    Ingest::HeldFolder held;
    ASSERT_TRUE(dravio::test::WithEachCall([&] { held = Ingest::HoldFolder(links + "/link", true); },
                                           {SYS_openat, SYS_newfstatat}, [&](long call, const char *name) {
                                               if (call == SYS_openat) {
                                                   opened = opened || std::strcmp(name, "link") == 0;
                                                   return 0;
                                               }
                                               // The link itself is examined, then the folders on its way.
                                               return opened && ++examined > 1 ? EIO : 0;
                                           }));
    EXPECT_GT(examined, 1);
    EXPECT_FALSE(held.IsHeld());
    EXPECT_EQ(held.Problem().toStdString(), ("It passes through the link " + links
                                             + "/link, which lies in the folder /, whose owner cannot be told: "
                                             + QString::fromLocal8Bit(std::strerror(EIO)) + ".")
                                                .toStdString());
}

// The largest resident size the process reaches while work runs, above
// its size when work begins (the kernel's high-water mark, set back to the
// size of the moment first).
qint64 residentGrowth(const std::function<void()> &work)
{
    const auto kilobytes = [](const char *field) {
        const QByteArray status = readAll("/proc/self/status");
        const qsizetype at = status.indexOf(field);
        return at < 0 ? -1 : status.mid(at + qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    };
    QFile reset("/proc/self/clear_refs");
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const qint64 start = kilobytes("VmRSS:");
    work();
    return (kilobytes("VmHWM:") - start) * 1024;
}

// A tree many thousand folders deep: what the walk that holds it and the
// hand-over's walk keep grows with its depth no faster than its path does
// (measured as the largest resident size, whatever the machine's speed),
// and all that root made there is given.
TEST_F(RootOwnFolders, ADeepTreeIsWalkedInMemoryOfItsDepth)
{
    const int depth = 2500;
    const std::string level(40, 'd');
    rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit saved = files;
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    ASSERT_GE(files.rlim_cur, rlim_t(depth + 512)) << "the descriptor limit is too low";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    const QString dest = base.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
    // The run: each folder made inside the last (no path that long is
    // given to the kernel whole), each held to be removed again.
    QString deepest = dest;
    std::vector<int> levels {::open(QFile::encodeName(dest).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const auto removeAll = [&] {
        ::unlinkat(levels.back(), "made", 0);
        while (levels.size() > 1) {
            ::close(levels.back());
            levels.pop_back();
            ::unlinkat(levels.back(), level.c_str(), AT_REMOVEDIR);
        }
        ::close(levels.back());
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
    for (int i = 0; i < depth && levels.back() >= 0; ++i) {
        if (::mkdirat(levels.back(), level.c_str(), 0755) == 0)
            levels.push_back(::openat(levels.back(), level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        deepest += "/" + QString::fromStdString(level);
    }
    const int file = ::openat(levels.back(), "made", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ::close(file);
    if (file < 0 || int(levels.size()) != depth + 1) {
        removeAll();
        FAIL() << "the tree was not made";
    }

    Ingest::HeldFolder deep;
    Ingest::Given given;
    const qint64 holding = residentGrowth([&] { deep = Ingest::HoldFolder(deepest, true); });
    const qint64 giving = residentGrowth([&] { given = held.GiveMade(before); });
    struct stat st {};
    const int found = deep.IsHeld() ? ::fstatat(deep.Fd(), "made", &st, AT_SYMLINK_NOFOLLOW) : -1;
    deep = Ingest::HeldFolder();
    removeAll();
    EXPECT_EQ(found, 0) << deep.Problem().toStdString();
    // The path itself takes 200 KB; each level's path kept would take 250 MB.
    EXPECT_GE(holding, 0);
    EXPECT_LT(holding, 16 << 20);
    EXPECT_GE(giving, 0);
    EXPECT_LT(giving, 16 << 20);
    EXPECT_TRUE(given.problem.isEmpty()) << given.problem.toStdString();
    EXPECT_EQ(given.entries, depth + 1);
    EXPECT_EQ(st.st_uid, account.uid);
}

// A folder made inside a held one, for the run to write into: made by the
// owner of the folder it is made in, with its group, and held (in root's
// own folder, or run as the account itself, made directly); where
// something else stands at its name, the name is not one folder's name,
// the folder it is to be made in is not held, or its maker cannot be
// awaited (the application started with SIGCHLD ignored, so that its
// children leave no status), started, or rid of root's groups, nothing is
// made and nothing held, with the reason.
TEST_F(RootOwnFolders, ASubfolderIsHeldOnlyWhenItIsSurelyThere)
{
    const QString dest = base.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    ASSERT_TRUE(writeFile(dest + "/a file", "file\n", QFile::ReadOwner | QFile::WriteOwner));
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();

    const Ingest::HeldFolder made = held.Subfolder("made");
    EXPECT_TRUE(made.IsHeld()) << made.Problem().toStdString();
    EXPECT_EQ(itemAt(dest + "/made").uid, account.uid);
    EXPECT_EQ(itemAt(dest + "/made").gid, account.gid);
    const Ingest::HeldFolder file = held.Subfolder("a file");
    EXPECT_FALSE(file.IsHeld());
    EXPECT_EQ(file.Problem().toStdString(), (dest + "/a file is not a folder.").toStdString());
    // The folder holds what was made in it, not the other way round, and
    // nothing that is not held; no descriptor stays open.
    const std::string open = descriptorsOpen();
    EXPECT_TRUE(held.Holds(made));
    EXPECT_FALSE(made.Holds(held));
    EXPECT_FALSE(held.Holds(file));
    EXPECT_EQ(descriptorsOpen(), open);

    // A name that is not one name of a folder inside this one (the caller
    // takes it from a volume's name): refused, and nothing is made.  A
    // folder that is not held gives its own reason.
    ASSERT_TRUE(QDir().mkpath(dest + "/a"));
    const QStringList listed = QDir(dest).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    const Ingest::HeldFolder missing = Ingest::HoldFolder(dest + "/missing", true);
    ASSERT_FALSE(missing.IsHeld());
    for (const QString &name : {QString(), QString("a/b"), QString("."), QString(".."), QString("made")}) {
        SCOPED_TRACE(name.toStdString());
        if (name != "made") {
            const Ingest::HeldFolder refused = held.Subfolder(name);
            EXPECT_FALSE(refused.IsHeld());
            EXPECT_EQ(refused.Problem().toStdString(), ("\"" + name + "\" cannot name a folder.").toStdString());
        }
        const Ingest::HeldFolder inMissing = missing.Subfolder(name);
        EXPECT_FALSE(inMissing.IsHeld());
        EXPECT_EQ(inMissing.Problem().toStdString(), missing.Problem().toStdString());
    }
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), listed);
    EXPECT_FALSE(QFileInfo::exists(dest + "/a/b"));
    EXPECT_FALSE(QFileInfo::exists(dest + "/missing"));

    // The application run by the account itself (its effective ids) makes
    // the folder itself.
    ASSERT_EQ(::setegid(account.gid), 0);
    ASSERT_EQ(::seteuid(account.uid), 0);
    const Ingest::HeldFolder itself = held.Subfolder("itself");
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_TRUE(itself.IsHeld()) << itself.Problem().toStdString();
    EXPECT_EQ(itemAt(dest + "/itself").uid, account.uid);

    // With no child's status to await, nothing is made in someone else's
    // folder; in a folder of root's, root makes it itself, awaiting none.
    const QString rootsOwn = base.filePath("root's own");
    ASSERT_TRUE(QDir().mkpath(rootsOwn));
    const Ingest::HeldFolder rootsHeld = Ingest::HoldFolder(rootsOwn, true);
    ASSERT_TRUE(rootsHeld.IsHeld()) << rootsHeld.Problem().toStdString();
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    const Ingest::HeldFolder unawaited = held.Subfolder("unawaited");
    const Ingest::HeldFolder rootsMade = rootsHeld.Subfolder("unawaited");
    ::sigaction(SIGCHLD, &before, nullptr);
    EXPECT_FALSE(unawaited.IsHeld());
    EXPECT_EQ(unawaited.Problem().toStdString(),
              ("The folder " + dest + "/unawaited could not be made: " + QString::fromLocal8Bit(std::strerror(ECHILD))
               + ".")
                  .toStdString());
    EXPECT_TRUE(rootsMade.IsHeld()) << rootsMade.Problem().toStdString();
    EXPECT_EQ(itemAt(rootsOwn + "/unawaited").uid, 0u);

    // The kernel refuses the maker's start, or the maker's giving up of
    // root's supplementary groups.
    const struct {
        const char *name;
        long call;
        int error;
    } refusals[] = {
        {"unstarted", SYS_clone, EAGAIN},
        {"ungrouped", SYS_setgroups, EPERM},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        Ingest::HeldFolder refused;
        bool filtered = false;
        std::thread thread([&] {
            filtered = dravio::test::RefuseSystemCall(r.call, r.error);
            if (filtered)
                refused = held.Subfolder(r.name);
        });
        thread.join();
        ASSERT_TRUE(filtered);
        EXPECT_FALSE(refused.IsHeld());
        EXPECT_EQ(refused.Problem().toStdString(), ("The folder " + dest + "/" + r.name + " could not be made: "
                                                    + QString::fromLocal8Bit(std::strerror(r.error)) + ".")
                                                       .toStdString());
        EXPECT_FALSE(QFileInfo::exists(dest + "/" + r.name));
    }
}

// What the walks of a run's hand-over meet on the way: a file of root's
// made while what was there is noted counts as there before (born after
// the run began, where births are stamped), also once the account has
// linked it to a second name in its folder; a folder that
// cannot be read is named as what stays; a file with several names is
// given only as it is when given, not as it was when its names were found
// (given to someone else meanwhile, or its names reached only through a
// mount put on their folder: the same folder bound onto itself), and only
// when it is known that none of its names moved meanwhile: not when their
// folder cannot be watched (the kernel has no watch to spare, or no
// watching at all), nor when
// more happened there than the watch's queue holds.  No descriptor stays
// open.
TEST_F(RootOwnFolders, TheHandOverJudgesEachItemAsItIsWhenItGivesIt)
{
    const auto descriptors = [] { return dravio::test::OpenDescriptors().join(' ').toStdString(); };
    // What happens to the file with two names while the hand-over walks.
    enum Meanwhile { Nothing, GivenAway, Mounted, Unwatched, NoWatcher, Crowded };
    const struct {
        const char *what;
        bool meanwhileNoted;   // a file of root's made while the note is taken
        bool locked;           // a folder of someone else's that root may not read
        Meanwhile whileGiving;
        uid_t pair;            // the owner of the file with two names afterwards
    } cases[] = {
        {"as made", false, false, Nothing, account.uid},
        {"a file made while noting", true, false, Nothing, account.uid},
        {"a folder root may not read", false, true, Nothing, account.uid},
        {"given to someone else meanwhile", false, false, GivenAway, 65534},
        {"a mount put on the folder of its names", false, false, Mounted, 0},
        {"no watch to spare", false, false, Unwatched, 0},
        {"no watching at all", false, false, NoWatcher, 0},
        {"more made and removed beside its names than a watch holds", false, false, Crowded, 0},
    };
    // As many events as a watch's queue holds, and one more.
    const int queued = readAll("/proc/sys/fs/inotify/max_queued_events").trimmed().toInt() + 1;
    ASSERT_GT(queued, 1);
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dest = base.filePath(QString("dest %1").arg(++round));
        QStringList order;
        ASSERT_NO_FATAL_FAILURE(threeFoldersInWalkOrder(dest, &order));
        if (c.locked) {
            ASSERT_TRUE(QDir().mkpath(dest + "/locked"));
            ASSERT_EQ(::chown(QFile::encodeName(dest + "/locked").constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(dest + "/locked").constData(), 0700), 0);
        }
        const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
        ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
        bool noted = false;
        const Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held), [&] {
            if (c.meanwhileNoted && !noted)
                noted = anyoneWrites(order[2] + "/meanwhile");
        });
        EXPECT_EQ(noted, c.meanwhileNoted);
        if (c.meanwhileNoted)
            asPlain("ln \"$1\" \"$2\"", {order[2] + "/meanwhile", order[2] + "/meanwhile, linked"});
        // The run: a file with two names in the folder walked first.
        ASSERT_TRUE(writeFile(order[0] + "/one", "made\n", QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_EQ(::link(QFile::encodeName(order[0] + "/one").constData(),
                         QFile::encodeName(order[0] + "/two").constData()),
                  0);
        ASSERT_TRUE(writeFile(order[2] + "/made", "made\n", QFile::ReadOwner | QFile::WriteOwner));

        const QByteArray folder = QFile::encodeName(order[0]);
        const std::string open = descriptors();
        bool changed = false;
        Ingest::Given given;
        {
            // Root without its power to read and search any folder.
            std::optional<dravio::test::WithoutCapabilities> without;
            if (c.locked) {
                without.emplace(std::initializer_list<int>{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
                ASSERT_TRUE(without->Dropped());
            }
            const auto give = [&] {
                given = held.GiveMade(before, [&] {
                    if (changed || c.whileGiving == Nothing || c.whileGiving == Unwatched || c.whileGiving == NoWatcher
                        || c.whileGiving == Crowded)
                        return;
                    changed = c.whileGiving == GivenAway
                                  ? ::chown((folder + "/one").constData(), 65534, 65534) == 0
                                  : ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) == 0;
                });
            };
            if (c.whileGiving == Unwatched || c.whileGiving == NoWatcher) {
                // As when the watches the kernel allows are all taken, or
                // the watching instances.
                std::thread([&] {
                    changed = c.whileGiving == Unwatched
                                  ? dravio::test::RefuseSystemCall(SYS_inotify_add_watch, ENOSPC)
                                  : dravio::test::RefuseSystemCall(SYS_inotify_init1, EMFILE);
                    if (changed)
                        give();
                }).join();
            } else if (c.whileGiving == Crowded) {
                // Once the names are watched: as the hand-over looks their
                // folder up again, before it gives the file (the walk's own
                // look-up is the first).
                const QByteArray base = QFile::encodeName(QFileInfo(order[0]).fileName());
                int lookUps = 0;
                ASSERT_TRUE(dravio::test::WithEachOpen(give, [&](const char *name) {
                    if (changed || name != base || ++lookUps < 2)
                        return;
                    // Made and removed in turn: each event differs from the last.
                    const QByteArray noise = folder + "/noise";
                    changed = true;
                    for (int i = 0; changed && i < queued; i += 2) {
                        const int fd = ::open(noise.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                        changed = fd >= 0 && ::close(fd) == 0 && ::unlink(noise.constData()) == 0;
                    }
                }));
            } else {
                give();
            }
        }
        EXPECT_EQ(changed, c.whileGiving != Nothing);
        EXPECT_EQ(descriptors(), open);
        if (c.whileGiving == Mounted)
            ::umount2(folder.constData(), MNT_DETACH);

        EXPECT_EQ(itemAt(order[0] + "/one").uid, c.pair);
        EXPECT_EQ(itemAt(order[2] + "/made").uid, account.uid);
        if (c.meanwhileNoted) {
            EXPECT_EQ(itemAt(order[2] + "/meanwhile").uid, 0u);
            EXPECT_EQ(itemAt(order[2] + "/meanwhile, linked").uid, 0u);
        }
        EXPECT_EQ(given.entries, c.pair == account.uid ? 3 : 1);
        if (c.whileGiving == Unwatched || c.whileGiving == NoWatcher || c.whileGiving == Crowded) {
            const QString stays = " stays root's: it has names outside " + dest + ".";
            EXPECT_TRUE(given.problem == order[0] + "/one" + stays || given.problem == order[0] + "/two" + stays)
                << given.problem.toStdString();
        }
        if (c.locked) {
            EXPECT_EQ(given.problem.toStdString(),
                      ("The folder " + dest + "/locked cannot be read: " + QString::fromLocal8Bit(std::strerror(EACCES))
                       + ".")
                          .toStdString());
        }
    }

    // A folder that cannot be examined (the kernel answers statx with an
    // error): nothing is noted, and no descriptor stays open.
    const QString unexamined = base.filePath("unexamined");
    ASSERT_TRUE(QDir().mkpath(unexamined));
    const Ingest::HeldFolder held = Ingest::HoldFolder(unexamined, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const std::string open = descriptors();
    Ingest::Before before;
    bool refused = false;
    std::thread([&] {
        refused = dravio::test::RefuseSystemCall(SYS_statx, EIO);
        if (refused)
            before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
    }).join();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(before.noted);
    EXPECT_EQ(descriptors(), open);
}

// What a hand-over says, and when it gives nothing.  The log names what was
// given and what stays root's; a second hand-over gives nothing, nor one
// in a folder that is not held.  Asked of the folder itself: one not held
// gives its own reason; nothing is given where the heirs are root, nor by
// the application run as the account, and otherwise only where what was
// there before was noted; a folder that cannot be read, or listed for want
// of a descriptor, is named; a file of root's born in an earlier second
// than the run began is not given, whatever its nanoseconds.
TEST_F(RootOwnFolders, AHandOverSaysWhatItGaveAndWhatStays)
{
    const QString dest = base.filePath("dest"), elsewhere = base.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(elsewhere));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), account.uid, account.gid), 0);
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const Ingest::HeldFolder missing = Ingest::HoldFolder(dest + "/missing", true);
    ASSERT_FALSE(missing.IsHeld());
    const auto made = [](const QString &file) {
        return writeFile(file, "made\n", QFile::ReadOwner | QFile::WriteOwner);
    };

    dravio::test::ClearLog();
    Ingest::Given given, again, inMissing;
    {
        Ingest::RootMade run(held);
        Ingest::RootMade none(missing);
        ASSERT_TRUE(made(dest + "/made") && made(elsewhere + "/shared"));
        ASSERT_EQ(::link(QFile::encodeName(elsewhere + "/shared").constData(),
                         QFile::encodeName(dest + "/shared").constData()),
                  0);
        given = run.Hand();
        ASSERT_TRUE(made(dest + "/later"));
        again = run.Hand();
        inMissing = none.Hand();
    }
    const QString log = dravio::test::Log();
    Debug::SetDebugEnabled(false);
    EXPECT_EQ(given.entries, 1);
    EXPECT_EQ(given.problem, dest + "/shared stays root's: it has names outside " + dest + ".");
    EXPECT_TRUE(log.contains("Ingest.RootMade: 1 items that root made in " + dest + " given to " + plain.name
                             + " (links: " + plain.name + ")"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Ingest.RootMade: " + given.problem)) << log.toStdString();
    EXPECT_EQ(log.count("Ingest.RootMade: "), 2) << log.toStdString();
    EXPECT_EQ(itemAt(dest + "/made").uid, account.uid);
    EXPECT_EQ(itemAt(dest + "/later").uid, 0u);
    for (const Ingest::Given &nothing : {again, inMissing}) {
        EXPECT_EQ(nothing.entries, 0);
        EXPECT_EQ(nothing.problem.toStdString(), "");
    }

    const QString notNoted = "What root made in " + dest + " stays root's: what was there before was not noted.";
    const struct {
        const char *what;
        Ingest::Heir owner, linkOwner;
        bool asAccount;
        QString problem;
    } unnoted[] = {
        {"heirs root", {0, 0}, {0, 0}, false, ""},
        {"files to the account, links to root", account, {0, 0}, false, notNoted},
        {"files to root, links to nobody", {0, 0}, {65534, 65534}, false, notNoted},
        {"run as the account", account, account, true, ""},
    };
    for (const auto &c : unnoted) {
        SCOPED_TRACE(c.what);
        Ingest::Before before;
        before.owner = c.owner;
        before.linkOwner = c.linkOwner;
        if (c.asAccount) {
            ASSERT_EQ(::setegid(account.gid), 0);
            ASSERT_EQ(::seteuid(account.uid), 0);
        }
        const Ingest::Given g = held.GiveMade(before);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        EXPECT_EQ(g.entries, 0);
        EXPECT_EQ(g.problem.toStdString(), c.problem.toStdString());
    }
    const Ingest::Given notHeld = missing.GiveMade(missing.NoteBefore(account, account));
    EXPECT_EQ(notHeld.problem.toStdString(), missing.Problem().toStdString());

    // The folder itself unreadable to root without its power to read any
    // folder; no descriptor left to list it with.
    Ingest::Before before = held.NoteBefore(Ingest::FolderHeir(held), Ingest::LinkHeir(held));
    ASSERT_TRUE(before.noted);
    ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0700), 0);
    Ingest::Given unreadable, unlisted;
    {
        dravio::test::WithoutCapabilities without({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        ASSERT_TRUE(without.Dropped());
        unreadable = held.GiveMade(before);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0755), 0);
    {
        DescriptorsTaken allButOne(1);
        ASSERT_TRUE(allButOne.taken);
        unlisted = held.GiveMade(before);
    }
    for (const auto &[g, error] : {std::pair{unreadable, EACCES}, std::pair{unlisted, EMFILE}}) {
        EXPECT_EQ(g.problem.toStdString(),
                  ("The folder " + dest + " cannot be read: " + QString::fromLocal8Bit(std::strerror(error)) + ".")
                      .toStdString());
    }

    ASSERT_TRUE(made(dest + "/born before"));
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(dest + "/born before").constData(), 0, STATX_BTIME, &st), 0);
    if (st.stx_mask & STATX_BTIME) {
        before.since = {time_t(st.stx_btime.tv_sec + 1), 0};
        const Ingest::Given g = held.GiveMade(before);
        EXPECT_EQ(g.entries, 0);
        EXPECT_EQ(itemAt(dest + "/born before").uid, 0u);
    }
}

// Run by an ordinary user, root's walk (the archiver under sudo) follows
// root's links in root's folders alone: not the user's own links (its disk
// copies write the links of others' data as the user), nor root's links in
// the user's folders (its archiver, through sudo, writes a tape's links
// there as root).
TEST_F(RootOwnFolders, RunByAnOrdinaryUserRootsWalkFollowsOnlyRootsLinks)
{
    const passwd *pw = ::getpwnam(plain.name.toUtf8().constData());
    ASSERT_TRUE(pw);
    const QString target = base.filePath("target");
    const QString system = base.filePath("system");
    ASSERT_TRUE(QDir().mkpath(target) && QDir().mkpath(system));
    ASSERT_TRUE(QFile::link(target, system + "/run"));
    asPlain("mkdir -p mine && ln -s \"$1\" mine/own", {target});
    ASSERT_TRUE(QFile::link(target, plain.home + "/mine/roots"));

    const struct {
        QString path;
        bool followed;
    } cases[] = {{system + "/run", true}, {plain.home + "/mine/own", false}, {plain.home + "/mine/roots", false}};
    // The walk as the user: its effective ids for the time of the walk.
    ASSERT_EQ(::setegid(pw->pw_gid), 0);
    ASSERT_EQ(::seteuid(pw->pw_uid), 0);
    QList<std::pair<bool, QString>> walked;
    for (const auto &c : cases) {
        const Ingest::HeldFolder held = Ingest::HoldFolder(c.path, Ingest::RootAccess(true));
        walked.append({held.IsHeld(), held.Problem()});
    }
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    for (qsizetype i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(cases[i].path.toStdString());
        EXPECT_EQ(walked[i].first, cases[i].followed) << walked[i].second.toStdString();
    }
}

}  // namespace
