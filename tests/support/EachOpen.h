// A thread whose every openat waits, before the kernel carries it out, for
// the test to act: the way to change a tree at the very moment a walk
// looks a name up in it, every time, with no hook in the code walked.
//
//     ASSERT_TRUE(dravio::test::WithEachOpen([&] { walk(); }, [&](const char *name) { swapFolders(name); }));
//
// work runs in a thread of its own under a seccomp filter that hands each
// openat of that thread to the calling thread (SECCOMP_RET_USER_NOTIF);
// there `before` is called with the name about to be opened, and the call
// then goes on as asked.  `before` must not wait for the working thread.
// Root may set the filter as it is; anyone else gives up gaining rights
// first.  Linux 5.5 or later.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <future>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dravio::test {

// False when the filter could not be set (work has not run then).
inline bool WithEachOpen(const std::function<void()> &work, const std::function<void(const char *name)> &before)
{
    const int done = ::eventfd(0, EFD_CLOEXEC);
    if (done < 0)
        return false;
    std::promise<int> listening;
    std::future<int> listener = listening.get_future();
    std::thread worker([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_openat), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program {sizeof filter / sizeof filter[0], filter};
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
            // The name lies in this process's memory, and its thread waits.
            before(reinterpret_cast<const char *>(request.data.args[1]));
            seccomp_notif_resp response {};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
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

}  // namespace dravio::test
