// What a tape holds is data, never control: an archive identifier read by
// the tape-order scan does not choose the slot that is loaded, and a name
// on the tape that the archiver quotes is no request for the next tape.
// On tgt's library and drive, with the qva stand-in; files byte for byte.
#include "QvaRunFixture.h"

#include "core/Standby.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <set>

class QvaTapeText : public QvaRunFixture {
protected:
    // An archive of `source` stored under /Volumes/<stored>, its header
    // naming it `archiveId`.
    std::vector<t::QvaVolume> ArchiveAs(const QString &stored, const std::string &archiveId, const std::string &source)
    {
        t::QvaArchiveSpec spec;
        spec.source = source;
        spec.stored = "/Volumes/" + stored.toStdString();
        spec.archiveId = archiveId;
        std::string why;
        const QString work = tmp.filePath("volumes/" + stored);
        QDir().mkpath(work);
        auto volumes = t::makeQvaVolumes(spec, work.toStdString(), &why);
        EXPECT_FALSE(volumes.empty()) << why;
        return volumes;
    }

    qsizetype logStart = 0;

    // What this case logged.
    QString CaseLog() { return Log().mid(logStart); }

    // The slots the changer was asked to load into a drive, from the log.
    static std::set<int> SlotsLoaded(const QString &log)
    {
        static const QRegularExpression load(
            "TapeControl\\.LibLoad: (?:slot (\\d+) barcode info|Requested tape from slot (\\d+) already)");
        std::set<int> loaded;
        for (auto m = load.globalMatch(log); m.hasNext();) {
            const auto match = m.next();
            loaded.insert((match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toInt());
        }
        return loaded;
    }

    // A fresh destination and message list for one case.
    void NewCase(const QString &name)
    {
        dest = tmp.filePath("dest " + name);
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::CurrentLoadOrder.clear();
        messages.clear();
        logStart = Log().size();
    }
};

// Slot 1 holds a tape whose archive identifier looks like a load-order
// entry of another slot; slots 2 and 3 hold other archives.  The range is
// slot 1 alone: the scan lists the identifier as it stands, only slot 1 is
// loaded, and nothing of slots 2 and 3 reaches the destination.  A load
// order that names a slot outside the range (one the slot-range sheet did
// not empty) does not get that slot loaded either.
TEST_F(QvaTapeText, AnArchiveIdNeverChoosesTheSlot)
{
    StartLibrary({"EVIL01", "OTHER2", "OTHER3"});
    if (!lib)
        return;
    const std::string one = Tree("one", Plain(6, 21));
    std::string why;
    for (int slot : {2, 3}) {
        const QString id = QString("Other%1").arg(slot);
        ASSERT_TRUE(lib->writeSlotTape(slot - 1, 0, t::qvaTapeItems(ArchiveAs(id, id.toStdString(),
                                                                             Tree(id, Plain(3, slot)))), &why))
            << why;
    }
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 1;
    Answer();

    const struct {
        const char *onTape;  // the archive identifier written into the header
        QString read;        // as the header listing gives it back
    } cases[] = {
        {"Evil|3", "Evil|3"},
        {"1.1|3", "1.1|3"},
        // The header keeps one line per key: its writer folds a line end.
        {"Evil\n2|3.1|2", "Evil 2|3.1|2"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.read.toStdString());
        NewCase(QString::number(++n));
        ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(ArchiveAs("Slot1", c.onTape, one)), &why)) << why;
        Globals::scanTapeOrder = true;

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(Globals::CurrentLoadOrder, QList<LoadOrderEntry>({LoadOrderEntry::Scanned(1, c.read, 1)}));
        EXPECT_EQ(Shown("Tapes in specfied slots are:"),
                  QStringList({"Tapes in specfied slots are:\n\n" + c.read + ".1|1\n\n"}))
            << messages.join("\n---\n").toStdString();
        const QString log = CaseLog();
        EXPECT_TRUE(log.contains("TapeControl.LibGetSlotOrder: Added slot 1 containing ID " + c.read + ", vol 1"));
        EXPECT_EQ(SlotsLoaded(log), std::set<int>({1})) << log.toStdString();
        EXPECT_TRUE(t::SameTree(one, Std(Dest("Slot1")), {.hardLinks = false}));
        EXPECT_FALSE(QFileInfo::exists(Dest("Other2")));
        EXPECT_FALSE(QFileInfo::exists(Dest("Other3")));
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), "All tapes restored");
        EXPECT_TRUE(DriveEmpty());
        CloseWindow(w);
    }

    // No scan; the load order still names slot 3 when the runner adds the
    // slots of the range.
    SCOPED_TRACE("a load order entry outside the range");
    NewCase("stale");
    Globals::scanTapeOrder = false;
    Globals::CurrentLoadOrder = {LoadOrderEntry::Default(3)};
    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(SlotsLoaded(CaseLog()), std::set<int>({1})) << CaseLog().toStdString();
    EXPECT_TRUE(t::SameTree(one, Std(Dest("Slot1")), {.hardLinks = false}));
    EXPECT_FALSE(QFileInfo::exists(Dest("Other3")));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Not all tapes restored");
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains("Slot 3 lies outside the slot range 1 to 1: its tape was not loaded."))
        << failed.first().toStdString();
    EXPECT_TRUE(DriveEmpty());
    for (int slot = 1; slot <= 3; ++slot)
        EXPECT_TRUE(SlotHolds(slot, QStringList({"EVIL01", "OTHER2", "OTHER3"}).at(slot - 1)));
    CloseWindow(w);
}

