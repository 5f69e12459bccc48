/*
 * Builds each command descriptor block from a zero-filled template of six or ten bytes, then
 * writes the command's own fields into it. Multi-byte fields are stored big-endian by put16, put24
 * and put32, each writing its high byte first and handing the rest to the next smaller one. Counts
 * that travel in 24-bit fields are masked to kMax24 before they are stored.
 */
#include "Cdb.h"

#include <initializer_list>

namespace reel::cdb {
namespace {

// Copies the bytes in order and sets length to how many there were; at most 16 may be given, the
// size of the array.
Cdb make(std::initializer_list<std::uint8_t> bytes)
{
    Cdb c;
    std::size_t i = 0;
    for (std::uint8_t b : bytes) c.bytes[i++] = b;
    c.length = i;
    return c;
}

Cdb six(std::uint8_t op) { return make({op, 0, 0, 0, 0, 0}); }
Cdb ten(std::uint8_t op) { return make({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

// Stores the low 16 bits of v big-endian and drops any higher bits: for v = 0x1234, p[0] = 0x12
// and p[1] = 0x34.
void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// For v = 0x0a0b0c this writes 0x0a, then put16 writes 0x0b and 0x0c.
void put24(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 16);
    put16(p + 1, v);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    put24(p + 1, v);
}

}  // namespace

Cdb testUnitReady() { return six(opcode::TestUnitReady); }
Cdb rewind() { return six(opcode::Rewind); }
Cdb reserve6() { return six(opcode::Reserve6); }
Cdb release6() { return six(opcode::Release6); }
Cdb formatMedium() { return six(opcode::FormatMedium); }

Cdb requestSense(std::uint8_t allocationLength)
{
    Cdb c = six(opcode::RequestSense);
    c.bytes[4] = allocationLength;
    return c;
}

Cdb read6(bool fixed, std::uint32_t transferLength)
{
    Cdb c = six(opcode::Read6);
    c.bytes[1] = fixed ? 0x01 : 0x00;
    // A length above kMax24 loses its high bits: 0x1000000 becomes 0.
    put24(&c.bytes[2], transferLength & kMax24);
    return c;
}

Cdb writeFilemarks6(std::uint32_t count)
{
    Cdb c = six(opcode::WriteFilemarks6);
    put24(&c.bytes[2], count & kMax24);
    return c;
}

Cdb spaceFilemarks(std::int32_t count)
{
    Cdb c = six(opcode::Space6);
    c.bytes[1] = 0x01;  // code: filemarks
    // A negative count travels as 24-bit two's complement: -1 casts to 0xffffffff, masks to
    // 0xffffff and is written as ff ff ff.
    put24(&c.bytes[2], static_cast<std::uint32_t>(count) & kMax24);
    return c;
}

Cdb spaceToEndOfData()
{
    Cdb c = six(opcode::Space6);
    c.bytes[1] = 0x03;  // code: end of data
    return c;
}

Cdb inquiry(std::uint8_t allocationLength)
{
    Cdb c = six(opcode::Inquiry);
    c.bytes[4] = allocationLength;
    return c;
}

Cdb inquiryVpd(std::uint8_t page, std::uint8_t allocationLength)
{
    // Starts from the plain INQUIRY, so the allocation length lands in byte 4 here as well.
    Cdb c = inquiry(allocationLength);
    c.bytes[1] = 0x01;  // EVPD
    c.bytes[2] = page;
    return c;
}

Cdb modeSelect6(std::uint8_t parameterListLength)
{
    Cdb c = six(opcode::ModeSelect6);
    c.bytes[1] = 0x10;  // PF: the list follows the page format
    c.bytes[4] = parameterListLength;
    return c;
}

Cdb erase6(bool longErase)
{
    Cdb c = six(opcode::Erase6);
    c.bytes[1] = longErase ? 0x01 : 0x00;
    return c;
}

Cdb modeSense6(std::uint8_t page, std::uint8_t allocationLength)
{
    Cdb c = six(opcode::ModeSense6);
    // The mask clears the top two bits, the page control field, so a page number above 0x3f loses
    // them.
    c.bytes[2] = page & 0x3f;  // page control 0: current values
    c.bytes[4] = allocationLength;
    return c;
}

Cdb loadUnload(std::uint8_t bits)
{
    Cdb c = six(opcode::LoadUnload);
    c.bytes[4] = bits;
    return c;
}

Cdb locate10(std::uint32_t block)
{
    Cdb c = ten(opcode::Locate10);
    // The block address sits big-endian in bytes 3 to 6 of the ten-byte block.
    put32(&c.bytes[3], block);
    return c;
}

Cdb locatePartition(std::uint8_t partition)
{
    Cdb c = ten(opcode::Locate10);
    c.bytes[1] = 0x02;  // CP: change to the partition in byte 8
    c.bytes[8] = partition;
    return c;
}

Cdb readPosition() { return ten(opcode::ReadPosition); }

Cdb logSense(std::uint8_t page, std::uint16_t allocationLength)
{
    Cdb c = ten(opcode::LogSense);
    c.bytes[2] = page & 0x3f;  // page control bits 0
    // Bytes 7 and 8 hold the allocation length big-endian: 4096 becomes 0x10 0x00.
    put16(&c.bytes[7], allocationLength);
    return c;
}

}  // namespace reel::cdb
