// Exclusive use of a device by one process at a time, keyed on what the
// device is rather than on how its address was spelled, and open only to
// those who may use the device.
//
// A SCSI generic device is held by a lock (flock) on the opened device
// itself: only an account that may open the device can take it.
//
// An iSCSI logical unit is held where its login is checked, at the target:
// once logged in, the tools reserve it (RESERVE(6)).  The target then
// answers any other session's RESERVE, and every command of its that uses
// the medium, with RESERVATION CONFLICT, and drops the reservation when the
// session ends, however the process ends.  A persistent reservation would
// outlive the session of a process that was killed, and keep the drive
// from everyone until its key was cleared.
//
// A target that does not implement reservations (tgt's tape and changer
// emulations answer RESERVE with ILLEGAL REQUEST) keeps no session out.
// The tools' own runs then keep apart by a local lock: one file per device
// identity in a folder where only the account that runs them, or root, can
// make one (DeviceLock::take).  Its name is a digest of the device's identity,
// which anyone can work out from the address; nothing of the login goes
// into any name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace reel {

class Transport;

// What reserving a logical unit came to.
enum class Reserve {
    Held,         // reserved to this session
    InUse,        // another initiator holds it (RESERVATION CONFLICT)
    Unsupported,  // the target does not implement RESERVE (ILLEGAL REQUEST)
    Failed,       // the command failed otherwise; `why` says how
};
struct Reservation {
    Reserve state = Reserve::Failed;
    std::string why;
    int platformError = 0;
};
// RESERVE(6) of the whole logical unit.  Unit attentions are reported
// once each, to whichever command comes first: the reservation is asked
// for again after each.
Reservation reserveUnit(Transport& unit);
// RELEASE(6): gives back a reservation of this session.
void releaseUnit(Transport& unit, unsigned timeoutMs);

class DeviceLock {
public:
    // Takes the lock file of every key, or none, in the folder of the local
    // locks, made (0700) when it is missing: /run/marlox-dravio for root,
    // marlox-dravio in $XDG_RUNTIME_DIR (an absolute path) for any other
    // account.  It must belong to that account and be writable by it alone,
    // and the folder it lies in must belong to that account or to root and
    // be writable by its owner alone.  Gives nothing with *error set to
    // EBUSY when another process holds one of them, or to the errno of what
    // failed, with the reason in *why.
    static std::unique_ptr<DeviceLock> take(const std::vector<std::string>& keys, int* error,
                                            std::string* why = nullptr);
    // Removes its files and lets them go.
    ~DeviceLock();

    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // For tests: called by take() between opening a lock file (by its name
    // in the folder, held as folder) and locking it, the moment at which a
    // holder that lets go may remove that file.
    static inline void (*betweenOpenAndLock)(int folder, const std::string& name) = nullptr;

private:
    DeviceLock() = default;
    int folder_ = -1;
    std::vector<std::pair<std::string, int>> held_;  // file name, descriptor
};

// How an opened iSCSI logical unit is kept from every other run.
struct UnitHold {
    bool reserved = false;              // the unit is reserved to this session
    std::unique_ptr<DeviceLock> lock;   // else the local lock of its identity
    int exitStatus = 0;                 // neither: a platform_exit status,
    int platformError = 0;              // the errno
    std::string message;                // and the reason
};
// Reserves the unit; only where its target does not implement RESERVE,
// takes the local lock of its identity (asked of `identity` then alone).
// Any other refusal of RESERVE holds nothing.  `address` is the unit's
// URL, shown without its secret.
UnitHold holdUnit(Transport& unit, const std::string& address,
                  const std::function<std::optional<std::vector<std::string>>(std::string* why)>& identity);

// The lock file's name of a key: fixed length, whatever the key's.
std::string deviceLockName(const std::string& key);

// The identity keys of an iSCSI URL (iscsi://[user[%password]@]host[:port]/
// target/lun): one per address the host resolves to, each made of that
// address in its numeric form (an IPv4-mapped IPv6 address as IPv4), the
// port (3260 when none is given), the target name in lower case (iSCSI
// names compare without regard to case) and the LUN as a number.  The user
// part is not part of the identity.  Gives nothing, with a reason, when the
// URL cannot be read or its host resolved.
std::optional<std::vector<std::string>> iscsiIdentityKeys(const std::string& url, std::string* why);
// The same from the URL's parts as the initiator parsed them: the portal
// (host[:port][,tag]), the target name and the LUN.
std::optional<std::vector<std::string>> iscsiIdentityKeys(const std::string& portal, const std::string& target,
                                                          int lun, std::string* why);

// Holds an opened device (a SCSI generic device) for as long as the open
// file stays open: 0, EBUSY when another open file holds it, or an errno.
int holdOpenedDevice(int fd);

}  // namespace reel
