// Begin Ingest: which launch runs for the source, tape type and library
// choices, the slot range of a library ingest, and the detection of an
// unknown tape type (here with a scripted tape tool; the tgt tests detect
// real tapes).
#include "LaunchFixture.h"

#include "ingest/HeldFolder.h"

#include <QStackedWidget>

using namespace LaunchTest;

namespace {

enum class Kind { QVA, TAR, LTFS, Disk };

// Which launch created the progress window, told by what it left behind.
Kind kindOf(const Launched &l)
{
    if (l.ingestSource == 1)
        return Kind::Disk;
    if (l.qvaCommand != "unset")
        return Kind::QVA;
    if (l.tarCommand != "unset")
        return Kind::TAR;
    return Kind::LTFS;
}

class BeginIngest : public LaunchFixture {
protected:
    void again()
    {
        Globals::gRestorePath = Globals::qvaCommand = Globals::tarCommand = "unset";
        launched.clear();
        dialogs.clear();
        slotSheets.clear();
    }
};

TEST_F(BeginIngest, EachChoiceRunsItsLaunch)
{
    struct Case {
        const char *name;
        int row;       // 0 ntape0, 1 ntape1, 2 library
        int type;      // 0 QVA, 1 TAR, 2 LTFS
        Kind kind;
        const char *tapedev;
    };
    const Case cases[] = {
        {"QVA", 0, 0, Kind::QVA, "ntape0"},      {"TAR", 1, 1, Kind::TAR, "ntape1"},
        {"LTFS", 0, 2, Kind::LTFS, "ntape0"},    {"library QVA", 2, 0, Kind::QVA, "ntape1"},
        {"library TAR", 2, 1, Kind::TAR, "ntape1"}, {"library LTFS", 2, 2, Kind::LTFS, "ntape1"},
    };
    openWindow(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        again();
        chooseSource(c.row);
        chooseType(c.type);
        // Left over from a wait cancelled in an earlier ingest.
        Globals::CancelOperation = true;
        ASSERT_TRUE(w->pbStartRestore()->isEnabled());
        w->pbStartRestore()->click();

        ASSERT_EQ(launched.size(), 1u);
        const Launched &l = launched[0];
        EXPECT_EQ(kindOf(l), c.kind);
        EXPECT_EQ(l.archiveType, c.type);
        EXPECT_EQ(l.tapedev, c.tapedev);
        EXPECT_EQ(l.gRestorePath, dest);
        EXPECT_EQ(l.mainWindow, w.get());
        EXPECT_TRUE(dialogs.empty());
        const bool library = c.row == 2;
        EXPECT_EQ(l.useLibrary, library);
        if (library) {
            // The whole library is offered first.
            ASSERT_EQ(slotSheets.size(), 1u);
            EXPECT_EQ(slotSheets[0].low, 1);
            EXPECT_EQ(slotSheets[0].high, 24);
            EXPECT_EQ(slotSheets[0].window, w.get());
        } else {
            EXPECT_TRUE(slotSheets.empty());
        }
    }
}

TEST_F(BeginIngest, DiskCopyAsksNothingWhateverTheTapePageShows)
{
    openWindow(true);
    chooseSource(2);                          // the library
    chooseType(3);                            // "Unknown"
    w->tfDestinationFolder()->setText("/");   // would ask about the root drive
    const QString source = tmp.filePath("card");
    const QString target = tmp.filePath("copy");
    QDir().mkpath(source);
    QDir().mkpath(target);
    w->rbIngestSource(1)->setChecked(true);
    ASSERT_TRUE(MainTest::dragAndDrop(w->iwSource(), {source}));
    ASSERT_TRUE(MainTest::dragAndDrop(w->iwDest(), {target}));
    ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));
    Globals::CancelOperation = true;
    w->pbStartRestore()->click();

    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(kindOf(launched[0]), Kind::Disk);
    EXPECT_EQ(launched[0].gRestorePath, target);
    EXPECT_EQ(launched[0].qvaCommand, "unset");
    EXPECT_EQ(launched[0].tarCommand, "unset");
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(slotSheets.empty());
    EXPECT_EQ(Globals::g_ArchiveType, 3);     // no detection ran
    EXPECT_TRUE(translateFiles().isEmpty());
}

TEST_F(BeginIngest, SlotRangeSheetNarrowsOrRefusesTheRange)
{
    openWindow(true);
    chooseSource(2);
    chooseType(0);

    onSlots = [] {
        Globals::DestLowSlot = 3;
        Globals::DestHighSlot = 5;
        Globals::scanTapeOrder = true;
    };
    w->pbStartRestore()->click();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].low, 3);
    EXPECT_EQ(launched[0].high, 5);
    EXPECT_TRUE(Globals::scanTapeOrder);

    // The sheet found slots without tapes: nothing starts, nothing changes.
    again();
    onSlots = [] { Globals::CancelOperation = true; };
    const int filesBefore = translateFiles().size();
    w->pbStartRestore()->click();
    ASSERT_EQ(slotSheets.size(), 1u);
    EXPECT_EQ(slotSheets[0].low, 1);
    EXPECT_EQ(slotSheets[0].high, 24);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Globals::gRestorePath, "unset");
    EXPECT_EQ(Globals::qvaCommand, "unset");
    EXPECT_EQ(translateFiles().size(), filesBefore);
    // The destination it had judged is not held for a run that never comes.
    EXPECT_EQ(Ingest::Checked(Ingest::FolderRole::Destination), nullptr);
}

