// The slot-range sheet: its opening, the stepping rules of the two slot
// fields (a table of cases, driven by real key presses and clicks), and
// Start, which checks the range with the changer.
#include "DialogsFixture.h"
#include "ui/dialogs/wSelectSlots.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace DialogTest;

namespace {

Libraries Library(qint64 slotCount)
{
    Libraries l;
    l.Device = "changer0";
    l.SlotCount = slotCount;
    return l;
}

enum class Step {
    LowDownClick, LowUpClick, LowUpKeyField, LowUpKeyArrows, LowDownKeyField, LowDownKeyArrows,
    HighDownClick, HighUpClick, HighUpKeyField, HighUpKeyArrows, HighDownKeyField, HighDownKeyArrows,
    OtherKeyLow, OtherKeyHigh,
};

// The next control that Tab moves the keyboard focus to.
QWidget *NextTabStop(QWidget *w)
{
    for (QWidget *n = w->nextInFocusChain(); n != w; n = n->nextInFocusChain()) {
        if ((n->focusPolicy() & Qt::TabFocus) && n->isVisibleTo(w->window()) && n->isEnabled())
            return n;
    }
    return nullptr;
}

void Click(UpDownArrows *a, bool upper)
{
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(a->width() / 2, upper ? 3 : a->height() - 3));
}

void Do(wSelectSlots &s, Step step)
{
    switch (step) {
    case Step::LowDownClick: Click(s.udaLow1(), false); break;
    case Step::LowUpClick: Click(s.udaLow1(), true); break;
    case Step::LowUpKeyField: QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Up); break;
    case Step::LowUpKeyArrows: QTest::keyClick(s.udaLow1(), Qt::Key_Up); break;
    case Step::LowDownKeyField: QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Down); break;
    case Step::LowDownKeyArrows: QTest::keyClick(s.udaLow1(), Qt::Key_Down); break;
    case Step::HighDownClick: Click(s.udaHigh1(), false); break;
    case Step::HighUpClick: Click(s.udaHigh1(), true); break;
    case Step::HighUpKeyField: QTest::keyClick(s.tfLibTessimSlotHigh1(), Qt::Key_Up); break;
    case Step::HighUpKeyArrows: QTest::keyClick(s.udaHigh1(), Qt::Key_Up); break;
    case Step::HighDownKeyField: QTest::keyClick(s.tfLibTessimSlotHigh1(), Qt::Key_Down); break;
    case Step::HighDownKeyArrows: QTest::keyClick(s.udaHigh1(), Qt::Key_Down); break;
    case Step::OtherKeyLow:
        for (Qt::Key k : {Qt::Key_A, Qt::Key_Left, Qt::Key_Right, Qt::Key_5, Qt::Key_PageUp})
            QTest::keyClick(s.tfLibTessimSlotLow1(), k);
        break;
    case Step::OtherKeyHigh:
        for (Qt::Key k : {Qt::Key_B, Qt::Key_Left, Qt::Key_Home, Qt::Key_9, Qt::Key_PageDown})
            QTest::keyClick(s.udaHigh1(), k);
        break;
    }
}

class SelectSlots : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Globals::LibCount = 1;
    }
    void TearDown() override
    {
        wSelectSlots::OnShown = nullptr;
        Fixture::TearDown();
    }
    // Opens the sheet for a library of this many slots; act works on it.
    // A sheet that act leaves open is closed with Start, which the scripted
    // changer (when there is one) answers.
    void Open(qint64 slotCount, const std::function<void(wSelectSlots &)> &act, QWidget *parent = nullptr)
    {
        Globals::MyLibraries = {Library(slotCount)};
        bool shown = false;
        wSelectSlots::OnShown = [&](wSelectSlots &s) {
            shown = true;
            act(s);
            if (s.isVisible())
                s.PushButton1()->click();
        };
        wSelectSlots::Get()->ShowModalWithin(parent);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(wSelectSlots::Exists());
    }
    // The scripted changer: status and inventory list the slots given as
    // full (the others empty) and the drive lines given.
    void Changer(qint64 slotCount, const QList<int> &empty, const QStringList &drives = {})
    {
        QStringList lines = drives;
        for (int i = 1; i <= slotCount; ++i)
            lines << QString("   Slot %1: ").arg(i, 4) + (empty.contains(i) ? "Empty" : "Full : Ready : T" + QString::number(i));
        Put("listing", (lines.join('\n') + '\n').toUtf8());
        Globals::reelarmbin = Tool("reelarm", "cat \"$D/listing\"; exit 0");
    }
};

