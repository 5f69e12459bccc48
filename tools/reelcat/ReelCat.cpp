#include "ReelCat.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace reel {
namespace {

constexpr std::size_t kDefaultReadSize = 10240;

}  // namespace

void reelcatUsage(Tool& t, FILE* o)
{
    std::fprintf(o, "reelcat [-V] [-v] [-f dev] [-b blocksize]\nVersion %d.%d\n  Allows non-tape aware programs to read tapes.\n",
                 kReleaseMajor, kReleaseMinor);
    std::fputs("  default tape device is ntape0, default blocksize is 10k (tar default)\n  The blocksize of the application and reelcat MUST match.\n", o);
    std::fputs("  example: reelcat -f ntape0 -b 128k | qva -tvb 131072 -f -\n", o);
    std::fputs("           reelcat -f ntape0 | tar -tvf -\n", o);
    std::fputs("  -b     - I/O buffer size full value, or k, m, or g\n", o);
    std::fputs("           for 1024 byte multipliers.\n", o);
    commonOptionsUsage(t, o);
}

namespace {

// Refuses the command line before anything is opened; like every message
// of reelcat, on standard error.
int refuse(Tool& t, const std::string& reason)
{
    std::fprintf(t.err, "reelcat: %s\n", reason.c_str());
    reelcatUsage(t, t.err);
    return kExitRefused;
}

}  // namespace

int reelcatRun(Tool& t, int argc, char** argv)
{
    t.mttype = true;
    t.messagesToErr = true;
    t.device = "ntape0";
    std::size_t readSize = kDefaultReadSize;
    // Every word is read before anything is opened; the read size is
    // checked against the transfer length here, before the buffer exists.
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool hasNext = i + 1 < argc;
        int exitCode = 0;
        const CommonOption common = takeCommonOption(t, argc, argv, i, reelcatUsage, exitCode);
        if (common == CommonOption::Exit)
            return exitCode;
        if (common == CommonOption::Taken)
            continue;
        if (argMatches(w, "inquiry", 3, true) || argMatches(w, "status", 3, true)) {
            // no effect
        } else if (argMatches(w, "display", 4, true)) {
            t.display = true;
        } else if (argMatches(w, "-b", 2, true)) {
            if (!hasNext) {
                std::fprintf(t.err, "-b flag requires a buffer size value.\n");
                std::fflush(t.err);
                return kExitMissingValue;
            }
            const char* value = argv[++i];
            std::string why;
            const auto v = parseSize(value, 1, kMaxReadSize, &why);
            if (!v) return refuse(t, std::string("buffer size \"") + value + "\" is not usable (" + why + ").");
            readSize = *v;
        } else {
            return refuse(t, std::string("unknown word \"") + w + "\".");
        }
    }
    if (t.display) {
        listDevices(t);
        return finishRun(t);
    }

    std::unique_ptr<Transport> transport = openRunDevice(t);
    if (!transport) {
        std::fflush(t.err);
        return t.exitCode & 0xff;
    }
    t.task = transport.get();
    // Standard output carries nothing but the tape's data from here on;
    // the informational lines of -v go to standard error.
    t.out = t.err;

    // Passes data on to standard output.  False when that failed: a reader
    // that went away marks the broken pipe, any other failure ends the run
    // with TransportFailed, never with the status of the read.
    bool brokenPipe = false;
    auto deliver = [&](const std::uint8_t* data, std::size_t n) {
        if (writeAll(t.dataFd, data, n)) return true;
        if (errno == EPIPE) {
            brokenPipe = true;
        } else {
            std::fprintf(t.err, "reelcat: cannot write to standard output: %s\n", std::strerror(errno));
            t.exitCode = platform_exit::TransportFailed;
        }
        return false;
    };

    // With -v the drive's mode is sensed before every block, as the
    // informational lines show it; otherwise once, before the first read
    // (the drive is held exclusively, so its block size cannot change).
    std::vector<std::uint8_t> buffer(readSize);
    bool first = true;
    for (;;) {
        const ReadResult rr = Do_Read(t, buffer.data(), buffer.size(), timeout::StreamRead, first || t.verbose);
        first = false;
        if (t.finished) break;
        if (rr.result != 0) {
            // In fixed-block mode the blocks read before a filemark or the
            // end of data are in the buffer too: pass them on, when the
            // drive's residue says how many there are.
            if ((rr.result == 99 || rr.result == 8) && rr.lengthFromSense && rr.transferred > 0 && !rr.incomplete &&
                !deliver(buffer.data(), rr.transferred))
                break;
            if (t.verbose && rr.result == 99) std::fprintf(t.err, "Filemark Detected - end of dataset.\n");
            break;
        }
        if (rr.overlength) {
            if (rr.blockLength > 0)
                std::fprintf(t.err, "reelcat: a block of %lld bytes is longer than the read size %zu; "
                                    "use -b with the archive's block size.\n", rr.blockLength, readSize);
            else
                std::fprintf(t.err, "reelcat: a block is longer than the read size %zu; "
                                    "use -b with the archive's block size.\n", readSize);
            t.exitCode = kExitRefused;
            break;
        }
        if (rr.incomplete) {
            std::fprintf(t.err, "reelcat: the drive delivered %zu of the %lld bytes of a block.\n", rr.transferred,
                         rr.blockLength);
            t.exitCode = platform_exit::TransportFailed;
            break;
        }
        if (rr.wrongLength) {
            std::fprintf(t.err, "reelcat: a block's length differs from the drive's block size %u.\n", t.blocklen);
            t.exitCode = kExitRefused;
            break;
        }
        if (rr.transferred == 0) {
            std::fprintf(t.err, "reelcat: the read returned no data.\n");
            t.exitCode = kExitNoData;
            break;
        }
        if (!deliver(buffer.data(), rr.transferred)) break;
    }
    const int status = finishRun(t);
    t.task = nullptr;
    return brokenPipe ? kReelcatBrokenPipe : status;
}

}  // namespace reel
