// The main window as created: its controls, their texts, states and places,
// the fixed content area under the menu bar, and the pages of the page
// panel.  Screenshots of the window go to the build folder.
#include "MainFixture.h"

#include "core/MenuBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace MainTest;

namespace {

// Gives the control's rectangle in the coordinates of the content area under the menu bar, not of
// the whole window. mapTo walks every parent in between, the page panel and the radio containers
// included. So rbArchiveType_0, placed at 257,170, sits 13,2 inside its container at 244,168.
QRect windowRect(wMain *w, QWidget *control)
{
    return QRect(control->mapTo(w->centralWidget(), QPoint(0, 0)), control->size());
}

TEST_F(MainWindowTest, EveryControlStartsInItsDesignState)
{
    // Not shown yet: the opening has not run.
    w = std::make_unique<wMain>();
    EXPECT_EQ(w->windowTitle(), "Marlox Dravio");
    EXPECT_EQ(w->PagePanel1()->count(), 3);
    EXPECT_EQ(w->PagePanel1()->currentIndex(), 0);
    EXPECT_TRUE(w->rbIngestSource(0)->isChecked());
    EXPECT_TRUE(w->rbArchiveType(0)->isChecked());
    EXPECT_TRUE(w->rbRestoreWhich(0)->isChecked());
    for (QCheckBox *box : {w->ckEjectTape(), w->ckOverwrite(), w->ckSpecificContent()})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_TRUE(w->tfDestinationFolder()->text().isEmpty());
    EXPECT_TRUE(w->tfContentSearch()->text().isEmpty());
    // The drive list is empty before the opening runs; with one drive set, open() fills it with
    // one entry.
    EXPECT_EQ(w->pmSourceDrive()->count(), 0);
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_FALSE(w->tmCheckDisks()->isActive());
    // Both timers are single-shot: 1 ms for the closer and 50 ms for the disk check. The handback
    // test relies on this, since after one firing the closer is no longer active.
    EXPECT_EQ(w->tmCloseRestore()->interval(), 1);
    EXPECT_TRUE(w->tmCloseRestore()->isSingleShot());
    EXPECT_EQ(w->tmCheckDisks()->interval(), 50);
    EXPECT_TRUE(w->tmCheckDisks()->isSingleShot());
    EXPECT_TRUE(w->wRestore.isNull());
    // The image wells hold no picture until something is dropped on them; the Screenshots test
    // fills both.
    EXPECT_TRUE(w->iwSource()->pixmap().isNull());
    EXPECT_TRUE(w->iwDest()->pixmap().isNull());
    EXPECT_FALSE(w->cvLogo()->Backdrop().isNull());
    // The backdrop has the 64 by 64 size that the logo's place in the layout table gives it.
    EXPECT_EQ(w->cvLogo()->Backdrop().size(), QSize(64, 64));

    // Only Begin Ingest and the content field start disabled.
    for (QWidget *c : w->centralWidget()->findChildren<QWidget *>()) {
        const bool disabledByDesign = c == w->pbStartRestore() || c == w->tfContentSearch();
        EXPECT_EQ(c->isEnabled(), !disabledByDesign) << c->objectName().toStdString();
    }
    // Being the default button, Begin Ingest is pressed by Enter in the window.
    EXPECT_TRUE(w->pbStartRestore()->isDefault());

    // Texts.
    struct Text {
        QAbstractButton *button;
        QLabel *label;
        const char *text;
    };
    const Text texts[] = {
        {w->pbStartRestore(), nullptr, "Begin Ingest"},
        {nullptr, w->Label4(), "Marlox  Dravio"},
        {nullptr, w->Label7(), "®"},
        {nullptr, w->Label8(), "™"},
        {nullptr, w->Label9(), "Powered by QVA™"},
        {w->pbSelectRestorePath(), nullptr, "..."},
        {w->ckEjectTape(), nullptr, "Eject Tape When Complete"},
        {nullptr, w->Label3(), "Ingest Which Data Sets"},
        {w->ckOverwrite(), nullptr, "Overwrite existing files"},
        {w->ckSpecificContent(), nullptr, "Ingest specific content"},
        {nullptr, w->Label2(), "Ingest Destination Folder"},
        {nullptr, w->Label1(), "Import from tape drive:"},
        {w->pbIdentifyTape(), nullptr, "Identify Tape"},
        {nullptr, w->Label11(), "Disk to Disk Ingest"},
        {nullptr, w->Label12(), "Source"},
        {nullptr, w->Label13(), "Destination"},
        {nullptr, w->lDiskSource(), "Drag and drop your source drive or folder"},
        {nullptr, w->lDiskDestination(), "Drag and drop your destination drive or folder"},
        {nullptr, w->Label6(), "Tape Type"},
        {nullptr, w->Label10(), "Source Type:"},
        {w->pbExportHeader(), nullptr, "Export Tape Header"},
        {w->rbIngestSource(0), nullptr, "Tape"},
        {w->rbIngestSource(1), nullptr, "Disk/Camera Card"},
        {w->rbArchiveType(0), nullptr, "QVA"},
        {w->rbArchiveType(1), nullptr, "TAR"},
        {w->rbArchiveType(2), nullptr, "LTFS"},
        {w->rbArchiveType(3), nullptr, "Unknown"},
        {w->rbRestoreWhich(0), nullptr, "All"},
        {w->rbRestoreWhich(1), nullptr, "First Only"},
        {w->rbRestoreWhich(2), nullptr, "Ask for Each"},
    };
    for (const Text &t : texts) {
        const QString shown = t.button ? t.button->text() : t.label->text();
        EXPECT_EQ(shown, QString::fromUtf8(t.text));
    }
    // Title marks lie on the title label; right-aligned captions.
    EXPECT_EQ(w->Label7()->parentWidget(), w->Label4());
    EXPECT_EQ(w->Label8()->parentWidget(), w->Label4());
    for (QLabel *l : {w->Label1(), w->Label2(), w->Label3(), w->Label6(), w->Label9()})
        EXPECT_TRUE(l->alignment() & Qt::AlignRight) << l->objectName().toStdString();
    EXPECT_TRUE(w->Label9()->font().italic());
    EXPECT_EQ(w->Label9()->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_TRUE(w->Label4()->wordWrap());
    // QFont::pixelSize gives -1 for a size set in points, so these checks also prove the sizes
    // were set in pixels.
    EXPECT_EQ(w->Label4()->font().pixelSize(), 32);
    EXPECT_EQ(w->Label11()->font().pixelSize(), 18);
    // The marks on the title keep the system font.
    EXPECT_EQ(w->Label7()->font().pixelSize(), 18);
    EXPECT_EQ(w->Label7()->font().weight(), QFont::Normal);
    EXPECT_EQ(w->Label8()->font().weight(), QFont::Normal);
    // QFontInfo compares the resolved sizes, so the mark's font must come out at the application
    // font's size.
    EXPECT_EQ(QFontInfo(w->Label8()->font()).pixelSize(), QFontInfo(QApplication::font()).pixelSize());
    EXPECT_EQ(w->pbExportHeader()->font().pixelSize(), 12);

    // Tooltips and the hint, and no others.
    EXPECT_EQ(w->rbRestoreWhich(0)->toolTip(),
              "Ingests all archives on a tape. Will prompt for next tape if multiple tapes are involved.");
    EXPECT_EQ(w->rbRestoreWhich(1)->toolTip(), "Ingests ONLY the first archive on the selected tape.");
    EXPECT_EQ(w->rbRestoreWhich(2)->toolTip(), "Displays archive header information and asks to resstore or skip.");
    EXPECT_EQ(w->rbArchiveType(3)->toolTip(), "Choose this and Marlox Dravio will attempt to determine the type of "
                                              "tape. Works for QVA, LTFS, and many tar types.");
    EXPECT_EQ(w->tfDestinationFolder()->toolTip(),
              "Drag and drop the folder that you wish the tape's contents to be Ingested into here.");
    EXPECT_EQ(w->tfDestinationFolder()->placeholderText(), "Drag and Drop Ingest Destination Folder Here");
    // Exactly five widgets carry a tooltip: the three Ingest Which buttons, the Unknown tape type
    // and the destination field. A tooltip added anywhere else changes the count.
    int tooltips = 0;
    for (QWidget *c : w->centralWidget()->findChildren<QWidget *>())
        tooltips += c->toolTip().isEmpty() ? 0 : 1;
    EXPECT_EQ(tooltips, 5);
}

TEST_F(MainWindowTest, ControlsSitAtTheirDesignPlaces)
{
    // The rectangles are in content-area coordinates as windowRect gives them; page tells which
    // panel page must hold the control.
    struct Place {
        const char *name;
        int left, top, width, height;
        int page;   // -1 on the window
    };
    // Page 1's first label sits at the panel's own origin, 20,126. The two bottom buttons, at top
    // 400, lie below the panel, which ends at 126 + 268 = 394.
    const Place places[] = {
        {"cvLogo", 20, 14, 64, 64, -1},
        {"Label4", 176, 11, 356, 52, -1},
        {"Label9", 211, 58, 321, 20, -1},
        {"Label10", 197, 92, 86, 20, -1},
        {"cvRadioGroupArchiveType1", 293, 91, 287, 24, -1},
        {"rbIngestSource_0", 306, 93, 67, 20, -1},
        {"rbIngestSource_1", 381, 93, 196, 20, -1},
        {"Separator1", 20, 118, 600, 6, -1},
        {"PagePanel1", 20, 126, 600, 268, -1},
        {"Label1", 35, 136, 197, 20, 0},
        {"pmSourceDrive", 244, 135, 357, 20, 0},
        {"Label6", 35, 170, 197, 20, 0},
        {"cvRadioGroupArchiveType", 244, 168, 325, 24, 0},
        {"rbArchiveType_0", 257, 170, 67, 20, 0},
        {"rbArchiveType_1", 332, 170, 67, 20, 0},
        {"rbArchiveType_2", 406, 170, 67, 20, 0},
        {"rbArchiveType_3", 477, 170, 84, 20, 0},
        {"Label2", 35, 204, 197, 20, 0},
        {"tfDestinationFolder", 244, 203, 329, 22, 0},
        {"pbSelectRestorePath", 579, 202, 22, 24, 0},
        {"ckSpecificContent", 69, 236, 163, 20, 0},
        {"tfContentSearch", 244, 235, 357, 22, 0},
        {"ckOverwrite", 244, 269, 174, 20, 0},
        {"ckEjectTape", 244, 294, 317, 20, 0},
        {"Label3", 35, 326, 197, 20, 0},
        {"cvRadioGroupRestoreWhich", 244, 324, 325, 24, 0},
        {"rbRestoreWhich_0", 257, 326, 49, 20, 0},
        {"rbRestoreWhich_1", 332, 326, 90, 20, 0},
        {"rbRestoreWhich_2", 445, 326, 122, 20, 0},
        {"pbIdentifyTape", 465, 360, 155, 20, 0},
        {"Label11", 20, 126, 411, 29, 1},
        {"Label12", 20, 158, 354, 20, 1},
        {"iwSource", 36, 186, 80, 80, 1},
        {"lDiskSource", 123, 214, 457, 20, 1},
        {"Label13", 20, 275, 374, 20, 1},
        {"iwDest", 36, 304, 80, 80, 1},
        {"lDiskDestination", 123, 330, 457, 20, 1},
        {"pbExportHeader", 20, 400, 165, 20, -1},
        {"pbStartRestore", 465, 400, 155, 20, -1},
    };
    open();
    QWidget *content = w->centralWidget();
    // The title's marks follow its words in the running font (measured on
    // the screen by the X session): after "Marlox" and after "Dravio", on
    // the title's line.
    const QRect r = windowRect(w.get(), w->Label7()), tm = windowRect(w.get(), w->Label8());
    // ® must end before ™ begins.
    EXPECT_LT(r.right(), tm.left());
    for (const QRect &mark : {r, tm}) {
        EXPECT_EQ(mark.height(), 20);
        EXPECT_TRUE(QRect(176, 0, 356 + 40, 64).contains(mark)) << mark.x() << "," << mark.y();
    }
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        // Lookup is by object name; indexed buttons carry names such as rbArchiveType_3.
        auto *c = content->findChild<QWidget *>(p.name);
        ASSERT_TRUE(c);
        EXPECT_EQ(windowRect(w.get(), c), QRect(p.left, p.top, p.width, p.height));
        if (p.page >= 0) {
            EXPECT_TRUE(w->PagePanel1()->widget(p.page)->isAncestorOf(c));
        } else if (c != w->PagePanel1()) {
            EXPECT_FALSE(w->PagePanel1()->isAncestorOf(c));
        }
    }
    // Each radio set lies in its own container.
    EXPECT_EQ(w->rbIngestSource(0)->parentWidget(), w->cvRadioGroupArchiveType1());
    EXPECT_EQ(w->rbArchiveType(0)->parentWidget(), w->cvRadioGroupArchiveType());
    EXPECT_EQ(w->rbRestoreWhich(0)->parentWidget(), w->cvRadioGroupRestoreWhich());
    // Page 2 is empty.
    EXPECT_TRUE(w->PagePanel1()->widget(2)->findChildren<QWidget *>().isEmpty());
}

TEST_F(MainWindowTest, ContentAreaIsFixedUnderTheSharedMenuBar)
{
    open();
    QMenuBar *bar = w->menuBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->objectName(), "MainMenuBar");
    // The window's bar carries the same actions as the shared menu bar instance.
    EXPECT_EQ(bar->actions(), MainMenuBar::Instance()->actions());
    EXPECT_TRUE(bar->isVisible());
    QWidget *content = w->centralWidget();
    EXPECT_EQ(content->size(), QSize(640, 440));
    // QRect::bottom is top + height - 1, so the content begins on the first row below the bar or
    // lower.
    EXPECT_GE(content->geometry().top(), bar->geometry().bottom() + 1);
    EXPECT_EQ(w->width(), 640);
    // Nothing lies below the content area. For example, content starting at y 30 makes the window
    // 30 + 440 = 470 tall.
    EXPECT_EQ(w->height(), content->geometry().bottom() + 1);
    // Not resizable: the window keeps its size.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    w->resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(content->size(), QSize(640, 440));
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowFullscreenButtonHint);
}

