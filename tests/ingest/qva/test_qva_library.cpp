// The library QVA ingest end to end, on tgt's virtual library: an archive
// that spans the tapes of two slots with the tape change made by the
// changer, an abort in the middle of an archive, and a tape change and a
// load that fail.  Files are checked byte for byte against their trees.
#include "QvaRunFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

class QvaLibrary : public QvaRunFixture {
protected:
    // The next case of a test starts afresh: a destination of its own
    // ("dest <n>"), no load order, no messages.
    void NextCase(int n)
    {
        dest = tmp.filePath(QString("dest %1").arg(n));
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::CurrentLoadOrder.clear();
        messages.clear();
    }

    // What the closing lines of the archives in the status area say, in order.
    static QStringList ClosingLines(const QString &status)
    {
        QStringList found;
        static const QRegularExpression line("^====================== (.*) ======================$",
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(status); it.hasNext();)
            found << it.next().captured(1);
        return found;
    }
};

// Slot 1 holds the first volume of "Span", slot 2 its second volume and then
// the archive "After".  The archiver asks for the next volume at the end of
// the first tape; the changer puts tape 1 back and loads tape 2; the run goes
// on, and tape 2's next archive follows.  Each tape ends up in its own slot.
TEST_F(QvaLibrary, AnArchiveSpanningTwoSlots)
{
    StartLibrary({"SPAN01", "SPAN02"});
    if (!lib)
        return;
    const std::string span = Tree("span", Hostile(5));
    const std::string after = Tree("after", Plain(12, 6));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    auto second = volumes[1].tapewriteItems();
    const auto more = t::qvaTapeItems(Archive("After", after));
    second.insert(second.end(), more.begin(), more.end());
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, second, &why)) << why;
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Default Order|1", "Default Order|2"}));
    EXPECT_TRUE(t::SameTree(span, Std(Dest("Span")), {.hardLinks = false}));
    EXPECT_TRUE(t::SameTree(after, Std(Dest("After")), {.hardLinks = false}));
    EXPECT_EQ(w->lCurrentPath->text(), "All tapes restored");
    EXPECT_EQ(w->pbClose->text(), "Close");
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains("Loading next tape in this archive set.")) << status.toStdString();
    EXPECT_TRUE(status.contains("Starting QVA Ingest ...\ncd -P -- '" + dest + "' && sudo \"" + Globals::qvabin + "\" -xvvvvvvvvvjf "
                                "ntape0 -QV -b 65536 -PA -T"))
        << status.toStdString();
    EXPECT_EQ(status.count("====================== Archive Ingest Completed ======================"), 2)
        << status.toStdString();
    EXPECT_FALSE(status.contains("Abort was confirmed")) << status.toStdString();   // none was asked for
    EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
    const QString log = Log();
    EXPECT_TRUE(log.contains("wRestoreProgress.runQVALibRestore: Loading tape from slot 1"));
    EXPECT_TRUE(log.contains("wRestoreProgress.ChangeTape: Requesting next tape - Library Current slot - 1 Next slot - 2"));
    EXPECT_TRUE(log.contains("wRestoreProgress.runQVALibRestore: Loading next tape in this archive set."));
    // Tape 2 was loaded by the tape change, not again by the tape loop.
    EXPECT_FALSE(log.contains("wRestoreProgress.runQVALibRestore: Loading tape from slot 2"));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_TRUE(SlotHolds(1, "SPAN01"));
    EXPECT_TRUE(SlotHolds(2, "SPAN02"));
    CloseWindow(w);
}

// Abort while the archiver extracts: no process of the run survives, the
// window says the ingest was aborted, and the tape is back in its slot.  The
// archiver holds after its first file until the test has pressed Abort, so
// the abort always comes in the middle of the archive.
TEST_F(QvaLibrary, AbortInTheMiddleOfAnArchive)
{
    StartLibrary({"BULK01"});
    if (!lib)
        return;
    Globals::DestHighSlot = 1;
    const std::string bulk = Tree("bulk", Plain(40, 7));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("Bulk", bulk)), &why)) << why;
    const QString held = tmp.filePath("qva-held");
    HoldAfterFirstFile(held);
    Answer();

    // The user presses Abort once the archiver has written its first file
    // and holds.
    std::vector<t::ProcessInfo> during;
    QPointer<wRestoreProgress> w;
    {
        AbortWhenHeld abort(held, [&](wRestoreProgress *) {
            // The processes of the run: all but the test's own tgtd.
            for (const t::ProcessInfo &p : t::DescendantsOf(::getpid()))
                if (p.command.find("tgtd") == std::string::npos)
                    during.push_back(p);
        });
        w = Launch();
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->abortJob);
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const t::ProcessInfo &p) {
        return p.command.find("-xvvvvvvvvvjf") != std::string::npos;
    }));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(during); }));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Std(dest)); }));
    // Part of the archive only.
    EXPECT_TRUE(QFileInfo(Dest("Bulk")).isDir());
    EXPECT_FALSE(t::TreeDifferences(bulk, Std(Dest("Bulk")), {.hardLinks = false}).empty());
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
    EXPECT_TRUE(w->taStatusOutput->Text().contains("====================== Archive Ingest Aborted ======================"));
    EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty());
    EXPECT_TRUE(DriveEmpty());
    EXPECT_TRUE(SlotHolds(1, "BULK01"));
    CloseWindow(w);
}

// Slot 2 is empty: the tape change at the end of tape 1 cannot load it, so
// the archiver is told to quit; then the tape loop cannot load slot 2 and
// leaves it out.  Tape 1 is back in its slot, and the ingest is reported as
// failed, not as "All tapes restored".  The archiver's exit code after "Q"
// does not matter: the archive is not complete either way.
TEST_F(QvaLibrary, AFailedTapeChangeAndAFailedLoad)
{
    StartLibrary({"SPAN01", ""});
    if (!lib)
        return;
    const std::string span = Tree("span", Plain(60, 8, 20000));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    Answer();

    for (const char *quitExit : {"3", "0"}) {
        SCOPED_TRACE(std::string("archiver exit code after Q: ") + quitExit);
        ArchiverPrelude(QString("export QVA_QUIT_EXIT=%1").arg(quitExit));
        dest = tmp.filePath(QString("dest %1").arg(quitExit));
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::CurrentLoadOrder.clear();
        messages.clear();

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped at a tape change: its next tape "
                                            "was not loaded."))
            << failed.first().toStdString();
        EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."));
        EXPECT_EQ(Shown("Load Failure").size(), 2) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(w->taStatusOutput->Text().contains("====================== Archive Ingest Failed ======================"))
            << w->taStatusOutput->Text().toStdString();
        EXPECT_TRUE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(1, "SPAN01"));
        CloseWindow(w);
    }
}

