// The real message box behind Dialogs::Show: which button is the default
// (the one Return presses) and which one Escape presses; how its text is
// laid out; and where Dialogs::PlaceOnScreen puts a window.
#include "core/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTextLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "QtWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Case {
    const char *name;
    bool cancelDefault;
    int key;
    const char *defaultCaption;
    Dialogs::Answer answer;
};

class DialogBox : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { Dialogs::ClearResponders(); }
    void TearDown() override { Dialogs::ClearResponders(); }
};

TEST_P(DialogBox, DefaultAndEscapeButtons)
{
    const Case c = GetParam();
    QString defaultCaption;
    Dialogs::SetBoxHook([&](QMessageBox &box) {
        defaultCaption = box.defaultButton() ? box.defaultButton()->text() : QString();
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
    });
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Go on?");
    dlg.ActionCaption = QStringLiteral("Go");
    dlg.CancelVisible = true;
    dlg.CancelDefault = c.cancelDefault;
    EXPECT_EQ(Dialogs::Show(dlg), c.answer);
    EXPECT_EQ(defaultCaption, QString::fromLatin1(c.defaultCaption));
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogBox,
                         ::testing::Values(Case{"ReturnTakesTheAction", false, Qt::Key_Return, "Go", Dialogs::Answer::Action},
                                           Case{"ReturnTakesTheCancelMadeDefault", true, Qt::Key_Return, "Cancel",
                                                Dialogs::Answer::Cancel},
                                           Case{"EscapeCancels", false, Qt::Key_Escape, "Go", Dialogs::Answer::Cancel}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// With all three buttons shown, each click gives its own answer.
TEST(DialogBoxButtons, EachGivesItsOwnAnswer)
{
    const struct {
        const char *caption;
        Dialogs::Answer answer;
    } clicks[] = {
        {"Go", Dialogs::Answer::Action},
        {"Skip", Dialogs::Answer::Alternate},
        {"Stop", Dialogs::Answer::Cancel},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.caption);
        Dialogs::ClearResponders();
        Dialogs::SetBoxHook([&](QMessageBox &box) {
            for (QAbstractButton *button : box.buttons())
                if (button->text() == QLatin1String(c.caption))
                    button->click();
        });
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Ingest this one?");
        dlg.ActionCaption = QStringLiteral("Go");
        dlg.AlternateVisible = true;
        dlg.AlternateCaption = QStringLiteral("Skip");
        dlg.CancelVisible = true;
        dlg.CancelCaption = QStringLiteral("Stop");
        EXPECT_EQ(Dialogs::Show(dlg), c.answer);
    }
    Dialogs::ClearResponders();
}

}  // namespace

namespace {

// The lines that `label` breaks its text into, as it lays it out; with
// `overflow`, whether one of them is wider than the label (and so cut off
// at its edge).
QStringList laidOutLines(const QLabel &label, bool *overflow = nullptr)
{
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    if (overflow)
        *overflow = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines << label.text().mid(line.textStart(), line.textLength());
        if (overflow && line.naturalTextWidth() > label.contentsRect().width())
            *overflow = true;
    }
    layout.endLayout();
    return lines;
}

// The text as shown, without the marks that only steer the line breaks.
QString shownText(const QStringList &lines)
{
    return lines.join(QString()).remove(QChar(0x2060)).remove(QChar(0x200B));
}

// A path of 300 characters, in a message box's text or in a message
// dialog's explanation, is shown whole: wrapped over several lines, none
// of them wider than the label, all of them within the label's height.
// So is a path one of whose names is itself longer than a line.
TEST(DialogBoxText, ALongPathIsWrappedNotCut)
{
    Dialogs::ClearResponders();
    QString levels = "/srv/ingest";
    while (levels.size() < 300)
        levels += "/and-one-more-level-of-folders";
    levels = levels.left(300);
    const QString oneName = "/srv/" + QString("long-name-without-a-break-").repeated(12).left(295);
    ASSERT_EQ(oneName.size(), 300);
    // Names that begin with a point (no line may break between a "/" and a
    // point by itself), and names of characters beyond 16 bits.
    QString hidden = "/srv";
    while (hidden.size() < 300)
        hidden += "/.tape-0042";
    hidden = hidden.left(300);
    QString clefs = "/srv";
    while (clefs.size() < 300)
        clefs += "/" + QString::fromUcs4(U"\U0001D11E\U0001D11Eclef-\U0001D11E");
    for (const QString &path : {levels, oneName, hidden, clefs}) {
        for (const bool inExplanation : {false, true}) {
            SCOPED_TRACE(path.toStdString() + (inExplanation ? " in an explanation" : " in a message box"));
            QStringList lines;
            bool overflow = true;
            int needed = 0, height = 0;
            bool valid = false;   // no mark between the halves of a character
            Dialogs::SetBoxHook([&](QMessageBox &box) {
                if (auto *label = box.findChild<QLabel *>(inExplanation ? "qt_msgbox_informativelabel"
                                                                        : "qt_msgbox_label")) {
                    lines = laidOutLines(*label, &overflow);
                    valid = QStringView(label->text()).isValidUtf16();
                    needed = label->heightForWidth(label->width());
                    height = label->height();
                }
                box.done(0);
            });
            const QString sentence = "The folder:\n\n" + path + "\n\ncannot be used.";
            if (inExplanation) {
                Dialogs::MessageDialog dlg;
                dlg.Message = "Unable to use the ingest folder";
                dlg.Explanation = sentence;
                Dialogs::Show(dlg);
            } else {
                Dialogs::MsgBox("Header Dump Failed\n\n" + sentence);
            }
            EXPECT_TRUE(shownText(lines).contains(path)) << lines.join(" | ").toStdString();
            EXPECT_FALSE(overflow) << "a line is wider than the box: " << lines.join(" | ").toStdString();
            EXPECT_GE(height, needed);
            EXPECT_GE(lines.size(), 3);
            EXPECT_TRUE(valid);
            Dialogs::ClearResponders();
        }
    }
}

