// An LTFS ingest from the library, end to end: the user chooses LTFS (on
// offer because discovery found an LTO-5 drive and the LTFS tool answers),
// types the destination, clicks Begin Ingest and starts the slot range as
// offered; the changer loads each tape, the ltfs stand-in mounts its volume
// and the archiver copies it.  The second volume's index names none: the
// user names it in the volume-name sheet.
#include "EndToEnd.h"

#include <QLabel>

namespace e2e {
namespace {

class LtfsEndToEnd : public EndToEnd {};

TEST_F(LtfsEndToEnd, LibraryOfANamedAndAnUnnamedVolume)
{
    const std::vector<t::LtfsVolume> volumes = {{"LTF001", "Shoot Day 1", 1}, {"LTF002", "", 2}};
    DRAVIO_TGT_OR_SKIP(started, Library({"LTF001", "LTF002"}));
    UseTgt(std::move(started));
    const QString files = tmp.filePath("volumes");
    ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, volumes, Native(files), Native(work)));
    // The stand-in mounts the files kept for the serial of the tape in the drive.
    ltfs.Set("DRAVIO_LTFS_VOLUMES", files.toUtf8());

    OpenMainWindow();
    ASSERT_TRUE(w->rbArchiveType(2)->isEnabled());
    Click(w->rbArchiveType(2));
    EXPECT_EQ(w->ckEjectTape()->text(), "Unmount LTFS Volume When Complete");
    const QString dest = tmp.filePath("ingest/LTFS $(touch INJECTED-4)");
    ASSERT_TRUE(QDir().mkpath(dest));
    Type(w->tfDestinationFolder(), dest);

    QString offered;
    wSelectSlots::OnShown = [&](wSelectSlots &s) {
        offered = s.tfLibTessimSlotLow1()->text() + "-" + s.tfLibTessimSlotHigh1()->text();
        EXPECT_FALSE(s.ckScanTapeOrder()->isVisible());
        Click(s.PushButton1());
    };
    int named = 0;
    wNameLTFSVol::OnShown = [&](wNameLTFSVol &s) {
        ++named;
        Type(s.tfLTFSTempName(), "Second Day");
        Click(s.pbApply());
    };
    QPointer<wRestoreProgress> p = BeginIngest();
    EXPECT_EQ(offered, "01-02");
    EXPECT_EQ(named, 1);
    ASSERT_TRUE(p);
    EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
    EXPECT_EQ(summaries, 1);
    ASSERT_EQ(Globals::MyTapes.size(), 2);
    EXPECT_EQ(Globals::MyTapes[0].tVolName, "Shoot Day 1");
    EXPECT_EQ(Globals::MyTapes[1].tVolName, "Second Day");

    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(files), volumes[0]), Native(dest + "/Shoot Day 1"),
                            {.hardLinks = false}));
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(files), volumes[1]), Native(dest + "/Second Day"),
                            {.hardLinks = false}));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
    EXPECT_TRUE(messages.isEmpty()) << AllShown();
    CloseProgress(p);
}

}  // namespace
}  // namespace e2e
