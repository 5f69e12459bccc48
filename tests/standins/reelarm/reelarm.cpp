// reelarm stand-in: the changer tool the application drives, for the tests.
//
// It talks to a real SCSI media changer (in the tests: tgt's virtual
// library over iSCSI) through the reelscsi transport: INQUIRY, READ ELEMENT
// STATUS and MOVE MEDIUM.  A load really moves the tape into the drive.
//
// Settings (environment; a setting the environment lacks is taken from the
// file beside the path the program was started by, named like it with
// ".settings" appended, one NAME=value a line: the application, run as root,
// passes its children none of these, so a test writes them there):
//   REEL_CHANGER          address of the changer: iscsi://[user%secret@]host:port/iqn/lun
//                         (or /dev/sgN).  Unset: no library ("display" prints
//                         nothing; every other command fails with 1).
//   REELARM_STATUS_FAIL   when set to a number, every "status" prints its
//                         listing and exits with that code.
//   REELARM_MAGAZINE      when set (non-empty), "status" prints
//                         "Device Not Ready, Medium magazine removed" and
//                         exits 2 instead of listing.
//   REELARM_ADDRESS_OFFSET  a number subtracted from every element address
//                         the changer reports, and added to the element
//                         addresses that load and unload are given: the
//                         library shown as one whose elements are numbered
//                         lower, from address 0 (which tgt does not take).
//
// Command line: reelarm [-v] [-f changer0] <command> [args]; "-vf changer0"
// is accepted as well.  Commands:
//   display               one line per library: "changer0: <vendor> <model> <rev>"
//   status                "Tape Slots: N (a - b)", "Import/Export Slots: ...",
//                         then the element lines (drives, import/export slots,
//                         storage slots); with -v first the identification:
//                         "Vendor = V, Device = changer0, Model = M",
//                         "Device Type = Medium Changer, Revision Level = R",
//                         "Drives: N (a - b)"
//   inventory             the element lines only
//   load <slot> <drive>   moves the tape of storage element <slot> into drive
//                         number <drive> (counted from 0)
//   unload <drive> <slot> moves the tape of drive <drive> into element <slot>
// Element lines:
//   "  Drive %4d: Empty" | "Full : Tape ID %s From Slot %d" | "Full : Tape From Slot %d"
//   "IE Slot %4d: " and "   Slot %4d: " followed by "Empty" or
//   "Full : [Not ]Ready : <barcode or No Bar Code>"
// Exit codes: 0 success; the sense key of a failed SCSI command; 1 usage
// errors, no changer, no such element; the transport's exit status when the
// changer cannot be opened.
#include "Transport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The path the program was started by.
const char *startedAs = "";

// REELARM_ADDRESS_OFFSET: element addresses as reported, less this.
int shift = 0;

// A setting: from the environment, else from <startedAs>.settings; empty
// when neither has it.
std::string setting(const char *name)
{
    if (const char *v = std::getenv(name))
        return v;
    if (!std::strchr(startedAs, '/'))
        return {};
    std::FILE *f = std::fopen((std::string(startedAs) + ".settings").c_str(), "r");
    if (!f)
        return {};
    std::string value;
    char line[4096];
    const std::string prefix = std::string(name) + "=";
    while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (l.compare(0, prefix.size(), prefix) == 0)
            value = l.substr(prefix.size());
    }
    std::fclose(f);
    return value;
}

struct Element {
    int type = 0;          // 1 transport, 2 storage, 3 import/export, 4 drive
    int address = 0;
    bool full = false;
    bool except = false;
    bool sourceValid = false;
    int source = 0;
    std::string barcode;
};

struct Changer {
    std::unique_ptr<reel::Transport> t;
    int lastSense = 0;

    bool run(const std::vector<std::uint8_t> &cdb, reel::Direction dir, void *buf, std::size_t len)
    {
        reel::CommandResult r = t->execute(cdb, dir, buf, len, 120000);
        if (r.good())
            return true;
        lastSense = r.checkCondition() ? r.senseKey() : 0;
        if (r.checkCondition())
            std::printf("Command failed: sense key %d, ASC %02x, ASCQ %02x\n", r.senseKey(), r.asc(), r.ascq());
        else
            std::printf("Command failed: %s\n", r.error.c_str());
        if (lastSense == 0)
            lastSense = 1;
        return false;
    }

