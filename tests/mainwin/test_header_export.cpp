// Export Tape Header: the tape's first record lands in Dravio_Header.bin on
// the Desktop; a dump that fails (an empty drive) leaves no file there, not
// an empty one, and replaces an earlier dump by nothing.  Nothing else is
// left on the Desktop either way.  Run as root with another user's HOME,
// the dump is never written through what that user puts in place of the
// staging folder.
#include "MainFixture.h"
#include "PrivateMounts.h"
#include "SudoUsers.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>

using namespace MainTest;

namespace {

class HeaderExport : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(desktop()));
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        // The tape tool: "header" prints the tape's first record, or fails
        // as for an empty drive when there is no tape; anything else passes.
        const QString tool = tools.filePath("reelcmd");
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nfor a; do last=$a; done\n"
                 "if [ \"$last\" = header ]; then\n"
                 "    if [ -f " + Platform::ShellQuote(tape()) + " ]; then cat " + Platform::ShellQuote(tape())
                 + "; exit 0; fi\n"
                   "    echo 'ntape0: No medium found' >&2; exit 1\n"
                   "fi\nexit 0\n")
                    .toUtf8());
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
        MainWindowTest::TearDown();
    }
    QString desktop() const { return home.filePath("Desktop"); }
    QString tape() const { return tools.filePath("tape"); }
    QString dump() const { return desktop() + "/Dravio_Header.bin"; }

    QTemporaryDir home, tools;
};

TEST_F(HeaderExport, AFailedDumpLeavesNoFile)
{
    const QByteArray record = "VOL1HDR001" + QByteArray(70, ' ') + QByteArray("\0\x01\xff", 3);
    const struct {
        const char *what;
        bool tapeIn, earlierDump;
    } cases[] = {
        {"an empty drive", false, false},
        {"an empty drive after an earlier dump", false, true},
        {"a tape", true, true},
    };
    open();
    ASSERT_TRUE(w->pbExportHeader()->isVisible());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tape());
        QFile::remove(dump());
        if (c.tapeIn) {
            QFile t(tape());
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(record);
        }
        if (c.earlierDump) {
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::WriteOnly));
            d.write("earlier dump");
        }
        const qsizetype before = Dialogs::Shown().size();
        QTest::mouseClick(w->pbExportHeader(), Qt::LeftButton, Qt::NoModifier, w->pbExportHeader()->rect().center());
        ASSERT_EQ(Dialogs::Shown().size(), before + 1);
        const QString shown = Dialogs::Shown().last();
        if (c.tapeIn) {
            EXPECT_TRUE(shown.startsWith("Header Dump Completed")) << shown.toStdString();
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::ReadOnly));
            EXPECT_EQ(d.readAll(), record);
        } else {
            EXPECT_TRUE(shown.startsWith("Header Dump Failed")) << shown.toStdString();
            EXPECT_FALSE(QFileInfo::exists(dump())) << QFileInfo(dump()).size();
        }
        // Nothing else: the staging folder went with the dump.
        const QStringList left = QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, c.tapeIn ? QStringList{"Dravio_Header.bin"} : QStringList{}) << left.join(", ").toStdString();
        EXPECT_TRUE(w->pbExportHeader()->isEnabled());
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
