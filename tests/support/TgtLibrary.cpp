#include "TgtLibrary.h"
#include "TemporaryBase.h"

#include "Transport.h"
#include "Spawn.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace dravio::test {
namespace {

using Clock = std::chrono::steady_clock;

// The fixed folders come first; failing them, the bare name lets execvpe search PATH.
std::string findProgram(const std::string& name)
{
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return name;
}

// A TCP port on the loopback interface that nothing listens on right now.
int freeLoopbackPort()
{
    // Binding port 0 lets the kernel choose the port, which is read back before the socket closes.
    // The port is free only at that moment, so start also checks that tgtd's portal really is on
    // it.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// True only when a connection to the port completes, that is, when something is listening there.
bool portAccepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A control port (tgtd takes 0 to 32767) whose management socket no running
// tgtd holds: tgtd keeps a record lock (lockf) on its lock file while it
// runs.  Under dravio-test-ns (which sets DRAVIO_TEST_NS_RUN), /run/tgtd is
// the test's own, and the port is one of the suite's own range, 30000 to
// 32767: a socket.<port> of that range in the machine's /run/tgtd is one
// that a test left there outside its namespace, which
// scripts/system-guard.sh reports.  Elsewhere (a test program or
// dravio-try-library started by hand) the port is below that range.
int freeControlPort(std::mt19937& gen)
{
    const bool suite = std::getenv("DRAVIO_TEST_NS_RUN") != nullptr;
    // Inside the suite the range is 30000 to 32767; elsewhere it is 2000 to 29999.
    std::uniform_int_distribution<int> pick(suite ? 30000 : 2000, suite ? 32767 : 29999);
    for (int i = 0; i < 64; ++i) {
        const int n = pick(gen);
        bool busy = false;
        for (const char* dir : {"/run/tgtd", "/var/run/tgtd"}) {
            const std::string lock = std::string(dir) + "/socket." + std::to_string(n) + ".lock";
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            // A missing lock file means no tgtd uses that port in this folder.
            if (fd < 0) continue;
            // F_TEST fails when another process holds the lock, that is, when a running tgtd owns
            // this port.
            if (::lockf(fd, F_TEST, 0) != 0) busy = true;
            ::close(fd);
        }
        if (!busy) return n;
    }
    // -1 only after 64 picks that were all busy.
    return -1;
}

// waitpid with WNOHANG answers 0 while the child runs. Once the child has ended, this call reaps
// it.
bool alive(int pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

// Standard error is merged into `out`. With a null `out`, both go where the test's own go. The
// result is the exit status, 128 + signal when the program was killed, or -1 when it could not
// start.
int runProgram(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& environment)
{
    if (argv.empty()) return -1;
    int fds[2] = {-1, -1};
    SpawnFiles files;
    files.environment = environment;
    if (out) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        files.out = fds[1];
        files.errToOut = true;
    }
    const pid_t pid = SpawnDying(argv, files);
    // The parent's write end must close before reading, or the read would never see end of file.
    if (out) ::close(fds[1]);
    if (pid < 0) {
        if (out) ::close(fds[0]);
        return -1;
    }
    // The output is drained before waitpid, so a child that fills the pipe is never waited on
    // while it is blocked.
    if (out) {
        out->clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out->append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The folder comes from the DRAVIO_SUPPORT_BIN_DIR macro.
std::string supportBinDir() { return DRAVIO_SUPPORT_BIN_DIR; }
std::string tapewritePath() { return supportBinDir() + "/tapewrite"; }

int runTapewrite(const std::string& driveUrl, const std::vector<std::string>& items, std::string* out)
{
    // The drive URL travels in REEL_DEVICES in the child's environment and overrides any inherited
    // value.
    std::vector<std::string> argv = {tapewritePath(), "-f", "ntape0"};
    argv.insert(argv.end(), items.begin(), items.end());
    return runProgram(argv, out, {"REEL_DEVICES=" + driveUrl});
}

bool TgtLibrary::newAccount(std::string* error) const
{
    // tgtadm would carry the secret on its command line: the request goes
    // to tgtd's management socket here, laid out as tgtadm lays it out
    // (struct tgtadm_req, then the parameters as text).
    const std::string params = "user=" + user_ + ",password=" + secret_;
    // 120 bytes of header, sent before the parameter text.
    unsigned char req[120] = {};
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(req + at, &v, sizeof v); };
    put32(0, 7);                                   // mode: account
    put32(4, 0);                                   // op: new
    std::memcpy(req + 8, "iscsi", 5);              // lld[64]
    // The length covers the header, the parameters and their terminating NUL.
    put32(72, static_cast<std::uint32_t>(sizeof req + params.size() + 1));
    put32(76, 0xffffffffu);                        // tid: none
    std::memset(req + 88, 0xff, 8);                // lun: none
    // tgtd's management socket is named after its control port.
    const std::string path = "/var/run/tgtd/socket." + std::to_string(controlPort_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // Preset to a nonzero answer, so a failed exchange reads as a refusal.
    std::uint32_t rsp[2] = {1, 0};
    bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::write(fd, req, sizeof req) == static_cast<ssize_t>(sizeof req) &&
                ::write(fd, params.c_str(), params.size() + 1) == static_cast<ssize_t>(params.size() + 1) &&
                ::read(fd, rsp, sizeof rsp) == static_cast<ssize_t>(sizeof rsp);
    if (fd >= 0) ::close(fd);
    std::string accounts;
    // Success needs a zero answer and an account listing with a line that ends in " <user>".
    if (!sent || rsp[0] != 0 || tgtadm({"--op", "show", "--mode", "account"}, &accounts) != 0 ||
        accounts.find(" " + user_ + "\n") == std::string::npos) {
        if (error) *error = "the CHAP account could not be made through " + path + " (answer " +
                            std::to_string(rsp[0]) + "): " + accounts;
        return false;
    }
    return true;
}

// Unwanted output goes to a scratch string, so it never reaches the test's own output.
int TgtLibrary::tgtadm(const std::vector<std::string>& words, std::string* out) const
{
    std::vector<std::string> argv = {findProgram("tgtadm"), "-C", std::to_string(controlPort_), "--lld", "iscsi"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string scratch;
    return runProgram(argv, out ? out : &scratch);
}

// Tape images are files named by barcode inside the library's folder.
std::string TgtLibrary::tapePath(const std::string& barcode) const { return dir_ + "/" + barcode; }

// tgtimg makes a data tape image of sizeMb at tapePath(barcode).
bool TgtLibrary::makeTape(const std::string& barcode, int sizeMb, std::string* error) const
{
    std::string out;
    const int rc = runProgram({findProgram("tgtimg"), "--op", "new", "--device-type", "tape", "--barcode", barcode,
                               "--size", std::to_string(sizeMb), "--type", "data", "--file", tapePath(barcode)},
                              &out);
    if (rc != 0 && error) *error = "tgtimg failed for " + barcode + ": " + out;
    return rc == 0;
}

// Order of steps: the temporary folder first, then the checks for tgtd and root, then up to eight
// attempts to bring tgtd up, then build.
std::unique_ptr<TgtLibrary> TgtLibrary::start(const TgtConfig& config, std::string* error)
{
    std::unique_ptr<TgtLibrary> lib(new TgtLibrary);
    // In the temporary folder of whoever runs it, so that a script can keep
    // the tapes inside a folder it removes itself.
    std::string tmpl = TemporaryBase() + "/dravio-tgt-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        if (error) *error = "mkdtemp in " + tmpl + ": " + std::strerror(errno);
        return nullptr;
    }
    // Set before the checks that can fail: the TgtLibrary is destroyed on each null return, and
    // its stop removes this folder.
    lib->dir_ = tmpl;
    const std::string tgtd = findProgram("tgtd");
    if (::access(tgtd.c_str(), X_OK) != 0) {
        if (error) *error = "tgtd is not installed";
        return nullptr;
    }
    if (::geteuid() != 0) {
        if (error) *error = "tgtd needs root";
        return nullptr;
    }

    // Every test process has its own pid namespace under ctest, where pids
    // repeat: the ports are drawn from the system's randomness.
    std::random_device seed;
    std::mt19937 gen(seed());
    std::string lastError;
    // Each attempt draws fresh ports and stops once a tgtd is ready.
    for (int attempt = 0; attempt < 8 && lib->pid_ < 0; ++attempt) {
        const int port = freeLoopbackPort();
        if (port <= 0) {
            lastError = "no free loopback port";
            continue;
        }
        const int control = freeControlPort(gen);
        if (control < 0) {
            lastError = "no free tgtd control port";
            continue;
        }
        const std::string log = lib->dir_ + "/tgtd.log";
        const std::string ctl = std::to_string(control);
        const std::string portal = "portal=127.0.0.1:" + std::to_string(port);
        SpawnFiles files;
        files.outFile = log;
        files.errToOut = true;
        // With -f, tgtd stays in the foreground, so this pid is the daemon itself, and stop can
        // wait on it.
        const pid_t pid = SpawnDying({tgtd, "-f", "-C", ctl, "--iscsi", portal}, files);
        // A tgtd that cannot be started ends all attempts, not just this one.
        if (pid < 0) {
            lastError = std::string("cannot start tgtd: ") + std::strerror(errno);
            break;
        }
        // Stored before readiness is known, because tgtadm in the wait loop reaches tgtd through
        // controlPort_.
        lib->controlPort_ = control;
        lib->port_ = port;
        bool ready = false;
        // Polls every 20 ms for up to 15 s. A tgtd that exits ends the wait early.
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            if (!alive(pid)) break;
            // tgtd falls back to another portal when its port is taken:
            // only our own portal counts.
            std::string portals;
            if (lib->tgtadm({"--op", "show", "--mode", "portal"}, &portals) == 0) {
                if (portals.find("Portal: 127.0.0.1:" + std::to_string(port) + ",") == std::string::npos) break;
                if (portAccepts(port)) {
                    ready = true;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ready) {
            lib->pid_ = pid;
        } else {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
            lastError = "tgtd did not come up on port " + std::to_string(port) + " (see " + log + ")";
        }
    }
    if (lib->pid_ < 0) {
        if (error) *error = lastError;
        return nullptr;
    }
    // A failed build returns null, and the destructor then stops this tgtd and removes the folder.
    if (!lib->build(config, error)) return nullptr;
    return lib;
}

bool TgtLibrary::build(const TgtConfig& c, std::string* error)
{
    // Runs one tgtadm command; on failure it puts the command and its output into `error`.
    auto adm = [&](std::vector<std::string> words) {
        std::string out;
        if (tgtadm(words, &out) == 0) return true;
        std::string line;
        for (const auto& w : words) line += " " + w;
        if (error) *error = "tgtadm" + line + " failed: " + out;
        return false;
    };
    // The suffix is the lowercased folder name. "dravio-tgt-AbC123" gives the suffix
    // "dravio-tgt-abc123" and the user "dravio-abc123".
    const std::string base = dir_.substr(dir_.find_last_of('/') + 1);
    std::string suffix;
    for (char ch : base) suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    iqn_ = "iqn.2026-12.com.marlox.test:" + suffix;
    drives_ = c.drives;
    changer_ = c.changer;
    // The login of this library alone: letters and digits, which need no
    // escaping in a URL.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Upper bound sizeof - 2 leaves out the terminating NUL: indexes 0 to 61 cover all 62 letters
    // and digits.
    std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
    user_ = "dravio-" + suffix.substr(suffix.find_last_of('-') + 1);
    secret_.clear();
    // 24 characters, drawn from the system's randomness for each library.
    for (int i = 0; i < 24; ++i) secret_ += kChars[pick(random)];
    if (!adm({"--op", "new", "--mode", "target", "--tid", "1", "-T", iqn_})) return false;
    if (!newAccount(error) || !adm({"--op", "bind", "--mode", "account", "--tid", "1", "--user", user_}))
        return false;

    for (int i = 0; i < c.drives; ++i) {
        // A drive behind a changer starts empty. A standalone drive starts loaded unless loaded[i]
        // says false, and drives beyond the list count as loaded.
        const bool loaded = !c.changer && (i >= static_cast<int>(c.loaded.size()) || c.loaded[i]);
        std::string tape = i < static_cast<int>(c.driveTapes.size()) ? c.driveTapes[i] : "DRV" + std::to_string(i);
        if (c.changer) tape = "NONE" + std::to_string(i);  // placeholder behind an empty library drive
        if (!makeTape(tape, c.tapeSizeMb, error)) return false;
        const std::string lun = std::to_string(i + 1);
        if (!adm({"--mode", "logicalunit", "--op", "new", "--tid", "1", "--lun", lun, "-b", tapePath(tape),
                  "--device-type=tape"}))
            return false;
        std::string params;
        if (!c.vendor.empty()) params += ",vendor_id=" + c.vendor;
        if (!c.product.empty()) params += ",product_id=" + c.product;
        if (!c.revision.empty()) params += ",product_rev=" + c.revision;
        // A drive that is not loaded is set offline.
        if (!loaded) params += ",online=0";
        // substr(1) drops the leading comma; with no parameters, no update is sent.
        if (!params.empty() &&
            !adm({"--mode", "logicalunit", "--op", "update", "--tid", "1", "--lun", lun, "--params", params.substr(1)}))
            return false;
    }

    if (c.changer) {
        // Zero addresses follow one another. Two drives and ten slots give picker 1, drives 2 to
        // 3, slots 4 to 13 and import/export from 14.
        picker_ = c.pickerAddress ? c.pickerAddress : 1;
        firstDrive_ = c.firstDriveAddress ? c.firstDriveAddress : picker_ + 1;
        firstSlot_ = c.firstSlotAddress ? c.firstSlotAddress : firstDrive_ + c.drives;
        firstIe_ = c.firstImportExportAddress ? c.firstImportExportAddress : firstSlot_ + c.slots;
        const std::string lun = std::to_string(c.drives + 1);
        // A 1024-byte zero file serves as the changer LUN's backing file.
        const std::string smc = dir_ + "/smc";
        if (FILE* f = std::fopen(smc.c_str(), "w")) {
            std::vector<char> zero(1024, 0);
            std::fwrite(zero.data(), 1, zero.size(), f);
            std::fclose(f);
        }
        auto update = [&](const std::string& params) {
            return adm({"--mode", "logicalunit", "--op", "update", "--tid", "1", "--lun", lun, "--params", params});
        };
        if (!adm({"--mode", "logicalunit", "--op", "new", "--tid", "1", "--lun", lun, "-b", smc,
                  "--device-type=changer"}))
            return false;
        // The changer looks for tapes in the same folder where tapePath puts the images.
        if (!update("media_home=" + dir_)) return false;
        if (c.drives > 0) {
            if (!update("element_type=4,start_address=" + std::to_string(firstDrive_) +
                        ",quantity=" + std::to_string(c.drives)))
                return false;
            // Each drive element is tied to its LUN: element firstDrive_ + i to LUN i + 1.
            for (int i = 0; i < c.drives; ++i)
                if (!update("element_type=4,address=" + std::to_string(firstDrive_ + i) +
                            ",tid=1,lun=" + std::to_string(i + 1)))
                    return false;
        }
        if (!update("element_type=1,start_address=" + std::to_string(picker_) + ",quantity=1")) return false;
        if (c.slots > 0 &&
            !update("element_type=2,start_address=" + std::to_string(firstSlot_) + ",quantity=" + std::to_string(c.slots)))
            return false;
        if (c.importExport > 0 && !update("element_type=3,start_address=" + std::to_string(firstIe_) +
                                          ",quantity=" + std::to_string(c.importExport)))
            return false;
        // Entries beyond `slots` are ignored, and an empty barcode leaves its slot empty.
        for (std::size_t s = 0; s < c.slotTapes.size() && static_cast<int>(s) < c.slots; ++s) {
            const std::string& barcode = c.slotTapes[s];
            if (barcode.empty()) continue;
            if (!makeTape(barcode, c.tapeSizeMb, error)) return false;
            if (!update("element_type=2,address=" + std::to_string(firstSlot_ + static_cast<int>(s)) +
                        ",barcode=" + barcode + ",sides=1"))
                return false;
        }
    }
    // Disks follow the drives and the changer: two drives and a changer give the first disk LUN 4.
    firstDisk_ = c.drives + (c.changer ? 1 : 0) + 1;
    for (int i = 0; i < c.disks; ++i) {
        const std::string image = dir_ + "/disk" + std::to_string(i);
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Each disk image is 1 MiB long.
        const bool made = fd >= 0 && ::ftruncate(fd, 1 << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!made) {
            if (error) *error = image + ": " + std::strerror(errno);
            return false;
        }
        if (!adm({"--mode", "logicalunit", "--op", "new", "--tid", "1", "--lun", std::to_string(firstDisk_ + i), "-b",
                  image, "--device-type=disk"}))
            return false;
    }
    // Every initiator on this host may try; only the account's login gets in.
    return adm({"--op", "bind", "--mode", "target", "--tid", "1", "-I", "127.0.0.1"});
}

// One URL per drive, in LUN order.
std::vector<std::string> TgtLibrary::driveUrls() const
{
    std::vector<std::string> urls;
    for (int i = 0; i < drives_; ++i) urls.push_back(driveUrl(i));
    return urls;
}

// The login rides in the URL as user%secret, followed by the portal, the target name and the LUN.
std::string TgtLibrary::url(int lun) const
{
    return "iscsi://" + user_ + "%" + secret_ + "@127.0.0.1:" + std::to_string(port_) + "/" + iqn_ + "/" +
           std::to_string(lun);
}

std::string TgtLibrary::driveUrl(int index) const { return url(index + 1); }

std::string TgtLibrary::changerUrl() const
{
    // Empty when the library has no changer.
    if (!changer_) return {};
    return url(drives_ + 1);
}

std::string TgtLibrary::diskUrl(int index) const { return url(firstDisk_ + index); }

// The drive URLs, separated by spaces.
std::string TgtLibrary::reelDevices() const
{
    std::string s;
    for (const auto& u : driveUrls()) s += (s.empty() ? "" : " ") + u;
    return s;
}

// tgtd is asked to drop the target and exit, then gets 5 s before SIGKILL. pid_ and dir_ are
// cleared afterwards, so a second call does nothing.
void TgtLibrary::stop()
{
    if (pid_ > 0) {
        tgtadm({"--op", "delete", "--mode", "target", "--tid", "1", "--force"});
        tgtadm({"--op", "delete", "--mode", "system"});
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        bool reaped = false;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

// `from` and `to` are element addresses, not indexes.
bool TgtLibrary::moveMedium(int from, int to, std::string* error) const
{
    reel::OpenError oe;
    auto changer = reel::openTransport(changerUrl(), &oe);
    if (!changer) {
        if (error) *error = "cannot open the changer: " + oe.message;
        return false;
    }
    // The picker, source and destination addresses go big-endian into bytes 2-3, 4-5 and 6-7.
    std::uint8_t cdb[12] = {0xA5, 0};
    auto put16 = [](std::uint8_t* p, int v) {
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    };
    put16(cdb + 2, picker_);
    put16(cdb + 4, from);
    put16(cdb + 6, to);
    // A changer may report a unit attention first after set-up; try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const reel::CommandResult r = changer->execute(cdb, sizeof cdb, reel::Direction::None, nullptr, 0, 300000);
        if (r.good()) return true;
        // Sense key 6 is tried again, up to three tries in all; any other failure ends at once.
        // The message comes from the result's error text when the command never ran.
        if (!(r.checkCondition() && r.senseKey() == 6)) {
            if (error) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "MOVE MEDIUM %d -> %d failed: status %d, sense %x/%02x/%02x", from, to,
                              r.status, r.senseKey(), r.asc(), r.ascq());
                *error = r.executed ? buf : r.error;
            }
            return false;
        }
    }
    if (error) *error = "MOVE MEDIUM keeps reporting unit attention";
    return false;
}

// Loads the slot's tape, writes it with a rewind before and after, and unloads it to the slot even
// when the writing failed.
bool TgtLibrary::writeSlotTape(int slotIndex, int driveIndex, const std::vector<std::string>& items,
                               std::string* error) const
{
    if (!loadSlot(slotIndex, driveIndex, error)) return false;
    std::vector<std::string> args = {"--rewind"};
    args.insert(args.end(), items.begin(), items.end());
    args.push_back("--rewind");
    std::string out;
    bool ok = true;
    // The drive may still report the load as a unit attention: retry once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Up to three runs of tapewrite, stopping at the first success.
        ok = runTapewrite(driveUrl(driveIndex), args, &out) == 0;
        if (ok) break;
    }
    if (!ok && error) *error = "tapewrite failed: " + out;
    std::string unloadError;
    if (!unloadToSlot(driveIndex, slotIndex, &unloadError)) {
        // The unload error is reported only when tapewrite succeeded; otherwise tapewrite's error
        // is kept.
        if (error && ok) *error = unloadError;
        return false;
    }
    return ok;
}

// Destruction stops tgtd and removes the folder.
TgtLibrary::~TgtLibrary() { stop(); }

}  // namespace dravio::test
