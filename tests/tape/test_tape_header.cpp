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

// True only when the archiver listed header fields: a read or an archiver
// that fails without one of the known warnings is no archive.
TEST_F(HeaderTest, OnlyAListedHeaderCounts)
{
    struct Case {
        const char *what;
        const char *read;      // the body of the scripted header read
        const char *archiver;  // the body of the scripted archiver
        bool result;
    };
    const Case cases[] = {
        {"read and archiver fail", "echo 'Read error' >&2; exit 3", "cat >/dev/null; echo 'qva: cannot read'; exit 2",
         false},
        {"the archiver prints nothing", "echo data; exit 0", "cat >/dev/null; exit 0", false},
        {"a listing with one field", "echo data; exit 0", "cat >/dev/null; echo 'label: Only'; exit 0", true},
        {"marker in capitals", "echo data; exit 0", "cat >/dev/null; echo 'ARCHIVE_ID: Upper'; exit 0", true},
    };
    Put("pos", "7");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tmp.filePath("reelcmd.calls"));
        ReelCmd(QString("case \"$*\" in\n"
                        "*header) %1;;\n"
                        "*tell) echo \"At block 7\"; exit 0;;\n"
                        "esac; exit 0")
                    .arg(c.read));
        Qva(c.archiver);
        EXPECT_EQ(TapeControl::GetArchiveDetails(nullptr, "ntape0", true), c.result);
        if (!c.result) {
            EXPECT_EQ(Globals::curID, "");
            EXPECT_EQ(Globals::curVol, -1);
            EXPECT_EQ(Globals::curBufSize, "");
        }
        // The tape goes back where it stood, and the sheet goes away.
        EXPECT_EQ(Calls("reelcmd").mid(3), QStringList({"-f ntape0 seek 7", "-f ntape0 tell"}));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
    EXPECT_EQ(Globals::curID, "Upper");
    EXPECT_TRUE(Log().contains("TapeControl.GetArchiveDetails: the archiver listed no header (exit code 2)"));
}
