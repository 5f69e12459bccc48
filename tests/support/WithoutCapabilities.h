// Root without some of its powers: the capabilities named are taken out of
// the calling thread's effective set while the object lives (they stay
// permitted) and the set is put back as it was at the end, as a container
// may run root without them.
//
//     WithoutCapabilities noChown({CAP_CHOWN});
//     ASSERT_TRUE(noChown.Dropped());
#pragma once

#include <initializer_list>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dravio::test {

class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> capabilities)
    {
        if (::syscall(SYS_capget, &header_, before_) != 0)
            return;
        __user_cap_data_struct now[2] = {before_[0], before_[1]};
        for (const int cap : capabilities)
            now[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &header_, now) == 0;
    }
    ~WithoutCapabilities()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, before_);
    }
    WithoutCapabilities(const WithoutCapabilities &) = delete;
    WithoutCapabilities &operator=(const WithoutCapabilities &) = delete;
    bool Dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_ {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before_[2] = {};
    bool dropped_ = false;
};

}  // namespace dravio::test
