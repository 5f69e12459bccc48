// Size texts, the temporary file, centring and the event-loop guard.
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "RootSetting.h"
#include "TrustedRoot.h"
#include "OpenDescriptors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

struct SizeCase {
    bool kilobytes;
    const char *count;
    const char *text;
};

TEST(SizeText, FollowsTheTable)
{
    const SizeCase cases[] = {
        {false, "", "4.0 KB"},
        {false, "0", "4.0 KB"},
        {false, "abc", "4.0 KB"},
        {false, "1536", "4.0 KB"},
        {false, "4096", "4.0 KB"},
        {false, "4097", "4.00KB"},
        {false, "6144", "6.00KB"},
        // Two decimals, half up.
        {false, "5240", "5.12KB"},
        {false, "5248", "5.13KB"},
        {false, "1048575", "1,024.00KB"},
        {false, "1048576", "1,024.00KB"},
        {false, "1572864", "1.50MB"},
        {false, "5368709120", "5.00GB"},
        {false, "1099511627776", "1,024.00GB"},
        {false, "3298534883328", "3.00TB"},
        {false, "6144.9", "6.00KB"},
        {false, "-5000", "4.0 KB"},
        {false, "6144 bytes", "6.00KB"},
        {false, "99999999999999999999999", "16,777,216.00TB"},
        {true, "4", "4.0 KB"},
        {true, "5", "5.00KB"},
        {true, "1024", "1,024.00KB"},
        {true, "976562500", "931.32GB"},
        {true, "", "4.0 KB"},
        {true, "4.5", "4.50KB"},
        {true, "4.5.1", "4.50KB"},
    };
    for (const auto &c : cases) {
        const QString got = c.kilobytes ? Globals::SizeFromKBytes(c.count) : Globals::SizeFromBytes(c.count);
        EXPECT_EQ(got.toStdString(), c.text) << (c.kilobytes ? "KB " : "bytes ") << c.count;
    }
}

class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        Dialogs::ClearResponders();
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    }
    void TearDown() override
    {
        qputenv("TMPDIR", oldTmp);
        Dialogs::ClearResponders();
        Globals::TempFileNumber = nullptr;
    }
    QTemporaryDir tmp;
    QByteArray oldTmp;
};

TEST_F(TempFileTest, NamesAndContent)
{
    const QString empty = Globals::MakeSafeTempFile("translate", "");
    const QStringList open = dravio::test::OpenDescriptors();
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_EQ(QFileInfo(empty).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^translate\\.[1-9][0-9]{5}$").match(QFileInfo(empty).fileName()).hasMatch());
    EXPECT_EQ(QFileInfo(empty).size(), 0);

    const QString three = Globals::MakeSafeTempFile("translate", "abc");
    EXPECT_EQ(dravio::test::OpenDescriptors(), open);
    ASSERT_FALSE(three.isEmpty());
    EXPECT_NE(three, empty);
    QFile f(three);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("abc\n"));
    EXPECT_EQ(QFileInfo(three).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);

    // Drawn numbers outside the names' range are folded into it.
    QList<quint32> draws{5, 1000005};
    Globals::TempFileNumber = [&draws] { return draws.takeFirst(); };
    EXPECT_EQ(Globals::MakeSafeTempFile("translate", "x"), tmp.filePath("translate.100005"));
    EXPECT_EQ(Globals::MakeSafeTempFile("translate", "x"), tmp.filePath("translate.200005"));
}

TEST_F(TempFileTest, EveryCallCreatesAFileOfItsOwn)
{
    // A name that already exists is never handed back: each call gives a
    // new, distinct file holding exactly its own content.
    QSet<QString> seen;
    for (int i = 0; i < 300; ++i) {
        const QString content = QString::number(i);
        const QString path = Globals::MakeSafeTempFile("p", content);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_FALSE(seen.contains(path));
        seen.insert(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), (content + '\n').toUtf8());
    }
}

TEST_F(TempFileTest, RefusesAPrefixThatLeavesTheFolder)
{
    EXPECT_TRUE(Globals::MakeSafeTempFile("../escape", "").isEmpty());
}

TEST_F(TempFileTest, UncreatableFileIsAnErrorTheCallerSees)
{
    qputenv("TMPDIR", QByteArray("/nonexistent-dravio-dir"));
    const QString path = Globals::MakeSafeTempFile("translate", "x");
    EXPECT_TRUE(path.isEmpty());
    ASSERT_FALSE(Dialogs::Shown().isEmpty());
    EXPECT_EQ(Dialogs::Shown().last(), "Can't create safe temporary list file.");
}