    bool inquiry(std::string &vendor, std::string &model, std::string &rev)
    {
        std::uint8_t buf[96] = {};
        if (!run({0x12, 0, 0, 0, sizeof buf, 0}, reel::Direction::FromDevice, buf, sizeof buf))
            return false;
        auto field = [&](int from, int len) {
            std::string s(reinterpret_cast<char *>(buf + from), len);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
                s.pop_back();
            return s;
        };
        vendor = field(8, 8);
        model = field(16, 16);
        rev = field(32, 4);
        return true;
    }

    // One READ ELEMENT STATUS per element type, each answer read as a single
    // element status page (tgt does not lay out several pages reliably).
    bool readElements(std::vector<Element> &out)
    {
        for (int type : {1, 2, 3, 4}) {
            if (!readType(type, out))
                return false;
        }
        return true;
    }

    bool readType(int type, std::vector<Element> &out)
    {
        std::vector<std::uint8_t> buf(65536);
        const std::size_t len = buf.size() - 1;
        std::vector<std::uint8_t> cdb = {0xB8, std::uint8_t(0x10 | type), 0, 0, 0xFF, 0xFF, 0,
                                         std::uint8_t(len >> 16), std::uint8_t(len >> 8), std::uint8_t(len), 0, 0};
        if (!run(cdb, reel::Direction::FromDevice, buf.data(), len))
            return false;
        const std::size_t count = (buf[2] << 8) | buf[3];
        if (count == 0)
            return true;
        const std::size_t p = 8;
        const bool pvol = buf[p + 1] & 0x80;
        const std::size_t descLen = (buf[p + 2] << 8) | buf[p + 3];
        if (descLen < 12)
            return true;
        std::size_t d = p + 8;
        for (std::size_t k = 0; k < count && d + descLen <= len; ++k, d += descLen) {
            Element e;
            e.type = type;
            e.address = (buf[d] << 8) | buf[d + 1];
            e.full = buf[d + 2] & 0x01;
            e.except = buf[d + 2] & 0x04;
            e.sourceValid = buf[d + 9] & 0x80;
            e.source = (buf[d + 10] << 8) | buf[d + 11];
            if (pvol && descLen >= 12 + 32) {
                std::string tag(reinterpret_cast<char *>(&buf[d + 12]), 32);
                while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\0'))
                    tag.pop_back();
                e.barcode = tag;
            }
            out.push_back(e);
        }
        return true;
    }

    bool move(int transport, int from, int to)
    {
        std::vector<std::uint8_t> cdb = {0xA5, 0, std::uint8_t(transport >> 8), std::uint8_t(transport),
                                         std::uint8_t(from >> 8), std::uint8_t(from),
                                         std::uint8_t(to >> 8), std::uint8_t(to), 0, 0, 0, 0};
        return run(cdb, reel::Direction::None, nullptr, 0);
    }
};

std::vector<Element> ofType(const std::vector<Element> &all, int type)
{
    std::vector<Element> v;
    for (const Element &e : all)
        if (e.type == type)
            v.push_back(e);
    return v;
}

void printSlot(const char *head, const Element &e)
{
    std::printf("%s %4d: ", head, e.address - shift);
    if (!e.full) {
        std::printf("Empty\n");
        return;
    }
    std::printf("Full : %sReady : %s\n", e.except ? "Not " : "",
                e.barcode.empty() ? "No Bar Code" : e.barcode.c_str());
}

void printElements(const std::vector<Element> &all)
{
    const std::vector<Element> drives = ofType(all, 4);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const Element &d = drives[i];
        std::printf("  Drive %4d: ", int(i));
        if (!d.full)
            std::printf("Empty\n");
        else if (!d.barcode.empty() && d.sourceValid)
            std::printf("Full : Tape ID %s From Slot %d\n", d.barcode.c_str(), d.source - shift);
        else if (d.sourceValid)
            std::printf("Full : Tape From Slot %d\n", d.source - shift);
        else if (!d.barcode.empty())
            std::printf("Full : Tape ID %s\n", d.barcode.c_str());
        else
            std::printf("Full : Tape\n");
    }
    for (const Element &e : ofType(all, 3))
        printSlot("IE Slot", e);
    for (const Element &e : ofType(all, 2))
        printSlot("   Slot", e);
}

