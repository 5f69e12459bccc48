#include "MockTransport.h"

#include <algorithm>
#include <cstring>

namespace reel {

std::vector<std::uint8_t> fixedSense(int key, int asc, int ascq)
{
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = static_cast<std::uint8_t>(key);
    s[7] = 10;
    s[12] = static_cast<std::uint8_t>(asc);
    s[13] = static_cast<std::uint8_t>(ascq);
    return s;
}

MockReply MockReply::check(int key, int asc, int ascq, std::vector<std::uint8_t> d)
{
    MockReply r;
    r.status = kStatusCheckCondition;
    r.sense = fixedSense(key, asc, ascq);
    r.data = std::move(d);
    return r;
}

CommandResult MockTransport::execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                                     void* buffer, std::size_t length, unsigned timeoutMs)
{
    MockCommand c;
    c.cdb.assign(cdb, cdb + cdbLength);
    c.direction = direction;
    c.length = length;
    c.timeoutMs = timeoutMs;
    if (direction == Direction::ToDevice && buffer)
        c.dataOut.assign(static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
    commands.push_back(c);

    MockReply reply;
    if (auto ruled = unitAnswer(c.cdb.empty() ? 0 : c.cdb[0])) {
        reply = std::move(*ruled);
    } else if (answer) {
        reply = answer(c);
    } else if (!replies.empty()) {
        reply = std::move(replies.front());
        replies.pop_front();
    }
    CommandResult r;
    if (!reply.executed) {
        r.error = "mock transport failure";
        r.platformError = 5;
        return r;
    }
    r.executed = true;
    r.status = reply.status;
    if (direction == Direction::FromDevice && buffer) {
        const std::size_t n = std::min(length, reply.data.size());
        std::memcpy(buffer, reply.data.data(), n);
        r.transferred = reply.transferred >= 0 ? static_cast<std::size_t>(reply.transferred) : n;
    } else if (direction == Direction::ToDevice) {
        r.transferred = reply.transferred >= 0 ? static_cast<std::size_t>(reply.transferred) : length;
    }
    if (!reply.sense.empty()) {
        r.senseLength = std::min(reply.sense.size(), r.sense.size());
        std::memcpy(r.sense.data(), reply.sense.data(), r.senseLength);
    }
    return r;
}

std::optional<MockReply> MockTransport::unitAnswer(std::uint8_t opcode)
{
    const bool exempt = opcode == 0x12 || opcode == 0x03;  // INQUIRY, REQUEST SENSE
    if (unitAttentions > 0 && !exempt) {
        --unitAttentions;
        return MockReply::check(6, 0x29, 0x00);
    }
    if (!unit_) return std::nullopt;
    const bool reservation = opcode == 0x16 || opcode == 0x17;
    if (reservation && !unit_->reservations) return MockReply::check(5, 0x20, 0x00);
    if (opcode == 0x17) {
        if (unit_->holder == this) unit_->holder = nullptr;
        return MockReply::good();
    }
    if (unit_->holder && unit_->holder != this && !exempt) {
        MockReply conflict;
        conflict.status = kStatusReservationConflict;
        return conflict;
    }
    if (opcode == 0x16) {
        unit_->holder = this;
        return MockReply::good();
    }
    return std::nullopt;
}

void MockTransport::endSession()
{
    if (unit_ && unit_->holder == this) unit_->holder = nullptr;
}

}  // namespace reel
