// What the progress window uses of the main window: hiding and showing it,
// and arming tmCloseRestore, which closes the window held in wRestore.
#include "MainFixture.h"

#include <QComboBox>
#include <QTimer>

using namespace MainTest;

namespace {

TEST_F(MainWindowTest, ArmedCloserClosesTheProgressWindowOnceAndSwitchesOff)
{
    Globals::MyDrives = {drive(0)};
    open();
    // Firing with no window held only switches the timer off.
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return !w->tmCloseRestore()->isActive(); }));

    auto progress = std::make_unique<CountedWindow>();
    progress->show();
    w->wRestore = progress.get();
    w->hide();
    w->show();   // shown again by the progress window; the opening does not rerun
    EXPECT_EQ(w->pmSourceDrive()->count(), 1);
    // Two armings before it fires close the window once.
    w->tmCloseRestore()->start();
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return progress->closes > 0 && !w->tmCloseRestore()->isActive(); }));
    App::DoEvents(20);
    EXPECT_EQ(progress->closes, 1);
    EXPECT_FALSE(progress->isVisible());
    // The reference stays until the next launch replaces it...
    EXPECT_EQ(w->wRestore, progress.get());
    // ...and a window destroyed meanwhile is not acted on.
    progress.reset();
    EXPECT_TRUE(w->wRestore.isNull());
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return !w->tmCloseRestore()->isActive(); }));
}

}  // namespace
