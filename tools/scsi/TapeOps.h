// The tape-command library shared by reelcmd and reelcat: the run's state,
// sense and TapeAlert decoding, and one routine per tape operation.
#pragma once

#include "Transport.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace reel {

// Release numbers printed by the version and usage texts.
constexpr int kReleaseMajor = 20;
constexpr int kReleaseMinor = 0;

// Status a tool refuses a request with (an argument it cannot use, a read
// size the drive cannot be asked for, a block longer than the read size).
constexpr int kExitRefused = 1;
// Status of a value word that is missing (-f, -b, setblk, setpartition, seek).
constexpr int kExitMissingValue = 2;
// A read that ended without error but moved no data.
constexpr int kExitNoData = 75;

// The ranges of the values the command line takes; each is what its field
// in the command block carries.
constexpr std::int32_t kMaxSpaceCount = kMaxSigned24;   // fsf, bsf: SPACE(6), 24-bit signed
constexpr std::uint32_t kMaxFilemarkCount = kMax24;     // wfm: WRITE FILEMARKS(6)
constexpr std::uint32_t kMaxBlockLength = kMax24;       // setblk: the mode block descriptor
constexpr std::uint32_t kMaxPartition = 255;            // setpartition: LOCATE(10)
constexpr std::uint32_t kMaxReadSize = kMax24;          // reelcat -b: READ(6) in variable-block mode

enum class Command {
    None, Inquiry, Display, Status, Rewind, SpaceEOD, SetPartition, Erase, LongErase,
    Unltfs, Load, Unload, Tell, Alert, Reten, SetBlock, Seek, Fsf, Bsf, Wfm, Header
};

// The state of one tool run.
struct Tool {
    bool verbose = false;
    bool display = false;
    Command command = Command::None;
    std::string device = "ntape0";
    std::int32_t count = 0;
    std::uint32_t block = 0;  // the block number of `seek`
    std::int32_t exitCode = 0;
    std::uint32_t blocklen = 0;
    bool mttype = false;
    std::string vendorID, productID, firmwareRevLevel;

    Transport* task = nullptr;

    // Where text and data go (the real tools use stdout, stderr and fd 1).
    FILE* out = stdout;
    FILE* err = stderr;
    int dataFd = 1;
    // reelcat: standard output carries the tape's data and nothing else, so
    // every message goes to standard error.
    bool messagesToErr = false;

    // Set when a command could not be set up or executed; such a run never
    // ends with 0.
    bool transportFailed = false;
    // Set when the drive answered RESERVATION CONFLICT: another initiator
    // has reserved it, and the run ends with Busy.
    bool reservedElsewhere = false;
    // Set when an operation has ended the run (the status is in exitCode).
    bool finished = false;
    // Wait between TEST UNIT READY retries, and how many retries at most.
    unsigned retryDelayMs = 1000;
    int maxRetries = 600;

    // Opens the device the run names; the default uses listTapeDevices()
    // and openTransport().  Tests replace it.
    std::function<std::unique_ptr<Transport>(Tool&)> opener;
};

// ---- utilities -------------------------------------------------------

// A count: decimal digits and nothing else (no sign, blank, base prefix or
// exponent), at most `max`.  Gives nothing, with a reason, otherwise.
std::optional<std::uint32_t> parseCount(const std::string& text, std::uint32_t max, std::string* why = nullptr);
// A size: decimal digits with an optional single suffix k, m or g (either
// case; 1024, 2^20, 2^30), from `min` to `max`.  Gives nothing, with a
// reason, otherwise.
std::optional<std::uint32_t> parseSize(const std::string& text, std::uint32_t min, std::uint32_t max,
                                       std::string* why = nullptr);
// parseSize up to the largest signed 32-bit value, from 0 or 1.
std::optional<std::int32_t> getsize(const std::string& text, bool allowZero, std::string* why = nullptr);

char* strtrim_right(char* text, char c);
std::string strtrim_right(std::string text, char c);
void Version(Tool& t, const char* programName);

// Whether a command-line word is the keyword, comparing its first `prefix`
// characters (with or without regard to case).
bool argMatches(const char* word, const char* keyword, std::size_t prefix, bool anyCase);

// Where the run's messages go: standard output for reelcmd, standard
// error for reelcat.
FILE* messages(Tool& t);

