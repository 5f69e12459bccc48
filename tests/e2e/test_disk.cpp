// The disk copy, end to end: the user switches the source type to
// Disk/Camera Card, drops the source and the destination folder from a file
// manager on the two wells and clicks Begin Ingest; the archiver (the qva
// stand-in, twice through sudo) copies.  A folder of hostile names first,
// then, from the same window, a camera card, of which only the contents of
// its DCIM folder are copied.
#include "EndToEnd.h"

#include <QLabel>
#include <QStackedWidget>

namespace e2e {
namespace {

class DiskEndToEnd : public EndToEnd {};

TEST_F(DiskEndToEnd, FolderThenCameraCard)
{
    DRAVIO_TGT_OR_SKIP(started, Drive());
    UseTgt(std::move(started));
    const QString folder = tmp.filePath("src/Folder $(touch INJECTED-1) 'q'");
    ASSERT_TRUE(t::MakeTree(Native(folder), {.bigBytes = 1u << 20}));
    const QString card = tmp.filePath("src/CARD");
    ASSERT_TRUE(t::MakeTree(Native(card + "/DCIM"), {.hostile = false, .hardLinks = false, .files = 40, .seed = 2}));
    ASSERT_TRUE(t::WriteFile(Native(card + "/MISC/not copied.txt"), "only DCIM is copied\n"));

    OpenMainWindow();
    ASSERT_EQ(w->pmSourceDrive()->count(), 1);
    Click(w->rbIngestSource(1));
    EXPECT_EQ(w->PagePanel1()->currentIndex(), 1);
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());

    struct Case {
        QString source, dest, copied, label;
    };
    const Case cases[] = {
        {folder, tmp.filePath("copies/folder $(touch INJECTED-3) 'd'"), folder, "Source: Normal Data"},
        {card, tmp.filePath("copies/card"), card + "/DCIM", "Source: CAMERA CARD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        ASSERT_TRUE(QDir().mkpath(c.dest));
        ASSERT_TRUE(Drop(w->iwSource(), c.source));
        ASSERT_TRUE(Drop(w->iwDest(), c.dest));
        EXPECT_EQ(w->Label12()->text(), c.label);
        ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));

        QPointer<wRestoreProgress> p = BeginIngest();
        ASSERT_TRUE(p);
        EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
        EXPECT_EQ(summaries, 1);
        EXPECT_TRUE(t::SameTree(Native(c.copied), Native(c.dest), {.hardLinks = false}));
        CloseProgress(p);
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("copies/card/MISC")));
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
    EXPECT_TRUE(messages.isEmpty()) << AllShown();
}

}  // namespace
}  // namespace e2e
