// What a person sees of the windows, measured on the screen of a real X
// server with a window manager (Xvfb, openbox), against scripts/
// try-library.sh:
// - the main window's title marks stand right after the last letters of
//   their words, in whatever font the title is drawn;
// - the Edit menu, opened with a click, draws its two separators as lines;
// - the progress window opens wholly on the screen, titled once with the
//   application's name;
// - the "Non LTFS Tape Found" box is wide enough that its explanation
//   stays on one line.
// The screen of each step is saved under screenshots/xvfb/<test> in the
// build folder.
#include "LtfsTape.h"  // before Qt: the library headers have a member named like Qt's "slots" keyword
#include "TreeFixture.h"

#include "AppSession.h"

#include <QFile>
#include <QHash>
#include <QImage>

#include <gtest/gtest.h>
#undef slots

namespace t = dravio::test;
using namespace xsession;

namespace {

const QRect kScreen(0, 0, 1024, 768);

bool dark(const QImage &image, int x, int y) { return qGray(image.pixel(x, y)) < 100; }

// The runs of columns of `area` that hold a dark pixel, runs closer than
// `gap` columns taken as one.
QList<QPair<int, int>> columnRuns(const QImage &image, const QRect &area, int gap)
{
    QList<QPair<int, int>> runs;
    for (int x = area.left(); x <= area.right(); ++x) {
        bool any = false;
        for (int y = area.top(); y <= area.bottom() && !any; ++y)
            any = dark(image, x, y);
        if (!any)
            continue;
        if (!runs.isEmpty() && x - runs.last().second <= gap)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

// The lines of text in `area`: bands of rows that hold dark pixels.
int textLines(const QImage &image, const QRect &area)
{
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool any = false;
        for (int x = area.left(); x <= area.right() && !any; ++x)
            any = dark(image, x, y);
        lines += any && !inLine ? 1 : 0;
        inLine = any;
    }
    return lines;
}

// The window's title as the window manager shows it.
QString fullTitle(const Desktop &desk, const Window &w)
{
    QByteArray name;
    Run(desk.env(), "xdotool", {"getwindowname", w.id}, &name);
    return QString::fromUtf8(name.trimmed());
}

std::string where(const QRect &r)
{
    return "at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " "
           + std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// The window as the window manager frames it: its client area and the
// frame's borders around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
QRect framed(const Desktop &desk, const Window &w)
{
    QByteArray out;
    Run(desk.env(), "xprop", {"-id", w.id, "_NET_FRAME_EXTENTS"}, &out);
    const QList<QByteArray> sides = out.mid(out.indexOf('=') + 1).split(',');
    if (!out.contains('=') || sides.size() != 4)
        return w.client;
    return w.client.adjusted(-sides[0].trimmed().toInt(), -sides[2].trimmed().toInt(), sides[1].trimmed().toInt(),
                             sides[3].trimmed().toInt());
}

class FitSession : public TryLibrarySession {
protected:
    // The title "Marlox  Dravio" in `title` (its label's place on the
    // screen): its two words are the runs of dark columns in the rows of
    // their lower half, below the marks; a mark is the dark pixels above
    // those rows outside the words.  Each mark starts within a few pixels
    // after the last letter of its word.
    void expectMarksAfterTheWords(const QImage &screen, const QRect &title)
    {
        int bottom = -1;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                if (dark(screen, x, y))
                    bottom = y;
        ASSERT_GE(bottom, 0) << "no title on the screen";
        // The letters' runs, split into the two words at the widest gap.
        const QRect lowerHalf(title.left(), bottom - 10, title.width(), 11);
        const QList<QPair<int, int>> letters = columnRuns(screen, lowerHalf, 1);
        ASSERT_GE(letters.size(), 2) << "the title does not show as two words on one line";
        qsizetype split = 1;
        for (qsizetype i = 1; i < letters.size(); ++i)
            if (letters[i].first - letters[i - 1].second > letters[split].first - letters[split - 1].second)
                split = i;
        const QList<QPair<int, int>> words = {{letters.first().first, letters[split - 1].second},
                                              {letters[split].first, letters.last().second}};
        const QRect above(title.left(), title.top(), title.width(), lowerHalf.top() - title.top());
        const struct {
            const char *mark;
            int after, before;   // the columns between which it stands
        } marks[] = {{"the (R) mark", words[0].second, words[1].first}, {"the (TM) mark", words[1].second, title.right() + 1}};
        for (const auto &m : marks) {
            int first = -1;
            for (int x = m.after + 1; x < m.before && first < 0; ++x)
                for (int y = above.top(); y <= above.bottom() && first < 0; ++y)
                    if (dark(screen, x, y))
                        first = x;
            EXPECT_GE(first, 0) << m.mark << " is not after its word (see the main-window screenshot)";
            if (first >= 0) {
                EXPECT_LE(first - m.after, 8) << m.mark << " stands " << first - m.after
                                              << " pixels after its word (see the main-window screenshot)";
            }
        }
    }

    // The Edit menu as shown: the rows of the popup that differ from its
    // background form bands; a separator is a band of at most 3 rows across
    // most of the width, with no text (no dark pixel, such as a "-") in it
    // or within 4 rows of it.
    void expectTwoSeparatorLines(const QImage &screen, const QRect &popup)
    {
        const QRect inside = popup.adjusted(4, 3, -4, -3);
        QHash<QRgb, int> count;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++count[screen.pixel(x, y)];
        QRgb background = 0;
        for (auto it = count.cbegin(); it != count.cend(); ++it)
            if (it.value() > count.value(background))
                background = it.key();
        const auto differs = [&](int x, int y) {
            const QRgb p = screen.pixel(x, y);
            return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background))
                       + std::abs(qBlue(p) - qBlue(background))
                   > 24;
        };
        const auto textNear = [&](int from, int to) {
            for (int y = std::max(inside.top(), from); y <= std::min(inside.bottom(), to); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    if (dark(screen, x, y))
                        return true;
            return false;
        };
        int separators = 0, withText = 0, texts = 0;
        int top = -1, left = 0, right = 0;
        for (int y = inside.top(); y <= inside.bottom() + 1; ++y) {
            int rowLeft = -1, rowRight = -1;
            if (y <= inside.bottom())
                for (int x = inside.left(); x <= inside.right(); ++x)
                    if (differs(x, y)) {
                        rowLeft = rowLeft < 0 ? x : rowLeft;
                        rowRight = x;
                    }
            if (rowLeft >= 0) {
                if (top < 0) {
                    top = y;
                    left = rowLeft;
                    right = rowRight;
                }
                left = std::min(left, rowLeft);
                right = std::max(right, rowRight);
                continue;
            }
            if (top < 0)
                continue;
            const int height = y - top, width = right - left + 1;
            if (height <= 3 && width >= inside.width() / 2) {
                ++separators;
                withText += textNear(top - 4, y + 3) ? 1 : 0;
            } else {
                ++texts;
            }
            top = -1;
        }
        EXPECT_EQ(separators, 2) << "the Edit menu does not show two separator lines (see the edit-menu screenshot)";
        EXPECT_EQ(withText, 0) << "the Edit menu's separators read \"-\" (see the edit-menu screenshot)";
        EXPECT_GE(texts, 6);
    }
};

TEST_F(FitSession, WindowsFitTheScreenAndShowWhatTheyHold)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    Window main;
    ASSERT_TRUE(desk.waitWindow(pid, isMain, &main));
    EXPECT_TRUE(kScreen.contains(framed(desk, main))) << "main window framed " << where(framed(desk, main));

    // The title and its marks.
    const QImage window = desk.waitSettled(main.client);
    desk.shot("main-window-title", window);
    expectMarksAfterTheWords(window, area(176, 11, 356, 52));

    // The Edit menu, opened by a click on its name in the menu bar: the
    // second word there.
    const QRect bar(main.client.left(), main.client.top(), 250, origin.y() - main.client.top());
    const QList<QPair<int, int>> names = columnRuns(window, bar, 8);
    ASSERT_GE(names.size(), 2) << "no menu names in the menu bar";
    ASSERT_TRUE(desk.click(QPoint((names[1].first + names[1].second) / 2, bar.center().y())));
    Window menu;
    ASSERT_TRUE(desk.waitWindow(pid, [&](const Window &w) { return w.id != main.id && w.client.height() > 60 && w.client.width() < 400; },
                                &menu, 10000))
        << "no Edit menu after the click";
    const QImage opened = desk.waitSettled(menu.client);
    desk.shot("edit-menu", opened);
    expectTwoSeparatorLines(opened, menu.client);
    ASSERT_TRUE(desk.key({"Escape"}));
    ASSERT_TRUE(desk.waitGone(pid, menu.id, 10000));

    // LTFS over slots 1 to 3 (QVA, TAR, LTFS tapes) into the suggested folder.
    clickAndSee("ltfs-type", area(406, 170, 67, 20), area(244, 294, 317, 20));
    const QString dest = work + "/ingest";
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "ltfs-destination-typed"));
    // Found by its own title, whatever the platform adds to it.
    ASSERT_TRUE(desk.waitWindow(
        pid, [](const Window &w) { return w.name.startsWith("Library Tessim Slot Assignment"); }, &sheet, 60000))
        << err().toStdString();
    desk.shot("ltfs-slot-sheet", desk.waitSettled(sheet.client));
    stepField(kEndField, "Down", 1);
    ASSERT_TRUE(clickIn(sheet, 482 + 40, 233 + 12));
    ASSERT_TRUE(desk.waitGone(pid, sheet.id, 30000));

    // The progress window.
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.name.startsWith("Marlox Dravio - "); }, &progress, 60000))
        << err().toStdString();
    desk.shot("progress-window", desk.waitSettled(progress.client));
    EXPECT_EQ(fullTitle(desk, progress).toStdString(), "Marlox Dravio - Operation Status");
    EXPECT_TRUE(kScreen.contains(framed(desk, progress))) << "progress window framed " << where(framed(desk, progress));

    // The message for slot 1: two lines of text, its explanation whole.
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, isMessageBox, &box, 60000)) << err().toStdString();
    const QImage shown = desk.waitSettled(box.client);
    desk.shot("non-ltfs-tape-found", shown);
    EXPECT_TRUE(kScreen.contains(framed(desk, box))) << "box window framed " << where(framed(desk, box));
    EXPECT_GE(box.client.width(), 300) << where(box.client);
    EXPECT_EQ(textLines(shown, QRect(box.client.topLeft(), QSize(box.client.width(), box.client.height() - 45))), 2)
        << "the message box wraps its text (see the non-ltfs-tape-found screenshot)";
    ASSERT_TRUE(clickIn(box, 6, 6));
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitGone(pid, box.id, 10000));

    // The rest of the run as a person sees it through: the LTFS volume of
    // slot 3 is copied byte for byte.
    const std::string source =
        t::LtfsVolumeFiles(QFile::encodeName(work + "/tapes/volumes").toStdString(), {"LTF001", "Example LTFS", 3});
    const std::string copy = QFile::encodeName(dest + "/Example LTFS").toStdString();
    seeIngestThrough(pid, "ltfs", [&] { return bool(t::SameTree(source, copy, {.hardLinks = false})); });
    EXPECT_TRUE(t::SameTree(source, copy, {.hardLinks = false}));

    quitScript();
}

}  // namespace
