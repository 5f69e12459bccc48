/*
 * Turns reelcmd's command line into one command on the Tool, then opens the tape device and runs
 * that command. reelcmdRun reads every word first: takeCommonOption takes the options shared with
 * the other tools, argMatches recognises the command words, and parseSize or parseCount check any
 * value. A later command word replaces the command set by an earlier one. After a complete, usable
 * command line it opens the device and points t.task at it. It then calls the matching tape
 * operation and returns what finishRun reports.
 */
#include "ReelCmd.h"

#include <cstdint>
#include <string>

namespace reel {
namespace {

// Refuses the command line before anything is opened: the reason on
// standard error, then the usage text.
int refuse(Tool& t, const std::string& reason)
{
    std::fprintf(t.err, "reelcmd: %s\n", reason.c_str());
    // Flushed before the usage text goes to t.out, so the reason comes out ahead of the usage when
    // both streams reach the same terminal or file.
    std::fflush(t.err);
    reelcmdUsage(t, t.out);
    return kExitRefused;
}

// Builds the refusal for a value that failed parsing, for example: setblk value "abc" is not
// usable (followed by the parser's reason).
int refuseValue(Tool& t, const char* word, const char* value, const std::string& why)
{
    return refuse(t, std::string(word) + " value \"" + value + "\" is not usable (" + why + ").");
}

// Unlike refuse, this writes only the given line, on t.out rather than t.err, prints no usage and
// ends with kExitMissingValue.
int missingValue(Tool& t, const char* line)
{
    std::fprintf(t.out, "%s\n", line);
    std::fflush(t.out);
    return kExitMissingValue;
}

}  // namespace

void reelcmdUsage(Tool& t, FILE* o)
{
    std::fprintf(o, "reelcmd [-V] [-v] [-f dev] arg [count]\nVersion %d.%d\n", kReleaseMajor, kReleaseMinor);
    std::fputs("  Devices are known by the names ntapeX where X is the device order number\n", o);
    std::fputs("  starting with 0 and incrementing for each tape device found.\n  arg is one of:\n", o);
    std::fputs("  display  - displays available tape devices\n", o);
    std::fputs("  status   - display currrent drive status\n", o);
    std::fputs("  header   - read the first 4K of a tape and display on stdout\n", o);
    std::fputs("  fsf [x]  - forward space filemark (x = count; 1 is default)\n", o);
    std::fputs("             Tape is positionready to write on the EOT side of\n", o);
    std::fputs("             the filemark ready to read.\n", o);
    std::fputs("  bsf [x]  - back space filemark (like fsf, but backwards)\n", o);
    std::fputs("             Tape is positioned on the EOT side of the previous\n", o);
    std::fputs("             filemark ready to read\n", o);
    std::fputs("  wfm [x]  - write filemark (x = count; 1 is default)\n", o);
    std::fputs("  seod     - space to end of data for appends\n", o);
    std::fputs("  erase    - short erase a tape\n", o);
    std::fputs("  lerase   - long (secure) erase - takes hours!\n", o);
    std::fputs("  load     - load tape into drive\n", o);
    std::fputs("  rewind   - rewinds a tape\n", o);
    std::fputs("  rewoff   - rewind the tape and unload it\n", o);
    std::fputs("  tell     - report current logical tape block\n", o);
    std::fputs("  seek x   - seek to logical tape block 'x'\n", o);
    std::fputs("  setblk x - set drive block size to x (x is required, 0 = variable block)\n", o);
    std::fputs("  alert    - display TapeAlert information if available\n", o);
    std::fputs("  unload   - same as rewoff\n", o);
    std::fputs("  unltfs   - Unformat an LTFS volume returning it to use as a standard\n", o);
    std::fputs("             data tape. Any LTFS data will be lost.\n", o);
    commonOptionsUsage(t, o);
}

int reelcmdRun(Tool& t, int argc, char** argv)
{
    t.device = "ntape0";
    // With no words at all, only the usage is shown and nothing is opened.
    if (argc < 2) {
        reelcmdUsage(t, t.out);
        return kExitRefused;
    }
    // Every word is read before anything is opened: a word or value the
    // tool cannot use ends the run without a command to the drive.
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool hasNext = i + 1 < argc;
        int exitCode = 0;
        const CommonOption common = takeCommonOption(t, argc, argv, i, reelcmdUsage, exitCode);
        if (common == CommonOption::Exit)
            return exitCode;
        if (common == CommonOption::Taken)
            continue;
        if (argMatches(w, "inquiry", 3, true)) {
            t.command = Command::Inquiry;
        } else if (argMatches(w, "display", 4, true)) {
            t.display = true;
            t.command = Command::Display;
        } else if (argMatches(w, "status", 3, true)) {
            t.command = Command::Status;
        } else if (argMatches(w, "rewind", 4, true)) {
            t.command = Command::Rewind;
        } else if (argMatches(w, "seod", 4, true)) {
            t.command = Command::SpaceEOD;
        } else if (argMatches(w, "setpartition", 7, true) || argMatches(w, "setblk", 3, true)) {
            // Tells which of the two words matched, because each has its own upper bound:
            // kMaxPartition for setpartition, kMaxBlockLength for setblk. Both accept 0, which the
            // usage gives as variable block for setblk.
            const bool part = argMatches(w, "setpartition", 7, true);
            if (!hasNext)
                return missingValue(t, part ? "Error: setpartition value argument is not optional."
                                            : "Error: setblk size argument is not optional.");
            const char* value = argv[++i];
            std::string why;
            const auto v = parseSize(value, 0, part ? kMaxPartition : kMaxBlockLength, &why);
            if (!v) return refuseValue(t, part ? "setpartition" : "setblk", value, why);
            t.command = part ? Command::SetPartition : Command::SetBlock;
            // The value has already been bounded by parseSize, so it is stored in the signed count
            // that the command functions receive.
            t.count = static_cast<std::int32_t>(*v);
        } else if (argMatches(w, "erase", 2, true)) {
            t.command = Command::Erase;
        } else if (argMatches(w, "lerase", 2, true)) {
            t.command = Command::LongErase;
        } else if (argMatches(w, "unltfs", 4, true)) {
            t.command = Command::Unltfs;
        } else if (argMatches(w, "load", 2, true)) {
            t.command = Command::Load;
        } else if (argMatches(w, "rewoff", 4, true) || argMatches(w, "unload", 5, true)) {
            t.command = Command::Unload;
        } else if (argMatches(w, "tell", 3, true)) {
            t.command = Command::Tell;
        } else if (argMatches(w, "alert", 3, true)) {
            t.command = Command::Alert;
        } else if (argMatches(w, "reten", 3, true)) {
            t.command = Command::Reten;
        } else if (argMatches(w, "seek", 3, true)) {
            if (!hasNext) return missingValue(t, "Error: seek block argument is not optional.");
            const char* value = argv[++i];
            std::string why;
            // A seek block may use the whole unsigned 32-bit range and is kept in t.block, not in
            // the signed count.
            const auto v = parseCount(value, UINT32_MAX, &why);
            if (!v) return refuseValue(t, "seek", value, why);
            t.command = Command::Seek;
            t.block = *v;
        } else if (argMatches(w, "fsf", 3, true) || argMatches(w, "bsf", 3, true) || argMatches(w, "wfm", 3, true)) {
            const bool wfm = argMatches(w, "wfm", 3, true);
            t.command = wfm ? Command::Wfm : argMatches(w, "fsf", 3, true) ? Command::Fsf : Command::Bsf;
            // A count of 1 applies when no value follows. When any word follows, it is consumed as
            // the count, so a command word placed after fsf, bsf or wfm is parsed as a number and
            // refused if it is not one.
            t.count = 1;
            if (hasNext) {
                const char* value = argv[++i];
                std::string why;
                // Writing filemarks is bounded by kMaxFilemarkCount. Spacing in either direction
                // is bounded by kMaxSpaceCount, converted to the unsigned type that parseCount
                // takes.
                const auto v = parseCount(value, wfm ? kMaxFilemarkCount : static_cast<std::uint32_t>(kMaxSpaceCount), &why);
                if (!v) return refuseValue(t, wfm ? "wfm" : t.command == Command::Fsf ? "fsf" : "bsf", value, why);
                t.count = static_cast<std::int32_t>(*v);
            }
        } else if (argMatches(w, "header", 3, true)) {
            t.command = Command::Header;
        } else {
            return refuse(t, std::string("unknown word \"") + w + "\".");
        }
    }
    // A command line made only of common options reaches here with no command and is refused with
    // the usage.
    if (t.command == Command::None) {
        reelcmdUsage(t, t.out);
        return kExitRefused;
    }
    // The device list is built without opening a device, and finishRun still supplies the status.
    if (t.display) {
        std::fprintf(t.out, "Available Tape Devices:\n");
        listDevices(t);
        return finishRun(t);
    }

