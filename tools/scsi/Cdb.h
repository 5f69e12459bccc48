// The command descriptor blocks the tools send: the operation codes, the
// time-outs of the operations, and one builder per command.  Every block is
// made here and nowhere else; bytes a builder does not set are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace reel {

namespace opcode {
constexpr std::uint8_t TestUnitReady = 0x00;
constexpr std::uint8_t Rewind = 0x01;
constexpr std::uint8_t RequestSense = 0x03;
constexpr std::uint8_t FormatMedium = 0x04;
constexpr std::uint8_t Read6 = 0x08;
constexpr std::uint8_t WriteFilemarks6 = 0x10;
constexpr std::uint8_t Space6 = 0x11;
constexpr std::uint8_t Inquiry = 0x12;
constexpr std::uint8_t ModeSelect6 = 0x15;
constexpr std::uint8_t Reserve6 = 0x16;
constexpr std::uint8_t Release6 = 0x17;
constexpr std::uint8_t Erase6 = 0x19;
constexpr std::uint8_t ModeSense6 = 0x1A;
constexpr std::uint8_t LoadUnload = 0x1B;
constexpr std::uint8_t Locate10 = 0x2B;
constexpr std::uint8_t ReadPosition = 0x34;
constexpr std::uint8_t LogSense = 0x4D;
}  // namespace opcode

// Time-outs in milliseconds.
namespace timeout {
constexpr unsigned Command = 60000;            // identification, sense, TEST UNIT READY, MODE SELECT, reservations
constexpr unsigned Positioning = 1200000;      // rewind, space, locate, load and unload, format
constexpr unsigned Retension = 1800000;
constexpr unsigned WriteFilemarks = 300000;
constexpr unsigned ShortErase = 300000;
constexpr unsigned LongErase = 14400000;       // a long erase takes hours
constexpr unsigned ModeSense = 300000;
constexpr unsigned LogSense = 300000;
constexpr unsigned HeaderRead = 60000;         // the 4 KiB read of `header`
constexpr unsigned StreamRead = 900000;        // each read of reelcat
}  // namespace timeout

// The largest values the 24-bit fields carry.
constexpr std::uint32_t kMax24 = 0xffffff;
constexpr std::int32_t kMaxSigned24 = 0x7fffff;

struct Cdb {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t length = 0;

    const std::uint8_t* data() const { return bytes.data(); }
    std::size_t size() const { return length; }
};

namespace cdb {

Cdb testUnitReady();
Cdb rewind();
// RESERVE(6) and RELEASE(6) of the whole logical unit.
Cdb reserve6();
Cdb release6();
Cdb requestSense(std::uint8_t allocationLength);
// FORMAT MEDIUM with the default format.
Cdb formatMedium();
// READ(6): a length in bytes (variable-block mode) or in blocks (fixed);
// at most kMax24.
Cdb read6(bool fixed, std::uint32_t transferLength);
// WRITE FILEMARKS(6) of `count` filemarks, at most kMax24.
Cdb writeFilemarks6(std::uint32_t count);
// SPACE(6) over filemarks; the count is 24-bit two's complement, negative
// backwards, within -kMaxSigned24 - 1 to kMaxSigned24.
Cdb spaceFilemarks(std::int32_t count);
Cdb spaceToEndOfData();
Cdb inquiry(std::uint8_t allocationLength);
Cdb inquiryVpd(std::uint8_t page, std::uint8_t allocationLength);
// MODE SELECT(6) with the page-format bit.
Cdb modeSelect6(std::uint8_t parameterListLength);
Cdb erase6(bool longErase);
// MODE SENSE(6) of the current values of a page.
Cdb modeSense6(std::uint8_t page, std::uint8_t allocationLength);

// LOAD UNLOAD: the bits of byte 4.
namespace load_bits {
constexpr std::uint8_t Load = 0x01;
constexpr std::uint8_t Retension = 0x02;
}
Cdb loadUnload(std::uint8_t bits);
// LOCATE(10) to a block of the current partition, or to block 0 of another
// partition.
Cdb locate10(std::uint32_t block);
Cdb locatePartition(std::uint8_t partition);
// READ POSITION, short form.
Cdb readPosition();
// LOG SENSE of the cumulative values of a page.
Cdb logSense(std::uint8_t page, std::uint16_t allocationLength);

}  // namespace cdb
}  // namespace reel