// A load order that names a slot outside the range, below its low end or
// as the next tape of an archive that spans tapes: that slot is never
// loaded, and the report names it.  Slot 1 holds the first volume of
// "Span", slot 3 its second; slot 2 an archive of its own.
TEST_F(QvaTapeText, NoSlotOutsideTheRangeIsLoadedNotEvenAtATapeChange)
{
    StartLibrary({"SPAN01", "TWO002", "SPAN03"});
    if (!lib)
        return;
    const std::string span = Tree("span", Plain(6, 31, 1 << 20)), two = Tree("two", Plain(3, 32));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    std::string why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(ArchiveAs("Two", "Two", two)), &why)) << why;
    ASSERT_TRUE(lib->writeSlotTape(2, 0, volumes[1].tapewriteItems(), &why)) << why;
    Answer();

    const struct {
        const char *what;
        qint64 low, high;
        QList<qint64> order;   // what the load order names before the run
        std::set<int> loaded;
        QString refused;
    } cases[] = {
        {"below the range", 2, 2, {1}, {2}, "Slot 1 lies outside the slot range 2 to 2: its tape was not loaded."},
        {"at the tape change", 1, 1, {1, 3}, {1}, "Slot 3 lies outside the slot range 1 to 1: its tape was not loaded."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NewCase(c.what);
        Globals::scanTapeOrder = false;
        Globals::DestLowSlot = c.low;
        Globals::DestHighSlot = c.high;
        for (const qint64 slot : c.order)
            Globals::CurrentLoadOrder << LoadOrderEntry::Default(slot);
        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(SlotsLoaded(CaseLog()), c.loaded) << CaseLog().toStdString();
        EXPECT_FALSE(t::SameTree(span, Std(Dest("Span")), {.hardLinks = false}));
        EXPECT_EQ(t::SameTree(two, Std(Dest("Two")), {.hardLinks = false}), c.loaded.count(2) == 1);
        EXPECT_TRUE(w->taStatusOutput->Text().contains(c.refused)) << w->taStatusOutput->Text().toStdString();
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Not all tapes restored");
        EXPECT_TRUE(DriveEmpty());
        for (int slot = 1; slot <= 3; ++slot)
            EXPECT_TRUE(SlotHolds(slot, QStringList({"SPAN01", "TWO002", "SPAN03"}).at(slot - 1)));
        CloseWindow(w);
    }
}

// A tape whose archive holds files named with the archiver's prompt codes,
// copies of which the destination already has from an earlier ingest: the
// archiver quotes those names in its "file exists" warnings.  On the
// standalone drive and in the library (slots 1 and 2, each with an archive
// of its own), the archive is ingested whole, with no tape change and no
// eject.
TEST_F(QvaTapeText, APromptCodeInANameAsksForNoTape)
{
    // The names sort before the bulk of the archive, so that a tape change
    // taken for them would cut the archive short.
    const std::string source = tmp.filePath("src/prompts").toStdString();
    const std::string names[] = {"0 x[Q120]y", "1 x[A121]y", "2 qva: [Q120] insert volume 2"};
    for (const std::string &name : names)
        ASSERT_TRUE(t::WriteFile(source + "/" + name, "kept " + name + "\n"));
    ASSERT_TRUE(t::WriteFile(source + "/bulk.bin", t::RandomBytes(3u << 20, 22)));
    const std::string next = Tree("next", Plain(4, 23));

    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library" : "standalone drive");
        lib.reset();
        if (library)
            StartLibrary({"NAMES1", "NEXT02"});
        else
            StartDrive();
        if (!lib)
            return;
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::scanTapeOrder = false;
        const auto volumes = ArchiveAs("Names", "Names", source);
        std::string why;
        if (library) {
            ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(volumes), &why)) << why;
            ASSERT_TRUE(lib->writeSlotTape(1, 0, t::qvaTapeItems(ArchiveAs("Next", "Next", next)), &why)) << why;
        } else
            ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(volumes), &why)) << why;
        NewCase(library ? "library" : "standalone");
        for (const std::string &name : names)
            ASSERT_TRUE(t::WriteFile(Std(Dest("Names")) + "/" + name, "kept " + name + "\n"));
        Answer();

        // A tape change by hand would show its sheet: the user cancels it.
        bool changeAsked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "Insert the next tape.") {
                changeAsked = true;
                wStandbySheet::Get()->CancelButton()->click();
            }
        });
        watch.start(5);

        QPointer<wRestoreProgress> w = Launch();
        watch.stop();
        ASSERT_TRUE(w);
        EXPECT_FALSE(changeAsked);
        EXPECT_TRUE(t::SameTree(source, Std(Dest("Names")), {.hardLinks = false}));
        const QString log = CaseLog();
        EXPECT_FALSE(log.contains("wRestoreProgress.ChangeTape:")) << log.toStdString();
        EXPECT_FALSE(log.contains("TapeControl.Eject")) << log.toStdString();
        EXPECT_TRUE(Shown("No more slots").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        if (library) {
            // The warnings that quote the names were read.
            const QString status = w->taStatusOutput->Text();
            for (const std::string &name : names)
                EXPECT_TRUE(status.contains("file exists, not overwritten: ./Names/" + QString::fromStdString(name)))
                    << status.toStdString();
            EXPECT_TRUE(t::SameTree(next, Std(Dest("Next")), {.hardLinks = false}));
            EXPECT_EQ(SlotsLoaded(log), std::set<int>({1, 2})) << log.toStdString();
            EXPECT_EQ(w->lCurrentPath->text().toStdString(), "All tapes restored");
            EXPECT_TRUE(SlotHolds(1, "NAMES1"));
            EXPECT_TRUE(SlotHolds(2, "NEXT02"));
            EXPECT_TRUE(DriveEmpty());
        } else {
            EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Volume Ingest Completed.");
        }
        CloseWindow(w);
    }
}
