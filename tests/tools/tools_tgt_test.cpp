// reelcmd and reelcat as child processes against tgt's virtual tape drives
// over loopback iSCSI.
#include "SilentPort.h"
#include "TemporaryBase.h"
#include "DeviceLock.h"
#include "TgtLibrary.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;
using dravio::test::runProgram;
using dravio::test::SilentPort;
using dravio::test::TemporaryBase;
using dravio::test::TgtConfig;
using dravio::test::TgtLibrary;

namespace {

const std::string kReelcmd = DRAVIO_REELCMD;
const std::string kReelcat = DRAVIO_REELCAT;
const std::string kTapewrite = DRAVIO_TAPEWRITE;

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int status;
    std::string out;
};

Result reelcmd(std::vector<std::string> words)
{
    words.insert(words.begin(), kReelcmd);
    Result r;
    r.status = runProgram(words, &r.out);
    return r;
}

// Runs a shell line; standard output and error together.
Result sh(const std::string& line)
{
    Result r;
    r.status = runProgram({"/bin/bash", "-c", line}, &r.out);
    return r;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& data)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, 0);
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

class TgtTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        TgtConfig cfg;
        cfg.drives = 2;
        cfg.loaded = {true, false};
        cfg.vendor = "MARLOX";
        cfg.product = "REEL-TEST";
        cfg.revision = "0420";
        DRAVIO_TGT_OR_SKIP(lib, cfg);
        lib_ = std::move(lib);
        ::setenv("REEL_DEVICES", lib_->reelDevices().c_str(), 1);
        work_ = fs::path(lib_->folder()) / "work";
        fs::create_directories(work_);
    }

    // Writes the items to ntape0 with tapewrite and rewinds.
    void writeTape(const std::vector<std::string>& items)
    {
        std::vector<std::string> args = {"--rewind"};
        args.insert(args.end(), items.begin(), items.end());
        args.push_back("--rewind");
        std::string out;
        ASSERT_EQ(dravio::test::runTapewrite(lib_->driveUrl(0), args, &out), 0) << out;
    }

    std::unique_ptr<TgtLibrary> lib_;
    fs::path work_;
};

TEST_F(TgtTools, DisplayListsTheDrivesInOrder)
{
    const Result r = reelcmd({"display"});
    EXPECT_EQ(r.out, "Available Tape Devices:\n"
                     "  ntape0: MARLOX REEL-TEST 0420\n"
                     "  ntape1: MARLOX REEL-TEST 0420\n");
    EXPECT_EQ(r.status, reel::platform_exit::NoDevice);
}

