// Tape operations, utilities and the device opening of one tool run.
#include "TapeOps.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace reel {
namespace {

// Prints the start of a verbose progress line and flushes it so it shows before a slow command;
// vdone ends the line.
void vbegin(Tool& t, const char* text)
{
    if (!t.verbose) return;
    std::fputs(text, t.out);
    std::fflush(t.out);
}

void vdone(Tool& t)
{
    if (t.verbose) std::fputs("done.\n", t.out);
}

// Issues one command; reports a command that could not be executed on the
// given stream and marks the run, so it cannot end as a success.
CommandResult issue(Tool& t, const Cdb& cdb, Direction dir, void* buf, std::size_t len, unsigned timeoutMs,
                    const char* what, bool toErr)
{
    CommandResult r = sendCommand(t, cdb, dir, buf, len, timeoutMs);
    if (!r.executed) {
        t.transportFailed = true;
        // Only the banner line follows toErr; the transport's error text always goes to t.err.
        FILE* f = toErr ? t.err : t.out;
        std::fprintf(f, "%s*********** ERROR Executing Task ***********\n", what);
        std::fprintf(t.err, "%s\n", r.error.c_str());
        std::fflush(f);
    }
    return r;
}

// The decoded rule: a CHECK CONDITION overwrites exitCode.
void decode(Tool& t, const CommandResult& r)
{
    // Any other outcome leaves exitCode as it was, so a GOOD status does not clear an earlier
    // value.
    if (r.checkCondition()) t.exitCode = PrintSenseString(t, r.sense.data(), 0);
}

// Refuses an operation's value without sending anything.
void refuseValue(Tool& t, const char* what, long long value, long long min, long long max)
{
    std::fprintf(t.err, "%s %lld is outside %lld to %lld; nothing was sent to the drive.\n", what, value, min, max);
    // kExitRefused together with finished stops the run with nothing sent to the drive.
    t.exitCode = kExitRefused;
    t.finished = true;
}

#if defined(__APPLE__)
constexpr const char* kPlatformName = "Apple's OS X";
#else
constexpr const char* kPlatformName = "Linux";
#endif

std::string field(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    // Copies at most n bytes of a fixed-width field and stops at the first zero byte, so "ABC"
    // followed by zeros yields "ABC".
    for (std::size_t i = 0; i < n && p[i]; ++i) s += static_cast<char>(p[i]);
    return s;
}

}  // namespace

// ---- utilities -------------------------------------------------------

namespace {

// Decimal digits only, at most `max`; the reason otherwise.
std::optional<std::uint64_t> readDigits(const std::string& text, std::uint64_t max, std::string* why)
{
    auto fail = [&](std::string reason) -> std::optional<std::uint64_t> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (text.empty()) return fail("empty");
    // A minus sign is named only when a digit follows it. A lone "-" or "-x" fails below as not a
    // number.
    if (text[0] == '-' && text.size() > 1 && std::isdigit(static_cast<unsigned char>(text[1])))
        return fail("negative");
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fail("not a whole decimal number");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // The limit is checked after every digit, so "123" with a maximum of 100 fails at the
        // third digit. Leading zeros are accepted, so "007" gives 7.
        if (v > max) return fail("larger than " + std::to_string(max));
    }
    return v;
}

}  // namespace

// Accepts whole counts from 0 to max. The reason for a refusal goes to why when why is not null.
std::optional<std::uint32_t> parseCount(const std::string& text, std::uint32_t max, std::string* why)
{
    const auto v = readDigits(text, max, why);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Accepts a decimal number with an optional k, m or g suffix in either case, meaning powers of
// 1024. The scaled value must lie between min and max.
std::optional<std::uint32_t> parseSize(const std::string& text, std::uint32_t min, std::uint32_t max,
                                       std::string* why)
{
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': unit = 1024; break;
        case 'm': case 'M': unit = 1048576; break;
        case 'g': case 'G': unit = 1073741824; break;
        default: break;
        }
        // Only the last character is examined, so "1kk" leaves "1k", which then fails as not a
        // number.
        if (unit != 1) digits.pop_back();
    }
    std::string reason;
    // Dividing the limit by the unit keeps the product within max. With max 2147483647, "1g"
    // passes, while "2g" fails because 2 exceeds 1.
    const auto v = readDigits(digits, max / unit, &reason);
    if (!v) {
        if (why) {
            // The digit-level limit was max divided by the unit, so the message is rewritten to
            // name the full maximum.
            if (reason.rfind("larger", 0) == 0) reason = "larger than " + std::to_string(max);
            *why = digits.empty() && unit != 1 ? "no number before the suffix" : reason;
        }
        return std::nullopt;
    }
    const std::uint64_t size = *v * unit;
    // min is compared after scaling, so with min 1 the text "0k" is refused.
    if (size < min) {
        if (why) *why = "smaller than " + std::to_string(min);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(size);
}

