// The About box: its content, its two roles (the start-up's splash and the
// modal About box) and closing by any key or mouse press.
#include "DialogsFixture.h"
#include "core/App.h"
#include "ui/dialogs/wAbout.h"

#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace DialogTest;

namespace {

class About : public Fixture {
protected:
    void TearDown() override
    {
        wAbout::OnShown = nullptr;
        if (wAbout::Exists())
            wAbout::Get()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Fixture::TearDown();
    }
};

TEST_F(About, ContentAndLayout)
{
    wAbout *box = wAbout::Get();
    EXPECT_TRUE(box->isVisible());   // created shown
    EXPECT_EQ(box->size(), QSize(500, 307));
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(box->lVersion()->text(), "Version 4.1.6 Build 247");
    EXPECT_EQ(box->Label2()->text(), "Quickly and easily ingest assets from any QVA, TAR, or LTFS tape, or disk or "
                                     "camera card to any location on your system");
    EXPECT_TRUE(box->Label2()->font().bold() && box->Label2()->font().italic());
    // The whole sentence fits its box, whatever face stands in for Arial.
    const QRect need = QFontMetrics(box->Label2()->font())
                           .boundingRect(QRect(0, 0, 357, 1000), Qt::TextWordWrap, box->Label2()->text());
    EXPECT_LE(need.height(), 61);
    EXPECT_EQ(box->Label7()->text(), QString::fromUtf8("Powered by QVA\u2122"));
    EXPECT_EQ(box->Label7()->parentWidget(), box->Canvas1());
    EXPECT_FALSE(box->Label4()->text().isEmpty());
    EXPECT_EQ(box->Canvas1()->geometry(), QRect(0, -24, 500, 177));
    EXPECT_EQ(box->lVersion()->geometry(), QRect(34, 255, 232, 20));
    EXPECT_EQ(box->Label4()->geometry(), QRect(34, 272, 435, 20));

    const QImage light = Screenshot(box, "wAbout");
    // The "Powered by" line reads on the banner: its text stands out from
    // the banner behind it as plainly as body text must from its
    // background (a contrast of 4.5 to 1).
    const QRect line = box->Label7()->geometry().translated(box->Canvas1()->pos());
    QHash<QRgb, int> count;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x)
            ++count[light.pixel(x, y)];
    QRgb behind = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > count.value(behind))
            behind = it.key();
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double best = 1;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        const double a = luminance(it.key()) + 0.05, b = luminance(behind) + 0.05;
        best = std::max(best, std::max(a, b) / std::min(a, b));
    }
    EXPECT_GE(best, 4.5) << "the Powered by line hardly shows on the banner (see the wAbout screenshot)";
    SetAppearance(true);
    const QImage dark = Screenshot(box, "wAbout-dark");
    // The banner is drawn in both appearances: its top left is the banner's
    // dark blue, not the window's background.
    const QColor banner = dark.pixelColor(5, 5);
    EXPECT_GT(banner.blue(), banner.red() + 20);
}

// The splash: shown without blocking, closed by a key press before the
// start-up closes it; the start-up's own close then finds no box.
TEST_F(About, SplashClosesOnAnyKeyOrClick)
{
    wAbout *box = wAbout::Get();
    EXPECT_TRUE(wAbout::Exists());
    QTest::keyClick(box, Qt::Key_A);
    EXPECT_FALSE(wAbout::Exists());
    EXPECT_FALSE(box->isVisible());

    // A fresh box: a click on the description (a label) closes it too.
    wAbout *again = wAbout::Get();
    EXPECT_TRUE(again->isVisible());
    QTest::mouseClick(again->Label2(), Qt::LeftButton);
    EXPECT_FALSE(wAbout::Exists());

    // Untouched, the splash stays until the start-up closes it.
    wAbout::Get();
    QApplication::processEvents();
    EXPECT_TRUE(wAbout::Exists());
    if (wAbout::Exists())
        wAbout::Get()->close();
    EXPECT_FALSE(wAbout::Exists());
}

// The About menu command: ShowModal blocks until a key or mouse press closes
// the box; Escape and Return are keys like any other.
TEST_F(About, ShowModalReturnsOnceClosed)
{
    const struct {
        const char *what;
        std::function<void(wAbout &)> press;
    } presses[] = {
        {"Escape", [](wAbout &b) { QTest::keyClick(&b, Qt::Key_Escape); }},
        {"Return", [](wAbout &b) { QTest::keyClick(&b, Qt::Key_Return); }},
        {"click on the banner", [](wAbout &b) { QTest::mouseClick(b.Canvas1(), Qt::LeftButton, {}, QPoint(250, 100)); }},
        {"click on the box", [](wAbout &b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(480, 200)); }},
    };
    for (const auto &p : presses) {
        int shown = 0;
        int pressedInLoop = 0;   // the event loop's depth when the press came
        QWidget *modal = nullptr;
        QWidget *box = nullptr;
        wAbout::OnShown = [&](wAbout &b) {
            ++shown;
            box = &b;
            EXPECT_TRUE(b.isModal() || b.windowModality() == Qt::ApplicationModal) << p.what;
            EXPECT_EQ(b.lVersion()->text(), "Version 4.1.6 Build 247");
            // The press comes once the box's modal loop runs (only that loop
            // runs the timer).
            QTimer::singleShot(0, &b, [&p, &b, &pressedInLoop, &modal] {
                pressedInLoop = QThread::currentThread()->loopLevel();
                modal = QApplication::activeModalWidget();
                p.press(b);
            });
        };
        wAbout::Get()->ShowModal();
        EXPECT_EQ(shown, 1) << p.what;
        EXPECT_GE(pressedInLoop, 1) << p.what;
        EXPECT_EQ(modal, box) << p.what;
        EXPECT_FALSE(wAbout::Exists()) << p.what;
    }
}

}  // namespace
