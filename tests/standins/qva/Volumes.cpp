/*
 * Implements the two places volumes are read from. PipeSource reads standard input with reads
 * retried on EINTR. TapeSource opens a drive through the reel transport, waits until it is ready,
 * switches it to variable-length blocks and then reads one record per call. Callers read header
 * first and then call data until it stops giving Data; the bytes data hands back live in the
 * source's own buffer, so the next read overwrites them. TapeSource's reacquire runs open again,
 * and open begins by releasing the old tool and transport.
 */
#include "Volumes.h"

#include "QvaArchive.h"
#include "TapeOps.h"
#include "Transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace qva {
namespace {

// A header record is at most kHeaderSize bytes; tgt delivers a short
// record whole only when it is at most half the read size.
constexpr std::size_t kHeaderReadSize = 2 * kHeaderSize;

FILE *quietStream()
{
    // Opened once and kept for the whole run; when /dev/null cannot be opened, the tool's chatter
    // goes to standard error instead.
    static FILE *f = std::fopen("/dev/null", "w");
    return f ? f : stderr;
}

std::string senseText(int key)
{
    return "sense key " + std::to_string(key) + " (" + reel::senseKeyName(key) + ")";
}

}  // namespace

// ---- standard input ------------------------------------------------------

namespace {
// One read of standard input: the bytes read (0 at its end), or -1 with
// the reason.
ssize_t readInput(int fd, char *buf, std::size_t size, std::string &why)
{
    // Only EINTR is retried; any other failure ends the read with errno's text as the reason.
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            why = std::string("cannot read standard input: ") + std::strerror(errno);
            return -1;
        }
    }
}
}  // namespace

VolumeSource::Read PipeSource::header(std::string &record, std::string &why)
{
    record.clear();
    char buf[kHeaderSize];
    // A pipe may hand over fewer bytes per read, so reads go on until kHeaderSize bytes are in or
    // the input ends. A shorter tail is still returned as Data, and judging it is left to the
    // header parser.
    while (record.size() < kHeaderSize) {
        const ssize_t n = readInput(fd_, buf, kHeaderSize - record.size(), why);
        if (n < 0)
            return Read::Failed;
        if (n == 0)
            break;
        record.append(buf, static_cast<std::size_t>(n));
    }
    if (record.empty()) {
        why = "no input";
        return Read::EndOfData;
    }
    return Read::Data;
}

VolumeSource::Read PipeSource::data(const char *&bytes, std::size_t &length, std::string &why)
{
    const ssize_t n = readInput(fd_, buffer_.data(), buffer_.size(), why);
    if (n < 0)
        return Read::Failed;
    // On a pipe, the end of input is the end of the only volume.
    if (n == 0)
        return Read::EndOfVolume;
    bytes = buffer_.data();
    length = static_cast<std::size_t>(n);
    return Read::Data;
}

void PipeSource::finishVolume()
{
    std::string why;
    // Reading stops at the end of input or at the first failure.
    while (readInput(fd_, buffer_.data(), buffer_.size(), why) > 0) {
    }
}

// ---- tape ----------------------------------------------------------------

TapeSource::TapeSource(std::string device, std::size_t recordSize)
    : device_(std::move(device)), recordSize_(recordSize),
      buffer_(std::max(recordSize, kHeaderReadSize))
{
}

TapeSource::~TapeSource() = default;

void TapeSource::release()
{
    // The tool is dropped first because its task field points into the transport.
    tool_.reset();
    transport_.reset();
}