// Returns sizes up to INT32_MAX; zero is allowed only with allowZero.
std::optional<std::int32_t> getsize(const std::string& text, bool allowZero, std::string* why)
{
    const auto v = parseSize(text, allowZero ? 0 : 1, INT32_MAX, why);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Removes trailing copies of c in place by writing zeros over them, and returns the same pointer.
char* strtrim_right(char* text, char c)
{
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == c) text[--n] = 0;
    return text;
}

std::string strtrim_right(std::string text, char c)
{
    while (!text.empty() && text.back() == c) text.pop_back();
    return text;
}

void Version(Tool& t, const char* programName)
{
    std::fprintf(t.out, "%s for %s - release %d.%d\n", programName, kPlatformName, kReleaseMajor, kReleaseMinor);
}

bool argMatches(const char* word, const char* keyword, std::size_t prefix, bool anyCase)
{
    // Only the first prefix characters are compared, so with prefix 2 both "-fdev" and "-file"
    // match "-f". A word shorter than prefix never matches.
    if (std::strlen(word) < prefix) return false;
    return anyCase ? strncasecmp(word, keyword, prefix) == 0 : std::strncmp(word, keyword, prefix) == 0;
}

// Picks the stream for user-facing messages according to messagesToErr.
FILE* messages(Tool& t) { return t.messagesToErr ? t.err : t.out; }

