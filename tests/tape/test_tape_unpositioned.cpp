// A drive that reports block 0 wherever its tape stands (tgt's virtual
// drives do): the step to the next archive cannot probe by position, and
// the header read must come back to the archive's start without rewinding
// to the first archive.  Scripted reelcmd feeding the qva stand-in.
#include "TapeFixture.h"

class UnpositionedDriveTest : public TapeFixture {
protected:
    void SetUp() override
    {
        TapeFixture::SetUp();
        Globals::qvabin = QVA_BIN;
        // tell always answers block 0; bsf exits with the code in the file "bsf".
        ReelCmd("case \"$*\" in\n"
                "*header) printf 'QVAHDR1\\narchive_id=ARC-2\\nvolume=1\\nbufsize=65536\\nEND\\n'; exit 0;;\n"
                "*tell) echo \"At block 0\"; exit 0;;\n"
                "*bsf) exit $(cat \"$D/bsf\" 2>/dev/null || echo 0);;\n"
                "esac; exit 0");
    }
    void Clear() { QFile::remove(tmp.filePath("reelcmd.calls")); }
};

// Past a filemark the drive says block 0: the next archive is not probed
// (its header read decides), and that header read goes back over the
// filemark and forward again instead of rewinding to the first archive.
TEST_F(UnpositionedDriveTest, NextArchiveAndItsHeaderWithoutPositions)
{
    EXPECT_TRUE(TapeControl::NextSet(nullptr, "ntape0"));
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 fsf", "-f ntape0 tell"}));
    EXPECT_TRUE(Log().contains("TapeControl.NextSet: the drive reports block 0 behind a filemark"));

    Clear();
    EXPECT_TRUE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    EXPECT_EQ(Globals::curID, "ARC-2");
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 setblk 0", "-f ntape0 tell", "-f ntape0 header",
                                             "-f ntape0 bsf", "-f ntape0 fsf"}));

    // The note is used once: the next header read at block 0 rewinds.
    Clear();
    EXPECT_TRUE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    EXPECT_EQ(Calls("reelcmd").last(), "-f ntape0 rewind");
}

// Any other move of the tape, or another drive, makes block 0 the tape's
// start again; a tape that cannot be taken back is no archive to read.
TEST_F(UnpositionedDriveTest, TheNoteLastsOnlyUntilTheTapeMovesOtherwise)
{
    struct Case {
        const char *between;
        std::function<void()> move;
        const char *device;
    };
    const Case cases[] = {
        {"rewind", [] { TapeControl::Rewind("ntape0", false); }, "ntape0"},
        {"seek", [] { TapeControl::Seek("ntape0", "3", false); }, "ntape0"},
        {"eject", [] { TapeControl::Eject("ntape0", false); }, "ntape0"},
        {"other drive", [] {}, "ntape1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.between);
        ASSERT_TRUE(TapeControl::NextSet(nullptr, "ntape0"));
        c.move();
        Clear();
        EXPECT_TRUE(TapeControl::GetArchiveDetails(nullptr, c.device, false));
        EXPECT_EQ(Calls("reelcmd").last(), QString("-f %1 rewind").arg(c.device));
        EXPECT_FALSE(Calls("reelcmd").contains(QString("-f %1 bsf").arg(c.device)));
    }

    QFile f(tmp.filePath("bsf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("3");
    f.close();
    ASSERT_TRUE(TapeControl::NextSet(nullptr, "ntape0"));
    Clear();
    EXPECT_FALSE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    EXPECT_EQ(Calls("reelcmd").last(), "-f ntape0 bsf");
    EXPECT_TRUE(Log().contains("TapeControl.GetArchiveDetails: the tape could not be taken back"));
}
