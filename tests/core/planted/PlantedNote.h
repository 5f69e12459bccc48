#pragma once
// What a planted library does when the dynamic loader loads it into a
// process: it appends one line to the file "loaded" in its own folder (the
// process's user and pid), so that a test sees that it was loaded and by
// whom.  It does nothing else.  (The library for LD_PRELOAD also notes
// when the process that loaded it ends normally with it still in place.)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace planted {

// anchor: the address of a function of the library; what: what happened
// ("loaded", ...).
inline void NoteLoaded(const void *anchor, const char *what = "loaded")
{
    Dl_info info {};
    if (!::dladdr(anchor, &info) || !info.dli_fname)
        return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "loaded";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line =
        std::string(what) + " by user " + std::to_string(::getuid()) + " in " + std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace planted