// Any of descriptors 0 to 2 found closed is pointed at /dev/null. Since open returns the lowest
// free number, this keeps a later open of a device or file from landing on one of them.
void openStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor that fcntl reports as EBADF is replaced; any other result leaves it
        // alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        const int n = ::open("/dev/null", O_RDONLY);
        // When the slot cannot be filled, the process exits at once without flushing stdio.
        if (n < 0) std::_Exit(platform_exit::OpenFailed);
        if (n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

void commonOptionsUsage(Tool& t, FILE* o)
{
    std::fprintf(o, "  -f dev - device to access - (%s is default)\n", shownAddress(t.device).c_str());
    std::fputs("  -v     - additional verbosity while working\n", o);
    std::fputs("  -V     - version and copyright information\n", o);
    std::fflush(o);
}

// Handles one argument shared by the tools and advances i past a -f value. Exit means the caller
// stops with exitCode; NotCommon leaves the word to the tool's own options.
CommonOption takeCommonOption(Tool& t, int argc, char** argv, int& i, UsageText usage, int& exitCode)
{
    const char* w = argv[i];
    // The long forms that every installed program answers: whole words only.
    if (std::strcmp(w, "--version") == 0) {
        const char* slash = std::strrchr(argv[0], '/');
        std::fprintf(t.out, "%s (Marlox Dravio) %s\n", slash ? slash + 1 : argv[0], REEL_PACKAGE_VERSION);
        std::fflush(t.out);
        exitCode = 0;
        return CommonOption::Exit;
    }
    // -h matches in any case and by prefix, so "-H" and "-help" also print the usage.
    if (argMatches(w, "-h", 2, true) || std::strcmp(w, "--help") == 0) {
        usage(t, t.out);
        exitCode = 0;
        return CommonOption::Exit;
    }
    // Matched in any case, so "-F" sets the device as well.
    if (argMatches(w, "-f", 2, true)) {
        if (i + 1 >= argc) {
            std::fprintf(messages(t), "-f requires device argument (ntape0, ntape1, ...)\n");
            std::fflush(messages(t));
            exitCode = kExitMissingValue;
            return CommonOption::Exit;
        }
        t.device = argv[++i];
        return CommonOption::Taken;
    }
    // -V and -v are case-sensitive prefixes and take no value.
    if (argMatches(w, "-V", 2, false)) {
        const char* slash = std::strrchr(argv[0], '/');
        Version(t, slash ? slash + 1 : argv[0]);
        std::fflush(t.out);
        exitCode = 0;
        return CommonOption::Exit;
    }
    if (argMatches(w, "-v", 2, false)) {
        t.verbose = true;
        return CommonOption::Taken;
    }
    return CommonOption::NotCommon;
}

std::optional<DeviceName> parseDeviceName(const std::string& name)
{
    DeviceName d;
    if (name.rfind("/dev/", 0) == 0 || name.rfind("iscsi://", 0) == 0) {
        d.address = name;
        return d;
    }
    if (name.size() > 5 && name.compare(0, 5, "ntape") == 0) {
        long long n = 0;
        for (std::size_t i = 5; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            n = n * 10 + (name[i] - '0');
            // Checked after each digit so the index fits an int: "ntape12" gives 12, and anything
            // above INT_MAX is refused.
            if (n > INT_MAX) return std::nullopt;
        }
        d.index = static_cast<int>(n);
        return d;
    }
    return std::nullopt;
}

// Prints the discovered drives as ntape0, ntape1 and so on. It ends with NoDevice when discovery
// reported no error and DiscoveryFailed when it did.
void listDevices(Tool& t)
{
    std::string err;
    const auto devices = listTapeDevices(&err);
    if (!err.empty()) std::fprintf(t.err, "\aNo matching devices located\n\n%s\n", err.c_str());
    for (std::size_t i = 0; i < devices.size(); ++i)
        std::fprintf(t.out, "  ntape%zu: %s %s %s\n", i, devices[i].vendor.c_str(), devices[i].product.c_str(),
                     devices[i].revision.c_str());
    std::fflush(t.out);
    t.exitCode = err.empty() ? platform_exit::NoDevice : platform_exit::DiscoveryFailed;
}

std::unique_ptr<Transport> openRunDevice(Tool& t)
{
    // An opener installed on the tool takes over opening entirely.
    if (t.opener) return t.opener(t);
    const auto name = parseDeviceName(t.device);
    if (!name) {
        std::fprintf(t.err, "Invalid device name \"%s\": use ntape0, ntape1, ... or a device path.\n",
                     shownAddress(t.device).c_str());
        t.exitCode = platform_exit::NoDevice;
        return nullptr;
    }
    std::string address = name->address;
    if (holdsSecret(address)) {
        // Every account can read a command line: a login's secret comes
        // from REEL_DEVICES only.
        std::fprintf(t.err, "Invalid device name \"%s\": a password is taken from REEL_DEVICES only.\n",
                     shownAddress(address).c_str());
        t.exitCode = platform_exit::NoDevice;
        return nullptr;
    }
    if (!address.empty()) {
        // An address given on the command line gets its login, if any, through withListedLogin.
        address = withListedLogin(address);
    } else {
        std::string err;
        const auto devices = findTapeDevices(&err, /*identify=*/false);
        if (!err.empty()) {
            std::fprintf(t.err, "\aNo matching devices located\n\n%s\n", err.c_str());
            t.exitCode = platform_exit::DiscoveryFailed;
            return nullptr;
        }
        // Indexes count from 0 over the discovered list, so ntape2 with two drives found is
        // unavailable.
        if (name->index < 0 || static_cast<std::size_t>(name->index) >= devices.size()) {
            std::fprintf(messages(t), "Device unavailable.\n");
            std::fflush(messages(t));
            t.exitCode = platform_exit::NoDevice;
            return nullptr;
        }
        address = devices[name->index].address;
    }
    OpenError oe;
    auto transport = openTransport(address, &oe);
    if (!transport) {
        FILE* m = messages(t);
        if (oe.exitStatus == platform_exit::Busy) {
            std::fprintf(m, "Cannot get exclusive access - ObtainExclusiveAccess returned %d\n", oe.platformError);
        } else {
            std::fprintf(m, "Device unavailable.\n");
        }
        std::fflush(m);
        std::fprintf(t.err, "%s\n", oe.message.c_str());
        // A zero exit status from the open still ends the run as OpenFailed.
        t.exitCode = oe.exitStatus ? oe.exitStatus : platform_exit::OpenFailed;
    }
    return transport;
}

// Every command goes through here. A reservation conflict finishes the run with Busy, and its
// message is printed only for the first conflict.
CommandResult sendCommand(Tool& t, const Cdb& cdb, Direction dir, void* buf, std::size_t len, unsigned timeoutMs)
{
    CommandResult r = t.task->execute(cdb, dir, buf, len, timeoutMs);
    if (r.reservationConflict()) {
        if (!t.reservedElsewhere) {
            FILE* m = messages(t);
            std::fprintf(m, "Cannot get exclusive access - ObtainExclusiveAccess returned %d\n", EBUSY);
            std::fflush(m);
            std::fprintf(t.err, "the drive is reserved by another initiator\n");
        }
        t.reservedElsewhere = true;
        t.exitCode = platform_exit::Busy;
        t.finished = true;
    }
    return r;
}

// Chooses the exit status in this order: a transport failure, then an output error when exitCode
// is 0, then a reservation conflict. Otherwise it is exitCode reduced to its low eight bits, so 99
// stays 99.
int finishRun(Tool& t)
{
    if (t.verbose) std::fputs("\n", t.out);
    // Flushing here surfaces write errors that buffered output would otherwise hide.
    const bool outputFailed = std::fflush(t.out) != 0 || std::ferror(t.out);
    std::fflush(t.err);
    if (t.transportFailed || (outputFailed && t.exitCode == 0)) return platform_exit::TransportFailed;
    if (t.reservedElsewhere) return platform_exit::Busy;
    return t.exitCode & 0xff;
}

// Writes the whole range, carrying on after partial writes and EINTR. Any other error returns
// false, with errno left by write or poll.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking descriptor inherited from the caller: wait
                // until the reader has made room.
                pollfd p{fd, POLLOUT, 0};
                // Waits with no time limit; an interrupted poll just leads back to the write.
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- operations ------------------------------------------------------

void TestUnitReady(Tool& t)
{
    // Repeats TEST UNIT READY while the result is 6, Unit Attention, or 1, Recovered Error, for up
    // to maxRetries retries. With maxRetries 2 there are at most three commands and two pauses of
    // retryDelayMs.
    for (int attempt = 0;; ++attempt) {
        const CommandResult r = sendCommand(t, cdb::testUnitReady(), Direction::None, nullptr, 0, timeout::Command);
        if (!r.executed) {
            t.transportFailed = true;
            t.exitCode = platform_exit::TransportFailed;
            t.finished = true;
            std::fprintf(t.err, "Test Unit Ready: *********** ERROR Executing TestUnitReady ***********\n"
                                "Error code from ExecuteTaskSync was %d\n%s\n", r.platformError, r.error.c_str());
            return;
        }
        // A result without CHECK CONDITION leaves exitCode as it was.
        if (!r.checkCondition()) return;
        t.exitCode = PrintSenseString(t, r.sense.data(), 0);
        // Any other result, such as key 2, ends the loop at once and stays as the exit code.
        if (t.exitCode != 6 && t.exitCode != 1) return;
        if (attempt >= t.maxRetries) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(t.retryDelayMs));
    }
}

