// reelcmd and reelcat against a scripted transport: command blocks, sense
// and TapeAlert decoding, argument handling and the read paths that tgt
// cannot produce.
#include "DeviceLock.h"
#include "MockRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace reel;
using dravio::test::hex;
using dravio::test::runTool;
using dravio::test::Which;
using dravio::test::ToolRun;

namespace {

std::vector<std::uint8_t> senseWith(int key, int asc, int ascq, bool valid = false, std::int32_t info = 0,
                                    std::uint8_t flags = 0)
{
    auto s = fixedSense(key, asc, ascq);
    if (valid) s[0] |= 0x80;
    s[2] |= flags;
    s[3] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(info) >> 24);
    s[4] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(info) >> 16);
    s[5] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(info) >> 8);
    s[6] = static_cast<std::uint8_t>(info);
    return s;
}

// A simulated drive for the read paths: a list of records, filemarks and
// the end of data, answering MODE SENSE, REQUEST SENSE and READ(6).
struct MockTape {
    struct Item {
        enum Kind { Record, Filemark } kind;
        std::string bytes;
    };
    std::deque<Item> items;
    std::uint32_t blocklen = 0;
    int reads = 0;

    void record(std::string b) { items.push_back({Item::Record, std::move(b)}); }
    void filemark() { items.push_back({Item::Filemark, {}}); }

    MockReply operator()(const MockCommand& c)
    {
        MockReply r;
        switch (c.cdb[0]) {
        case 0x1A: {
            r.data.assign(16, 0);
            r.data[3] = 8;
            r.data[9] = static_cast<std::uint8_t>(blocklen >> 16);
            r.data[10] = static_cast<std::uint8_t>(blocklen >> 8);
            r.data[11] = static_cast<std::uint8_t>(blocklen);
            return r;
        }
        case 0x03:
            r.data = fixedSense(0, 0, 0);
            return r;
        case 0x08: {
            ++reads;
            const std::uint32_t n = (c.cdb[2] << 16) | (c.cdb[3] << 8) | c.cdb[4];
            if (items.empty()) {
                r.status = kStatusCheckCondition;
                r.sense = senseWith(8, 0, 5, false, 0, 0x40);
                r.transferred = 0;
                return r;
            }
            Item it = items.front();
            items.pop_front();
            if (it.kind == Item::Filemark) {
                r.status = kStatusCheckCondition;
                r.sense = senseWith(0, 0, 1, true, static_cast<std::int32_t>(n), 0x80);
                r.transferred = 0;
                return r;
            }
            r.data.assign(it.bytes.begin(), it.bytes.end());
            if (it.bytes.size() != n && blocklen == 0) {
                r.status = kStatusCheckCondition;
                r.sense = senseWith(0, 0, 0, true, static_cast<std::int32_t>(n) - static_cast<std::int32_t>(it.bytes.size()), 0x20);
            }
            return r;
        }
        default:
            return r;
        }
    }
};

// ---------------------------------------------------------------------------
// Command blocks of every sub-command.

struct CdbCase {
    std::vector<std::string> words;
    std::vector<std::string> cdbs;  // in order
    unsigned lastTimeoutMs;         // of the last command
    int status = 0;                 // with every command answered GOOD and empty
};

class CdbTable : public ::testing::TestWithParam<CdbCase> {};

TEST_P(CdbTable, SendsTheseCommandBlocks)
{
    const CdbCase& c = GetParam();
    MockTransport mock;
    const ToolRun run = runTool(Which::Reelcmd, c.words, mock);
    std::vector<std::string> got;
    for (const auto& cmd : run.commands) got.push_back(hex(cmd.cdb));
    EXPECT_EQ(got, c.cdbs) << run.out << run.err;
    ASSERT_FALSE(run.commands.empty());
    EXPECT_EQ(run.commands.back().timeoutMs, c.lastTimeoutMs);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EverySubCommand, CdbTable,
    ::testing::Values(
        CdbCase{{"rewind"}, {"01 00 00 00 00 00"}, 1200000},
        CdbCase{{"rewoff"}, {"00 00 00 00 00 00", "1B 00 00 00 00 00"}, 1200000},
        CdbCase{{"unload"}, {"00 00 00 00 00 00", "1B 00 00 00 00 00"}, 1200000},
        CdbCase{{"load"}, {"00 00 00 00 00 00", "1B 00 00 00 01 00"}, 1200000},
        CdbCase{{"erase"}, {"19 00 00 00 00 00"}, 300000},
        CdbCase{{"lerase"}, {"19 01 00 00 00 00"}, 14400000},
        CdbCase{{"fsf"}, {"11 01 00 00 01 00"}, 1200000},
        CdbCase{{"fsf", "3"}, {"11 01 00 00 03 00"}, 1200000},
        CdbCase{{"fsf", "0"}, {"11 01 00 00 00 00"}, 1200000},
        CdbCase{{"bsf", "2"}, {"11 01 FF FF FE 00"}, 1200000},
        CdbCase{{"seod"}, {"11 03 00 00 00 00"}, 1200000},
        CdbCase{{"wfm", "0"}, {"10 00 00 00 01 00"}, 300000},
        CdbCase{{"wfm", "300"}, {"10 00 00 01 2C 00"}, 300000},
        CdbCase{{"wfm", "16777215"}, {"10 00 FF FF FF 00"}, 300000},
        CdbCase{{"fsf", "8388607"}, {"11 01 7F FF FF 00"}, 1200000},
        CdbCase{{"bsf", "8388607"}, {"11 01 80 00 01 00"}, 1200000},
        CdbCase{{"seek", "1234"}, {"2B 00 00 00 00 04 D2 00 00 00"}, 1200000},
        CdbCase{{"seek", "4294967295"}, {"2B 00 00 FF FF FF FF 00 00 00"}, 1200000},
        CdbCase{{"setpartition", "1"}, {"2B 02 00 00 00 00 00 00 01 00"}, 1200000},
        CdbCase{{"unltfs"}, {"2B 02 00 00 00 00 00 00 00 00", "04 00 00 00 00 00"}, 1200000},
        CdbCase{{"reten"}, {"1B 00 00 00 03 00"}, 1800000},
        CdbCase{{"setblk", "128k"}, {"15 10 00 00 0C 00"}, 60000},
        CdbCase{{"inquiry"}, {"12 00 00 00 24 00", "12 01 80 00 24 00"}, 60000},
        CdbCase{{"status"},
                {"12 00 00 00 24 00", "00 00 00 00 00 00", "1A 00 0F 00 10 00", "03 00 00 00 20 00",
                 "34 00 00 00 00 00 00 00 00 00"},
                60000, 2},  // no position data: 2
        CdbCase{{"tell"}, {"34 00 00 00 00 00 00 00 00 00"}, 60000, 2},  // no position data: 2
        CdbCase{{"alert"}, {"4D 00 2E 00 00 00 00 01 44 00"}, 300000, 1}));  // empty page: 1

// The same runs on a drive that another initiator has reserved: the drive
// is in use (72), unless the run asks only what a reservation leaves open
// (INQUIRY).
TEST_P(CdbTable, DriveReservedByAnotherInitiatorIsInUse)
{
    const CdbCase& c = GetParam();
    MockUnit unit;
    MockTransport holder(unit), mock(unit);
    ASSERT_EQ(reserveUnit(holder).state, Reserve::Held);
    const ToolRun run = runTool(Which::Reelcmd, c.words, mock);
    const bool asksOnly = std::all_of(c.cdbs.begin(), c.cdbs.end(), [](const std::string& b) { return b.rfind("12 ", 0) == 0; });
    if (asksOnly) {
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        return;
    }
    EXPECT_EQ(run.status, platform_exit::Busy) << run.out << run.err;
    EXPECT_NE(run.out.find("Cannot get exclusive access - ObtainExclusiveAccess returned 16\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("the drive is reserved by another initiator"), std::string::npos) << run.err;
}

TEST(ReelcmdCommands, SetBlockSendsTheModeParameterList)
{
    MockTransport mock;
    const ToolRun run = runTool(Which::Reelcmd, {"setblk", "131072"}, mock);
    ASSERT_EQ(run.commands.size(), 1u);
    EXPECT_EQ(hex(run.commands[0].dataOut), "00 00 10 08 00 00 00 00 00 02 00 00");
    EXPECT_EQ(run.out, "\nTape Block Size set to 131072\n");

    const ToolRun zero = runTool(Which::Reelcmd, {"setblk", "0"}, mock);
    EXPECT_EQ(hex(zero.commands[0].dataOut), "00 00 10 08 00 00 00 00 00 00 00 00");

    // Decimal, whatever the leading zeros: 08 is eight bytes, not octal.
    const ToolRun eight = runTool(Which::Reelcmd, {"setblk", "08"}, mock);
    EXPECT_EQ(hex(eight.commands[0].dataOut), "00 00 10 08 00 00 00 00 00 00 00 08");
}

TEST(ReelcmdCommands, LogSenseAllocationLengthEqualsTheBuffer)
{
    MockTransport mock;
    const ToolRun run = runTool(Which::Reelcmd, {"alert"}, mock);
    ASSERT_EQ(run.commands.size(), 1u);
    const auto& c = run.commands[0];
    EXPECT_EQ(static_cast<std::size_t>((c.cdb[7] << 8) | c.cdb[8]), c.length);
}

TEST(ReelcmdCommands, HeaderReadsFourKilobytesAfterModeSense)
{
    MockTransport mock;
    MockTape tape;
    tape.record(std::string(512, 'h'));
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcmd, {"header"}, mock);
    ASSERT_EQ(run.commands.size(), 3u);
    EXPECT_EQ(hex(run.commands[0].cdb), "1A 00 0F 00 10 00");
    EXPECT_EQ(hex(run.commands[1].cdb), "03 00 00 00 20 00");
    EXPECT_EQ(hex(run.commands[2].cdb), "08 00 00 10 00 00");
    EXPECT_EQ(run.commands[2].timeoutMs, 60000u);
    EXPECT_EQ(run.data, std::string(512, 'h'));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
}

// ---------------------------------------------------------------------------
// Sense, TapeAlert and density decoding.

struct SenseCase {
    int key, asc, ascq;
    std::string line;  // printed with -v ("" = nothing)
    int result;
};

class SenseTable : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseTable, DecodesKeyAndAdditionalSense)
{
    const SenseCase& c = GetParam();
    reel::Tool t;
    char* buf = nullptr;
    std::size_t len = 0;
    t.out = open_memstream(&buf, &len);
    t.verbose = true;
    const auto s = fixedSense(c.key, c.asc, c.ascq);
    EXPECT_EQ(PrintSenseString(t, s.data(), 0), c.result);
    std::fclose(t.out);
    EXPECT_EQ(std::string(buf, len), c.line.empty() ? "" : c.line + "\n");
    std::free(buf);

    // Without -v nothing is printed, the result is the same.
    reel::Tool quiet;
    char* qbuf = nullptr;
    std::size_t qlen = 0;
    quiet.out = open_memstream(&qbuf, &qlen);
    EXPECT_EQ(PrintSenseString(quiet, s.data(), 0), c.result);
    std::fclose(quiet.out);
    EXPECT_EQ(qlen, 0u);
    std::free(qbuf);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SenseTable,
    ::testing::Values(SenseCase{2, 0x3A, 0x00, "Device Not Ready, No tape inserted", 2},
                      SenseCase{0, 0x00, 0x01, "", 99},
                      SenseCase{3, 0x00, 0x01, "Medium Error, Filemark detected", 99},
                      SenseCase{8, 0x00, 0x05, "Blank Check, End of data detected", 8},
                      SenseCase{4, 0x40, 0x81, "Diagnostic failure on component $81", 4},
                      SenseCase{11, 0x4D, 0x1F, "Tagged overlapped commands, queue tag = $1f", 11},
                      SenseCase{6, 0x2B, 0x07, "Unit Attention, ", 6},
                      SenseCase{15, 0x29, 0x01, "Unknown Sense Code, Power on occured", 15},
                      SenseCase{1, 0x17, 0x09, "Recovered Error, Recivered data without ECC, data rewritten", 1},
                      SenseCase{5, 0x24, 0x00, "Illegal Request, Invalid field in CDB", 5},
                      SenseCase{7, 0x27, 0x00, "Data Protect, Write protected", 7},
                      SenseCase{3, 0x3B, 0x16, "Medium Error, Mechanical positioning or changer error", 3},
                      SenseCase{11, 0xBF, 0x00, "Aborted Command, Loss of streaming", 11},
                      SenseCase{12, 0x2F, 0x00, "Equal (now obsolete), Commands cleared by anther initiator", 12},
                      SenseCase{14, 0x5D, 0xFF, "Miscompare, Failure prediction threshold exceeded (FALSE)", 14}));

TEST(SenseTexts, TableHoldsEveryListedPairAndNothingBetween)
{
    // Spot checks of ranges: first and last of each, and holes.
    struct Probe {
        int asc, ascq;
        bool present;
    } probes[] = {{0x00, 0x06, true}, {0x00, 0x07, false}, {0x00, 0x11, true}, {0x00, 0x17, true},
                  {0x04, 0x05, false}, {0x04, 0x09, true}, {0x38, 0x01, false}, {0x38, 0x06, true},
                  {0x3B, 0x10, false}, {0x3B, 0x16, true}, {0x3F, 0x0F, false}, {0x4D, 0x00, false},
                  {0x5D, 0x1C, true}, {0x5D, 0x1D, false}, {0x5D, 0x2C, true}, {0x5E, 0x44, false},
                  {0x73, 0x06, true}, {0x70, 0x00, false}, {0xB9, 0x00, true}, {0x40, 0x01, false}};
    for (const auto& p : probes)
        EXPECT_EQ(additionalSenseText(p.asc, p.ascq) != nullptr, p.present) << std::hex << p.asc << "/" << p.ascq;
}