// A library whose first storage slot, or whose import/export slot, has
// element address 0, with a tape there (tgt takes no address 0: the
// changer tool shows its library one address lower, REELARM_ADDRESS_OFFSET).
// The tape change of an archive that spans slots 1 and 2 cannot load slot
// 2 (empty), and what is in library drive 0 is then looked up in the
// changer's listing.  The drive is empty: the slot numbered 0 that holds a
// tape is no drive, so nothing is put back and nothing is said of the
// drive; the run reports only the tape change and the load that failed,
// and every tape stays where it is.
TEST_F(QvaLibrary, ALibraryWithAnElementAtAddressZero)
{
    struct Case {
        const char *name;
        bool storageAtZero;   // else the import/export slot is at 0
    };
    for (const Case &c : {Case{"first storage slot at 0", true}, Case{"import/export slot at 0", false}}) {
        SCOPED_TRACE(c.name);
        lib.reset();
        t::TgtConfig cfg;
        cfg.changer = true;
        cfg.drives = 1;
        cfg.pickerAddress = 100;   // drive 101
        if (c.storageAtZero) {
            cfg.firstSlotAddress = 1;
            cfg.slots = 2;
            cfg.slotTapes = {"SPAN01", ""};
        } else {
            cfg.importExport = 1;
            cfg.firstImportExportAddress = 1;
            cfg.slots = 3;
            cfg.slotTapes = {"SPAN01", "", "IEXP03"};
        }
        if (!Start(cfg))
            return;
        arm.Set("REELARM_ADDRESS_OFFSET", "1");
        std::string why;
        if (!c.storageAtZero) {
            ASSERT_TRUE(lib->moveMedium(lib->slotAddress(2), lib->importExportAddress(0), &why)) << why;
        }
        KnowOneDriveLibrary();
        ASSERT_EQ(Globals::MyLibraries[0].SlotOffset, c.storageAtZero ? -1 : lib->slotAddress(0) - 2);
        Globals::useLibrary = true;
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        const auto volumes = TwoVolumes("Span", Tree(QString("span %1").arg(c.storageAtZero), Plain(60, 8, 20000)));
        ASSERT_EQ(volumes.size(), 2u);
        ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
        Answer();
        NextCase(c.storageAtZero ? 1 : 2);
        // The listing as the application reads it.
        const QString first = QString("   Slot %1: Full : Ready : SPAN01").arg(lib->slotAddress(0) - 1, 4);
        const QString atZero =
            c.storageAtZero ? "   Slot    0: Full : Ready : SPAN01" : "IE Slot    0: Full : Ready : IEXP03";
        ASSERT_TRUE(LibraryStatus().contains(atZero)) << LibraryStatus().toStdString();

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped at a tape change: its next tape "
                                            "was not loaded."))
            << failed.first().toStdString();
        EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."))
            << failed.first().toStdString();
        for (const char *wrong : {"library drive 0", "not free", "put back"})
            EXPECT_FALSE(failed.first().contains(wrong)) << failed.first().toStdString();
        EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(LibraryStatus().contains(first)) << LibraryStatus().toStdString();
        EXPECT_TRUE(LibraryStatus().contains(atZero)) << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}

// The archiver asks for a second tape, but no slot of the range is left
// for it: "No more slots", "Q", and the archive is not complete, also when
// the archiver exits 0 after "Q".  The range is the one slot; or the next
// slot's tape is one whose header the tape-order scan could not read,
// which is never loaded for the archive.
TEST_F(QvaLibrary, NoMoreSlotsIsNotACompleteIngest)
{
    StartLibrary({"SPAN01", "SPAN02"});
    if (!lib)
        return;
    const std::string span = Tree("span", Plain(60, 8, 20000));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    ArchiverPrelude("export QVA_QUIT_EXIT=0");
    Answer();

    for (const bool unreadableNext : {false, true}) {
        SCOPED_TRACE(unreadableNext ? "slot 2 unreadable" : "slot 1 alone");
        Globals::DestHighSlot = unreadableNext ? 2 : 1;
        Globals::scanTapeOrder = unreadableNext;
        Globals::CurrentLoadOrder.clear();
        messages.clear();
        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        if (unreadableNext) {
            EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Span.1|1", "Unable to read QVA header"}));
        }
        EXPECT_EQ(Shown("No more slots").size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped: it asked for a further tape, and no "
                                            "slot of the range was left."))
            << failed.first().toStdString();
        EXPECT_EQ(failed.first().contains("1 tape(s) of the slot range hold no QVA archive header"), unreadableNext)
            << failed.first().toStdString();
        EXPECT_TRUE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(1, "SPAN01"));
        EXPECT_TRUE(SlotHolds(2, "SPAN02"));
        CloseWindow(w);
    }
}

// The changer fails every unload: the tape stays in the drive, and the
// ingest says which one, with one slot in the range and with two (where
// the second tape cannot be loaded into the full drive and is not tried).
TEST_F(QvaLibrary, AFailedUnloadNamesTheTapeLeftInTheDrive)
{
    StartLibrary({"ONE01", "TWO01"});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(10, 11));
    const std::string two = Tree("two", Plain(10, 12));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(Archive("Two", two)), &why)) << why;
    ChangerFailing("unload");
    Answer();

    for (const int high : {1, 2}) {
        SCOPED_TRACE(QString("slots 1 to %1").arg(high).toStdString());
        Globals::DestHighSlot = high;
        Globals::CurrentLoadOrder.clear();
        messages.clear();
        if (high == 2) {
            // The first case left tape 1 in the drive: back into its slot.
            ASSERT_TRUE(lib->unloadToSlot(0, 0, &why)) << why;
        }

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_TRUE(t::SameTree(one, Std(Dest("One")), {.hardLinks = false}));
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The tape of slot 1 could not be put back into its slot: it is still in "
                                            "library drive 0."))
            << failed.first().toStdString();
        if (high == 2) {
            EXPECT_TRUE(failed.first().contains("Library drive 0 is not free, so these slots were not ingested: 2."))
                << failed.first().toStdString();
        }
        EXPECT_TRUE(Shown("Load Failure").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_FALSE(QFileInfo::exists(Dest("Two")));
        EXPECT_FALSE(DriveEmpty());
        EXPECT_TRUE(LibraryStatus().contains(QString("Slot %1: Empty").arg(lib->slotAddress(0), 4)))
            << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}

