// The qva stand-in over pipes: the copy pipeline's create and extract runs,
// the options of an extract run and hostile archives.
#include "Child.h"
#include "QvaArchive.h"
#include "QvaTape.h"
#include "Trees.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace qvatest;

namespace {

// Path of the qva binary under test; every shell line passes it through shellQuote, because it may
// contain characters the shell would split or expand.
const std::string kQva = QVA_BIN;

// Splits a line at each bar with no escaping and keeps empty fields: "VL:|1|" gives {"VL:", "1",
// ""} and an empty line gives {""}.
std::vector<std::string> fieldsOf(const std::string &line)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t bar = line.find('|', pos);
        // When no bar is left, bar is npos, so bar - pos is huge and substr takes the rest of the
        // line.
        out.push_back(line.substr(pos, bar - pos));
        if (bar == std::string::npos)
            return out;
        pos = bar + 1;
    }
}

// Keeps the lines that start with prefix; rfind at position 0 only matches there. Output holds
// standard output and error together, so lines from both are searched.
std::vector<std::string> linesOf(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    }
    return out;
}

// Each test gets a fresh temporary folder holding empty src and dst folders, all removed when the
// fixture is destroyed.
class QvaPipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path means mkdtemp failed; the fatal failure stops the test before any folder
        // is made relative to the current one.
        ASSERT_FALSE(temp.path.empty());
        src = work / "src";
        dst = work / "dst";
        fs::create_directories(src);
        fs::create_directories(dst);
    }

    // An archive of src made by the create run, in a file.
    fs::path createArchive(const std::string &bufsize = "64k")
    {
        // The run starts in src and archives "./", so stored paths begin with "./". Standard
        // output goes to the file, so r.out holds only the messages.
        const fs::path arc = work / "src.qva";
        const Result r = shell(shellQuote(kQva) + " -cf - -b " + bufsize + " ./ > " + shellQuote(arc.string()),
                            src.string());
        EXPECT_EQ(r.code, 0) << r.out;
        return arc;
    }
    Result extract(const std::string &options, const fs::path &archive, const fs::path &into)
    {
        // The archive comes in on standard input. Options are pasted in unquoted, so callers quote
        // any paths inside them themselves.
        return shell(shellQuote(kQva) + " " + options + " < " + shellQuote(archive.string()), into.string());
    }
    // Builds a one-volume archive through fill; with no volume it writes an empty file so the test
    // still runs and reports why.
    fs::path crafted(const std::function<bool(qva::ArchiveWriter &)> &fill, const std::string &name = "crafted")
    {
        dravio::test::QvaArchiveSpec spec;
        spec.archiveId = name;
        std::string why;
        const auto volumes = dravio::test::makeQvaVolumesWith(spec, fill, work.string(), &why);
        EXPECT_EQ(volumes.size(), 1u) << why;
        const fs::path arc = work / (name + ".qva");
        writeFile(arc, volumes.empty() ? std::string() : volumes[0].bytes());
        return arc;
    }

    // temp is declared before work, so its folder exists by the time work copies its path;
    // reordering these members would leave work empty.
    TempFolder temp{"qva-pipes"};
    const fs::path work = temp.path;
    fs::path src, dst;
};

// A file entry without data; callers pass the bytes to addEntry separately, and size must match
// their length.
qva::Entry fileEntry(const std::string &path, std::size_t size)
{
    qva::Entry e;
    e.type = 'F';
    e.path = path;
    e.size = size;
    return e;
}

}  // namespace

