// The menus of the main window: About and Enable Debug are its own; the
// Edit items work on the focused text field; New Ingest Task does nothing.
#include "MainFixture.h"

#include "core/MenuBar.h"
#include "ui/dialogs/wAbout.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace MainTest;

namespace {

// Fixture for the menu tests. It opens the window with a single drive, brings the window to the
// front, then recomputes the menu items' enabled states so each test starts from that state.
class MenuTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The drive list must be filled before open(), because open() builds the window from it.
        Globals::MyDrives = {drive(0)};
        open();
        w->activateWindow();
        // The Edit items act on whatever has focus in the active window, so the tests wait until
        // the main window really is the active window before recomputing the menus.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.get(); }));
        MainMenuBar::Instance()->UpdateEnabled();
    }
};

// Checks the enabled states left by UpdateEnabled: About, Enable Debug and Quit are on, and New
// Ingest Task is off. File and Edit carry an & mnemonic in their titles; Help does not.
TEST_F(MenuTest, OnlyAboutAndEnableDebugAreHandledByTheWindow)
{
    EXPECT_TRUE(w->About()->isEnabled());
    EXPECT_TRUE(w->HelpEnableDebug()->isEnabled());
    EXPECT_FALSE(w->NewTask()->isEnabled());
    EXPECT_TRUE(w->FileQuit()->isEnabled());
    EXPECT_EQ(w->FileMenu()->title(), "&File");
    EXPECT_EQ(w->EditMenu()->title(), "&Edit");
    EXPECT_EQ(w->mbHelp()->title(), "Help");
    EXPECT_TRUE(w->EditSeparator1()->isSeparator());
    EXPECT_TRUE(w->EditSeparator2()->isSeparator());
}

TEST_F(MenuTest, AboutShowsTheBoxModallyAndReturnsWhenItCloses)
{
    bool shownDuringCall = false;
    // A zero-delay timer fires inside the modal loop that About_Action runs. It can therefore see
    // the box while it is visible and application-modal, and click it to close it. About_Action
    // only returns once that click has ended the loop.
    QTimer::singleShot(0, [&] {
        shownDuringCall = wAbout::Exists() && wAbout::Get()->isVisible()
                          && wAbout::Get()->windowModality() == Qt::ApplicationModal;
        if (wAbout::Exists())
            QTest::mouseClick(wAbout::Get(), Qt::LeftButton);
    });
    EXPECT_TRUE(w->About_Action());
    EXPECT_TRUE(shownDuringCall);
    EXPECT_TRUE(!wAbout::Exists() || !wAbout::Get()->isVisible());

    // From the menu as well, once the main window is in front again.
    w->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.get(); }));
    int hooked = 0;
    // The About hook is replaced with a counter, which shows that the menu item reaches the hook
    // exactly once and passes the main window as the parent.
    MainSheets::About = [&](QWidget *window) {
        ++hooked;
        EXPECT_EQ(window, w.get());
    };
    w->About()->trigger();
    EXPECT_EQ(hooked, 1);
}

TEST_F(MenuTest, EnableDebugSwitchesLoggingOnAndShowsTheLog)
{
    // Logging starts off so that the trigger has something to change. The item's checked state is
    // saved to show that triggering does not flip it.
    Debug::SetDebugEnabled(false);
    const bool mark = w->HelpEnableDebug()->isChecked();
    w->HelpEnableDebug()->trigger();
    EXPECT_TRUE(Debug::DebugEnabled());
    ASSERT_TRUE(Debug::Window());
    EXPECT_TRUE(Debug::Window()->isVisible());
    EXPECT_EQ(w->HelpEnableDebug()->isChecked(), mark);
    // Calling the action a second time leaves logging on rather than toggling it off.
    EXPECT_TRUE(w->HelpEnableDebug_Action());
    EXPECT_TRUE(Debug::DebugEnabled());
    Debug::Window()->hide();
}

TEST_F(MenuTest, EditItemsWorkOnTheFocusedField)
{
    QLineEdit *dest = w->tfDestinationFolder();
    QLineEdit *content = w->tfContentSearch();
    // The content field is checked first because the box enables tfContentSearch; otherwise that
    // field could not take focus.
    w->ckSpecificContent()->setChecked(true);
    dest->setText("/srv/tape ingest");
    content->setText("Reel 7");
    // Enablement depends on focus and selection, so it is recomputed before each item is checked
    // and triggered.
    auto choose = [](QAction *item) {
        MainMenuBar::Instance()->UpdateEnabled();
        ASSERT_TRUE(item->isEnabled()) << item->objectName().toStdString();
        item->trigger();
    };

    dest->setFocus();
    ASSERT_TRUE(waitFor([&] { return dest->hasFocus(); }));
    choose(w->EditSelectAll());
    EXPECT_EQ(dest->selectedText(), "/srv/tape ingest");
    EXPECT_FALSE(content->hasSelectedText());
    choose(w->EditCopy());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/srv/tape ingest");

    content->setFocus();
    ASSERT_TRUE(waitFor([&] { return content->hasFocus(); }));
    choose(w->EditSelectAll());
    choose(w->EditCut());
    EXPECT_EQ(content->text(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Reel 7");
    choose(w->EditUndo());
    EXPECT_EQ(content->text(), "Reel 7");
    choose(w->EditSelectAll());
    // The clipboard still holds "Reel 7" from the cut, so pasting over the full selection gives
    // back the same text.
    choose(w->EditPaste());
    EXPECT_EQ(content->text(), "Reel 7");
    choose(w->EditSelectAll());
    choose(w->EditClear());
    EXPECT_EQ(content->text(), "");
    // The other field was never touched.
    EXPECT_EQ(dest->text(), "/srv/tape ingest");

    // Deleting the destination through the menu disables Begin Ingest.
    dest->setFocus();
    ASSERT_TRUE(waitFor([&] { return dest->hasFocus(); }));
    // Begin Ingest starts out enabled because a destination is set. Clearing that destination must
    // turn it off.
    ASSERT_TRUE(w->pbStartRestore()->isEnabled());
    choose(w->EditSelectAll());
    choose(w->EditClear());
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());
}

}  // namespace
