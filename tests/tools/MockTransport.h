// A scripted transport for the tool tests: records every command and answers
// each from a queue of replies (a default GOOD reply when the queue is empty).
#pragma once

#include "Transport.h"

#include <deque>
#include <functional>
#include <optional>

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

class MockTransport;

// A logical unit that several mock sessions share, with the rules of
// RESERVE(6) and RELEASE(6): a session reserves the whole unit; while it
// holds it, every other session's commands but INQUIRY, REQUEST SENSE and
// RELEASE end in RESERVATION CONFLICT.  The reservation goes with RELEASE
// from its session (another session's changes nothing) or with the end of
// that session.  A unit
// without `reservations` answers RESERVE and RELEASE with ILLEGAL REQUEST
// (as tgt's tape emulation does).
struct MockUnit {
    bool reservations = true;
    const MockTransport* holder = nullptr;
};

class MockTransport final : public Transport {
public:
    MockTransport() = default;
    // A session with that unit.
    explicit MockTransport(MockUnit& unit) : unit_(&unit) {}
    ~MockTransport() override { endSession(); }

    CommandResult execute(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                          void* buffer, std::size_t length, unsigned timeoutMs) override;

    // The session ends (a logout, a connection lost, a process killed):
    // its reservation goes.
    void endSession();

    // Replies in order; `answer`, when set, decides every command instead.
    // A unit's reservation rules come first.
    std::deque<MockReply> replies;
    std::function<MockReply(const MockCommand&)> answer;
    std::vector<MockCommand> commands;
    // UNIT ATTENTIONs (29h/00h) this session reports, one to each command
    // but INQUIRY and REQUEST SENSE, before anything else.
    int unitAttentions = 0;

private:
    // The answer of the unit's rules, if they decide the command.
    std::optional<MockReply> unitAnswer(std::uint8_t opcode);
    MockUnit* unit_ = nullptr;
};

// Fixed-format sense with the given key, ASC and ASCQ.
std::vector<std::uint8_t> fixedSense(int key, int asc, int ascq);

}  // namespace reel