TEST_F(TgtTools, StatusReportsIdentityAndReadiness)
{
    const Result loaded = reelcmd({"-v", "-f", "ntape0", "status"});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    EXPECT_NE(loaded.out.find("Vendor = MARLOX\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("Model = REEL-TEST"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("Revision Level = 0420\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("BlockSize: 0\n"), std::string::npos) << loaded.out;

    const Result empty = reelcmd({"-v", "-f", "ntape1", "status"});
    EXPECT_EQ(empty.status, 2) << empty.out;
    EXPECT_NE(empty.out.find("Vendor = MARLOX\n"), std::string::npos);
    EXPECT_NE(empty.out.find("Device Not Ready, No tape inserted\n"), std::string::npos) << empty.out;
    EXPECT_EQ(empty.out.find("Density"), std::string::npos);
}

TEST_F(TgtTools, RewindFsfBsfAndHeaderFollowTheFilemarks)
{
    const std::string a = randomBytes(1000, 1), b = randomBytes(4096, 2), c = randomBytes(2000, 3);
    writeFile(work_ / "a", a + randomBytes(9000, 4));
    writeFile(work_ / "b", b);
    writeFile(work_ / "c", c);
    writeTape({"--block", "1000", (work_ / "a").string(), "--filemark", "--block", "4096", (work_ / "b").string(),
               "--filemark", "--block", "2000", (work_ / "c").string(), "--filemark"});

    const std::string header = quote(kReelcmd) + " -f ntape0 header > " + quote((work_ / "h").string());
    auto headerAt = [&]() {
        const Result r = sh(header);
        return std::make_pair(r.status, readFile(work_ / "h"));
    };

    auto [s1, h1] = headerAt();
    EXPECT_EQ(s1, 0);
    EXPECT_TRUE(h1 == a) << h1.size();  // the first block, no more

    EXPECT_EQ(reelcmd({"-f", "ntape0", "rewind"}).status, 0);
    EXPECT_EQ(reelcmd({"-f", "ntape0", "fsf"}).status, 0);
    auto [s2, h2] = headerAt();
    EXPECT_EQ(s2, 0);
    EXPECT_TRUE(h2 == b) << h2.size();  // a whole 4096-byte block

    EXPECT_EQ(reelcmd({"-f", "ntape0", "rewind"}).status, 0);
    EXPECT_EQ(reelcmd({"-f", "ntape0", "fsf", "2"}).status, 0);
    auto [s3, h3] = headerAt();
    EXPECT_EQ(s3, 0);
    EXPECT_TRUE(h3 == c) << h3.size();

    // Back over the filemark in front of c: positioned on its far side,
    // ready to read c again.
    EXPECT_EQ(reelcmd({"-f", "ntape0", "bsf", "1"}).status, 0);
    auto [s4, h4] = headerAt();
    EXPECT_EQ(s4, 0);
    EXPECT_TRUE(h4 == c) << h4.size();
    auto [s5, h5] = headerAt();
    EXPECT_EQ(s5, 99);
    EXPECT_EQ(h5.size(), 0u);

    // At the end of the recorded data.
    EXPECT_EQ(reelcmd({"-f", "ntape0", "seod"}).status, 0);
    auto [s6, h6] = headerAt();
    EXPECT_EQ(s6, 8);
    EXPECT_EQ(h6.size(), 0u);
}

TEST_F(TgtTools, ReelcatRestoresTarArchivesByteForByte)
{
    // Two archives written with 64 KiB records, each followed by a filemark.
    const fs::path src = work_ / "src";
    writeFile(src / "one" / "big.bin", randomBytes(700000, 11));
    writeFile(src / "one" / "small.txt", "hello tape\n");
    writeFile(src / "one" / "deep" / "er" / "x.bin", randomBytes(65536 * 3, 12));
    writeFile(src / "two" / "other.bin", randomBytes(123457, 13));
    for (const char* name : {"one", "two"}) {
        const Result t = sh("cd " + quote(src.string()) + " && bsdtar -b 128 -cf " +
                            quote((work_ / (std::string(name) + ".tar")).string()) + " " + name);
        ASSERT_EQ(t.status, 0) << t.out;
    }
    writeTape({"--block", "64k", (work_ / "one.tar").string(), "--filemark", (work_ / "two.tar").string(),
               "--filemark"});

    for (const char* name : {"one", "two"}) {
        const fs::path out = work_ / "out";
        fs::create_directories(out);
        const Result r = sh(quote(kReelcat) + " -b 64k -f ntape0 | bsdtar -xf - -C " + quote(out.string()) +
                            "; echo \"status ${PIPESTATUS[0]} ${PIPESTATUS[1]}\"");
        EXPECT_NE(r.out.find("status 99 0"), std::string::npos) << r.out;
        for (const auto& e : fs::recursive_directory_iterator(src / name)) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), src);
            EXPECT_TRUE(readFile(out / rel) == readFile(e.path())) << rel;
        }
    }
    // Nothing more: the end of the recorded data.
    const Result end = sh(quote(kReelcat) + " -b 64k -f ntape0 | wc -c; echo \"status ${PIPESTATUS[0]}\"");
    EXPECT_NE(end.out.find("0\nstatus 8"), std::string::npos) << end.out;
}

