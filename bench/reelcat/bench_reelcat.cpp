// Throughput of reelcat against a tgt virtual tape.
//
//   bench_reelcat [--mib N] [--rounds R]
//
// Starts a private tgtd, writes N MiB (default 1024) of 64 KiB records, a
// filemark, N MiB of 256 KiB records and a filemark to a virtual tape, then,
// for each record size, reads the file R times (default 2) three ways and
// keeps the best time of each:
//   - a minimal loop of READ(6) commands over the same transport (baseline);
//   - reelcat -b <size> > /dev/null (as the application runs it);
//   - reelcat -v -b <size> > /dev/null 2>&1, which senses the drive's mode
//     (MODE SENSE and REQUEST SENSE) before every block.
// Every read must end at the filemark (the baseline with all N MiB read),
// and one more read by reelcat, untimed, must deliver the file's records
// exactly as they were written.
// It prints MB/s, the ratio to the baseline and reelcat's CPU time per GiB
// with the share of one CPU that 400 MB/s would take at that cost.  When a
// read fails, no ratio is printed and the exit status is 1 (see Failures.h).
// Needs root (tgtd).
#include "Failures.h"
#include "TgtLibrary.h"
#include "Transport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool command(reel::Transport& t, std::vector<std::uint8_t> cdb, const char* what)
{
    const reel::CommandResult r = t.execute(cdb, reel::Direction::None, nullptr, 0, 1200000);
    if (!r.good()) std::fprintf(stderr, "%s failed (status %d, key %d)\n", what, r.status, r.senseKey());
    return r.good();
}

bool position(const std::string& url, int file)
{
    reel::OpenError oe;
    auto t = reel::openTransport(url, &oe);
    if (!t) return false;
    if (!command(*t, {0x01, 0, 0, 0, 0, 0}, "rewind")) return false;
    if (file > 0 && !command(*t, {0x11, 0x01, 0, 0, static_cast<std::uint8_t>(file), 0}, "space")) return false;
    return true;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    unsigned long long bytes = 0;
    int status = -1;
};

