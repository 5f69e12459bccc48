/*
 * A background thread, started by the constructor and joined by the destructor, takes a look every
 * 50 ms. Each look walks this process's descendants through /proc's per-thread children lists and
 * reads each one's VmHWM and Name from its status file. Under the mutex it keeps only the largest
 * figure. A descendant still running this same executable is not measured, but its children are
 * still walked. Take makes one more look, then hands back the largest peak and clears it.
 */
#include "ChildPeaks.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace bench {
namespace {

// The children of every thread of process pid.
void childrenOf(int pid, std::vector<int> *out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR *d = ::opendir(path);
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        // Only numeric entries are thread ids; "." and ".." are skipped.
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", pid, e->d_name);
        if (FILE *f = std::fopen(file, "r")) {
            for (int child; std::fscanf(f, "%d", &child) == 1;)
                out->push_back(child);
            std::fclose(f);
        }
    }
    ::closedir(d);
}

}  // namespace

ChildPeaks::ChildPeaks()
{
    thread_ = std::thread([this] {
        while (!stop_) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

ChildPeaks::~ChildPeaks()
{
    stop_ = true;
    // stop_ is checked only between looks, so this can wait for one look plus up to 50 ms of
    // sleep.
    thread_.join();
}

// The program that process pid runs ("self" for this one); empty when gone.
static std::string program(const char *pid)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/%s/exe", pid);
    const ssize_t n = ::readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void ChildPeaks::look()
{
    // Resolved once and reused; each child's exe link is compared against it.
    static const std::string self = program("self");
    std::vector<int> pids;
    childrenOf(::getpid(), &pids);
    // An index rather than an iterator, because childrenOf appends to pids inside the loop; the
    // walk is breadth-first.
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const int pid = pids[i];
        char file[64];
        // A child forked from this process and not yet started on its
        // program counts the pages it shares with this process as its own.
        std::snprintf(file, sizeof file, "%d", pid);
        if (program(file) == self) {
            childrenOf(pid, &pids);
            continue;
        }
        std::snprintf(file, sizeof file, "/proc/%d/status", pid);
        FILE *f = std::fopen(file, "r");
        if (!f)
            continue;
        char line[256], name[64] = "";
        long kb = 0;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "Name: %63s", name) == 1)
                continue;
            // Name comes before VmHWM in status, so name is already set here; with no VmHWM line,
            // kb stays 0 and cannot beat any peak.
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                break;
        }
        std::fclose(f);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Strictly greater: an equal later peak keeps the earlier name.
            if (kb > peak_.kb)
                peak_ = {kb, name};
        }
        childrenOf(pid, &pids);
    }
}

ChildPeaks::Peak ChildPeaks::Take()
{
    look();
    std::lock_guard<std::mutex> lock(mutex_);
    const Peak p = peak_;
    peak_ = {};
    return p;
}

}  // namespace bench