// Makes sure descriptors 0 to 2 are open before the tool opens anything, so
// that no device, socket or file of the run becomes standard output.  A
// closed one is given /dev/null read-only: output to it still fails.
void openStandardDescriptors();

// The usage lines of those options, ending the usage text.
void commonOptionsUsage(Tool& t, FILE* o);

// The options both front ends take: -h (and --help), -f dev, -V, -v and
// --version (the package's version, REEL_PACKAGE_VERSION).  Reads the one at
// argv[i] (advancing i past its value) and tells whether the word was one of
// them and whether the run ends here with `exitCode`.
using UsageText = void (*)(Tool&, FILE*);
enum class CommonOption { NotCommon, Taken, Exit };
CommonOption takeCommonOption(Tool& t, int argc, char** argv, int& i, UsageText usage, int& exitCode);

// "ntape<N>" gives N; a device path or iscsi:// URL gives -1 with the
// address; anything else gives nothing.
struct DeviceName {
    int index = -1;
    std::string address;
};
std::optional<DeviceName> parseDeviceName(const std::string& name);

// Opens the run's device through discovery, reporting failures as the
// tools do.  Returns the transport or nothing; on nothing, t.exitCode holds
// the status to exit with.
std::unique_ptr<Transport> openRunDevice(Tool& t);
// Lists the drives as "  ntape%d: %s %s %s".
void listDevices(Tool& t);

// ---- sense and TapeAlert ---------------------------------------------

const char* senseKeyName(int key);
// nullptr when the pair is not in the table.
const char* additionalSenseText(int asc, int ascq);
// The decoded line without printing it.
std::string senseString(const std::uint8_t* sense);
int PrintSenseString(Tool& t, const std::uint8_t* sense, int flag = 0);
void RequestSense(Tool& t);
void RequestTapeAlert(Tool& t);
extern const char* const tapealert_messages[65];
const char* densityName(int code);

// ---- tape operations --------------------------------------------------

void TestUnitReady(Tool& t);
void Rewind(Tool& t);
void Unload(Tool& t);
void Load(Tool& t);
void Erase(Tool& t, bool longErase);
// Counts outside their fields (kMaxSpaceCount, kMaxFilemarkCount) are
// refused without a command.
void ForwardSpaceFilemark(Tool& t, std::int32_t count);
void SpaceEOD(Tool& t);
void WriteFilemark(Tool& t, std::int32_t count);
void Seek(Tool& t, std::uint32_t block);
void SetPartition(Tool& t, std::int32_t partition);
void Unltfs(Tool& t);
void Reten(Tool& t);
void SetBlock(Tool& t, std::uint32_t length);
void Tell(Tool& t);
void Inquiry(Tool& t);
void GetSerial(Tool& t);
bool ModeSense(Tool& t);
void Status(Tool& t);
void Header_Read(Tool& t);

struct ReadResult {
    int result = 0;                 // 0, 99, a sense key, or a refusal status
    std::size_t transferred = 0;    // bytes of the block(s) in the buffer
    bool overlength = false;        // the block was longer than the read size
    bool wrongLength = false;       // fixed-block mode: block length mismatch
    bool incomplete = false;        // fewer bytes arrived than the block held
    bool lengthFromSense = false;   // the sense data's residue confirmed the count
    long long blockLength = 0;      // the block's length, when known
};
// One READ(6) of `size` bytes.  `withModeSense` false skips the MODE SENSE
// and REQUEST SENSE before the read (blocklen as last sensed).
ReadResult Do_Read(Tool& t, std::uint8_t* buffer, std::size_t size, unsigned timeoutMs,
                   bool withModeSense = true);

// Writes the whole range to a descriptor, retrying short writes and
// interruptions.  False on error (errno kept).
bool writeAll(int fd, const std::uint8_t* data, std::size_t length);

// Sends one command of the run.  A drive reserved to another initiator
// answers RESERVATION CONFLICT: that is reported once and ends the run
// (reservedElsewhere, finished).
CommandResult sendCommand(Tool& t, const Cdb& cdb, Direction dir, void* buf, std::size_t len, unsigned timeoutMs);

// Ends a run: one empty line with -v; the status to exit with.  A run in
// which a command could not be executed ends with TransportFailed, and so
// does an otherwise successful run whose text output could not be written;
// a run that met another initiator's reservation ends with Busy.
int finishRun(Tool& t);

}  // namespace reel
