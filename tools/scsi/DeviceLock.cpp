#include "DeviceLock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" {
#include <iscsi/iscsi.h>
}

namespace reel {

// A key may hold a login's secret: the name is a cryptographic digest of
// it, so that the name, which every account can read in /proc/net/unix,
// gives the secret away to no one.
std::string deviceLockName(const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::string name = "marlox-dravio/reelscsi/";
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
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return text;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr v4;
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
            ::inet_ntop(AF_INET, &v4, text, sizeof text);
            return text;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string s = std::string("[") + text + "]";
        if (in6->sin6_scope_id != 0) s += "%" + std::to_string(in6->sin6_scope_id);
        return s;
    }
    return {};
}

}  // namespace

std::unique_ptr<DeviceLock> DeviceLock::take(const std::vector<std::string>& keys, int* error)
{
    std::vector<std::string> names;
    for (const auto& k : keys) names.push_back(deviceLockName(k));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::unique_ptr<DeviceLock> lock(new DeviceLock);
    for (const auto& name : names) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (error) *error = errno;
            return nullptr;  // the keys taken so far are given back
        }
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The leading zero byte puts the name in the abstract namespace.
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
            const int e = errno;
            ::close(fd);
            if (error) *error = e == EADDRINUSE ? EBUSY : e;
            return nullptr;
        }
        lock->fds_.push_back(fd);
    }
    return lock;
}

DeviceLock::~DeviceLock()
{
    for (int fd : fds_) ::close(fd);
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
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return fail("invalid port in \"" + portal + "\"");
        port = std::to_string(std::stoi(port));
    }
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
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return fail("cannot resolve " + host + ": " + ::gai_strerror(rc));

    std::string name;
    for (char c : target) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> keys;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const std::string address = numericAddress(a->ai_addr);
        if (!address.empty()) keys.push_back("iscsi " + address + ":" + port + " " + name + " " + std::to_string(lun));
    }
    ::freeaddrinfo(list);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return fail("no address for " + host);
    return keys;
}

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

std::vector<std::string> iscsiLockKeys(const std::vector<std::string>& identityKeys, const std::string& user,
                                       const std::string& secret)
{
    if (user.empty()) return identityKeys;
    std::vector<std::string> keys;
    for (const auto& k : identityKeys)
        keys.push_back(k + "\nlogin " + std::to_string(user.size()) + " " + user + "\n" + secret);
    return keys;
}

int holdOpenedDevice(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    return 0;
}

}  // namespace reel
