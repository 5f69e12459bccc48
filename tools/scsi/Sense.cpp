// Sense, TapeAlert and density decoding.
#include "TapeOps.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace reel {
namespace {

// Indexed by the four-bit sense key. The fifteen names cover keys 0 to 14, and senseKeyName
// supplies its own text for 15.
const char* const sense_key_names[15] = {
    "No Sense", "Recovered Error", "Device Not Ready", "Medium Error", "Hardware Error",
    "Illegal Request", "Unit Attention", "Data Protect", "Blank Check", "Vendor-Specific",
    "Copy Aborted", "Aborted Command", "Equal (now obsolete)", "Volume Overflow", "Miscompare",
};

// Each entry's code carries the ASC in the high byte and the ASCQ in the low byte.
struct AscText {
    std::uint16_t code;
    const char* text;
};

// additionalSenseText searches this table with lower_bound, so the included entries must stay
// sorted by ascending code, one entry per code.
const AscText additional_sense_texts[] = {
#include "AdditionalSenseTexts.inc"
};

struct Density {
    int code;
    const char* name;
};

// densityName searches this table linearly, and the first entry with a matching code wins.
const Density density_tbl[] = {
    {0x00, "default"}, {0x01, "NRZI (800 bpi)"}, {0x02, "PE (1600 bpi)"}, {0x03, "GCR (6250 bpi)"},
    {0x04, "QIC-11"}, {0x05, "QIC-45/60 (GCR, 8000 bpi)"}, {0x06, "PE (3200 bpi)"},
    {0x07, "IMFM (6400 bpi)"}, {0x08, "GCR (8000 bpi)"}, {0x09, "GCR (37871 bpi)"},
    {0x0A, "MFM (6667 bpi)"}, {0x0B, "PE (1600 bpi)"}, {0x0C, "GCR (12960 bpi)"},
    {0x0D, "GCR (25380 bpi)"}, {0x0F, "QIC-120 (GCR 10000 bpi)"}, {0x10, "QIC-150/250 (GCR 10000 bpi)"},
    {0x11, "QIC-320/525 (GCR 16000 bpi)"}, {0x12, "QIC-1350 (RLL 51667 bpi)"}, {0x13, "DDS (61000 bpi)"},
    {0x14, "EXB-8200 (RLL 43245 bpi)"}, {0x15, "EXB-8500 or QIC-1000"}, {0x16, "MFM 10000 bpi"},
    {0x17, "MFM 42500 bpi"}, {0x18, "TZ86"}, {0x19, "DLT 10GB"}, {0x1A, "DLT 20GB"}, {0x1B, "DLT 35GB"},
    {0x1C, "QIC-385M"}, {0x1D, "QIC-410M"}, {0x1E, "QIC-1000C"}, {0x1F, "QIC-2100C"}, {0x20, "QIC-6GB"},
    {0x21, "QIC-20GB"}, {0x22, "QIC-2GB"}, {0x23, "QIC-875"}, {0x24, "DDS-2"}, {0x25, "DDS-3"},
    {0x26, "DDS-4 or QIC-4GB"}, {0x27, "Exabyte Mammoth"}, {0x28, "Exabyte Mammoth-2"},
    {0x29, "QIC-3080MC"}, {0x30, "AIT-1 or MLR3"}, {0x31, "AIT-2"}, {0x32, "AIT-3"}, {0x33, "SLR6"},
    {0x34, "SLR100"}, {0x40, "DLT1 40 GB, or LTO 1"}, {0x41, "DLT 40GB"}, {0x42, "LTO Gen 2"},
    {0x44, "LTO Gen 3"}, {0x45, "QIC-3095-MC (TR-4)"}, {0x46, "LTO-4"}, {0x47, "DAT72 or TR-5"},
    {0x48, "Quantum SDLT220, DAT160"}, {0x58, "LTO-5"}, {0x5A, "LTO-6"}, {0x5C, "LTO-7"}, {0x5E, "LTO-8"},
    {0x80, "VXA-1 or DLT 15GB uncomp"}, {0x81, "VXA-2 or DLT 15GB comp"}, {0x82, "DLT 20GB uncompressed"},
    {0x83, "DLT 20GB compressed"}, {0x84, "DLT 35GB uncompressed"}, {0x85, "DLT 35GB compressed"},
    {0x86, "DLT1 40 GB uncompressed"}, {0x87, "DLT1 40 GB compressed"}, {0x88, "DLT 40GB uncompressed"},
    {0x89, "DLT 40GB compressed"}, {0x8C, "EXB-8505 compressed"}, {0x90, "EXB-8205 compressed"},
};

}  // namespace