void Rewind(Tool& t)
{
    vbegin(t, "Rewinding tape ... ");
    decode(t, issue(t, cdb::rewind(), Direction::None, nullptr, 0, timeout::Positioning, "", true));
    vdone(t);
}

namespace {
void loadUnload(Tool& t, bool load)
{
    // Sense reported by TestUnitReady does not stop the load or unload; only a finished run does.
    TestUnitReady(t);
    if (t.finished) return;
    vbegin(t, load ? "Loading media ... " : "Unloading media ... ");
    const CommandResult r = issue(t, cdb::loadUnload(load ? cdb::load_bits::Load : 0), Direction::None, nullptr, 0,
                                  timeout::Positioning, load ? "Load: " : "Unload: ", false);
    // Any CHECK CONDITION gives exit code 1 whatever the key, and a success clears the code
    // TestUnitReady may have left. A transport failure leaves the code unchanged.
    if (r.checkCondition()) {
        PrintSenseString(t, r.sense.data(), 0);
        t.exitCode = 1;
    } else if (r.executed) {
        t.exitCode = 0;
    }
    vdone(t);
}
}  // namespace

void Unload(Tool& t) { loadUnload(t, false); }
void Load(Tool& t) { loadUnload(t, true); }

void Erase(Tool& t, bool longErase)
{
    vbegin(t, "Erasing media in drive ... ");
    decode(t, issue(t, cdb::erase6(longErase), Direction::None, nullptr, 0,
                    longErase ? timeout::LongErase : timeout::ShortErase, "", false));
    vdone(t);
}

