/*
 * Keeps an opened tape device to one run at a time in one of three ways: RESERVE(6) at an iSCSI
 * target, a flock on an opened SCSI generic device, or local lock files named by the SHA-256 of
 * each identity key. holdUnit tries the reservation first and only when the target answers with
 * ILLEGAL REQUEST asks for identity keys and calls DeviceLock::take. The keys come from
 * iscsiIdentityKeys, which resolves the portal's host and makes one key per numeric address. A
 * DeviceLock owns the lock folder's descriptor and each file it holds, and its destructor removes
 * and closes them.
 */
#include "DeviceLock.h"
#include "TapeOps.h"
#include "Transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <iscsi/iscsi.h>
}

namespace reel {

// Hashes the key with SHA-256 and writes each digest byte as two lower-case hex digits, high
// nibble first, so a byte 0xa5 gives "a5" and every name has 64 characters whatever the key's
// length.
std::string deviceLockName(const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::string name;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name;
}

namespace {

// An address in its numeric form; an IPv4-mapped IPv6 address as IPv4.
std::string numericAddress(const sockaddr* sa)
{
    // The buffer has room for the longest IPv6 text and more; a family other than IPv4 or IPv6
    // gives an empty string, which iscsiIdentityKeys skips.
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return text;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // A mapped address keeps its IPv4 part in the last four of its sixteen bytes, so the
        // mapped and the plain form of one IPv4 host give the same text and the same key.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr v4;
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
            ::inet_ntop(AF_INET, &v4, text, sizeof text);
            return text;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        // Brackets keep the ":port" appended later apart from the address's own colons; a nonzero
        // scope id is kept, so one link-local address on two interfaces gives two keys.
        std::string s = std::string("[") + text + "]";
        if (in6->sin6_scope_id != 0) s += "%" + std::to_string(in6->sin6_scope_id);
        return s;
    }
    return {};
}

}  // namespace

// ---- reservations ------------------------------------------------------

namespace {
// Unit attentions queue up (a reset, a changed medium, changed mode
// parameters); a drive that reports more than these is not answering.
constexpr int kUnitAttentionsMax = 16;
}  // namespace

// Loops on RESERVE(6): a command that never ran gives Failed with the transport's errno (EIO when
// it gave none), GOOD gives Held, RESERVATION CONFLICT gives InUse with EBUSY, sense key 6 asks
// again, sense key 5 gives Unsupported, and anything else gives Failed with the sense or status as
// text.
Reservation reserveUnit(Transport& unit)
{
    Reservation r;
    // Only a unit attention repeats the loop, so after kUnitAttentionsMax of them in a row the
    // result is Failed with EIO.
    for (int attempt = 0; attempt < kUnitAttentionsMax; ++attempt) {
        const CommandResult c = unit.execute(cdb::reserve6(), Direction::None, nullptr, 0, timeout::Command);
        if (!c.executed) {
            r.why = c.error;
            r.platformError = c.platformError ? c.platformError : EIO;
            return r;
        }
        if (c.good()) {
            r.state = Reserve::Held;
            return r;
        }
        if (c.reservationConflict()) {
            r.state = Reserve::InUse;
            r.platformError = EBUSY;
            r.why = "the drive is reserved by another initiator";
            return r;
        }
        if (c.checkCondition() && c.senseKey() == 6) continue;  // UNIT ATTENTION
        if (c.checkCondition() && c.senseKey() == 5) {           // ILLEGAL REQUEST
            r.state = Reserve::Unsupported;
            return r;
        }
        // A status without sense is written in hex, e.g. status 8 reads "status 0x08".
        char status[64];
        std::snprintf(status, sizeof status, "status 0x%02x", c.status);
        r.why = std::string("RESERVE ended with ") + (c.checkCondition() ? senseString(c.sense.data()) : status);
        r.platformError = EIO;
        return r;
    }
    r.why = "RESERVE met one unit attention after another";
    r.platformError = EIO;
    return r;
}

// Sends RELEASE(6) and ignores what it came to; the time-out is the caller's.
void releaseUnit(Transport& unit, unsigned timeoutMs)
{
    unit.execute(cdb::release6(), Direction::None, nullptr, 0, timeoutMs);
}

// ---- the local lock ----------------------------------------------------

