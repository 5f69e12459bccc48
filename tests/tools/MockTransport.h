// A scripted transport for the tool tests: records every command and answers
// each from a queue of replies (a default GOOD reply when the queue is empty).
#pragma once

#include "Transport.h"

#include <deque>
#include <functional>

namespace reel {

struct MockCommand {
    std::vector<std::uint8_t> cdb;
    Direction direction = Direction::None;
    std::size_t length = 0;
    unsigned timeoutMs = 0;
    std::vector<std::uint8_t> dataOut;  // what a ToDevice command sent
};

struct MockReply {
    bool executed = true;
    int status = kStatusGood;
    std::vector<std::uint8_t> data;     // copied into the buffer (FromDevice)
    std::vector<std::uint8_t> sense;    // fixed-format sense
    long transferred = -1;              // -1: the size of `data` (capped), or the length for writes

    static MockReply good(std::vector<std::uint8_t> d = {}) { MockReply r; r.data = std::move(d); return r; }
    static MockReply check(int key, int asc, int ascq, std::vector<std::uint8_t> d = {});
    static MockReply failure() { MockReply r; r.executed = false; return r; }
};

class MockTransport final : public Transport {
public:
    CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs) override;
    std::string address() const override { return "mock"; }

    // Replies in order; `answer`, when set, decides every command instead.
    std::deque<MockReply> replies;
    std::function<MockReply(const MockCommand&)> answer;
    std::vector<MockCommand> commands;
};

// Fixed-format sense with the given key, ASC and ASCQ.
std::vector<std::uint8_t> fixedSense(int key, int asc, int ascq);

}  // namespace reel
