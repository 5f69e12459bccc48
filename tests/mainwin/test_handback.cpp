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
    // Each firing of the timer is counted after its action has run.
    int fired = 0;
    QObject::connect(w->tmCloseRestore(), &QTimer::timeout, [&] { ++fired; });
    // Firing with no window held closes nothing.
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 1; }));
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_TRUE(w->isVisible());

    auto progress = std::make_unique<CountedWindow>();
    progress->show();
    w->wRestore = progress.get();
    w->hide();
    w->show();   // shown again by the progress window; the opening does not rerun
    EXPECT_EQ(w->pmSourceDrive()->count(), 1);
    // Two armings before it fires: one firing, which closes the window once,
    // and the timer is off afterwards (no second firing is pending).
    w->tmCloseRestore()->start();
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 2; }));
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_EQ(progress->closes, 1);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(w->isVisible());
    // The reference stays until the next launch replaces it...
    EXPECT_EQ(w->wRestore, progress.get());
    // ...and a window destroyed meanwhile is not acted on.
    progress.reset();
    EXPECT_TRUE(w->wRestore.isNull());
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 3; }));
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_TRUE(w->isVisible());
}

}  // namespace