TEST(Density, NamesCodesFirstMatchWins)
{
    EXPECT_STREQ(densityName(0x00), "default");
    EXPECT_STREQ(densityName(0x0B), "PE (1600 bpi)");
    EXPECT_STREQ(densityName(0x58), "LTO-5");
    EXPECT_STREQ(densityName(0x5E), "LTO-8");
    EXPECT_STREQ(densityName(0x43), "Unrecognized tape density");
}

std::vector<std::uint8_t> tapeAlertPage(const std::vector<std::pair<int, int>>& params)
{
    std::vector<std::uint8_t> page = {0x2E, 0, 0, 0};
    for (auto [code, value] : params) {
        page.push_back(static_cast<std::uint8_t>(code >> 8));
        page.push_back(static_cast<std::uint8_t>(code));
        page.push_back(0);
        page.push_back(1);
        page.push_back(static_cast<std::uint8_t>(value));
    }
    const std::size_t len = page.size() - 4;
    page[2] = static_cast<std::uint8_t>(len >> 8);
    page[3] = static_cast<std::uint8_t>(len);
    return page;
}

struct AlertCase {
    const char* name;
    std::vector<std::uint8_t> page;
    bool verbose;
    std::string err;
    std::string out;
    int status;
};

class TapeAlertTable : public ::testing::TestWithParam<AlertCase> {};

TEST_P(TapeAlertTable, ReportsFlags)
{
    const AlertCase& c = GetParam();
    MockTransport mock;
    mock.replies.push_back(MockReply::good(c.page));
    std::vector<std::string> words = {"alert"};
    if (c.verbose) words.insert(words.begin(), "-v");
    const ToolRun run = runTool(Which::Reelcmd, words, mock);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
}

std::string allAlertLinesWithFlag20()
{
    std::string s;
    for (int code = 1; code <= 63; ++code) s += "Alert[0x" + ([&] { char b[8]; std::snprintf(b, sizeof b, "%x", code); return std::string(b); })() + "]=" + (code == 20 ? "1" : "0") + "\n";
    s += "TapeAlert[20]:    Clean Now: The tape drive neads cleaning NOW.\n";
    return s;
}

std::vector<std::pair<int, int>> allParamsWithFlag20()
{
    std::vector<std::pair<int, int>> p;
    for (int code = 1; code <= 64; ++code) p.push_back({code, code == 20 ? 1 : 0});
    return p;
}

