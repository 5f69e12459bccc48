// What a copy that did not run to its end left on disk, read from the
// destination: the regular files written since the copy started, each once,
// on the destination's own file system.
#include "ingest/WrittenFiles.h"

#include "LoopVolume.h"
#include "Required.h"
#include "ingest/TarPipeline.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace t = dravio::test;

namespace {

bool writeFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'w')) == bytes;
}

timespec changeTimeOf(const QString &path)
{
    struct statx st {};
    ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &st);
    return timespec{st.stx_ctime.tv_sec, long(st.stx_ctime.tv_nsec)};
}

struct Destination {
    QTemporaryDir tmp;
    int fd = -1;
    Destination() { fd = ::open(QFile::encodeName(tmp.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
    ~Destination()
    {
        if (fd >= 0)
            ::close(fd);
    }
    QString path(const QString &name) const { return tmp.filePath(name); }
};

int yields = 0;
void countYield() { ++yields; }

}  // namespace

// A file counts from the very nanosecond the copy started; one changed
// earlier, even in the same second, does not.
TEST(WrittenFiles, AFileCountsFromTheStartOfTheCopyToTheNanosecond)
{
    Destination d;
    ASSERT_GE(d.fd, 0);
    ASSERT_TRUE(writeFile(d.path("file"), 1000));
    const timespec t = changeTimeOf(d.path("file"));
    ASSERT_LT(t.tv_nsec, 999999999L);
    const struct {
        const char *what;
        timespec since;
        qint64 files;
    } cases[] = {
        {"started at its change", t, 1},
        {"started a second before, later in that second", {t.tv_sec - 1, t.tv_nsec + 1}, 1},
        {"started a nanosecond after its change", {t.tv_sec, t.tv_nsec + 1}, 0},
        {"started a second later, earlier in that second", {t.tv_sec + 1, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Ingest::WrittenOnDisk w = Ingest::WrittenSince(d.fd, c.since);
        EXPECT_EQ(w.files, c.files);
        EXPECT_EQ(w.bytes, c.files * 1000);
    }
}

// Only what was written since counts, in every folder below: not what was
// there before, not a link or a folder, a file with two names once, and not
// a file system mounted below the destination.
TEST(WrittenFiles, TheRegularFilesWrittenBelowTheDestinationEachOnce)
{
    Destination d;
    ASSERT_GE(d.fd, 0);
    ASSERT_TRUE(writeFile(d.path("there before"), 7));
    ASSERT_TRUE(QDir().mkpath(d.path("old folder")));
    ASSERT_TRUE(writeFile(d.path("old folder/there before too"), 11));
    timespec since = changeTimeOf(d.path("old folder/there before too"));
    since.tv_nsec += 1;   // a nanosecond later than any of them
    if (since.tv_nsec > 999999999L)
        since = {since.tv_sec + 1, 0};
    // Change times are taken from a clock that ticks coarsely: a file
    // written now may bear the time of the last file.  Wait for it to move.
    for (;;) {
        ASSERT_TRUE(writeFile(d.path("probe"), 0));
        const timespec now = changeTimeOf(d.path("probe"));
        if (now.tv_sec > since.tv_sec || (now.tv_sec == since.tv_sec && now.tv_nsec >= since.tv_nsec))
            break;
        QFile::remove(d.path("probe"));
    }
    QFile::remove(d.path("probe"));

    ASSERT_TRUE(writeFile(d.path("top"), 100));
    ASSERT_TRUE(QDir().mkpath(d.path("a/b/c")));
    ASSERT_TRUE(writeFile(d.path("a/b/c/deep"), 2000));
    ASSERT_TRUE(writeFile(d.path("old folder/new"), 30000));
    ASSERT_TRUE(writeFile(d.path("a/two names"), 400000));
    ASSERT_EQ(::link(QFile::encodeName(d.path("a/two names")).constData(),
                     QFile::encodeName(d.path("a/b/second name")).constData()),
              0);
    ASSERT_EQ(::symlink("top", QFile::encodeName(d.path("a/link")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(d.path("a/fifo")).constData(), 0600), 0);
    // Names with leading dots are files like any other.
    ASSERT_TRUE(writeFile(d.path(".h"), 3));
    ASSERT_TRUE(writeFile(d.path(".hidden"), 5));
    ASSERT_TRUE(writeFile(d.path("a/..more"), 9));
    const qint64 ours = 7, ourBytes = 100 + 2000 + 30000 + 400000 + 3 + 5 + 9;

    const Ingest::WrittenOnDisk w = Ingest::WrittenSince(d.fd, since);
    EXPECT_EQ(w.files, ours);
    EXPECT_EQ(w.bytes, ourBytes);

    // Another file system mounted on a folder below holds files that are not
    // the copy's, also when both are of a kind whose devices share their
    // major number (two tmpfs, in this test's own mount namespace).
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a volume: root only";
    const QByteArray outer = QFile::encodeName(d.path("volume"));
    const QByteArray inner = outer + "/mounted";
    ASSERT_TRUE(QDir().mkpath(d.path("volume")));
    ASSERT_EQ(::mount("dravio-written", outer.constData(), "tmpfs", MS_NODEV | MS_NOSUID, "size=1m"), 0);
    ASSERT_TRUE(writeFile(d.path("volume/ours"), 300));
    ASSERT_TRUE(QDir().mkpath(d.path("volume/mounted")));
    ASSERT_EQ(::mount("dravio-written", inner.constData(), "tmpfs", MS_NODEV | MS_NOSUID, "size=1m"), 0);
    ASSERT_TRUE(writeFile(d.path("volume/mounted/not ours"), 5000));
    const int volume = ::open(outer.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const Ingest::WrittenOnDisk onVolume = Ingest::WrittenSince(volume, since);
    const Ingest::WrittenOnDisk withMounts = Ingest::WrittenSince(d.fd, since);
    ::close(volume);
    ::umount2(inner.constData(), MNT_DETACH);
    ::umount2(outer.constData(), MNT_DETACH);
    EXPECT_EQ(onVolume.files, 1);
    EXPECT_EQ(onVolume.bytes, 300);
    EXPECT_EQ(withMounts.files, ours);
    EXPECT_EQ(withMounts.bytes, ourBytes);
}

// Where the file system keeps no birth stamp and only whole seconds, the
// start is read as that file system stamps a file made then: a file written
// in the copy's first second counts, and one from the second before does not.
TEST(WrittenFiles, AStartOnAFileSystemOfWholeSecondsIsReadInItsOwnStamps)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "a loop volume needs root";
    Destination d;
    ASSERT_GE(d.fd, 0);
    const QString folder = d.path("no birth stamps");
    ASSERT_TRUE(QDir().mkpath(folder));
    const t::LoopVolume volume(d.path("no birth stamps.img"), folder);
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    ASSERT_TRUE(writeFile(folder + "/there before", 7));
    // The copy starts within a later second, as the file system and the
    // system's clock both tell: the file written then bears that second.
    const timespec before = changeTimeOf(folder + "/there before");
    ASSERT_EQ(before.tv_nsec, 0) << "the volume keeps whole seconds";
    for (;;) {
        ASSERT_TRUE(writeFile(folder + "/probe", 0));
        const timespec stamped = changeTimeOf(folder + "/probe");
        ASSERT_TRUE(QFile::remove(folder + "/probe"));
        timespec clock{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
        if (stamped.tv_sec > before.tv_sec && clock.tv_sec >= stamped.tv_sec)
            break;
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const timespec since = Ingest::KeptSince(fd);
    ASSERT_TRUE(writeFile(folder + "/written", 100));
    const Ingest::WrittenOnDisk w = Ingest::WrittenSince(fd, since);
    ::close(fd);
    EXPECT_EQ(w.files, 1);
    EXPECT_EQ(w.bytes, 100);
}

// A large destination yields now and then (once every 4096 entries); without
// a yield the walk runs through.
TEST(WrittenFiles, ALargeDestinationYieldsEveryFewThousandEntries)
{
    Destination d;
    ASSERT_GE(d.fd, 0);
    constexpr int kFiles = 4096 + 100;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeFile(d.path(QString::number(i)), 0));
    const timespec since{0, 0};

    yields = 0;
    EXPECT_EQ(Ingest::WrittenSince(d.fd, since, countYield).files, kFiles);
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(Ingest::WrittenSince(d.fd, since).files, kFiles);
}