// The changer fails every unload, the one of the tape change included: the
// tape of slot 1 stays in the drive, and after the failed change the run
// learns from the changer which tape that is and names it; a changer that
// does not say which slot the tape came from is named as such.  Either way
// slot 2 is never loaded into the full drive.
TEST_F(QvaLibrary, AFailedUnloadAtATapeChangeNamesTheTapeLeftInTheDrive)
{
    StartLibrary({"SPAN01", "SPAN02"});
    if (!lib)
        return;
    const std::string span = Tree("span", Plain(60, 8, 20000));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, volumes[1].tapewriteItems(), &why)) << why;
    Answer();

    const struct {
        const char *what;
        const char *status;   // what becomes of the changer's status listing
        const char *left;     // how the tape left in the drive is named
    } cases[] = {
        {"the changer names the slot", "cat",
         "The tape of slot 1 could not be put back into its slot: it is still in library drive 0."},
        {"the changer does not name the slot", "sed 's/ *From Slot [0-9]*$//'",
         "The changer does not say which slot the tape in library drive 0 came from: it is still in the drive."},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (n > 0) {
            // The case before left tape 1 in the drive: back into its slot.
            ASSERT_TRUE(lib->unloadToSlot(0, 0, &why)) << why;
        }
        NextCase(++n);
        Globals::reelarmbin =
            Script("reelarm", QString("for a in \"$@\"; do\n"
                                      "  [ \"$a\" = unload ] && { echo 'changer: unload refused' >&2; exit 2; }\n"
                                      "done\n"
                                      "out=$(%1 \"$@\"); rc=$?\n"
                                      "printf '%s\\n' \"$out\" | %2\n"
                                      "exit $rc")
                                  .arg(Platform::ShellQuote(arm.Path()), c.status));

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped at a tape change: its next tape "
                                            "was not loaded."))
            << failed.first().toStdString();
        EXPECT_TRUE(failed.first().contains(c.left)) << failed.first().toStdString();
        EXPECT_TRUE(failed.first().contains("Library drive 0 is not free, so these slots were not ingested: 2."))
            << failed.first().toStdString();
        EXPECT_TRUE(Shown("Load Failure").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_FALSE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(2, "SPAN02"));
        CloseWindow(w);
    }
}

// A tape whose first header cannot be read (a blank tape: the archiver's
// read error W004; a tape of other data: not a QVA archive) is not passed
// over in silence.
TEST_F(QvaLibrary, ATapeWithoutAReadableHeaderIsReported)
{
    StartLibrary({"QVA001", "OTHER1", "BLANK1"});
    if (!lib)
        return;
    Globals::DestHighSlot = 3;
    const std::string one = Tree("one", Plain(8, 13));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("QVA001", one)), &why)) << why;
    const std::string other = tmp.filePath("other.bin").toStdString();
    ASSERT_TRUE(t::WriteFile(other, std::string(8192, 'x') + "\nnot an archive of ours\n"));
    ASSERT_TRUE(lib->writeSlotTape(1, 0, {other, "--filemark"}, &why)) << why;
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_TRUE(t::SameTree(one, Std(Dest("QVA001")), {.hardLinks = false}));
    EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    for (const int slot : {2, 3}) {
        EXPECT_TRUE(failed.first().contains(
            QString("The tape of slot %1 holds no QVA archive that could be read: it was not ingested.").arg(slot)))
            << failed.first().toStdString();
    }
    EXPECT_FALSE(failed.first().contains("slot 1 ")) << failed.first().toStdString();
    EXPECT_TRUE(DriveEmpty());
    CloseWindow(w);
}

// An archiver that exits 4 ("nothing recorded here") without its warning
// W004, silent or with another warning, has extracted nothing: that is a failure, not the end of the data;
// so is another exit code after the warning.  With the warning, exit code 4
// is the end of the data: the tape is done, nothing further is read from
// it, and the ingest is complete.
TEST_F(QvaLibrary, ExitCodeFourWithoutTheWarningIsAFailure)
{
    StartLibrary({"QUIET1"});
    if (!lib)
        return;
    Globals::DestHighSlot = 1;
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("Quiet", Tree("quiet", Plain(4, 14)))), &why)) << why;
    Answer();
    const struct {
        const char *extract;   // what the extract runs do (header reads go to the stand-in)
        const char *failure;   // empty: the end of the data
    } cases[] = {
        {"exit 4", "The ingest of archive Quiet failed (exit code 4)."},
        {"echo 'qva: [W007] something else' >&2; exit 4", "The ingest of archive Quiet failed (exit code 4)."},
        {"echo 'qva: [W004] no data recorded here' >&2; exit 2", "The ingest of archive Quiet failed (exit code 2)."},
        {"echo 'qva: [W004] no data recorded here' >&2; exit 4", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extract);
        NextCase(++n);
        ArchiverPrelude(QString("case \"$1\" in -x*) %1 ;; esac").arg(c.extract));

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_FALSE(QFileInfo::exists(Dest("Quiet")));
        if (!*c.failure) {
            EXPECT_EQ(w->lCurrentPath->text(), "All tapes restored");
            EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
            EXPECT_EQ(ClosingLines(w->taStatusOutput->Text()), QStringList({"No Further Archive"}))
                << w->taStatusOutput->Text().toStdString();
            CloseWindow(w);
            continue;
        }
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains(c.failure)) << failed.first().toStdString();
        CloseWindow(w);
    }
}

