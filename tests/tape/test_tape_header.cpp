// Archive header details: scripted reelcmd feeding the qva stand-in.
#include "TapeFixture.h"

class HeaderTest : public TapeFixture {
protected:
    void SetUp() override
    {
        TapeFixture::SetUp();
        Globals::qvabin = QVA_BIN;
        // header prints the file "block"; tell prints "At block" and the file "pos".
        ReelCmd("case \"$*\" in\n"
                "*header) cat \"$D/block\" 2>/dev/null; exit 0;;\n"
                "*tell) p=$(cat \"$D/pos\"); [ \"$p\" = fail ] && exit 2; echo \"At block $p\"; exit 0;;\n"
                "esac; exit 0");
    }
    void Put(const QString &name, const QByteArray &data)
    {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
};

TEST_F(HeaderTest, ListingFillsTheHeaderFields)
{
    Put("pos", "7");
    Put("block", QByteArray("QVAHDR1\narchive_id=  ARC-42  \nvolume=2\nlabel=Dailies\nbufsize=  65536 \nEND\n") +
                     QByteArray(100, '\0'));
    Globals::curCreationDate = "earlier";
    EXPECT_TRUE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    EXPECT_EQ(Globals::curID, "ARC-42");
    EXPECT_EQ(Globals::curVol, 2);
    EXPECT_EQ(Globals::curLabel, "Dailies");
    EXPECT_EQ(Globals::curBufSize, "65536");
    EXPECT_EQ(Globals::curCreationDate, "earlier");  // no created: line
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 setblk 0", "-f ntape0 tell", "-f ntape0 header",
                                             "-f ntape0 seek 7", "-f ntape0 tell"}));

    Put("pos", "0");
    Put("block", "QVAHDR1\nvolume=\ncreated=2026-01-02\nEND\n");
    EXPECT_TRUE(TapeControl::GetArchiveDetails(nullptr, "ntape0", true));
    EXPECT_EQ(Globals::curVol, 0);
    EXPECT_EQ(Globals::curID, "");
    EXPECT_EQ(Globals::curCreationDate, "2026-01-02");
    EXPECT_EQ(Calls("reelcmd").last(), "-f ntape0 rewind");
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

TEST_F(HeaderTest, EndOfDataAndForeignTapes)
{
    Put("pos", "12");
    Put("block", "");
    EXPECT_FALSE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    EXPECT_EQ(Globals::curVol, -1);
    EXPECT_EQ(Calls("reelcmd").mid(3), QStringList({"-f ntape0 seek 12", "-f ntape0 tell"}));
    EXPECT_TRUE(Log().contains("qva: End of data detected"));

    QFile::remove(tmp.filePath("reelcmd.calls"));
    Put("block", "ustar tar data");
    EXPECT_FALSE(TapeControl::GetArchiveDetails(nullptr, "ntape0", true));
    EXPECT_EQ(Calls("reelcmd").mid(3), QStringList({"-f ntape0 rewind"}));
    // The sheet it opened stays for the runner to close.
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
}

TEST_F(HeaderTest, NoArchiverOrNoPositionIsNoHeader)
{
    Put("pos", "7");
    Put("block", "QVAHDR1\narchive_id=X\nEND\n");
    Globals::qvabin = tmp.filePath("missing-qva");
    EXPECT_FALSE(TapeControl::GetArchiveDetails(nullptr, "ntape0", true));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::curID, "");

    // A failed position query is never handed to Seek.
    Globals::qvabin = QVA_BIN;
    QFile::remove(tmp.filePath("reelcmd.calls"));
    Put("pos", "fail");
    EXPECT_FALSE(TapeControl::GetArchiveDetails(nullptr, "ntape0", false));
    for (const QString &call : Calls("reelcmd"))
        EXPECT_FALSE(call.contains("seek")) << call.toStdString();
}