bool TapeSource::open(std::string &why)
{
    release();
    const auto name = reel::parseDeviceName(device_);
    if (!name) {
        why = "not a tape device name: " + device_;
        return false;
    }
    std::string address = name->address;
    // A name with no address picks a drive by its index among the drives found; index 2 with two
    // drives found fails.
    if (address.empty()) {
        std::string err;
        const auto devices = reel::findTapeDevices(&err, /*identify=*/false);
        if (!err.empty()) {
            why = err;
            return false;
        }
        if (name->index < 0 || static_cast<std::size_t>(name->index) >= devices.size()) {
            why = "no tape drive " + device_;
            return false;
        }
        address = devices[static_cast<std::size_t>(name->index)].address;
    }
    reel::OpenError oe;
    transport_ = reel::openTransport(address, &oe);
    if (!transport_) {
        why = device_ + ": " + oe.message;
        return false;
    }

    // Wait for the drive: a tape just loaded reports a unit attention first
    // and may still be becoming ready.
    for (int attempt = 0;; ++attempt) {
        // An all-zero six-byte command is SCSI TEST UNIT READY.
        const std::uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
        const reel::CommandResult r = transport_->execute(tur, 6, reel::Direction::None, nullptr, 0, 60000);
        if (!r.executed) {
            why = device_ + ": " + r.error;
            release();
            return false;
        }
        if (r.good())
            break;
        const bool attention = r.checkCondition() && r.senseKey() == 6;
        const bool becoming = r.checkCondition() && r.senseKey() == 2 && r.asc() == 0x04;
        // A unit attention (sense key 6) is retried at once, at most 8 times. "Becoming ready"
        // (sense key 2, ASC 04) waits 100 ms per try for up to 100 tries, about ten seconds. Both
        // count on the same attempt number.
        if ((attention && attempt < 8) || (becoming && attempt < 100)) {
            if (becoming)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        why = device_ + " is not ready: " + reel::senseString(r.sense.data());
        release();
        return false;
    }

    tool_ = std::make_unique<reel::Tool>();
    tool_->task = transport_.get();
    tool_->device = device_;
    tool_->out = tool_->err = quietStream();
    if (!reel::ModeSense(*tool_)) {
        why = device_ + ": the drive's mode cannot be read";
        release();
        return false;
    }
    if (tool_->blocklen != 0) {
        // Archives are read in variable-block mode.
        reel::SetBlock(*tool_, 0);
        tool_->exitCode = 0;
        // The mode is read a second time to confirm that the drive really took block length 0.
        if (!reel::ModeSense(*tool_) || tool_->blocklen != 0) {
            why = device_ + ": the drive cannot be set to variable-length blocks";
            release();
            return false;
        }
    }
    return true;
}

VolumeSource::Read TapeSource::readRecord(std::size_t size, std::size_t &got, std::string &why)
{
    if (!tool_) {
        why = "the tape drive is not open";
        return Read::Failed;
    }
    // Both are cleared so that a value left over from an earlier call is not taken as this read's
    // outcome.
    tool_->exitCode = 0;
    tool_->finished = false;
    const reel::ReadResult rr = reel::Do_Read(*tool_, buffer_.data(), size, 900000, /*withModeSense=*/false);
    if (tool_->finished) {
        why = "the drive refused a read of " + std::to_string(size) + " bytes";
        return Read::Failed;
    }
    if (rr.result == 99)
        return Read::EndOfVolume;
    // 8 is the SCSI blank-check sense key: nothing is recorded at this position. Any other
    // non-zero result is named as a sense key in the reason.
    if (rr.result == 8) {
        why = "the end of the recorded data";
        return Read::EndOfData;
    }
    if (rr.result != 0) {
        why = "read error, " + senseText(rr.result);
        return Read::Failed;
    }
    if (rr.overlength) {
        // The record's true length may be unknown (0); the reason then leaves the length out.
        why = "a record " + (rr.blockLength > 0 ? "of " + std::to_string(rr.blockLength) + " bytes " : std::string()) +
              "is longer than the buffer size " + std::to_string(size) + " (-b)";
        return Read::TooLong;
    }
    if (rr.incomplete) {
        why = "the drive delivered " + std::to_string(rr.transferred) + " of the " + std::to_string(rr.blockLength) +
              " bytes of a record";
        return Read::Failed;
    }
    if (rr.transferred == 0) {
        why = "the read returned no data";
        return Read::Failed;
    }
    got = rr.transferred;
    return Read::Data;
}

VolumeSource::Read TapeSource::header(std::string &record, std::string &why)
{
    std::size_t got = 0;
    // A header is always read with at least 8192 bytes asked for. With recordSize 4096 the read
    // asks for 8192, so tgt hands over a 4096-byte header whole.
    const Read r = readRecord(std::max(recordSize_, kHeaderReadSize), got, why);
    // A filemark where a header should be means no volume starts here.
    if (r == Read::EndOfVolume) {
        why = "a filemark";
        return Read::EndOfData;
    }
    if (r == Read::Data)
        record.assign(reinterpret_cast<const char *>(buffer_.data()), got);
    return r;
}

VolumeSource::Read TapeSource::data(const char *&bytes, std::size_t &length, std::string &why)
{
    std::size_t got = 0;
    const Read r = readRecord(recordSize_, got, why);
    // Running into blank tape during data ends the volume rather than the archive run.
    if (r == Read::EndOfData)
        return Read::EndOfVolume;  // a volume that ends without its filemark
    if (r == Read::Data) {
        bytes = reinterpret_cast<const char *>(buffer_.data());
        length = got;
    }
    return r;
}

}  // namespace qva