// The user stops the run at one of its questions: "Ingest Next Archive?"
// ("Ask for Each") answered with Cancel, or the question about a tape that
// starts with a later volume of its archive answered with "Cancel Ingest".
// Nothing of that tape is ingested, no further slot of the range is loaded,
// the run reads as stopped by the user, and the tape is back in its slot;
// answered the other way, the run goes on.
// "Skip This One" leaves that archive out, and the ingest is complete.
TEST_F(QvaLibrary, TheUserStopsTheRunAtAQuestion)
{
    StartLibrary({"ONE01", "SPAN02"});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(6, 21));
    const auto volumes = TwoVolumes("Span", Tree("span", Plain(60, 8, 20000)));
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, volumes[1].tapewriteItems(), &why)) << why;

    const struct {
        const char *what;
        qint64 slot;
        int choice;   // g_RestoreAllArchives
        const char *question;
        Dialogs::Answer reply;
        QString ingested;   // the archive that reaches the destination, if any
        QString endText;
        qint64 last = 0;    // the last slot of the range; 0: the slot alone
    } cases[] = {
        {"ask for each, go on", 1, 2, "Ingest Next Archive?", Dialogs::Answer::Action, "One", "All tapes restored"},
        {"ask for each, cancel", 1, 2, "Ingest Next Archive?", Dialogs::Answer::Cancel, "", "Ingest stopped by user",
         2},
        {"ask for each, skip", 1, 2, "Ingest Next Archive?", Dialogs::Answer::Alternate, "", "All tapes restored"},
        {"a later volume, cancel", 2, 0, "Incorrect Volume for archive", Dialogs::Answer::Cancel, "",
         "Ingest stopped by user"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NextCase(++n);
        Globals::DestLowSlot = c.slot;
        Globals::DestHighSlot = c.last ? c.last : c.slot;
        Globals::g_RestoreAllArchives = c.choice;
        int asked = 0;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message != c.question)
                return Dialogs::Answer::Action;
            ++asked;
            return c.reply;
        };

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(asked, 1);
        if (!c.ingested.isEmpty()) {
            EXPECT_TRUE(t::SameTree(one, Std(Dest(c.ingested)), {.hardLinks = false}));
        }
        EXPECT_FALSE(QFileInfo::exists(Dest("Span")));
        if (c.ingested.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(Dest("One")));
        }
        EXPECT_EQ(w->lCurrentPath->text(), c.endText);
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(1, "ONE01"));
        EXPECT_TRUE(SlotHolds(2, "SPAN02"));
        CloseWindow(w);
    }
}

// The changer is gone (tgtd killed): the first load fails and says so, and
// the run ends there instead of trying every slot with its own dialogs.
TEST_F(QvaLibrary, ALostChangerEndsTheRunOnce)
{
    StartLibrary({"GONE01", "GONE02", "GONE03", "GONE04"});
    if (!lib)
        return;
    Globals::DestHighSlot = 4;
    int killed = 0;
    for (const t::ProcessInfo &p : t::DescendantsOf(::getpid()))
        if (p.command.find("tgtd") != std::string::npos && ::kill(p.pid, SIGKILL) == 0)
            ++killed;
    ASSERT_GT(killed, 0);
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
    EXPECT_EQ(Shown("Library Scan Error").size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_LE(Shown("Load Failure").size(), 1) << messages.join("\n---\n").toStdString();
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains("The tape library stopped answering, so the ingest was ended; these slots "
                                        "were not ingested: 2, 3, 4."))
        << failed.first().toStdString();
    EXPECT_EQ(messages.size(), Shown("Library Scan Error").size() + Shown("Load Failure").size() + 1)
        << messages.join("\n---\n").toStdString();
    CloseWindow(w);
}

// An ingest folder that is gone by the run: said once, and no tape moves.
TEST_F(QvaLibrary, AGoneIngestFolderMovesNoTape)
{
    StartLibrary({"ONE01"});
    if (!lib)
        return;
    Globals::gRestorePath = tmp.filePath("gone");
    Answer();
    QPointer<wRestoreProgress> w = Launch();
    const QStringList refused = Shown("Unable to use the ingest folder");
    ASSERT_EQ(refused.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(refused[0].contains(tmp.filePath("gone") + " does not exist.")) << refused[0].toStdString();
    EXPECT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_FALSE(Log().contains("TapeControl.LibLoad"));
    EXPECT_TRUE(WaitGone(w));
}

// The tape-order scan fails (slot 2 holds no tape): "Reorder Tapes" gives up
// and the window closes; "Continue With This Order" ingests the tapes as the
// slots hold them, reports the slot it could not load and goes on with the
// slot after it.
TEST_F(QvaLibrary, AFailedTapeOrderScan)
{
    StartLibrary({"ONE01", "", "THREE01"});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(20, 9));
    const std::string three = Tree("three", Plain(10, 5));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(2, 0, t::qvaTapeItems(Archive("Three", three)), &why)) << why;
    Globals::scanTapeOrder = true;
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 3;

    for (const bool reorder : {true, false}) {
        SCOPED_TRACE(reorder ? "Reorder Tapes" : "Continue With This Order");
        Globals::CurrentLoadOrder.clear();
        messages.clear();
        answer = [reorder](const Dialogs::MessageDialog &d) {
            return d.Message == "Unable to determine tape order" && reorder ? Dialogs::Answer::Cancel
                                                                           : Dialogs::Answer::Action;
        };
        QPointer<wRestoreProgress> w = Launch();
        EXPECT_EQ(Shown("Unable to determine tape order").size(), 1);
        if (reorder) {
            EXPECT_TRUE(WaitGone(w));
            EXPECT_FALSE(QFileInfo::exists(Dest("One")));
        } else {
            ASSERT_TRUE(w);
            EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder),
                      QStringList({"Default Order|1", "Default Order|2", "Default Order|3"}));
            EXPECT_TRUE(t::SameTree(one, Std(Dest("One")), {.hardLinks = false}));
            EXPECT_TRUE(t::SameTree(three, Std(Dest("Three")), {.hardLinks = false}));
            EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
            const QStringList failed = Shown("Ingest Process Failed");
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."));
            EXPECT_FALSE(failed.first().contains("could not be put back")) << failed.first().toStdString();
            CloseWindow(w);
        }
        EXPECT_TRUE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(1, "ONE01"));
        EXPECT_TRUE(SlotHolds(3, "THREE01"));
    }
}

