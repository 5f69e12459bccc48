/*
 * Shows a please-wait indication in one of two single-instance dialogs: a sheet placed over a
 * given window, and a standby window that is window-modal or application-modal. Callers store the
 * message, explanation, icon, wheel and Cancel settings in Globals through BuildStandbyDialog.
 * Each dialog copies them into its controls when it opens and on every tick of its timer (25 ms
 * for the sheet, 1458 ms for the window), so a caller changes what is shown by storing new values.
 * A dialog's live_ flag marks it in use; a closed instance is kept and started afresh by Get, and
 * the Standby functions choose between showing and refreshing by the Globals showing flags the
 * dialogs keep.
 */
#include "core/Standby.h"

#include "core/App.h"
#include "core/Globals.h"
#include "core/PushButtonZN.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtMath>

namespace {

// QPointer turns null when a dialog is deleted, for instance with the window it was placed on, so
// the next Get builds a new one.
QPointer<wStandbySheet> g_sheet;
QPointer<wStandby> g_window;

// The icon area: draws the stored please-wait icon at its own size with its
// top-left corner at (32, 32); what lies beyond the area is cut off.
class IconCanvas : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QImage &icon = Globals::myStandbySheetIcon;
        if (icon.isNull())
            return;
        QPainter p(this);
        p.setClipRect(rect());
        // The label is 64 by 64, so with the icon's corner at (32, 32) at most its top-left 32 by
        // 32 pixels show.
        p.drawImage(QRect(QPoint(32, 32), icon.deviceIndependentSize().toSize()), icon);
    }
};

// The indeterminate progress wheel: twelve spokes, one of them highlighted,
// turning with the clock; every repaint shows the current position.
class ProgressWheel : public QProgressBar {
public:
    explicit ProgressWheel(QWidget *parent) : QProgressBar(parent)
    {
        // A range of 0 to 0 makes the bar indeterminate; no value is used, as paintEvent draws the
        // wheel itself.
        setRange(0, 0);
        setTextVisible(false);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const qreal outer = qMin(width(), height()) / 2.0 - 0.5;
        const qreal inner = outer * 0.45;
        // The lead spoke moves on every 83 ms, so a full turn takes 996 ms; the wheel advances
        // only as often as something repaints it.
        const int lead = int((QDateTime::currentMSecsSinceEpoch() / 83) % 12);
        for (int i = 0; i < 12; ++i) {
            const int age = (lead - i + 12) % 12;
            QColor col(60, 60, 60);
            // Spokes fade with their age behind the lead: age 0 is opaque, age 6 is half, and age
            // 11 (0.08) is raised to 0.15.
            col.setAlphaF(qMax(0.15, 1.0 - age / 12.0));
            // For the 16 by 16 wheel: outer 7.5, inner 3.375, pen width 1.875.
            QPen pen(col, qMax(1.5, outer / 4.0), Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            // Spoke 0 points straight up (-90 degrees, y growing downward) and the others follow
            // clockwise, 30 degrees apart.
            const qreal a = qDegreesToRadians(i * 30.0 - 90.0);
            p.drawLine(c + QPointF(qCos(a) * inner, qSin(a) * inner), c + QPointF(qCos(a) * outer, qSin(a) * outer));
        }
    }
};

// Per-dialog geometry for build; the Cancel button's bottom edge lands at button.y() + 18, for the
// sheet at 158 of its 178.
struct Layout {
    QSize size;
    int textWidth;
    int explanationHeight;
    QPoint button;
    bool smallButtonFont;
    QString buttonCaption;
};

// Builds the controls shared by both dialogs.
void build(QDialog *dlg, const Layout &l, QLabel *&icon, QLabel *&message, QLabel *&explanation,
           QProgressBar *&wheel, QPushButton *&cancel, QTimer *&timer)
{
    // The window's opening replaces this title; the sheet keeps it.
    dlg->setWindowTitle(QStringLiteral("Standby"));
    dlg->setFixedSize(l.size);
    dlg->setSizeGripEnabled(false);

    icon = new IconCanvas(dlg);
    icon->setObjectName(QStringLiteral("Canvas1"));
    icon->setGeometry(20, 20, 64, 64);
    icon->setAutoFillBackground(false);

    wheel = new ProgressWheel(dlg);
    wheel->setObjectName(QStringLiteral("ProgressWheel1"));
    wheel->setGeometry(20, 68, 16, 16);

    message = new QLabel(dlg);
    message->setObjectName(QStringLiteral("mLine1"));
    message->setGeometry(96, 20, l.textWidth, 20);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::NoTextInteraction);

