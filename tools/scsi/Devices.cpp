// Device discovery and opening: REEL_DEVICES or sysfs, and the choice of
// back end by address.
#include "DeviceLock.h"
#include "Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace reel {
namespace {

// Reads only the first line of a sysfs attribute and strips trailing blanks and carriage returns;
// a missing file gives an empty string, which callers take as unknown.
std::string readSysfsText(const std::string& path)
{
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);  // leaves s empty when the file cannot be read; drops the newline
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// Copies at most n bytes, stopping early at a zero byte; an all-blank field gives an empty string.
std::string fieldText(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n && p[i] != 0; ++i) s += static_cast<char>(p[i]);
    while (!s.empty() && s.back() == ' ') s.pop_back();  // INQUIRY pads with blanks
    return s;
}

// INQUIRY of an iSCSI drive over a non-exclusive connection, for the listing.
void identify(DeviceInfo& d)
{
    // Opens without exclusion so that listing neither reserves nor locks the drive; any failure
    // leaves d unidentified rather than failing the listing.
    OpenError err;
    auto t = openIscsiTransport(d.address, &err, /*exclusive=*/false);
    if (!t) return;
    std::uint8_t buf[36] = {};
    // Standard INQUIRY data: the peripheral type is the low five bits of byte 0, the vendor bytes
    // 8 to 15, the product 16 to 31, the revision 32 to 35.
    CommandResult r = t->execute(cdb::inquiry(sizeof buf), Direction::FromDevice, buf, sizeof buf, timeout::Command);
    if (!r.good()) return;
    d.peripheralType = buf[0] & 0x1f;
    d.vendor = fieldText(buf + 8, 8);
    d.product = fieldText(buf + 16, 16);
    d.revision = fieldText(buf + 32, 4);
}

// An iSCSI URL cut into the login, the rest, and the arguments after the
// first '?'.  libiscsi ends the login at the first '@'; the last is taken
// here, so that a secret holding '@' is never shown in part (no iSCSI name
// holds one).
struct UrlParts {
    bool hasLogin = false;
    std::string user, secret, rest, arguments;
};

UrlParts cutIscsiUrl(const std::string& url)
{
    UrlParts p;
    p.rest = url.substr(std::strlen("iscsi://"));
    if (const std::size_t q = p.rest.find('?'); q != std::string::npos) {
        p.arguments = p.rest.substr(q + 1);
        p.rest.resize(q);
    }
    if (const std::size_t at = p.rest.rfind('@'); at != std::string::npos) {
        p.hasLogin = true;
        p.user = p.rest.substr(0, at);
        p.rest.erase(0, at + 1);
        if (const std::size_t cut = p.user.find_first_of("%:"); cut != std::string::npos) {
            p.secret = p.user.substr(cut + 1);
            p.user.resize(cut);
        }
    }
    return p;
}

// rfind from position 0 tests for the prefix alone.
bool isIscsi(const std::string& address) { return address.rfind("iscsi://", 0) == 0; }

// Whether an argument of an iSCSI URL names a secret.
bool secretArgument(const std::string& argument) { return argument.rfind("target_password=", 0) == 0; }

}  // namespace

std::string shownAddress(const std::string& address)
{
    if (!isIscsi(address)) return address;
    const UrlParts p = cutIscsiUrl(address);
    std::string shown = "iscsi://";
    if (p.hasLogin) shown += p.user + "@";
    shown += p.rest;
    std::string kept;
    std::istringstream arguments(p.arguments);
    for (std::string a; std::getline(arguments, a, '&');)
        if (!secretArgument(a)) kept += (kept.empty() ? "" : "&") + a;
    if (!kept.empty()) shown += "?" + kept;
    return shown;
}

// True when the login carries text after '%' or ':' or any argument starts with target_password=;
// an empty text after the separator counts as none.
bool holdsSecret(const std::string& address)
{
    if (!isIscsi(address)) return false;
    const UrlParts p = cutIscsiUrl(address);
    if (!p.secret.empty()) return true;
    std::istringstream arguments(p.arguments);
    for (std::string a; std::getline(arguments, a, '&');)
        if (secretArgument(a)) return true;
    return false;
}

// For an iSCSI URL without a login, gives the first REEL_DEVICES word that has one and shares at
// least one identity key with it; otherwise the address as it came. Both sides are resolved, one
// lookup per listed iSCSI word.
std::string withListedLogin(const std::string& address)
{
    const char* env = std::getenv("REEL_DEVICES");
    if (!env || !isIscsi(address) || cutIscsiUrl(address).hasLogin) return address;
    const auto wanted = iscsiIdentityKeys(address, nullptr);
    if (!wanted) return address;
    std::istringstream words(env);
    for (std::string w; words >> w;) {
        if (!isIscsi(w) || !cutIscsiUrl(w).hasLogin) continue;
        const auto keys = iscsiIdentityKeys(w, nullptr);
        if (!keys) continue;
        for (const auto& k : *keys)
            if (std::find(wanted->begin(), wanted->end(), k) != wanted->end()) return w;
    }
    return address;
}

std::vector<DeviceInfo> listTapeDevices(std::string* error)
{
    return findTapeDevices(error, /*identify=*/true);
}