// Abort while the scan of the tapes' order loads the first tape (the changer
// holds that load until the abort is set): the scan stops at its next tape
// move.  The tape it loaded goes back unread, slot 2 is never loaded,
// nothing is ingested, the run ends aborted with no message but the abort
// question, and every tape is back in its slot.
TEST_F(QvaLibrary, AbortWhileTheOrderScanLoads)
{
    StartLibrary({"ARC001", "ARC002"});
    if (!lib)
        return;
    const QString ids[2] = {"ARC-1", "ARC-2"};
    for (int s = 0; s < 2; ++s) {
        std::string why;
        ASSERT_TRUE(lib->writeSlotTape(s, 0, t::qvaTapeItems(Archive(ids[s], Tree(ids[s], Plain(6, s + 1)))), &why))
            << why;
    }
    // The changer tool, held at its first load until "release".
    ReelArm(QString("case \" $* \" in *' load '*)\n"
                    "  if [ ! -e \"$D/held\" ]; then\n"
                    "    touch \"$D/held\"; until [ -e \"$D/release\" ]; do sleep 0.01; done\n"
                    "  fi ;;\n"
                    "esac\n"
                    "exec %1 \"$@\"")
                .arg(Platform::ShellQuote(arm.Path())));
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 2;
    Globals::scanTapeOrder = true;
    Answer();

    // Abort once the load is held; once the abort is set, the changer goes on.
    bool pressed = false;
    QTimer hands;
    QObject::connect(&hands, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (!w)
                continue;
            if (!pressed && QFileInfo::exists(tmp.filePath("held")) && w->pbClose->text() == "Abort") {
                pressed = true;
                w->pbClose->click();
            }
            if (pressed && w->abortJob)
                QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
        }
    });
    hands.start(5);
    QPointer<wRestoreProgress> w = Launch();
    hands.stop();
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(w->abortJob);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
    QStringList asked;
    for (const QString &m : messages)
        asked << m.section('\n', 0, 0);
    EXPECT_EQ(asked.join(" | ").toStdString(), "Abort Current Ingest Operaiton?");
    EXPECT_FALSE(w->taStatusOutput->Text().contains("Starting QVA Ingest ..."));
    EXPECT_FALSE(QFileInfo::exists(Dest(ids[0])));
    EXPECT_FALSE(QFileInfo::exists(Dest(ids[1])));
    const QStringList loads = Calls("reelarm").filter(QRegularExpression("(^| )load "));
    EXPECT_TRUE(loads.size() == 1 && loads[0].endsWith(QString("load %1 0").arg(lib->slotAddress(0))))
        << loads.join(" | ").toStdString();
    EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(1, "ARC001")) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(2, "ARC002")) << LibraryStatus().toStdString();
    CloseWindow(w);
}

// Abort confirmed while the changer is read for the first load: the stop
// reaches the load, which moves no tape, and the run ends aborted.
TEST_F(QvaLibrary, AnAbortWhileTheChangerIsReadMovesNoTape)
{
    StartLibrary({"ONE01"});
    if (!lib)
        return;
    Globals::DestHighSlot = 1;
    const std::string one = Tree("one", Plain(5, 13));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    Globals::reelarmbin = HoldingChanger("inventory", arm.Path());
    Answer();
    QPointer<wRestoreProgress> w;
    {
        AbortWhileChangerHolds abort(tmp);
        w = Launch();
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->abortJob);
    EXPECT_FALSE(ChangerCalls().contains(" load ")) << ChangerCalls().toStdString();
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
    EXPECT_FALSE(QFileInfo::exists(Dest("One")));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_TRUE(SlotHolds(1, "ONE01"));
    CloseWindow(w);
}

// The changer reports a fault right after it has moved the tape of slot 1
// into the drive: that load counts as failed, and the tape it left in the
// drive goes back into its slot before slot 2 is loaded and ingested.
// Aborted while that load failure shows, the run loads no further slot and
// ends aborted, the tape back in its slot all the same.
TEST_F(QvaLibrary, ATapeThatAFailedLoadLeftInTheDriveGoesBack)
{
    StartLibrary({"ONE01", "TWO01"});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(5, 31));
    const std::string two = Tree("two", Plain(5, 32));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(Archive("Two", two)), &why)) << why;
    // One fault: the changer's status query after the run's first load.
    ReelArm(QString("case \" $* \" in\n"
                    "  *' load '*) [ -e \"$D/faulted\" ] || touch \"$D/fault\" ;;\n"
                    "  *' status '*) if [ -e \"$D/fault\" ]; then\n"
                    "      rm \"$D/fault\"; touch \"$D/faulted\"; echo 'changer: element status fault' >&2; exit 1\n"
                    "    fi ;;\n"
                    "esac\n"
                    "exec %1 \"$@\"")
                .arg(Platform::ShellQuote(arm.Path())));

    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted at the load failure" : "the run goes on");
        NextCase(abort ? 2 : 1);
        for (const char *name : {"faulted", "fault", "reelarm.calls"})
            QFile::remove(tmp.filePath(name));
        bool pressed = false;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (abort && !pressed && d.Message.startsWith("Load Failure")) {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *shown = qobject_cast<wRestoreProgress *>(top); shown && !pressed) {
                        pressed = true;
                        shown->pbClose->click();
                    }
            }
            return Dialogs::Answer::Action;
        };

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(pressed, abort);
        EXPECT_EQ(Shown("Load Failure").size(), 1) << messages.join("\n---\n").toStdString();
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The tape of slot 1 could not be loaded: it was not ingested."))
            << failed.first().toStdString();
        EXPECT_FALSE(failed.first().contains("could not be put back")) << failed.first().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Dest("One")));
        if (abort) {
            EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
            EXPECT_FALSE(QFileInfo::exists(Dest("Two")));
            EXPECT_EQ(Calls("reelarm").filter(QRegularExpression("(^| )load ")).size(), 1)
                << Calls("reelarm").join(" | ").toStdString();
        } else {
            EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
            EXPECT_TRUE(t::SameTree(two, Std(Dest("Two")), {.hardLinks = false}));
        }
        EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(1, "ONE01")) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(2, "TWO01")) << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}