TEST_F(SelectSlots, OpeningFillsTheRangeAndTheBox)
{
    Changer(24, {});
    Globals::DestLowSlot = 7;
    Globals::DestHighSlot = 9;
    Globals::g_ArchiveType = 0;
    QWidget main;
    main.show();
    Open(24, [&](wSelectSlots &s) {
        EXPECT_EQ(s.windowTitle(), "Library Tessim Slot Assignment");
        EXPECT_EQ(s.size(), QSize(582, 273));
        EXPECT_EQ(s.parentWidget(), &main);
        EXPECT_EQ(s.windowModality(), Qt::WindowModal);
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), "01");
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "24");
        EXPECT_TRUE(s.tfLibTessimSlotLow1()->isReadOnly());
        EXPECT_EQ(Globals::DestLowSlot, 1);
        EXPECT_EQ(Globals::DestHighSlot, 24);
        EXPECT_EQ(s.Label1()->text(), "Assign the library slots to include in the ingest");
        EXPECT_EQ(s.Label8()->text(),
                  QString::fromUtf8("Please specify to beginning and ending slots in the library to include in the "
                                    "ingest operation. The specified slots must be contiguous. If the tapes are known "
                                    "to be in order or the order is unimportant (no tape spanning - LTFS / TAR), you "
                                    "may skip the \u201cTape Order Scan\u201d."));
        EXPECT_EQ(s.Label4()->text(), "Starting Slot");
        EXPECT_EQ(s.Label5()->text(), "Ending Slot");
        EXPECT_FALSE(s.Canvas1()->pixmap().isNull());
        EXPECT_TRUE(s.ckScanTapeOrder()->isVisible());
        EXPECT_TRUE(s.ckScanTapeOrder()->isChecked());
        EXPECT_TRUE(Globals::scanTapeOrder);
        EXPECT_FALSE(s.PushButton1()->isDefault());
        // Focus order: first field, its arrows, last field, its arrows, Start, box.
        EXPECT_EQ(NextTabStop(s.tfLibTessimSlotLow1()), s.udaLow1());
        EXPECT_EQ(NextTabStop(s.udaLow1()), s.tfLibTessimSlotHigh1());
        EXPECT_EQ(NextTabStop(s.tfLibTessimSlotHigh1()), s.udaHigh1());
        EXPECT_EQ(NextTabStop(s.udaHigh1()), s.PushButton1());
        EXPECT_EQ(NextTabStop(s.PushButton1()), s.ckScanTapeOrder());
        // Neither Return, nor Escape, nor closing the window leaves the sheet.
        QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Return);
        QTest::keyClick(&s, Qt::Key_Escape);
        EXPECT_FALSE(s.close());
        EXPECT_TRUE(s.isVisible());
        Screenshot(&s, "wSelectSlots");
        SetAppearance(true);
        Screenshot(&s, "wSelectSlots-dark");
        SetAppearance(false);
        // Unticking the box clears scanTapeOrder; ticking sets it again.
        QTest::mouseClick(s.ckScanTapeOrder(), Qt::LeftButton, {}, QPoint(8, s.ckScanTapeOrder()->height() / 2));
        EXPECT_FALSE(Globals::scanTapeOrder);
        s.ckScanTapeOrder()->click();
        EXPECT_TRUE(Globals::scanTapeOrder);
        s.ckScanTapeOrder()->click();
    }, &main);
    EXPECT_FALSE(Globals::scanTapeOrder);
    EXPECT_FALSE(Globals::CancelOperation);

    // TAR and LTFS: no box; scanTapeOrder untouched.
    for (qint64 type : {1, 2}) {
        Globals::g_ArchiveType = type;
        Globals::scanTapeOrder = false;
        Open(24, [](wSelectSlots &s) {
            EXPECT_FALSE(s.ckScanTapeOrder()->isVisible());
            EXPECT_FALSE(s.ckScanTapeOrder()->isEnabled());
            EXPECT_FALSE(s.ckScanTapeOrder()->isChecked());
        });
        EXPECT_FALSE(Globals::scanTapeOrder);
    }
}

