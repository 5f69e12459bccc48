// Stand-ins for an older kernel, for tests of the ways around what it
// lacks: a system call that the calling thread's kernel answers with an
// error, as a kernel without that call does.
//
//     ASSERT_TRUE(dravio::test::RefuseSystemCall(SYS_close_range, ENOSYS));
//
// The refusal is a seccomp filter: it stays on the calling thread (and the
// threads and processes it starts) for good, so a test that must not keep
// it runs it in a thread of its own.  Root may set it as it is; anyone else
// gives up gaining rights first.
#pragma once

#include <cstddef>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace dravio::test {

inline bool RefuseSystemCall(long number, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program {sizeof filter / sizeof filter[0], filter};
    if (::geteuid() != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace dravio::test
