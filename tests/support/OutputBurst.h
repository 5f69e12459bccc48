#pragma once
// A command that writes a burst of output far larger than one collection of
// the shell (Shell::MaxCollection): 12,000 numbered lines of three-byte
// characters, nearly 1 MB, in one write.  Written into a pipe (modes 0 and
// 1), the pipe is first made large enough to hold all of it, so that the
// whole burst waits there at once for whoever reads; into a terminal (mode
// 2), the write waits on the terminal as an archiver does.  The command then
// sleeps until it is ended, so that everything is read while it runs.
//
//     sh.Execute(dravio::test::BurstCommand(tmp.path()));
//     ... EXPECT_EQ(text, dravio::test::BurstText());
#include "core/Platform.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dravio::test {

constexpr int kBurstLines = 12000;

// Line i of the burst, without its line end: the number in six digits, a
// blank, and i % 50 euro signs.
inline QString BurstLine(int i)
{
    return QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(i % 50, QChar(0x20AC));
}

inline QStringList BurstLines()
{
    QStringList lines;
    for (int i = 0; i < kBurstLines; ++i)
        lines << BurstLine(i);
    return lines;
}

// The whole burst as the command writes it.
inline QString BurstText()
{
    return BurstLines().join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Writes the perl program `name` into dir: the burst's text in $d, then
// `rest`.  The command that runs it with `args` (quoted), or empty when it
// cannot be written.
inline QString BurstProgram(const QString &dir, const QString &name, const char *rest, const QStringList &args = {})
{
    const QString program = dir + QLatin1Char('/') + name;
    QFile f(program);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QStringLiteral(R"(use strict;
my $d = join "", map { sprintf("%06d ", $_) . ("\xe2\x82\xac" x ($_ % 50)) . "\n" } 0 .. %1;
)")
                .arg(kBurstLines - 1)
                .toUtf8());
    f.write(rest);
    if (f.error() != QFile::NoError)
        return QString();
    QString command = QStringLiteral("perl ") + Platform::ShellQuote(program);
    for (const QString &a : args)
        command += QLatin1Char(' ') + Platform::ShellQuote(a);
    return command;
}

// The command line; its program is written into dir.  Empty when it cannot
// be written.
inline QString BurstCommand(const QString &dir)
{
    return BurstProgram(dir, QStringLiteral("burst.pl"), R"(# F_SETPIPE_SZ: the pipe holds the whole burst.
if (-p STDOUT) { fcntl(STDOUT, 1031, length $d) or die "cannot make the pipe hold the burst: $!\n"; }
my $n = syswrite(STDOUT, $d);
die "the burst was not written whole\n" unless defined $n && $n == length $d;
sleep 300;
)");
}

// A command that writes the burst in one write, into a pipe as the kernel
// makes it (a small fraction of the burst) or into a terminal, then writes
// its process id and a line end into the FIFO fifo and ends.  Writing the
// FIFO is the last thing it does: whoever reads the id there knows that the
// whole burst was taken from the pipe or terminal.  Empty when the program
// cannot be written.
inline QString BurstThenEndCommand(const QString &dir, const QString &fifo)
{
    return BurstProgram(dir, QStringLiteral("burst-then-end.pl"), R"(my $n = syswrite(STDOUT, $d);
die "the burst was not written whole\n" unless defined $n && $n == length $d;
open(my $f, ">", $ARGV[0]) or die "cannot open the FIFO: $!\n";
print $f "$$\n";
close $f;
)", {fifo});
}

// Follows the writer of BurstThenEndCommand on a thread of its own: makes
// the FIFO, reads the writer's id from it, then waits for that process to
// end.  Wait blocks the calling thread on a condition that this thread
// releases only once the writer has ended (or `limit` has passed: false).
class WriterEnd {
public:
    explicit WriterEnd(const QString &fifo)
    {
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        const QByteArray path = fifo.toLocal8Bit();
        if (stop_ < 0 || ::mkfifo(path.constData(), 0600) != 0)
            return;
        // Opened for reading and writing: the open does not wait for the writer.
        const int in = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (in < 0)
            return;
        thread_ = std::thread([this, in] {
            std::string text;
            char c = 0;
            pollfd p[2] = {{in, POLLIN, 0}, {stop_, POLLIN, 0}};
            while (c != '\n' && ::poll(p, 2, -1) > 0 && !p[1].revents && ::read(in, &c, 1) == 1)
                text += c;
            ::close(in);
            const pid_t pid = c == '\n' ? pid_t(std::atol(text.c_str())) : 0;
            if (pid <= 0)
                return;
            // Readable once the process has ended (also while it waits,
            // unreaped, for its parent); a process already reaped is gone.
            const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0u));
            if (pidfd < 0 && errno != ESRCH)
                return;
            bool gone = pidfd < 0;
            if (!gone) {
                pollfd q[2] = {{pidfd, POLLIN, 0}, {stop_, POLLIN, 0}};
                gone = ::poll(q, 2, -1) > 0 && q[0].revents;
                ::close(pidfd);
            }
            std::lock_guard<std::mutex> lock(m_);
            ended_ = gone;
            cv_.notify_all();
        });
    }
    ~WriterEnd()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0)
            ::close(stop_);
    }
    bool Wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, [this] { return ended_; });
    }

private:
    int stop_ = -1;
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
    std::thread thread_;
};

// BurstThenEndCommand with its FIFO in dir (named after tag) and the
// follower of its writer.
struct EndingBurst {
    EndingBurst(const QString &dir, const QString &tag)
        : writer(dir + QStringLiteral("/ended-") + tag),
          command(BurstThenEndCommand(dir, dir + QStringLiteral("/ended-") + tag))
    {
    }
    WriterEnd writer;
    const QString command;
};

}  // namespace dravio::test