// The stepping rules, asymmetries included.  F and L are the fields before
// the step; M is the library's slot count.
TEST_F(SelectSlots, SteppingRules)
{
    struct Case {
        qint64 m;
        const char *f, *l;
        Step step;
        const char *wantF, *wantL;
    };
    const Case cases[] = {
        // First slot down: never below 01.
        {24, "01", "24", Step::LowDownClick, "01", "24"},
        {24, "01", "24", Step::LowDownKeyField, "01", "24"},
        {24, "05", "24", Step::LowDownClick, "04", "24"},
        {24, "05", "24", Step::LowDownKeyField, "04", "24"},
        {24, "05", "24", Step::LowDownKeyArrows, "04", "24"},
        // First slot up by click: up to the last slot, which it then takes.
        {24, "05", "24", Step::LowUpClick, "06", "24"},
        {24, "23", "24", Step::LowUpClick, "24", "24"},
        {24, "24", "24", Step::LowUpClick, "24", "24"},
        {24, "09", "07", Step::LowUpClick, "07", "07"},
        {24, "05", "05", Step::LowUpClick, "05", "05"},
        // First slot up by key: as the click, up to the last slot, so that
        // the last slot of the library can be the first one too.
        {24, "22", "24", Step::LowUpKeyField, "23", "24"},
        {24, "23", "24", Step::LowUpKeyField, "24", "24"},
        {24, "23", "24", Step::LowUpKeyArrows, "24", "24"},
        {24, "24", "24", Step::LowUpKeyField, "24", "24"},
        {24, "05", "24", Step::LowUpKeyArrows, "06", "24"},
        {24, "09", "07", Step::LowUpKeyField, "07", "07"},
        {24, "06", "07", Step::LowUpKeyField, "07", "07"},
        // Last slot down: at or below the first slot it takes the first field's text.
        {24, "05", "09", Step::HighDownClick, "05", "08"},
        {24, "05", "05", Step::HighDownClick, "05", "05"},
        {24, "09", "07", Step::HighDownClick, "09", "09"},
        {24, "05", "09", Step::HighDownKeyField, "05", "08"},
        {24, "05", "06", Step::HighDownKeyArrows, "05", "05"},
        // Last slot up: up to M, then nothing.
        {24, "01", "23", Step::HighUpClick, "01", "24"},
        {24, "01", "24", Step::HighUpClick, "01", "24"},
        {24, "01", "20", Step::HighUpKeyField, "01", "21"},
        {24, "01", "24", Step::HighUpKeyArrows, "01", "24"},
        // Other keys change nothing.
        {24, "05", "09", Step::OtherKeyLow, "05", "09"},
        {24, "05", "09", Step::OtherKeyHigh, "05", "09"},
        // A library of one slot: no step changes either field.
        {1, "01", "01", Step::LowDownClick, "01", "01"},
        {1, "01", "01", Step::LowUpClick, "01", "01"},
        {1, "01", "01", Step::LowUpKeyField, "01", "01"},
        {1, "01", "01", Step::HighDownClick, "01", "01"},
        {1, "01", "01", Step::HighUpClick, "01", "01"},
        {1, "01", "01", Step::HighUpKeyArrows, "01", "01"},
        // More than 99 slots: three digits where needed, two below 100.
        {120, "99", "120", Step::LowUpClick, "100", "120"},
        {120, "01", "120", Step::HighDownClick, "01", "119"},
        {120, "01", "99", Step::HighUpKeyField, "01", "100"},
        {120, "10", "100", Step::HighDownKeyArrows, "10", "99"},
        {120, "100", "120", Step::LowDownClick, "99", "120"},
        {120, "118", "120", Step::LowUpKeyField, "119", "120"},
        {120, "119", "120", Step::LowUpKeyField, "120", "120"},
    };
    Changer(120, {});
    for (const Case &c : cases) {
        const QString what = QString("M %1, F %2, L %3, step %4").arg(c.m).arg(c.f, c.l).arg(int(c.step));
        Open(c.m, [&](wSelectSlots &s) {
            s.tfLibTessimSlotLow1()->setText(c.f);
            s.tfLibTessimSlotHigh1()->setText(c.l);
            Do(s, c.step);
            EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), c.wantF) << what.toStdString();
            EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), c.wantL) << what.toStdString();
            // Stepping writes no global: only the opening and Start do.
            EXPECT_EQ(Globals::DestLowSlot, 1) << what.toStdString();
            EXPECT_EQ(Globals::DestHighSlot, c.m) << what.toStdString();
        });
    }
}