// A file that cannot be written whole (here the file size limit cuts the
// write short) is removed, and the caller is told.
TEST_F(TempFileTest, AFileThatCannotBeWrittenWholeIsRemoved)
{
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {}, oldXfsz {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldXfsz);
    const rlimit small {1024, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString path = Globals::MakeSafeTempFile("translate", QString(4096, QLatin1Char('x')));
    // Within the limit a file is written whole once, whatever an earlier
    // call happened to leave in errno.
    Globals::TempFileNumber = [] { return 123456u; };
    errno = EINTR;
    const QString whole = Globals::MakeSafeTempFile("small", "abc");
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldXfsz, nullptr);
    EXPECT_TRUE(path.isEmpty());
    ASSERT_EQ(whole, tmp.filePath("small.123456"));
    QFile f(whole);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("abc\n"));
    ASSERT_TRUE(f.remove());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    ASSERT_FALSE(Dialogs::Shown().isEmpty());
    EXPECT_EQ(Dialogs::Shown().last(), "Can't create safe temporary list file.");
}

// A name that someone else holds in the temporary folder, as a link (to a
// file, or dangling) or as a file, is never opened, followed or written:
// the next name is taken.  When every draw is taken, nothing is created.
TEST_F(TempFileTest, TakenNamesAreNeverOpened)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath("victim"), missing = elsewhere.filePath("missing");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("victim\n");
    }
    const QString taken = tmp.filePath("translate.111111"), free = tmp.filePath("translate.222222");
    enum Kind { LinkToFile, DanglingLink, File };
    for (Kind kind : {LinkToFile, DanglingLink, File}) {
        SCOPED_TRACE(kind);
        QFile::remove(taken);
        QFile::remove(free);
        if (kind == LinkToFile)
            ASSERT_TRUE(QFile::link(victim, taken));
        else if (kind == DanglingLink)
            ASSERT_TRUE(QFile::link(missing, taken));
        else {
            QFile f(taken);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("theirs\n");
        }
        QList<quint32> draws{111111, 222222};
        Globals::TempFileNumber = [&] { return draws.isEmpty() ? 333333u : draws.takeFirst(); };
        const QString path = Globals::MakeSafeTempFile("translate", "abc");
        EXPECT_EQ(path, free);
        QFile made(free);
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        EXPECT_EQ(made.readAll(), QByteArray("abc\n"));
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), QByteArray("victim\n"));
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_EQ(QFileInfo(taken).isSymLink(), kind != File);
        if (kind == File) {
            QFile t(taken);
            ASSERT_TRUE(t.open(QIODevice::ReadOnly));
            EXPECT_EQ(t.readAll(), QByteArray("theirs\n"));
        }
    }

    // The same taken name drawn again and again: it gives way to the next
    // name not yet tried, and still nothing is written through the link.
    // No fixed number of draws ends the search early.
    QFile::remove(taken);
    ASSERT_TRUE(QFile::link(missing, taken));
    int calls = 0;
    Globals::TempFileNumber = [&] { ++calls; return 111111u; };
    QStringList made;
    for (int i = 0; i < 3; ++i)
        made.append(Globals::MakeSafeTempFile("translate", "abc"));
    EXPECT_EQ(made, (QStringList{tmp.filePath("translate.111112"), tmp.filePath("translate.111113"),
                                 tmp.filePath("translate.111114")}));
    EXPECT_EQ(calls, 2 + 3 + 4);
    EXPECT_TRUE(Dialogs::Shown().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// A wait or limit of its own (DRAVIO_TIME_<name>, in milliseconds) is taken
// as it is; else DRAVIO_TIME_SCALE, when above zero, scales the default,
// to no less than a millisecond.
TEST(Timing, AWaitOfItsOwnOrTheScaledDefault)
{
    const struct {
        const char *own, *scale;   // nullptr: unset
        int ms;
    } cases[] = {
        {nullptr, nullptr, 1000}, {"250", nullptr, 250}, {"0", "0.5", 0},     {"-1", nullptr, 1000},
        {"250", "0.5", 250},      {nullptr, "0.5", 500}, {nullptr, "0.0001", 1}, {nullptr, "0", 1000},
        {nullptr, "-2", 1000},    {nullptr, "x", 1000},
    };
    const std::optional<QByteArray> scale =
        qEnvironmentVariableIsSet("DRAVIO_TIME_SCALE") ? std::optional(qgetenv("DRAVIO_TIME_SCALE")) : std::nullopt;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.own ? c.own : "unset") + " " + (c.scale ? c.scale : "unset"));
        c.own ? qputenv("DRAVIO_TIME_TESTED", c.own) : qunsetenv("DRAVIO_TIME_TESTED");
        c.scale ? qputenv("DRAVIO_TIME_SCALE", c.scale) : qunsetenv("DRAVIO_TIME_SCALE");
        EXPECT_EQ(Timing::Ms("TESTED", 1000), c.ms);
    }
    qunsetenv("DRAVIO_TIME_TESTED");
    scale ? qputenv("DRAVIO_TIME_SCALE", *scale) : qunsetenv("DRAVIO_TIME_SCALE");
}