// The loaded tape is ready, then no longer (taken out by hand, say), and the
// user cancels the wait for a tape: the run gives up and puts the tape back
// into its slot, with no word about it; a changer that cannot put it back
// has the user told which tape is left in the drive.
TEST_F(QvaLibrary, ATapeWaitCancelledPutsTheTapeBack)
{
    StartLibrary({"ONE01", "TWO01"});
    if (!lib)
        return;
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", Tree("one", Plain(4, 33)))), &why)) << why;
    // The drive answers "not ready" once the file "gone" is there.
    ReelCmd(QString("case \" $* \" in *' status '*) [ -e \"$D/gone\" ] && exit 2 ;; esac\nexec %1 \"$@\"")
                .arg(Platform::ShellQuote(REELCMD_BIN)));
    Answer();

    for (const bool unloads : {true, false}) {
        SCOPED_TRACE(unloads ? "the changer puts the tape back" : "the changer refuses the unload");
        NextCase(unloads ? 1 : 2);
        for (const char *name : {"gone", "reelarm.calls"})
            QFile::remove(tmp.filePath(name));
        ReelArm(QString("%1exec %2 \"$@\"")
                    .arg(unloads ? QString() : QString("case \" $* \" in *' unload '*) exit 2 ;; esac\n"),
                         Platform::ShellQuote(arm.Path())));
        // Once the load is over (its sheet closed), the tape goes; once the
        // wait for a tape shows its sheet, the user cancels it.
        bool cancelled = false;
        QTimer hands;
        QObject::connect(&hands, &QTimer::timeout, [&] {
            const bool loaded = !Calls("reelarm").filter(QRegularExpression("(^| )load ")).isEmpty();
            if (loaded && !Globals::g_WstandbySheetShowing && !QFileInfo::exists(tmp.filePath("gone")))
                QFile(tmp.filePath("gone")).open(QIODevice::WriteOnly);
            CancelNoMediaSheetOnce(cancelled);
        });
        hands.start(5);
        QPointer<wRestoreProgress> w = Launch();
        hands.stop();
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(WaitGone(w));   // the run gave up
        EXPECT_FALSE(QFileInfo::exists(Dest("One")));
        const QStringList left = Shown("Tape Left In Drive");
        if (unloads) {
            EXPECT_TRUE(left.isEmpty()) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
            EXPECT_TRUE(SlotHolds(1, "ONE01")) << LibraryStatus().toStdString();
        } else {
            ASSERT_EQ(left.size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(left.first().contains("The tape of slot 1 could not be put back into its slot: it is still "
                                              "in library drive 0."))
                << left.first().toStdString();
            EXPECT_FALSE(DriveEmpty()) << LibraryStatus().toStdString();
            ASSERT_TRUE(lib->unloadToSlot(0, 0, &why)) << why;
        }
        EXPECT_TRUE(SlotHolds(2, "TWO01")) << LibraryStatus().toStdString();
    }
}

// A library of two drives, the second holding the tape of slot 3 (outside
// the range).  The tape change at the end of tape 1 puts tape 1 back but
// cannot load slot 2 (empty): library drive 0 is empty, so the run goes on
// to slot 2 and reports it, and the tape in the other drive is left alone.
TEST_F(QvaLibrary, AFailedTapeChangeLeavesTheOtherDriveAlone)
{
    t::TgtConfig cfg;
    cfg.changer = true;
    cfg.drives = 2;
    cfg.slots = 3;
    cfg.slotTapes = {"SPAN01", "", "ELSE03"};
    if (!Start(cfg))
        return;
    KnowOneDriveLibrary();
    Globals::useLibrary = true;
    const auto volumes = TwoVolumes("Span", Tree("span", Plain(60, 8, 20000)));
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    ASSERT_TRUE(lib->loadSlot(2, 1, &why)) << why;
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped at a tape change: its next tape was "
                                        "not loaded."))
        << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."))
        << failed.first().toStdString();
    EXPECT_FALSE(failed.first().contains("slot 3")) << failed.first().toStdString();
    EXPECT_FALSE(failed.first().contains("not free")) << failed.first().toStdString();
    EXPECT_EQ(Shown("Load Failure").size(), 2) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(1, "SPAN01")) << LibraryStatus().toStdString();
    EXPECT_TRUE(LibraryStatus().contains("Drive    1: Full : Tape ID ELSE03")) << LibraryStatus().toStdString();
    CloseWindow(w);
}

