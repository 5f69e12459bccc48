// The reader of a command's output: what it reads, when its news descriptor
// is readable, its bound, and its own descriptors, against real pipes, a
// terminal and a file.
#include "core/OutputReader.h"
#include "OpenDescriptors.h"

#include <QDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool readable(int fd, int ms = 0)
{
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Waits (the thread's end, or the test's time limit, ends it) until the
// reader has taken in everything written to the pipe so far.
void waitUntilDrained(int fd)
{
    int left = 1;
    while (::ioctl(fd, FIONREAD, &left) == 0 && left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int openDescriptors()
{
    return int(dravio::test::OpenDescriptors().size());
}

// A pipe whose reading end is non-blocking, as the shell's is.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            r = p[0];
            w = p[1];
            ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pipe()
    {
        closeWrite();
        if (r >= 0)
            ::close(r);
    }
    void closeWrite()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
    void write(const QByteArray &data)
    {
        for (qsizetype done = 0; done < data.size();) {
            const ssize_t n = ::write(w, data.constData() + done, size_t(data.size() - done));
            ASSERT_GT(n, 0);
            done += n;
        }
    }
};

QByteArray pattern(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(i % 251);
    return b;
}

}  // namespace

// Output counts as news once a full collection's worth waits, or once it
// has ended; a little output does not.  News is gone once what raised it
// has been taken: the end is news only until it has been seen once.
TEST(OutputReader, NewsIsMuchOutputOrTheEndUntilTaken)
{
    {
        SCOPED_TRACE("a little output");
        Pipe p;
        OutputReader reader(p.r);
        ASSERT_TRUE(reader.Started());
        p.write("0123456789");
        waitUntilDrained(p.r);
        reader.Stop();   // the thread has dealt with what it read
        EXPECT_FALSE(readable(reader.NewsFd()));
        EXPECT_EQ(reader.Take(100), QByteArray("0123456789"));
    }
    {
        SCOPED_TRACE("a collection's worth");
        Pipe p;
        OutputReader reader(p.r);
        const QByteArray data = pattern(OutputReader::NewsAt + 1000);
        std::thread writer([&] { p.write(data); });
        writer.join();
        waitUntilDrained(p.r);
        reader.Stop();
        EXPECT_TRUE(readable(reader.NewsFd()));
        EXPECT_EQ(reader.Take(OutputReader::Limit), data);
        EXPECT_FALSE(readable(reader.NewsFd()));
    }
    {
        SCOPED_TRACE("the end of a pipe");
        Pipe p;
        OutputReader reader(p.r);
        p.write("last words");
        p.closeWrite();
        EXPECT_TRUE(readable(reader.NewsFd(), -1));
        EXPECT_EQ(reader.Take(100), QByteArray("last words"));
        EXPECT_FALSE(readable(reader.NewsFd()));
        reader.Stop();
        EXPECT_FALSE(readable(reader.NewsFd()));
    }
    {
        SCOPED_TRACE("the end of a terminal (EIO on its master side)");
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ASSERT_EQ(::write(slave, "bye", 3), 3);
        ::close(slave);
        {
            OutputReader reader(master);
            EXPECT_TRUE(readable(reader.NewsFd(), -1));
            EXPECT_EQ(reader.Take(100), QByteArray("bye"));
            EXPECT_FALSE(readable(reader.NewsFd()));
        }
        ::close(master);
    }
}

// The reader holds at most Limit bytes: it stops there until some are
// taken, then goes on to the end, losing nothing.  (A file is read as fast
// as the thread can, so the bound is always reached.)
TEST(OutputReader, StopsAtTheLimitAndGoesOnOnceSomeIsTaken)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray data = pattern(OutputReader::Limit + 1024 * 1024);
    ASSERT_EQ(file.write(data), data.size());
    ASSERT_TRUE(file.flush());
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        OutputReader reader(fd);
        while (::lseek(fd, 0, SEEK_CUR) < OutputReader::Limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QByteArray got = reader.Take(2 * OutputReader::Limit);
        EXPECT_LE(got.size(), OutputReader::Limit);
        while (got.size() < data.size()) {
            ASSERT_TRUE(readable(reader.NewsFd(), -1));
            got += reader.Take(OutputReader::Limit);
        }
        EXPECT_TRUE(got == data);
    }
    ::close(fd);
}

// The application's threads (this reader's, the paint engine's pool) draw
// on the main thread's allocator arena: with an arena for each thread, what
// one thread allocates and another frees, over millions of lines and
// repaints, leaves free pieces in each that the process keeps (the
// progress window's memory grew with its status lines).  Counted after the
// reader has allocated its chunks on its thread: one arena in the process.
TEST(OutputReader, ItsThreadSharesTheMainThreadsAllocatorArena)
{
    Pipe p;
    const QByteArray data = pattern(1024 * 1024);
    {
        OutputReader reader(p.r);
        ASSERT_TRUE(reader.Started());
        std::thread writer([&] {
            p.write(data);
            p.closeWrite();
        });
        QByteArray got;
        while (got.size() < data.size() && readable(reader.NewsFd(), -1))
            got += reader.Take(OutputReader::Limit);
        writer.join();
        EXPECT_TRUE(got == data);
    }
    char *info = nullptr;
    size_t size = 0;
    FILE *out = ::open_memstream(&info, &size);
    ASSERT_TRUE(out);
    ASSERT_EQ(::malloc_info(0, out), 0);
    std::fclose(out);
    const QByteArray xml(info, qsizetype(size));
    std::free(info);
    EXPECT_EQ(xml.count("<heap nr="), 1) << xml.toStdString();
}

// The reader's own descriptors close with it.  Without a descriptor for
// each of its two signals (the process has run out of them) it does not
// start, and gives back the one it got.
TEST(OutputReader, ItsDescriptorsAreItsOwn)
{
    const int before = openDescriptors();
    {
        Pipe p;
        OutputReader reader(p.r);
        ASSERT_TRUE(reader.Started());
    }
    EXPECT_EQ(openDescriptors(), before);

    Pipe p;
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const QString &name : dravio::test::OpenDescriptors())
        highest = std::max(highest, name.toInt());
    rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::fcntl(p.r, F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken.push_back(fd);
    const int error = errno;
    ::close(taken.back());   // one left
    taken.pop_back();
    bool oneStarted = true, noneStarted = true, givenBack = false;
    {
        OutputReader reader(p.r);
        oneStarted = reader.Started();
    }
    const int again = ::fcntl(p.r, F_DUPFD_CLOEXEC, 0);
    givenBack = again >= 0;
    if (again >= 0) {
        OutputReader reader(p.r);   // none left
        noneStarted = reader.Started();
        ::close(again);
    }
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(oneStarted);
    EXPECT_TRUE(givenBack);
    EXPECT_FALSE(noneStarted);
}
