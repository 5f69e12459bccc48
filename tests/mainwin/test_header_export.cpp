// Export Tape Header: the tape's first record lands in Dravio_Header.bin on
// the Desktop; a dump that fails (an empty drive, a tape that cannot be
// read) leaves the Desktop as it was, an earlier dump included, and says
// why: an empty drive as Identify Tape says it.  A missing Desktop is made,
// where the rule of root's own folders allows it, or refused by name.
// Nothing else is left on the Desktop either way.  Run as root with
// another user's HOME, the dump is never written through what that user
// puts in place of the staging folder.
#include "MainFixture.h"
#include "core/RootEnvironment.h"
#include "PrivateMounts.h"
#include "SudoUsers.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

using namespace MainTest;

namespace {

const QString kNoTape = "Header Dump Failed\n\nNo Tape In Drive";
const QString kUnreadable = "Header Dump Failed\n\nThe header from the tape could not be read. Please try again with "
                            "a fixed bock mode setting.";

class HeaderExport : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(desktop()));
        useHome(home.path());
        // Run as root, started by an account whose home is not the test's
        // HOME (nobody's).
        savedSudoUid = qgetenv("SUDO_UID");
        hadSudoUid = qEnvironmentVariableIsSet("SUDO_UID");
        qputenv("SUDO_UID", QByteArray::number(nobodyUid()));
        // The tape tool: "header" prints the tape's first record, or fails
        // as for an empty drive when there is no tape (and as for a record
        // it cannot read when the tape says "unreadable"); "status" fails
        // as for an empty drive when there is no tape; anything else
        // passes.  Each call is noted.
        const QString tool = tools.filePath("reelcmd");
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray t = Platform::ShellQuote(tape()).toUtf8();
        f.write("#!/bin/sh\nfor a; do last=$a; done\necho \"$last\" >> " + Platform::ShellQuote(calls()).toUtf8()
                + "\nif [ \"$last\" = header ]; then\n"
                  "    if [ -f " + t + " ] && [ \"$(cat " + t + ")\" = unreadable ]; then exit 3; fi\n"
                  "    if [ -f " + t + " ]; then cat " + t + "; exit 0; fi\n"
                  "    echo 'ntape0: No medium found' >&2; exit 1\n"
                  "fi\n"
                  "if [ \"$last\" = status ] && [ ! -f " + t + " ]; then exit 2; fi\n"
                  "exit 0\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        Globals::reelcmdbin = tool;
        Globals::MyDrives = {drive(0)};
        Globals::TapeCount = 1;
    }
    void TearDown() override
    {
        qunsetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        if (hadSudoUid)
            qputenv("SUDO_UID", savedSudoUid);
        else
            qunsetenv("SUDO_UID");
        MainWindowTest::TearDown();
    }
    void useHome(const QString &path)
    {
        homePath = path;
        qputenv("HOME", path.toUtf8());
        qputenv("XDG_CONFIG_HOME", (path + "/.config").toUtf8());
    }
    QString desktop() const { return (homePath.isEmpty() ? home.path() : homePath) + "/Desktop"; }
    // Where the message says the dump was saved: in "~" as an ordinary user,
    // whose home the test's HOME is; run as root, HOME is not the home of
    // the account that started the application (SUDO_UID, set in SetUp):
    // the whole path.
    QString savedAs() const
    {
        return ::geteuid() == 0 ? QFileInfo(desktop()).absoluteFilePath() + "/Dravio_Header.bin"
                                : QStringLiteral("~/Desktop/Dravio_Header.bin");
    }
    QString tape() const { return tools.filePath("tape"); }
    QString calls() const { return tools.filePath("calls"); }
    QString dump() const { return desktop() + "/Dravio_Header.bin"; }
    void putTape(const QByteArray &record)
    {
        QFile t(tape());
        ASSERT_TRUE(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write(record);
    }
    // Presses Export Tape Header; the message it showed.
    QString exportHeader()
    {
        const qsizetype before = Dialogs::Shown().size();
        QTest::mouseClick(w->pbExportHeader(), Qt::LeftButton, Qt::NoModifier, w->pbExportHeader()->rect().center());
        EXPECT_EQ(Dialogs::Shown().size(), before + 1);
        EXPECT_TRUE(w->pbExportHeader()->isEnabled());
        return Dialogs::Shown().size() > before ? Dialogs::Shown().last() : QString();
    }
    QStringList onDesktop() const
    {
        return QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static uid_t nobodyUid()
    {
        const passwd *pw = ::getpwnam("nobody");
        return pw ? pw->pw_uid : 65534;
    }

    QTemporaryDir home, tools;
    QString homePath;
    QByteArray savedSudoUid;
    bool hadSudoUid = false;
};

// A path is named with "~" only where "~" is the home of the person who
// started the application: as an ordinary user HOME; run as root, the home
// of the account that started it (RootEnvironment::Starter: a SUDO_UID set
// by no sudo does not count), never HOME, which the start may have replaced
// by root's own, nor root's home when no starter is known.
TEST_F(HeaderExport, TheTildeIsTheStartingPersonsHome)
{
    if (::geteuid() != 0) {
        EXPECT_EQ(Platform::PersonsPath(desktop() + "/Dravio_Header.bin"), "~/Desktop/Dravio_Header.bin");
        EXPECT_EQ(Platform::PersonsPath("/elsewhere/Desktop/x"), "/elsewhere/Desktop/x");
        return;
    }
    // SetUp's SUDO_UID names nobody, but this process's parent is no sudo.
    const qint64 starter = RootEnvironment::Starter();
    const passwd *root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const QString rootHome = QDir::cleanPath(QFile::decodeName(root->pw_dir));
    QString starterHome;
    if (starter >= 0) {
        const passwd *pw = ::getpwuid(uid_t(starter));
        ASSERT_NE(pw, nullptr);
        starterHome = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    }
    const auto tilde = [&](const QString &home, const QString &path) {
        return starter >= 0 && home == starterHome && home != "/" ? "~" + path.mid(home.size()) : path;
    };
    struct Case {
        const char *who;
        QString path, shown;
    };
    std::vector<Case> cases = {
        {"HOME, not the starter's", desktop() + "/Dravio_Header.bin", QDir::cleanPath(desktop() + "/Dravio_Header.bin")},
        {"root's home", rootHome + "/Desktop/Dravio_Header.bin",
         tilde(rootHome, rootHome + "/Desktop/Dravio_Header.bin")},
    };
    if (starter >= 0) {
        cases.push_back({"the starter's home", starterHome + "/Desktop/Dravio_Header.bin",
                         tilde(starterHome, starterHome + "/Desktop/Dravio_Header.bin")});
        cases.push_back({"a folder beside the starter's home", starterHome + "x/Desktop/a", starterHome + "x/Desktop/a"});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(Platform::PersonsPath(c.path).toStdString(), c.shown.toStdString());
    }
}

TEST_F(HeaderExport, AFailedDumpLeavesTheDesktopAsItWas)
{
    const QByteArray record = "VOL1HDR001" + QByteArray(70, ' ') + QByteArray("\0\x01\xff", 3);
    const QByteArray earlier = "VOL1OLD001" + QByteArray(70, ' ');
    const struct {
        const char *what;
        QByteArray tape;   // empty: no tape in the drive
        bool earlierDump;
        QString message;   // empty: the dump completed
    } cases[] = {
        {"an empty drive", {}, false, kNoTape},
        {"an empty drive after an earlier dump", {}, true, kNoTape},
        {"a tape that cannot be read after an earlier dump", "unreadable", true, kUnreadable},
        {"a tape", record, false, {}},
        {"a tape after an earlier dump", record, true, {}},
    };
    open();
    ASSERT_TRUE(w->pbExportHeader()->isVisible());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tape());
        QFile::remove(dump());
        if (!c.tape.isEmpty())
            putTape(c.tape);
        if (c.earlierDump) {
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::WriteOnly));
            d.write(earlier);
        }
        const QString shown = exportHeader();
        if (c.message.isEmpty())
            EXPECT_EQ(shown.toStdString(), ("Header Dump Completed\n\nThe header from the tape has been read and saved in \""
                                            + savedAs() + "\"").toStdString());
        else
            EXPECT_EQ(shown.toStdString(), c.message.toStdString());
        // The new record, the earlier one untouched, or none.
        const bool any = c.message.isEmpty() || c.earlierDump;
        EXPECT_EQ(QFileInfo::exists(dump()), any);
        if (any) {
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::ReadOnly));
            EXPECT_EQ(d.readAll(), c.message.isEmpty() ? record : earlier);
        }
        // Nothing else: the staging folder went with the dump.
        EXPECT_EQ(onDesktop(), any ? QStringList{"Dravio_Header.bin"} : QStringList{}) << onDesktop().join(", ").toStdString();
    }
}