// RequestTapeAlert indexes this by flag number, 0 to 63.
const char* const tapealert_messages[65] = {
    "Undefined",
    "         Read: Having problems reading (slowing down)",
    "        Write: Having problems writing (losing capacity)",
    "   Hard Error: Uncorrectable read/write error",
    "        Media: Media Performance Degraded, Data Is At Risk",
    " Read Failure: Tape faulty or tape drive broken",
    "Write Failure: Tape faulty or tape drive broken",
    "   Media Life: The tape has reached the end of its useful life",
    "Not Data Grade: Replace cartridge with one  containing data grade tape",
    "Write Protect: Attempted to write to a write-protected cartridge",
    "   No Removal: Cannot unload, initiator is preventing media removal",
    "Cleaning Media: Cannot back up or restore to a cleaning cartridge",
    "   Bad Format: The loaded tape contains data in an unsupported format",
    " Snapped Tape: The data cartridge contains a broken tape",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "    Clean Now: The tape drive neads cleaning NOW",
    "Clean Periodic:The tape drive needs to be cleaned at next opportunity",
    "Cleaning Media:Cannot clean because cleaning cartridge used up, insert new cleaning cartridge to clean the drive",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "   Hardware A: Tape drive has a problem not read/write related",
    "   Hardware B: Tape drive has a problem not read/write related",
    "    Interface: Problem with SCSI interface between tape drive and initiator",
    "  Eject Media: The current operation has failed. Eject and reload media",
    "Download Fail: Attempt to download new firmware failed",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "Loader Hardware A: Changer having problems communicating with tape drive",
    "Loader Stray Tape: Stray tape left in drive from prior error",
    "Loader Hardware B: Autoloader mechanism has a fault",
    "  Loader Door: Loader door is open, please close it",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
};

const char* senseKeyName(int key)
{
    // Only the low four bits count: 0x25 becomes 5, "Illegal Request", and 15 gets the fallback
    // text.
    key &= 0x0f;
    return key < 15 ? sense_key_names[key] : "Unknown Sense Code";
}

const char* additionalSenseText(int asc, int ascq)
{
    // Packs the pair into the table's key form, so ASC 0x3a with ASCQ 0x01 becomes 0x3a01.
    const std::uint16_t code = static_cast<std::uint16_t>(((asc & 0xff) << 8) | (ascq & 0xff));
    const auto* first = std::begin(additional_sense_texts);
    const auto* last = std::end(additional_sense_texts);
    const auto* it = std::lower_bound(first, last, code, [](const AscText& a, std::uint16_t c) { return a.code < c; });
    // lower_bound gives the first entry not below the code. It counts as a hit only when that
    // entry's code is equal; otherwise the result is null.
    return (it != last && it->code == code) ? it->text : nullptr;
}

const char* densityName(int code)
{
    for (const auto& d : density_tbl)
        if (d.code == code) return d.name;
    // Codes missing from the table, negative ones included, get this text rather than null.
    return "Unrecognized tape density";
}

// Expects fixed-format sense of at least 14 bytes: the key in byte 2, ASC in byte 12 and ASCQ in
// byte 13. The result is the key name and a comma, followed by the additional text when the table
// knows the pair.
std::string senseString(const std::uint8_t* sense)
{
    const int key = sense[2] & 0x0f;
    const int asc = sense[12];
    const int ascq = sense[13];
    std::string text = std::string(senseKeyName(key)) + ", ";
    if (const char* add = additionalSenseText(asc, ascq)) {
        text += add;
    } else if (asc == 0x4d || asc == 0x40) {
        // When the table has no entry, these two ASC values get a text built from the ASCQ in hex.
        // That text replaces the whole string, key name included.
        char buf[80];
        std::snprintf(buf, sizeof buf,
                      asc == 0x4d ? "Tagged overlapped commands, queue tag = $%02x" : "Diagnostic failure on component $%02x",
                      ascq);
        text = buf;
    }
    return text;
}

// Prints the decoded sense in verbose mode when the key is not zero. It returns the value callers
// store as their exit code: the sense key, or 99 for ASC 0x00 with ASCQ 0x01, which Header_Read
// reports as a filemark.
int PrintSenseString(Tool& t, const std::uint8_t* sense, int /*flag*/)
{
    const int key = sense[2] & 0x0f;
    if (t.verbose && key != 0) {
        std::fprintf(t.out, "%s\n", senseString(sense).c_str());
        std::fflush(t.out);
    }
    // This test outranks the key, so 99 is returned whatever key came with it.
    if (sense[12] == 0x00 && sense[13] == 0x01) return 99;
    return key;
}