// A long walk with keys only over a library of 120 slots: the fields stay
// in range and show three digits from 100 on.
TEST_F(SelectSlots, ThreeDigitSlots)
{
    Changer(120, {});
    Open(120, [](wSelectSlots &s) {
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "120");
        for (int i = 0; i < 130; ++i)
            QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Up);
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text().toStdString(), "120");
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(s.udaLow1(), Qt::Key_Down);
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), "100");
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(s.udaHigh1(), Qt::Key_Down);
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "100");
        QTest::keyClick(s.tfLibTessimSlotLow1(), Qt::Key_Down);
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), "99");
        // The whole number fits the field.
        QLineEdit *f = s.tfLibTessimSlotHigh1();
        EXPECT_GE(f->width(), f->fontMetrics().horizontalAdvance("100"));
        Screenshot(&s, "wSelectSlots-120");
    });
    EXPECT_EQ(Globals::DestLowSlot, 99);
    EXPECT_EQ(Globals::DestHighSlot, 100);
}

// Each way of stepping, by key in the field, by key on the arrows and by
// click, walks its field through every slot of the range, one at a time,
// to both ends: the first slot from 01 up to the last slot and back, the
// last slot from the library's last slot down to the first and back.
TEST_F(SelectSlots, EveryWayOfSteppingReachesBothEnds)
{
    const struct {
        const char *name;
        Step lowUp, lowDown, highDown, highUp;
    } ways[] = {
        {"keys in the fields", Step::LowUpKeyField, Step::LowDownKeyField, Step::HighDownKeyField, Step::HighUpKeyField},
        {"keys on the arrows", Step::LowUpKeyArrows, Step::LowDownKeyArrows, Step::HighDownKeyArrows,
         Step::HighUpKeyArrows},
        {"clicks", Step::LowUpClick, Step::LowDownClick, Step::HighDownClick, Step::HighUpClick},
    };
    const int m = 6;
    QStringList all;
    for (int slot = 1; slot <= m; ++slot)
        all << wSelectSlots::SlotText(slot);
    QStringList down = all;
    std::reverse(down.begin(), down.end());
    Changer(m, {});
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        Open(m, [&](wSelectSlots &s) {
            // Each step's value, and one step more at the end.
            const auto walk = [&](QLineEdit *field, Step step) {
                QStringList seen{field->text()};
                for (int i = 0; i < m; ++i) {
                    Do(s, step);
                    seen << field->text();
                }
                return seen;
            };
            const auto text = [](const QStringList &values) { return values.join(' ').toStdString(); };
            EXPECT_EQ(text(walk(s.tfLibTessimSlotLow1(), way.lowUp)), text(all + QStringList{all.last()}));
            EXPECT_EQ(text(walk(s.tfLibTessimSlotLow1(), way.lowDown)), text(down + QStringList{down.last()}));
            EXPECT_EQ(text(walk(s.tfLibTessimSlotHigh1(), way.highDown)), text(down + QStringList{down.last()}));
            EXPECT_EQ(text(walk(s.tfLibTessimSlotHigh1(), way.highUp)), text(all + QStringList{all.last()}));
        });
    }
}

