// The qva stand-in against tgt's virtual tape drives: archives written by
// the test tape writer are extracted through the SCSI transport, one after
// another on one tape, and across two tapes of a library with the tape
// change prompts answered, refused and interrupted.
#include "Child.h"
#include "QvaArchive.h"
#include "QvaTape.h"
#include "TgtLibrary.h"
#include "Trees.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qvatest;

namespace {

const std::string kQva = QVA_BIN;
const std::string kReelcmd = REELCMD_BIN;

class QvaTapeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        writeFile(translate, "/Volumes/    ./\n");
    }
    void TearDown() override { unsetenv("REEL_DEVICES"); }

    void useLibrary(std::unique_ptr<dravio::test::TgtLibrary> started)
    {
        lib = std::move(started);
        setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    }

    std::vector<dravio::test::QvaVolume> archive(const std::string &id, const fs::path &tree, std::size_t bufsize,
                                                 std::size_t recordsPerVolume = 0)
    {
        dravio::test::QvaArchiveSpec spec;
        spec.source = tree.string();
        spec.stored = "/Volumes/" + id;
        spec.archiveId = id;
        spec.bufsize = bufsize;
        spec.recordsPerVolume = recordsPerVolume;
        std::string why;
        auto volumes = dravio::test::makeQvaVolumes(spec, work.string(), &why);
        EXPECT_FALSE(volumes.empty()) << why;
        return volumes;
    }

    fs::path folder(const std::string &name)
    {
        fs::create_directories(work / name);
        return work / name;
    }

    // The QVA ingest's archiver command line, as the runners run it.
    std::vector<std::string> ingestLine(std::size_t bufsize, bool overwrite = false)
    {
        std::vector<std::string> argv = {kQva, "-xvvvvvvvvvjf", "ntape0", "-QV", "-b", std::to_string(bufsize), "-PA"};
        if (overwrite)
            argv.push_back("-ua");
        argv.push_back("-T");
        argv.push_back(translate.string());
        return argv;
    }

    TempFolder temp{"qva-tape"};
    const fs::path work = temp.path;
    const fs::path translate = work / "translate.000001";
    std::unique_ptr<dravio::test::TgtLibrary> lib;
};

}  // namespace

TEST_F(QvaTapeTest, OneArchiveIsExtractedByteForByteAndTheTapeEndsAfterIt)
{
    dravio::test::TgtConfig cfg;
    DRAVIO_TGT_OR_SKIP(started, cfg);
    useLibrary(std::move(started));
    const fs::path tree = work / "tree";
    makeHostileTree(tree);
    std::string why;
    ASSERT_TRUE(dravio::test::writeDriveTape(lib->driveUrl(0), dravio::test::qvaTapeItems(archive("Media", tree, 65536)),
                                             &why))
        << why;

    // The header as the application reads it: the block at the position.
    const Result header = shell(shellQuote(kReelcmd) + " -f ntape0 header | " + shellQuote(kQva) + " -gf -");
    EXPECT_EQ(header.out, "archive_id: Media\nvolume: 1\nlabel: Test archive\ncreated: 2026-01-02 03:04:05\n"
                          "bufsize: 65536\n");
    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "rewind"}, "/").code, 0);

    const fs::path into = folder("into");
    Result r = run(ingestLine(65536), into.string());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(treeDifferences(treeOf(tree), treeOf(into / "Media")), "");
    EXPECT_NE(r.out.find("\nVL:|1|F|3145745|0644|./Media/sub/big.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nP:100:3145745/3145745\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(qva::kSummaryMarker) + "\nArchive: Media, volumes read: 1\n"), std::string::npos)
        << r.out;

    // The tape stands before the archive's filemark; past it nothing follows.
    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "fsf"}, "/").code, 0);
    r = run(ingestLine(65536), into.string());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("qva: [W004] warning - archive read error - end of data (the end of the recorded data)\n"),
              std::string::npos)
        << r.out;
    // Read with a buffer smaller than the archive's records.
    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "rewind"}, "/").code, 0);
    const fs::path small = folder("small");
    r = run({kQva, "-xf", "ntape0", "-b", "32k", "-T", translate.string()}, small.string());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("is longer than the buffer size 32768 (-b)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("qva: [E307] error - a record ", 0), 0u) << r.out;
}

