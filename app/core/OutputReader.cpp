#include "core/OutputReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// What one read takes at most; small reads are joined into chunks of this size.
constexpr qsizetype ChunkSize = 64 * 1024;

// After a read that found less than NapBelow bytes, the thread lets the
// output gather for NapMs before it looks again.  A command that writes line
// by line so wakes it about once a nap, not once a line: a reader woken for
// every line takes the command's own time, in its writes.  A pipe or
// terminal holds far more than a nap's worth of such output, so the command
// does not wait for it; and a command that writes fast fills each read
// (a terminal's read gives at most 4 KiB), which is then followed at once.
constexpr qsizetype NapBelow = 1024;
constexpr int NapMs = 1;

void bump(int efd)
{
    const uint64_t one = 1;
    while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void reset(int efd)
{
    uint64_t v;
    while (::read(efd, &v, sizeof v) < 0 && errno == EINTR) {
    }
}

}  // namespace

OutputReader::OutputReader(int fd) : fd_(fd)
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    news_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0 || news_ < 0)
        return;
    // The thread takes no signal: the application's handlers run where
    // they always ran.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

OutputReader::~OutputReader()
{
    Stop();
    if (wake_ >= 0)
        ::close(wake_);
    if (news_ >= 0)
        ::close(news_);
}

void OutputReader::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    bump(wake_);
    thread_.join();
    stopped_ = true;
}

void OutputReader::raiseNews()
{
    if (!newsRaised_) {
        newsRaised_ = true;
        bump(news_);
    }
}

void OutputReader::clearNews()
{
    if (newsRaised_) {
        newsRaised_ = false;
        reset(news_);
    }
}

QByteArray OutputReader::Take(qsizetype max)
{
    QByteArray taken;
    std::lock_guard<std::mutex> lock(m_);
    const bool wasFull = held_ >= Limit;
    while (!chunks_.empty() && taken.size() < max) {
        QByteArray &front = chunks_.front();
        const qsizetype n = std::min(front.size(), max - taken.size());
        if (n == front.size()) {
            taken += front;
            chunks_.pop_front();
        } else {
            taken.append(front.constData(), n);
            front.remove(0, n);
        }
        held_ -= n;
    }
    // The end counts as news only until it has been seen once.
    if (held_ < NewsAt)
        clearNews();
    if (wasFull && held_ < Limit)
        bump(wake_);
    return taken;
}

void OutputReader::run()
{
    char buf[ChunkSize];
    bool nap = false;
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        const bool room = !ended_ && held_ < Limit;
        const qsizetype space = std::min(ChunkSize, Limit - held_);
        lock.unlock();
        if (nap) {
            // Stop (or room made) cuts the nap short.
            pollfd w = {wake_, POLLIN, 0};
            ::poll(&w, 1, NapMs);
        }
        pollfd p[2] = {{wake_, POLLIN, 0}, {room ? fd_ : -1, POLLIN, 0}};
        ssize_t n = -1;
        int err = EAGAIN;
        if (::poll(p, 2, -1) > 0) {
            if (p[0].revents)
                reset(wake_);
            if (room && p[1].revents) {
                n = ::read(fd_, buf, size_t(space));
                err = errno;
            }
        }
        lock.lock();
        if (n > 0) {
            if (!chunks_.empty() && chunks_.back().size() + n <= ChunkSize) {
                chunks_.back().append(buf, n);
            } else {
                chunks_.emplace_back();
                chunks_.back().reserve(ChunkSize);
                chunks_.back().append(buf, n);
            }
            held_ += n;
            if (held_ >= NewsAt)
                raiseNews();
        } else if (n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
            // End of file; EIO on a terminal's master side once no process
            // holds the terminal any more.
            ended_ = true;
            raiseNews();
        }
        nap = n > 0 && n < NapBelow;
    }
}
