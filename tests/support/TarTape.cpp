/*
 * Makes TAR archives with bsdtar, or unreadable and damaged variants of them, and puts them on tgt
 * tapes. MakeTarArchive writes one file. TarTapeItems turns a list of archives into tapewrite
 * items. WriteTapeItems writes those items to a drive URL, and WriteSlotTapeItems writes them
 * through a library slot. WriteTarTape and WriteTarSlotTape chain the two steps. RunPipeline
 * starts each stage with SpawnDying and shares one capture pipe among them; ReadTarArchive uses it
 * to run reelcat into bsdtar.
 */
#include "TarTape.h"

#include "Spawn.h"
#include "TreeFixture.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace dravio::test {
namespace {

// lstat, so a dangling symbolic link also counts as a file that is there.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Factor 20 gives 10240 bytes, 256 gives 131072, and the largest accepted factor, 8192, gives
// 4194304.
int RecordBytes(int blockingFactor) { return blockingFactor * 512; }

::testing::AssertionResult MakeTarArchive(const TarArchive& archive, const std::string& file)
{
    // Computed before the range check but used only once the check has passed.
    const std::size_t record = static_cast<std::size_t>(RecordBytes(archive.blockingFactor));
    if (archive.blockingFactor < 1 || archive.blockingFactor > 8192)
        return ::testing::AssertionFailure() << "blocking factor out of range: " << archive.blockingFactor;
    // No bsdtar here: garbageRecords whole records of bytes generated from the archive's seed.
    if (archive.unreadable)
        return WriteFile(file, RandomBytes(record * static_cast<std::size_t>(archive.garbageRecords),
                                           0x7A6Bull ^ archive.seed));

    // "--" ends the options, so a member whose name starts with '-' is still taken as a member.
    std::vector<std::string> argv = {"bsdtar", "-b", std::to_string(archive.blockingFactor), "-cf", file,
                                     "-C",     archive.folder, "--"};
    argv.insert(argv.end(), archive.members.begin(), archive.members.end());
    std::string out;
    if (const int rc = runProgram(argv, &out); rc != 0)
        return ::testing::AssertionFailure() << "bsdtar -cf " << Printable(file) << " ended with " << rc << ": " << out;
    // bsdtar already writes whole records; make sure of it, since tgt cuts
    // a short last block that is longer than half the read size.
    std::string bytes = ReadFile(file);
    if (bytes.empty()) return ::testing::AssertionFailure() << "bsdtar wrote nothing to " << Printable(file);
    // Factor 20 and a 10752-byte file give rest 512, so 9728 zero bytes make it 20480, two whole
    // records.
    const std::size_t rest = bytes.size() % record;
    if (rest) bytes.append(record - rest, '\0');
    if (archive.damaged) {
        // The first header's size field (octal, at 124) gives where the
        // second header starts; its checksum field is at 148.
        const std::size_t size = std::stoull(bytes.substr(124, 12), nullptr, 8);
        // A first member of 1000 bytes takes its 512-byte header plus 1024 bytes of data, so the
        // second header starts at 1536. Its checksum at 1684 gets eight bytes that are not octal
        // digits.
        const std::size_t second = 512 + (size + 511) / 512 * 512;
        if (second + 512 > bytes.size())
            return ::testing::AssertionFailure() << Printable(file) << " has no second member to spoil";
        bytes.replace(second + 148, 8, "zzzzzzzz");
    }
    // The file is rewritten only when padding or spoiling changed it.
    if (rest || archive.damaged) return WriteFile(file, bytes);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TarTapeItems(const std::vector<TarArchive>& archives, const std::string& workFolder,
                                        std::vector<std::string>* items)
{
    // n runs on across the archives and skips names already there, so earlier tapes in the same
    // folder keep their files.
    int n = 1;
    for (const TarArchive& a : archives) {
        std::string file;
        do {
            file = workFolder + "/tape-" + std::to_string(n++) + ".tar";
        } while (Exists(file));
        if (auto made = MakeTarArchive(a, file); !made) return made;
        // Each archive gets its own block size, so archives with different factors can share one
        // tape.
        items->insert(items->end(), {"--block", std::to_string(RecordBytes(a.blockingFactor)), file, "--filemark"});
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WriteTapeItems(const std::string& driveUrl, const std::vector<std::string>& items)
{
    std::vector<std::string> args = {"--rewind"};
    args.insert(args.end(), items.begin(), items.end());
    args.push_back("--rewind");
    std::string out;
    int rc = -1;
    // At most three runs, stopping at the first success; `out` holds the output of the last run.
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) rc = runTapewrite(driveUrl, args, &out);
    if (rc != 0) return ::testing::AssertionFailure() << "tapewrite ended with " << rc << ": " << out;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WriteSlotTapeItems(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                              const std::vector<std::string>& items)
{
    std::string error;
    if (!lib.writeSlotTape(slotIndex, driveIndex, items, &error))
        return ::testing::AssertionFailure() << "writing the tape of slot index " << slotIndex << ": " << error;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WriteTarTape(const std::string& driveUrl, const std::vector<TarArchive>& archives,
                                        const std::string& workFolder)
{
    std::vector<std::string> items;
    if (auto made = TarTapeItems(archives, workFolder, &items); !made) return made;
    return WriteTapeItems(driveUrl, items);
}

::testing::AssertionResult WriteTarSlotTape(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                            const std::vector<TarArchive>& archives, const std::string& workFolder)
{
    std::vector<std::string> items;
    if (auto made = TarTapeItems(archives, workFolder, &items); !made) return made;
    return WriteSlotTapeItems(lib, slotIndex, driveIndex, items);
}

// EXPECT_TRUE records a tree that could not be made, but the loop goes on and still returns that
// archive.
std::vector<TarArchive> HostileArchives(const std::string& folder, const std::vector<int>& factors, unsigned seed,
                                        std::size_t bigBytes, const std::string& prefix)
{
    std::vector<TarArchive> archives;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const std::string name = prefix + std::to_string(i + 1);
        TreeSpec spec;
        // Archive i+1 gets seed + i: with seed 1, archive-1 gets 1 and archive-3 gets 3.
        spec.seed = seed + static_cast<unsigned>(i);
        spec.bigBytes = bigBytes;
        EXPECT_TRUE(MakeTree(folder + "/" + name, spec));
        TarArchive a;
        a.folder = folder;
        a.members = {name};
        a.blockingFactor = factors[i];
        archives.push_back(a);
    }
    return archives;
}

PipelineResult RunPipeline(const std::vector<std::vector<std::string>>& stages)
{
    PipelineResult result;
    // Every status starts at -1, which stays for any stage that never started.
    result.statuses.assign(stages.size(), -1);
    int capture[2];
    // With no stages, or no capture pipe, nothing runs and the result is returned as it is.
    if (stages.empty() || ::pipe2(capture, O_CLOEXEC) != 0) return result;
    std::vector<pid_t> pids(stages.size(), -1);
    // Each iteration hands the next stage this read end and closes the parent's copy once the
    // stage has started.
    int input = -1;  // read end of the previous stage's pipe
    for (std::size_t i = 0; i < stages.size(); ++i) {
        int next[2] = {-1, -1};
        const bool last = i + 1 == stages.size();
        // A pipe that cannot be made stops the loop: the later stages never start, and their
        // statuses stay -1.
        if (!last && ::pipe2(next, O_CLOEXEC) != 0) break;
        SpawnFiles files;
        files.in = input;
        files.out = last ? capture[1] : next[1];
        // Every stage writes its standard error into the same capture pipe as the last stage's
        // output.
        files.err = capture[1];
        pids[i] = SpawnDying(stages[i], files);
        // The parent drops its copies of the pipe ends at once. A write end still held here would
        // keep the next stage from ever seeing end of input.
        if (input >= 0) ::close(input);
        if (!last) ::close(next[1]);
        input = next[0];
    }
    if (input >= 0) ::close(input);
    ::close(capture[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(capture[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(capture[0]);
    // Reaping comes after draining, so a stage blocked on a full capture pipe is never waited for
    // while it is still blocked.
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (pids[i] < 0) continue;
        int status = 0;
        while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {}
        // A killed stage reads as 128 + signal; SIGKILL gives 137.
        result.statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return result;
}

PipelineResult ReadTarArchive(const std::string& reelcat, const std::string& device, int recordBytes,
                              const std::string& folder)
{
    std::error_code ec;
    // Errors are ignored here: a missing folder shows up in bsdtar's own message in the output.
    std::filesystem::create_directories(folder, ec);
    return RunPipeline({{reelcat, "-b", std::to_string(recordBytes), "-f", device}, {"bsdtar", "-xf", "-", "-C", folder}});
}

}  // namespace dravio::test