// The least a reader can do: READ(6) until the filemark.
Measure baseline(const std::string& url, std::size_t size)
{
    Measure m;
    reel::OpenError oe;
    auto t = reel::openTransport(url, &oe);
    if (!t) return m;
    std::vector<std::uint8_t> buf(size);
    const std::uint8_t cdb[6] = {0x08, 0, static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(size), 0};
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    for (;;) {
        const reel::CommandResult r = t->execute(cdb, 6, reel::Direction::FromDevice, buf.data(), size, 900000);
        if (!r.executed) break;
        if (r.status != 0) {
            m.status = r.asc() == 0 && r.ascq() == 1 ? 99 : r.senseKey();
            break;
        }
        m.bytes += r.transferred;
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    m.cpuSeconds = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    return m;
}

Measure runReelcat(const std::string& sizeWord, bool verbose)
{
    Measure m;
    std::vector<std::string> words = {DRAVIO_REELCAT};
    if (verbose) words.push_back("-v");
    words.push_back("-b");
    words.push_back(sizeWord);
    words.push_back("-f");
    words.push_back("ntape0");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    m.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// The byte at offset of a file of records written by writeFile.
std::uint8_t writtenByte(unsigned long long offset, std::size_t record)
{
    const std::size_t i = offset % record;
    return i == 0 ? static_cast<std::uint8_t>(offset / record) : static_cast<std::uint8_t>(i * 131 + 7);
}

// reelcat -b <size>, its output read here: empty when it delivered the
// file's records as writeFile wrote them and ended at the filemark;
// otherwise what went wrong.
std::string checkReelcat(const std::string& sizeWord, std::size_t record, unsigned long long total)
{
    std::string words[] = {DRAVIO_REELCAT, "-b", sizeWord, "-f", "ntape0"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    unsigned long long offset = 0, firstWrong = ~0ULL;
    std::vector<std::uint8_t> buf(1 << 20);
    for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) {
        for (ssize_t i = 0; i < n && firstWrong == ~0ULL; ++i)
            if (offset + i >= total || buf[i] != writtenByte(offset + i, record)) firstWrong = offset + i;
        offset += static_cast<unsigned long long>(n);
    }
    ::close(out[0]);
    if (rc != 0) return "reelcat did not start";
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 99) return "reelcat ended with status " + std::to_string(code) + ", not at the filemark (99)";
    if (offset != total) return "reelcat delivered " + std::to_string(offset) + " bytes of " + std::to_string(total);
    if (firstWrong != ~0ULL) return "reelcat delivered other bytes from offset " + std::to_string(firstWrong);
    return std::string();
}

bool writeFile(const std::string& url, std::size_t record, unsigned long long total)
{
    reel::OpenError oe;
    auto t = reel::openTransport(url, &oe);
    if (!t) {
        std::fprintf(stderr, "open: %s\n", oe.message.c_str());
        return false;
    }
    std::vector<std::uint8_t> buf(record);
    for (std::size_t i = 0; i < record; ++i) buf[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::uint8_t cdb[6] = {0x0A, 0, static_cast<std::uint8_t>(record >> 16), static_cast<std::uint8_t>(record >> 8),
                                 static_cast<std::uint8_t>(record), 0};
    for (unsigned long long done = 0; done < total; done += record) {
        buf[0] = static_cast<std::uint8_t>(done / record);
        const reel::CommandResult r = t->execute(cdb, 6, reel::Direction::ToDevice, buf.data(), record, 300000);
        if (!r.good()) {
            std::fprintf(stderr, "write failed at %llu (status %d key %d)\n", done, r.status, r.senseKey());
            return false;
        }
    }
    return command(*t, {0x10, 0, 0, 0, 1, 0}, "write filemark");
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long mib = 1024;
    int rounds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    }
    if (mib < 1 || rounds < 1) {
        std::fprintf(stderr, "--mib and --rounds take a number of at least 1\n");
        return 2;
    }
    dravio::test::TgtConfig cfg;
    cfg.tapeSizeMb = static_cast<int>(mib * 2 + 256);
    std::string error;
    auto lib = dravio::test::TgtLibrary::start(cfg, &error);
    if (!lib) {
        std::fprintf(stderr, "cannot start tgtd: %s\n", error.c_str());
        return 1;
    }
    ::setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    const std::string url = lib->driveUrl(0);
    const unsigned long long total = mib << 20;
    std::printf("writing %llu MiB at 64 KiB and %llu MiB at 256 KiB records ...\n", mib, mib);
    std::fflush(stdout);
    if (!position(url, 0) || !writeFile(url, 65536, total) || !writeFile(url, 262144, total)) {
        bench::Failures failed;
        failed.Add("the two files could not be written to the tape");
        return failed.End();
    }

    struct Case {
        const char* label;
        std::size_t size;
        const char* word;
        int file;
    } cases[] = {{"64 KiB", 65536, "64k", 0}, {"256 KiB", 262144, "256k", 1}};
    const char* names[3] = {"minimal READ loop", "reelcat", "reelcat -v (sense/blk)"};
    bench::Failures failed;
    Measure best[2][3];
    for (int ci = 0; ci < 2; ++ci) {
        const Case& c = cases[ci];
        for (int r = 0; r < rounds; ++r) {
            Measure m[3];
            const std::string round = std::string(c.label) + " records, round " + std::to_string(r + 1) + ", ";
            if (!failed.Check(position(url, c.file), round + "the tape could not be positioned")) break;
            m[0] = baseline(url, c.size);
            failed.Check(m[0].status == 99 && m[0].bytes == total,
                         round + names[0] + ": status " + std::to_string(m[0].status) + " after " +
                             std::to_string(m[0].bytes) + " bytes");
            if (!failed.Check(position(url, c.file), round + "the tape could not be positioned")) break;
            m[1] = runReelcat(c.word, false);
            if (!failed.Check(position(url, c.file), round + "the tape could not be positioned")) break;
            m[2] = runReelcat(c.word, true);
            for (int k = 1; k < 3; ++k)
                failed.Check(m[k].status == 99, round + names[k] + ": exit status " + std::to_string(m[k].status) +
                                                    ", not the filemark's (99)");
            for (int k = 0; k < 3; ++k)
                if (best[ci][k].seconds == 0 || m[k].seconds < best[ci][k].seconds) best[ci][k] = m[k];
        }
        if (position(url, c.file)) {
            const std::string wrong = checkReelcat(c.word, c.size, total);
            failed.Check(wrong.empty(), std::string(c.label) + " records, the untimed check: " + wrong);
        } else {
            failed.Add(std::string(c.label) + " records: the tape could not be positioned for the check");
        }
    }
    if (failed.Any()) return failed.End();
    std::printf("%-8s %-22s %10s %8s %12s %14s %s\n", "records", "reader", "MB/s", "ratio", "CPU s/GiB",
                "CPU @400MB/s", "exit");
    const double bytes = static_cast<double>(total);
    for (int ci = 0; ci < 2; ++ci) {
        for (int k = 0; k < 3; ++k) {
            const Measure& b = best[ci][k];
            const double mbps = bytes / b.seconds / 1e6;
            const double ratio = best[ci][0].seconds / b.seconds;
            const double cpuPerGiB = b.cpuSeconds / (bytes / (1 << 30));
            const double cpuAt400 = b.cpuSeconds / bytes * 400e6;
            std::printf("%-8s %-22s %10.1f %8.3f %12.3f %13.1f%% %d\n", cases[ci].label, names[k], mbps, ratio,
                        cpuPerGiB, cpuAt400 * 100, b.status);
        }
    }
    return 0;
}