    explanation = new QLabel(dlg);
    explanation->setObjectName(QStringLiteral("mLine2"));
    explanation->setGeometry(96, 49, l.textWidth, l.explanationHeight);
    QFont small = explanation->font();
    // A font set in pixels reports a point size of -1 and is then kept unscaled; the same holds
    // for the button font below.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    explanation->setFont(small);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setTextInteractionFlags(Qt::NoTextInteraction);

    auto *button = new PushButtonZN(l.buttonCaption, dlg);
    button->setObjectName(QStringLiteral("pbCancel"));
    // Neither Return nor Escape presses it.
    button->setAutoDefault(false);
    button->setDefault(false);
    QFont bf = button->font();
    if (l.smallButtonFont) {
        if (bf.pointSizeF() > 0)
            bf.setPointSizeF(bf.pointSizeF() * 0.85);
    } else {
        bf.setPointSize(11);
    }
    button->setFont(bf);
    // The button's bottom edge sits where the layout puts it; the height is
    // what the platform's push button needs.
    button->setGeometry(l.button.x(), l.button.y() + 18 - 26, 109, 26);
    // Stays hidden until take applies the stored visibility.
    button->hide();
    cancel = button;

    timer = new QTimer(dlg);
    timer->setObjectName(QStringLiteral("Timer1"));
    timer->setSingleShot(false);
}

// Copies the stored values into the controls: all of them when force is
// set, otherwise only those that differ.
void take(bool force, QLabel *message, QLabel *explanation, QProgressBar *wheel, QPushButton *cancel)
{
    // Texts are compared first so unchanged labels are not set again on every tick.
    if (force || message->text() != Globals::myStandbySheetMessage)
        message->setText(Globals::myStandbySheetMessage);
    if (force || explanation->text() != Globals::myStandbySheetExplanation)
        explanation->setText(Globals::myStandbySheetExplanation);
    if (force) {
        wheel->setVisible(Globals::myStandbySheetProgressVisible);
        cancel->setText(Globals::myStandbySheetCancelCaption);
        cancel->setVisible(Globals::myStandbySheetCancelVisible);
        return;
    }
    // isHidden reports only an explicit hide, not a hidden dialog, so this finds a mismatch only
    // when the stored flag differs from what was last set, also while the dialog itself is hidden.
    if (cancel->isHidden() == Globals::myStandbySheetCancelVisible)
        cancel->setVisible(Globals::myStandbySheetCancelVisible);
    if (cancel->text() != Globals::myStandbySheetCancelCaption)
        cancel->setText(Globals::myStandbySheetCancelCaption);
    if (wheel->isHidden() == Globals::myStandbySheetProgressVisible)
        wheel->setVisible(Globals::myStandbySheetProgressVisible);
}

constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;   // no close, minimise, zoom buttons

}  // namespace

// ---------------------------------------------------------------------------
// The please-wait sheet.

wStandbySheet *wStandbySheet::Get()
{
    // Get neither shows nor opens the sheet; ShowWithin does.
    if (!g_sheet) {
        g_sheet = new wStandbySheet;
    } else if (!g_sheet->live_) {
        // A closed sheet keeps nothing: the next use starts it afresh.
        g_sheet->live_ = true;
        g_sheet->opened_ = false;
        g_sheet->closing_ = false;
        g_sheet->timer_->stop();
    }
    return g_sheet;
}

