#pragma once
// A file system whose space figures the test chooses: an empty folder
// mounted through the kernel's FUSE device in the test's own mount view,
// answered by a thread of the test.  statvfs on it gives exactly the block
// and fragment sizes and the block counts given, which no ordinary file
// system lets a test pick (fragments smaller than blocks, counts that are
// no whole number of kilobytes, reserved blocks).  A stalled volume answers
// nothing at all, as a network mount whose server has gone: whatever asks
// it waits until the volume is let go.  A failing file is a regular file
// instead, mounted on one: root's, mode 0755, of the size given, and every
// read of it fails with EIO, as on a disk that fails.  Renumbered, it
// gives a new inode number each time it is looked at, as a name that leads
// to another file at each look.  Root only.
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravio::test {

// What the volume's statfs answers.
struct FuseFigures {
    uint64_t blocks = 0;
    uint64_t bfree = 0;
    uint64_t bavail = 0;
    uint32_t bsize = 4096;
    uint32_t frsize = 4096;
};

class FuseVolume {
public:
    // Mounts the volume on folder (which must be there); see Problem.  Its
    // source is named `source`, and it serves the user `user` (user_id), as
    // the mount helper gives an account's FUSE mount that account's.
    // With failingFileSize (>= 0), folder is a file: see above.
    FuseVolume(const QString &folder, const FuseFigures &figures, bool stalled = false,
               const char *source = "dravio-space", uid_t user = 0, int64_t failingFileSize = -1)
        : folder_(QFile::encodeName(folder)), figures_(figures), fileSize_(failingFileSize)
    {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            problem_ = QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const std::string options =
            "fd=" + std::to_string(fd_) + (fileSize_ >= 0 ? ",rootmode=100000" : ",rootmode=40000") + ",user_id=" + std::to_string(user) + ",group_id=0,allow_other";
        if (::mount(source, folder_.constData(), "fuse", MS_NODEV | MS_NOSUID, options.c_str()) != 0) {
            problem_ = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
            return;
        }
        mounted_ = true;
        if (!stalled) {
            stop_ = ::eventfd(0, EFD_CLOEXEC);
            server_ = std::thread([this] { serve(); });
        }
    }
    ~FuseVolume() { LetGo(); }
    FuseVolume(const FuseVolume &) = delete;
    FuseVolume &operator=(const FuseVolume &) = delete;

    bool Mounted() const { return mounted_; }
    // From now on, each look at it gives a new inode number.
    void Renumber() { renumbered_ = true; }
    const QString &Problem() const { return problem_; }

    // Takes the volume off its folder; what holds it open keeps it, still
    // answered.
    void Detach()
    {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
        mounted_ = false;
    }

    // Ends the volume: whatever waits on it gets an error, and it is off
    // its folder.
    void LetGo()
    {
        if (server_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            server_.join();
        }
        if (stop_ >= 0)
            ::close(stop_);
        stop_ = -1;
        if (fd_ >= 0)
            ::close(fd_);   // the connection ends: every request waiting on it fails
        fd_ = -1;
        Detach();
    }

private:
    void reply(const fuse_in_header &in, int error, const void *body = nullptr, size_t size = 0)
    {
        fuse_out_header out{};
        out.len = uint32_t(sizeof out + (error ? 0 : size));
        out.error = -error;
        out.unique = in.unique;
        std::vector<char> message(reinterpret_cast<const char *>(&out), reinterpret_cast<const char *>(&out + 1));
        if (!error && size)
            message.insert(message.end(), static_cast<const char *>(body), static_cast<const char *>(body) + size);
        (void)!::write(fd_, message.data(), message.size());
    }

    void serve()
    {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            if (n < ssize_t(sizeof(fuse_in_header)))
                return;   // the volume is gone
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char *arg = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init;
                std::memcpy(&init, arg, sizeof init < size_t(n) - sizeof in ? sizeof init : size_t(n) - sizeof in);
                fuse_init_out o{};
                o.major = FUSE_KERNEL_VERSION;
                o.minor = 31;
                o.max_readahead = init.max_readahead;
                o.max_background = 4;
                o.congestion_threshold = 3;
                o.max_write = 4096;
                o.time_gran = 1;
                reply(in, 0, &o, sizeof o);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out o{};
                o.attr.ino = renumbered_ ? FUSE_ROOT_ID + ++looks_ : FUSE_ROOT_ID;
                o.attr.mode = fileSize_ >= 0 ? S_IFREG | 0755 : S_IFDIR | 0755;
                o.attr.nlink = fileSize_ >= 0 ? 1 : 2;
                o.attr.size = fileSize_ >= 0 ? uint64_t(fileSize_) : 0;
                o.attr.blksize = figures_.bsize;
                reply(in, 0, &o, sizeof o);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out o{};
                o.st.blocks = figures_.blocks;
                o.st.bfree = figures_.bfree;
                o.st.bavail = figures_.bavail;
                o.st.files = 100;
                o.st.ffree = 50;
                o.st.bsize = figures_.bsize;
                o.st.frsize = figures_.frsize;
                o.st.namelen = 255;
                reply(in, 0, &o, sizeof o);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out o{};
                reply(in, 0, &o, sizeof o);
                break;
            }
            case FUSE_READ:
                reply(in, fileSize_ >= 0 ? EIO : ENOSYS);
                break;
            case FUSE_READDIR:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_ACCESS:
            case FUSE_FLUSH:
                reply(in, 0);
                break;
            case FUSE_LOOKUP:
                reply(in, ENOENT);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;   // no answer is expected
            default:
                reply(in, ENOSYS);
                break;
            }
        }
    }

    QByteArray folder_;
    FuseFigures figures_;
    int64_t fileSize_ = -1;
    QString problem_;
    int fd_ = -1;
    int stop_ = -1;
    bool mounted_ = false;
    std::atomic<bool> renumbered_{false};
    uint64_t looks_ = 0;   // the server thread's alone
    std::thread server_;
};

}  // namespace dravio::test
