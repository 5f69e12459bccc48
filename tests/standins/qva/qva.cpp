// qva stand-in: the archiver, as far as the tests need it.
//
// Test tapes carry a private archive header of our own in their first
// block: text lines, each ended by a line feed (the rest of the block may
// be anything, usually zero bytes):
//
//   QVAHDR1                 magic line
//   archive_id=<text>
//   volume=<number>
//   label=<text>
//   created=<text>
//   bufsize=<number>
//   END                     end of the header
//
// Keys may be left out or repeated; unknown keys are ignored.
//
//   qva -gf -    lists the header read from standard input, one line per key
//                present, in the order of kListing: "archive_id: <value>",
//                "volume: ...", "label: ...", "created: ...", "bufsize: ...".
//                No input at all (end of data) gives
//                "qva: [W004] warning - archive read error"; input without
//                the magic line "qva: [W130] warning - not a qva archive";
//                a header without its END line
//                "qva: [W039] warning - archive header damaged".
//                Exit code 0 after a listing, 1 after a warning.
//
//   qva -gBf -   the type probe: for a block that begins a qva archive, the
//                same listing as -gf - on standard output (at least the line
//                "archive: qva" when the header holds no keys), exit code 0;
//                otherwise nothing on standard output, the warning on
//                standard error and exit code 1.
//
// Further modes are added to kModes.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char *const kMagic = "QVAHDR1";
const char *const kEnd = "END";
// Header keys in the order they are listed.
const std::vector<std::string> kListing = {"archive_id", "volume", "label", "created", "bufsize"};

enum class Header { Ok, Empty, NotQva, Damaged };

std::string readAll(std::istream &in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Header parseHeader(const std::string &data, std::map<std::string, std::string> &fields)
{
    if (data.empty())
        return Header::Empty;
    std::istringstream in(data);
    std::string line;
    if (!std::getline(in, line) || line != kMagic)
        return Header::NotQva;
    while (std::getline(in, line)) {
        if (line == kEnd)
            return Header::Ok;
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return Header::Damaged;
}

int warn(Header h)
{
    switch (h) {
    case Header::Empty:
        std::printf("qva: [W004] warning - archive read error\n");
        break;
    case Header::NotQva:
        std::printf("qva: [W130] warning - not a qva archive\n");
        break;
    case Header::Damaged:
        std::printf("qva: [W039] warning - archive header damaged\n");
        break;
    case Header::Ok:
        return 0;
    }
    return 1;
}

int listHeader()
{
    std::map<std::string, std::string> fields;
    const Header h = parseHeader(readAll(std::cin), fields);
    if (h != Header::Ok)
        return warn(h);
    for (const std::string &key : kListing) {
        auto it = fields.find(key);
        if (it != fields.end())
            std::printf("%s: %s\n", key.c_str(), it->second.c_str());
    }
    return 0;
}

int probeHeader()
{
    std::map<std::string, std::string> fields;
    const Header h = parseHeader(readAll(std::cin), fields);
    if (h != Header::Ok) {
        std::fflush(stdout);
        // The warning goes to standard error: the probe's caller counts the
        // lines of standard output only.
        const int saved = dup(1);
        dup2(2, 1);
        warn(h);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return 1;
    }
    int lines = 0;
    for (const std::string &key : kListing) {
        auto it = fields.find(key);
        if (it != fields.end()) {
            std::printf("%s: %s\n", key.c_str(), it->second.c_str());
            ++lines;
        }
    }
    if (lines == 0)
        std::printf("archive: qva\n");
    return 0;
}

struct Mode {
    std::vector<std::string> args;  // the words after the program name
    std::function<int()> run;
};

const std::vector<Mode> kModes = {
    {{"-gf", "-"}, listHeader},
    {{"-gBf", "-"}, probeHeader},
};

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const Mode &m : kModes) {
        if (m.args == args)
            return m.run();
    }
    std::fprintf(stderr, "qva: unsupported command line\n");
    return 2;
}
