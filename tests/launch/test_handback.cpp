// The hand-back of the progress window: wRestore holds the window of the
// current run from before its ingest runs, so that tmCloseRestore, armed by
// that run, closes it and no other; a window that is gone or already closed
// is left alone.  And the window within which the tape routines' sheets open
// before the first ingest.
#include "LaunchFixture.h"

using namespace LaunchTest;

namespace {

class HandBack : public LaunchFixture {};

TEST_F(HandBack, TimerArmedDuringTheRunClosesThatRunsWindow)
{
    openWindow();
    // A first run whose window is still open.
    w->pbStartRestore()->click();
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(heldAtOpen[0], created[0]);
    QPointer<FakeProgress> first = progress[0];
    ASSERT_TRUE(first && first->isVisible());

    // The second run gives up inside its opening: the main window shows
    // itself again and arms the timer, which fires while the run is on.
    bool closedDuringRun = false;
    onOpen = [&](QWidget *p) {
        w->hide();
        w->show();
        w->tmCloseRestore()->start();
        closedDuringRun = waitFor([&] { return !p->isVisible(); });
    };
    w->pbStartRestore()->click();
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(heldAtOpen[1], created[1]);
    EXPECT_TRUE(closedDuringRun);
    EXPECT_TRUE(waitFor([&] { return progress[1].isNull(); }));   // closed and released
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->closes, 0);
}

TEST_F(HandBack, LaunchEndedAtACheckKeepsTheHeldWindow)
{
    openWindow();
    w->pbStartRestore()->click();
    ASSERT_EQ(progress.size(), 1);
    respond = [](const Dialogs::MessageDialog &) { return Dialogs::Answer::Cancel; };
    w->tfDestinationFolder()->setText(tmp.filePath("missing"));
    for (int type : {0, 1, 2}) {
        chooseType(type);
        w->pbStartRestore()->click();
        EXPECT_EQ(w->wRestore, progress[0].data());
    }
    EXPECT_EQ(progress.size(), 1);
}

TEST_F(HandBack, ClosedOrDeletedWindowIsLeftAlone)
{
    deleteOnClose = false;
    openWindow();
    w->pbStartRestore()->click();
    ASSERT_EQ(progress.size(), 1);
    QPointer<FakeProgress> p = progress[0];
    // Each firing of the timer is counted after its action has run.
    int fired = 0;
    QObject::connect(w->tmCloseRestore(), &QTimer::timeout, [&] { ++fired; });
    w->tmCloseRestore()->start();
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 1; }));
    EXPECT_EQ(p->closes, 1);
    // Armed again once the window has closed: it fires, and closes nothing
    // a second time.
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 2; }));
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_EQ(p->closes, 1);
    // Gone altogether: it fires and acts on nothing.
    delete p.data();
    EXPECT_TRUE(w->wRestore.isNull());
    w->tmCloseRestore()->start();
    ASSERT_TRUE(waitFor([&] { return fired == 3; }));
    EXPECT_FALSE(w->tmCloseRestore()->isActive());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(HandBack, SheetsBeforeTheFirstIngestOpenWithinTheMainWindow)
{
    ASSERT_TRUE(Globals::TopWindow.isNull());
    openWindow();
    EXPECT_EQ(Globals::TopWindow, w.get());

    // A window that already took the part keeps it.
    QWidget other;
    Globals::TopWindow = &other;
    w.reset();
    Globals::MyDrives = {MainTest::drive(0)};
    open();
    EXPECT_EQ(Globals::TopWindow, &other);
}

}  // namespace
