// A thread whose every openat waits, before the kernel carries it out, for
// the test to act: the way to change a tree at the very moment a walk
// looks a name up in it, every time, with no hook in the code walked; and
// (WithEachCall) any other system call, which the test may also fail.
//
//     ASSERT_TRUE(dravio::test::WithEachOpen([&] { walk(); }, [&](const char *name) { swapFolders(name); }));
//
// work runs in a thread of its own under a seccomp filter that hands each
// openat of that thread, and of the threads it starts, to the calling
// thread (SECCOMP_RET_USER_NOTIF), one at a time; there `before` is called
// with the name about to be opened (and CallAt tells where), and the
// call then goes on as asked.  `before` must not wait for the working
// threads.
// Root may set the filter as it is; anyone else gives up gaining rights
// first.  Linux 5.5 or later.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dravio::test {

// While `before` runs: the path that the call's first argument, a
// descriptor of the calling thread, leads to (the folder in which an
// openat names its item; the item itself where it names none), or ""
// where that is no descriptor.
inline std::string &CallAt()
{
    static thread_local std::string folder;
    return folder;
}

// As WithEachOpen, for each call of the system calls `calls` of the
// working thread: `before` is given the call's number and its second
// argument as a name (what openat opens, "" for an fstat), and answers 0
// for the call to go on, or an error for the call to fail with.
inline bool WithEachCall(const std::function<void()> &work, std::initializer_list<long> calls,
                         const std::function<int(long call, const char *name)> &before)
{
    const int done = ::eventfd(0, EFD_CLOEXEC);
    if (done < 0)
        return false;
    std::promise<int> listening;
    std::future<int> listener = listening.get_future();
    std::vector<long> numbers(calls);
    std::thread worker([&] {
        // Load the number; one jump to the notification for each call
        // asked for, else allowed.
        std::vector<sock_filter> filter {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        for (size_t i = 0; i < numbers.size(); ++i)
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numbers[i]),
                                      static_cast<unsigned char>(numbers.size() - i), 0));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        const sock_fprog program {static_cast<unsigned short>(filter.size()), filter.data()};
        int fd = -1;
        if (::geteuid() == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
            fd = int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        listening.set_value(fd);
        if (fd >= 0)
            work();
        const uint64_t one = 1;
        (void)!::write(done, &one, sizeof one);
    });
    const int fd = listener.get();
    bool finished = false;
    while (fd >= 0 && !finished) {
        pollfd fds[] = {{fd, POLLIN, 0}, {done, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Every call asked before the work ended is answered first.
        if (fds[0].revents & POLLIN) {
            seccomp_notif request {};
            if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
                continue;   // the caller is gone meanwhile (a signal)
            CallAt().clear();
            if (const int dirFd = int(request.data.args[0]); dirFd >= 0) {
                char target[4096];
                // The threads of this process share their descriptors.
                const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
                if (n > 0)
                    CallAt().assign(target, size_t(n));
            }
            // The name lies in this process's memory, and its thread waits.
            const int error = before(request.data.nr, reinterpret_cast<const char *>(request.data.args[1]));
            seccomp_notif_resp response {};
            response.id = request.id;
            if (error == 0)
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            else
                response.error = -error;
            ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
            continue;
        }
        finished = fds[1].revents & POLLIN;
    }
    worker.join();
    if (fd >= 0)
        ::close(fd);
    ::close(done);
    return fd >= 0;
}

// False when the filter could not be set (work has not run then).
inline bool WithEachOpen(const std::function<void()> &work, const std::function<void(const char *name)> &before)
{
    return WithEachCall(work, {SYS_openat}, [&](long, const char *name) {
        before(name);
        return 0;
    });
}

}  // namespace dravio::test