TEST_F(MainWindowTest, EachPageShowsOnlyItsOwnControls)
{
    // One drive, so the drive list has an entry on the tape page.
    Globals::MyDrives = {drive(0)};
    open();
    const QList<QWidget *> tapeControls = {w->pmSourceDrive(),       w->rbArchiveType(0),    w->tfDestinationFolder(),
                                           w->pbSelectRestorePath(), w->tfContentSearch(),   w->ckSpecificContent(),
                                           w->ckOverwrite(),         w->ckEjectTape(),       w->rbRestoreWhich(0),
                                           w->pbIdentifyTape(),      w->Label1(),            w->Label6()};
    const QList<QWidget *> diskControls = {w->Label11(), w->Label12(),     w->Label13(),
                                           w->iwSource(), w->iwDest(),      w->lDiskSource(),
                                           w->lDiskDestination()};
    const QList<QWidget *> everywhere = {w->cvLogo(),     w->Label4(),         w->Label9(),
                                         w->Label10(),    w->rbIngestSource(0), w->Separator1(),
                                         w->pbStartRestore()};
    // Checking an ingest source button turns the panel to that page. Going 0, 1, 0 also checks
    // that the tape page's controls come back. isVisibleTo judges against the window, so hidden
    // pages count as hidden.
    for (int page : {0, 1, 0}) {
        SCOPED_TRACE(page);
        w->rbIngestSource(page)->setChecked(true);
        for (QWidget *c : tapeControls)
            EXPECT_EQ(c->isVisibleTo(w.get()), page == 0) << c->objectName().toStdString();
        for (QWidget *c : diskControls)
            EXPECT_EQ(c->isVisibleTo(w.get()), page == 1) << c->objectName().toStdString();
        for (QWidget *c : everywhere)
            EXPECT_TRUE(c->isVisibleTo(w.get())) << c->objectName().toStdString();
        // The Export Tape Header button lies outside the panel, yet it shows only with the tape
        // page.
        EXPECT_EQ(w->pbExportHeader()->isVisibleTo(w.get()), page == 0);
    }
}

