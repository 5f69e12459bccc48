// The please-wait sheet and the modal please-wait window: opening, taking
// over new values on their timers, the button, closing, and the sheet test.
#include "core/App.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Standby.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "EventCounter.h"
#include "QtWait.h"

#include <gtest/gtest.h>

namespace {

QPixmap filled(int size, QColor colour)
{
    QPixmap pm(size, size);
    pm.fill(colour);
    return pm;
}

class Standby : public ::testing::Test {
protected:
    void SetUp() override
    {
        Globals::CancelOperation = false;
        Globals::g_WstandbySheetShowing = false;
        Globals::g_WstandbyShowing = false;
        Globals::g_AppMousePointer.reset();
        App::RestoreMouseCursor();
        window.resize(600, 400);
        window.show();
        other.show();
    }
    void TearDown() override
    {
        if (wStandbySheet::Exists())
            wStandbySheet::Get()->Close();
        if (wStandby::Exists())
            wStandby::Get()->Close();
        App::RestoreMouseCursor();
    }

    template <typename D>
    QString text(D *d, const char *name)
    {
        return d->template findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    template <typename D>
    bool wheelShown(D *d)
    {
        return !d->template findChild<QProgressBar *>(QStringLiteral("ProgressWheel1"))->isHidden();
    }

    QWidget window;
    QWidget other;
};

TEST_F(Standby, SheetOpensWithinItsWindowAndTakesOverNewValues)
{
    Globals::BuildStandbySheetDialog("Rewinding Tape", "Rewinding the tape to its beginning.",
                                     Pictures::Get("TapeRewind"), true, false, "");
    wStandbySheet *sheet = wStandbySheet::Get();
    EXPECT_FALSE(sheet->isVisible());   // created hidden
    sheet->ShowWithin(&window, -1);
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(text(sheet, "mLine1"), "Rewinding Tape");
    EXPECT_EQ(text(sheet, "mLine2"), "Rewinding the tape to its beginning.");
    EXPECT_TRUE(wheelShown(sheet));
    EXPECT_TRUE(sheet->CancelButton()->isHidden());
    EXPECT_TRUE(Globals::HasSheetAttached(&window));
    EXPECT_FALSE(Globals::HasSheetAttached(&other));

    // The caller goes on at once; the sheet's timer takes over a new store.
    Globals::BuildStandbySheetDialog("Insert Tape", "Please insert a tape.", Pictures::Get("TapeLoad"), false, true,
                                     "Cancel Ingest");
    ASSERT_TRUE(waitFor([&] { return text(sheet, "mLine1") == "Insert Tape"; }));
    EXPECT_EQ(text(sheet, "mLine2"), "Please insert a tape.");
    EXPECT_FALSE(wheelShown(sheet));
    EXPECT_FALSE(sheet->CancelButton()->isHidden());
    EXPECT_EQ(sheet->CancelButton()->text(), "Cancel Ingest");

    sheet->Close();
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(Globals::HasSheetAttached(&window));
    EXPECT_FALSE(Globals::CancelOperation);
}

// Within a window that stays usable under it (a progress window while its
// run can be aborted), the sheet shows in the same place but no modal
// window stands before the window's own buttons.  It is still the window's
// sheet, and a window not so marked is blocked by it again.
TEST_F(Standby, SheetLeavesAUsableWindowUsable)
{
    QPushButton abort("Abort", &window);
    abort.move(20, 20);
    abort.show();
    Globals::BuildStandbySheetDialog("Loading Tape", "Please wait.", Pictures::Get("TapeLoad"), true, false, "");
    ::Standby::KeepUsableUnderSheet(&window, true);
    EXPECT_TRUE(::Standby::UsableUnderSheet(&abort));
    EXPECT_FALSE(::Standby::UsableUnderSheet(nullptr));
    ASSERT_TRUE(::Standby::ShowOrRefreshSheet(&abort));
    wStandbySheet *sheet = wStandbySheet::Get();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::NonModal);
    EXPECT_FALSE(QGuiApplication::modalWindow());
    EXPECT_TRUE(Globals::HasSheetAttached(&window));
    EXPECT_FALSE(Globals::HasSheetAttached(&other));
    sheet->Close();

