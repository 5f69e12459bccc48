// The button's own "Open" event: raised once, after its window has been
// built, whether the window is shown at once or only later.
#include "core/PushButtonZN.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window that connects its handler after creating the button, as windows do.
struct Window : QWidget {
    PushButtonZN *button;
    int opens = 0;
    explicit Window(bool handle)
    {
        button = new PushButtonZN(QStringLiteral("Close"), this);
        if (handle)
            connect(button, &PushButtonZN::Open, this, [this] { ++opens; });
    }
};

void processEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(PushButtonZN, OpenIsRaisedOnceWhenCreated)
{
    for (bool showAtOnce : {false, true}) {
        Window w(true);
        if (showAtOnce) {
            w.show();
            EXPECT_EQ(w.opens, 1);   // before the event loop has run
        }
        QDeadlineTimer deadline(5000);
        while (w.opens == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(w.opens, 1);
        w.show();
        w.hide();
        w.show();
        processEventsFor(50);
        EXPECT_EQ(w.opens, 1) << "shown at once: " << showAtOnce;
    }
}

TEST(PushButtonZN, WithoutHandlerOpensQuietly)
{
    auto w = std::make_unique<Window>(false);
    int clicks = 0;
    QObject::connect(w->button, &QPushButton::clicked, [&] { ++clicks; });
    w->show();
    processEventsFor(20);
    w->button->click();
    EXPECT_EQ(clicks, 1);
    w.reset();            // a pending zero-timer must not outlive the button
    processEventsFor(20);
}
