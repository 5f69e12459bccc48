// A stand-in server (a Wayland compositor, an X server) that only records
// its clients.
//
//   socket-recorder <address> [--swap <name> <target>] [--full]
//
// Listens at <address>, a socket path, or an abstract socket name after
// "@", and says "listening" on standard output.  For each client, in turn:
// reads what it sends until it has sent 8 bytes (a Wayland message header;
// an X connection's setup begins with 12) or has closed the connection,
// writes "connection uid=<its user id> spoke=<bytes read>" and closes the
// connection (a real client then ends: its server went away).
//
// --swap: right after the first client connected, <name> is replaced by a
// link to <target> ("swapped"): what connects by the name from then on
// reaches <target>'s server.
//
// --full: the queue of connections waiting to be taken is kept full
// (backlog 0, filled by connections of its own: "full"), so that a client
// that connects without waiting is refused (EAGAIN) and one that waits
// waits in it; nothing is taken until a line arrives on standard input.
// Its own connections are then taken and closed unrecorded.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void say(const std::string &line)
{
    const std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char **argv)
{
    std::string address, name, target;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--swap" && i + 2 < argc) {
            name = argv[++i];
            target = argv[++i];
        } else if (arg == "--full") {
            full = true;
        } else if (address.empty()) {
            address = arg;
        } else {
            address.clear();
            break;
        }
    }
    sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "usage: socket-recorder <address> [--swap <name> <target>] [--full]\n");
        return 2;
    }
    const bool abstract = address[0] == '@';
    std::memcpy(sa.sun_path, address.data(), address.size());
    if (abstract)
        sa.sun_path[0] = '\0';
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr *>(&sa), length) != 0
        || ::listen(server, full ? 0 : 16) != 0) {
        std::fprintf(stderr, "socket-recorder: %s: %s\n", address.c_str(), std::strerror(errno));
        return 1;
    }
    say("listening");
    if (full) {
        std::vector<int> own;
        for (;;) {
            const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c < 0)
                return 1;
            if (::connect(c, reinterpret_cast<const sockaddr *>(&sa), length) != 0) {
                ::close(c);
                if (errno == EAGAIN)
                    break;
                std::fprintf(stderr, "socket-recorder: filling the queue: %s\n", std::strerror(errno));
                return 1;
            }
            own.push_back(c);
        }
        say("full");
        char line;
        while (::read(0, &line, 1) == 1 && line != '\n') {
        }
        for (const int c : own)
            ::close(c);
    }
    bool swapped = name.empty();
    for (;;) {
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "socket-recorder: accept: %s\n", std::strerror(errno));
            return 1;
        }
        ucred cred {};
        socklen_t credLength = sizeof cred;
        const bool known = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0;
        if (known && cred.pid == ::getpid()) {
            ::close(client);   // one of its own, from filling the queue
            continue;
        }
        if (!swapped) {
            const std::string fresh = name + ".swap";
            if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), name.c_str()) != 0) {
                std::fprintf(stderr, "socket-recorder: cannot swap %s: %s\n", name.c_str(), std::strerror(errno));
                return 1;
            }
            swapped = true;
            say("swapped");
        }
        char header[8];
        size_t got = 0;
        while (got < sizeof header) {
            const ssize_t n = ::read(client, header + got, sizeof header - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        say("connection uid=" + std::to_string(known ? long(cred.uid) : -1L) + " spoke=" + std::to_string(got));
        ::close(client);
    }
}