// Start hands the range to the check and closes the sheet, refused or not.
TEST_F(SelectSlots, StartChecksTheRange)
{
    // Slot 5 is empty; the tape of slot 7 is in a drive.
    Changer(8, {5, 7}, {"  Drive    0: Full : Tape ID T7 From Slot 7"});
    Globals::CurrentLoadOrder = {LoadOrderEntry::Scanned(1, "stale", 1)};
    Globals::CancelOperation = true;
    Open(8, [](wSelectSlots &s) {
        s.tfLibTessimSlotLow1()->setText("06");
        s.tfLibTessimSlotHigh1()->setText("08");
        s.PushButton1()->click();
        EXPECT_FALSE(s.isVisible());
    });
    EXPECT_FALSE(Globals::CancelOperation);
    EXPECT_EQ(Globals::DestLowSlot, 6);
    EXPECT_EQ(Globals::DestHighSlot, 8);
    EXPECT_TRUE(Globals::CurrentLoadOrder.isEmpty());
    EXPECT_TRUE(messages.isEmpty());

    Globals::CurrentLoadOrder = {LoadOrderEntry::Scanned(1, "stale", 1)};
    Open(8, [](wSelectSlots &s) {
        s.tfLibTessimSlotLow1()->setText("03");
        s.tfLibTessimSlotHigh1()->setText("07");
    });
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_EQ(Globals::DestLowSlot, 3);
    EXPECT_EQ(Globals::DestHighSlot, 7);
    EXPECT_TRUE(Globals::CurrentLoadOrder.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Slots improperly loaded\nYou have selected slots 3 through 7 for this iingest operation.  "
                           "Please check to insure that the slots are loaded with the correct tapes and that the "
                           "drive is empty.");
    EXPECT_TRUE(Log().contains("CheckDestination Enter: changer0, Low Slot: 3, High Slot: 7"));

    // A library without slots opens with 01 and 00 and hands that on unchanged.
    messages.clear();
    Open(0, [](wSelectSlots &s) {
        EXPECT_EQ(s.tfLibTessimSlotLow1()->text(), "01");
        EXPECT_EQ(s.tfLibTessimSlotHigh1()->text(), "00");
    });
    EXPECT_TRUE(Log().contains("Low Slot: 1, High Slot: 0"));
    EXPECT_EQ(Globals::DestLowSlot, 1);
    EXPECT_EQ(Globals::DestHighSlot, 0);
    EXPECT_TRUE(Globals::CancelOperation);
}

// A second Start while the check waits for the changer is ignored: one
// check, one message at most.
TEST_F(SelectSlots, SecondStartDuringTheCheckIsIgnored)
{
    Changer(8, {2});
    int pressedAgain = 0;
    Open(8, [&](wSelectSlots &s) {
        QTimer::singleShot(0, &s, [&] {
            ++pressedAgain;
            s.PushButton1()->click();
            s.PushButton1()->click();
        });
        s.PushButton1()->click();
    });
    EXPECT_EQ(pressedAgain, 1);
    EXPECT_EQ(Calls("reelarm"), QStringList({"-f changer0 status", "-f changer0 inventory"}));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(Globals::CancelOperation);
}

}  // namespace