TEST_F(QvaTapeTest, ThreeArchivesOnOneTapeFollowEachOther)
{
    dravio::test::TgtConfig cfg;
    DRAVIO_TGT_OR_SKIP(started, cfg);
    useLibrary(std::move(started));
    const std::size_t sizes[3] = {65536, 131072, 32768};
    std::vector<std::string> items;
    for (int i = 0; i < 3; ++i) {
        const fs::path tree = work / ("tree" + std::to_string(i));
        writeFile(tree / "only.bin", randomBytes(100000 + 7 * i, 40 + i));
        writeFile(tree / "n" / ("part " + std::to_string(i)), std::string(i, 'x'));
        const auto more = dravio::test::qvaTapeItems(archive("ARC" + std::to_string(i), tree, sizes[i]));
        items.insert(items.end(), more.begin(), more.end());
    }
    std::string why;
    ASSERT_TRUE(dravio::test::writeDriveTape(lib->driveUrl(0), items, &why)) << why;

    const fs::path into = folder("into");
    for (int i = 0; i < 3; ++i) {
        const Result r = run({kQva, "-xf", "ntape0", "-b", std::to_string(sizes[i]), "-T", translate.string()},
                          into.string());
        EXPECT_EQ(r.code, 0) << i << r.out;
        EXPECT_EQ(r.out, "") << i;
        const std::string id = "ARC" + std::to_string(i);
        EXPECT_EQ(treeDifferences(treeOf(work / ("tree" + std::to_string(i))), treeOf(into / id)), "") << id;
        // As the runners do after every archive.
        EXPECT_EQ(run({kReelcmd, "-f", "ntape0", "fsf"}, "/").code, 0);
    }
    const Result end = run({kQva, "-xf", "ntape0", "-b", "64k"}, into.string());
    EXPECT_EQ(end.code, 4) << end.out;
}

// An archive over two tapes of a library, and a second archive after it on
// the second tape.
class QvaSpanTest : public QvaTapeTest {
protected:
    void SetUp() override
    {
        QvaTapeTest::SetUp();
        dravio::test::TgtConfig cfg;
        cfg.changer = true;
        cfg.drives = 1;
        cfg.slots = 2;
        cfg.slotTapes = {"SPAN01", "SPAN02"};
        DRAVIO_TGT_OR_SKIP(started, cfg);
        useLibrary(std::move(started));

        tree = work / "tree";
        makeHostileTree(tree);
        second = work / "second";
        writeFile(second / "after.txt", "after the span\n");
        // About 49 records: the first tape ends inside sub/big.bin.
        const auto span = archive("Span", tree, 65536, 25);
        ASSERT_EQ(span.size(), 2u);
        auto items2 = span[1].tapewriteItems();
        const auto more = dravio::test::qvaTapeItems(archive("After", second, 65536));
        items2.insert(items2.end(), more.begin(), more.end());
        std::string why;
        ASSERT_TRUE(lib->writeSlotTape(0, 0, span[0].tapewriteItems(), &why)) << why;
        ASSERT_TRUE(lib->writeSlotTape(1, 0, items2, &why)) << why;
        ASSERT_TRUE(lib->loadSlot(0, 0, &why)) << why;
        into = folder("into");
    }

    void changeTapes()
    {
        std::string why;
        ASSERT_TRUE(lib->unloadToSlot(0, 0, &why)) << why;
        ASSERT_TRUE(lib->loadSlot(1, 0, &why)) << why;
    }

    // Nothing of the file the first tape ends in, and no partial file.
    void expectCutBeforeBigFile()
    {
        EXPECT_EQ(readFile(into / "Span" / "plain.txt"), "plain text\n");
        EXPECT_FALSE(fs::exists(into / "Span" / "sub" / "big.bin"));
        EXPECT_FALSE(fs::exists(into / "Span" / "with blank.txt"));
        EXPECT_EQ(partFiles(into), 0);
    }

    fs::path tree, second, into;
};