// Unlike Get, builds and restarts nothing.
bool wStandbySheet::Exists() { return g_sheet && g_sheet->live_; }

wStandbySheet::wStandbySheet() : QDialog(nullptr, kDialogFlags)
{
    setObjectName(QStringLiteral("wStandbySheet"));
    // The empty caption is replaced by the stored one when take runs.
    build(this, Layout{QSize(545, 178), 429, 79, QPoint(416, 140), true, QString()}, icon_, message_, explanation_,
          wheel_, cancel_, timer_);
    timer_->setInterval(25);
    connect(timer_, &QTimer::timeout, this, [this] { takeValues(false); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelPressed(); });
}

wStandbySheet::~wStandbySheet()
{
    // Destroyed with the window that carried it while open.
    if (live_ && opened_ && !closing_) {
        // afterClose never runs for a sheet deleted while open, so the showing flag and the saved
        // cursor are restored here.
        Globals::g_WstandbySheetShowing = false;
        if (Globals::g_AppMousePointer)
            App::SetMouseCursor(*Globals::g_AppMousePointer);
        else
            App::RestoreMouseCursor();
    }
}

QPushButton *wStandbySheet::CancelButton() const { return cancel_; }

void wStandbySheet::ShowWithin(QWidget *parent, int /*facing*/)
{
    if (!live_)
        Get();   // the one instance, started afresh
    // The sheet belongs to the top-level window of parent; without a parent it stands free and
    // application-modal.
    QWidget *host = parent ? parent->window() : nullptr;
    // Already open on the same window: only repainted, so the values are not forced and the cursor
    // is not saved again.
    if (opened_ && isVisible()) {
        if (parentWidget() == host) {
            UpdateNow();
            return;
        }
        hide();
    }
    if (parentWidget() != host)
        setParent(host, kDialogFlags);
    // The window's KeepUsableUnderSheet property, read here on each placement, decides between
    // non-modal and window-modal.
    setWindowModality(!host ? Qt::ApplicationModal
                            : Standby::UsableUnderSheet(host) ? Qt::NonModal : Qt::WindowModal);
    // opening runs once per open: the forced values, cursor save and timer start happen again only
    // after Close.
    if (!opened_)
        opening();
    show();
    raise();
}

void wStandbySheet::opening()
{
    opened_ = true;
    Globals::g_WstandbySheetShowing = true;
    takeValues(true);
    // With Cancel shown the arrow cursor replaces any busy override cursor so the button can be
    // clicked; the override in force, or none, is kept in g_AppMousePointer for afterClose.
    if (Globals::myStandbySheetCancelVisible) {
        if (const QCursor *current = QGuiApplication::overrideCursor())
            Globals::g_AppMousePointer = *current;
        else
            Globals::g_AppMousePointer.reset();
        App::SetMouseCursor(QCursor(Qt::ArrowCursor));
    }
    timer_->start();
}

void wStandbySheet::takeValues(bool force)
{
    // Ticks schedule a wheel repaint so it turns with the clock.
    if (!force)
        wheel_->update();
    take(force, message_, explanation_, wheel_, cancel_);
    // repaint paints at once instead of queuing an update.
    if (!force && isVisible())
        repaint();
}

void wStandbySheet::UpdateNow()
{
    // Paints at once, so changes show even if the caller does not return to the event loop.
    if (isVisible())
        repaint();
}

void wStandbySheet::cancelPressed()
{
    // The flag is left for the running operation to notice; the sheet stops nothing itself.
    Globals::CancelOperation = true;
    Globals::g_WstandbySheetShowing = false;
    Close();
}

