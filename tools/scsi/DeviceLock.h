// Exclusive use of a device by one process at a time, keyed on what the
// device is rather than on how its address was spelled, and open only to
// those who may use the device.
//
// A SCSI generic device is held by a lock (flock) on the opened device
// itself: only an account that may open the device can take it.
//
// An iSCSI device is held by binding a Linux abstract-namespace UNIX socket
// to a name derived from a key: the kernel refuses a second binding of the
// same name and releases it when the process ends, however it ends.
// Nothing is created on disk, so there is no file another user could plant,
// redirect or fill.  The key holds the target's login, its secret included
// (iscsiLockKeys): an account that cannot log in to the target cannot work
// out the name either.  Processes of one network namespace see each other's
// keys.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reel {

class DeviceLock {
public:
    // Takes every key or none.  Gives nothing with *error set to EBUSY
    // when another process holds one of them, or to the errno of a socket
    // that could not be made.
    static std::unique_ptr<DeviceLock> take(const std::vector<std::string>& keys, int* error);
    ~DeviceLock();

    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    DeviceLock() = default;
    std::vector<int> fds_;
};

// The abstract socket name (without its leading zero byte) that holds a
// key: fixed length, whatever the key's.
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

// The keys that hold an iSCSI device: its identity keys with the login
// (user and secret) added, or the identity keys alone for a target that
// takes no login.  Two logins to one device are two holds.
std::vector<std::string> iscsiLockKeys(const std::vector<std::string>& identityKeys, const std::string& user,
                                       const std::string& secret);

// Holds an opened device (a SCSI generic device) for as long as the open
// file stays open: 0, EBUSY when another open file holds it, or an errno.
int holdOpenedDevice(int fd);

}  // namespace reel
