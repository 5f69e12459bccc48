// Tape type detection with the scripted tape tool and archiver.
#include "Fixture.h"
#include "LtfsImage.h"

using namespace DevTest;

namespace {

class TapeType : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
    }
    Scripted tools;
};

TEST_F(TapeType, RecognisesEachFormat)
{
    struct Case {
        const char *what;
        QByteArray first;
        qint64 type;
    } cases[] = {
        {"qva", QByteArray("QVA1") + QByteArray(100, 'x'), 0},
        {"tar", TarBlock(), 1},
        {"ltfs", LtfsImage::Vol1("ABC123"), 2},
        {"qva before tar", QByteArray("QVA1") + TarBlock(), 0},
        {"unknown", QByteArray(512, 'z'), 3},
        {"tar magic in capitals", TarBlock().replace(257, 5, "USTAR"), 1},
        {"ltfs in lower case", LtfsImage::Vol1("ABC123").replace(24, 4, "ltfs"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scripted t;
        t.Load("ntape0").Record(c.first).Filemark();
        Globals::g_ArchiveType = 3;
        Globals::DetermineTapeType();
        EXPECT_EQ(Globals::g_ArchiveType, c.type);
    }
}

// A probe that fails once is run again without a rewind; its second answer counts.
TEST_F(TapeType, SecondProbeDecides)
{
    // The second probe reads on from where the first left the tape.
    tools.Load("ntape0").Record(QByteArray("QVA1data")).Record(QByteArray("QVA1more")).Filemark();
    tools.Write("fail_first", "");
    Globals::DetermineTapeType();
    EXPECT_EQ(Globals::g_ArchiveType, 0);
    EXPECT_EQ(Log().count("Globals.DetermineTapeType: Reading Header: "), 1);
    EXPECT_EQ(tools.CountCalls("rewind"), 1);
}

// A message of the tape read is not an archive listing.
TEST_F(TapeType, ReadMessagesDoNotPassForQva)
{
    tools.Load("ntape0").Record(TarBlock()).Filemark();
    tools.Write("ntape0/header.stderr", "TapeAlert: cleaning required\n");
    Globals::DetermineTapeType();
    EXPECT_EQ(Globals::g_ArchiveType, 1);
}

TEST_F(TapeType, BlankTapeAndEmptyDriveKeepTheType)
{
    tools.Load("ntape0");           // a blank tape: the first read finds no data
    Globals::g_ArchiveType = 3;
    Globals::DetermineTapeType();
    EXPECT_EQ(Globals::g_ArchiveType, 3);
    EXPECT_EQ(Log().count("Reading Header: "), 1);

    Scripted none;
    none.Empty("ntape0");
    Globals::g_ArchiveType = 1;     // a type already chosen stays
    Globals::DetermineTapeType();
    EXPECT_EQ(Globals::g_ArchiveType, 1);
}

}  // namespace