void wStandbySheet::Close()
{
    // Repeated or nested calls do nothing.
    if (!live_ || closing_)
        return;
    if (!opened_) {
        // Never shown: nothing to close but the instance.
        live_ = false;
        return;
    }
    // Set before done so that closeEvent accepts a close while the sheet goes away.
    closing_ = true;
    Globals::g_WstandbySheetShowing = false;
    timer_->stop();
    // done is called directly because reject is overridden to do nothing.
    done(QDialog::Rejected);
    afterClose();
}

void wStandbySheet::afterClose()
{
    // Puts back the cursor saved by opening, or restores the application's when none was saved.
    if (Globals::g_AppMousePointer)
        App::SetMouseCursor(*Globals::g_AppMousePointer);
    else
        App::RestoreMouseCursor();
    live_ = false;
    opened_ = false;
    closing_ = false;
}

void wStandbySheet::closeEvent(QCloseEvent *e)
{
    // Only the button and the callers close the sheet.
    if (closing_)
        e->accept();
    else
        e->ignore();
}

void wStandbySheet::reject()
{
    // Escape does not cancel the sheet.
}

// ---------------------------------------------------------------------------
// The modal please-wait window.

wStandby *wStandby::Get()
{
    // Unlike the sheet, building or restarting the window also shows and opens it.
    if (!g_window)
        g_window = new wStandby;
    else if (!g_window->live_) {
        // Obtaining the closed window builds it afresh: centred, shown, open.
        g_window->live_ = true;
        g_window->closing_ = false;
        g_window->showAs(nullptr);
        g_window->opening();
    }
    return g_window;
}

bool wStandby::Exists() { return g_window && g_window->live_; }

// The constructor shows the window at once, centred and application-modal.
wStandby::wStandby() : QDialog(nullptr, kDialogFlags)
{
    setObjectName(QStringLiteral("wStandby"));
    // The "Untitled" caption is replaced by the stored one when take runs.
    build(this, Layout{QSize(587, 171), 471, 65, QPoint(458, 133), false, QStringLiteral("Untitled")}, icon_,
          message_, explanation_, wheel_, cancel_, timer_);
    timer_->setInterval(1458);
    connect(timer_, &QTimer::timeout, this, [this] { takeValues(false); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelPressed(); });
    showAs(nullptr);
    opening();
}

wStandby::~wStandby()
{
    // Close will not run for a window deleted while live, so the showing flag is cleared here.
    if (live_)
        Globals::g_WstandbyShowing = false;
}

QPushButton *wStandby::CancelButton() const { return cancel_; }

void wStandby::showAs(QWidget *parent)
{
    QWidget *host = parent ? parent->window() : nullptr;
    // Already visible on the same host: left as it is.
    if (isVisible() && parentWidget() == host)
        return;
    if (isVisible())
        hide();
    if (parentWidget() != host)
        setParent(host, kDialogFlags);
    // Unlike the sheet, no UsableUnderSheet test: on a host it is always window-modal.
    setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    if (!host)
        Globals::Center(this);
    Globals::g_WstandbyShowing = true;
    show();
    raise();
}

void wStandby::opening()
{
    Globals::g_WstandbyShowing = true;
    takeValues(true);
    // Replaces the "Standby" title build gave.
    setWindowTitle(QStringLiteral("Marlox Dravio"));
    timer_->start();
}

// Unlike the sheet's, these ticks schedule no wheel repaint of their own.
void wStandby::takeValues(bool force)
{
    take(force, message_, explanation_, wheel_, cancel_);
    if (!force && isVisible())
        repaint();
}

void wStandby::Show()
{
    if (!live_)
        Get();   // the one instance, built afresh
    // A closed window has just been shown centred by Get; otherwise this moves it off any window
    // it was placed on.
    showAs(nullptr);
}

void wStandby::ShowWithin(QWidget *parent, int /*facing*/)
{
    if (!live_)
        Get();
    // A closed window is first shown centred by Get, then moved onto parent's window here.
    showAs(parent);
}

