// libiscsi back end: one iSCSI session per opened logical unit.
#include "DeviceLock.h"
#include "Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

namespace reel {

int loginTimeoutSeconds()
{
    const char* env = std::getenv("REEL_LOGIN_TIMEOUT");
    // Capping the text at four characters keeps atoi below 10000, so it cannot overflow before the
    // range check. A value of "90" gives 90, while "0", "+5", "4000" and "12345" all give
    // kDefaultLoginTimeoutSeconds.
    if (!env || !*env || std::strlen(env) > 4) return kDefaultLoginTimeoutSeconds;
    for (const char* p = env; *p; ++p)
        if (*p < '0' || *p > '9') return kDefaultLoginTimeoutSeconds;
    const int v = std::atoi(env);
    return v >= 1 && v <= 3600 ? v : kDefaultLoginTimeoutSeconds;
}

namespace {

// Wraps one logged-in libiscsi context and the LUN it addresses. The destructor destroys the
// context, so the transport owns it. It can also hold a reservation and a local DeviceLock, both
// set by openIscsiTransport after the login.
class IscsiTransport final : public Transport {
public:
    IscsiTransport(iscsi_context* ctx, int lun) : ctx_(ctx), lun_(lun) {}

    // Gives back the reservation and logs out (bounded by the login
    // time-out, not by the last command's), then lets go of the local lock.
    // A process that ends without this loses its reservation with its
    // session, and its local lock with its files.
    ~IscsiTransport() override
    {
        if (ctx_) {
            // The release has to run before the logout because it needs the session. Its bound is
            // the login time-out converted to milliseconds.
            if (reserved_) releaseUnit(*this, static_cast<unsigned>(loginTimeoutSeconds()) * 1000);
            // execute leaves the last command's time-out in the context, so the logout gets the
            // login time-out set again here.
            iscsi_set_timeout(ctx_, loginTimeoutSeconds());
            iscsi_logout_sync(ctx_);
            iscsi_destroy_context(ctx_);
        }
    }

    // Without this call the destructor sends no release. openIscsiTransport calls it only when
    // holdUnit reports that a reservation was taken.
    void holdReservation() { reserved_ = true; }
    void holdLock(std::unique_ptr<DeviceLock> lock) { lock_ = std::move(lock); }

