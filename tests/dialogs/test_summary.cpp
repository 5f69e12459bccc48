// The ingest summary sheet: the rows of a disk ingest and of an LTFS ingest,
// the striped rows in both appearances (read off a rendered image), the
// selection over the stripes, and a resize that only the list follows.
#include "DialogsFixture.h"
#include "ui/dialogs/WholeText.h"
#include "ui/dialogs/wRestoreSummary.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

using namespace DialogTest;

namespace {

Tapes Record(const QString &name, const QString &files, const QString &data, const QString &time,
             const QString &perf, qint64 warnings, qint64 errors)
{
    Tapes t;
    t.tVolName = name;
    t.tFileCount = files;
    t.tDataRestored = data;
    t.tTime = time;
    t.tPerf = perf;
    t.tWarnings = warnings;
    t.tErrors = errors;
    return t;
}

QStringList Row(QTreeWidget *list, int row)
{
    QStringList cells;
    for (int c = 0; c < 7; ++c)
        cells << list->topLevelItem(row)->text(c);
    return cells;
}

QStringList Headings(QTreeWidget *list)
{
    QStringList h;
    for (int c = 0; c < 7; ++c)
        h << list->headerItem()->text(c);
    return h;
}

// The colour of row `row` in the rendered sheet, read at the right end of
// its first column, where no text is drawn.
QColor Stripe(wRestoreSummary &s, const QImage &image, int row)
{
    QTreeWidget *list = s.lbSummary();
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    const QPoint at = list->viewport()->mapTo(&s, QPoint(cell.right() - 4, cell.center().y()));
    return image.pixelColor(at);
}

class Summary : public Fixture {
protected:
    void TearDown() override
    {
        wRestoreSummary::OnShown = nullptr;
        Fixture::TearDown();
    }
    void Open(const std::function<void(wRestoreSummary &)> &look, QWidget *parent = nullptr)
    {
        bool shown = false;
        wRestoreSummary::OnShown = [&](wRestoreSummary &s) {
            shown = true;
            look(s);
            if (s.isVisible())
                s.PushButton1()->click();
        };
        wRestoreSummary::Get()->ShowModalWithin(parent);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(wRestoreSummary::Exists());
    }
};

// A camera-card copy: one row per source, headed "Disk".
TEST_F(Summary, DiskIngest)
{
    Globals::g_IngestSource = 1;
    Globals::MyTapes = {Record("DCIM", "1,204 files, 12 folders", "38.22GB", "00:12:31", "52.11MB/s", 1234, 0)};
    QWidget progress;
    progress.show();
    Open([&](wRestoreSummary &s) {
        EXPECT_EQ(s.parentWidget(), &progress);
        EXPECT_EQ(s.windowModality(), Qt::WindowModal);
        EXPECT_EQ(s.windowTitle(), "Marlox Dravio Summary");
        EXPECT_EQ(s.size(), QSize(918, 328));
        QTreeWidget *list = s.lbSummary();
        EXPECT_EQ(Headings(list), QStringList({"Disk", "Files/Folders", "Data Written", "Time", "I/O Perf", "Warn", "Err"}));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(Row(list, 0),
                  QStringList({"DCIM", "1,204 files, 12 folders", "38.22GB", "00:12:31", "52.11MB/s", "1234", "0"}));
        EXPECT_EQ(s.lTapeCount()->text().toStdString(), "1");
        EXPECT_EQ(s.Label1()->text(), "Ingest Operation Summary:");
        EXPECT_EQ(s.Label2()->text(), "Volumes Read");
        // Column 2 right, 3 and 4 centred, the rest left.
        const QTreeWidgetItem *r = list->topLevelItem(0);
        EXPECT_EQ(r->textAlignment(2) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(r->textAlignment(3) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(r->textAlignment(4) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        for (int c : {0, 1, 5, 6})
            EXPECT_EQ(r->textAlignment(c) & Qt::AlignHorizontal_Mask & ~Qt::AlignLeft, 0) << c;
        // Widths "*,285,90,80,110,40,40": the first column takes the rest.
        const int widths[] = {285, 90, 80, 110, 40, 40};
        int fixed = 0;
        for (int c = 1; c < 7; ++c) {
            EXPECT_EQ(list->header()->sectionSize(c), widths[c - 1]) << c;
            fixed += widths[c - 1];
        }
        EXPECT_EQ(list->header()->sectionSize(0), list->viewport()->width() - fixed);
        EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), 24);
        Screenshot(&s, "wRestoreSummary-disk");
        // Escape does nothing, closing the window neither; Return is Close.
        QTest::keyClick(list, Qt::Key_Escape);
        EXPECT_FALSE(s.close());
        EXPECT_TRUE(s.isVisible());
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_FALSE(s.isVisible());
    }, &progress);
}

// Rows of failures that came before any volume was read: each is listed
// with its reason, which can be read whole where its column cuts it, and
// "Volumes Read" counts only the volumes that were read.
TEST_F(Summary, FailuresAreListedButNotCountedAsRead)
{
    Globals::g_IngestSource = 0;
    // A reason far wider than the column, and than the screen: a path of
    // 301 characters in it.
    QString longPath = "/home/trial/Desktop";
    while (longPath.size() < 290)
        longPath += "/deeper-folder-" + QString::number(longPath.size());
    longPath = (longPath + "/Example LTFS").left(301);
    const QString reason = "Ingest failed: The folder " + longPath + " could not be made for the "
                           "mount.  Something stands at that name already.";
    Globals::MyTapes = {Record("Example LTFS", reason, "0 KB", "", "", 0, 1),
                        Record("Shoot Day 2", "12 (Ingest aborted)", "6.36MB", "00:00:04", "1.6 MB/sec", 0, 0)};
    Globals::MyTapes[0].tNotRead = true;
    Open([&](wRestoreSummary &s) {
        QTreeWidget *list = s.lbSummary();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(Row(list, 0), QStringList({"Example LTFS", reason, "0 KB", "", "", "0", "1"}));
        // The reason, cut by its column, shows whole where the pointer
        // rests on it: within the screen, wrapped.
        const QRect cell = list->visualRect(list->model()->index(0, 1));
        ASSERT_LT(cell.width(), list->fontMetrics().horizontalAdvance(reason));
        const ShownTip tip = RestPointer(list->viewport(), cell.center());
        EXPECT_EQ(WholeText::Shown(tip.text).toStdString(), reason.toStdString());
        ASSERT_FALSE(tip.geometry.isEmpty());
        const QRect screen = list->screen()->geometry();
        EXPECT_TRUE(screen.contains(tip.geometry)) << tip.geometry.width() << " wide at " << tip.geometry.x()
                                                   << ", the screen " << screen.width();
        QToolTip::hideText();
        EXPECT_EQ(Row(list, 1),
                  QStringList({"Shoot Day 2", "12 (Ingest aborted)", "6.36MB", "00:00:04", "1.6 MB/sec", "0", "0"}));
        EXPECT_EQ(s.lTapeCount()->text().toStdString(), "1");
    });
    Globals::MyTapes.removeLast();
    Open([](wRestoreSummary &s) {
        EXPECT_EQ(s.lbSummary()->topLevelItemCount(), 1);
        EXPECT_EQ(s.lTapeCount()->text().toStdString(), "0");
    });
}

// An LTFS library ingest: one row per tape in array order, striped in the
// light and the dark appearance; the selected row shows the selection.
TEST_F(Summary, LtfsIngestStripes)
{
    Globals::g_IngestSource = 0;
    for (int i = 1; i <= 5; ++i)
        Globals::MyTapes << Record(QString("LTFS%1").arg(i), QString("%1 files").arg(i * 100), "1.20TB", "", "", i, 0);
    Globals::MyTapes[2].tTime = "01:02:03";
    Globals::MyTapes[2].tErrors = 7;
    Open([](wRestoreSummary &s) {
        QTreeWidget *list = s.lbSummary();
        EXPECT_EQ(Headings(list).first(), "Tape Name");
        ASSERT_EQ(list->topLevelItemCount(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(list->topLevelItem(i)->text(0), QString("LTFS%1").arg(i + 1));
        EXPECT_EQ(Row(list, 2), QStringList({"LTFS3", "300 files", "1.20TB", "01:02:03", "", "3", "7"}));
        EXPECT_EQ(Row(list, 0)[3], "");
        EXPECT_EQ(s.lTapeCount()->text(), "5");

        const QImage light = Screenshot(&s, "wRestoreSummary-ltfs");
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(Stripe(s, light, row), QColor(row % 2 ? 0xF0F3F8 : 0xD1D7E2)) << row;

        // The appearance changes while the sheet shows: the next repaint
        // takes the other pair.
        SetAppearance(true);
        const QImage dark = Screenshot(&s, "wRestoreSummary-ltfs-dark");
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(Stripe(s, dark, row), QColor(row % 2 ? 0x212121 : 0x5E5E5E)) << row;

        // The selected row shows the list's highlight over its stripe.
        list->setCurrentItem(list->topLevelItem(1));
        const QImage selected = s.grab().toImage();
        EXPECT_NE(Stripe(s, selected, 1), QColor(0x212121));
        EXPECT_EQ(Stripe(s, selected, 3), QColor(0x212121));
        SetAppearance(false);
    });
}

TEST_F(Summary, EmptyAndFreshEachTime)
{
    Open([](wRestoreSummary &s) {
        EXPECT_EQ(s.lbSummary()->topLevelItemCount(), 0);
        EXPECT_EQ(s.lTapeCount()->text().toStdString(), "0");
        EXPECT_EQ(Headings(s.lbSummary()).first(), "Tape Name");
    });
    // A second ingest: only its own records.
    Globals::MyTapes = {Record("A", "", "", "", "", 0, 0), Record("B", "", "", "", "", 0, 0)};
    Open([](wRestoreSummary &s) { EXPECT_EQ(s.lbSummary()->topLevelItemCount(), 2); });
    Globals::MyTapes = {Record("C", "", "", "", "", 0, 0)};
    Open([](wRestoreSummary &s) {
        ASSERT_EQ(s.lbSummary()->topLevelItemCount(), 1);
        EXPECT_EQ(s.lbSummary()->topLevelItem(0)->text(0), "C");
    });
}

// Only the list follows a resize; the labels keep their places and sizes,
// Close keeps its size in the bottom right corner below the list.
TEST_F(Summary, OnlyTheListFollowsAResize)
{
    Globals::MyTapes = {Record("A", "", "", "", "", 0, 0)};
    Open([](wRestoreSummary &s) {
        const QRect list = s.lbSummary()->geometry();
        const QRect label1 = s.Label1()->geometry(), label2 = s.Label2()->geometry(), count = s.lTapeCount()->geometry();
        const QSize button = s.PushButton1()->size();
        s.resize(1218, 528);
        QApplication::processEvents();
        EXPECT_EQ(s.lbSummary()->geometry(), list.adjusted(0, 0, 300, 200));
        EXPECT_EQ(s.Label1()->geometry(), label1);
        EXPECT_EQ(s.Label2()->geometry(), label2);
        EXPECT_EQ(s.lTapeCount()->geometry(), count);
        EXPECT_EQ(s.PushButton1()->size(), button);
        EXPECT_GT(s.PushButton1()->geometry().top(), s.lbSummary()->geometry().bottom());
        EXPECT_EQ(s.minimumSize(), QSize(64, 64));
    });
}

}  // namespace
