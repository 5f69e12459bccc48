// Linux SCSI generic back end.  Only SCSI generic devices are opened: the
// st driver's /dev/stN would rewind the tape when it is closed.
#include "DeviceLock.h"
#include "Transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace reel {
namespace {

// Sends commands through the Linux SG_IO ioctl on a descriptor that it owns and closes on
// destruction.
class SgTransport final : public Transport {
public:
    explicit SgTransport(int fd) : fd_(fd) {}
    ~SgTransport() override { ::close(fd_); }

    CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs) override
    {
        CommandResult r;
        // All arguments are checked in one test, and any bad one returns executed false with
        // EINVAL.
        if (cdbLength == 0 || cdbLength > 16 || (length > 0 && !buffer) || length > 0x7fffffffu) {
            r.error = "invalid command arguments";
            r.platformError = EINVAL;
            return r;
        }
        // Zero keeps the previous time-out, starting from 60000; SG_IO takes milliseconds.
        if (timeoutMs != 0) timeoutMs_ = timeoutMs;
        // Copied because the header's cmdp field is not const.
        std::uint8_t cdbCopy[16];
        std::memcpy(cdbCopy, cdb, cdbLength);
        // Receives whatever sense the driver writes; sb_len_wr tells how much arrived.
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
        // A zero length means no data phase, and every direction other than ToDevice is sent as a
        // read.
        h.dxfer_direction = length == 0 ? SG_DXFER_NONE
                          : direction == Direction::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        if (::ioctl(fd_, SG_IO, &h) < 0) {
            r.platformError = errno;
            r.error = std::string("SG_IO failed: ") + std::strerror(errno);
            return r;
        }
        // The command counts as executed in three cases: the target returned a status, the host
        // and driver reported no error in the low bits checked, or sense came back. Anything else
        // is a transport failure.
        const bool haveStatus = h.status != 0 || (h.host_status == 0 && (h.driver_status & 0x0f) == 0) ||
                                h.sb_len_wr > 0;
        if (!haveStatus) {
            r.platformError = EIO;
            r.error = "transport error (host status " + std::to_string(h.host_status) +
                      ", driver status " + std::to_string(h.driver_status) + ")";
            return r;
        }
        r.executed = true;
        // Bit 0 of the status byte is masked off.
        r.status = h.status & 0xfe;
        // Sense without a status is reported as CHECK CONDITION so that callers decode it.
        if (r.status == 0 && h.sb_len_wr > 0) r.status = kStatusCheckCondition;
        const int resid = h.resid < 0 ? 0 : h.resid;
        // A negative residual counts as 0. For example, 4096 bytes with resid 1096 gives 3000
        // transferred.
        r.transferred = length > static_cast<std::size_t>(resid) ? length - resid : 0;
        if (h.sb_len_wr > 0) r.senseLength = senseToFixed(raw, h.sb_len_wr, r.sense.data(), r.sense.size());
        return r;
    }

private:
    int fd_;
    unsigned timeoutMs_ = 60000;
};

}  // namespace

// Opens path only when it is a SCSI generic character device, checked both before the open and on
// the open descriptor. It then takes holdOpenedDevice. Failures go into error when one is given,
// with an exit status, and null is returned.
std::unique_ptr<Transport> openSgTransport(const std::string& path, OpenError* error)
{
    auto fail = [&](int status, int err, std::string msg) -> std::unique_ptr<Transport> {
        if (error) {
            error->exitStatus = status;
            error->platformError = err;
            error->message = std::move(msg);
        }
        return nullptr;
    };
    auto isSg = [](const struct stat& st) {
        return S_ISCHR(st.st_mode) && major(st.st_rdev) == SCSI_GENERIC_MAJOR;
    };
    // Looked at before it is opened: opening another device (a tape
    // through st, say) may itself act on the drive.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return fail(platform_exit::OpenFailed, errno, path + ": " + std::strerror(errno));
    if (!isSg(before))
        return fail(platform_exit::TransportFailed, ENOTTY,
                    path + " is not a SCSI generic device: no SCSI command can be sent through it");

    // With the sg driver, O_EXCL asks for exclusive use, and O_NONBLOCK makes a busy device fail
    // with EBUSY instead of waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return fail(e == EBUSY ? platform_exit::Busy : platform_exit::OpenFailed, e, path + ": " + std::strerror(e));
    }
    struct stat st {};
    int version = 0;
    // Comparing device numbers with the earlier stat catches a path that now names another device.
    // SG_GET_VERSION_NUM confirms that the sg driver answers on this descriptor.
    if (::fstat(fd, &st) != 0 || !isSg(st) || st.st_rdev != before.st_rdev ||
        ::ioctl(fd, SG_GET_VERSION_NUM, &version) != 0) {
        ::close(fd);
        return fail(platform_exit::TransportFailed, ENOTTY,
                    path + " is not a SCSI generic device: no SCSI command can be sent through it");
    }
    // Held on the open device itself: only who may open it can hold it.
    if (const int e = holdOpenedDevice(fd); e != 0) {
        ::close(fd);
        return fail(e == EBUSY ? platform_exit::Busy : platform_exit::OpenFailed, e,
                    e == EBUSY ? path + ": device is in use by another process"
                               : path + ": cannot take the device: " + std::strerror(e));
    }
    // Commands are synchronous; clear O_NONBLOCK again after the open.
    const int fl = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the non-blocking flag stays set.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return std::make_unique<SgTransport>(fd);
}

}  // namespace reel
