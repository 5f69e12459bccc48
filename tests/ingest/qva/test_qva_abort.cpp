// An aborted QVA run, standalone and from the library: the archiver holds
// after its first file until Abort has been pressed, so the abort always
// comes in the middle of the archive.  The run ends aborted, with the
// progress bar where the abort found it, not full.
#include "QvaRunFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <vector>

class QvaAbort : public QvaRunFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(QvaAbort, AnAbortedRunDoesNotEndWithAFullBar)
{
    const bool library = GetParam();
    if (library)
        StartLibrary({"BULK01"});
    else
        StartDrive();
    if (!lib)
        return;
    Globals::DestHighSlot = 1;
    const std::string bulk = Tree("bulk", Plain(40, 7));
    std::string why;
    const auto volumes = t::qvaTapeItems(Archive("Bulk", bulk));
    ASSERT_TRUE(library ? lib->writeSlotTape(0, 0, volumes, &why) : t::writeDriveTape(lib->driveUrl(0), volumes, &why))
        << why;
    const QString held = tmp.filePath("qva-held");
    HoldAfterFirstFile(held);
    ComposeQvaCommand("ntape0");
    Answer();

    // Abort once the archiver holds after its first file; the bar then shows
    // what the archiver reported last (the standalone runner's display
    // timer copies it there).  Standalone, with "All" and with "First Only".
    for (const int choice : library ? std::vector<int>{0} : std::vector<int>{0, 1}) {
        SCOPED_TRACE(choice == 0 ? "All" : "First Only");
        dest = tmp.filePath(QString("dest %1").arg(choice));
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::g_RestoreAllArchives = choice;
        QFile::remove(held);
        messages.clear();
        qint64 atAbort = -1;
        QPointer<wRestoreProgress> w;
        {
            AbortWhenHeld abort(held, [&](wRestoreProgress *shown) {
                atAbort = library ? shown->prFileProgress->value()
                                  : std::min<qint64>(shown->intprFileProgressvalue, shown->prFileProgress->maximum());
            });
            w = Launch();
            ASSERT_TRUE(abort.pressed);
        }
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
        EXPECT_FALSE(t::TreeDifferences(bulk, Std(Dest("Bulk")), {.hardLinks = false}).empty());
        EXPECT_LT(atAbort, w->prFileProgress->maximum());
        EXPECT_EQ(w->prFileProgress->value(), atAbort);
        EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty());
        if (library) {
            EXPECT_TRUE(DriveEmpty());
            EXPECT_TRUE(SlotHolds(1, "BULK01"));
        }
        CloseWindow(w);
    }
}

INSTANTIATE_TEST_SUITE_P(Qva, QvaAbort, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Library" : "Standalone");
                         });
