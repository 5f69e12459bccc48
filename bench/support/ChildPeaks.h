#pragma once
// The peak resident size of each process that this one starts (and that
// they start in turn), each its own.
//
// Not what the kernel's usage figures give: a child started with
// posix_spawn or fork takes its parent's peak with it through exec (the
// parent's high-water mark is noted in the child's figures when the child
// leaves the parent's memory), so that getrusage(RUSAGE_CHILDREN), and
// wait4's usage of a direct child, report at least the parent's own peak.
// A process's VmHWM is its own memory's alone; a thread reads it from
// /proc for every descendant of this process every 50 ms while it lives.
// A process that lives less than that, or grows in its last 50 ms, is
// seen short of its peak.  A child that still runs this program (forked, not
// yet started on its own) is passed over: its figure is the pages it shares
// with this process.
//
//     bench::ChildPeaks peaks;       // starts watching
//     ... run the children ...
//     const bench::ChildPeaks::Peak p = peaks.Take();   // the largest since the last Take
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

class ChildPeaks {
public:
    struct Peak {
        long kb = 0;          // 0: none seen
        std::string name;     // its command name
    };
    ChildPeaks();
    ~ChildPeaks();
    ChildPeaks(const ChildPeaks &) = delete;
    ChildPeaks &operator=(const ChildPeaks &) = delete;

    // The largest peak of a descendant seen since the last Take (after one
    // more look at those that still run).
    Peak Take();

private:
    void look();
    std::mutex mutex_;
    Peak peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
