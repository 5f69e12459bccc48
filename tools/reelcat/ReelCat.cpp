#include "ReelCat.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

namespace reel {
namespace {

constexpr std::size_t kDefaultReadSize = 10240;

}  // namespace

void reelcatUsage(Tool& t)
{
    FILE* o = t.out;
    std::fprintf(o, "reelcat [-V] [-v] [-f dev] [-b blocksize]\nVersion %d.%d\n  Allows non-tape aware programs to read tapes.\n",
                 kReleaseMajor, kReleaseMinor);
    std::fputs("  default tape device is ntape0, default blocksize is 10k (tar default)\n  The blocksize of the application and reelcat MUST match.\n", o);
    std::fputs("  example: reelcat -f ntape0 -b 128k | qva -tvb 131072 -f -\n", o);
    std::fputs("           reelcat -f ntape0 | tar -tvf -\n", o);
    std::fputs("  -b     - I/O buffer size full value, or k, m, or g\n", o);
    std::fputs("           for 1024 byte multipliers.\n", o);
    commonOptionsUsage(t);
}

int reelcatRun(Tool& t, int argc, char** argv)
{
    t.mttype = true;
    t.device = "ntape0";
    std::size_t readSize = kDefaultReadSize;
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
        } else {
            readSize = kDefaultReadSize;
            if (argMatches(w, "-b", 2, true)) {
                if (!hasNext) {
                    std::fprintf(t.out, "-b flag requires a buffer size value.\n");
                    std::fflush(t.out);
                    return 2;
                }
                const char* value = argv[++i];
                std::string why;
                const auto v = getsize(value, /*allowZero=*/false, &why);
                if (!v) {
                    std::fprintf(t.err, "reelcat: buffer size \"%s\" is not usable (%s).\n", value, why.c_str());
                    return kExitRefused;
                }
                readSize = static_cast<std::size_t>(*v);
            }
        }
    }
    if (t.display) {
        listDevices(t);
        return finishRun(t);
    }

    std::unique_ptr<Transport> transport = openRunDevice(t);
    if (!transport) {
        std::fflush(t.out);
        return t.exitCode & 0xff;
    }
    t.task = transport.get();
    // Standard output carries nothing but the tape's data from here on;
    // the informational lines of -v go to standard error.
    t.out = t.err;

    // With -v the drive's mode is sensed before every block, as the
    // informational lines show it; otherwise once, before the first read
    // (the drive is held exclusively, so its block size cannot change).
    std::vector<std::uint8_t> buffer(readSize);
    bool first = true;
    bool brokenPipe = false;
    for (;;) {
        const ReadResult rr = Do_Read(t, buffer.data(), buffer.size(), 900000, first || t.verbose);
        first = false;
        if (t.finished) break;
        if (rr.result != 0) {
            // In fixed-block mode the blocks read before a filemark or the
            // end of data are in the buffer too: pass them on, when the
            // drive's residue says how many there are.
            if ((rr.result == 99 || rr.result == 8) && rr.lengthFromSense && rr.transferred > 0 && !rr.incomplete &&
                !writeAll(t.dataFd, buffer.data(), rr.transferred)) {
                if (errno == EPIPE) brokenPipe = true;
            }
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
        if (!writeAll(t.dataFd, buffer.data(), rr.transferred)) {
            if (errno == EPIPE) {
                brokenPipe = true;
            } else {
                std::fprintf(t.err, "reelcat: cannot write to standard output: %s\n", std::strerror(errno));
                t.exitCode = platform_exit::TransportFailed;
            }
            break;
        }
    }
    const int status = finishRun(t);
    t.task = nullptr;
    return brokenPipe ? kReelcatBrokenPipe : status;
}

}  // namespace reel