TEST(Center, PlacesAThirdDownPlusSixty)
{
    QWidget w;
    w.resize(640, 440);
    Globals::Center(&w);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w.x(), int((avail.width() - 640) / 2.0));
    EXPECT_EQ(w.y(), int((avail.height() - 440) / 3.0 + 60));
}

TEST(DoEvents, YieldsToTimersAndRefusesReentryWithoutSpinning)
{
    bool fired = false;
    bool nestedReturned = false;
    qint64 nestedMs = -1;
    QTimer::singleShot(5, [&] {
        fired = true;
        EXPECT_TRUE(Globals::InEventLoop);
        QElapsedTimer t;
        t.start();
        Globals::DoEvents(20);   // refused: processes nothing, but lets the time pass
        nestedMs = t.elapsed();
        nestedReturned = true;
        EXPECT_TRUE(Globals::InEventLoop);
    });
    while (!nestedReturned)
        Globals::DoEvents(25);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(nestedReturned);
    EXPECT_GE(nestedMs, 15);
    EXPECT_FALSE(Globals::InEventLoop);
}

// Underneath: with a time, the loop runs at least that long; with a
// negative one, what is pending is processed and the call returns at once.
TEST(DoEvents, RunsTheLoopForItsTimeOrOnlyForWhatIsPending)
{
    QElapsedTimer t;
    t.start();
    App::DoEvents(30);
    ASSERT_GE(t.elapsed(), 30);
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    App::DoEvents(-1);
    EXPECT_TRUE(ran);
}

TEST(PlatformText, FirstLineOfUname)
{
    const QString p = Globals::Platform();
    EXPECT_TRUE(p.startsWith("Linux")) << p.toStdString();
    EXPECT_FALSE(p.contains('\n'));
}

TEST(PlatformMap, QuotesAndRootPrefix)
{
    EXPECT_EQ(Platform::ShellQuote("a'b $c"), QString("'a'\\''b $c'"));
    EXPECT_EQ(Platform::UnmountCommand("/tmp/x y", true), QString("umount -l '/tmp/x y'"));
    EXPECT_EQ(Platform::UnmountCommand("/tmp/x", false), QString("umount '/tmp/x'"));
    EXPECT_EQ(Platform::Md5Command(), QString("md5sum | cut -d' ' -f1"));
    dravio::test::TrustedRoot root;
    ASSERT_TRUE(root.isValid()) << "needs root";
    dravio::test::RootSetting setting(root.path() + "//");
    EXPECT_TRUE(Platform::RootSettingTrusted(nullptr));
    EXPECT_EQ(Platform::ToolFolder(), root.path() + "/opt/marlox-dravio");
    EXPECT_EQ(Platform::ExemptionFile(), root.path() + "/etc/sudoers.d/DVExemptions");
    EXPECT_EQ(Platform::LtfsToolPath(), root.path() + "/usr/local/bin/ltfs");
    // The setting read again, now unset: a process that had a root keeps it.
    qunsetenv("DRAVIO_ROOT");
    EXPECT_TRUE(Platform::DecideRoot());
    EXPECT_EQ(Platform::ToolFolder(), root.path() + "/opt/marlox-dravio");
}

// DRAVIO_ROOT is refused, with the reason, unless no one but root can change
// any folder of its path.  The paths still lead into it, never to the
// system's own folders: what would use them refuses.
TEST(PlatformMap, RootPrefixOnlyWhereNoOneElseCanChangeIt)
{
    dravio::test::TrustedRoot base;
    ASSERT_TRUE(base.isValid()) << "needs root";
    const QString open = base.filePath("open"), users = base.filePath("users"), link = base.filePath("link");
    ASSERT_TRUE(QDir().mkpath(open + "/below"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0775), 0);
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_EQ(::chown(QFile::encodeName(users).constData(), 65534, 65534), 0);
    ASSERT_TRUE(QFile::link(base.path(), link));
    const struct {
        QString root, because;
    } cases[] = {
        {"/tmp", "/tmp is writable by others than root"},
        {open + "/below", open + " is writable by others than root"},
        {users, users + " is not owned by root"},
        {link, link + " is not a folder"},
        {base.filePath("missing"), base.filePath("missing") + " does not exist"},
        {"relative/root", "it is not a plain absolute path"},
        {base.path() + "/../" + QFileInfo(base.path()).fileName(), "it is not a plain absolute path"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        dravio::test::RootSetting setting(c.root);
        QString why;
        EXPECT_FALSE(Platform::DecideRoot(&why));
        EXPECT_TRUE(why.startsWith("DRAVIO_ROOT=" + c.root + " is refused: " + c.because + ".")) << why.toStdString();
        EXPECT_EQ(Platform::ToolFolder(), c.root + "/opt/marlox-dravio");
        EXPECT_EQ(Platform::ExemptionFile(), c.root + "/etc/sudoers.d/DVExemptions");
    }
}

}  // namespace