// The Tab key goes through the controls as they are laid out, top to
// bottom and left to right, and round to the first again; Shift+Tab goes
// back the same way.  On the disk page, the tape page's controls are passed
// over.
TEST_F(MainWindowTest, TabFollowsTheLayout)
{
    Globals::MyDrives = {drive(0)};
    open();
    // Tab moves focus only in an active window, so the test waits for activation before pressing
    // keys.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // Every control of the tape page enabled: the content field and Begin
    // Ingest as well.
    w->ckSpecificContent()->setChecked(true);
    w->tfDestinationFolder()->setText("/srv/ingest");
    ASSERT_TRUE(w->tfContentSearch()->isEnabled());
    ASSERT_TRUE(w->pbStartRestore()->isEnabled());

    // Presses Tab, or Shift+Tab, on whichever widget has the focus, the given number of times, and
    // records where the focus went after each press. It stops early when nothing has the focus and
    // records "(none)" when a press leaves no focus.
    const auto press = [&](Qt::KeyboardModifiers modifiers, int times) {
        QStringList seen;
        for (int i = 0; i < times; ++i) {
            QWidget *focused = QApplication::focusWidget();
            if (!focused)
                break;
            QTest::keyClick(focused, Qt::Key_Tab, modifiers);
            seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("(none)"));
        }
        return seen;
    };
    // A radio set is one stop, at the member that had the focus last (the
    // one clicked; the arrow keys move within the set).
    const QStringList tapePage = {
        "rbIngestSource_0", "pmSourceDrive", "rbArchiveType_0", "tfDestinationFolder", "pbSelectRestorePath",
        "ckSpecificContent", "tfContentSearch", "ckOverwrite", "ckEjectTape", "rbRestoreWhich_0", "pbIdentifyTape",
        "pbExportHeader", "pbStartRestore",
    };
    const auto text = [](const QStringList &names) { return names.join(", ").toStdString(); };
    w->rbIngestSource(0)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), w->rbIngestSource(0));
    // Thirteen presses from the first stop visit the twelve others and wrap back to it, so the
    // list expected is the tape list rotated by one. Shift+Tab then runs through it reversed, from
    // Begin Ingest round to the first stop again.
    EXPECT_EQ(text(press(Qt::NoModifier, int(tapePage.size()))), text(tapePage.mid(1) + tapePage.mid(0, 1)));
    QStringList back = tapePage;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(text(press(Qt::ShiftModifier, int(tapePage.size()))), text(back));
    // Another member clicked: the set's stop is there.
    QTest::mouseClick(w->rbArchiveType(3), Qt::LeftButton, Qt::NoModifier, QPoint(8, w->rbArchiveType(3)->height() / 2));
    ASSERT_TRUE(w->rbArchiveType(3)->isChecked());
    w->tfDestinationFolder()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(text(press(Qt::ShiftModifier, 2)), "rbArchiveType_3, pmSourceDrive");

    // On the disk page no control between the source buttons and Begin Ingest takes focus, so Tab
    // cycles between just these two.
    w->rbIngestSource(1)->setChecked(true);
    w->rbIngestSource(1)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(text(press(Qt::NoModifier, 2)), "pbStartRestore, rbIngestSource_1");
}