    std::unique_ptr<Transport> transport = openRunDevice(t);
    if (!transport) {
        std::fflush(t.out);
        // Only the low eight bits of t.exitCode are returned, as much as a process exit status can
        // carry.
        return t.exitCode & 0xff;
    }
    // The transport is owned by the local unique_ptr. Each tape operation reaches it through
    // t.task for as long as this call runs.
    t.task = transport.get();

    switch (t.command) {
    case Command::Inquiry: Inquiry(t); break;
    case Command::Status: Status(t); break;
    case Command::Rewind: Rewind(t); break;
    case Command::SpaceEOD: SpaceEOD(t); break;
    case Command::SetPartition: SetPartition(t, t.count); break;
    case Command::Erase: Erase(t, false); break;
    case Command::LongErase: Erase(t, true); break;
    case Command::Unltfs: Unltfs(t); break;
    case Command::Load: Load(t); break;
    case Command::Unload: Unload(t); break;
    case Command::Tell: Tell(t); break;
    case Command::Alert: RequestTapeAlert(t); break;
    case Command::Reten: Reten(t); break;
    case Command::SetBlock: SetBlock(t, static_cast<std::uint32_t>(t.count)); break;
    case Command::Seek: Seek(t, t.block); break;
    case Command::Fsf: ForwardSpaceFilemark(t, t.count); break;
    // Backspacing reuses the forward-space operation with the count negated, so bsf 3 calls
    // ForwardSpaceFilemark with -3.
    case Command::Bsf: ForwardSpaceFilemark(t, -t.count); break;
    case Command::Wfm: WriteFilemark(t, t.count); break;
    case Command::Header: Header_Read(t); break;
    default: break;
    }
    const int status = finishRun(t);
    // Cleared before returning, because the transport it points at is destroyed when this function
    // ends.
    t.task = nullptr;
    return status;
}

}  // namespace reel