// Abort confirmed at each moment of an archive of the slot range.  The run
// ends aborted ("Ingest aborted by user", no late-abort note) only when the
// abort stopped the archiver or left an archive unread that the run would
// have ingested; otherwise it ends as it went ("All tapes restored"), the
// late abort noted.  The closing lines of the tape tell what became of
// each archive, and no archive after the abort is looked at.  Each case reads the tape of one slot: 1 one archive; 2 two archives;
// 3 an archive followed by data that is no archive.  tgt's drives give no
// positions, so spacing past an archive never tells whether another
// follows: where a case needs a drive that tells (one with positions finds
// the end of the recorded data behind the tape's last archive), the drive
// tool reports that end to the space.
TEST_F(QvaLibrary, AnAbortEndsTheRunAbortedOnlyWhenItLeftSomethingUndone)
{
    StartLibrary({"ONE001", "TWO001", "ODD001"});
    if (!lib)
        return;
    const std::string first = Tree("first", Plain(30, 41));
    const std::string second = Tree("second", Plain(3, 42));
    const auto a = Archive("ARC-1", first);
    const auto b = Archive("ARC-2", second);
    auto items = t::qvaTapeItems(a);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, items, &why)) << why;
    auto two = items;
    const auto more = t::qvaTapeItems(b);
    two.insert(two.end(), more.begin(), more.end());
    ASSERT_TRUE(lib->writeSlotTape(1, 0, two, &why)) << why;
    const std::string other = tmp.filePath("other.bin").toStdString();
    ASSERT_TRUE(t::WriteFile(other, std::string(8192, 'x') + "\nnot an archive of ours\n"));
    auto odd = items;
    odd.insert(odd.end(), {other, "--filemark"});
    ASSERT_TRUE(lib->writeSlotTape(2, 0, odd, &why)) << why;

    const QString held = tmp.filePath("qva-held");
    const QString q = Platform::ShellQuote(held);
    const QString holdExtract = "export QVA_HOLD_AFTER_FIRST_FILE=" + q;
    // An extract that finds no recorded data (warning W004, exit code 4),
    // held after it has named a file.
    const QString noDataExtract = QString("case \"$1\" in -x*)\n"
                                          "  echo 'VL:|1|F|5|0644|./a.txt'; touch %1\n"
                                          "  while [ -e %1 ]; do sleep 0.01; done\n"
                                          "  echo 'qva: [W004] warning - archive read error' >&2; exit 4 ;;\n"
                                          "esac")
                                      .arg(q);
    // The second header read holds until the abort is confirmed (the files
    // "held" and "release" of AbortWhileChangerHolds).
    const QString holdSecondHeader =
        QString("if [ \"$1\" = -gf ]; then\n"
                "  n=$(( $(cat %1 2>/dev/null || echo 0) + 1 )); echo $n > %1\n"
                "  if [ $n -eq 2 ]; then touch %2; until [ -e %3 ]; do sleep 0.01; done; fi\n"
                "fi")
            .arg(Platform::ShellQuote(tmp.filePath("headers.count")), Platform::ShellQuote(tmp.filePath("held")),
                 Platform::ShellQuote(tmp.filePath("release")));

    enum class Moment {
        InTheArchive,      // while the archiver holds after its first file
        AfterTheArchive,   // the question open until the archiver has ended by itself
        AtTheNextHeader,   // while the header after the archive is read
        AtTheQuestion,     // while "Ingest Next Archive?" asks
    };
    const struct {
        const char *name;
        int slot;
        int choice;   // g_RestoreAllArchives
        Moment moment;
        QString archiver;                    // shell lines before the stand-in
        Dialogs::Answer reply;               // to "Ingest Next Archive?"
        const char *closings;                // the tape's closing lines, "|" between them
        bool whole;                          // ARC-1 ingested whole (else: partly or not at all)
        bool endAfter;                       // the drive reports the end of the data behind ARC-1
        bool aborted;
    } cases[] = {
        {"First Only, in the archive", 1, 1, Moment::InTheArchive, holdExtract, Dialogs::Answer::Action,
         "Archive Ingest Aborted", false, false, true},
        {"First Only, after the archive, another follows", 2, 1, Moment::AfterTheArchive, holdExtract,
         Dialogs::Answer::Action, "Archive Ingest Completed", true, false, false},
        {"All, after the archive, another follows", 2, 0, Moment::AfterTheArchive, holdExtract,
         Dialogs::Answer::Action, "Archive Ingest Completed", true, false, true},
        {"All, after the tape's last archive", 1, 0, Moment::AfterTheArchive, holdExtract, Dialogs::Answer::Action,
         "Archive Ingest Completed", true, true, false},
        {"All, after an archive with no recorded data", 1, 0, Moment::AfterTheArchive, noDataExtract,
         Dialogs::Answer::Action, "No Further Archive", false, false, false},
        {"All, at the header of data that is no archive", 3, 0, Moment::AtTheNextHeader, holdSecondHeader,
         Dialogs::Answer::Action, "Archive Ingest Completed|No Further Archive", true, false, false},
        {"Ask for Each, the tape's last archive skipped", 1, 2, Moment::AtTheQuestion, QString(),
         Dialogs::Answer::Alternate, "Archive Skipped", false, true, false},
        {"Ask for Each, the tape's last archive to be ingested", 1, 2, Moment::AtTheQuestion, QString(),
         Dialogs::Answer::Action, "Archive Not Ingested", false, true, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(++n);
        for (const char *name : {"headers.count", "held", "release"})
            QFile::remove(tmp.filePath(name));
        QFile::remove(held);
        Globals::DestLowSlot = Globals::DestHighSlot = c.slot;
        Globals::g_RestoreAllArchives = c.choice;
        ArchiverPrelude(c.archiver);
        ComposeQvaCommand("ntape0");
        if (c.endAfter)
            ReelCmd(QString("case \" $* \" in *' fsf '*) exit 8 ;; esac\nexec %1 \"$@\"")
                        .arg(Platform::ShellQuote(REELCMD_BIN)));
        else
            Globals::reelcmdbin = REELCMD_BIN;
        bool pressed = false;
        bool endedFirst = false;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message == "Ingest Next Archive?") {
                if (c.moment == Moment::AtTheQuestion && !pressed) {
                    for (QWidget *top : QApplication::topLevelWidgets())
                        if (auto *shown = qobject_cast<wRestoreProgress *>(top); shown && !pressed) {
                            pressed = true;
                            shown->pbClose->click();
                        }
                }
                return c.reply;
            }
            if (d.Message == "Abort Current Ingest Operaiton?" && c.moment == Moment::AfterTheArchive &&
                QFile::remove(held))
                endedFirst = waitFor([&] { return t::ProcessesWithCwdUnder(Std(dest)).empty(); }, 60000);
            return Dialogs::Answer::Action;
        };

        QPointer<wRestoreProgress> w;
        {
            std::unique_ptr<AbortWhenHeld> inRun;
            std::unique_ptr<AbortWhileChangerHolds> atHeader;
            if (c.moment == Moment::InTheArchive || c.moment == Moment::AfterTheArchive)
                inRun = std::make_unique<AbortWhenHeld>(held);
            if (c.moment == Moment::AtTheNextHeader)
                atHeader = std::make_unique<AbortWhileChangerHolds>(tmp);
            w = Launch();
            pressed = pressed || (inRun && inRun->pressed) || (atHeader && atHeader->pressed);
        }
        ASSERT_TRUE(w);
        ASSERT_TRUE(pressed);
        EXPECT_TRUE(w->abortJob);
        if (c.moment == Moment::AfterTheArchive) {
            EXPECT_TRUE(endedFirst) << "the archive did not end while the abort question was open";
        }
        const QString status = w->taStatusOutput->Text();
        EXPECT_EQ(ClosingLines(status).join('|'), c.closings) << status.toStdString();
        if (c.whole) {
            EXPECT_TRUE(t::SameTree(first, Std(Dest("ARC-1")), {.hardLinks = false}));
        } else if (c.moment == Moment::InTheArchive) {
            EXPECT_FALSE(t::TreeDifferences(first, Std(Dest("ARC-1")), {.hardLinks = false}).empty());
        } else {
            EXPECT_FALSE(QFileInfo::exists(Dest("ARC-1")));
        }
        EXPECT_FALSE(QFileInfo::exists(Dest("ARC-2")));
        EXPECT_EQ(w->lCurrentPath->text(), c.aborted ? "Ingest aborted by user" : "All tapes restored");
        EXPECT_EQ(status.contains("Abort was confirmed after the work had already ended"), !c.aborted)
            << status.toStdString();
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(c.slot, QStringList({"ONE001", "TWO001", "ODD001"})[c.slot - 1]))
            << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}

// The buffer size comes from the tape's header: anything but a plain number
// is refused with a message, the archiver is not started for that archive,
// and the tape goes back into its slot.
TEST_F(QvaLibrary, AHeaderBufferSizeThatIsNotANumberIsRefused)
{
    StartLibrary({"ONE01"});
    if (!lib)
        return;
    Globals::DestHighSlot = 1;
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", Tree("one", Plain(4, 51)))), &why)) << why;
    const QString bufsize = "65536 ; touch INJECTED";
    // The header read lists that buffer size.
    ArchiverPrelude(QString("if [ \"$1\" = -gf ]; then\n"
                            "  %1 \"$@\" | sed 's/^bufsize:.*/bufsize: %2/I'; exit ${PIPESTATUS[0]}\n"
                            "fi")
                        .arg(Platform::ShellQuote(QVA_BIN), bufsize));
    ComposeQvaCommand("ntape0");
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    const QString refusal = "The header of archive One gives the buffer size \"" + bufsize +
                         "\", which is not a number: the archive was not ingested.";
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains(refusal)) << failed.first().toStdString();
    const QString status = w->taStatusOutput->Text();
    EXPECT_FALSE(status.contains("Starting QVA Ingest")) << status.toStdString();
    EXPECT_TRUE(QDir(dest).isEmpty()) << QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
    EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
    EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(1, "ONE01")) << LibraryStatus().toStdString();
    CloseWindow(w);
}