namespace {

// The folder of the local locks, opened; -1 with the errno in *error and
// the reason in *why when there is none this account can trust.
int openLockFolder(std::string* path, int* error, std::string* why)
{
    // Closes any descriptor passed to it, sets *error and *why and gives -1, so no early return
    // leaves a descriptor open.
    auto fail = [&](int fd, int e, std::string reason) {
        if (fd >= 0) ::close(fd);
        *error = e;
        *why = std::move(reason);
        return -1;
    };
    // Root uses /run; any other account needs XDG_RUNTIME_DIR to be set and absolute, else ENOENT.
    const uid_t me = ::geteuid();
    std::string parent = "/run";
    if (me != 0) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/') return fail(-1, ENOENT, "XDG_RUNTIME_DIR names no folder of this account");
        parent = runtime;
    }
    *path = parent + "/marlox-dravio";
    const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return fail(-1, errno, parent + ": " + std::strerror(errno));
    struct stat st {};
    // The parent must belong to this account or to root and be writable by neither group nor
    // others (mode bits 022); otherwise EPERM.
    if (::fstat(up, &st) != 0 || (st.st_uid != me && st.st_uid != 0) || (st.st_mode & 022) != 0)
        return fail(up, EPERM, parent + " may be changed by another account");
    // EEXIST is accepted, since the folder may be left from an earlier run; an existing folder is
    // checked below either way.
    if (::mkdirat(up, "marlox-dravio", 0700) != 0 && errno != EEXIST)
        return fail(up, errno, *path + ": " + std::strerror(errno));
    // Opening relative to the checked parent's descriptor keeps the parent from being swapped
    // between check and open, and O_NOFOLLOW refuses a symbolic link in the folder's place.
    const int fd = ::openat(up, "marlox-dravio", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(up, errno, *path + ": " + std::strerror(errno));
    ::close(up);
    // The folder itself must belong to this account, root not allowed, and be writable by its
    // owner alone; one with other modes is refused with EPERM, never changed.
    if (::fstat(fd, &st) != 0 || st.st_uid != me || (st.st_mode & 022) != 0)
        return fail(fd, EPERM, *path + " belongs to another account or may be changed by one");
    return fd;
}

}  // namespace