    // Runs one command synchronously. executed stays false for argument errors and for failures
    // inside the initiator, and is set only once the target has returned a one-byte SCSI status.
    CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs) override
    {
        CommandResult r;
        if (cdbLength == 0 || cdbLength > 16) {
            r.error = "invalid command block length";
            r.platformError = EINVAL;
            return r;
        }
        if (length > 0 && buffer == nullptr) {
            r.error = "no data buffer";
            r.platformError = EINVAL;
            return r;
        }
        // The length is later passed to libiscsi as an int.
        if (length > static_cast<std::size_t>(INT32_MAX)) {
            r.error = "transfer length too large";
            r.platformError = EINVAL;
            return r;
        }
        // A zero time-out keeps whatever an earlier call set, starting from 60 seconds. For
        // example, 1500 ms becomes 2 s.
        if (timeoutMs != 0) {
            // libiscsi counts whole seconds; round up so a short time-out
            // never becomes "no time-out".
            timeoutSeconds_ = static_cast<int>((timeoutMs + 999) / 1000);
        }
        iscsi_set_timeout(ctx_, timeoutSeconds_);

        // A zero length always means no data phase, whatever direction the caller passed. A
        // nonzero length with Direction::None is refused just below.
        int dir = SCSI_XFER_NONE;
        if (length > 0) dir = direction == Direction::ToDevice ? SCSI_XFER_WRITE
                            : direction == Direction::FromDevice ? SCSI_XFER_READ : SCSI_XFER_NONE;
        if (length > 0 && dir == SCSI_XFER_NONE) {
            r.error = "data range without direction";
            r.platformError = EINVAL;
            return r;
        }

        // The block is copied into a non-const array of the largest size accepted; cdbLength was
        // already checked to be 1 to 16.
        std::uint8_t cdbCopy[16];
        std::memcpy(cdbCopy, cdb, cdbLength);
        scsi_task* task = scsi_create_task(static_cast<int>(cdbLength), cdbCopy, dir,
                                           static_cast<int>(length));
        if (!task) {
            r.error = "cannot allocate SCSI task";
            r.platformError = ENOMEM;
            return r;
        }
        iscsi_data out{};
        iscsi_data* outp = nullptr;
        // For reads the caller's buffer is attached as the data-in buffer, so the data lands
        // directly in it. For writes the same buffer is handed over as the data-out segment.
        if (dir == SCSI_XFER_READ) {
            if (scsi_task_add_data_in_buffer(task, static_cast<int>(length),
                                             static_cast<unsigned char*>(buffer)) != 0) {
                scsi_free_scsi_task(task);
                r.error = "cannot attach read buffer";
                r.platformError = ENOMEM;
                return r;
            }
        } else if (dir == SCSI_XFER_WRITE) {
            out.size = length;
            out.data = static_cast<unsigned char*>(buffer);
            outp = &out;
        }

        // A null result means the command never completed. The task that was passed in is still
        // freed on that path.
        scsi_task* done = iscsi_scsi_command_sync(ctx_, lun_, task, outp);
        if (!done) {
            r.error = iscsi_get_error(ctx_);
            r.platformError = EIO;
            scsi_free_scsi_task(task);
            return r;
        }
        // Statuses outside one byte are the library's own codes for commands that never reached a
        // SCSI status, so they are reported as not executed. Ordinary statuses other than GOOD and
        // CHECK CONDITION fall through as executed.
        if (done->status != SCSI_STATUS_GOOD && done->status != SCSI_STATUS_CHECK_CONDITION &&
            (done->status < 0 || done->status > 0xff)) {
            // Cancelled, timed out or failed inside the initiator.
            r.error = iscsi_get_error(ctx_);
            if (r.error.empty()) r.error = "command failed in the initiator";
            r.platformError = done->status == SCSI_STATUS_TIMEOUT ? ETIMEDOUT : EIO;
            scsi_free_scsi_task(done);
            return r;
        }
        r.executed = true;
        r.status = done->status;

        // The residual is reported for GOOD and CHECK CONDITION alike, so a
        // short read that ends in CHECK CONDITION keeps its data and count.
        if (dir != SCSI_XFER_NONE) {
            std::size_t residual = done->residual;
            // Only an underflow shortens the count. For 4096 bytes with a residual of 1000 the
            // result is 3096, and a residual at or above the length gives 0.
            if (done->residual_status == SCSI_RESIDUAL_UNDERFLOW)
                r.transferred = residual >= length ? 0 : length - residual;
            else
                r.transferred = length;
        }

        if (done->status == SCSI_STATUS_CHECK_CONDITION) {
            // The response's data segment: a 2-byte sense length and the sense.
            const unsigned char* seg = done->datain.data;
            int segSize = done->datain.size;
            if (seg && segSize >= 2) {
                // The first two bytes are a big-endian length, clamped to what the segment really
                // holds. For example, a 20-byte segment beginning 0x00 0x12 yields 18 sense bytes.
                std::size_t senseLen = (static_cast<std::size_t>(seg[0]) << 8) | seg[1];
                senseLen = std::min<std::size_t>(senseLen, static_cast<std::size_t>(segSize - 2));
                r.senseLength = senseToFixed(seg + 2, senseLen, r.sense.data(), r.sense.size());
            }
            if (r.senseLength == 0) {
                // Fall back to the parsed sense when the raw bytes are missing.
                r.sense[0] = 0x70;
                r.sense[2] = static_cast<std::uint8_t>(done->sense.key & 0x0f);
                r.sense[7] = 10;
                r.sense[12] = static_cast<std::uint8_t>((done->sense.ascq >> 8) & 0xff);
                r.sense[13] = static_cast<std::uint8_t>(done->sense.ascq & 0xff);
                r.senseLength = 18;
            }
        }
        scsi_free_scsi_task(done);
        return r;
    }

private:
    iscsi_context* ctx_;
    int lun_;
    bool reserved_ = false;
    std::unique_ptr<DeviceLock> lock_;
    // Kept across calls, so a call with a zero time-out reuses the last one.
    int timeoutSeconds_ = 60;
};

}  // namespace