// The archives of the tapes by the choice made at the launch: "All" ingests
// every archive of every tape, "First Only" the first archive of each tape.
// Slot 1 holds two archives, slot 2 one.  A drive that tells where the
// recorded data ends (tgt's cannot: the drive tool reports that end when
// the tape is spaced past its one archive) leaves no header to read after
// the tape's last archive.
TEST_F(QvaLibrary, TheArchivesOfEachTapeByTheChoice)
{
    StartLibrary({"TWO001", "ONE001"});
    if (!lib)
        return;
    const std::string trees[3] = {Tree("a", Plain(6, 61)), Tree("b", Plain(4, 62)), Tree("c", Plain(5, 63))};
    const QString ids[3] = {"ARC-A", "ARC-B", "ARC-C"};
    auto two = t::qvaTapeItems(Archive(ids[0], trees[0]));
    const auto b = t::qvaTapeItems(Archive(ids[1], trees[1]));
    two.insert(two.end(), b.begin(), b.end());
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, two, &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(Archive(ids[2], trees[2])), &why)) << why;
    Answer();

    const struct {
        const char *name;
        int choice;   // g_RestoreAllArchives
        int low;      // the slot range: low to 2
        bool endTold;
        QList<bool> ingested;   // ARC-A, ARC-B, ARC-C
        const char *closings;
    } cases[] = {
        {"All", 0, 1, false, {true, true, true},
         "Archive Ingest Completed|Archive Ingest Completed|No Further Archive|Archive Ingest Completed|"
         "No Further Archive"},
        {"First Only", 1, 1, false, {true, false, true}, "Archive Ingest Completed|Archive Ingest Completed"},
        {"All, the end of the data told", 0, 2, true, {false, false, true}, "Archive Ingest Completed"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(++n);
        Globals::DestLowSlot = c.low;
        Globals::DestHighSlot = 2;
        Globals::g_RestoreAllArchives = c.choice;
        if (c.endTold)
            ReelCmd(QString("case \" $* \" in *' fsf '*) exit 8 ;; esac\nexec %1 \"$@\"")
                        .arg(Platform::ShellQuote(REELCMD_BIN)));

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        for (int i = 0; i < 3; ++i) {
            if (c.ingested[i]) {
                EXPECT_TRUE(t::SameTree(trees[i], Std(Dest(ids[i])), {.hardLinks = false})) << ids[i].toStdString();
            } else {
                EXPECT_FALSE(QFileInfo::exists(Dest(ids[i]))) << ids[i].toStdString();
            }
        }
        EXPECT_EQ(ClosingLines(w->taStatusOutput->Text()).join('|'), c.closings)
            << w->taStatusOutput->Text().toStdString();
        EXPECT_EQ(w->lCurrentPath->text(), "All tapes restored");
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(1, "TWO001")) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(2, "ONE001")) << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}

// What an abort leaves for the report at the end.  Aborted in the middle of
// slot 1's archive, with a changer that cannot put the tape back: the user
// is told which tape is left in the drive, and slot 2 is left out for the
// abort, not blamed on the full drive.  Confirmed only once the last
// readable tape of the range was done (the drive tells the end of its data),
// the abort left nothing undone: the ingest ends as it went, and the tape
// that the order scan could not read is still reported.
TEST_F(QvaLibrary, WhatAnAbortLeavesForTheReport)
{
    StartLibrary({"BULK01", "TWO001", "ODD001"});
    if (!lib)
        return;
    const std::string bulk = Tree("bulk", Plain(40, 71));
    const std::string two = Tree("two", Plain(5, 72));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("Bulk", bulk)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(Archive("Two", two)), &why)) << why;
    const std::string other = tmp.filePath("other.bin").toStdString();
    ASSERT_TRUE(t::WriteFile(other, std::string(8192, 'x') + "\nnot an archive of ours\n"));
    ASSERT_TRUE(lib->writeSlotTape(2, 0, {other, "--filemark"}, &why)) << why;
    const QString held = tmp.filePath("qva-held");
    HoldAfterFirstFile(held);
    ComposeQvaCommand("ntape0");

    // Slots 2 and 3, scanned: the abort question stays open until the
    // archiver has ended by itself.
    {
        SCOPED_TRACE("a late abort, an unreadable tape in the range");
        NextCase(1);
        Globals::DestLowSlot = 2;
        Globals::DestHighSlot = 3;
        Globals::scanTapeOrder = true;
        ReelCmd(QString("case \" $* \" in *' fsf '*) exit 8 ;; esac\nexec %1 \"$@\"").arg(Platform::ShellQuote(REELCMD_BIN)));
        bool endedFirst = false;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message == "Abort Current Ingest Operaiton?" && QFile::remove(held))
                endedFirst = waitFor([&] { return t::ProcessesWithCwdUnder(Std(dest)).empty(); }, 60000);
            return Dialogs::Answer::Action;
        };
        QPointer<wRestoreProgress> w = LaunchAbortedWhenHeld(held);
        ASSERT_TRUE(w);
        EXPECT_TRUE(endedFirst);
        EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Two.1|2", "Unable to read QVA header"}));
        EXPECT_TRUE(t::SameTree(two, Std(Dest("Two")), {.hardLinks = false}));
        EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
        EXPECT_TRUE(w->taStatusOutput->Text().contains("Abort was confirmed after the work had already ended"));
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("1 tape(s) of the slot range hold no QVA archive header that could be "
                                            "read: they were not ingested."))
            << failed.first().toStdString();
        EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(2, "TWO001")) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(3, "ODD001")) << LibraryStatus().toStdString();
        CloseWindow(w);
    }
    // Slots 1 and 2, every unload refused.
    {
        SCOPED_TRACE("aborted in the archive, the tape left in the drive");
        NextCase(2);
        QFile::remove(held);
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::scanTapeOrder = false;
        Globals::reelcmdbin = REELCMD_BIN;
        ChangerFailing("unload");
        Answer();
        QPointer<wRestoreProgress> w = LaunchAbortedWhenHeld(held);
        ASSERT_TRUE(w);
        EXPECT_FALSE(t::TreeDifferences(bulk, Std(Dest("Bulk")), {.hardLinks = false}).empty());
        EXPECT_FALSE(QFileInfo::exists(Dest("Two")));
        EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(failed.first().contains("The tape of slot 1 could not be put back into its slot: it is still in "
                                            "library drive 0."))
            << failed.first().toStdString();
        EXPECT_FALSE(failed.first().contains("not free")) << failed.first().toStdString();
        EXPECT_FALSE(DriveEmpty()) << LibraryStatus().toStdString();
        EXPECT_TRUE(SlotHolds(2, "TWO001")) << LibraryStatus().toStdString();
        CloseWindow(w);
    }
}