// A dump that cannot be put in place, a folder standing at its name, fails,
// naming the file and why; the folder stays as it was, and nothing else is
// left on the Desktop.
TEST_F(HeaderExport, ADumpThatCannotBePutInPlaceFails)
{
    putTape("VOL1HDR001" + QByteArray(70, ' '));
    ASSERT_TRUE(QDir().mkpath(dump() + "/kept"));
    open();
    EXPECT_EQ(exportHeader().toStdString(), ("Header Dump Failed\n\nThe header could not be saved in " + dump() + ": "
                                             + QString::fromLocal8Bit(std::strerror(EISDIR)) + ".")
                                                .toStdString());
    EXPECT_TRUE(QFileInfo(dump() + "/kept").isDir());
    EXPECT_EQ(onDesktop(), QStringList{"Dravio_Header.bin"});
}

// No Desktop folder: it is made for the dump where the rule of root's own
// folders allows it (as an ordinary user, always; as root, where every
// folder above belongs to root alone), and is gone again when the dump
// fails.  Elsewhere (and where the home is no absolute path) the dump is
// refused, naming the Desktop, before the tape is read; nothing is made.
TEST_F(HeaderExport, AMissingDesktopIsMadeOrRefusedByName)
{
    const bool root = ::geteuid() == 0;
    dravio::test::TrustedRoot trusted;
    if (root) {
        ASSERT_TRUE(trusted.isValid());
    }
    // A home only root can change (as root), and the test's own.
    const QString soundHome = root ? trusted.filePath("home") : home.filePath("own");
    // A folder anyone may write into, without the sticky bit, where every
    // folder above it is sound.
    const QString everyones = root ? trusted.filePath("open") : home.filePath("open");
    ASSERT_TRUE(QDir().mkpath(soundHome));
    const QByteArray record = "VOL1NEW001" + QByteArray(70, ' ');
    open();
    const struct {
        const char *what;
        QString home;
        bool tapeIn;
        bool made;         // the Desktop is made for the dump
        QString refusal;   // the end of the refusal, for a Desktop that cannot be made
    } cases[] = {
        {"a home of root's own, a tape", soundHome + "/a", true, true, {}},
        {"a home of root's own, an empty drive", soundHome + "/b", false, true, {}},
        {"a home below a folder all may write into", home.filePath("shared"), true, !root,
         root ? " is writable by others than root." : QString()},
        {"a home of root's below a folder all may write into", everyones + "/home", true, !root,
         root ? everyones + " is writable by others than root." : QString()},
        {"a home that is a file", home.filePath("a file"), true, false, home.filePath("a file") + " is not a folder."},
        {"a home that is no absolute path", "no home of a test here", true, false,
         "no home of a test here/Desktop is not an absolute path."},
    };
    {
        QFile f(home.filePath("a file"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(home.filePath("shared")));
    ASSERT_EQ(::chmod(QFile::encodeName(home.filePath("shared")).constData(), 01777), 0);
    ASSERT_TRUE(QDir().mkpath(everyones + "/home"));
    ASSERT_EQ(::chmod(QFile::encodeName(everyones).constData(), 0777), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useHome(c.home);
        QFile::remove(tape());
        QFile::remove(calls());
        if (c.tapeIn)
            putTape(record);
        ASSERT_FALSE(QFileInfo::exists(desktop()));
        const QString shown = exportHeader();
        if (!c.made) {
            const QString start = "Header Dump Failed\n\nThe folder " + desktop() + " does not exist and cannot be made: ";
            EXPECT_TRUE(shown.startsWith(start) && shown.endsWith(c.refusal)) << shown.toStdString();
            EXPECT_FALSE(QFileInfo::exists(desktop()));
            // The tape was not read.
            QFile log(calls());
            EXPECT_FALSE(log.open(QIODevice::ReadOnly) && log.readAll().contains("header"));
            continue;
        }
        if (!c.tapeIn) {
            // Made for the dump, and gone with it.
            EXPECT_EQ(shown.toStdString(), kNoTape.toStdString());
            EXPECT_FALSE(QFileInfo::exists(desktop()));
            continue;
        }
        EXPECT_TRUE(shown.startsWith("Header Dump Completed")) << shown.toStdString();
        QFile d(dump());
        ASSERT_TRUE(d.open(QIODevice::ReadOnly));
        EXPECT_EQ(d.readAll(), record);
        EXPECT_EQ(onDesktop(), QStringList{"Dravio_Header.bin"});
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(desktop()).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
    }
}

// Holds every program start of this process's children in its own mount
// namespace (fanotify's permission event for the exec) until `atStart` has
// run for it: a test's own place between what the application does before
// it starts a shell and what that shell then does.  Other starts pass at
// once; the watch ends with the object.
class ShellStarts {
public:
    explicit ShellStarts(std::function<void()> atStart) : atStart_(std::move(atStart)) {}
    ~ShellStarts()
    {
        stop_ = true;
        if (watcher_.joinable())
            watcher_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Starts the watch; false, with the reason, when it cannot.
    bool Start(QString *why)
    {
        if (!dravio::test::EnterPrivateMounts(why))
            return false;
        char shell[PATH_MAX];
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 || !::realpath("/bin/sh", shell)
            || ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC_PERM, AT_FDCWD, shell) != 0) {
            *why = QStringLiteral("no fanotify permission events: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        watcher_ = std::thread([this] { watch(); });
        return true;
    }

private:
    void watch()
    {
        const QByteArray self = QByteArray::number(::getpid());
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            for (auto *m = reinterpret_cast<fanotify_event_metadata *>(buf); n > 0 && FAN_EVENT_OK(m, n);
                 m = FAN_EVENT_NEXT(m, n)) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(m->pid));
                const QList<QByteArray> f = stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ') : QList<QByteArray>();
                if (f.size() > 3 && f[3] == self)
                    atStart_();
                fanotify_response r{m->fd, FAN_ALLOW};
                if (::write(fd_, &r, sizeof r) != sizeof r)
                    break;
                if (m->fd >= 0)
                    ::close(m->fd);
            }
        }
    }

    std::function<void()> atStart_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
    int fd_ = -1;
};