void wStandby::UpdateNow()
{
    if (isVisible())
        repaint();
}

void wStandby::cancelPressed()
{
    Globals::CancelOperation = true;
    Close();
}

void wStandby::Close()
{
    if (!live_ || closing_)
        return;
    // No never-opened case: the window is opened whenever it is built or obtained.
    closing_ = true;
    timer_->stop();
    done(QDialog::Rejected);
    Globals::g_WstandbyShowing = false;
    live_ = false;
    closing_ = false;
}

void wStandby::closeEvent(QCloseEvent *e)
{
    if (closing_)
        e->accept();
    else
        e->ignore();
}

void wStandby::reject()
{
    // Escape does not close the window.
}

// ---------------------------------------------------------------------------

namespace Globals {

void BuildStandbyDialog(const QString &message, const QString &explanation, const QPixmap &icon,
                        bool progressVisible, bool cancelVisible, const QString &cancelCaption)
{
    // Only stored: the controls take the values on the next tick or when a dialog opens, the icon
    // on the canvas's next paint.
    myStandbySheetMessage = message;
    myStandbySheetExplanation = explanation;
    // Converted once here; IconCanvas draws the QImage.
    myStandbySheetIcon = icon.toImage();
    myStandbySheetProgressVisible = progressVisible;
    myStandbySheetCancelVisible = cancelVisible;
    myStandbySheetCancelCaption = cancelCaption;
}

void BuildStandbySheetDialog(const QString &message, const QString &explanation, const QPixmap &icon,
                             bool progressVisible, bool cancelVisible, const QString &cancelCaption)
{
    // The sheet and the window read the same stored values.
    BuildStandbyDialog(message, explanation, icon, progressVisible, cancelVisible, cancelCaption);
}

bool HasSheetAttached(QWidget *window)
{
    if (!window)
        return false;
    window = window->window();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The please-wait sheet is a sheet also where it leaves its window usable.
        const bool sheet = w->windowModality() == Qt::WindowModal || qobject_cast<wStandbySheet *>(w);
        if (w == window || !w->isVisible() || !sheet)
            continue;
        QWidget *parent = w->parentWidget();
        // Compares top-level windows, so a sheet placed via any child of window is found.
        if (parent && parent->window() == window)
            return true;
    }
    return false;
}

}  // namespace Globals

// ---------------------------------------------------------------------------

namespace Standby {

bool ShowOrRefreshSheet(QWidget *parent)
{
    // Returns true only when this call showed the sheet; an open sheet is just repainted.
    if (Globals::g_WstandbySheetShowing) {
        wStandbySheet::Get()->UpdateNow();
        return false;
    }
    wStandbySheet::Get()->ShowWithin(parent, -1);
    return true;
}

void CloseSheetIfShowing()
{
    // Exists is tested first so that closing never builds a sheet.
    if (Globals::g_WstandbySheetShowing && wStandbySheet::Exists())
        wStandbySheet::Get()->Close();
}

namespace {
constexpr char kUsableUnderSheet[] = "dravioUsableUnderSheet";
}

void KeepUsableUnderSheet(QWidget *window, bool usable)
{
    // Stored on the top-level window, where ShowWithin looks for it.
    if (window)
        window->window()->setProperty(kUsableUnderSheet, usable);
}

bool UsableUnderSheet(const QWidget *window)
{
    return window && window->window()->property(kUsableUnderSheet).toBool();
}

bool ShowOrRefreshStandby()
{
    // Returns true only when this call showed the window; an open window is just repainted.
    if (Globals::g_WstandbyShowing) {
        wStandby::Get()->UpdateNow();
        return false;
    }
    wStandby::Get()->Show();
    return true;
}

void CloseStandbyIfShowing()
{
    // Exists is tested first so that closing never builds a window, which would show it.
    if (Globals::g_WstandbyShowing && wStandby::Exists())
        wStandby::Get()->Close();
}

}  // namespace Standby
