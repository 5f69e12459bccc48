// One SCSI command path for the tape tools and their tests.
//
// A Transport executes one command descriptor block at a time against one
// logical unit: a data direction, a buffer, a length and a time-out go in;
// the SCSI status, the sense data in fixed format and the number of bytes
// actually transferred come out.  Two back ends implement it: Linux SCSI
// generic (/dev/sgN) and libiscsi (iscsi://host[:port]/target-iqn/lun);
// the tests add a scripted one.
#pragma once

#include "Cdb.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reel {

enum class Direction { None, FromDevice, ToDevice };

// SCSI status bytes the tools look at.
constexpr int kStatusGood = 0x00;
constexpr int kStatusCheckCondition = 0x02;
// Another initiator has reserved the logical unit.
constexpr int kStatusReservationConflict = 0x18;

// Fixed-format sense data is at most this long here (18 bytes standard,
// vendor bytes after that; the tools read up to byte 20).
constexpr std::size_t kSenseMax = 96;

struct CommandResult {
    // False when the command could not be set up or executed (connection
    // lost, bad arguments, time-out of the transport itself).  The other
    // fields are then meaningless apart from `error`.
    bool executed = false;
    int status = -1;                         // SCSI status byte
    std::array<std::uint8_t, kSenseMax> sense{};  // fixed format, zero-filled
    std::size_t senseLength = 0;             // valid bytes in `sense`
    std::size_t transferred = 0;             // bytes actually moved
    std::string error;                       // why it was not executed
    int platformError = 0;                   // errno-like code, when known

    bool good() const { return executed && status == kStatusGood; }
    bool checkCondition() const { return executed && status == kStatusCheckCondition; }
    bool reservationConflict() const { return executed && status == kStatusReservationConflict; }
    int senseKey() const { return sense[2] & 0x0f; }
    int asc() const { return sense[12]; }
    int ascq() const { return sense[13]; }
};

class Transport {
public:
    virtual ~Transport() = default;

    // Executes one command.  `buffer` and `length` describe the data range
    // (none when length is 0).  The time-out is in milliseconds; 0 keeps the
    // time-out of the previous command of this transport.
    virtual CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength,
                                  Direction direction, void* buffer, std::size_t length,
                                  unsigned timeoutMs) = 0;

    CommandResult execute(const std::vector<std::uint8_t>& cdb, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs)
    {
        return execute(cdb.data(), cdb.size(), direction, buffer, length, timeoutMs);
    }
    CommandResult execute(const Cdb& cdb, Direction direction, void* buffer, std::size_t length,
                          unsigned timeoutMs)
    {
        return execute(cdb.data(), cdb.size(), direction, buffer, length, timeoutMs);
    }
};

// A device the discovery found: its address (a /dev/sgN path or an iscsi://
// URL) and, when known, the INQUIRY identification.
struct DeviceInfo {
    std::string address;
    std::string vendor;
    std::string product;
    std::string revision;
    int peripheralType = -1;
};

// Exit statuses for platform failures.  They lie outside every status that
// carries a meaning for callers (0, 1, 2, 6, 8, 99 and the sense keys 0-15).
namespace platform_exit {
constexpr int NoDevice = 70;        // name selects no device / invalid name
constexpr int OpenFailed = 71;      // device cannot be opened or connected
constexpr int Busy = 72;            // exclusive access refused
constexpr int DiscoveryFailed = 73; // device list cannot be built
constexpr int TransportFailed = 74; // a command could not be set up or executed
}

struct OpenError {
    int exitStatus = 0;      // one of platform_exit
    int platformError = 0;   // errno-like code
    std::string message;
};

// Lists the tape drives (peripheral type 1) in their stable order: the
// addresses in REEL_DEVICES when that variable is set (blank-separated,
// iscsi:// URLs or /dev/sgN paths, taken as given), otherwise the SCSI
// generic devices from sysfs ordered by host:channel:target:lun.  Each entry
// is identified by INQUIRY where the address is reachable.
std::vector<DeviceInfo> listTapeDevices(std::string* error = nullptr);
// The same list; with `identify` false the iSCSI entries are not asked for
// their INQUIRY data (cheaper when only the address is wanted).
std::vector<DeviceInfo> findTapeDevices(std::string* error, bool identify);

// Opens the device at an address: "iscsi://..." through libiscsi,
// "/dev/sgN" through SCSI generic, for this process alone (DeviceLock.h):
// an iSCSI logical unit is reserved once logged in, or, where the target
// reserves nothing, locked on its identity, so that no other process
// reaches it through another spelling of its address; a SCSI generic
// device is opened with O_EXCL and locked.  Another holder gives Busy.
// Any peripheral type is accepted, so a media changer LUN opens the same
// way as a drive.
std::unique_ptr<Transport> openTransport(const std::string& address, OpenError* error = nullptr);

// Logins.  An iSCSI URL may carry the CHAP login of the target
// (iscsi://user%secret@host/...); libiscsi also reads ':' between user and
// secret and a target_password argument (mutual CHAP) after '?'.
//
// The address as it may be shown in a message, a listing or a log: an
// iSCSI URL without its secrets (iscsi://user@host/...); anything else as
// it is.
std::string shownAddress(const std::string& address);
// Whether an iSCSI URL holds a secret.
bool holdsSecret(const std::string& address);
// An iSCSI URL without a login, as a command line names a device, with the
// login of the REEL_DEVICES entry for the same device (iscsiIdentityKeys);
// the address unchanged when it has a login of its own or no entry matches.
std::string withListedLogin(const std::string& address);

// Back ends, for callers that want one explicitly.  Without `exclusive`
// the iSCSI logical unit is neither reserved nor locked (INQUIRY for a
// listing, which a reservation does not refuse).
std::unique_ptr<Transport> openIscsiTransport(const std::string& url, OpenError* error,
                                              bool exclusive = true);
// Gives TransportFailed for a path that is not a SCSI generic character
// device (a regular file, a FIFO, another device): no command could run.
std::unique_ptr<Transport> openSgTransport(const std::string& path, OpenError* error);

// The iSCSI login time-out in seconds: REEL_LOGIN_TIMEOUT when it holds
// a whole number from 1 to 3600, otherwise kDefaultLoginTimeoutSeconds.
constexpr int kDefaultLoginTimeoutSeconds = 10;
int loginTimeoutSeconds();

// Descriptor-format sense (response code 72h/73h) converted to the fixed
// format (70h/71h): key, ASC, ASCQ, the information field with its VALID bit
// and the FILEMARK/EOM/ILI bits of the stream commands descriptor.  Fixed
// sense is copied unchanged.  Gives the number of bytes in `fixed`.
std::size_t senseToFixed(const std::uint8_t* in, std::size_t inLength,
                         std::uint8_t* fixed, std::size_t fixedCapacity);

}  // namespace reel