// Sends REQUEST SENSE for 32 bytes, and only a failure to execute ends the run. In verbose mode,
// and only when data arrived, bit 0 of byte 19 is reported as BOT and bit 4 of byte 20 as write
// protection.
void RequestSense(Tool& t)
{
    std::uint8_t buf[32] = {};
    const CommandResult r = sendCommand(t, cdb::requestSense(sizeof buf), Direction::FromDevice, buf, sizeof buf,
                                        timeout::Command);
    if (!r.executed) {
        std::fprintf(t.err, "Request Sense: SCSI Request Sense call falied.\n\n");
        std::fprintf(t.err, "%s\n", r.error.c_str());
        t.transportFailed = true;
        t.exitCode = platform_exit::TransportFailed;
        t.finished = true;
        return;
    }
    if (r.transferred > 0 && t.verbose) {
        if (buf[19] & 0x01) std::fprintf(t.out, "At BOT\n");
        if (buf[20] & 0x10) std::fprintf(t.out, "Write Protected.\n");
    }
}

// Reads log page 0x2E into 324 bytes and walks its parameters. Each flag found set is printed with
// its text from tapealert_messages.
void RequestTapeAlert(Tool& t)
{
    std::uint8_t buf[324] = {};
    // The allocation length is the buffer's size.
    const CommandResult r = sendCommand(t, cdb::logSense(0x2E, sizeof buf), Direction::FromDevice, buf, sizeof buf,
                                        timeout::LogSense);
    if (!r.executed) {
        std::fprintf(t.err, "Request Tape Alert: *********** ERROR Executing Task ***********\n");
        std::fprintf(t.err, "%s\n", r.error.c_str());
        t.transportFailed = true;
    }
    std::fflush(t.err);
    // A reservation conflict was already reported by sendCommand, which also set the exit status.
    if (t.reservedElsewhere) return;
    // Zeroing a failed reply makes the page length 0, so an unanswered request ends in the
    // not-supported branch with exit code 1.
    if (!r.good()) std::memset(buf, 0, sizeof buf);
    // Bytes 2 and 3 hold the big-endian page length, and the parameters start at byte 4.
    const int pageLength = (buf[2] << 8) | buf[3];
    if (pageLength == 0) {
        if (t.verbose) std::fprintf(t.err, "Tape Alert not supported by this drive.\n");
        t.exitCode = 1;
        t.finished = true;
        return;
    }
    // flags[i] becomes 1 when parameter i arrived with a nonzero first value byte.
    int flags[64] = {};
    int walked = 0;
    std::size_t pos = 4;
    bool zeroCode = false;
    // Each parameter is a 4-byte header (code in bytes 0 and 1, value length in byte 3) followed
    // by its value. The walk stops at the page length or when no full header fits in the buffer.
    // For example, a page of length 10 holding two parameters of length 1 is walked in steps of 5
    // bytes.
    while (walked < pageLength && pos + 4 <= sizeof buf) {
        const int code = (buf[pos] << 8) | buf[pos + 1];
        const int len = buf[pos + 3];
        if (code == 0) {
            zeroCode = true;
            break;
        }
        if (code <= 63) {  // 0 has ended the walk
            // A header that ends at the buffer's last byte has no value byte, and that reads as 0.
            const int value = pos + 4 < sizeof buf ? buf[pos + 4] : 0;
            flags[code] = value != 0 ? 1 : 0;
            std::fprintf(t.err, "Alert[0x%x]=%d\n", code, flags[code]);
            std::fflush(t.err);
        }
        walked += 4 + len;
        pos += 4 + static_cast<std::size_t>(len);
    }
    // A zero code anywhere in the page ends with this message and skips the summary.
    if (zeroCode) {
        if (t.verbose) std::fprintf(t.out, "No Tape Alert Status to report\n");
        return;
    }
    // The summary lists set flags in ascending order, after the per-parameter lines already
    // printed during the walk.
    for (int i = 0; i < 64; ++i) {
        if (flags[i]) {
            std::fprintf(t.err, "TapeAlert[%d]:%s.\n", i, tapealert_messages[i]);
            std::fflush(t.err);
        }
    }
}

}  // namespace reel