// Creates a context, parses the URL and logs in, then takes the unit hold when exclusive is set.
// On any failure it fills error when one is given and returns null.
std::unique_ptr<Transport> openIscsiTransport(const std::string& url, OpenError* error, bool exclusive)
{
    auto fail = [&](int status, int err, std::string msg) -> std::unique_ptr<Transport> {
        if (error) {
            error->exitStatus = status;
            error->platformError = err;
            error->message = std::move(msg);
        }
        return nullptr;
    };

    // A name of this process alone: two sessions of one name and session
    // identifier would be one to the target, reservation and all.
    std::random_device seed;
    // The name combines the process id with a random 32-bit value written in hex.
    char initiator[96];
    std::snprintf(initiator, sizeof initiator, "iqn.2026-12.com.marlox:dravio-%d-%08x", static_cast<int>(::getpid()),
                  static_cast<unsigned>(seed()));
    iscsi_context* ctx = iscsi_create_context(initiator);
    if (!ctx) return fail(platform_exit::OpenFailed, ENOMEM, "cannot create iSCSI context");
    iscsi_url* iu = iscsi_parse_full_url(ctx, url.c_str());
    if (!iu) {
        // libiscsi's own text quotes the whole URL, secret and all.
        iscsi_destroy_context(ctx);
        return fail(platform_exit::NoDevice, EINVAL, "invalid iSCSI URL: " + shownAddress(url));
    }
    // The values are copied out because iscsi_destroy_url frees the structure that holds them.
    const int lun = iu->lun;
    const std::string portal = iu->portal;
    const std::string target = iu->target;
    const std::string user = iu->user, passwd = iu->passwd;
    iscsi_destroy_url(iu);

    iscsi_set_targetname(ctx, target.c_str());
    iscsi_set_session_type(ctx, ISCSI_SESSION_NORMAL);
    // Offers both no header digest and CRC32C, leaving the choice to the target.
    iscsi_set_header_digest(ctx, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    // A dropped connection fails the command instead of being re-established behind the caller's
    // back.
    iscsi_set_noautoreconnect(ctx, 1);
    iscsi_set_timeout(ctx, loginTimeoutSeconds());
    // Credentials are set only when the URL named a user.
    if (!user.empty()) iscsi_set_initiator_username_pwd(ctx, user.c_str(), passwd.c_str());
    if (iscsi_full_connect_sync(ctx, portal.c_str(), lun) != 0) {
        std::string msg = std::string("cannot log in to ") + portal + ": " + iscsi_get_error(ctx);
        iscsi_destroy_context(ctx);
        return fail(platform_exit::OpenFailed, ECONNREFUSED, msg);
    }
    auto transport = std::make_unique<IscsiTransport>(ctx, lun);
    // Without exclusive access the transport is returned with neither a reservation nor a lock.
    if (!exclusive) return transport;

    // holdUnit may call this lambda to derive the unit's identity keys from the portal, target and
    // LUN.
    UnitHold hold = holdUnit(*transport, url, [&](std::string* why) {
        return iscsiIdentityKeys(portal, target, lun, why);
    });
    // Returning here destroys the transport, which logs out. reserved_ is still false at this
    // point, so no release is sent.
    if (hold.exitStatus != 0) return fail(hold.exitStatus, hold.platformError, std::move(hold.message));
    if (hold.reserved) transport->holdReservation();
    transport->holdLock(std::move(hold.lock));
    return transport;
}

}  // namespace reel