// When REEL_DEVICES is set, its blank-separated words are the devices, in that order, and sysfs is
// not scanned; otherwise sysfs is scanned for sg devices.
std::vector<DeviceInfo> findTapeDevices(std::string* error, bool identifyThem)
{
    std::vector<DeviceInfo> out;
    if (const char* env = std::getenv("REEL_DEVICES")) {
        std::istringstream words(env);
        std::string w;
        while (words >> w) {
            DeviceInfo d;
            d.address = w;
            if (w.rfind("iscsi://", 0) == 0) {
                if (identifyThem) identify(d);
            } else {
                // A /dev/sgN path: identification from sysfs.
                const std::string base = w.substr(w.find_last_of('/') + 1);
                const std::string dev = "/sys/class/scsi_generic/" + base + "/device/";
                d.vendor = readSysfsText(dev + "vendor");
                d.product = readSysfsText(dev + "model");
                d.revision = readSysfsText(dev + "rev");
                const std::string type = readSysfsText(dev + "type");
                if (!type.empty()) d.peripheralType = std::atoi(type.c_str());
            }
            out.push_back(std::move(d));
        }
        return out;
    }

    DIR* dir = ::opendir("/sys/class/scsi_generic");
    if (!dir) {
        if (error) *error = std::string("cannot read /sys/class/scsi_generic: ") + std::strerror(errno);
        return out;
    }
    struct Found {
        std::tuple<long, long, long, long> hctl;
        DeviceInfo info;
    };
    std::vector<Found> found;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("sg", 0) != 0) continue;
        const std::string dev = "/sys/class/scsi_generic/" + name + "/device";
        // Only peripheral type 1, a sequential-access device, is kept.
        if (readSysfsText(dev + "/type") != "1") continue;
        char link[512];
        // The device link ends in host:channel:target:lun; an entry whose link cannot be read or
        // parsed is skipped.
        const ssize_t n = ::readlink(dev.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        std::string last = link;
        last = last.substr(last.find_last_of('/') + 1);
        long h = 0, c = 0, t = 0, l = 0;
        if (std::sscanf(last.c_str(), "%ld:%ld:%ld:%ld", &h, &c, &t, &l) != 4) continue;
        Found f;
        f.hctl = {h, c, t, l};
        f.info.address = "/dev/" + name;
        f.info.vendor = readSysfsText(dev + "/vendor");
        f.info.product = readSysfsText(dev + "/model");
        f.info.revision = readSysfsText(dev + "/rev");
        f.info.peripheralType = 1;
        found.push_back(std::move(f));
    }
    ::closedir(dir);
    // Orders by the numbers rather than by readdir or text, so 2:0:10:0 comes after 2:0:9:0.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.hctl < b.hctl; });
    for (auto& f : found) out.push_back(std::move(f.info));
    return out;
}

// The back end is chosen by prefix alone; iSCSI opens exclusively here, unlike the listing.
std::unique_ptr<Transport> openTransport(const std::string& address, OpenError* error)
{
    if (address.rfind("iscsi://", 0) == 0) return openIscsiTransport(address, error, true);
    if (address.rfind("/dev/", 0) == 0) return openSgTransport(address, error);
    if (error) {
        error->exitStatus = platform_exit::NoDevice;
        error->platformError = EINVAL;
        error->message = "not a device address: " + address;
    }
    return nullptr;
}

// Converts sense data to the 18-byte fixed format: fixed data (0x70, 0x71) is copied up to the
// capacity, descriptor data (0x72, 0x73) is mapped field by field, and any other code, an empty
// input or a capacity under 18 gives 0.
std::size_t senseToFixed(const std::uint8_t* in, std::size_t inLength, std::uint8_t* fixed,
                         std::size_t fixedCapacity)
{
    if (!in || inLength == 0 || fixedCapacity < 18) return 0;
    std::memset(fixed, 0, fixedCapacity);
    const int code = in[0] & 0x7f;
    if (code == 0x70 || code == 0x71) {
        const std::size_t n = std::min(inLength, fixedCapacity);
        std::memcpy(fixed, in, n);
        return n;
    }
    if (code != 0x72 && code != 0x73) return 0;
    // Current 0x72 becomes 0x70 and deferred 0x73 becomes 0x71; the valid bit is set only from an
    // information descriptor.
    fixed[0] = code == 0x72 ? 0x70 : 0x71;
    fixed[7] = 10;  // additional length of the standard 18 bytes
    if (inLength > 1) fixed[2] = in[1] & 0x0f;
    if (inLength > 2) fixed[12] = in[2];
    if (inLength > 3) fixed[13] = in[3];
    // Descriptors run from byte 8 for in[7] bytes, cut at inLength: in[7] = 12 with inLength 40
    // ends the walk at byte 20.
    const std::size_t addl = inLength > 7 ? in[7] : 0;
    std::size_t pos = 8;
    const std::size_t end = std::min(inLength, 8 + addl);
    while (pos + 2 <= end) {
        const std::uint8_t type = in[pos];
        const std::size_t len = in[pos + 1];
        const std::uint8_t* d = in + pos + 2;
        // A descriptor that would run past the end stops the walk, keeping what was already
        // copied.
        if (pos + 2 + len > end) break;
        if (type == 0x00 && len >= 10) {
            // Information: the low four bytes fit the fixed field.
            if (d[0] & 0x80) fixed[0] |= 0x80;
            // The information field is eight bytes at d+2; its low four, d+6 to d+9, go to fixed
            // bytes 3 to 6.
            std::memcpy(fixed + 3, d + 6, 4);
        } else if (type == 0x01 && len >= 10) {
            std::memcpy(fixed + 8, d + 6, 4);  // command-specific information
        } else if (type == 0x02 && len >= 6) {
            // Three bytes from d+2 go to fixed bytes 15 to 17.
            std::memcpy(fixed + 15, d + 2, 3);  // sense-key specific
        } else if (type == 0x04 && len >= 2) {
            // Only the top three bits of d[1] are ORed into byte 2, beside the sense key.
            fixed[2] |= d[1] & 0xe0;  // FILEMARK, EOM, ILI
        } else if (type == 0x03 && len >= 2) {
            fixed[14] = d[1];  // field-replaceable unit
        }
        pos += 2 + len;
    }
    return 18;
}

}  // namespace reel