// A box's text is read within its bounds only, even when no null character
// follows it (a string over raw data): here the page right after its last
// character is one that no read may touch.
TEST(DialogBoxText, IsReadWithinItsBounds)
{
    const long page = sysconf(_SC_PAGESIZE);
    void *mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto *pages = static_cast<char *>(mapped);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    const QString words = QStringLiteral("Copied to /srv/ingest/reel-7");
    QChar *begin = reinterpret_cast<QChar *>(pages + page) - words.size();
    std::copy(words.begin(), words.end(), begin);
    QString shown;
    Dialogs::SetBoxHook([&](QMessageBox &box) {
        shown = box.text();
        box.done(0);
    });
    Dialogs::MsgBox(QString::fromRawData(begin, words.size()));
    EXPECT_EQ(shown.remove(QChar(0x2060)), words);
    Dialogs::ClearResponders();   // forgets the text shown, which refers to the pages
    munmap(mapped, 2 * page);
}

// A message box as wide as its lines need: a short explanation stays on
// one line (it does not wrap after a few words), and a path within a
// sentence is never broken at one of its "/", nor inside a character.
TEST(DialogBoxText, LinesAreNotBrokenAfterAFewWordsNorInsideAPath)
{
    Dialogs::ClearResponders();
    struct Case {
        QString message, explanation;
        QString whole;   // stands on one line
    };
    std::vector<Case> cases = {
        {"Non LTFS Tape Found", "The tape in slot 1 was not an LTFS volume.",
         "The tape in slot 1 was not an LTFS volume."},
    };
    // The path at many places of its line, so that some would straddle a
    // line's end.
    for (int words = 0; words < 12; ++words)
        cases.push_back({"Unable to use the ingest folder",
                         "The folder:\n\n/srv/ingest/dest\n\ncannot be used.  " + QString("so ").repeated(words * 2)
                             + "It passes through the folder /srv/shared-by-everybody/incoming-tapes, which others may "
                               "write into and which has no sticky bit, so they can swap what lies below it.",
                         "/srv/shared-by-everybody/incoming-tapes,"});
    // A path of characters beyond 16 bits: no mark between the halves of one.
    const QString clefs = "/srv/" + QString::fromUcs4(U"\U0001D11E\U0001D11E") + "/reel-7";
    cases.push_back({"Unable to use the ingest folder", "The tape went to " + clefs + " today.", clefs});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.explanation.toStdString());
        QStringList lines;
        bool valid = false;
        Dialogs::SetBoxHook([&](QMessageBox &box) {
            if (auto *label = box.findChild<QLabel *>("qt_msgbox_informativelabel")) {
                for (const QString &line : laidOutLines(*label))
                    lines << QString(line).remove(QChar(0x2060));
                valid = QStringView(label->text()).isValidUtf16();
            }
            box.done(0);
        });
        Dialogs::MessageDialog dlg;
        dlg.Message = c.message;
        dlg.Explanation = c.explanation;
        Dialogs::Show(dlg);
        bool found = false;
        for (const QString &line : lines)
            found = found || line.contains(c.whole);
        EXPECT_TRUE(found) << lines.join(" | ").toStdString();
        EXPECT_TRUE(valid);
        Dialogs::ClearResponders();
    }
}

}  // namespace

namespace {

// A window is placed centred over a window on the screen, or centred on the
// screen when there is none or that one is hidden.
TEST(PlaceOnScreen, CentresOverAShownWindowElseOnTheScreen)
{
    QWidget shown, hidden;
    shown.setGeometry(60, 50, 320, 240);
    shown.show();
    ASSERT_TRUE(waitFor([&] { return shown.windowHandle() && shown.windowHandle()->isExposed(); }));
    hidden.setGeometry(shown.geometry());   // only its being hidden tells it apart
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    ASSERT_GT((screenCentre - shown.frameGeometry().center()).manhattanLength(), 100);
    const struct {
        const char *over;
        const QWidget *window;
        QPoint centre;
    } cases[] = {
        {"no window", nullptr, screenCentre},
        {"a hidden window", &hidden, screenCentre},
        {"a shown window", &shown, shown.frameGeometry().center()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.over);
        QWidget placed;
        placed.resize(100, 80);
        Dialogs::PlaceOnScreen(&placed, c.window);
        // Its frame, not known before it is shown, may add a few pixels.
        const QPoint off = QRect(placed.pos(), placed.size()).center() - c.centre;
        EXPECT_LE(std::abs(off.x()), 2) << off.x();
        EXPECT_LE(std::abs(off.y()), 2) << off.y();
    }
}

}  // namespace