void printRange(const char *what, const std::vector<Element> &v)
{
    if (v.empty())
        std::printf("%s: 0\n", what);
    else
        std::printf("%s: %zu (%d - %d)\n", what, v.size(), v.front().address - shift, v.back().address - shift);
}

int usage()
{
    std::fprintf(stderr, "usage: reelarm [-v] [-f changer0] display|status|inventory|load <slot> <drive>|"
                         "unload <drive> <slot>\n");
    return 1;
}

bool number(const char *s, int &out)
{
    if (!s || !*s)
        return false;
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end || v < 0 || v > 65535)
        return false;
    out = int(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0)
        startedAs = argv[0];
    bool verbose = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string opt = argv[i];
        if (opt == "-v") {
            verbose = true;
        } else if (opt == "-f" || opt == "-vf") {
            verbose = verbose || opt == "-vf";
            if (++i >= argc)
                return usage();
            if (std::string(argv[i]) != "changer0") {
                std::fprintf(stderr, "reelarm: no such changer: %s\n", argv[i]);
                return 1;
            }
        } else {
            return usage();
        }
    }
    if (i >= argc)
        return usage();
    const std::string cmd = argv[i++];
    shift = std::atoi(setting("REELARM_ADDRESS_OFFSET").c_str());

    const std::string changer = setting("REEL_CHANGER");
    const char *addr = changer.c_str();
    if (!*addr) {
        if (cmd == "display")
            return 0;
        std::fprintf(stderr, "reelarm: no changer found\n");
        return 1;
    }

    if (cmd == "status") {
        if (!setting("REELARM_MAGAZINE").empty()) {
            std::printf("Device Not Ready, Medium magazine removed\n");
            return 2;
        }
    }

    Changer c;
    reel::OpenError err;
    c.t = reel::openTransport(addr, &err);
    if (!c.t) {
        std::fprintf(stderr, "reelarm: cannot open %s: %s\n", reel::shownAddress(changer).c_str(), err.message.c_str());
        return err.exitStatus ? err.exitStatus : 1;
    }

    if (cmd == "display") {
        std::string v, m, r;
        if (!c.inquiry(v, m, r))
            return c.lastSense;
        std::printf("changer0: %s %s %s\n", v.c_str(), m.c_str(), r.c_str());
        return 0;
    }

    std::vector<Element> all;
    if (cmd == "status" || cmd == "inventory") {
        std::string v, m, r;
        if (cmd == "status" && verbose) {
            if (!c.inquiry(v, m, r))
                return c.lastSense;
        }
        if (!c.readElements(all))
            return c.lastSense;
        if (cmd == "status") {
            if (verbose) {
                std::printf("Vendor = %s, Device = changer0, Model = %s\n", v.c_str(), m.c_str());
                std::printf("Device Type = Medium Changer, Revision Level = %s\n", r.c_str());
                printRange("Drives", ofType(all, 4));
            }
            printRange("Tape Slots", ofType(all, 2));
            if (!ofType(all, 3).empty())
                printRange("Import/Export Slots", ofType(all, 3));
        }
        printElements(all);
        if (cmd == "status") {
            const std::string fail = setting("REELARM_STATUS_FAIL");
            if (!fail.empty())
                return std::atoi(fail.c_str());
        }
        return 0;
    }

    if (cmd == "load" || cmd == "unload") {
        int a = 0, b = 0;
        if (i + 2 != argc || !number(argv[i], a) || !number(argv[i + 1], b))
            return usage();
        if (!c.readElements(all))
            return c.lastSense;
        const std::vector<Element> drives = ofType(all, 4);
        const std::vector<Element> pickers = ofType(all, 1);
        const int slot = (cmd == "load" ? a : b) + shift;
        const int drive = cmd == "load" ? b : a;
        if (drive >= int(drives.size())) {
            std::printf("reelarm: no drive %d\n", drive);
            return 1;
        }
        const int transport = pickers.empty() ? 0 : pickers.front().address;
        const int driveAddr = drives[drive].address;
        if (verbose)
            std::printf("%s slot %d %s drive %d\n", cmd == "load" ? "Loading" : "Unloading", slot - shift,
                        cmd == "load" ? "into" : "from", drive);
        const bool ok = cmd == "load" ? c.move(transport, slot, driveAddr) : c.move(transport, driveAddr, slot);
        return ok ? 0 : c.lastSense;
    }
    return usage();
}