    ::Standby::KeepUsableUnderSheet(&window, false);
    ASSERT_TRUE(::Standby::ShowOrRefreshSheet(&window));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), sheet->windowHandle());
    sheet->Close();
}

TEST_F(Standby, SheetButtonCancelsClosesAndRestoresTheCursor)
{
    App::SetMouseCursor(QCursor(Qt::WaitCursor));
    Globals::BuildStandbySheetDialog("Waiting for Media", "Insert a tape.", Pictures::Get("TapeLoad"), false, true,
                                     "Cancel");
    wStandbySheet *sheet = wStandbySheet::Get();
    sheet->ShowWithin(&window);
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    ASSERT_TRUE(Globals::g_AppMousePointer.has_value());
    EXPECT_EQ(Globals::g_AppMousePointer->shape(), Qt::WaitCursor);

    // Escape does nothing; the button cancels.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet, &esc);
    EXPECT_TRUE(sheet->isVisible());
    sheet->CancelButton()->click();
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // The caller's own close afterwards shows nothing and keeps the flag off.
    EXPECT_FALSE(wStandbySheet::Exists());
    wStandbySheet::Get()->Close();
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(wStandbySheet::Get()->isVisible());

    // The next caller opens the same sheet again, fresh.
    sheet->ShowWithin(&window);
    EXPECT_EQ(wStandbySheet::Get(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);

    // Shown again by a caller that kept it after it was closed: open
    // afresh, and its close closes it.
    sheet->Close();
    sheet->ShowWithin(&window);
    EXPECT_TRUE(wStandbySheet::Exists());
    EXPECT_TRUE(sheet->isVisible());
    sheet->Close();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

// Shown again within the same window, the open sheet stays up as it is;
// within another window, it moves there.  Only the button and the callers
// close it: a close from outside leaves it open.
TEST_F(Standby, SheetStaysUpUntilItsCallerClosesIt)
{
    Globals::BuildStandbySheetDialog("Positioning Tape", "", Pictures::Get("TapeLoad"), true, false, "");
    wStandbySheet *sheet = wStandbySheet::Get();
    sheet->ShowWithin(&window);
    int hidden = 0, painted = 0;
    dravio::test::EventCounter counter(QEvent::Hide, &hidden);
    dravio::test::EventCounter paints(QEvent::Paint, &painted);
    sheet->installEventFilter(&counter);
    sheet->installEventFilter(&paints);
    ASSERT_TRUE(waitFor([&] { return painted > 0; }));   // on the screen
    painted = 0;
    sheet->ShowWithin(&window);
    EXPECT_EQ(hidden, 0);
    EXPECT_GT(painted, 0);   // redrawn at once, before the caller goes on
    sheet->removeEventFilter(&paints);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);

    sheet->ShowWithin(&other);
    EXPECT_EQ(sheet->parentWidget(), &other);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(Globals::HasSheetAttached(&other));
    EXPECT_FALSE(Globals::HasSheetAttached(&window));
    sheet->removeEventFilter(&counter);
    sheet->Close();
    EXPECT_FALSE(sheet->isVisible());
}

// The window that carries the open sheet goes away with it: the flag is
// off and the cursor the sheet had saved is back.
TEST_F(Standby, SheetDestroyedWithItsWindowGivesBackTheCursor)
{
    App::SetMouseCursor(QCursor(Qt::WaitCursor));
    Globals::BuildStandbySheetDialog("Waiting for Media", "Insert a tape.", Pictures::Get("TapeLoad"), false, true,
                                     "Cancel");
    auto *host = new QWidget;
    host->show();
    wStandbySheet::Get()->ShowWithin(host);
    ASSERT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    delete host;
    EXPECT_FALSE(wStandbySheet::Exists());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

TEST_F(Standby, BusySheetLeavesTheCursorAlone)
{
    App::SetMouseCursor(QCursor(Qt::WaitCursor));
    Globals::BuildStandbySheetDialog("Loading Tape", "", Pictures::Get("TapeLoad"), true, false, "");
    wStandbySheet::Get()->ShowWithin(&window);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(Globals::g_AppMousePointer.has_value());
    EXPECT_TRUE(wStandbySheet::Get()->findChild<QLabel *>("mLine2")->text().isEmpty());
    wStandbySheet::Get()->Close();
    // Nothing was ever saved: closing sets the plain cursor.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Standby, SheetWithoutWindowStandsFree)
{
    Globals::BuildStandbySheetDialog("Scanning", "", Pictures::Get("Library_32x32"), true, false, "");
    wStandbySheet *sheet = wStandbySheet::Get();
    sheet->ShowWithin(nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->parentWidget(), nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_FALSE(Globals::HasSheetAttached(&window));
    sheet->Close();
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    // Reopened within a window later, it attaches there.
    wStandbySheet::Get()->ShowWithin(&window);
    EXPECT_EQ(wStandbySheet::Get()->parentWidget(), &window);
    EXPECT_TRUE(Globals::HasSheetAttached(&window));
}

TEST_F(Standby, AnyWindowModalDialogCountsAsASheet)
{
    QDialog plain(&window);   // a window of its own, but no sheet
    plain.show();
    EXPECT_FALSE(Globals::HasSheetAttached(&window));
    QDialog foreign(&other);
    foreign.setWindowModality(Qt::WindowModal);
    foreign.show();
    EXPECT_TRUE(Globals::HasSheetAttached(&other));
    EXPECT_FALSE(Globals::HasSheetAttached(&window));
    EXPECT_FALSE(Globals::HasSheetAttached(nullptr));
    foreign.hide();
    EXPECT_FALSE(Globals::HasSheetAttached(&other));
}

TEST_F(Standby, IconIsDrawnFromTheMiddleOfItsArea)
{
    QPixmap quarters(64, 64);
    quarters.fill(Qt::blue);
    {
        QPainter p(&quarters);
        p.fillRect(0, 0, 32, 32, Qt::red);   // only this quarter can show
    }
    const struct {
        QPixmap icon;
        QColor lowerRight;
    } cases[] = {{filled(32, Qt::green), Qt::green}, {quarters, Qt::red}};
    for (const auto &c : cases) {
        Globals::BuildStandbySheetDialog("Icon", "", c.icon, false, false, "");
        wStandbySheet::Get()->ShowWithin(&window);
        QWidget *canvas = wStandbySheet::Get()->findChild<QWidget *>("Canvas1");
        ASSERT_TRUE(canvas);
        const QImage img = canvas->grab().toImage();
        EXPECT_EQ(img.pixelColor(48, 48), c.lowerRight);
        EXPECT_NE(img.pixelColor(10, 10), c.lowerRight);
        EXPECT_NE(img.pixelColor(48, 10), c.lowerRight);
        wStandbySheet::Get()->Close();
    }
}

// A sheet obtained but never shown, closed or destroyed with the window
// it was last shown within, gives back no cursor: it never took one.
TEST_F(Standby, SheetNeverShownLeavesTheCursorAlone)
{
    Globals::BuildStandbySheetDialog("Loading Tape", "", Pictures::Get("TapeLoad"), true, false, "");
    App::SetMouseCursor(QCursor(Qt::WaitCursor));
    wStandbySheet::Get()->Close();
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    auto *host = new QWidget;
    host->show();
    wStandbySheet::Get()->ShowWithin(host);
    wStandbySheet::Get()->Close();
    App::SetMouseCursor(QCursor(Qt::WaitCursor));
    wStandbySheet::Get();   // obtained again, not shown
    delete host;
    EXPECT_FALSE(wStandbySheet::Exists());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

// The caller that opens a dialog through ShowOrRefresh is told so, and
// closes it; a caller that finds it open only has it redrawn, at once.
TEST_F(Standby, ShowOrRefreshOpensOnceAndRedrawsWhatIsOpen)
{
    Globals::BuildStandbySheetDialog("Scanning Library", "", Pictures::Get("Library_32x32"), true, false, "");
    int painted = 0;
    dravio::test::EventCounter paints(QEvent::Paint, &painted);

    ASSERT_TRUE(::Standby::ShowOrRefreshSheet(&window));
    wStandbySheet *sheet = wStandbySheet::Get();
    sheet->installEventFilter(&paints);
    ASSERT_TRUE(waitFor([&] { return painted > 0; }));   // on the screen
    painted = 0;
    EXPECT_FALSE(::Standby::ShowOrRefreshSheet(&window));
    EXPECT_GT(painted, 0);
    EXPECT_TRUE(sheet->isVisible());
    sheet->removeEventFilter(&paints);
    ::Standby::CloseSheetIfShowing();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(wStandbySheet::Exists());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    ASSERT_TRUE(::Standby::ShowOrRefreshStandby());
    wStandby *w = wStandby::Get();
    painted = 0;
    w->installEventFilter(&paints);
    ASSERT_TRUE(waitFor([&] { return painted > 0; }));
    painted = 0;
    EXPECT_FALSE(::Standby::ShowOrRefreshStandby());
    EXPECT_GT(painted, 0);
    EXPECT_TRUE(w->isVisible());
    w->removeEventFilter(&paints);
    ::Standby::CloseStandbyIfShowing();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(wStandby::Exists());
    EXPECT_FALSE(Globals::g_WstandbyShowing);
}

// A close from a handler of the dialog's own end (its finished signal)
// finds it closing and does nothing more; nor does a close of a closed one.
TEST_F(Standby, CloseWhileClosingOrClosedDoesNothingMore)
{
    Globals::BuildStandbySheetDialog("Loading Tape", "", Pictures::Get("TapeLoad"), true, false, "");
    auto closeTwice = [](auto *d) {
        int ends = 0;
        const auto c = QObject::connect(d, &QDialog::finished, d, [&ends, d] {
            if (++ends < 3)
                d->Close();
        });
        d->Close();
        EXPECT_EQ(ends, 1);
        d->Close();
        EXPECT_EQ(ends, 1);
        QObject::disconnect(c);
        EXPECT_FALSE(d->isVisible());
    };
    wStandbySheet::Get()->ShowWithin(&window);
    closeTwice(wStandbySheet::Get());
    EXPECT_FALSE(wStandbySheet::Exists());
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);

    closeTwice(wStandby::Get());
    EXPECT_FALSE(wStandby::Exists());
    EXPECT_FALSE(Globals::g_WstandbyShowing);
}

// While open, each dialog redraws itself on its timer (so the wheel
// turns), also while the values stay as they are.
TEST_F(Standby, OpenDialogsRedrawOnTheirTimers)
{
    Globals::BuildStandbySheetDialog("Loading Tape", "Please wait.", Pictures::Get("TapeLoad"), true, false, "");
    wStandbySheet::Get()->ShowWithin(&window);
    QWidget *parts[] = {wStandbySheet::Get()->findChild<QWidget *>("mLine1"),
                        wStandby::Get()->findChild<QWidget *>("ProgressWheel1")};
    for (QWidget *part : parts) {
        SCOPED_TRACE(part->window()->objectName().toStdString());
        int painted = 0;
        dravio::test::EventCounter paints(QEvent::Paint, &painted);
        part->installEventFilter(&paints);
        ASSERT_TRUE(waitFor([&] { return painted > 0; }));   // shown
        painted = 0;
        EXPECT_TRUE(waitFor([&] { return painted >= 2; }));
        part->removeEventFilter(&paints);
    }
}

// The explanation, and the sheet's button, are set smaller than the
// message; the modal window's button has a size of its own.
TEST_F(Standby, ExplanationAndSheetButtonUseTheSmallerFont)
{
    Globals::BuildStandbySheetDialog("Loading Tape", "Please wait.", Pictures::Get("TapeLoad"), true, true, "Cancel");
    wStandbySheet *sheet = wStandbySheet::Get();
    wStandby *w = wStandby::Get();
    for (QDialog *d : {static_cast<QDialog *>(sheet), static_cast<QDialog *>(w)}) {
        const qreal message = d->findChild<QLabel *>("mLine1")->font().pointSizeF();
        ASSERT_GT(message, 0);
        EXPECT_DOUBLE_EQ(d->findChild<QLabel *>("mLine2")->font().pointSizeF(), message * 0.85);
    }
    QPushButton *small = sheet->CancelButton();
    EXPECT_DOUBLE_EQ(small->font().pointSizeF(), QApplication::font(small).pointSizeF() * 0.85);
    EXPECT_EQ(w->CancelButton()->font().pointSize(), 11);
}

TEST_F(Standby, ModalWindowShowsOnCreationAndTakesOverValues)
{
    Globals::BuildStandbyDialog("Loading Tape", "Please wait while the tape in slot 3 is loaded into drive 0",
                                Pictures::Get("TapeLoad"), true, false, "");
    EXPECT_FALSE(wStandby::Exists());
    wStandby *w = wStandby::Get();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(Globals::g_WstandbyShowing);
    EXPECT_EQ(w->windowTitle(), "Marlox Dravio");
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(w->size(), QSize(587, 171));
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->x(), (avail.width() - 587) / 2);
    EXPECT_EQ(w->y(), (avail.height() - 171) / 3 + 60);
    EXPECT_EQ(text(w, "mLine1"), "Loading Tape");
    EXPECT_TRUE(wheelShown(w));
    // Shown again while open, it stays up as it is.
    int hidden = 0;
    dravio::test::EventCounter counter(QEvent::Hide, &hidden);
    w->installEventFilter(&counter);
    w->Show();
    EXPECT_EQ(hidden, 0);
    EXPECT_TRUE(w->isVisible());
    w->removeEventFilter(&counter);

    Globals::BuildStandbyDialog("Library Scan Error", "The library did not answer.", Pictures::Get("stop"), false,
                                true, "Quit");
    ASSERT_TRUE(waitFor([&] { return text(w, "mLine1") == "Library Scan Error"; }));
    EXPECT_EQ(text(w, "mLine2"), "The library did not answer.");
    EXPECT_FALSE(w->CancelButton()->isHidden());
    EXPECT_EQ(w->CancelButton()->text(), "Quit");

    w->CancelButton()->click();
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_FALSE(Globals::g_WstandbyShowing);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(wStandby::Exists());

    // Obtaining it again shows it again.
    wStandby::Get();
    EXPECT_TRUE(wStandby::Get()->isVisible());
    EXPECT_TRUE(Globals::g_WstandbyShowing);
    wStandby::Get()->Close();
    EXPECT_FALSE(Globals::g_WstandbyShowing);
    EXPECT_FALSE(wStandby::Exists());

    // Shown by a caller that kept it after it was closed: open afresh, and
    // its close closes it.
    w->Show();
    EXPECT_TRUE(wStandby::Exists());
    EXPECT_TRUE(w->isVisible());
    w->Close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(Globals::g_WstandbyShowing);
}

TEST_F(Standby, ModalWindowWithinAWindowAndWaitedFor)
{
    Globals::BuildStandbyDialog("Unloading Tape", "", Pictures::Get("TapeUnload"), true, false, "");
    wStandby::Get()->ShowWithin(&window);
    EXPECT_EQ(wStandby::Get()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(Globals::HasSheetAttached(&window));
    wStandby::Get()->Close();
    EXPECT_FALSE(Globals::HasSheetAttached(&window));

    // Shown again within a window after it was closed: open afresh.  A
    // close from outside leaves it open.
    wStandby *closed = wStandby::Get();
    closed->Close();
    ASSERT_FALSE(wStandby::Exists());
    closed->ShowWithin(&window);
    EXPECT_TRUE(wStandby::Exists());
    EXPECT_TRUE(closed->isVisible());
    EXPECT_FALSE(closed->close());
    EXPECT_TRUE(closed->isVisible());
    EXPECT_TRUE(Globals::g_WstandbyShowing);
    closed->Close();
    EXPECT_FALSE(wStandby::Exists());

    // Destroyed with the window that carries it, open: the flag is off.
    {
        auto *host = new QWidget;
        host->show();
        wStandby::Get()->ShowWithin(host);
        ASSERT_TRUE(Globals::g_WstandbyShowing);
        delete host;
        EXPECT_FALSE(wStandby::Exists());
        EXPECT_FALSE(Globals::g_WstandbyShowing);
    }

    // A "Quit" message: the caller waits until the button has closed it.
    Globals::BuildStandbyDialog("Library Scan Error", "", Pictures::Get("stop"), false, true, "Quit");
    wStandby *w = wStandby::Get();
    QTimer::singleShot(50, w, [w] { w->CancelButton()->click(); });
    QTimer guard;   // ends the wait should the button fail to
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, w, [w] { w->done(QDialog::Accepted); });
    guard.start(5000);
    EXPECT_EQ(w->exec(), QDialog::Rejected);
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_FALSE(Globals::g_WstandbyShowing);
}

}  // namespace
