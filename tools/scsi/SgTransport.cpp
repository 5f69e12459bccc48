// Linux SCSI generic back end.  Only /dev/sgN is opened: the st driver's
// /dev/stN would rewind the tape when it is closed.
#include "Transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace reel {
namespace {

class SgTransport final : public Transport {
public:
    SgTransport(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~SgTransport() override { ::close(fd_); }

    std::string address() const override { return path_; }

    CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs) override
    {
        CommandResult r;
        if (cdbLength == 0 || cdbLength > 16 || (length > 0 && !buffer) || length > 0x7fffffffu) {
            r.error = "invalid command arguments";
            r.platformError = EINVAL;
            return r;
        }
        if (timeoutMs != 0) timeoutMs_ = timeoutMs;
        std::uint8_t cdbCopy[16];
        std::memcpy(cdbCopy, cdb, cdbLength);
        std::uint8_t raw[kSenseMax] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmd_len = static_cast<unsigned char>(cdbLength);
        h.cmdp = cdbCopy;
        h.mx_sb_len = sizeof raw;
        h.sbp = raw;
        h.dxfer_len = static_cast<unsigned>(length);
        h.dxferp = buffer;
        h.timeout = timeoutMs_;
        h.dxfer_direction = length == 0 ? SG_DXFER_NONE
                          : direction == Direction::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        if (::ioctl(fd_, SG_IO, &h) < 0) {
            r.platformError = errno;
            r.error = std::string("SG_IO failed: ") + std::strerror(errno);
            return r;
        }
        const bool haveStatus = h.status != 0 || (h.host_status == 0 && (h.driver_status & 0x0f) == 0) ||
                                h.sb_len_wr > 0;
        if (!haveStatus) {
            r.platformError = EIO;
            r.error = "transport error (host status " + std::to_string(h.host_status) +
                      ", driver status " + std::to_string(h.driver_status) + ")";
            return r;
        }
        r.executed = true;
        r.status = h.status & 0xfe;
        if (r.status == 0 && h.sb_len_wr > 0) r.status = kStatusCheckCondition;
        const int resid = h.resid < 0 ? 0 : h.resid;
        r.transferred = length > static_cast<std::size_t>(resid) ? length - resid : 0;
        if (h.sb_len_wr > 0) r.senseLength = senseToFixed(raw, h.sb_len_wr, r.sense.data(), r.sense.size());
        return r;
    }

private:
    std::string path_;
    int fd_;
    unsigned timeoutMs_ = 60000;
};

}  // namespace

std::unique_ptr<Transport> openSgTransport(const std::string& path, OpenError* error)
{
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.rfind("sg", 0) != 0) {
        if (error) {
            error->exitStatus = platform_exit::NoDevice;
            error->platformError = EINVAL;
            error->message = path + " is not a SCSI generic device (/dev/sgN)";
        }
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            error->platformError = errno;
            error->exitStatus = errno == EBUSY ? platform_exit::Busy : platform_exit::OpenFailed;
            error->message = path + ": " + std::strerror(errno);
        }
        return nullptr;
    }
    // Commands are synchronous; clear O_NONBLOCK again after the open.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return std::make_unique<SgTransport>(path, fd);
}

}  // namespace reel