std::unique_ptr<DeviceLock> DeviceLock::take(const std::vector<std::string>& keys, int* error, std::string* why)
{
    // Leaves *error or *why alone when null; returning nullptr destroys lock, whose destructor
    // removes and closes every file taken so far.
    auto fail = [&](int e, std::string reason) -> std::unique_ptr<DeviceLock> {
        if (error) *error = e;
        if (why) *why = std::move(reason);
        return nullptr;  // what was taken so far is given back
    };
    // Sorting and removing duplicates gives each name once and in the same order in every process;
    // keys whose names are equal are locked once.
    std::vector<std::string> names;
    for (const auto& k : keys) names.push_back(deviceLockName(k));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::unique_ptr<DeviceLock> lock(new DeviceLock);
    std::string folder, reason;
    int e = 0;
    // The folder descriptor goes into the lock at once, so any later failure closes it through the
    // destructor.
    lock->folder_ = openLockFolder(&folder, &e, &reason);
    if (lock->folder_ < 0) return fail(e, "no folder for the drive's lock: " + reason);
    for (const auto& name : names) {
        // Repeats until the locked file is the one that still bears the name, or a failure
        // returns.
        for (;;) {
            // O_CREAT with mode 0600 makes a missing file; O_NOFOLLOW refuses a symbolic link
            // under the name.
            const int fd = ::openat(lock->folder_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return fail(errno, folder + "/" + name + ": " + std::strerror(errno));
            if (betweenOpenAndLock) betweenOpenAndLock(lock->folder_, name);
            // LOCK_NB turns a held file into an immediate EBUSY failure instead of a wait; EINTR
            // closes and reopens the file and tries again.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                ::close(fd);
                if (err == EINTR) continue;
                if (err == EWOULDBLOCK) return fail(EBUSY, "the drive is in use by another process");
                return fail(err, folder + "/" + name + ": " + std::strerror(err));
            }
            // A holder removes its file before it lets go: the lock counts
            // only on the file that still bears the name.
            struct stat held {}, named {};
            // When the file was removed, and perhaps made anew, between open and lock, the device
            // and inode differ from the name's and the loop opens by name again; a holder that
            // unlinks before closing would otherwise leave this process locking a file nobody else
            // can find.
            if (::fstat(fd, &held) == 0 &&
                ::fstatat(lock->folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                // Only a file whose lock took is kept, with its descriptor, for the destructor.
                lock->held_.emplace_back(name, fd);
                break;
            }
            ::close(fd);
        }
    }
    return lock;
}

// Unlinks each name before closing its descriptor, so a taker that opened the old file finds it no
// longer bears the name and retries; the folder is closed last, and is -1 when it could not be
// opened.
DeviceLock::~DeviceLock()
{
    for (const auto& [name, fd] : held_) {
        ::unlinkat(folder_, name.c_str(), 0);
        ::close(fd);
    }
    if (folder_ >= 0) ::close(folder_);
}

UnitHold holdUnit(Transport& unit, const std::string& address,
                  const std::function<std::optional<std::vector<std::string>>(std::string* why)>& identity)
{
    UnitHold hold;
    // Moves the hold out with the exit status, errno and message; reserved stays false and lock
    // empty.
    auto fail = [&](int status, int err, std::string msg) {
        hold.exitStatus = status;
        hold.platformError = err;
        hold.message = std::move(msg);
        return std::move(hold);
    };
    // Held at the target, which checked the login: the session reserves
    // the logical unit.
    const Reservation reservation = reserveUnit(unit);
    // Held and InUse end here without identity keys; only Unsupported goes on to the local lock.
    switch (reservation.state) {
    case Reserve::Held:
        hold.reserved = true;
        return hold;
    case Reserve::InUse:
        return fail(platform_exit::Busy, EBUSY, "device is in use: " + reservation.why);
    // Failed passes on the reservation's own errno and reason, with the address shown without its
    // secret.
    case Reserve::Failed:
        return fail(platform_exit::OpenFailed, reservation.platformError,
                    "cannot reserve " + shownAddress(address) + ": " + reservation.why);
    case Reserve::Unsupported:
        break;
    }
    // The target reserves nothing: the tools' own runs keep apart by the
    // local lock of the device's identity.
    std::string why;
    // identity is asked only here, never when the target reserves.
    const auto keys = identity(&why);
    if (!keys) return fail(platform_exit::OpenFailed, EINVAL, "cannot identify " + shownAddress(address) + ": " + why);
    int e = 0;
    hold.lock = DeviceLock::take(*keys, &e, &why);
    if (!hold.lock) {
        // EBUSY from take means another process holds a lock file and maps to the Busy exit
        // status; any other errno is an open failure.
        if (e == EBUSY) return fail(platform_exit::Busy, EBUSY, "device is in use by another process");
        return fail(platform_exit::OpenFailed, e, "cannot take " + shownAddress(address) + ": " + why);
    }
    return hold;
}

std::optional<std::vector<std::string>> iscsiIdentityKeys(const std::string& portal, const std::string& target,
                                                          int lun, std::string* why)
{
    auto fail = [&](std::string reason) -> std::optional<std::vector<std::string>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // host[:port][,portal group tag], the host possibly an IPv6 address in
    // brackets: read as the initiator reads it when it connects.
    std::string host = portal.substr(0, portal.rfind(','));
    std::string port = "3260";
    const std::size_t colon = host.rfind(':');
    // A colon splits off a port only when no ']' follows it, so a bracketed IPv6 host keeps its
    // colons and a port after the ']' is split off; an unbracketed IPv6 host is split at its last
    // colon.
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
        // The port must be one to five digits within 1 to 65535; rewriting it through stoi makes
        // "03260" and "3260" give the same key.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return fail("invalid port in \"" + portal + "\"");
        port = std::to_string(std::stoi(port));
    }
    // Strips the brackets for getaddrinfo; anything after ']' is dropped once the port is gone.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return fail("missing ']' in \"" + portal + "\"");
        host = host.substr(1, close - 1);
    }
    if (host.empty()) return fail("no host in \"" + portal + "\"");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // No service is named, so only the host is resolved; SOCK_STREAM keeps one entry per address
    // rather than one per socket type.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return fail("cannot resolve " + host + ": " + ::gai_strerror(rc));

    std::string name;
    // Lower-cases the target byte by byte, so names differing only in ASCII case give one key.
    for (char c : target) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> keys;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const std::string address = numericAddress(a->ai_addr);
        // Each key reads "iscsi <address>:<port> <target> <lun>"; entries numericAddress cannot
        // write are skipped.
        if (!address.empty()) keys.push_back("iscsi " + address + ":" + port + " " + name + " " + std::to_string(lun));
    }
    ::freeaddrinfo(list);
    // Removes repeats, e.g. a mapped IPv6 and a plain IPv4 entry for one host, which
    // numericAddress writes alike.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return fail("no address for " + host);
    return keys;
}

// Parses the URL with libiscsi in a context of its own and hands the portal, target and LUN to the
// other overload; the parsed URL and the context are freed on each path.
std::optional<std::vector<std::string>> iscsiIdentityKeys(const std::string& url, std::string* why)
{
    iscsi_context* ctx = iscsi_create_context("iqn.2026-12.com.marlox:dravio-identity");
    if (!ctx) {
        if (why) *why = "cannot create iSCSI context";
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> keys;
    if (iscsi_url* iu = iscsi_parse_full_url(ctx, url.c_str())) {
        keys = iscsiIdentityKeys(iu->portal, iu->target, iu->lun, why);
        iscsi_destroy_url(iu);
    } else if (why) {
        *why = std::string("invalid iSCSI URL: ") + iscsi_get_error(ctx);
    }
    iscsi_destroy_context(ctx);
    return keys;
}

// Takes a non-blocking exclusive flock on the open device, retrying on EINTR; a lock held through
// another open file gives EBUSY, any other failure its errno.
int holdOpenedDevice(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    return 0;
}

}  // namespace reel
