// The library QVA ingest end to end, on tgt's virtual library: an archive
// that spans the tapes of two slots with the tape change made by the
// changer, an abort in the middle of an archive, and a tape change and a
// load that fail.  Files are checked byte for byte against their trees.
#include "QvaRunFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

class QvaLibrary : public QvaRunFixture {};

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
    EXPECT_EQ(Globals::CurrentLoadOrder, QStringList({"Default Order|1", "Default Order|2"}));
    EXPECT_TRUE(t::SameTree(span, Std(Dest("Span")), {.hardLinks = false}));
    EXPECT_TRUE(t::SameTree(after, Std(Dest("After")), {.hardLinks = false}));
    EXPECT_EQ(w->lCurrentPath->text(), "All tapes restored");
    EXPECT_EQ(w->pbClose->text(), "Close");
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains("Loading next tape in this archive set.")) << status.toStdString();
    EXPECT_TRUE(status.contains("Starting QVA Ingest ...\ncd -- '" + dest + "' && sudo \"" + Globals::qvabin + "\" -xvvvvvvvvvjf "
                                "ntape0 -QV -b 65536 -PA -T"))
        << status.toStdString();
    EXPECT_EQ(status.count("====================== Archive Ingest Completed ======================"), 2)
        << status.toStdString();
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
    WriteQva(held);
    Answer();

    // The user presses Abort once the archiver has written its first file
    // and holds.
    std::vector<t::ProcessInfo> during;
    bool pressed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (pressed || !QFileInfo::exists(held))
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (w && !w->lCurrentFile->text().isEmpty() && w->pbClose->text() == "Abort") {
                pressed = true;
                // The processes of the run: all but the test's own tgtd.
                for (const t::ProcessInfo &p : t::DescendantsOf(::getpid()))
                    if (p.command.find("tgtd") == std::string::npos)
                        during.push_back(p);
                w->pbClose->click();
            }
        }
    });
    watch.start(2);

    QPointer<wRestoreProgress> w = Launch();
    watch.stop();
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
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
// failed, not as "All tapes restored".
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

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains("The ingest of archive Span was stopped at a tape change: its next tape was "
                                        "not loaded."))
        << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."));
    EXPECT_EQ(Shown("Load Failure").size(), 2);
    EXPECT_TRUE(w->taStatusOutput->Text().contains("====================== Archive Ingest Failed ======================"));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_TRUE(SlotHolds(1, "SPAN01"));
    CloseWindow(w);
}

// The tape-order scan fails (slot 2 holds no tape): "Reorder Tapes" gives up
// and the window closes; "Continue With This Order" ingests the tapes as the
// slots hold them and reports the slot it could not load.
TEST_F(QvaLibrary, AFailedTapeOrderScan)
{
    StartLibrary({"ONE01", ""});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(20, 9));
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(Archive("One", one)), &why)) << why;
    Globals::scanTapeOrder = true;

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
            EXPECT_EQ(Globals::CurrentLoadOrder, QStringList({"Default Order|1", "Default Order|2"}));
            EXPECT_TRUE(t::SameTree(one, Std(Dest("One")), {.hardLinks = false}));
            EXPECT_EQ(w->lCurrentPath->text(), "Not all tapes restored");
            const QStringList failed = Shown("Ingest Process Failed");
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed.first().contains("The tape of slot 2 could not be loaded: it was not ingested."));
            CloseWindow(w);
        }
        EXPECT_TRUE(DriveEmpty());
        EXPECT_TRUE(SlotHolds(1, "ONE01"));
    }
}