TEST_F(QvaSpanTest, TapeChangeAnsweredGoesOnWithTheNextTape)
{
    Child qva(ingestLine(65536), into.string());
    ASSERT_TRUE(qva.waitFor("or enter Q to quit\n")) << qva.output;
    EXPECT_NE(qva.output.find("qva: [Q120] end of volume 1 of archive Span: insert volume 2 and press RETURN to go "
                              "on, or enter Q to quit\n"),
              std::string::npos)
        << qva.output;
    // The archiver lets go of the drive while it waits, so that the tape
    // can be ejected and tested.
    EXPECT_EQ(run({kReelcmd, "-f", "ntape0", "tell"}, "/").code, 0);

    // Answered before the tape was changed: the drive still holds the
    // first tape, at its end.
    std::size_t mark = qva.output.size();
    qva.write("\n");
    ASSERT_TRUE(qva.waitFor("or enter Q to quit\n", mark)) << qva.output;
    EXPECT_NE(qva.output.find("qva: [A121] no archive on the tape in the drive (the end of the recorded data): "
                              "insert volume 2 of archive Span and press RETURN to go on, or enter Q to quit\n",
                              mark),
              std::string::npos)
        << qva.output.substr(mark);

    changeTapes();
    qva.write("\n");
    ASSERT_EQ(qva.finish(), 0) << qva.output;
    EXPECT_EQ(treeDifferences(treeOf(tree), treeOf(into / "Span")), "");
    EXPECT_NE(qva.output.find("Archive: Span, volumes read: 2\n"), std::string::npos) << qva.output;

    // One filemark further on the second tape the next archive follows.
    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "fsf"}, "/").code, 0);
    const Result next = run(ingestLine(65536), into.string());
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_EQ(readFile(into / "After" / "after.txt"), "after the span\n");
}

TEST_F(QvaSpanTest, QuitAtTheTapeChangeStopsTheRun)
{
    Child qva(ingestLine(65536), into.string());
    ASSERT_TRUE(qva.waitFor("or enter Q to quit\n")) << qva.output;
    qva.write("Q\n");
    EXPECT_EQ(qva.finish(), 3) << qva.output;
    EXPECT_NE(qva.output.find("qva: [E306] error - stopped at the tape change: volume 2 of archive Span was not "
                              "read\n"),
              std::string::npos)
        << qva.output;
    EXPECT_NE(qva.output.find(qva::kSummaryMarker), std::string::npos);
    expectCutBeforeBigFile();
}

// In the application the archiver runs in a terminal: character 3 is an
// interrupt, and the run ends at once without a partial file.
TEST_F(QvaSpanTest, InterruptAtTheTapeChangeEndsTheRun)
{
    Child qva(ingestLine(65536), into.string(), Child::Input::Terminal);
    ASSERT_TRUE(qva.waitFor("or enter Q to quit")) << qva.output;
    qva.write("\x03");
    EXPECT_EQ(qva.finish(), 128 + SIGINT) << qva.output;
    expectCutBeforeBigFile();
}

// A tape that holds a later volume of an archive is read only with -QV,
// from the first file that begins on it.
TEST_F(QvaSpanTest, ALaterVolumeIsReadOnlyWithQV)
{
    changeTapes();
    Result r = run({kQva, "-xvf", "ntape0", "-b", "65536", "-T", translate.string()}, into.string());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("qva: [E308] error - this is volume 2 of archive Span, not its first; -QV reads it\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(into));
    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "fsf"}, "/").code, 0);
    r = run(ingestLine(65536), into.string());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(readFile(into / "After" / "after.txt"), "after the span\n");

    ASSERT_EQ(run({kReelcmd, "-f", "ntape0", "rewind"}, "/").code, 0);
    r = run(ingestLine(65536), into.string());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(readFile(into / "Span" / "with blank.txt"), "blank\n");
    EXPECT_FALSE(fs::exists(into / "Span" / "sub" / "big.bin"));
    EXPECT_EQ(partFiles(into), 0);
    EXPECT_NE(r.out.find("Archive: Span, volumes read: 1\nFiles written: 1\n"), std::string::npos) << r.out;
}