// The other user watches its Desktop and, once the dump's staging folder is
// there, before the shell that writes into it starts, moves it away and
// puts a link to a folder only root may enter at its name.  That folder's
// file of the same name stays root's as it was, and the dump arrives.
TEST_F(HeaderExport, AStagingFolderSwappedForALinkIsNotWrittenThrough)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root, and another account";
    sudotest::OtherAccount other;
    ASSERT_TRUE(other.Make());
    const QString otherDesktop = other.user.home + "/Desktop";
    const QByteArray desktopName = QFile::encodeName(otherDesktop);
    ASSERT_TRUE(other.As([&] { return ::mkdir(desktopName.constData(), 0755) == 0; }));
    qputenv("HOME", other.user.home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (other.user.home + "/.config").toUtf8());
    QTemporaryDir rootsOnly;
    ASSERT_EQ(::chmod(QFile::encodeName(rootsOnly.path()).constData(), 0700), 0);
    const QByteArray rootsFile = "root's own file\n";
    {
        QFile f(rootsOnly.filePath("Dravio_Header.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rootsFile);
    }
    const QByteArray record = "VOL1SWP001" + QByteArray(70, ' ');
    {
        QFile t(tape());
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(record);
    }

    std::atomic<int> swaps{0};
    const QByteArray target = QFile::encodeName(rootsOnly.path());
    ShellStarts starts([&] {
        const QStringList staging = QDir(otherDesktop).entryList({".Dravio_Header.*"}, QDir::Dirs | QDir::Hidden);
        if (swaps > 0 || staging.isEmpty())
            return;
        const QByteArray from = QFile::encodeName(otherDesktop + "/" + staging.first()),
                         to = QFile::encodeName(otherDesktop + "/moved away");
        if (other.As([&] {
                return ::rename(from.constData(), to.constData()) == 0
                       && ::symlink(target.constData(), from.constData()) == 0;
            }))
            ++swaps;
    });
    QString why;
    if (!starts.Start(&why))
        DRAVIO_SKIP_UNLESS_CI << why.toStdString();

    open();
    QTest::mouseClick(w->pbExportHeader(), Qt::LeftButton, Qt::NoModifier, w->pbExportHeader()->rect().center());
    EXPECT_EQ(swaps, 1);
    QFile kept(rootsOnly.filePath("Dravio_Header.bin"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), rootsFile);
    EXPECT_EQ(QDir(rootsOnly.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Dravio_Header.bin"});
    EXPECT_TRUE(Dialogs::Shown().last().startsWith("Header Dump Completed")) << Dialogs::Shown().last().toStdString();
    QFile d(otherDesktop + "/Dravio_Header.bin");
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    EXPECT_EQ(d.readAll(), record);
}

}  // namespace