// The disk copy's command line: every file arrives byte for byte, hostile
// names do nothing in the shell, and the create run's lines carry what the
// copy runners read.
TEST_F(QvaPipes, CopyPipelineCopiesTheTreeByteForByte)
{
    makeHostileTree(src);
    // The same command line as the disk copy: a create run with many v's piped into an extract run
    // with -ua, each in its own folder.
    const Result r = shell("cd " + shellQuote(src.string()) + " ; " + shellQuote(kQva) +
                        " -cvvvvvvvvvvjf - -b 2048k \"./\" | ( cd " + shellQuote(dst.string()) + " ; " +
                        shellQuote(kQva) + " -xf - -b 2048k -ua )");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(treeDifferences(treeOf(src), treeOf(dst)), "");
    EXPECT_FALSE(fs::exists(src / "pwned") || fs::exists(dst / "pwned") || fs::exists("/pwned"));

    // The create run writes one VL: line for every item, folders and the link included, as the
    // size check below requires.
    const auto files = linesOf(r.out, "VL:");
    std::uint64_t total = 0;
    int fileCount = 0;
    // fileCount counts everything but folders, links included; total adds file sizes, with the
    // "f:" prefix taken off each value.
    for (const auto &[path, what] : treeOf(src)) {
        if (what[0] != 'd')
            ++fileCount;
        if (what[0] == 'f')
            total += what.size() - 2;
    }
    ASSERT_EQ(static_cast<int>(files.size()), static_cast<int>(treeOf(src).size())) << r.out;
    bool sawBig = false;
    for (const std::string &line : files) {
        const auto f = fieldsOf(line);
        // Field 3 is the size in hexadecimal and field 16 the path.
        ASSERT_EQ(f.size(), 17u) << line;
        EXPECT_EQ(f[0], "VL:");
        if (f[16] == "./sub/big.bin") {
            sawBig = true;
            EXPECT_EQ(std::stoull(f[3], nullptr, 16), fs::file_size(src / "sub" / "big.bin"));
        }
    }
    EXPECT_TRUE(sawBig);
    // The last VL: line's field 1 is the running total in whole kilobytes, in hexadecimal and
    // rounded down.
    EXPECT_EQ(std::stoull(fieldsOf(files.back())[1], nullptr, 16), total / 1024);
    // The name with a line feed and the one with a bar stay one field.
    EXPECT_NE(r.out.find("|./line\\012break.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("|./pipe\\174bar\\134back.txt\n"), std::string::npos) << r.out;

    EXPECT_FALSE(linesOf(r.out, "P:").empty());
    // 3145745 is makeHostileTree's default bigSize, 3 * 1048576 + 17.
    EXPECT_EQ(linesOf(r.out, "P:").back(), "P:100:3145745/3145745");
    EXPECT_NE(r.out.find(qva::kSummaryMarker), std::string::npos);
    EXPECT_NE(r.out.find("Files written: " + std::to_string(fileCount) + "\n"), std::string::npos) << r.out;
    // The summary rounds kilobytes up: a total of 1025 bytes reads as 2KB.
    EXPECT_NE(r.out.find("(" + std::to_string((total + 1023) / 1024) + "KB) written"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("qva: [W"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("qva: [E"), std::string::npos) << r.out;
}

// Without -ua an existing file is kept with W201 and the other files are still written; with -ua
// the whole tree matches the source.
TEST_F(QvaPipes, ExistingFilesAreReplacedOnlyWithUa)
{
    makeHostileTree(src);
    const fs::path arc = createArchive();
    writeFile(dst / "plain.txt", "older");
    writeFile(dst / "sub" / "big.bin", "older");

    Result r = extract("-xvf - -b 64k", arc, dst);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("qva: [W201] warning - file exists, not overwritten: ./plain.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("qva: [W201] warning - file exists, not overwritten: ./sub/big.bin\n"), std::string::npos);
    EXPECT_NE(r.out.find("Files kept: 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dst / "plain.txt"), "older");
    EXPECT_EQ(readFile(dst / "sub" / "big.bin"), "older");
    EXPECT_EQ(readFile(dst / "with blank.txt"), "blank\n");

    r = extract("-xvf - -b 64k -ua", arc, dst);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("[W201]"), std::string::npos) << r.out;
    EXPECT_EQ(treeDifferences(treeOf(src), treeOf(dst)), "");

    // A folder where the archive has a file is never replaced.
    const fs::path other = work / "other";
    // A non-empty folder takes the place of a file in the archive; the run exits 1 but still
    // extracts the other files.
    fs::create_directories(other / "plain.txt" / "inside");
    r = extract("-xf - -b 64k -ua", arc, other);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("qva: [E304] error - cannot write ./plain.txt: a folder has its name\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_directory(other / "plain.txt" / "inside"));
    EXPECT_EQ(readFile(other / "with blank.txt"), "blank\n");
}

// The QVA ingest's options: the translate file maps the stored "/Volumes/"
// paths into the current folder, and named content picks what is extracted.
TEST_F(QvaPipes, TranslateFileAndNamedContent)
{
    makeHostileTree(src);
    dravio::test::QvaArchiveSpec spec;
    spec.source = src.string();
    // Every stored path starts with "/Volumes/Media" instead of "./".
    spec.stored = "/Volumes/Media";
    std::string why;
    const auto volumes = dravio::test::makeQvaVolumes(spec, work.string(), &why);
    ASSERT_EQ(volumes.size(), 1u) << why;
    const fs::path arc = work / "media.qva";
    writeFile(arc, volumes[0].bytes());
    const fs::path tr = work / "translate.123456";
    // Maps the "/Volumes/" prefix to "./", so stored paths land under ./Media in the current
    // folder.
    writeFile(tr, "/Volumes/    ./\n");

    const std::string options = "-xvvvvvvvvvjf - -QV -b 65536 -PA -T " + shellQuote(tr.string());
    // Names select a folder with everything below it and a single file, with or without "./". An
    // unknown name gets W203; an empty name is ignored.
    Result r = extract(options + " \"Media/sub\" \"./Media/with blank.txt\" \"Media/missing\" \"\"", arc, dst);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(treeOf(dst), (std::map<std::string, std::string>{
                               {"Media", "d"},
                               {"Media/sub", "d"},
                               {"Media/sub/big.bin", "f:" + readFile(src / "sub" / "big.bin")},
                               {"Media/with blank.txt", "f:blank\n"},
                           }));
    EXPECT_NE(r.out.find("qva: [W203] warning - not found in the archive: Media/missing\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[W203] warning - not found in the archive: \n"), std::string::npos) << r.out;
    // The extract file line: the size in decimal in field 4, the path in 6.
    const auto big = fieldsOf(linesOf(r.out, "VL:|1|F|3145745|")[0]);
    ASSERT_EQ(big.size(), 6u);
    EXPECT_EQ(big[5], "./Media/sub/big.bin");

    // Without names the whole tree is extracted, and Media then matches the source exactly.
    r = extract(options, arc, dst);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(treeDifferences(treeOf(src), treeOf(dst / "Media")), "");

    // Without the translation every stored path is absolute and refused.
    const fs::path bare = work / "bare";
    fs::create_directories(bare);
    // Without -T every path is absolute, so each gets W202, the exit code stays 0 and nothing is
    // written.
    r = extract("-xvf - -b 65536", arc, bare);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("qva: [W202] warning - unsafe path, not extracted: /Volumes/Media/plain.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(bare));
}

TEST_F(QvaPipes, NothingIsWrittenOutsideTheCurrentFolder)
{
    const fs::path outside = work / "outside";
    fs::create_directories(outside);
    const std::string absolute = (work / "absolute.txt").string();
    // Each entry tries a different way out of the current folder: parent steps, an absolute path,
    // an embedded NUL, a climb through a subfolder, and a link to outside followed by a file
    // through it. ok.txt checks that extraction goes on after each refusal.
    const fs::path arc = crafted([&](qva::ArchiveWriter &w) {
        qva::Entry link;
        link.type = 'L';
        link.path = "./link";
        link.link = outside.string();
        // The length 11 keeps the NUL in the name; the warning shows it as \000.
        return w.addEntry(fileEntry("../escape.txt", 3), "bad") && w.addEntry(fileEntry(absolute, 3), "bad") &&
               w.addEntry(fileEntry(std::string("..\0/nul.txt", 11), 3), "bad") &&
               w.addEntry(fileEntry("./a/../../up.txt", 3), "bad") && w.addEntry(link) &&
               w.addEntry(fileEntry("./link/through.txt", 3), "bad") && w.addEntry(fileEntry("./ok.txt", 2), "ok");
    });
    const Result r = extract("-xvf - -b 65536 -ua", arc, dst);
    // The exit code 1 comes from the E304 for the file through the link; W202 warnings alone end
    // with 0.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(fs::exists(work / "escape.txt"));
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_FALSE(fs::exists(work / "up.txt"));
    EXPECT_FALSE(fs::exists(work / "nul.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(readFile(dst / "ok.txt"), "ok");
    // The link itself is made as stored, but nothing is written through it.
    EXPECT_EQ(fs::read_symlink(dst / "link"), outside);
    for (const std::string &path :
         {std::string("../escape.txt"), absolute, std::string("..\\000/nul.txt"), std::string("./a/../../up.txt")})
        EXPECT_NE(r.out.find("qva: [W202] warning - unsafe path, not extracted: " + path + "\n"), std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("qva: [E304] error - cannot make the folder of ./link/through.txt: link is a link or not "
                         "a folder\n"),
              std::string::npos)
        << r.out;
}

TEST_F(QvaPipes, BrokenArchivesAreReportedAsSuch)
{
    makeHostileTree(src);
    const std::string whole = readFile(createArchive());
    std::string damaged = whole;
    damaged[qva::kHeaderSize] = 'X';  // the first entry's magic
    // Each case gives the input bytes, the exit code expected and a line the output must contain.
    const struct {
        const char *name;
        std::string bytes;
        int code;
        const char *line;
    } cases[] = {
        {"no input", "", 4, "qva: [W004] warning - archive read error - end of data (no input)\n"},
        {"not an archive", std::string(5000, 'z'), 5, "qva: [W130] warning - not a qva archive\n"},
        {"header without END", "QVAHDR1\narchive_id=x\n", 5, "qva: [W039] warning - archive header damaged\n"},
        {"cut short", whole.substr(0, whole.size() / 2), 1,
         "qva: [E303] error - archive cut short: its data ends before its end\n"},
        {"damaged entry", damaged, 1, "qva: [E303] error - archive damaged: no entry at byte 0 of its data\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path arc = work / "broken.qva";
        writeFile(arc, c.bytes);
        const fs::path into = work / "into";
        // Removing and remaking the folder starts each case empty, so partFiles and the big.bin
        // check only see what this run left behind.
        fs::remove_all(into);
        fs::create_directories(into);
        const Result r = extract("-xvvf - -b 64k", arc, into);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(partFiles(into), 0);
        EXPECT_FALSE(fs::exists(into / "sub" / "big.bin"));
    }
}

TEST_F(QvaPipes, HeaderListingOfACreatedArchive)
{
    writeFile(src / "a.txt", "a");
    const fs::path arc = createArchive("128k");
    // -g lists the archive header; the run does not extract into work.
    Result r = extract("-gf -", arc, work);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("archive_id: QVA-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nvolume: 1\nlabel: src\ncreated: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nbufsize: 131072\n"), std::string::npos) << r.out;
    r = extract("-gBf -", arc, work);
    EXPECT_EQ(r.code, 0) << r.out;
    // With one one-byte file the archive is its header plus a single 128k block, 128 * 1024 =
    // 131072 bytes.
    EXPECT_EQ(fs::file_size(arc), qva::kHeaderSize + 131072);
}

TEST_F(QvaPipes, UnsupportedCommandLinesAreRefused)
{
    // Each line has exactly one fault, noted beside it, and each must end with exit code 2 and the
    // same message.
    const std::vector<std::vector<std::string>> lines = {
        {"-xf", "-"},                                 // no -b
        {"-xzf", "-", "-b", "64k"},                   // unknown letter
        {"-xcf", "-", "-b", "64k"},                   // two modes
        {"-cf", "ntape0", "-b", "64k", "."},          // create to a tape
        {"-cf", "-", "-b", "64k"},                    // nothing to archive
        {"-xf", "-", "-b", "64k", "-bogus"},          // unknown option
        {"-xf", "-", "-b", "0"},                      // no buffer
        {"-cf", "-", "-b", "64k", "-ua", "."},        // an extract option
    };
    for (const auto &words : lines) {
        // Run without a shell, so each word reaches qva as it is.
        std::vector<std::string> argv = {kQva};
        argv.insert(argv.end(), words.begin(), words.end());
        const Result r = run(argv, work.string());
        EXPECT_EQ(r.code, 2) << words[0] << " " << r.out;
        EXPECT_NE(r.out.find("qva: unsupported command line"), std::string::npos) << r.out;
    }
}

TEST_F(QvaPipes, RunsThatCannotStartSayWhy)
{
    writeFile(src / "a.txt", "a");
    const fs::path arc = createArchive();
    Result r = extract("-xvf - -b 64k -T " + shellQuote((work / "missing").string()), arc, dst);
    EXPECT_EQ(r.code, 1) << r.out;
    // rfind at position 0 checks that the E310 line opens the output, so nothing runs before the
    // translate file is read.
    EXPECT_EQ(r.out.rfind("qva: [E310] error - cannot read the translate file " + (work / "missing").string(), 0), 0u)
        << r.out;
    EXPECT_TRUE(fs::is_empty(dst));

    // An empty REEL_DEVICES is set only around this run, so ntape0 names no drive.
    setenv("REEL_DEVICES", "", 1);
    r = run({kQva, "-xvf", "ntape0", "-b", "64k"}, dst.string());
    unsetenv("REEL_DEVICES");
    EXPECT_EQ(r.code, 1) << r.out;
    // The whole output must be this one line.
    EXPECT_EQ(r.out, "qva: [E301] error - cannot open ntape0: no tape drive ntape0\n");
}