void ForwardSpaceFilemark(Tool& t, std::int32_t count)
{
    // The count must lie within plus or minus kMaxSpaceCount, and a negative count spaces
    // backward.
    if (count > kMaxSpaceCount || count < -kMaxSpaceCount) {
        refuseValue(t, "The filemark count", count, -kMaxSpaceCount, kMaxSpaceCount);
        return;
    }
    if (t.verbose) {
        if (count < 0)
            std::fprintf(t.out, "Spacing backwards %d filemarks ... ", -count);
        else if (count >= 2)
            std::fprintf(t.out, "Spacing forward %d filemarks ... ", count);
        else
            std::fprintf(t.out, "Spacing forward to the next filemark ... ");
        std::fflush(t.out);
    }
    decode(t, issue(t, cdb::spaceFilemarks(count), Direction::None, nullptr, 0, timeout::Positioning, "", false));
    vdone(t);
}

void SpaceEOD(Tool& t)
{
    vbegin(t, "Spacing to end of data (EOD) ... ");
    decode(t, issue(t, cdb::spaceToEndOfData(), Direction::None, nullptr, 0, timeout::Positioning, "", false));
    vdone(t);
}

void WriteFilemark(Tool& t, std::int32_t count)
{
    // Zero or a negative count writes one filemark.
    if (count < 1) count = 1;
    // After the clamp the count is positive, so the unsigned comparison is exact.
    if (static_cast<std::uint32_t>(count) > kMaxFilemarkCount) {
        refuseValue(t, "The filemark count", count, 0, kMaxFilemarkCount);
        return;
    }
    if (t.verbose) {
        std::fprintf(t.out, "Writing %d filemark(s) ... ", count);
        std::fflush(t.out);
    }
    decode(t, issue(t, cdb::writeFilemarks6(static_cast<std::uint32_t>(count)), Direction::None, nullptr, 0,
                    timeout::WriteFilemarks, "", false));
    vdone(t);
}

void Seek(Tool& t, std::uint32_t block)
{
    decode(t, issue(t, cdb::locate10(block), Direction::None, nullptr, 0, timeout::Positioning, "", false));
}

void SetPartition(Tool& t, std::int32_t partition)
{
    // A negative value becomes a large unsigned one and fails the same test.
    if (static_cast<std::uint32_t>(partition) > kMaxPartition) {  // a negative one too
        refuseValue(t, "The partition", partition, 0, kMaxPartition);
        return;
    }
    decode(t, issue(t, cdb::locatePartition(static_cast<std::uint8_t>(partition)), Direction::None, nullptr, 0,
                    timeout::Positioning, "", false));
}

void Unltfs(Tool& t)
{
    // Locates to partition 0 before the FORMAT MEDIUM is sent.
    SetPartition(t, 0);
    vbegin(t, "Removing LTFS Formatting from tape ... ");
    decode(t, issue(t, cdb::formatMedium(), Direction::None, nullptr, 0, timeout::Positioning, "", true));
    vdone(t);
}