TEST_F(TgtTools, ReelcatReportsBlocksLongerThanTheReadSize)
{
    writeFile(work_ / "big", randomBytes(65536 * 2, 21));
    writeTape({"--block", "64k", (work_ / "big").string(), "--filemark"});
    const Result r = sh(quote(kReelcat) + " -b 10k -f ntape0 2>&1 >/dev/null; echo \"status $?\"");
    EXPECT_NE(r.out.find("longer than the read size 10240"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out;
}

// The emulation sends only part of a short block that is longer than half
// the read size; the tools must say so rather than pass on a cut block.
TEST_F(TgtTools, BlockThatArrivesIncompleteIsAnError)
{
    writeFile(work_ / "c", randomBytes(3000, 22));
    writeTape({"--block", "3000", (work_ / "c").string(), "--filemark"});
    const Result r = sh(quote(kReelcat) + " -b 4k -f ntape0 2>&1 >" + quote((work_ / "out").string()) +
                        "; echo \"status $?\"");
    EXPECT_NE(r.out.find("of the 3000 bytes of a block"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 74\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(work_ / "out"), 0u);
}

TEST_F(TgtTools, ClosedPipeEndsReelcatQuietlyAndReleasesTheDrive)
{
    writeFile(work_ / "big", randomBytes(65536 * 64, 31));
    writeTape({"--block", "64k", (work_ / "big").string(), "--filemark"});
    const Result r = sh(quote(kReelcat) + " -b 64k -f ntape0 2>" + quote((work_ / "err").string()) +
                        " | head -c 100 | wc -c");
    EXPECT_EQ(r.out, "100\n");
    EXPECT_EQ(readFile(work_ / "err"), "");
    EXPECT_EQ(reelcmd({"-f", "ntape0", "rewind"}).status, 0);
}

// A command the target never answers ends inside the initiator at its
// time-out: it was not executed, and the initiator says why.
TEST_F(TgtTools, CommandTheTargetNeverAnswersEndsAtItsTimeOut)
{
    reel::OpenError err;
    auto drive = reel::openTransport(lib_->driveUrl(0), &err);
    ASSERT_TRUE(drive) << err.message;
    ASSERT_EQ(::kill(lib_->daemonPid(), SIGSTOP), 0);
    const reel::CommandResult r = drive->execute(reel::cdb::testUnitReady(), reel::Direction::None, nullptr, 0, 1000);
    ::kill(lib_->daemonPid(), SIGCONT);
    EXPECT_FALSE(r.executed);
    EXPECT_EQ(r.platformError, ETIMEDOUT) << r.error;
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

// A connection that the target has ended (a restart, a link lost) carries
// no command: each is not executed, and the initiator says why.
TEST_F(TgtTools, ConnectionTheTargetEndedCarriesNoCommand)
{
    reel::OpenError err;
    auto drive = reel::openTransport(lib_->driveUrl(0), &err);
    ASSERT_TRUE(drive) << err.message;
    // This process's session, as the target lists it.
    std::string sessions;
    ASSERT_EQ(lib_->tgtadm({"--op", "show", "--mode", "target"}, &sessions), 0);
    const std::string initiator = "dravio-" + std::to_string(::getpid()) + "-";
    std::istringstream lines(sessions);
    std::string line, nexus, sid;
    while (std::getline(lines, line)) {
        if (const auto at = line.find("I_T nexus: "); at != std::string::npos) nexus = line.substr(at + 11);
        if (line.find(initiator) != std::string::npos) sid = nexus;
    }
    ASSERT_FALSE(sid.empty()) << sessions;
    std::string out;
    ASSERT_EQ(lib_->tgtadm({"--op", "delete", "--mode", "connection", "--tid", "1", "--sid", sid, "--cid", "0"}, &out),
              0)
        << out;
    for (int command = 0; command < 2; ++command) {
        const reel::CommandResult r =
            drive->execute(reel::cdb::testUnitReady(), reel::Direction::None, nullptr, 0, 60000);
        EXPECT_FALSE(r.executed) << command;
        EXPECT_EQ(r.platformError, EIO) << command << ": " << r.error;
        EXPECT_FALSE(r.error.empty()) << command;
    }
}

TEST_F(TgtTools, SecondUserIsRefusedExclusiveAccess)
{
    reel::OpenError err;
    auto holder = reel::openTransport(lib_->driveUrl(0), &err);
    ASSERT_TRUE(holder) << err.message;
    const Result r = reelcmd({"-f", "ntape0", "rewind"});
    EXPECT_EQ(r.status, reel::platform_exit::Busy);
    EXPECT_NE(r.out.find("Cannot get exclusive access"), std::string::npos) << r.out;
    // The listing asks without holding: it names the held drive too.
    EXPECT_EQ(reelcmd({"display"}).out, "Available Tape Devices:\n"
                                        "  ntape0: MARLOX REEL-TEST 0420\n"
                                        "  ntape1: MARLOX REEL-TEST 0420\n");
    holder.reset();
    EXPECT_EQ(reelcmd({"-f", "ntape0", "rewind"}).status, 0);
}

// The drive is held by what it is, not by how its address is written.  A
// command line names it without the login, which comes from REEL_DEVICES.
TEST_F(TgtTools, EverySpellingOfAHeldDriveIsRefused)
{
    const std::string port = std::to_string(lib_->port());
    const std::string iqn = lib_->targetName();
    std::string upper;
    for (char c : iqn) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> spellings = {
        "iscsi://localhost:" + port + "/" + iqn + "/1",
        "iscsi://127.0.0.1:" + port + "/" + iqn + "/01",
        "iscsi://127.0.0.1:" + port + "/" + upper + "/1",
        "iscsi://[::ffff:127.0.0.1]:" + port + "/" + iqn + "/1",
    };
    for (const std::string& held : {lib_->driveUrl(0), reel::withListedLogin(spellings[1]),
                                    reel::withListedLogin(spellings[0])}) {
        reel::OpenError err;
        auto holder = reel::openTransport(held, &err);
        ASSERT_TRUE(holder) << reel::shownAddress(held) << ": " << err.message;
        for (const auto& other : spellings) {
            const Result cmd = reelcmd({"-f", other, "rewind"});
            EXPECT_EQ(cmd.status, reel::platform_exit::Busy) << other << ": " << cmd.out;
            EXPECT_NE(cmd.out.find("Cannot get exclusive access"), std::string::npos) << cmd.out;
            const Result cat = sh(quote(kReelcat) + " -f " + quote(other) + " 2>/dev/null | wc -c; echo \"status ${PIPESTATUS[0]}\"");
            EXPECT_EQ(cat.out, "0\nstatus 72\n") << other;
        }
        // The other drive of the target is another device.
        EXPECT_EQ(reelcmd({"-f", "iscsi://localhost:" + port + "/" + iqn + "/2", "status"}).status, 2);
    }
    EXPECT_EQ(reelcmd({"-f", spellings[1], "rewind"}).status, 0);

    // Nothing was left behind in the temporary folder for the drive.
    const std::string name = fs::path(lib_->folder()).filename().string();
    std::string fragment;
    for (char c : name) fragment += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    for (const auto& e : fs::directory_iterator(TemporaryBase()))
        EXPECT_EQ(e.path().filename().string().find(fragment), std::string::npos) << e.path();
}

// What the transport cannot carry is refused before the target sees it: a
// command block of no bytes or of more than 16, a data range without a
// buffer, beyond iSCSI's 32-bit length, or without a direction.  The drive
// answers as before afterwards.
TEST_F(TgtTools, RequestsTheTransportCannotCarryAreRefused)
{
    reel::OpenError err;
    auto drive = reel::openTransport(lib_->driveUrl(0), &err);
    ASSERT_TRUE(drive) << err.message;
    std::uint8_t cdb[17] = {};  // TEST UNIT READY, and a byte too many
    std::uint8_t buf[36] = {};
    const struct {
        const char* what;
        std::size_t cdbLength;
        reel::Direction direction;
        void* buffer;
        std::size_t length;
        std::string error;
    } cases[] = {
        {"no command block", 0, reel::Direction::None, nullptr, 0, "invalid command block length"},
        {"a command block of 17 bytes", 17, reel::Direction::None, nullptr, 0, "invalid command block length"},
        {"data without a buffer", 6, reel::Direction::FromDevice, nullptr, sizeof buf, "no data buffer"},
        {"2 GiB of data", 6, reel::Direction::FromDevice, buf, std::size_t(INT32_MAX) + 1, "transfer length too large"},
        {"data without a direction", 6, reel::Direction::None, buf, sizeof buf, "data range without direction"},
    };
    for (const auto& c : cases) {
        const reel::CommandResult r = drive->execute(cdb, c.cdbLength, c.direction, c.buffer, c.length, 60000);
        EXPECT_FALSE(r.executed) << c.what;
        EXPECT_EQ(r.platformError, EINVAL) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    EXPECT_TRUE(drive->execute(reel::cdb::testUnitReady(), reel::Direction::None, nullptr, 0, 60000).good());
}

// Closed standard descriptors never become the drive's connection or
// anything else of the run, and output that cannot be written is 74.
TEST_F(TgtTools, ClosedStandardDescriptorsAreNeverReused)
{
    writeFile(work_ / "big", randomBytes(4096 * 128, 41));
    writeTape({"--block", "4k", (work_ / "big").string(), "--filemark"});
    struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {quote(kReelcat) + " -b 4k -f ntape0 >&- 2>/dev/null; echo \"status $?\"", "status 74\n"},
        {quote(kReelcmd) + " -f ntape0 header >&- 2>/dev/null; echo \"status $?\"", "status 74\n"},
        {quote(kReelcmd) + " -f ntape0 tell >&- 2>/dev/null; echo \"status $?\"", "status 74\n"},
        {quote(kReelcmd) + " -f ntape0 rewind <&- >&- 2>&-; echo \"status $?\"", "status 0\n"},
        {quote(kReelcat) + " -b 4k -f ntape0 <&- 2>&- | wc -c; echo \"status ${PIPESTATUS[0]}\"", "524288\nstatus 99\n"},
    };
    for (const auto& c : cases) {
        const Result r = sh(c.line);
        EXPECT_EQ(r.out, c.expected) << c.line;
        EXPECT_EQ(reelcmd({"-f", "ntape0", "rewind"}).status, 0) << c.line;
    }
}

// Retension asks for LOAD with RETEN: the tape stays in the drive.
TEST_F(TgtTools, RetensionKeepsTheTapeLoaded)
{
    EXPECT_EQ(reelcmd({"-f", "ntape0", "reten"}).status, 0);
    EXPECT_EQ(reelcmd({"-f", "ntape0", "status"}).status, 0);
}

TEST_F(TgtTools, CommandsTheEmulationLacksEndInIllegalRequest)
{
    struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {{{"-f", "ntape0", "seek", "5"}, 5},
                 {{"-f", "ntape0", "erase"}, 5},
                 {{"-f", "ntape0", "unltfs"}, 5},
                 {{"-f", "ntape0", "alert"}, 1}};
    for (const auto& c : cases) EXPECT_EQ(reelcmd(c.words).status, c.status) << c.words[2];
    const Result v = reelcmd({"-v", "-f", "ntape0", "seek", "5"});
    EXPECT_NE(v.out.find("Illegal Request, Invalid command operation code"), std::string::npos) << v.out;
}

TEST_F(TgtTools, DeviceErrorsUseThePlatformRange)
{
    const Result none = reelcmd({"-f", "ntape5", "status"});
    EXPECT_EQ(none.status, reel::platform_exit::NoDevice);
    EXPECT_NE(none.out.find("Device unavailable."), std::string::npos);
    // reelcat's messages stay out of the data stream.
    const Result catNone = sh(quote(kReelcat) + " -f ntape5 2>/dev/null | wc -c; echo \"status ${PIPESTATUS[0]}\"");
    EXPECT_EQ(catNone.out, "0\nstatus 70\n");

    const Result bad = reelcmd({"-f", "tape0", "status"});
    EXPECT_EQ(bad.status, reel::platform_exit::NoDevice);
    EXPECT_NE(bad.out.find("Invalid device name"), std::string::npos);

    // A URL nobody answers.
    ::setenv("REEL_DEVICES", "iscsi://127.0.0.1:1/iqn.2026-12.com.marlox.test:none/1", 1);
    const Result dead = reelcmd({"status"});
    EXPECT_EQ(dead.status, reel::platform_exit::OpenFailed);
    const Result cat = sh(quote(kReelcat) + " >/dev/null 2>&1; echo \"status $?\"");
    EXPECT_EQ(cat.out, "status 71\n");
}

// The connections that a local port has taken and not yet given up (the
// kernel's ESTABLISHED entries whose local end is that port).
int connectionsTo(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);   // the heading
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state;
        words >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01")
            ++n;
    }
    return n;
}

bool waitFor(const std::function<bool()>& done)
{
    const auto backstop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > backstop) return false;
        ::usleep(5000);
    }
    return true;
}

