#include "ingest/FreeSpace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Ingest {

namespace {

// One statvfs on a thread of its own.  The thread and its waiters share
// it; whoever lets go last closes its descriptors.
struct Measurement {
    int folderFd = -1;       // the folder's copy; closed once measured
    QByteArray path;
    int done = -1;           // eventfd, readable once the answer is in
    std::atomic<bool> answered{false};
    SpaceReading reading;

    ~Measurement()
    {
        if (folderFd >= 0)
            ::close(folderFd);   // never measured
        if (done >= 0)
            ::close(done);
    }

    void run()
    {
        struct statvfs st {};
        const int rc = folderFd >= 0 ? ::fstatvfs(folderFd, &st) : ::statvfs(path.constData(), &st);
        if (folderFd >= 0)
            ::close(folderFd);
        folderFd = -1;
        reading.measured = rc == 0;
        reading.figures = st;
        reading.answered = true;
        answered.store(true, std::memory_order_release);
        const uint64_t one = 1;
        while (::write(done, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

// A measurement that gave no answer in time, while it hangs.
std::shared_ptr<Measurement> &hanging()
{
    static std::shared_ptr<Measurement> m;
    return m;
}

// How long a measurement is waited for before the application's events are
// let in: a file system that answers at once (as nearly all do) costs the
// window no pass of its event loop.
constexpr int kQuietWaitMs = 10;

// Waits on m's descriptor up to ms (< 0: no bound) without processing
// events.
void pollAnswer(const std::shared_ptr<Measurement> &m, int ms)
{
    pollfd p{m->done, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

// Waits until m has answered or ms have passed, the application's events
// processed after the first few milliseconds; whether it answered.
bool awaitAnswer(const std::shared_ptr<Measurement> &m, int ms)
{
    if (m->answered.load(std::memory_order_acquire))
        return true;
    QElapsedTimer clock;
    clock.start();
    pollAnswer(m, ms < 0 ? kQuietWaitMs : std::min(ms, kQuietWaitMs));
    if (m->answered.load(std::memory_order_acquire))
        return true;
    if (ms >= 0)
        ms = std::max(0, ms - int(clock.elapsed()));
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QSocketNotifier news(m->done, QSocketNotifier::Read);
        QObject::connect(&news, &QSocketNotifier::activated, &loop, [&] {
            news.setEnabled(false);
            loop.quit();
        });
        if (ms >= 0)
            limit.start(ms);
        loop.exec();
    } else {
        pollAnswer(m, ms);
    }
    return m->answered.load(std::memory_order_acquire);
}

}  // namespace

SpaceReading MeasureSpace(int folderFd, const QString &path, int limitMs)
{
    // The folder is taken at once: the caller's descriptor may be closed
    // while the events of a wait run.
    auto m = std::make_shared<Measurement>();
    m->path = QFile::encodeName(path);
    if (folderFd >= 0)
        m->folderFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 3);

    if (std::shared_ptr<Measurement> before = hanging()) {
        if (!awaitAnswer(before, limitMs))
            return SpaceReading{};
        if (hanging() == before)
            hanging().reset();
    }

    m->done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m->done < 0 || (folderFd >= 0 && m->folderFd < 0)) {
        SpaceReading r;
        r.answered = true;
        return r;
    }
    try {
        std::thread([m] { m->run(); }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: measured here.
        m->run();
    }
    if (!awaitAnswer(m, limitMs)) {
        hanging() = m;
        return SpaceReading{};
    }
    return m->reading;
}

}  // namespace Ingest