void Reten(Tool& t)
{
    // LOAD UNLOAD with the RETEN and LOAD bits: retension, tape stays loaded.
    vbegin(t, "Retensioning tape ... ");
    const CommandResult r = issue(t, cdb::loadUnload(cdb::load_bits::Load | cdb::load_bits::Retension),
                                  Direction::None, nullptr, 0, timeout::Retension, "", true);
    if (r.checkCondition()) {
        // The retension failed (or was refused): that is the outcome, even
        // when the drive is ready again afterwards.
        const int failure = PrintSenseString(t, r.sense.data(), 0);
        t.exitCode = failure;
        // When byte 2 of the sense is anything but 5, the drive is polled with TestUnitReady,
        // which may overwrite exitCode. If that leaves 0, the retension failure is restored; any
        // other value stands.
        if (r.sense[2] != 5) TestUnitReady(t);
        if (t.exitCode == 0) t.exitCode = failure;
    }
    vdone(t);
}

void SetBlock(Tool& t, std::uint32_t length)
{
    if (length > kMaxBlockLength) {
        refuseValue(t, "The block size", length, 0, kMaxBlockLength);
        return;
    }
    // Mode parameter header and one block descriptor: buffered mode 1,
    // descriptor length 8, density 0, the block length in the last three bytes.
    std::uint8_t list[12] = {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0};
    // The length goes into the descriptor's last three bytes, big-endian, so 65536 is stored as
    // 0x01, 0x00, 0x00.
    list[9] = static_cast<std::uint8_t>(length >> 16);
    list[10] = static_cast<std::uint8_t>(length >> 8);
    list[11] = static_cast<std::uint8_t>(length);
    const CommandResult r = issue(t, cdb::modeSelect6(sizeof list), Direction::ToDevice, list, sizeof list,
                                  timeout::Command, "", true);
    std::fprintf(t.out, "\nTape Block Size set to %lu\n", static_cast<unsigned long>(length));
    // Decoded after the message is printed, so a CHECK CONDITION still sets the exit code.
    decode(t, r);
}

void Tell(Tool& t)
{
    std::uint8_t buf[20] = {};
    const CommandResult r = issue(t, cdb::readPosition(), Direction::FromDevice, buf, sizeof buf, timeout::Command,
                                  "", false);
    decode(t, r);
    if (r.executed && r.transferred > 0) {
        // Bytes 4 to 7 of the reply hold the block number, big-endian. Bit 7 of byte 0 is the flag
        // printed as BOT.
        const std::int32_t block = static_cast<std::int32_t>((std::uint32_t(buf[4]) << 24) | (buf[5] << 16) | (buf[6] << 8) | buf[7]);
        std::fprintf(t.out, "At block %lld\n", static_cast<long long>(block));
        if (t.verbose && (buf[0] & 0x80)) std::fprintf(t.out, "Currently at BOT\n");
    } else {
        // No data, or a command that did not execute, gives exit code 2.
        t.exitCode = 2;
    }
}

void GetSerial(Tool& t)
{
    std::uint8_t buf[36] = {};
    const CommandResult r = issue(t, cdb::inquiryVpd(0x80, sizeof buf), Direction::FromDevice, buf, sizeof buf,
                                  timeout::Command, "", false);
    // Prints up to nine bytes starting at byte 4 of the VPD reply, stopping at a zero byte.
    // Nothing is printed when the command failed.
    if (r.good()) std::fputs(field(buf + 4, 9).c_str(), t.out);
}

void Inquiry(Tool& t)
{
    std::uint8_t buf[36] = {};
    const CommandResult r = issue(t, cdb::inquiry(sizeof buf), Direction::FromDevice, buf, sizeof buf,
                                  timeout::Command, "", false);
    // Takes the INQUIRY fields: vendor in bytes 8 to 15, product in 16 to 31, revision in 32 to
    // 35. On failure the earlier values remain.
    if (r.good()) {
        t.vendorID = field(buf + 8, 8);
        t.productID = field(buf + 16, 16);
        t.firmwareRevLevel = field(buf + 32, 4);
    }
    if (t.command == Command::Inquiry || t.verbose) {
        // Only the vendor is trimmed of trailing spaces.
        t.vendorID = strtrim_right(t.vendorID, ' ');
        std::fprintf(t.out, "Vendor = %s\n", t.vendorID.c_str());
        std::fprintf(t.out, "Model = %s\n", t.productID.c_str());
        std::fprintf(t.out, "Revision Level = %s\n", t.firmwareRevLevel.c_str());
        std::fputs("Serial = ", t.out);
        GetSerial(t);
        std::fputs("\n", t.out);
    }
}