std::vector<std::uint8_t> overlongAlertPage()
{
    auto page = tapeAlertPage(allParamsWithFlag20());
    page[2] = page[3] = 0xFF;
    return page;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TapeAlertTable,
    ::testing::Values(
        AlertCase{"Flag20", tapeAlertPage(allParamsWithFlag20()), false, allAlertLinesWithFlag20(), "", 0},
        // The page claims more than the buffer holds: the walk ends with it.
        AlertCase{"LongerThanTheBuffer", overlongAlertPage(), false, allAlertLinesWithFlag20(), "", 0},
        AlertCase{"NoneSet", tapeAlertPage({{3, 0}, {5, 0}}), false, "Alert[0x3]=0\nAlert[0x5]=0\n", "", 0},
        AlertCase{"TwoSet", tapeAlertPage({{21, 1}, {43, 1}}), false,
                  "Alert[0x15]=1\nAlert[0x2b]=1\n"
                  "TapeAlert[21]:Clean Periodic:The tape drive needs to be cleaned at next opportunity.\n"
                  "TapeAlert[43]:  Loader Door: Loader door is open, please close it.\n",
                  "", 0},
        AlertCase{"ZeroCodeStopsWalk", tapeAlertPage({{4, 1}, {0, 0}, {5, 1}}), true, "Alert[0x4]=1\n",
                  "No Tape Alert Status to report\n\n", 0},
        AlertCase{"NotSupported", {}, true, "Tape Alert not supported by this drive.\n", "\n", 1},
        AlertCase{"NotSupportedQuiet", {}, false, "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TapeAlert, CheckConditionMeansNotSupported)
{
    MockTransport mock;
    mock.replies.push_back(MockReply::check(5, 0x20, 0, tapeAlertPage({{3, 1}})));
    const ToolRun run = runTool(Which::Reelcmd, {"alert"}, mock);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

// ---------------------------------------------------------------------------
// Utilities.

TEST(Values, CountsAreDecimalDigitsWithinTheirField)
{
    struct {
        const char* text;
        std::uint32_t max;
        std::optional<std::uint32_t> value;
    } cases[] = {{"0", 10, 0u},          {"7", 10, 7u},           {"010", 10, 10u},  {"8388607", 8388607, 8388607u},
                 {"8388608", 8388607, {}}, {"4294967295", UINT32_MAX, UINT32_MAX}, {"4294967296", UINT32_MAX, {}},
                 {"99999999999999999999999", UINT32_MAX, {}}, {"", 10, {}}, {"abc", 10, {}}, {"-3", 10, {}},
                 {"+3", 10, {}}, {" 3", 10, {}}, {"3 ", 10, {}}, {"3x", 10, {}}, {"1e3", 5000, {}},
                 {"0x2", 10, {}}, {"3k", 5000, {}}};
    for (const auto& c : cases) EXPECT_EQ(parseCount(c.text, c.max), c.value) << c.text;
}

TEST(Values, SizesAreDigitsWithOneOptionalSuffix)
{
    struct {
        const char* text;
        std::uint32_t min, max;
        std::optional<std::uint32_t> value;
    } cases[] = {{"10k", 1, kMax24, 10240u},   {"128K", 1, kMax24, 131072u}, {"1m", 1, kMax24, 1048576u},
                 {"15M", 1, kMax24, 15728640u}, {"512", 1, kMax24, 512u},    {"0", 0, kMax24, 0u},
                 {"16383k", 1, kMax24, 16776192u}, {"16777215", 1, kMax24, 16777215u},
                 {"16m", 1, kMax24, {}},        {"1g", 1, kMax24, {}},        {"2047m", 1, kMax24, {}},
                 {"1g", 1, INT32_MAX, 1073741824u}, {"2g", 1, INT32_MAX, {}}, {"0", 1, kMax24, {}},
                 {"1.5k", 1, kMax24, {}},       {"1 2", 1, kMax24, {}},       {"512x", 1, kMax24, {}},
                 {"08", 0, kMax24, 8u},         {"0x", 0, kMax24, {}},        {"0x10", 0, kMax24, {}},
                 {"k", 1, kMax24, {}},          {"10kk", 1, kMax24, {}},      {"-8", 0, kMax24, {}},
                 {"", 0, kMax24, {}},           {"12q", 0, kMax24, {}},       {"99999999999999999999k", 0, kMax24, {}}};
    for (const auto& c : cases) EXPECT_EQ(parseSize(c.text, c.min, c.max), c.value) << c.text;
    std::string why;
    EXPECT_FALSE(parseSize("16m", 1, kMax24, &why));
    EXPECT_EQ(why, "larger than 16777215");
    EXPECT_FALSE(parseSize("1.5k", 1, kMax24, &why));
    EXPECT_EQ(why, "not a whole decimal number");
    EXPECT_EQ(getsize("2047m", false).value_or(-1), 2146435072);
    EXPECT_FALSE(getsize("0", false).has_value());
    EXPECT_EQ(getsize("0", true).value_or(-1), 0);
}

TEST(DeviceNames, ParsedWhole)
{
    struct {
        const char* name;
        bool ok;
        int index;
    } cases[] = {{"ntape0", true, 0},   {"ntape1", true, 1},  {"ntape10", true, 10}, {"ntape", false, 0},
                 {"ntape1x", false, 0}, {"ntapeA", false, 0}, {"tape0", false, 0},  {"ntape-1", false, 0},
                 {"ntape99999999999", false, 0}, {"xtape0", false, 0}, {"tape01", false, 0}};
    for (const auto& c : cases) {
        const auto d = parseDeviceName(c.name);
        ASSERT_EQ(d.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(d->index, c.index) << c.name;
        }
    }
    EXPECT_EQ(parseDeviceName("/dev/sg3")->address, "/dev/sg3");
    EXPECT_EQ(parseDeviceName("iscsi://127.0.0.1/iqn.x/1")->address, "iscsi://127.0.0.1/iqn.x/1");
}

TEST(DeviceNames, InvalidNameIsAClearErrorOutsideMeaningfulStatuses)
{
    reel::Tool t;
    char* ebuf = nullptr;
    std::size_t elen = 0;
    t.err = open_memstream(&ebuf, &elen);
    t.device = "tape0";
    EXPECT_EQ(openRunDevice(t), nullptr);
    std::fclose(t.err);
    EXPECT_NE(std::string(ebuf, elen).find("Invalid device name \"tape0\""), std::string::npos);
    std::free(ebuf);
    EXPECT_EQ(t.exitCode, platform_exit::NoDevice);
}

// A listed address that is neither a device path nor an iSCSI URL names no
// device either.
TEST(DeviceNames, ListedAddressOfNoKindIsNoDevice)
{
    ::setenv("REEL_DEVICES", "nst0", 1);
    reel::Tool t;
    char* ebuf = nullptr;
    std::size_t elen = 0;
    t.err = open_memstream(&ebuf, &elen);
    t.device = "ntape0";
    EXPECT_EQ(openRunDevice(t), nullptr);
    std::fclose(t.err);
    EXPECT_NE(std::string(ebuf, elen).find("not a device address: nst0\n"), std::string::npos) << ebuf;
    std::free(ebuf);
    EXPECT_EQ(t.exitCode, platform_exit::NoDevice);
    ::unsetenv("REEL_DEVICES");
    EXPECT_EQ(openTransport("nst0"), nullptr);
}

// A number beyond the listed drives names none: nothing is opened.
TEST(DeviceNames, NumberBeyondTheListIsNoDevice)
{
    ::setenv("REEL_DEVICES", "/dev/sg3 /dev/sg4", 1);
    reel::Tool t;
    char *obuf = nullptr, *ebuf = nullptr;
    std::size_t olen = 0, elen = 0;
    t.out = open_memstream(&obuf, &olen);
    t.err = open_memstream(&ebuf, &elen);
    t.device = "ntape2";
    EXPECT_EQ(openRunDevice(t), nullptr);
    std::fclose(t.out);
    std::fclose(t.err);
    EXPECT_EQ(std::string(obuf, olen), "Device unavailable.\n");
    EXPECT_EQ(std::string(ebuf, elen), "");
    std::free(obuf);
    std::free(ebuf);
    EXPECT_EQ(t.exitCode, platform_exit::NoDevice);
    ::unsetenv("REEL_DEVICES");
}

// An iSCSI URL that cannot be read names no device either; the message
// shows it without its secret.
TEST(DeviceNames, UnreadableIscsiUrlIsNoDevice)
{
    for (const std::string lun : {"one", ""}) {
        OpenError oe;
        EXPECT_EQ(openTransport("iscsi://dravio%S3cret@127.0.0.1:1/iqn.2026-12.com.marlox.test:one/" + lun, &oe), nullptr);
        EXPECT_EQ(oe.exitStatus, platform_exit::NoDevice) << lun;
        EXPECT_EQ(oe.message, "invalid iSCSI URL: iscsi://dravio@127.0.0.1:1/iqn.2026-12.com.marlox.test:one/" + lun);
    }
}

TEST(StrTrimRight, RemovesOnlyTrailingCopies)
{
    EXPECT_EQ(strtrim_right(std::string("IBM     "), ' '), "IBM");
    EXPECT_EQ(strtrim_right(std::string("A B"), ' '), "A B");
    EXPECT_EQ(strtrim_right(std::string(""), ' '), "");
    char buf[] = "HP  ";
    EXPECT_STREQ(strtrim_right(buf, ' '), "HP");
    // A text of nothing but copies ends empty; what lies before it is not
    // its own.
    char area[] = "x   ";
    EXPECT_STREQ(strtrim_right(area + 2, ' '), "");
    EXPECT_EQ(std::string(area, 2), "x ");
}

TEST(PlatformExitCodes, CollideWithNoMeaningfulStatus)
{
    for (int code : {platform_exit::NoDevice, platform_exit::OpenFailed, platform_exit::Busy,
                     platform_exit::DiscoveryFailed, platform_exit::TransportFailed, kExitNoData}) {
        EXPECT_GT(code, 15);
        EXPECT_NE(code, 99);
    }
}

// Descriptor-format sense with the given response code, key, ASC, ASCQ and
// descriptors (their additional length counted).
std::vector<std::uint8_t> descriptorSense(std::uint8_t code, int key, int asc, int ascq,
                                          const std::vector<std::uint8_t>& descriptors)
{
    std::vector<std::uint8_t> s = {code, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(asc),
                                   static_cast<std::uint8_t>(ascq), 0, 0, 0,
                                   static_cast<std::uint8_t>(descriptors.size())};
    for (std::uint8_t b : descriptors)
        s.push_back(b);
    return s;
}

TEST(Sense, DescriptorFormatBecomesFixed)
{
    struct {
        const char* what;
        std::vector<std::uint8_t> in;
        std::size_t length;   // what senseToFixed gives
        std::string fixed;    // its first 18 bytes
    } cases[] = {
        {"filemark with information",
         descriptorSense(0x72, 0, 0x00, 0x01, {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00,
                                               0x04, 0x02, 0x00, 0xA0}),
         18, "F0 00 A0 00 00 02 00 0A 00 00 00 00 00 01 00 00 00 00"},
        // Information, command-specific information, sense-key specific,
        // field-replaceable unit and stream bits each in their field; a
        // vendor's descriptor after them changes nothing.
        {"every descriptor in its field",
         descriptorSense(0x72, 3, 0x11, 0x02,
                         {0x00, 0x0A, 0x80, 0x00, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,
                          0x01, 0x0A, 0x00, 0x00, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD,
                          0x02, 0x06, 0x00, 0x00, 0xC1, 0x22, 0x33, 0x00,
                          0x03, 0x02, 0x00, 0xE5,
                          0x04, 0x02, 0x00, 0xA0,
                          0x80, 0x0A, 0x00, 0xFF, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}),
         18, "F0 00 A3 12 34 56 78 0A AA BB CC DD 11 02 E5 C1 22 33"},
        // Deferred errors keep their kind; descriptors too short for their
        // field are passed over rather than read beyond their end.
        {"deferred, short descriptors",
         descriptorSense(0x73, 5, 0x24, 0x00,
                         {0x00, 0x02, 0x80, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00,
                          0x03, 0x01, 0x00, 0x04, 0x01, 0x00,
                          0x80, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         18, "71 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 00 00 00"},
        {"key alone", {0x72, 0x06}, 18, "70 00 06 00 00 00 00 0A 00 00 00 00 00 00 00 00 00 00"},
        {"fixed format is copied", {0xF0, 0x00, 0x08, 0, 0, 0, 4, 10, 0, 0, 0, 0, 0x00, 0x05}, 14,
         "F0 00 08 00 00 00 04 0A 00 00 00 00 00 05 00 00 00 00"},
        {"deferred fixed format is copied", {0xF1, 0x00, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00}, 14,
         "F1 00 03 00 00 00 00 0A 00 00 00 00 11 00 00 00 00 00"},
        {"no sense format", {0x7F, 0x00, 0x03, 0x11}, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"vendor format", {0x00, 0x03, 0x11, 0x00}, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        std::uint8_t fixed[32];
        std::memset(fixed, 0xEE, sizeof fixed);
        EXPECT_EQ(senseToFixed(c.in.data(), c.in.size(), fixed, sizeof fixed), c.length) << c.what;
        EXPECT_EQ(hex(std::vector<std::uint8_t>(fixed, fixed + 18)), c.fixed) << c.what;
    }
    // No sense bytes, or no room for the fixed format's 18: nothing is
    // converted and nothing written.
    const std::vector<std::uint8_t> in = descriptorSense(0x72, 3, 0x11, 0x02, {});
    const struct {
        const char* what;
        const std::uint8_t* in;
        std::size_t inLength, capacity;
    } none[] = {{"no sense", nullptr, 18, 32}, {"no bytes", in.data(), 0, 32}, {"no room", in.data(), in.size(), 17}};
    for (const auto& c : none) {
        std::uint8_t fixed[32];
        std::memset(fixed, 0xEE, sizeof fixed);
        EXPECT_EQ(senseToFixed(c.in, c.inLength, fixed, c.capacity), 0u) << c.what;
        EXPECT_EQ(hex(std::vector<std::uint8_t>(fixed, fixed + sizeof fixed)), hex(std::vector<std::uint8_t>(32, 0xEE)))
            << c.what;
    }
}

// ---------------------------------------------------------------------------
// reelcmd's words, usage and argument errors.

std::string reelcmdUsageText(const std::string& device = "ntape0")
{
    reel::Tool t;
    t.device = device;
    char* buf = nullptr;
    std::size_t len = 0;
    t.out = open_memstream(&buf, &len);
    reelcmdUsage(t, t.out);
    std::fclose(t.out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(ReelcmdArguments, UsageText)
{
    const std::string u = reelcmdUsageText();
    EXPECT_EQ(u.rfind("reelcmd [-V] [-v] [-f dev] arg [count]\nVersion 20.0\n", 0), 0u);
    EXPECT_NE(u.find("  status   - display currrent drive status\n"), std::string::npos);
    EXPECT_NE(u.find("             Tape is positionready to write on the EOT side of\n"), std::string::npos);
    EXPECT_NE(u.find("  -f dev - device to access - (ntape0 is default)\n"), std::string::npos);
    const std::string last = "  -V     - version and copyright information\n";
    EXPECT_EQ(u.substr(u.size() - last.size()), last);
}

struct ArgCase {
    std::vector<std::string> words;
    int status;
    std::string out;  // exact standard output ("*usage*" = the usage text)
    std::vector<std::string> cdbs;  // expected commands when the run reaches the drive
};

class ReelcmdArgTable : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ReelcmdArgTable, Scans)
{
    const ArgCase& c = GetParam();
    MockTransport mock;
    const ToolRun run = runTool(Which::Reelcmd, c.words, mock);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.out == "*usage*") {
        EXPECT_EQ(run.out, reelcmdUsageText());
    } else if (c.out == "*usage ntape1*") {
        EXPECT_EQ(run.out, reelcmdUsageText("ntape1"));
    } else if (c.out != "*any*") {
        EXPECT_EQ(run.out, c.out);
    }
    std::vector<std::string> got;
    for (const auto& cmd : run.commands) got.push_back(hex(cmd.cdb));
    EXPECT_EQ(got, c.cdbs);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReelcmdArgTable,
    ::testing::Values(
        ArgCase{{}, 1, "*usage*", {}},
        ArgCase{{"-v"}, 1, "*usage*", {}},
        ArgCase{{"status", "5"}, 1, "*usage*", {}},
        ArgCase{{"st"}, 1, "*usage*", {}},
        ArgCase{{"rew"}, 1, "*usage*", {}},
        ArgCase{{"unlo"}, 1, "*usage*", {}},
        ArgCase{{"-h"}, 0, "*usage*", {}},
        ArgCase{{"-H"}, 0, "*usage*", {}},
        ArgCase{{"-f", "ntape1", "-h"}, 0, "*usage ntape1*", {}},
        ArgCase{{"-V"}, 0, "reelcmd for Linux - release 20.0\n", {}},
        ArgCase{{"-Version"}, 0, "reelcmd for Linux - release 20.0\n", {}},
        ArgCase{{"--help"}, 0, "*usage*", {}},
        ArgCase{{"-f", "ntape1", "--help", "rewind"}, 0, "*usage ntape1*", {}},
        ArgCase{{"--version"}, 0, "reelcmd (Marlox Dravio) " REEL_PACKAGE_VERSION "\n", {}},
        ArgCase{{"rewind", "--version"}, 0, "reelcmd (Marlox Dravio) " REEL_PACKAGE_VERSION "\n", {}},
        ArgCase{{"-f"}, 2, "-f requires device argument (ntape0, ntape1, ...)\n", {}},
        ArgCase{{"setblk"}, 2, "Error: setblk size argument is not optional.\n", {}},
        ArgCase{{"setpartition"}, 2, "Error: setpartition value argument is not optional.\n", {}},
        ArgCase{{"-f", "ntape0", "seek"}, 2, "Error: seek block argument is not optional.\n", {}},
        ArgCase{{"STATUS"}, 2, "*any*", {"12 00 00 00 24 00", "00 00 00 00 00 00", "1A 00 0F 00 10 00", "03 00 00 00 20 00", "34 00 00 00 00 00 00 00 00 00"}},
        ArgCase{{"statusreport", "rewind", "rewind"}, 0, "", {"01 00 00 00 00 00"}},
        ArgCase{{"lock"}, 0, "", {"00 00 00 00 00 00", "1B 00 00 00 01 00"}},
        ArgCase{{"erasure"}, 0, "", {"19 00 00 00 00 00"}},
        ArgCase{{"setp", "2"}, 0, "\nTape Block Size set to 2\n", {"15 10 00 00 0C 00"}},
        ArgCase{{"ret"}, 0, "", {"1B 00 00 00 03 00"}},
        ArgCase{{"unloa"}, 0, "", {"00 00 00 00 00 00", "1B 00 00 00 00 00"}},
        ArgCase{{"-F", "ntape1", "-verbose", "rewind"}, 0, "Rewinding tape ... done.\n\n", {"01 00 00 00 00 00"}},
        ArgCase{{"-v", "fsf", "0"}, 0, "Spacing forward to the next filemark ... done.\n\n", {"11 01 00 00 00 00"}},
        ArgCase{{"-v", "bsf", "2"}, 0, "Spacing backwards 2 filemarks ... done.\n\n", {"11 01 FF FF FE 00"}},
        ArgCase{{"-v", "fsf", "3"}, 0, "Spacing forward 3 filemarks ... done.\n\n", {"11 01 00 00 03 00"}},
        ArgCase{{"-v", "wfm", "0"}, 0, "Writing 1 filemark(s) ... done.\n\n", {"10 00 00 00 01 00"}}));

// A word or value either tool cannot use ends the run with the usage text
// and 1 before anything is opened.
struct RefusalCase {
    Which which;
    std::vector<std::string> words;
    std::string reason;  // part of the line on standard error
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SendNothingToTheDrive)
{
    const RefusalCase& c = GetParam();
    MockTransport mock;
    const ToolRun run = runTool(c.which, c.words, mock);
    EXPECT_TRUE(run.commands.empty()) << hex(run.commands.front().cdb);
    EXPECT_EQ(run.status, kExitRefused) << run.out << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    if (c.which == Which::Reelcmd) {
        EXPECT_EQ(run.out, reelcmdUsageText());
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("reelcat [-V] [-v] [-f dev] [-b blocksize]\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, Refusals,
    ::testing::Values(
        RefusalCase{Which::Reelcmd, {"wfm", "abc"}, "wfm value \"abc\" is not usable (not a whole decimal number)"},
        RefusalCase{Which::Reelcmd, {"wfm", "-3"}, "wfm value \"-3\" is not usable (negative)"},
        RefusalCase{Which::Reelcmd, {"wfm", "16777216"}, "(larger than 16777215)"},
        RefusalCase{Which::Reelcmd, {"fsf", "2147483647"}, "(larger than 8388607)"},
        RefusalCase{Which::Reelcmd, {"bsf", "8388609"}, "bsf value \"8388609\" is not usable (larger than 8388607)"},
        RefusalCase{Which::Reelcmd, {"fsf", "abc"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"fsf", ""}, "(empty)"},
        RefusalCase{Which::Reelcmd, {"fsf", "0x2"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"fsf", "16777216"}, "larger than"},
        RefusalCase{Which::Reelcmd, {"bsf", "2147483648"}, "larger than"},
        RefusalCase{Which::Reelcmd, {"fsf", "99999999999"}, "larger than"},
        RefusalCase{Which::Reelcmd, {"fsf", "3x"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"fsf", "1e3"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"fsf", "4294967297"}, "larger than"},
        RefusalCase{Which::Reelcmd, {"fsf", " 2"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"fsf", "-v"}, "fsf value \"-v\" is not usable (not a whole decimal number)"},
        RefusalCase{Which::Reelcmd, {"seek", "-1"}, "negative"},
        RefusalCase{Which::Reelcmd, {"seek", "4294967296"}, "larger than 4294967295"},
        RefusalCase{Which::Reelcmd, {"seek", "12abc"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"setblk", "1.5k"}, "setblk value \"1.5k\" is not usable"},
        RefusalCase{Which::Reelcmd, {"setblk", "1 2"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"setblk", "512x"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"setblk", "0x"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcmd, {"setblk", "16m"}, "larger than 16777215"},
        RefusalCase{Which::Reelcmd, {"setblk", "-1"}, "negative"},
        RefusalCase{Which::Reelcmd, {"setpartition", "256"}, "larger than 255"},
        RefusalCase{Which::Reelcmd, {"bogus", "status"}, "unknown word \"bogus\""},
        RefusalCase{Which::Reelcmd, {"status", "bogus"}, "unknown word \"bogus\""},
        RefusalCase{Which::Reelcmd, {"-f", "ntape0", "-x", "rewind"}, "unknown word \"-x\""},
        RefusalCase{Which::Reelcmd, {"--bogus", "rewind"}, "unknown word \"--bogus\""},
        RefusalCase{Which::Reelcat, {"--bogus"}, "unknown word \"--bogus\""},
        RefusalCase{Which::Reelcmd, {"--helpme"}, "unknown word \"--helpme\""},
        RefusalCase{Which::Reelcmd, {"--versions"}, "unknown word \"--versions\""},
        RefusalCase{Which::Reelcat, {"--Version"}, "unknown word \"--Version\""},
        RefusalCase{Which::Reelcat, {"-b", "128k", "foo"}, "unknown word \"foo\""},
        RefusalCase{Which::Reelcat, {"foo", "-b", "64k"}, "unknown word \"foo\""},
        RefusalCase{Which::Reelcat, {"-b", "1.5k"}, "buffer size \"1.5k\" is not usable (not a whole decimal number)"},
        RefusalCase{Which::Reelcat, {"-b", "2047m"}, "larger than 16777215"},
        RefusalCase{Which::Reelcat, {"-b", "16m"}, "larger than 16777215"},
        RefusalCase{Which::Reelcat, {"-b", "0"}, "smaller than 1"},
        RefusalCase{Which::Reelcat, {"-b", "0x400"}, "not a whole decimal number"},
        RefusalCase{Which::Reelcat, {"-b", "64kb"}, "not a whole decimal number"}));

// The operations themselves refuse values beyond their command's field,
// whoever calls them.
TEST(Refusals, OperationsKeepToTheirFieldsWhoeverCallsThem)
{
    static std::vector<std::uint8_t> big(std::size_t(kMax24) + 1);
    const struct {
        const char* what;
        std::function<void(reel::Tool&)> op;
    } cases[] = {
        {"wfm 2^24", [](reel::Tool& t) { WriteFilemark(t, 0x1000000); }},
        {"setpartition 256", [](reel::Tool& t) { SetPartition(t, 256); }},
        {"setpartition -1", [](reel::Tool& t) { SetPartition(t, -1); }},
        {"fsf 2^23", [](reel::Tool& t) { ForwardSpaceFilemark(t, kMaxSpaceCount + 1); }},
        {"bsf 2^23 + 1", [](reel::Tool& t) { ForwardSpaceFilemark(t, -kMaxSpaceCount - 1); }},
        {"setblk 2^24", [](reel::Tool& t) { SetBlock(t, kMaxBlockLength + 1); }},
        {"a read of no bytes", [](reel::Tool& t) { Do_Read(t, big.data(), 0, 1000, false); }},
        {"a read of 2^24 bytes", [](reel::Tool& t) { Do_Read(t, big.data(), big.size(), 1000, false); }},
        {"2^24 blocks of one byte",
         [](reel::Tool& t) {
             t.blocklen = 1;
             Do_Read(t, big.data(), big.size(), 1000, false);
         }},
    };
    for (const auto& c : cases) {
        MockTransport mock;
        reel::Tool t;
        t.task = &mock;
        char* ebuf = nullptr;
        std::size_t elen = 0;
        t.err = open_memstream(&ebuf, &elen);
        c.op(t);
        std::fclose(t.err);
        std::free(ebuf);
        EXPECT_TRUE(mock.commands.empty()) << c.what << ": " << hex(mock.commands.front().cdb);
        EXPECT_EQ(t.exitCode, kExitRefused) << c.what;
        EXPECT_TRUE(t.finished) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Operations' answers.

TEST(Status, VerboseReadyDriveLinesInOrder)
{
    MockTransport mock;
    bool flagsSet = true;  // at BOT, write protected
    mock.answer = [&flagsSet](const MockCommand& c) {
        MockReply r;
        if (c.cdb[0] == 0x12 && c.cdb[1] == 0) {
            r.data.assign(36, 0);
            std::memcpy(r.data.data() + 8, "HP      Ultrium 5-SCSI  Z6ID", 28);
        } else if (c.cdb[0] == 0x12) {
            r.data.assign(36, 0);
            std::memcpy(r.data.data() + 4, "HU1234567890", 12);
        } else if (c.cdb[0] == 0x1A) {
            r.data = {0x1b, 0, static_cast<std::uint8_t>(flagsSet ? 0x80 : 0), 8, 0x58, 0, 0, 0, 0, 0, 0x02, 0x00};
        } else if (c.cdb[0] == 0x03) {
            r.data.assign(32, 0);
            r.data[19] = flagsSet ? 0x01 : 0;
            r.data[20] = flagsSet ? 0x10 : 0;
        } else if (c.cdb[0] == 0x34) {
            r.data.assign(20, 0);
            r.data[0] = flagsSet ? 0x80 : 0;
            r.data[7] = 42;
        }
        return r;
    };
    const ToolRun run = runTool(Which::Reelcmd, {"-v", "status"}, mock);
    EXPECT_EQ(run.out,
              "Vendor = HP\nModel = Ultrium 5-SCSI  \nRevision Level = Z6ID\nSerial = HU1234567\n"
              "Density Code: 0x58 - LTO-5\nBlockSize: 512\nAt BOT\nWrite Protected.\nMedia Write Protected\n"
              "At block 42\nCurrently at BOT\n\n");
    EXPECT_EQ(run.status, 0);

    mock.commands.clear();
    const ToolRun quiet = runTool(Which::Reelcmd, {"status"}, mock);
    EXPECT_EQ(quiet.out, "At block 42\n");

    // Away from BOT, writable: no line says otherwise.
    flagsSet = false;
    const ToolRun plain = runTool(Which::Reelcmd, {"-v", "status"}, mock);
    EXPECT_EQ(plain.out,
              "Vendor = HP\nModel = Ultrium 5-SCSI  \nRevision Level = Z6ID\nSerial = HU1234567\n"
              "Density Code: 0x58 - LTO-5\nBlockSize: 512\nAt block 42\n\n");
}

TEST(Status, NotReadyAndUnitAttention)
{
    MockTransport notReady;
    notReady.answer = [](const MockCommand& c) {
        return c.cdb[0] == 0x00 ? MockReply::check(2, 0x3A, 0) : MockReply::good();
    };
    const ToolRun nr = runTool(Which::Reelcmd, {"-v", "status"}, notReady);
    EXPECT_EQ(nr.status, 2);
    EXPECT_NE(nr.out.find("Device Not Ready, No tape inserted\n"), std::string::npos);
    EXPECT_EQ(nr.out.find("Density"), std::string::npos);

    // A unit attention that the retry clears still ends the run with 6,
    // without MODE SENSE or READ POSITION.
    MockTransport ua;
    ua.replies = {MockReply::good(), MockReply::check(6, 0x28, 0), MockReply::good()};
    const ToolRun u = runTool(Which::Reelcmd, {"status"}, ua);
    EXPECT_EQ(u.status, 6);
    ASSERT_EQ(u.commands.size(), 3u);
    EXPECT_EQ(u.commands[2].cdb[0], 0x00);

    // A recovered error is asked about again too: the drive's next answer
    // counts.
    MockTransport recovered;
    recovered.replies = {MockReply::good(), MockReply::check(1, 0x17, 0x01), MockReply::check(2, 0x3A, 0)};
    const ToolRun rec = runTool(Which::Reelcmd, {"status"}, recovered);
    EXPECT_EQ(rec.status, 2);
    ASSERT_EQ(rec.commands.size(), 3u);
    EXPECT_EQ(rec.commands[2].cdb[0], 0x00);
}

// A drive that never stops reporting unit attentions is asked again a
// bounded number of times.
TEST(Status, EndlessUnitAttentionsAreAskedAboutABoundedNumberOfTimes)
{
    MockTransport mock;
    int readyQuestions = 0;
    mock.answer = [&readyQuestions](const MockCommand& c) {
        if (c.cdb[0] != 0x00) return MockReply::good();
        return ++readyQuestions <= 2000 ? MockReply::check(6, 0x29, 0x00) : MockReply::good();
    };
    const ToolRun run = runTool(Which::Reelcmd, {"status"}, mock);
    EXPECT_EQ(readyQuestions, reel::Tool{}.maxRetries + 1);
    EXPECT_EQ(run.status, 6);
}

TEST(Tell, NoPositionDataEndsWithTwo)
{
    MockTransport mock;
    MockReply none;
    none.transferred = 0;
    mock.replies.push_back(none);
    const ToolRun run = runTool(Which::Reelcmd, {"tell"}, mock);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
}

TEST(Inquiry, PrintsWithoutVerboseAndTrimsOnlyTheVendor)
{
    MockTransport mock;
    mock.answer = [](const MockCommand& c) {
        MockReply r;
        if (c.cdb[1] == 0) {
            r.data.assign(36, 0);
            std::memcpy(r.data.data() + 8, "IBM     ULT3580-TD5     ", 24);
            std::memcpy(r.data.data() + 32, "C7R ", 4);
        } else {
            r = MockReply::check(5, 0x24, 0);
        }
        return r;
    };
    const ToolRun run = runTool(Which::Reelcmd, {"inquiry"}, mock);
    EXPECT_EQ(run.out, "Vendor = IBM\nModel = ULT3580-TD5     \nRevision Level = C7R \nSerial = \n");
    EXPECT_EQ(run.status, 0);
}

TEST(LoadUnload, AnyCheckConditionIsOne)
{
    for (const char* word : {"load", "unload"}) {
        MockTransport mock;
        mock.answer = [](const MockCommand& c) {
            return c.cdb[0] == 0x1B ? MockReply::check(2, 0x53, 0) : MockReply::good();
        };
        EXPECT_EQ(runTool(Which::Reelcmd, {word}, mock).status, 1) << word;
    }
}

// A load or unload that the drive carries out is 0, whatever the drive
// said of itself before it.
TEST(LoadUnload, DoneIsZeroWhateverTheDriveSaidBefore)
{
    for (const char* word : {"load", "unload"}) {
        MockTransport mock;
        mock.answer = [](const MockCommand& c) {
            return c.cdb[0] == 0x00 ? MockReply::check(2, 0x04, 0x02) : MockReply::good();
        };
        const ToolRun run = runTool(Which::Reelcmd, {word}, mock);
        EXPECT_EQ(run.status, 0) << word;
        ASSERT_EQ(run.commands.size(), 2u) << word;
        EXPECT_EQ(run.commands[1].cdb[0], 0x1B) << word;
    }
}

// A retension that ends in CHECK CONDITION failed, whatever the drive
// says afterwards.
struct RetenCase {
    const char* name;
    std::deque<MockReply> replies;
    int status;
    std::size_t commands;  // LOAD UNLOAD, then TEST UNIT READY unless refused
};

class RetenTable : public ::testing::TestWithParam<RetenCase> {};

TEST_P(RetenTable, ReportsTheRetensionsOutcome)
{
    MockTransport mock;
    mock.replies = GetParam().replies;
    const ToolRun r = runTool(Which::Reelcmd, {"reten"}, mock);
    EXPECT_EQ(r.status, GetParam().status);
    ASSERT_EQ(r.commands.size(), GetParam().commands);
    EXPECT_EQ(hex(r.commands[0].cdb), "1B 00 00 00 03 00");
    if (r.commands.size() > 1) {
        EXPECT_EQ(r.commands[1].cdb[0], 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RetenTable,
    ::testing::Values(RetenCase{"Good", {MockReply::good()}, 0, 1},
                      RetenCase{"RefusedByIllegalRequest", {MockReply::check(5, 0x24, 0)}, 5, 1},
                      RetenCase{"MediumErrorThenReady", {MockReply::check(3, 0x11, 0), MockReply::good()}, 3, 2},
                      RetenCase{"MediumErrorThenNotReady", {MockReply::check(3, 0x11, 0), MockReply::check(2, 0x3A, 0)}, 2, 2},
                      RetenCase{"NotExecuted", {MockReply::failure()}, platform_exit::TransportFailed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Seek, PastTheEndGivesBlankCheck)
{
    MockTransport mock;
    mock.replies = {MockReply::check(8, 0x00, 0x05)};
    EXPECT_EQ(runTool(Which::Reelcmd, {"seek", "100"}, mock).status, 8);
}

// ---------------------------------------------------------------------------
// Header and reelcat reads.

// The filemark is named with -v only; the end of data never as a filemark.
TEST(Header, EndsAtFilemarkOrEndOfData)
{
    const struct {
        bool filemark, verbose;
        int status;
        std::string err;
    } cases[] = {{true, true, 99, "Filemark Detected - end of data.\n"},
                 {true, false, 99, ""},
                 {false, false, 8, ""},
                 {false, true, 8, ""}};
    for (const auto& c : cases) {
        MockTransport mock;
        MockTape tape;
        if (c.filemark) tape.filemark();
        mock.answer = std::ref(tape);
        std::vector<std::string> words = {"header"};
        if (c.verbose) words.insert(words.begin(), "-v");
        const ToolRun run = runTool(Which::Reelcmd, words, mock);
        EXPECT_EQ(run.status, c.status) << c.filemark << c.verbose;
        EXPECT_EQ(run.data, "") << c.filemark << c.verbose;
        EXPECT_EQ(run.err, c.err) << c.filemark << c.verbose;
    }
}

TEST(Header, KeepsTheFirstFourKilobytesOfALargerBlock)
{
    MockTransport mock;
    MockTape tape;
    std::string big(65536, 0);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    tape.record(big);
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcmd, {"header"}, mock);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.data, big.substr(0, 4096));
}

TEST(Reelcat, StreamsRecordsUntilTheFilemark)
{
    MockTransport mock;
    MockTape tape;
    tape.record(std::string(10240, 'a'));
    tape.record(std::string(10240, 'b'));
    tape.record(std::string(100, 'c'));  // short last block
    tape.filemark();
    tape.record(std::string(10240, 'z'));
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcat, {"-v"}, mock);
    EXPECT_EQ(run.status, 99);
    EXPECT_EQ(run.data, std::string(10240, 'a') + std::string(10240, 'b') + std::string(100, 'c'));
    // With -v, the drive's lines go to standard error; standard output
    // holds nothing but the data.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Density Code: 0x0 - default\nBlockSize: 0\n"), std::string::npos);
    EXPECT_NE(run.err.find("Filemark Detected - end of dataset.\n"), std::string::npos);
    EXPECT_EQ(tape.items.size(), 1u);  // stopped behind the filemark

    MockTransport rest;
    rest.answer = std::ref(tape);
    const ToolRun second = runTool(Which::Reelcat, {}, rest);
    EXPECT_EQ(second.status, 8);
    EXPECT_EQ(second.data, std::string(10240, 'z'));
}

TEST(Reelcat, ModeSenseOncePerRunWithoutVerbose)
{
    MockTransport mock;
    MockTape tape;
    for (int i = 0; i < 5; ++i) tape.record(std::string(10240, 'x'));
    tape.filemark();
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcat, {}, mock);
    int modeSenses = 0;
    for (const auto& c : run.commands) modeSenses += c.cdb[0] == 0x1A;
    EXPECT_EQ(modeSenses, 1);
    EXPECT_EQ(run.status, 99);
    EXPECT_EQ(run.out, "");
}

struct ReadSizeCase {
    std::vector<std::string> words;
    std::string readCdb;  // the READ(6) block asked for
};

class ReelcatReadSize : public ::testing::TestWithParam<ReadSizeCase> {};

TEST_P(ReelcatReadSize, AsksFor)
{
    MockTransport mock;
    MockTape tape;
    tape.filemark();
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcat, GetParam().words, mock);
    ASSERT_FALSE(run.commands.empty());
    EXPECT_EQ(hex(run.commands.back().cdb), GetParam().readCdb);
    EXPECT_EQ(run.status, 99);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReelcatReadSize,
    ::testing::Values(ReadSizeCase{{}, "08 00 00 28 00 00"},
                      ReadSizeCase{{"-b", "128k"}, "08 00 02 00 00 00"},
                      ReadSizeCase{{"-b", "128K"}, "08 00 02 00 00 00"},
                      ReadSizeCase{{"-B", "128k"}, "08 00 02 00 00 00"},
                      ReadSizeCase{{"-b", "16383k"}, "08 00 FF FC 00 00"},
                      ReadSizeCase{{"-b", "16777215"}, "08 00 FF FF FF 00"},
                      ReadSizeCase{{"-b", "64k", "-f", "ntape1"}, "08 00 01 00 00 00"},
                      ReadSizeCase{{"-b", "64k", "status"}, "08 00 01 00 00 00"}));

TEST(Reelcat, FixedBlockModeAsksForBlocks)
{
    MockTransport mock;
    MockTape tape;
    tape.blocklen = 512;
    tape.filemark();
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcat, {"-b", "128k"}, mock);
    EXPECT_EQ(hex(run.commands.back().cdb), "08 01 00 01 00 00");
}

// A drive in fixed-block mode with 512-byte blocks, whose READs `read`
// answers (n: the READ's number, from 1).
std::function<MockReply(const MockCommand&)> fixedBlockDrive(std::function<void(int n, MockReply&)> read)
{
    return [read, reads = 0](const MockCommand& c) mutable {
        MockReply r;
        if (c.cdb[0] == 0x1A) {
            r.data.assign(12, 0);
            r.data[10] = 0x02;  // block length 512
        } else if (c.cdb[0] == 0x08) {
            read(++reads, r);
        }
        return r;
    };
}

TEST(Reelcat, FixedBlockModeKeepsTheBlocksBeforeTheFilemark)
{
    // Six 512-byte blocks, then a filemark; reads of four blocks.
    const auto tape = [](int n, MockReply& r) {
        if (n == 1) {
            r.data.assign(2048, 'a');
        } else {
            r.status = kStatusCheckCondition;
            r.sense = senseWith(0, 0, 1, true, 2, 0x80);  // two blocks short of the four
            r.data.assign(1024, 'b');
        }
    };
    MockTransport mock;
    mock.answer = fixedBlockDrive(tape);
    const ToolRun run = runTool(Which::Reelcat, {"-b", "2k"}, mock);
    EXPECT_EQ(run.status, 99);
    EXPECT_EQ(run.data, std::string(2048, 'a') + std::string(1024, 'b'));
    EXPECT_EQ(hex(run.commands.back().cdb), "08 01 00 00 04 00");

    // Without a residue in the sense data, nothing of that read is trusted.
    MockTransport noInfo;
    noInfo.answer = fixedBlockDrive([&tape](int n, MockReply& r) {
        tape(n, r);
        if (n > 1) r.sense = senseWith(8, 0, 5);
    });
    const ToolRun eod = runTool(Which::Reelcat, {"-b", "2k"}, noInfo);
    EXPECT_EQ(eod.status, 8);
    EXPECT_EQ(eod.data, std::string(2048, 'a'));
}

// A residue larger than the blocks asked for says nothing about what
// arrived: the transport's count stands.
TEST(Reelcat, ResidueBeyondTheBlocksAskedForCountsForNothing)
{
    MockTransport mock;
    mock.answer = fixedBlockDrive([](int n, MockReply& r) {
        r.status = kStatusCheckCondition;
        if (n == 1) {
            r.sense = senseWith(0, 0, 0, true, 5);  // five of the four blocks missing
            r.data.assign(2048, 'a');
        } else {
            r.sense = senseWith(0, 0, 1, true, 4, 0x80);
            r.transferred = 0;
        }
    });
    const ToolRun run = runTool(Which::Reelcat, {"-b", "2k"}, mock);
    EXPECT_EQ(run.status, 99) << run.err;
    EXPECT_EQ(run.data, std::string(2048, 'a'));
}

// In variable-block mode a residue beyond the read size, or a negative one
// without ILI, names no block length: the transport's count stands.
TEST(Reelcat, ResidueThatNamesNoLengthCountsForNothing)
{
    const struct {
        const char* what;
        std::int32_t info;
        std::uint8_t flags;
        std::size_t bytes;  // what arrives of the read of 10240
    } cases[] = {{"beyond the read size, with ILI", 20000, 0x20, 100}, {"negative, without ILI", -100, 0x00, 10240}};
    for (const auto& c : cases) {
        MockTransport mock;
        int reads = 0;
        mock.answer = [&c, &reads](const MockCommand& cmd) {
            MockReply r;
            if (cmd.cdb[0] == 0x1A) {
                r.data.assign(12, 0);
            } else if (cmd.cdb[0] == 0x08) {
                r.status = kStatusCheckCondition;
                if (++reads == 1) {
                    r.sense = senseWith(0, 0, 0, true, c.info, c.flags);
                    r.data.assign(c.bytes, 'v');
                } else {
                    r.sense = senseWith(0, 0, 1, true, 10240, 0x80);
                    r.transferred = 0;
                }
            }
            return r;
        };
        const ToolRun run = runTool(Which::Reelcat, {"-b", "10k"}, mock);
        EXPECT_EQ(run.status, 99) << c.what << ": " << run.err;
        EXPECT_EQ(run.data, std::string(c.bytes, 'v')) << c.what;
    }
}

TEST(Reelcat, ArgumentErrorsAndInformation)
{
    MockTransport mock;
    // Messages go to standard error: standard output is the data stream.
    const ToolRun missing = runTool(Which::Reelcat, {"-b"}, mock);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "-b flag requires a buffer size value.\n");
    const ToolRun noDev = runTool(Which::Reelcat, {"-f"}, mock);
    EXPECT_EQ(noDev.status, 2);
    EXPECT_EQ(noDev.out, "");
    EXPECT_EQ(noDev.err, "-f requires device argument (ntape0, ntape1, ...)\n");
    const ToolRun version = runTool(Which::Reelcat, {"-V"}, mock);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "reelcat for Linux - release 20.0\n");
    const ToolRun help = runTool(Which::Reelcat, {"-f", "ntape3", "-h"}, mock);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("reelcat [-V] [-v] [-f dev] [-b blocksize]\nVersion 20.0\n  Allows non-tape aware programs to read tapes.\n", 0), 0u);
    EXPECT_NE(help.out.find("  -f dev - device to access - (ntape3 is default)\n"), std::string::npos);
    // The long forms: the same usage, and the package's version, on
    // standard output (nothing of the tape is there yet).
    const ToolRun longHelp = runTool(Which::Reelcat, {"-f", "ntape3", "--help"}, mock);
    EXPECT_EQ(longHelp.status, 0);
    EXPECT_EQ(longHelp.out, help.out);
    EXPECT_EQ(longHelp.err, "");
    const ToolRun longVersion = runTool(Which::Reelcat, {"-b", "64k", "--version"}, mock);
    EXPECT_EQ(longVersion.status, 0);
    EXPECT_EQ(longVersion.out, "reelcat (Marlox Dravio) " REEL_PACKAGE_VERSION "\n");
    EXPECT_EQ(longVersion.err, "");
    EXPECT_TRUE(mock.commands.empty());
}

// ---------------------------------------------------------------------------
// Mended faults.

TEST(Mends, TransportFailureIsNeverSuccess)
{
    MockTransport rw;
    rw.replies = {MockReply::failure()};
    const ToolRun rewind = runTool(Which::Reelcmd, {"rewind"}, rw);
    EXPECT_EQ(rewind.status, platform_exit::TransportFailed);

    // The read itself fails: no data, no 0.
    MockTransport hd;
    hd.answer = [](const MockCommand& c) { return c.cdb[0] == 0x08 ? MockReply::failure() : MockReply::good(std::vector<std::uint8_t>(12, 0)); };
    const ToolRun header = runTool(Which::Reelcmd, {"header"}, hd);
    EXPECT_NE(header.status, 0);
    EXPECT_EQ(header.data, "");
    EXPECT_EQ(header.err, "*********** ERROR Executing Task ***********\nmock transport failure\n");  // nothing more

    MockTransport rc;
    rc.answer = hd.answer;
    const ToolRun cat = runTool(Which::Reelcat, {}, rc);
    EXPECT_EQ(cat.status, platform_exit::TransportFailed);
    EXPECT_LE(cat.commands.size(), 3u);  // one attempt, no loop

    // MODE SENSE or REQUEST SENSE that cannot be issued: 74 as well.
    MockTransport ms;
    ms.replies = {MockReply::failure()};
    EXPECT_EQ(runTool(Which::Reelcmd, {"header"}, ms).status, platform_exit::TransportFailed);
    MockTransport rs;
    rs.answer = [](const MockCommand& c) { return c.cdb[0] == 0x03 ? MockReply::failure() : MockReply::good(); };
    EXPECT_EQ(runTool(Which::Reelcmd, {"status"}, rs).status, platform_exit::TransportFailed);

    // With -v reelcat senses the mode before every block: the connection
    // lost after the first block is 74, not 1.
    MockTransport lost;
    int modeSenses = 0;
    lost.answer = [&modeSenses](const MockCommand& c) {
        if (c.cdb[0] == 0x1A && ++modeSenses > 1) return MockReply::failure();
        return c.cdb[0] == 0x08 ? MockReply::good(std::vector<std::uint8_t>(10240, 'd')) : MockReply::good();
    };
    const ToolRun verbose = runTool(Which::Reelcat, {"-v"}, lost);
    EXPECT_EQ(verbose.status, platform_exit::TransportFailed) << verbose.err;
    EXPECT_EQ(verbose.data, std::string(10240, 'd'));

    // An alert whose LOG SENSE cannot be issued.
    MockTransport al;
    al.replies = {MockReply::failure()};
    EXPECT_EQ(runTool(Which::Reelcmd, {"alert"}, al).status, platform_exit::TransportFailed);
}

// The run ends at the command that could not be issued: nothing is sent
// after it.
TEST(Mends, RunEndsAtTheCommandThatCouldNotBeIssued)
{
    const struct {
        Which which;
        std::vector<std::string> words;
        std::uint8_t failing;                // the opcode that cannot be issued
        std::vector<std::uint8_t> opcodes;   // what is sent, in order
    } cases[] = {
        {Which::Reelcmd, {"header"}, 0x1A, {0x1A}},
        {Which::Reelcmd, {"header"}, 0x03, {0x1A, 0x03}},
        {Which::Reelcmd, {"status"}, 0x03, {0x12, 0x00, 0x1A, 0x03}},
        {Which::Reelcmd, {"status"}, 0x00, {0x12, 0x00}},
        {Which::Reelcmd, {"load"}, 0x00, {0x00}},
        {Which::Reelcat, {}, 0x1A, {0x1A}},
        {Which::Reelcat, {}, 0x03, {0x1A, 0x03}},
    };
    for (const auto& c : cases) {
        MockTransport mock;
        mock.answer = [&c](const MockCommand& cmd) {
            return cmd.cdb[0] == c.failing ? MockReply::failure() : MockReply::good(std::vector<std::uint8_t>(12, 0));
        };
        const ToolRun run = runTool(c.which, c.words, mock);
        std::vector<std::uint8_t> sent;
        for (const auto& cmd : run.commands) sent.push_back(cmd.cdb[0]);
        EXPECT_EQ(hex(sent), hex(c.opcodes)) << (c.words.empty() ? "reelcat" : c.words[0]);
        EXPECT_EQ(run.status, platform_exit::TransportFailed) << hex(sent);
    }
}

TEST(Mends, ReadsThatCannotMoveDataNeverLoop)
{
    // Fixed-block mode with a read size below the block size.
    MockTransport fixed;
    MockTape tape;
    tape.blocklen = 65536;
    tape.record(std::string(65536, 'x'));
    fixed.answer = std::ref(tape);
    const ToolRun small = runTool(Which::Reelcat, {"-b", "10k"}, fixed);
    EXPECT_EQ(small.status, kExitRefused);
    EXPECT_EQ(tape.reads, 0);
    EXPECT_NE(small.err.find("block size 65536"), std::string::npos);

    // -b 0 and sizes beyond the 24-bit transfer length are refused.
    MockTransport m;
    EXPECT_EQ(runTool(Which::Reelcat, {"-b", "0"}, m).status, kExitRefused);
    EXPECT_EQ(runTool(Which::Reelcat, {"-b", "-8"}, m).status, kExitRefused);
    EXPECT_EQ(runTool(Which::Reelcat, {"-b", "2g"}, m).status, kExitRefused);
    EXPECT_TRUE(m.commands.empty());
    MockTransport big;
    MockTape t2;
    big.answer = std::ref(t2);
    const ToolRun huge = runTool(Which::Reelcat, {"-b", "16m"}, big);
    EXPECT_EQ(huge.status, kExitRefused);
    EXPECT_EQ(t2.reads, 0);

    // A GOOD read that moves nothing ends the run.
    MockTransport empty;
    empty.answer = [](const MockCommand& c) {
        MockReply r;
        if (c.cdb[0] == 0x08) r.transferred = 0;
        return r;
    };
    const ToolRun nothing = runTool(Which::Reelcat, {}, empty);
    EXPECT_EQ(nothing.status, kExitNoData);
    EXPECT_EQ(runTool(Which::Reelcmd, {"header"}, empty).status, kExitNoData);
}

TEST(Mends, BlockThatArrivesIncompleteIsNotPassedOn)
{
    // The sense says the block held 3000 bytes; only 1096 arrived.
    MockTransport mock;
    mock.answer = [](const MockCommand& c) {
        if (c.cdb[0] != 0x08) return MockReply::good(std::vector<std::uint8_t>(12, 0));
        MockReply r;
        r.status = kStatusCheckCondition;
        r.sense = senseWith(0, 0, 0, true, 4096 - 3000, 0x20);
        r.data.assign(1096, 'p');
        return r;
    };
    const ToolRun cat = runTool(Which::Reelcat, {"-b", "4k"}, mock);
    EXPECT_EQ(cat.status, platform_exit::TransportFailed);
    EXPECT_EQ(cat.data, "");
    EXPECT_NE(cat.err.find("delivered 1096 of the 3000 bytes"), std::string::npos);
    const ToolRun header = runTool(Which::Reelcmd, {"header"}, mock);
    EXPECT_EQ(header.status, platform_exit::TransportFailed);
    EXPECT_EQ(header.data, "");
}

TEST(Mends, WritesToOutputLoopUntilTheWholeBlockIsWritten)
{
    // A non-blocking pipe with a slow reader takes a large block in parts.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    std::string block(1 << 20, 0);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 253);
    std::string received;
    std::thread reader([&] {
        ::fcntl(fds[0], F_SETFL, 0);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(writeAll(fds[1], reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(received == block) << received.size();
}

// Fills a non-blocking pipe; the number of bytes it took.
std::size_t fillPipe(int fd)
{
    std::size_t n = 0;
    const std::string chunk(4096, 'f');
    for (ssize_t w; (w = ::write(fd, chunk.data(), chunk.size())) > 0;) n += static_cast<std::size_t>(w);
    return n;
}

// A signal while the output is full interrupts the wait for room, not the
// write.
TEST(Mends, WriteToAFullOutputOutlastsASignal)
{
    static std::atomic<int> signals{0};
    struct sigaction count {}, old {};
    count.sa_handler = [](int) { ++signals; };
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const std::size_t filled = fillPipe(fds[1]);
    const std::string block(10000, 'b');
    std::atomic<pid_t> writerId{0};
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
        writerId = ::gettid();
        written = writeAll(fds[1], reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        done = true;
    });
    while (writerId == 0) std::this_thread::yield();
    // Whether the writer waits in poll (7) or ppoll (271) for room.
    const std::string syscallFile = "/proc/self/task/" + std::to_string(writerId) + "/syscall";
    auto waitsForRoom = [&] {
        std::string number;
        std::ifstream(syscallFile) >> number;
        return number == "7" || number == "271";
    };
    // The processor time the writer has used, in clock ticks.
    auto writerTicks = [&] {
        std::string stat;
        std::getline(std::ifstream("/proc/self/task/" + std::to_string(writerId) + "/stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stoll(field);  // user and system time
        return ticks;
    };
    bool spins = false;
    while (!waitsForRoom() && !spins) {
        spins = writerTicks() > 2 * ::sysconf(_SC_CLK_TCK);
        std::this_thread::yield();
    }
    EXPECT_FALSE(spins) << "the writer spins instead of waiting for room";
    if (!spins) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        while (signals == 0) std::this_thread::yield();
        // Back to waiting, or given up.
        while (!done && !waitsForRoom()) std::this_thread::yield();
    }
    const bool gaveUp = done;
    EXPECT_FALSE(gaveUp) << "the write ended with the signal";
    // Make room: the whole block arrives behind the filler.
    if (gaveUp) ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, 0);
    std::string received;
    char buf[4096];
    for (ssize_t n; received.size() < filled + block.size() && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        received.append(buf, static_cast<std::size_t>(n));
    writer.join();
    ::close(fds[0]);
    if (!gaveUp) ::close(fds[1]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), filled + block.size());
    EXPECT_EQ(received.substr(filled), block);
}

// A wait for room that fails ends the write with its error, neither as
// done nor waiting again forever.  (poll refuses more descriptors than the
// process may have open.)
TEST(Mends, WriteToAFullOutputEndsWhenTheWaitFails)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    fillPipe(fds[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A write that waits again and again spins: the processor time
        // limit ends it.
        const rlimit none{0, 0}, cpu{5, 5};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(2);
        const std::uint8_t byte = 'x';
        const bool written = writeAll(fds[1], &byte, 1);
        ::_exit(!written && errno == EINVAL ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Output that cannot be written makes a run that would have succeeded 74,
// whether standard output is buffered whole or by line (as on a
// terminal); a drive's own status stands.
TEST(Mends, OutputThatCannotBeWrittenIsTransportFailure)
{
    const struct {
        const char* what;
        std::vector<std::string> words;
        int buffering;
        int status;
    } cases[] = {{"tell", {"tell"}, _IOFBF, platform_exit::TransportFailed},
                 {"tell by line", {"tell"}, _IOLBF, platform_exit::TransportFailed},
                 {"seek past the end", {"-v", "seek", "100"}, _IOFBF, 8}};
    for (const auto& c : cases) {
        MockTransport mock;
        mock.answer = [](const MockCommand& cmd) {
            if (cmd.cdb[0] == 0x2B) return MockReply::check(8, 0x00, 0x05);
            std::vector<std::uint8_t> position(20, 0);
            position[7] = 42;
            return MockReply::good(position);
        };
        FILE* full = std::fopen("/dev/full", "we");
        ASSERT_TRUE(full);
        std::setvbuf(full, nullptr, c.buffering, BUFSIZ);
        const ToolRun run = runTool(Which::Reelcmd, c.words, mock, -1, full);
        std::fclose(full);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    }
}

TEST(Mends, BlockLongerThanTheReadSizeIsReported)
{
    MockTransport mock;
    MockTape tape;
    tape.record(std::string(65536, 'L'));
    tape.filemark();
    mock.answer = std::ref(tape);
    const ToolRun run = runTool(Which::Reelcat, {"-b", "10k"}, mock);
    EXPECT_EQ(run.status, kExitRefused);
    EXPECT_NE(run.err.find("a block of 65536 bytes is longer than the read size 10240"), std::string::npos);
    EXPECT_EQ(run.data, "");
}

TEST(Mends, FailedWriteOfTheBlocksBeforeAFilemarkIsTransportFailure)
{
    // Fixed-block mode: two blocks arrive with the filemark; standard
    // output is full.
    for (const bool firstReadFull : {false, true}) {
        MockTransport mock;
        int reads = 0;
        mock.answer = [&reads, firstReadFull](const MockCommand& c) {
            MockReply r;
            if (c.cdb[0] == 0x1A) {
                r.data.assign(12, 0);
                r.data[10] = 0x02;  // block length 512
            } else if (c.cdb[0] == 0x08) {
                if (++reads == 1 && firstReadFull) {
                    r.data.assign(2048, 'a');
                } else {
                    r.status = kStatusCheckCondition;
                    r.sense = senseWith(0, 0, 1, true, 2, 0x80);
                    r.data.assign(1024, 'b');
                }
            }
            return r;
        };
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const ToolRun run = runTool(Which::Reelcat, {"-b", "2k"}, mock, full);
        ::close(full);
        EXPECT_EQ(run.status, platform_exit::TransportFailed) << run.err;
        EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos) << run.err;
    }
}

// ---------------------------------------------------------------------------
// Opening devices.

TEST(DeviceIdentity, EverySpellingOfAnIscsiAddressIsOneDevice)
{
    const std::string base = "iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1";
    struct {
        const char* url;
        bool same;
    } cases[] = {{"iscsi://localhost:3260/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1:03260/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/01", true},
                 {"iscsi://user@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://user%secret@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1:3260/IQN.2026-12.COM.Marlox.Test:One/1", true},
                 {"iscsi://[::ffff:127.0.0.1]:3260/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1:3260,1/iqn.2026-12.com.marlox.test:one/1", true},
                 {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/2", false},
                 {"iscsi://127.0.0.1:3261/iqn.2026-12.com.marlox.test:one/1", false},
                 {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:two/1", false},
                 {"iscsi://127.0.0.2:3260/iqn.2026-12.com.marlox.test:one/1", false}};
    std::string why;
    const auto a = iscsiIdentityKeys(base, &why);
    ASSERT_TRUE(a) << why;
    for (const auto& c : cases) {
        const auto b = iscsiIdentityKeys(c.url, &why);
        ASSERT_TRUE(b) << c.url << ": " << why;
        bool shared = false;
        for (const auto& k : *b) shared = shared || std::find(a->begin(), a->end(), k) != a->end();
        EXPECT_EQ(shared, c.same) << c.url;
    }
    for (const char* bad : {"iscsi://127.0.0.1:99999/iqn.x/1", "iscsi://127.0.0.1:32x/iqn.x/1",
                            "iscsi://[::1/iqn.x/1", "iscsi://127.0.0.1/iqn.x/one"})
        EXPECT_FALSE(iscsiIdentityKeys(bad, &why)) << bad;
}

// A link-local address names a device only with its interface: the same
// address behind two interfaces is two devices, one interface however
// spelled is one.
TEST(DeviceIdentity, LinkLocalAddressesAreTheirInterfacesOwn)
{
    const std::string target = "iqn.2026-12.com.marlox.test:one";
    auto keys = [&](const std::string& portal) {
        std::string why;
        const auto k = iscsiIdentityKeys(portal, target, 1, &why);
        EXPECT_TRUE(k) << portal << ": " << why;
        return k ? *k : std::vector<std::string>{};
    };
    EXPECT_EQ(keys("[fe80::1%1]:3260"), std::vector<std::string>{"iscsi [fe80::1]%1:3260 " + target + " 1"});
    EXPECT_EQ(keys("[fe80::1%lo]"), keys("[fe80::1%1]:3260"));
    EXPECT_NE(keys("[fe80::1%1]:3260"), keys("[fe80::1%2]:3260"));
    EXPECT_EQ(keys("[::1]:3260"), std::vector<std::string>{"iscsi [::1]:3260 " + target + " 1"});
}

// A portal that names no device says what is wrong with it.
TEST(DeviceIdentity, AnUnreadablePortalSaysWhy)
{
    const struct {
        const char* portal;
        const char* why;
    } cases[] = {{"127.0.0.1:99999", "invalid port in \"127.0.0.1:99999\""},
                 {"127.0.0.1:", "invalid port in \"127.0.0.1:\""},
                 {"127.0.0.1:0", "invalid port in \"127.0.0.1:0\""},
                 {"127.0.0.1:003260", "invalid port in \"127.0.0.1:003260\""},
                 {"127.0.0.1:99999999999", "invalid port in \"127.0.0.1:99999999999\""},
                 {"127.0.0.1:32\xb2" "0", "invalid port in \"127.0.0.1:32\xb2" "0\""},
                 {"[::1", "missing ']' in \"[::1\""},
                 {",1", "no host in \",1\""},
                 {"[fe80::1%no-such-interface]", "cannot resolve fe80::1%no-such-interface: "}};
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(iscsiIdentityKeys(c.portal, "iqn.x", 1, &why)) << c.portal;
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.portal << ": " << why;
    }
    std::string why;
    EXPECT_FALSE(iscsiIdentityKeys("iscsi://127.0.0.1/iqn.x/one", &why));
    EXPECT_EQ(why.rfind("invalid iSCSI URL: ", 0), 0u) << why;
}

TEST(Settings, LoginTimeOutIsTenSecondsUnlessSet)
{
    struct {
        const char* value;  // nullptr: unset
        int seconds;
    } cases[] = {{nullptr, 10}, {"1", 1}, {"3600", 3600}, {"0", 10}, {"3601", 10}, {"", 10},
                 {"2s", 10}, {"-1", 10}, {"99999", 10},
                 {"+5", 10}, {" 5", 10}, {"5.", 10}, {"4294967297", 10}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("REEL_LOGIN_TIMEOUT", c.value, 1);
        else
            ::unsetenv("REEL_LOGIN_TIMEOUT");
        EXPECT_EQ(loginTimeoutSeconds(), c.seconds) << (c.value ? c.value : "unset");
    }
    ::unsetenv("REEL_LOGIN_TIMEOUT");
}

TEST(DeviceIdentity, LockTakesEveryKeyOrNone)
{
    int e = 0;
    auto held = DeviceLock::take({"test key a " + std::to_string(::getpid())}, &e);
    ASSERT_TRUE(held) << e;
    EXPECT_FALSE(DeviceLock::take({"test key a " + std::to_string(::getpid())}, &e));
    EXPECT_EQ(e, EBUSY);
    // One of two held: neither is taken, the free one stays free.
    const std::string b = "test key b " + std::to_string(::getpid());
    EXPECT_FALSE(DeviceLock::take({b, "test key a " + std::to_string(::getpid())}, &e));
    EXPECT_TRUE(DeviceLock::take({b}, &e));
    held.reset();
    EXPECT_TRUE(DeviceLock::take({"test key a " + std::to_string(::getpid())}, &e));
}

// A holder that lets go removes its file first: a lock taken on the file
// that was opened before that counts for nothing once another process holds
// the file that now bears the name.  The holder's removal and the next
// holder's lock happen here between take()'s open and its lock.
TEST(DeviceIdentity, LockCountsOnlyOnTheFileThatBearsTheName)
{
    static int next = -1;
    struct Reset {
        ~Reset() { DeviceLock::betweenOpenAndLock = nullptr; }
    } reset;
    DeviceLock::betweenOpenAndLock = [](int folder, const std::string& name) {
        DeviceLock::betweenOpenAndLock = nullptr;
        ASSERT_EQ(::unlinkat(folder, name.c_str(), 0), 0);
        next = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(next, 0);
        // Another open file description: the next holder's.
        ASSERT_EQ(::flock(next, LOCK_EX | LOCK_NB), 0);
    };
    const std::string key = "test key renamed " + std::to_string(::getpid());
    int e = 0;
    EXPECT_FALSE(DeviceLock::take({key}, &e));
    EXPECT_EQ(e, EBUSY);
    ASSERT_GE(next, 0);
    ::close(next);
    // Let go, the name is free again.
    auto held = DeviceLock::take({key}, &e);
    EXPECT_TRUE(held) << e;
}

// What `body` reports, run in a child process as the account `uid` (with
// that group and no other), in `folder`; empty when the child failed.
std::string reportAs(uid_t uid, const std::string& folder, const std::function<std::string()>& body)
{
    int answer[2];
    if (::pipe(answer) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(2);
        const std::string report = body();
        (void)!::write(answer[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    char buf[512] = {};
    const ssize_t n = ::read(answer[0], buf, sizeof buf - 1);
    ::close(answer[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The local lock of a device lies where only the account that runs the
// tool, or root, can make a file, and is named after the device's identity
// alone.  Root's is /run/marlox-dravio; another account's is in its
// XDG_RUNTIME_DIR, which must be its own and closed to others, as must the
// folder of the locks in it.
TEST(DeviceIdentity, LocalLockLiesWhereOnlyItsAccountCanMakeIt)
{
    const std::string key = "test key c " + std::to_string(::getpid());
    std::string base = "/tmp/reellock-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base.data()));
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    constexpr uid_t other = 65534;
    auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = base + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };

    // Root's, whatever XDG_RUNTIME_DIR says.
    ::setenv("XDG_RUNTIME_DIR", folder("rootsown", 0700, 0).c_str(), 1);
    {
        int e = 0;
        auto held = DeviceLock::take({key}, &e);
        ASSERT_TRUE(held) << e;
        struct stat st {};
        ASSERT_EQ(::lstat("/run/marlox-dravio", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(::lstat(("/run/marlox-dravio/" + deviceLockName(key)).c_str(), &st), 0);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    struct stat gone {};
    EXPECT_NE(::lstat(("/run/marlox-dravio/" + deviceLockName(key)).c_str(), &gone), 0);  // removed at release
    // Not when another account owns the folder.
    ASSERT_EQ(::chown("/run/marlox-dravio", other, other), 0);
    int refusal = 0;
    std::string why;
    EXPECT_FALSE(DeviceLock::take({key}, &refusal, &why));
    EXPECT_NE(why.find("belongs to another account"), std::string::npos) << why;
    ASSERT_EQ(::chown("/run/marlox-dravio", 0, 0), 0);
    // Not through a link in the lock's place: nothing is made where it
    // points.
    const std::string aim = base + "/aim", link = "/run/marlox-dravio/" + deviceLockName(key);
    ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);
    EXPECT_FALSE(DeviceLock::take({key}, &refusal, &why));
    EXPECT_EQ(refusal, ELOOP) << why;
    EXPECT_NE(::lstat(aim.c_str(), &gone), 0) << aim;
    ASSERT_EQ(::unlink(link.c_str()), 0);

    // Another account (uid and gid 65534), with XDG_RUNTIME_DIR as each
    // case has it.
    const std::string own = folder("own", 0700, other);
    const std::string open = folder("open", 01777, 0);
    const std::string shared = folder("shared", 0770, other);
    const std::string rootsLocks = folder("roots", 0755, 0);
    folder("roots/marlox-dravio", 0700, 0);
    const std::string openLocks = folder("openlocks", 0700, other);
    folder("openlocks/marlox-dravio", 0733, other);
    const std::string rootsWithOwnLocks = folder("roots with its locks", 0755, 0);  // as root prepared it
    folder("roots with its locks/marlox-dravio", 0700, other);
    const std::string thirds = folder("thirds", 0755, other - 1);   // a third account's, which could swap the folder
    folder("thirds/marlox-dravio", 0700, other);
    struct {
        const char* what;
        std::string folder;  // XDG_RUNTIME_DIR; empty: unset
        bool taken;
    } cases[] = {{"own", own, true},
                 {"unset", "", false},
                 {"world-writable", open, false},
                 {"group-writable", shared, false},
                 {"its locks folder root's", rootsLocks, false},
                 {"root's, with its locks folder its own", rootsWithOwnLocks, true},
                 {"its locks folder open to others", openLocks, false},
                 {"another account's", thirds, false},
                 // Its own, but named relative to the working folder,
                 // where another run may be elsewhere.
                 {"relative", "own", false}};
    for (const auto& c : cases) {
        const std::string report = reportAs(other, base, [&] {
            if (c.folder.empty())
                ::unsetenv("XDG_RUNTIME_DIR");
            else
                ::setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
            int e = 0;
            std::string why;
            auto held = DeviceLock::take({key}, &e, &why);
            struct stat st {};
            const bool there =
                held && ::lstat((c.folder + "/marlox-dravio/" + deviceLockName(key)).c_str(), &st) == 0 &&
                st.st_uid == other;
            return std::string(there ? "taken" : held ? "taken elsewhere" : "refused") + ": " + why;
        });
        EXPECT_EQ(report.rfind(c.taken ? "taken: " : "refused: ", 0), 0u) << c.what << ": " << report;
    }
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

// A lock given back keeps no descriptor open: not of its files, not of
// its folder.
TEST(DeviceIdentity, LockGivenBackKeepsNothingOpen)
{
    auto openFiles = [] {
        const std::filesystem::directory_iterator fds("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    const std::vector<std::string> keys = {"test key open a " + std::to_string(::getpid()),
                                           "test key open b " + std::to_string(::getpid())};
    int e = 0;
    ASSERT_TRUE(DeviceLock::take(keys, &e)) << e;  // what a first use opens for good (the digest's library)
    const auto open = openFiles();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(DeviceLock::take(keys, &e)) << e;
    EXPECT_EQ(openFiles(), open);
}

// A lock folder that cannot be had is refused with the errno of what
// failed, and leaves no descriptor open behind it.
TEST(DeviceIdentity, RefusedLockFolderSaysWhyAndKeepsNothingOpen)
{
    std::string base = "/tmp/reelrefused-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base.data()));
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    constexpr uid_t other = 65534;
    const std::string open = base + "/open", linked = base + "/linked", missing = base + "/missing";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(base.c_str(), (linked + "/marlox-dravio").c_str()), 0);
    ASSERT_EQ(::lchown((linked + "/marlox-dravio").c_str(), other, other), 0);
    ASSERT_EQ(::chown(linked.c_str(), other, other), 0);
    const struct {
        std::string folder;
        int error;
    } cases[] = {{missing, ENOENT}, {open, EPERM}, {linked, ENOTDIR}};  // a link is not followed
    auto openFiles = [] {
        const std::filesystem::directory_iterator fds("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    for (const auto& c : cases) {
        const std::string report = reportAs(other, "/", [&] {
            ::setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
            const int before = openFiles();
            int e = 0;
            std::string why;
            const bool taken = bool(DeviceLock::take({"test key refused"}, &e, &why));
            return std::to_string(taken) + " " + std::to_string(e) + " " + std::to_string(openFiles() - before) + " " +
                   why;
        });
        EXPECT_EQ(report.rfind("0 " + std::to_string(c.error) + " 0 ", 0), 0u) << c.folder << ": " << report;
    }
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

// ---------------------------------------------------------------------------
// Reservations.

// RESERVE(6) as each kind of unit answers it.
TEST(Reservations, ReserveReadsTheUnitsAnswer)
{
    struct Case {
        const char* what;
        bool reservations;      // the unit implements RESERVE
        bool heldElsewhere;     // another session holds it
        int unitAttentions;     // reported before the reservation
        std::vector<MockReply> replies;  // when neither decides
        Reserve state;
        int reserves;           // RESERVE commands sent
        const char* why;        // part of the reason, if any
    };
    const Case cases[] = {
        {"free", true, false, 0, {}, Reserve::Held, 1, ""},
        {"held by another", true, true, 0, {}, Reserve::InUse, 1, "reserved by another initiator"},
        {"after two unit attentions", true, false, 2, {}, Reserve::Held, 3, ""},
        {"unit attentions without end", true, false, 1000, {}, Reserve::Failed, 16, "unit attention"},
        {"not implemented", false, false, 0, {}, Reserve::Unsupported, 1, ""},
        {"not executed", true, false, 0, {MockReply::failure()}, Reserve::Failed, 1, "mock transport failure"},
    };
    for (const Case& c : cases) {
        MockUnit unit;
        unit.reservations = c.reservations;
        MockTransport other(unit);
        // Scripted replies come from a session without the unit's rules.
        auto mock = c.replies.empty() ? std::make_unique<MockTransport>(unit) : std::make_unique<MockTransport>();
        if (c.heldElsewhere) {
            ASSERT_EQ(reserveUnit(other).state, Reserve::Held);
        }
        mock->unitAttentions = c.unitAttentions;
        for (const auto& r : c.replies) mock->replies.push_back(r);
        const Reservation r = reserveUnit(*mock);
        EXPECT_EQ(r.state, c.state) << c.what << ": " << r.why;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.what << ": " << r.why;
        EXPECT_EQ(mock->commands.size(), static_cast<std::size_t>(c.reserves)) << c.what;
        for (const auto& cmd : mock->commands) EXPECT_EQ(hex(cmd.cdb), "16 00 00 00 00 00") << c.what;
    }
    // Any other answer is no reservation, with the drive's reason.
    MockTransport notReady;
    notReady.replies.push_back(MockReply::check(2, 0x04, 0x01));
    const Reservation r = reserveUnit(notReady);
    EXPECT_EQ(r.state, Reserve::Failed);
    EXPECT_NE(r.why.find("Not Ready"), std::string::npos) << r.why;
}

// Sense is read only with CHECK CONDITION: another status that comes with
// sense bytes (a driver may pass some on) is neither a unit attention to
// ask again after nor a target without reservations.
TEST(Reservations, SenseCountsOnlyWithCheckCondition)
{
    for (const int key : {5, 6}) {
        MockTransport busy;
        MockReply reply;
        reply.status = 0x08;  // BUSY
        reply.sense = fixedSense(key, key == 6 ? 0x29 : 0x20, 0x00);
        busy.replies.push_back(reply);
        const Reservation r = reserveUnit(busy);
        EXPECT_EQ(r.state, Reserve::Failed) << key;
        EXPECT_EQ(busy.commands.size(), 1u) << key;
        EXPECT_NE(r.why.find("status 0x08"), std::string::npos) << r.why;
    }
}

// A reservation met ends the run at the command it refused, with the one
// report.
TEST(Reservations, RunEndsAtTheFirstRefusedCommand)
{
    const std::string conflict = "the drive is reserved by another initiator\n";
    const std::string noAccess = "Cannot get exclusive access - ObtainExclusiveAccess returned 16\n";
    const struct {
        Which which;
        std::vector<std::string> words;
        std::uint8_t opcode;  // the one command sent
        std::string err;
    } cases[] = {
        {Which::Reelcmd, {"-v", "alert"}, 0x4D, conflict},
        {Which::Reelcmd, {"header"}, 0x1A, conflict},
        {Which::Reelcmd, {"unload"}, 0x00, conflict},
        {Which::Reelcat, {"-v"}, 0x1A, noAccess + conflict + "\n"},
    };
    MockUnit unit;
    MockTransport holder(unit);
    ASSERT_EQ(reserveUnit(holder).state, Reserve::Held);
    for (const auto& c : cases) {
        MockTransport mock(unit);
        const ToolRun run = runTool(c.which, c.words, mock);
        ASSERT_EQ(run.commands.size(), 1u) << c.words.back();
        EXPECT_EQ(run.commands[0].cdb[0], c.opcode) << c.words.back();
        EXPECT_EQ(run.err, c.err) << c.words.back();
        EXPECT_EQ(run.status, platform_exit::Busy) << c.words.back();
    }
}

// The reservation keeps every other session from the drive until its
// session gives it back or ends, however it ends.
TEST(Reservations, OtherSessionsAreInUseUntilTheHolderLetsGo)
{
    MockUnit unit;
    auto first = std::make_unique<MockTransport>(unit);
    MockTransport second(unit);
    ASSERT_EQ(reserveUnit(*first).state, Reserve::Held);
    EXPECT_EQ(reserveUnit(second).state, Reserve::InUse);
    EXPECT_EQ(runTool(Which::Reelcat, {}, second).status, platform_exit::Busy);
    releaseUnit(second, timeout::Command);   // not its to give back
    EXPECT_EQ(reserveUnit(second).state, Reserve::InUse);
    releaseUnit(*first, timeout::Command);
    EXPECT_EQ(reserveUnit(second).state, Reserve::Held);
    EXPECT_EQ(hex(first->commands.back().cdb), "17 00 00 00 00 00");

    EXPECT_EQ(reserveUnit(*first).state, Reserve::InUse);
    second.endSession();
    EXPECT_EQ(reserveUnit(*first).state, Reserve::Held);
    first.reset();   // its session ends with it
    EXPECT_EQ(reserveUnit(second).state, Reserve::Held);
}

// An iSCSI unit is held by its reservation; only a target that does not
// implement RESERVE (ILLEGAL REQUEST) leaves the runs to the local lock.
// Any other refusal holds nothing and says why, the login's secret left
// out of what it shows.
TEST(Reservations, OnlyATargetWithoutReservationsLeavesItToTheLocalLock)
{
    const std::string url = "iscsi://dravio%S3cret@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1";
    const std::string key = "test key hold " + std::to_string(::getpid());
    struct Case {
        const char* what;
        bool reservations;
        bool heldElsewhere;
        std::vector<MockReply> replies;  // scripted, instead of the unit's rules
        int exitStatus;
        bool reserved;
        bool locked;
        const char* message;
    };
    const Case cases[] = {
        {"free", true, false, {}, 0, true, false, ""},
        {"reserved by another", true, true, {}, platform_exit::Busy, false, false, "device is in use: "},
        {"not ready", true, false, {MockReply::check(2, 0x04, 0x01)}, platform_exit::OpenFailed, false, false,
         "cannot reserve iscsi://dravio@127.0.0.1:3260/"},
        {"aborted", true, false, {MockReply::check(0xb, 0x00, 0x00)}, platform_exit::OpenFailed, false, false,
         "cannot reserve iscsi://dravio@127.0.0.1:3260/"},
        {"not executed", true, false, {MockReply::failure()}, platform_exit::OpenFailed, false, false,
         "cannot reserve iscsi://dravio@127.0.0.1:3260/"},
        {"no reservations", false, false, {}, 0, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MockUnit unit;
        unit.reservations = c.reservations;
        MockTransport other(unit);
        auto mock = c.replies.empty() ? std::make_unique<MockTransport>(unit) : std::make_unique<MockTransport>();
        for (const auto& r : c.replies) mock->replies.push_back(r);
        if (c.heldElsewhere) {
            ASSERT_EQ(reserveUnit(other).state, Reserve::Held);
        }
        int asked = 0;
        const UnitHold hold = holdUnit(*mock, url, [&](std::string*) {
            ++asked;
            return std::optional<std::vector<std::string>>(std::vector<std::string>{key});
        });
        EXPECT_EQ(hold.exitStatus, c.exitStatus) << hold.message;
        EXPECT_EQ(hold.reserved, c.reserved);
        EXPECT_EQ(bool(hold.lock), c.locked);
        EXPECT_EQ(asked, c.locked ? 1 : 0) << "the local lock was asked for";
        EXPECT_EQ(hold.message.rfind(c.message, 0), 0u) << hold.message;
        EXPECT_EQ(hold.message.find("S3cret"), std::string::npos) << hold.message;
        // The lock of a unit without reservations keeps a second run out.
        if (hold.lock) {
            MockTransport second(unit);
            const UnitHold again = holdUnit(second, url, [&](std::string*) {
                return std::optional<std::vector<std::string>>(std::vector<std::string>{key});
            });
            EXPECT_EQ(again.exitStatus, platform_exit::Busy) << again.message;
            EXPECT_FALSE(again.lock);
        }
    }
    // Without an identity there is no lock to take: nothing is held.
    MockUnit unit;
    unit.reservations = false;
    MockTransport unknown(unit);
    const UnitHold hold = holdUnit(unknown, url, [](std::string* why) {
        *why = "no address for the host";
        return std::optional<std::vector<std::string>>();
    });
    EXPECT_EQ(hold.exitStatus, platform_exit::OpenFailed);
    EXPECT_FALSE(hold.lock);
    EXPECT_EQ(hold.message, "cannot identify iscsi://dravio@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1: "
                            "no address for the host");
}

// When the local lock cannot be had (here: an account whose
// XDG_RUNTIME_DIR names no folder of its own), the reason names the unit
// without the login's secret.
TEST(Logins, RefusedLockShowsTheAddressWithoutItsSecret)
{
    const std::string report = reportAs(65534, "/", [] {
        ::unsetenv("XDG_RUNTIME_DIR");
        MockUnit unit;
        unit.reservations = false;
        MockTransport mock(unit);
        const UnitHold hold =
            holdUnit(mock, "iscsi://dravio%S3cret@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1?target_password=T0p",
                     [](std::string*) { return std::optional<std::vector<std::string>>(std::vector<std::string>{"k"}); });
        return std::to_string(hold.exitStatus) + " " + hold.message;
    });
    EXPECT_EQ(report.rfind(std::to_string(platform_exit::OpenFailed) +
                               " cannot take iscsi://dravio@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1: ",
                           0),
              0u)
        << report;
    EXPECT_EQ(report.find("S3cret"), std::string::npos) << report;
    EXPECT_EQ(report.find("T0p"), std::string::npos) << report;
}

// A SCSI generic device is held on its open file: another open file of it,
// in this process or another, is refused until the holder closes it.
TEST(DeviceIdentity, OpenedDeviceIsHeldUntilClosed)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = std::string(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") + "/reelhold-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    const std::string file = dir + "/sg0";
    const int first = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int second = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(holdOpenedDevice(first), 0);
    EXPECT_EQ(holdOpenedDevice(second), EBUSY);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        ::_exit(fd >= 0 && holdOpenedDevice(fd) == EBUSY ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the held device";
    ::close(first);
    EXPECT_EQ(holdOpenedDevice(second), 0);
    ::close(second);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

// A login's secret is never shown; the rest of the address is.
TEST(Logins, AddressIsShownWithoutItsSecret)
{
    struct {
        const char* address;
        const char* shown;
        bool secret;
    } cases[] = {
        {"iscsi://dravio%S3cret@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1",
         "iscsi://dravio@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1", true},
        {"iscsi://dravio:S3cret@host/iqn.x/2", "iscsi://dravio@host/iqn.x/2", true},
        {"iscsi://dravio%S3c@r/et@host/iqn.x/2", "iscsi://dravio@host/iqn.x/2", true},
        {"iscsi://dravio@host/iqn.x/1", "iscsi://dravio@host/iqn.x/1", false},
        {"iscsi://host/iqn.x/1?header_digest=crc32c&target_user=t&target_password=S3cret",
         "iscsi://host/iqn.x/1?header_digest=crc32c&target_user=t", true},
        {"iscsi://host/iqn.x/1?header_digest=crc32c", "iscsi://host/iqn.x/1?header_digest=crc32c", false},
        {"iscsi://host/iqn.x/1", "iscsi://host/iqn.x/1", false},
        {"/dev/sg3", "/dev/sg3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownAddress(c.address), c.shown) << c.address;
        EXPECT_EQ(holdsSecret(c.address), c.secret) << c.address;
    }
}

// Every account can read a command line: a device named there with a
// secret is refused before anything is sent, and the secret is not shown.
TEST(Logins, SecretOnTheCommandLineIsRefused)
{
    ::unsetenv("REEL_DEVICES");
    for (const char* address : {"iscsi://dravio%S3cret@127.0.0.1:1/iqn.2026-12.com.marlox.test:one/1",
                                "iscsi://127.0.0.1:1/iqn.2026-12.com.marlox.test:one/1?target_password=S3cret"}) {
        reel::Tool t;
        char* ebuf = nullptr;
        std::size_t elen = 0;
        t.err = open_memstream(&ebuf, &elen);
        t.device = address;
        EXPECT_EQ(openRunDevice(t), nullptr) << address;
        std::fclose(t.err);
        const std::string err(ebuf, elen);
        std::free(ebuf);
        EXPECT_NE(err.find("a password is taken from REEL_DEVICES only"), std::string::npos) << err;
        EXPECT_EQ(err.find("S3cret"), std::string::npos) << err;
        EXPECT_EQ(t.exitCode, platform_exit::NoDevice) << address;
    }
}

// A command line names a drive without a secret; the login is the one of
// the REEL_DEVICES entry for that very drive, however it is spelled, and
// none for another drive or a URL that names a login of its own.
TEST(Logins, CommandLineUrlTakesTheListedLoginOfThatDriveOnly)
{
    const std::string listed = "iscsi://dravio%S3cret@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1";
    ::setenv("REEL_DEVICES",
             ("/dev/sg3 nst0 iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/2 " + listed).c_str(), 1);
    struct {
        const char* address;
        bool takesTheListedOne;
    } cases[] = {
        {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1", true},
        {"iscsi://127.0.0.1/IQN.2026-12.com.marlox.test:One/01", true},
        {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/2", false},
        {"iscsi://127.0.0.1/iqn.2026-12.com.marlox.test:one/02", false},  // listed without a login
        {"iscsi://127.0.0.1:3260/iqn.2026-12.com.marlox.test:two/1", false},
        {"iscsi://127.0.0.2:3260/iqn.2026-12.com.marlox.test:one/1", false},
        {"iscsi://127.0.0.1:3261/iqn.2026-12.com.marlox.test:one/1", false},
        {"iscsi://guest@127.0.0.1:3260/iqn.2026-12.com.marlox.test:one/1", false},
        {"/dev/sg3", false},
        {"nst0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withListedLogin(c.address), c.takesTheListedOne ? listed : std::string(c.address)) << c.address;
    ::unsetenv("REEL_DEVICES");
    EXPECT_EQ(withListedLogin(cases[0].address), cases[0].address);
}

// The devices found, one a line: address, vendor, product, revision and
// peripheral type.
std::string foundDevices(std::string* error)
{
    std::string lines;
    for (const DeviceInfo& d : findTapeDevices(error, false))
        lines += d.address + "|" + d.vendor + "|" + d.product + "|" + d.revision + "|" +
                 std::to_string(d.peripheralType) + "\n";
    return lines;
}

// Without REEL_DEVICES the drives are sysfs's SCSI generic devices of
// peripheral type 1, in host:channel:target:lun order, identified by the
// texts sysfs gives; a /dev/sgN path that REEL_DEVICES lists is identified
// from sysfs too.  Where sysfs cannot be read, a drive named by its number
// is a failed discovery, not a missing drive.  (sysfs here: a tmpfs in a
// mount namespace of its own.)
TEST(Discovery, SysfsGivesTheTapeDrivesInTheirHostOrder)
{
    const std::string report = reportAs(0, "/", [] {
        ::unsetenv("REEL_DEVICES");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sysclass", "/sys/class", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
            return std::string("no sysfs of its own: ") + std::strerror(errno);
        std::string error;
        const std::string none = foundDevices(&error);
        const std::string noFolder = none + error + "\n";
        // A drive named by its number cannot be found then.
        reel::Tool t;
        char* ebuf = nullptr;
        std::size_t elen = 0;
        t.err = open_memstream(&ebuf, &elen);
        t.device = "ntape0";
        const bool opened = openRunDevice(t) != nullptr;
        std::fclose(t.err);
        const std::string notFound = std::to_string(opened) + " " + std::to_string(t.exitCode) + " " +
                                     std::string(ebuf, elen);
        std::free(ebuf);
        const std::string units = "/sys/class/units/", generic = "/sys/class/scsi_generic/";
        ::mkdir(units.c_str(), 0755);
        ::mkdir(generic.c_str(), 0755);
        const struct {
            const char* name;
            const char* unit;  // the name the device link ends in; nullptr: a folder, not a link
            const char *type, *vendor, *model, *rev;
        } devices[] = {
            {"sg0", "1:0:2:0", "1\n", "HP      \n", "Ultrium 5-SCSI  \n", "Z6ID\r\n"},
            {"sg1", "0:0:1:0", "1\n", "IBM     \n", "ULT3580-TD5     \n", "C7R \n"},
            {"sg10", "0:0:10:0", "1\n", "  \n", "", "\n"},
            {"sg2", "0:0:0:0", "8\n", "STK\n", "SL150\n", "0200\n"},  // a media changer
            {"sg3", nullptr, "1\n", "A\n", "B\n", "C\n"},
            {"sg4", "host4", "1\n", "A\n", "B\n", "C\n"},
            {"nst0", "0:0:0:1", "1\n", "A\n", "B\n", "C\n"},
        };
        for (const auto& d : devices) {
            const std::string dev = generic + d.name + "/device";
            ::mkdir((generic + d.name).c_str(), 0755);
            const std::string folder = d.unit ? units + d.unit : dev;
            ::mkdir(folder.c_str(), 0755);
            if (d.unit && ::symlink(folder.c_str(), dev.c_str()) != 0) return std::string("no link");
            std::ofstream(folder + "/type") << d.type;
            std::ofstream(folder + "/vendor") << d.vendor;
            std::ofstream(folder + "/model") << d.model;
            std::ofstream(folder + "/rev") << d.rev;
        }
        error.clear();
        const std::string scanned = foundDevices(&error) + error;
        ::setenv("REEL_DEVICES", "/dev/sg0 /dev/sg2 /dev/sg9", 1);
        const std::string listed = foundDevices(&error) + error;
        ::unsetenv("REEL_DEVICES");
        return noFolder + notFound + "--\n" + scanned + "--\n" + listed;
    });
    EXPECT_EQ(report,
              "cannot read /sys/class/scsi_generic: No such file or directory\n"
              "0 73 \aNo matching devices located\n\ncannot read /sys/class/scsi_generic: No such file or directory\n"
              "--\n"
              "/dev/sg1|IBM|ULT3580-TD5|C7R|1\n"
              "/dev/sg10||||1\n"
              "/dev/sg0|HP|Ultrium 5-SCSI|Z6ID|1\n"
              "--\n"
              "/dev/sg0|HP|Ultrium 5-SCSI|Z6ID|1\n"
              "/dev/sg2|STK|SL150|0200|8\n"
              "/dev/sg9||||-1\n");
}

// Only SCSI generic devices are opened; anything else cannot carry a
// command, which is a transport failure rather than an answer of a drive.
TEST(SgOpen, RefusesWhatIsNoScsiGenericDevice)
{
    // In the test's temporary folder.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = std::string(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") + "/reelsg-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    const std::string file = std::string(dir) + "/sg5", fifo = std::string(dir) + "/sg6";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Device nodes: a character device of another driver (a number for
    // local use), a block device of SCSI generic's major number, and a SCSI
    // generic number with no device behind it, which cannot be opened.
    const std::string other = dir + "/sg8", block = dir + "/sg9", absent = dir + "/sg10";
    ASSERT_EQ(::mknod(other.c_str(), S_IFCHR | 0600, makedev(60, 0)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod(block.c_str(), S_IFBLK | 0600, makedev(21, 0)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod(absent.c_str(), S_IFCHR | 0600, makedev(21, (1 << 20) - 1)), 0) << std::strerror(errno);
    struct {
        std::string path;
        int status;
    } cases[] = {{file, platform_exit::TransportFailed},
                 {fifo, platform_exit::TransportFailed},
                 {"/dev/zero", platform_exit::TransportFailed},
                 {other, platform_exit::TransportFailed},
                 {block, platform_exit::TransportFailed},
                 {absent, platform_exit::OpenFailed},
                 {std::string(dir) + "/sg7", platform_exit::OpenFailed}};
    for (const auto& c : cases) {
        OpenError oe;
        EXPECT_EQ(openSgTransport(c.path, &oe), nullptr) << c.path;
        EXPECT_EQ(oe.exitStatus, c.status) << c.path << ": " << oe.message;
    }
    for (const auto& node : {file, fifo, other, block, absent}) ::unlink(node.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
