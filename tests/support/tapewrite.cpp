// tapewrite: writes records and filemarks to a tape through the tools' own
// SCSI transport.  Test-only.
//
//   tapewrite -f <device> [--block N] [--rewind] ITEM...
//
// <device> is an iscsi:// URL, a /dev/sgN path, or ntapeN (looked up like
// reelcmd does, through REEL_DEVICES or sysfs).  Items are handled in order:
//
//   <file>       the file's bytes as variable-length records (WRITE(6)) of
//                the current block size; the last record holds the rest
//                (shorter, never padded).  "-" reads standard input.
//   --filemark   one filemark (WRITE FILEMARKS(6)).
//   --block N    the record size for the files that follow (default 65536,
//                at most 16777215; k and m suffixes allowed).
//   --rewind     rewinds the tape (also allowed before the items).
//
// Exit status: 0 done, 1 usage error, 2 device cannot be opened, 3 a command
// failed (its sense key, ASC and ASCQ are printed on standard error).
#include "TapeOps.h"
#include "Transport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tapewrite -f <device> [--block N] [--rewind] {<file> | --filemark | --block N | --rewind}...\n");
    return 1;
}

bool check(const reel::CommandResult& r, const char* what)
{
    if (r.good()) return true;
    if (!r.executed)
        std::fprintf(stderr, "tapewrite: %s: %s\n", what, r.error.c_str());
    else
        std::fprintf(stderr, "tapewrite: %s: status %d, sense key %d, ASC %02x, ASCQ %02x\n", what, r.status,
                     r.senseKey(), r.asc(), r.ascq());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device;
    std::vector<std::string> items;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "-f") {
            if (i + 1 >= argc) return usage();
            device = argv[++i];
        } else if (w == "--block") {
            if (i + 1 >= argc) return usage();
            items.push_back(w);
            items.push_back(argv[++i]);
        } else {
            items.push_back(w);
        }
    }
    if (device.empty() || items.empty()) return usage();

    auto name = reel::parseDeviceName(device);
    if (!name) return usage();
    std::string address = name->address;
    if (address.empty()) {
        const auto list = reel::findTapeDevices(nullptr, false);
        if (name->index < 0 || static_cast<std::size_t>(name->index) >= list.size()) {
            std::fprintf(stderr, "tapewrite: no device %s\n", device.c_str());
            return 2;
        }
        address = list[name->index].address;
    }
    reel::OpenError oe;
    auto t = reel::openTransport(address, &oe);
    if (!t) {
        std::fprintf(stderr, "tapewrite: %s: %s\n", reel::shownAddress(address).c_str(), oe.message.c_str());
        return 2;
    }

    std::size_t block = 65536;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& it = items[i];
        if (it == "--block") {
            const auto v = reel::getsize(items[++i], false);
            if (!v || *v > 0xffffff) return usage();
            block = static_cast<std::size_t>(*v);
        } else if (it == "--filemark") {
            const std::uint8_t cdb[6] = {0x10, 0, 0, 0, 1, 0};
            if (!check(t->execute(cdb, 6, reel::Direction::None, nullptr, 0, 300000), "write filemark")) return 3;
        } else if (it == "--rewind") {
            const std::uint8_t cdb[6] = {0x01, 0, 0, 0, 0, 0};
            if (!check(t->execute(cdb, 6, reel::Direction::None, nullptr, 0, 1200000), "rewind")) return 3;
        } else if (it.size() > 1 && it[0] == '-' && it[1] == '-') {
            return usage();
        } else {
            std::vector<char> data;
            if (it == "-") {
                data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            } else {
                std::ifstream in(it, std::ios::binary);
                if (!in) {
                    std::fprintf(stderr, "tapewrite: cannot read %s\n", it.c_str());
                    return 1;
                }
                data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            for (std::size_t off = 0; off < data.size(); off += block) {
                const std::size_t n = std::min(block, data.size() - off);
                const std::uint8_t cdb[6] = {0x0A, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(n), 0};
                if (!check(t->execute(cdb, 6, reel::Direction::ToDevice, data.data() + off, n, 300000), "write")) return 3;
            }
        }
    }
    return 0;
}