// Stores the block length in t.blocklen and, in verbose mode, reports density and block size. It
// then runs RequestSense, and returns false when the run cannot go on.
bool ModeSense(Tool& t)
{
    std::uint8_t buf[255] = {};
    const CommandResult r = sendCommand(t, cdb::modeSense6(0x0F, 0x10), Direction::FromDevice, buf, sizeof buf,
                                        timeout::ModeSense);
    if (!r.executed) {
        std::fprintf(t.err, "Mode Sense: *********** ERROR Executing Task ***********\n\n%s\n", r.error.c_str());
        t.transportFailed = true;
        t.exitCode = platform_exit::TransportFailed;
        t.finished = true;
        return false;
    }
    if (t.reservedElsewhere) return false;
    // A failed reply is zeroed, so blocklen becomes 0, which Do_Read treats as variable-block
    // mode.
    if (!r.good()) std::memset(buf, 0, sizeof buf);
    if (t.verbose) std::fprintf(t.out, "Density Code: 0x%x - %s\n", buf[4], densityName(buf[4]));
    // Bytes 9 to 11 hold the first block descriptor's length, big-endian. Byte 4 is its density
    // code, and bit 7 of byte 2 is the write-protect flag.
    t.blocklen = (std::uint32_t(buf[9]) << 16) | (buf[10] << 8) | buf[11];
    if (t.verbose) std::fprintf(t.out, "BlockSize: %d\n", static_cast<int>(t.blocklen));
    RequestSense(t);
    if (t.finished) return false;
    if (t.verbose && (buf[2] & 0x80)) std::fprintf(t.out, "Media Write Protected\n");
    return true;
}

void Status(Tool& t)
{
    Inquiry(t);
    TestUnitReady(t);
    // Mode sense and the position are read only when TEST UNIT READY left exit code 0.
    if (t.exitCode != 0) return;
    if (!ModeSense(t)) return;
    Tell(t);
}

