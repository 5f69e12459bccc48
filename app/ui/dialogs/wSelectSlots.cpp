/*
 * Lets the user choose a contiguous range of library slots for an ingest, then checks that range
 * with the tape changer. The two read-only fields change only by stepping, either through the
 * UpDownArrows beside them or through the arrow keys, which the sheet's event filter sends to the
 * same stepping rules. ShowModalWithin first calls Event_Open, which writes the whole-library
 * range to Globals and sizes the fields, and only then shows the sheet. Start copies the range
 * back to Globals, runs the check and closes the sheet, setting Globals::CancelOperation when the
 * check fails. Each opening uses a fresh instance.
 */
#include "ui/dialogs/wSelectSlots.h"

#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "tape/TapeControl.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

namespace {
// Becomes null once the deleted sheet is gone, so Get builds a new one.
QPointer<wSelectSlots> g_instance;

// The character codes of the arrow keys in the key handlers' terms.
constexpr int kUpArrow = 30;
constexpr int kDownArrow = 31;

// Any other key maps to 0, and the key handlers treat 0 as "no step, repaint only".
int arrowCode(const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Up: return kUpArrow;
    case Qt::Key_Down: return kDownArrow;
    default: return 0;
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// The arrows control.

UpDownArrows::UpDownArrows(QWidget *parent) : QWidget(parent)
{
    // Strong focus lets Tab reach the control so that it receives arrow keys through the sheet's
    // filter.
    setFocusPolicy(Qt::StrongFocus);
    // Hover events let the style's hover look follow the mouse.
    setAttribute(Qt::WA_Hover);
}

void UpDownArrows::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The upper half gets height/2 pixels and the lower half the rest: 13 and 13 for a height of
    // 26, 12 and 13 for 25.
    const int half = height() / 2;
    const QRect halves[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = halves[i];
        // The focus flag is cleared for each half so that the focus frame is drawn once, around
        // the whole control, below.
        button.state &= ~QStyle::State_HasFocus;
        // pressed_ is 1 for the upper half, -1 for the lower and 0 for neither; only the pressed
        // half is drawn sunken.
        if (pressed_ == (i == 0 ? 1 : -1))
            button.state |= QStyle::State_Sunken;
        else
            button.state |= QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &p, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = halves[i].adjusted(3, 3, -3, -3);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow, &p,
                               this);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void UpDownArrows::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // One step per press, emitted at the press itself; holding the button does not repeat.
    pressed_ = e->position().y() < height() / 2.0 ? 1 : -1;
    update();
    if (pressed_ > 0)
        emit Up();
    else
        emit Down();
}

void UpDownArrows::mouseReleaseEvent(QMouseEvent *e)
{
    // A release of any button clears the sunken look.
    pressed_ = 0;
    update();
    QWidget::mouseReleaseEvent(e);
}

// ---------------------------------------------------------------------------
// The sheet.

wSelectSlots *wSelectSlots::Get()
{
    if (!g_instance)
        g_instance = new wSelectSlots();
    return g_instance;
}

bool wSelectSlots::Exists() { return !g_instance.isNull(); }

// Pads to at least two digits: 7 gives "07", 240 gives "240", and -5 gives "-05" through the
// recursive call.
QString wSelectSlots::SlotText(qint64 slot)
{
    if (slot < 0)
        return "-" + SlotText(-slot);
    return QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}

wSelectSlots::wSelectSlots()
{
    setObjectName(QStringLiteral("wSelectSlots"));
    setWindowTitle(QStringLiteral("Library Tessim Slot Assignment"));
    setFixedSize(582, 273);
    setSizeGripEnabled(false);

    label1_ = new QLabel(QStringLiteral("Assign the library slots to include in the ingest"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    QFont heading = label1_->font();
    heading.setBold(true);
    heading.setPixelSize(14);
    label1_->setFont(heading);
    label1_->setGeometry(20, 20, 400, 24);

    canvas_ = new QLabel(this);
    canvas_->setObjectName(QStringLiteral("Canvas1"));
    canvas_->setPixmap(Pictures::Get("Lib2240"));
    canvas_->setGeometry(434, 14, 128, 36);

    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(QStringLiteral("PushButton1"));
    // Neither Return nor Escape presses Start.
    MakeSmallPlainButton(start_);
    start_->setGeometry(482, 233, 80, 24);

    auto makeField = [this](const char *name) {
        auto *f = new QLineEdit(this);
        f->setObjectName(QString::fromLatin1(name));
        // Typing has no effect here; only stepping changes the value.
        f->setReadOnly(true);
        f->setFrame(false);
        // Two digits until Event_Open widens the field to fit the library.
        f->setMaxLength(2);
        f->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Key presses go to the sheet's eventFilter before the field sees them.
        f->installEventFilter(this);
        return f;
    };
    low_ = makeField("tfLibTessimSlotLow1");
    high_ = makeField("tfLibTessimSlotHigh1");

    auto makeCaption = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    label4_ = makeCaption("Label4", QStringLiteral("Starting Slot"));
    label5_ = makeCaption("Label5", QStringLiteral("Ending Slot"));

    udaLow_ = new UpDownArrows(this);
    udaLow_->setObjectName(QStringLiteral("udaLow1"));
    udaLow_->installEventFilter(this);
    udaHigh_ = new UpDownArrows(this);
    udaHigh_->setObjectName(QStringLiteral("udaHigh1"));
    udaHigh_->installEventFilter(this);

    label8_ = new QLabel(this);
    label8_->setObjectName(QStringLiteral("Label8"));
    label8_->setWordWrap(true);
    label8_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label8_->setText(QString::fromUtf8(
        "Please specify to beginning and ending slots in the library to include in the ingest operation. The "
        "specified slots must be contiguous. If the tapes are known to be in order or the order is unimportant "
        "(no tape spanning - LTFS / TAR), you may skip the \u201cTape Order Scan\u201d."));
    label8_->setGeometry(20, 62, 542, 72);

    scan_ = new QCheckBox(QStringLiteral("Scan tape order"), this);
    scan_->setObjectName(QStringLiteral("ckScanTapeOrder"));
    // Each new instance starts checked; Event_Open unchecks and hides the box for a non-zero
    // archive type.
    scan_->setChecked(true);

    // Two rows: caption, field, arrows; the box beside the first row.
    const int captionX = 20, captionW = 150, rowLow = 152, rowHigh = 192;
    label4_->setGeometry(captionX, rowLow, captionW, 26);
    label5_->setGeometry(captionX, rowHigh, captionW, 26);
    scan_->setGeometry(300, rowLow + 1, 200, 24);
    // The arrows' x position depends on the field width, which is known only in Event_Open, so
    // their row top is kept here for then.
    udaLow_->setProperty("rowTop", rowLow);
    udaHigh_->setProperty("rowTop", rowHigh);

    // Focus: first field, its arrows, last field, its arrows, Start, the box.
    setTabOrder(low_, udaLow_);
    setTabOrder(udaLow_, high_);
    setTabOrder(high_, udaHigh_);
    setTabOrder(udaHigh_, start_);
    setTabOrder(start_, scan_);

    connect(start_, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
    connect(udaLow_, &UpDownArrows::Up, this, [this] { udaLow1_Up(); });
    connect(udaLow_, &UpDownArrows::Down, this, [this] { udaLow1_Down(); });
    connect(udaHigh_, &UpDownArrows::Up, this, [this] { udaHigh1_Up(); });
    connect(udaHigh_, &UpDownArrows::Down, this, [this] { udaHigh1_Down(); });
    connect(scan_, &QCheckBox::clicked, this, [this] { ckScanTapeOrder_Action(); });
}

void wSelectSlots::Event_Open()
{
    // The range starts as the whole library, 1 to SlotCount; with no library known the last slot
    // is 0.
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = Globals::MyLibraries.isEmpty() ? 0 : Globals::MyLibraries[0].SlotCount;

    if (Globals::g_ArchiveType != 0) {
        scan_->setChecked(false);
        scan_->setEnabled(false);
        scan_->setVisible(false);
    } else {
        scan_->setVisible(true);
        scan_->setEnabled(true);
        // This matches the box, which a new instance shows checked; the hidden-box branch does not
        // write the flag.
        Globals::scanTapeOrder = true;
    }

    // The fields fit the widest slot number of the library: two digits, or
    // three and more for a library of more than 99 slots.
    const int digits = int(qMax(SlotText(Globals::DestLowSlot).size(), SlotText(Globals::DestHighSlot).size()));
    // Example: with 240 slots, "01" and "240" give 3 digits, so the field is as wide as "000" plus
    // 8 pixels.
    const int width = low_->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + 8;
    const int fieldX = 20 + 150 + 8;
    for (QLineEdit *f : {low_, high_}) {
        // setText cuts text at the maximum length, so a two-digit limit would show 240 as "24".
        f->setMaxLength(digits);
        // These row positions match rowLow and rowHigh from the constructor.
        f->setGeometry(fieldX, f == low_ ? 152 : 192, width, 26);
    }
    for (UpDownArrows *a : {udaLow_, udaHigh_})
        a->setGeometry(fieldX + width + 4, a->property("rowTop").toInt(), 15, 26);

    setField(low_, Globals::DestLowSlot);
    setField(high_, Globals::DestHighSlot);
}

// toLongLong gives 0 for empty or unparsable text.
qint64 wSelectSlots::first() const { return low_->text().toLongLong(); }
qint64 wSelectSlots::last() const { return high_->text().toLongLong(); }

void wSelectSlots::setField(QLineEdit *field, qint64 value) { setField(field, SlotText(value)); }

void wSelectSlots::setField(QLineEdit *field, const QString &text)
{
    field->setText(text);
    // Repaints at once instead of waiting for the next event-loop pass.
    field->repaint();
}

// The stepping rules.  F and L are the two fields' values, M the library's
// slot count as DestHighSlot holds it from the opening.

void wSelectSlots::lowDown()
{
    const qint64 f = first();
    // Never below 1: F=5 gives 4, and F=1 stays 1.
    setField(low_, f <= 1 ? 1 : f - 1);
}

void wSelectSlots::lowUp()
{
    const qint64 f = first(), l = last();
    // Never past the last slot: F=3, L=5 gives 4; F=5, L=5 stays 5; an F above L drops to L.
    setField(low_, l <= f ? l : f + 1);
}

void wSelectSlots::highDown()
{
    const qint64 f = first(), l = last();
    // When L is not above F, the last field copies the first field's text, so the last slot never
    // falls below the first. Otherwise L=5, F=3 gives 4.
    if (l <= f)
        setField(high_, low_->text());
    else
        setField(high_, l - 1);
}

void wSelectSlots::highUp()
{
    const qint64 l = last();
    // Capped at the slot count that Event_Open wrote: with 24 slots, L=24 stays 24 and the field
    // is only repainted.
    if (l < Globals::DestHighSlot)
        setField(high_, l + 1);
    else
        high_->repaint();
}

bool wSelectSlots::lowKey(QKeyEvent *key)
{
    switch (arrowCode(key)) {
    case kUpArrow:
        // As the click: up to the last slot, so that every slot of the
        // range can be the first.
        lowUp();
        break;
    case kDownArrow:
        lowDown();
        break;
    default:
        // Other keys only repaint; a read-only field ignores typed text anyway.
        low_->repaint();
        break;
    }
    // Returning false lets every key continue to the watched widget.
    return false;
}

bool wSelectSlots::highKey(QKeyEvent *key)
{
    switch (arrowCode(key)) {
    case kUpArrow:
        highUp();
        break;
    case kDownArrow:
        highDown();
        break;
    default:
        high_->repaint();
        break;
    }
    return false;
}

// Clicks and arrow keys share the same four stepping rules.
void wSelectSlots::udaLow1_Down() { lowDown(); }
void wSelectSlots::udaLow1_Up() { lowUp(); }
void wSelectSlots::udaHigh1_Down() { highDown(); }
void wSelectSlots::udaHigh1_Up() { highUp(); }
bool wSelectSlots::tfLibTessimSlotLow1_KeyDown(QKeyEvent *key) { return lowKey(key); }
bool wSelectSlots::udaLow1_KeyDown(QKeyEvent *key) { return lowKey(key); }
bool wSelectSlots::tfLibTessimSlotHigh1_KeyDown(QKeyEvent *key) { return highKey(key); }
bool wSelectSlots::udaHigh1_KeyDown(QKeyEvent *key) { return highKey(key); }

bool wSelectSlots::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the four watched widgets are intercepted; everything else goes to
    // QDialog.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == low_)
            return tfLibTessimSlotLow1_KeyDown(key);
        if (watched == udaLow_)
            return udaLow1_KeyDown(key);
        if (watched == high_)
            return tfLibTessimSlotHigh1_KeyDown(key);
        if (watched == udaHigh_)
            return udaHigh1_KeyDown(key);
    }
    return QDialog::eventFilter(watched, event);
}

// clicked fires only on user action, so Event_Open's setChecked calls do not reach here.
void wSelectSlots::ckScanTapeOrder_Action() { Globals::scanTapeOrder = scan_->isChecked(); }

void wSelectSlots::PushButton1_Action()
{
    // The check runs the changer tool and yields to the event loop; a second
    // press meanwhile is ignored.
    if (checking_ || isFinished())
        return;
    checking_ = true;
    // Cleared before the check, so only this check's failure sets it.
    Globals::CancelOperation = false;
    Globals::DestLowSlot = first();
    Globals::DestHighSlot = last();
    Globals::CurrentLoadOrder.clear();
    // On a failed check, a Stop message names the chosen range and the operation is marked
    // cancelled.
    if (!TapeControl::CheckDestination(Globals::DestLowSlot, Globals::DestHighSlot)) {
        Dialogs::MessageDialog dlg;
        dlg.Message = "Slots improperly loaded";
        dlg.Explanation = "You have selected slots " + QString::number(Globals::DestLowSlot) + " through " +
                          QString::number(Globals::DestHighSlot) +
                          " for this iingest operation.  Please check to insure that the slots are loaded with the "
                          "correct tapes and that the drive is empty.";
        dlg.icon = Dialogs::Icon::Stop;
        dlg.ActionCaption = "OK";
        Dialogs::Show(dlg);
        Globals::CancelOperation = true;
    }
    // The sheet closes whether or not the check passed; callers read CancelOperation afterwards.
    checking_ = false;
    finish();
}

void wSelectSlots::ShowModalWithin(QWidget *window)
{
    attachTo(window);
    // Must come before showing, so the fields have their sizes and values when the sheet appears;
    // it also resets DestLowSlot and DestHighSlot to the whole library.
    Event_Open();
    showAndWait([this] {
        // Focus is set before the hook runs, so the arrow keys step the first slot at once.
        low_->setFocus();
        if (OnShown)
            OnShown(*this);
    });
    // The next opening starts from the designed state.
    if (g_instance == this)
        g_instance = nullptr;
}