// A target that takes the connection but never answers holds a tool no
// longer than the login time-out.  No clock decides it: a second reelcmd,
// logged in to another silent target first and allowed the longest
// time-out, must still be waiting when the ones with the shortest are done.
// Were the setting ignored, each would wait the same default, and the one
// that started first would be done first.
TEST(ToolLogin, SilentTargetTimesOutWithTheSetting)
{
    SilentPort silent, longer;
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(longer.port(), 0);
    auto url = [](const SilentPort& p) {
        return "iscsi://127.0.0.1:" + std::to_string(p.port()) + "/iqn.2026-12.com.marlox.test:silent/";
    };
    ::setenv("REEL_LOGIN_TIMEOUT", "3600", 1);
    ::setenv("REEL_DEVICES", (url(longer) + "1").c_str(), 1);
    const pid_t waiting = ::fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(kReelcmd.c_str(), "reelcmd", "-f", "ntape0", "status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct Reap {
        pid_t pid;
        bool ended = false;
        bool running()
        {
            ended = ended || ::waitpid(pid, nullptr, WNOHANG) != 0;
            return !ended;
        }
        ~Reap()
        {
            if (running()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{waiting};
    auto stillWaiting = [&] { return reap.running(); };
    ASSERT_TRUE(waitFor([&] { return connectionsTo(longer.port()) > 0 || !stillWaiting(); }));
    ASSERT_TRUE(stillWaiting());   // its login has begun

    ::setenv("REEL_LOGIN_TIMEOUT", "1", 1);
    ::setenv("REEL_DEVICES", (url(silent) + "1 " + url(silent) + "2").c_str(), 1);
    const Result status = reelcmd({"-v", "-f", "ntape0", "status"});
    EXPECT_EQ(status.status, reel::platform_exit::OpenFailed) << status.out;
    EXPECT_NE(status.out.find("command timed out"), std::string::npos) << status.out;
    const Result display = reelcmd({"display"});
    EXPECT_EQ(display.out.rfind("Available Tape Devices:\n", 0), 0u) << display.out;
    EXPECT_TRUE(stillWaiting());
    ::unsetenv("REEL_LOGIN_TIMEOUT");
    ::unsetenv("REEL_DEVICES");
}

// A process that holds a device until it is killed: opened as the tools
// open it, or, as `foreign`, by another initiator that only reserves it.
struct Holder {
    pid_t pid = -1;
    std::string error;

    explicit Holder(const std::string& url, bool foreign = false)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            reel::OpenError oe;
            auto held = reel::openIscsiTransport(url, &oe, !foreign);
            if (held && foreign) {
                const reel::Reservation r = reel::reserveUnit(*held);
                if (r.state != reel::Reserve::Held) {
                    held.reset();
                    oe.message = "not reserved: " + r.why;
                }
            }
            const std::string answer = held ? "held" : oe.message;
            (void)!::write(ready[1], answer.data(), answer.size());
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char buf[512] = {};
        const ssize_t n = ::read(ready[0], buf, sizeof buf - 1);
        ::close(ready[0]);
        error = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "no answer";
    }
    bool holds() const { return error == "held"; }
    void kill()
    {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ~Holder() { kill(); }
};

// A target that keeps its logical unit for one session: once logged in, the
// tools reserve it, and a second session meets RESERVATION CONFLICT, which
// is the drive in use (72), for reelcmd and reelcat alike, whether the
// holder is a tool or another initiator.  The reservation goes with the
// holder's session: at the end of its run, and when it is killed, as the
// target ends the session.  tgt's tape emulation reserves nothing, so a
// disk of tgt's stands in for such a drive; on the tape drive our own runs
// keep apart by the local lock, which a killed holder leaves too.
TEST(TgtReservation, SecondSessionIsInUseUntilTheHoldersSessionEnds)
{
    TgtConfig cfg;
    cfg.drives = 1;
    cfg.disks = 1;
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    ::setenv("REEL_DEVICES", (lib->driveUrl(0) + " " + lib->diskUrl(0)).c_str(), 1);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(reelcmd({"-f", "ntape1", "inquiry"}).status, 0) << run;
    // A device closed gives its unit back at once: the same process has it
    // again.
    for (int open = 0; open < 2; ++open) {
        reel::OpenError err;
        EXPECT_TRUE(reel::openTransport(lib->diskUrl(0), &err)) << open << ": " << err.message;
    }

    const struct {
        const char* holder;
        bool disk, foreign;
        const char* why;
    } cases[] = {{"a tool on the disk", true, false, "reserved by another initiator"},
                 {"another initiator on the disk", true, true, "reserved by another initiator"},
                 {"a tool on the tape drive", false, false, "in use by another process"}};
    for (const auto& c : cases) {
        const std::string device = c.disk ? "ntape1" : "ntape0";
        Holder holder(c.disk ? lib->diskUrl(0) : lib->driveUrl(0), c.foreign);
        ASSERT_TRUE(holder.holds()) << c.holder << ": " << holder.error;
        const Result cmd = reelcmd({"-f", device, c.disk ? "inquiry" : "rewind"});
        EXPECT_EQ(cmd.status, reel::platform_exit::Busy) << c.holder << ": " << cmd.out;
        EXPECT_NE(cmd.out.find("Cannot get exclusive access"), std::string::npos) << c.holder << ": " << cmd.out;
        EXPECT_NE(cmd.out.find(c.why), std::string::npos) << c.holder << ": " << cmd.out;
        const Result cat = sh(quote(kReelcat) + " -f " + device + " 2>&1 >/dev/null; echo \"status $?\"");
        EXPECT_NE(cat.out.find("status 72\n"), std::string::npos) << c.holder << ": " << cat.out;

        holder.kill();
        // The target ends the killed holder's session in its own time.
        std::string sessions;
        const std::string initiator = "dravio-" + std::to_string(holder.pid) + "-";
        EXPECT_TRUE(waitFor([&] {
            return lib->tgtadm({"--op", "show", "--mode", "target"}, &sessions) == 0 &&
                   sessions.find(initiator) == std::string::npos;
        })) << sessions;
        const Result after = reelcmd({"-f", device, c.disk ? "inquiry" : "rewind"});
        EXPECT_EQ(after.status, 0) << c.holder << ": " << after.out;
    }
}

// A path that is no SCSI generic device carries no command: 74, whatever
// kind of file it is.
TEST(ToolDevices, PathsThatAreNoScsiGenericDeviceAreTransportFailures)
{
    std::string dir = TemporaryBase() + "/reeltool-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    const std::string file = std::string("/dev/..") + dir + "/sg5", fifo = std::string("/dev/..") + dir + "/sg6";
    writeFile(file, "not a device");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::unsetenv("REEL_DEVICES");
    for (const std::string& path : {file, fifo, std::string("/dev/zero")}) {
        EXPECT_EQ(reelcmd({"-f", path, "status"}).status, reel::platform_exit::TransportFailed) << path;
        const Result cat = sh(quote(kReelcat) + " -f " + quote(path) + " 2>/dev/null; echo \"status $?\"");
        EXPECT_EQ(cat.out, "status 74\n") << path;
    }
    fs::remove_all(dir);
}

// The shared library layout: a changer whose drives are the drive LUNs.
TEST(TgtChangerLayout, MoveMediumLoadsASlotTapeIntoADrive)
{
    TgtConfig cfg;
    cfg.drives = 2;
    cfg.changer = true;
    cfg.slots = 4;
    cfg.importExport = 1;
    cfg.slotTapes = {"TAPE01", "", "TAPE03"};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    ::setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    EXPECT_EQ(reelcmd({"-f", "ntape0", "status"}).status, 2);

    reel::OpenError err;
    auto changer = reel::openTransport(lib->changerUrl(), &err);
    ASSERT_TRUE(changer) << err.message;
    std::uint8_t inq[36] = {};
    const std::uint8_t inqCdb[6] = {0x12, 0, 0, 0, 36, 0};
    ASSERT_TRUE(changer->execute(inqCdb, 6, reel::Direction::FromDevice, inq, sizeof inq, 60000).good());
    EXPECT_EQ(inq[0] & 0x1f, 8);
    changer.reset();

    // Content written to a slot's tape is there when it is loaded again.
    const fs::path work = fs::path(lib->folder()) / "work";
    writeFile(work / "label", "VOL1TAPE03");
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(2, 1, {"--block", "80", (work / "label").string(), "--filemark"}, &why)) << why;
    ASSERT_TRUE(lib->loadSlot(2, 0, &why)) << why;

    // The drive now holds TAPE03 and answers like a standalone one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = -1;
    while (std::chrono::steady_clock::now() < deadline && (status = reelcmd({"-f", "ntape0", "status"}).status) != 0) {}
    EXPECT_EQ(status, 0);
    const Result header = reelcmd({"-f", "ntape0", "header"});
    EXPECT_EQ(header.out, "VOL1TAPE03");
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(reelcmd({"-f", "ntape1", "status"}).status, 2);
}

}  // namespace