// Reads one request in fixed mode when t.blocklen is nonzero, otherwise one variable block.
// ReadResult says how many bytes are valid and what the drive reported about the block's real
// length.
ReadResult Do_Read(Tool& t, std::uint8_t* buffer, std::size_t size, unsigned timeoutMs, bool withModeSense)
{
    ReadResult rr;
    if (withModeSense && !ModeSense(t)) {
        rr.result = t.exitCode;
        return rr;
    }
    bool fixed = false;
    std::uint32_t units = 0;
    if (t.blocklen != 0) {
        // Fixed mode reads whole blocks. With blocklen 512, a size of 4096 asks for 8 blocks and
        // 1000 for one block of 512 bytes, while 100 is refused because no whole block fits.
        const std::size_t blocks = size / t.blocklen;
        if (blocks == 0 || blocks > kMax24) {
            std::fprintf(t.err, "Read size %zu does not fit the drive's block size %u: "
                                "use a multiple of the block size, at most %u blocks.\n",
                         size, t.blocklen, kMax24);
            t.exitCode = rr.result = kExitRefused;
            t.finished = true;
            return rr;
        }
        fixed = true;
        units = static_cast<std::uint32_t>(blocks);
        size = blocks * t.blocklen;
    } else {
        // In variable mode the request is a byte count and must fit the 24-bit transfer length.
        if (size == 0 || size > kMax24) {
            std::fprintf(t.err, "Read size %zu is outside 1 to %u bytes.\n", size, kMax24);
            t.exitCode = rr.result = kExitRefused;
            t.finished = true;
            return rr;
        }
        units = static_cast<std::uint32_t>(size);
    }
    const CommandResult r = issue(t, cdb::read6(fixed, units), Direction::FromDevice, buffer, size, timeoutMs, "", true);
    if (!r.executed) {
        t.exitCode = rr.result = platform_exit::TransportFailed;
        t.finished = true;
        return rr;
    }
    // Clamped so that a transport count above the request cannot exceed the buffer.
    rr.transferred = std::min(r.transferred, size);
    if (r.checkCondition()) {
        t.exitCode = PrintSenseString(t, r.sense.data(), 0);
        rr.result = t.exitCode;
        const bool valid = (r.sense[0] & 0x80) != 0;
        const bool ili = (r.sense[2] & 0x20) != 0;
        // Bytes 3 to 6 form the signed information field. Bit 7 of byte 0 says whether it is
        // valid, and bit 5 of byte 2 is the ILI flag.
        const std::int32_t info = static_cast<std::int32_t>((std::uint32_t(r.sense[3]) << 24) | (r.sense[4] << 16) |
                                                            (r.sense[5] << 8) | r.sense[6]);
        if (valid) {
            // The information field holds the residue: bytes in variable
            // mode, blocks in fixed mode.  The block's length follows from
            // it; the bytes that arrived are what the transport counted.
            std::size_t expected = rr.transferred;
            bool known = false;
            if (t.blocklen == 0) {
                // Take a variable read of 4096 with residue 3096: the block held 1000 bytes. If
                // only 900 arrived, the read is incomplete with blockLength 1000, and the count is
                // capped at 1000.
                if (info >= 0 && static_cast<std::size_t>(info) <= size) {
                    expected = size - static_cast<std::size_t>(info);
                    known = true;
                } else if (info < 0 && ili) {
                    // A negative residue means the block was longer than the request. For example,
                    // 4096 with residue -904 gives a 5000-byte block, of which only 4096 bytes
                    // were read.
                    rr.overlength = true;
                    rr.blockLength = static_cast<long long>(size) - info;
                }
            } else if (static_cast<std::uint32_t>(info) <= units) {  // a negative residue exceeds any count
                // In fixed mode the residue counts blocks not read, so 8 requested with residue 3
                // expects 5 blocks of 512, which is 2560 bytes.
                expected = std::size_t(units - static_cast<std::uint32_t>(info)) * t.blocklen;
                known = true;
            }
            if (known) {
                rr.lengthFromSense = true;
                if (rr.transferred < expected) {
                    rr.incomplete = true;
                    rr.blockLength = static_cast<long long>(expected);
                }
                rr.transferred = std::min(rr.transferred, expected);
            }
        }
        // ILI in fixed mode means the block on tape did not match blocklen.
        if (ili && t.blocklen != 0) rr.wrongLength = true;
    } else {
        // Without CHECK CONDITION the result is whatever exitCode already held.
        rr.result = t.exitCode;
    }
    return rr;
}

// Reads one block of up to 4096 bytes and copies it to t.dataFd. A short block, an empty read and
// a failed write each end with their own exit code.
void Header_Read(Tool& t)
{
    std::uint8_t buf[4096];
    const ReadResult rr = Do_Read(t, buf, sizeof buf, timeout::HeaderRead);
    if (t.finished) return;
    if (rr.result == 0) {
        if (rr.incomplete) {
            std::fprintf(t.err, "header: the drive delivered %zu of the %lld bytes of the block.\n", rr.transferred,
                         rr.blockLength);
            t.exitCode = platform_exit::TransportFailed;
            return;
        }
        if (rr.transferred == 0) {
            std::fprintf(t.err, "header: the read returned no data.\n");
            t.exitCode = kExitNoData;
            return;
        }
        if (!writeAll(t.dataFd, buf, rr.transferred)) {
            std::fprintf(t.err, "header: cannot write the data: %s\n", std::strerror(errno));
            t.exitCode = platform_exit::TransportFailed;
        }
    } else if (rr.result == 99 && t.verbose) {
        // 99 is PrintSenseString's value for a filemark. It stays as the exit code, and this
        // message appears only in verbose mode.
        std::fprintf(t.err, "Filemark Detected - end of data.\n");
    }
}

}  // namespace reel
