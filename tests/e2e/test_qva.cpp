// A QVA ingest from the library, end to end: the user chooses the library
// and QVA, types the destination, clicks Begin Ingest and picks slots 2 to 3
// in the slot-range sheet with its arrows; the changer (the reelarm stand-in) loads each
// tape and the archiver (the qva stand-in, through sudo) extracts it.
#include "EndToEnd.h"

namespace e2e {
namespace {

class QvaEndToEnd : public EndToEnd {
protected:
    // The tape of one archive of `source`, stored under /Volumes/<id> so that
    // the launch's translate file puts it into <destination>/<id>.
    std::vector<std::string> ArchiveTape(const QString &id, const std::string &source)
    {
        t::QvaArchiveSpec spec;
        spec.source = source;
        spec.stored = "/Volumes/" + id.toStdString();
        spec.archiveId = id.toStdString();
        spec.label = "Label of " + id.toStdString();
        std::string why;
        const auto volumes = t::makeQvaVolumes(spec, Native(work), &why);
        EXPECT_EQ(volumes.size(), 1u) << why;
        return t::qvaTapeItems(volumes);
    }
};

TEST_F(QvaEndToEnd, LibrarySlotsTwoToThree)
{
    DRAVIO_TGT_OR_SKIP(started, Library({"QVA001", "QVA002", "QVA003"}));
    UseTgt(std::move(started));
    const std::string trees[3] = {Tree("one", 1, false), Tree("two", 2), Tree("three", 3, false)};
    const QString ids[3] = {"Shoot-1", "Shoot 2", "Shoot-3"};
    for (int i = 0; i < 3; ++i) {
        std::string why;
        ASSERT_TRUE(lib->writeSlotTape(i, 0, ArchiveTape(ids[i], trees[i]), &why)) << why;
    }

    OpenMainWindow();
    // The library is the source the window opens on (one drive, which is
    // the library's), and QVA the tape type.
    ASSERT_EQ(w->pmSourceDrive()->count(), 1);
    EXPECT_TRUE(w->pmSourceDrive()->currentText().startsWith("changer0: IET VIRTUAL-CHANGER"))
        << w->pmSourceDrive()->currentText().toStdString();
    EXPECT_TRUE(Globals::useLibrary);
    EXPECT_TRUE(w->rbArchiveType(0)->isChecked());
    const QString dest = tmp.filePath("ingest/QVA 'dest'");
    Type(w->tfDestinationFolder(), dest);

    // The slot-range sheet offers the whole library; the user steps the
    // first slot up to 2 with the arrows beside it and clicks Start.
    QString offered, chosen;
    wSelectSlots::OnShown = [&](wSelectSlots &s) {
        offered = s.tfLibTessimSlotLow1()->text() + "-" + s.tfLibTessimSlotHigh1()->text();
        QTest::mouseClick(s.udaLow1(), Qt::LeftButton, Qt::NoModifier, QPoint(s.udaLow1()->width() / 2, 3));
        chosen = s.tfLibTessimSlotLow1()->text() + "-" + s.tfLibTessimSlotHigh1()->text();
        Click(s.PushButton1());
    };
    QPointer<wRestoreProgress> p = BeginIngest();
    EXPECT_EQ(offered, "01-03");
    EXPECT_EQ(chosen, "02-03");
    // The destination did not exist: the user let it be created.
    EXPECT_EQ(Shown("Path does not exist or is not a folder").size(), 1) << AllShown();
    ASSERT_TRUE(p);
    EXPECT_TRUE(EndsWith(p, "All tapes restored"));
    EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << AllShown();
    // The tape-order scan, on as the sheet opens for QVA, read the two tapes.
    const QStringList order = Shown("Tapes in specfied slots are:");
    ASSERT_EQ(order.size(), 1) << AllShown();
    EXPECT_TRUE(order[0].contains("\nShoot 2.1|2\nShoot-3.1|3\n")) << order[0].toStdString();

    EXPECT_FALSE(QFileInfo::exists(dest + "/" + ids[0]));
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(t::SameTree(trees[i], Native(dest + "/" + ids[i]), {.hardLinks = false})) << ids[i].toStdString();
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
    CloseProgress(p);
}

}  // namespace
}  // namespace e2e