// "Unknown": the tape in the source drive is examined under the
// please-wait sheet, and the launch of the type found runs.
TEST_F(BeginIngest, UnknownTypeIsDetectedFirst)
{
    const QString log = tmp.filePath("reelcmd.log");
    const QString header = tmp.filePath("header");
    Globals::reelcmdbin = WriteScript(tmp.filePath("bin/reelcmd"),
                                      "echo \"$*\" >> '" + log.toUtf8() + "'\n"
                                      "case \"$*\" in *rewind*) sleep 0.1 ;; *header*) cat '"
                                          + header.toUtf8() + "' ;; esac\nexit 0\n");
    const QString qvaListing = tmp.filePath("qva-listing");
    Globals::qvabin = WriteScript(tmp.filePath("bin/qva"), "cat >/dev/null\ncat '" + qvaListing.toUtf8() + "'\n");
    auto tape = [&](const QByteArray &block, bool qva) {
        QFile h(header);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly | QIODevice::Truncate));
        h.write(block);
        h.close();
        QFile q(qvaListing);
        ASSERT_TRUE(q.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (qva)
            q.write("archive_id: ARC1\n");
    };

    openWindow(true);
    w->rbArchiveType(2)->setEnabled(false);   // LTFS not offered; a detected one still runs
    chooseType(3);

    // What the please-wait sheet showed while the tape was examined.
    QStringList sheetSeen;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Globals::g_WstandbySheetShowing && wStandbySheet::Exists()
            && wStandbySheet::Get()->parentWidget() == w.get()
            && !sheetSeen.contains(Globals::myStandbySheetMessage))
            sheetSeen << Globals::myStandbySheetMessage;
    });
    watch.start();

    struct Case {
        const char *name;
        int row;
        QByteArray block;
        bool qva;
        int found;   // -1: nothing recognised
    };
    const Case cases[] = {
        {"tar", 1, QByteArray(257, 'a') + "ustar\0" + QByteArray(200, '\0'), false, 1},
        {"blank after a tape was found", 1, QByteArray(), false, -1},
        {"qva", 0, "QVAHDR1\n", true, 0},
        {"ltfs", 0, "VOL1L00001             LTFS\n", false, 2},
        {"unrecognised", 0, QByteArray(512, 'z'), false, -1},
        {"library tar", 2, QByteArray(257, 'a') + "ustar\0", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        again();
        sheetSeen.clear();
        QFile::remove(log);
        tape(c.block, c.qva);
        chooseSource(c.row);
        qsizetype commandsBeforeSlotSheet = -1;
        onSlots = [&] { commandsBeforeSlotSheet = QFile::exists(log) ? QFile(log).size() : 0; };
        w->pbStartRestore()->click();

        EXPECT_EQ(sheetSeen, QStringList{"Determining tape archive type"});
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
        // A tape of no type it knows: nothing starts, and a message says
        // so, and that the type can be chosen.
        if (c.found < 0) {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].Message, "Unable to Determine the Tape Type");
            EXPECT_EQ(dialogs[0].Explanation.toStdString(),
                      ("The type of the archive on the tape in " + Globals::tapedev
                       + " could not be determined: its header could not be read, or is of no type that Marlox "
                         "Dravio knows.\n\nChoose the type of the tape under Tape Type (QVA, TAR or LTFS), then "
                         "press Begin Ingest again.")
                          .toStdString());
            dialogs.clear();
        }
        EXPECT_TRUE(dialogs.empty());
        QFile l(log);
        ASSERT_TRUE(l.open(QIODevice::ReadOnly));
        const QString commands = QString::fromUtf8(l.readAll());
        EXPECT_TRUE(commands.startsWith("-f " + Globals::tapedev + " rewind")) << commands.toStdString();
        if (c.found < 0) {
            EXPECT_TRUE(launched.empty());
            EXPECT_EQ(Globals::g_ArchiveType, 3);
            EXPECT_TRUE(slotSheets.empty());
            continue;
        }
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].archiveType, c.found);
        EXPECT_EQ(int(kindOf(launched[0])), c.found);
        if (c.row == 2) {
            // The library's drive was examined before the slot range was asked.
            EXPECT_EQ(launched[0].tapedev, "ntape1");
            ASSERT_EQ(slotSheets.size(), 1u);
            EXPECT_EQ(commandsBeforeSlotSheet, l.size());
        }
    }
}

}  // namespace