// Saves the window as it shows, light and dark, for people to compare with
// the design.
TEST_F(MainWindowTest, Screenshots)
{
    // Two drives and a library, so the drive list shows more than one entry in the shots.
    Globals::MyDrives = {drive(0), drive(1, "HP      ", "Ultrium 6-SCSI")};
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({"ntape1"})};
    open();
    w->tfDestinationFolder()->setText("/srv/ingest/tape 0042");
    QTemporaryDir disks;
    ASSERT_TRUE(QDir().mkpath(disks.path() + "/CARD/DCIM"));
    ASSERT_TRUE(QDir().mkpath(disks.path() + "/Copies"));
    // Real folders are dropped on both wells. The wait lets tmCheckDisks finish, so the shots show
    // the wells after its check.
    ASSERT_TRUE(dragAndDrop(w->iwSource(), {disks.path() + "/CARD"}));
    ASSERT_TRUE(dragAndDrop(w->iwDest(), {disks.path() + "/Copies"}));
    ASSERT_TRUE(waitFor([&] { return w->isVisible() && !w->tmCheckDisks()->isActive(); }));
    QDir().mkpath(MAINWIN_SHOT_DIR);

    // QApplication::setStyle deletes the style it replaces, so only the old style's name is kept,
    // to recreate it later; the light palette is saved to restore.
    const QPalette lightPalette = QApplication::palette();
    QStyle *const oldStyle = QApplication::style();
    const QString oldStyleName = oldStyle->name();
    // Gives pending paints 20 ms before grabbing. grab works in device pixels, so at a ratio of 2
    // the shot is 1280 wide. The disk page is shot too, then the tape page is restored for the
    // next call.
    auto shoot = [&](const QString &name) {
        App::DoEvents(20);
        const QImage shot = w->grab().toImage();
        EXPECT_EQ(shot.width(), 640 * shot.devicePixelRatio());
        EXPECT_TRUE(shot.save(QStringLiteral(MAINWIN_SHOT_DIR "/") + name)) << name.toStdString();
        // The disk page as well.
        w->rbIngestSource(1)->setChecked(true);
        App::DoEvents(20);
        EXPECT_TRUE(w->grab().toImage().save(QStringLiteral(MAINWIN_SHOT_DIR "/") + "disk-" + name));
        w->rbIngestSource(0)->setChecked(true);
    };
    shoot("mainwin-light.png");

    // Fusion takes its colours from the application palette, so the dark palette set next shows in
    // the shot.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(50, 50, 54));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // The content field is disabled while its box is unchecked, so the disabled colours appear in
    // the dark shot.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    QApplication::setPalette(dark);
    shoot("mainwin-dark.png");
    // The palette and then the style are restored, so the tests that follow see the application's
    // earlier look.
    QApplication::setPalette(lightPalette);
    QApplication::setStyle(QStyleFactory::create(oldStyleName));
}

}  // namespace
