// The real message box behind Dialogs::Show: which button is the default
// (the one Return presses) and which one Escape presses.
#include "core/Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTextLayout>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace

namespace {

// The lines that `label` breaks its text into, as it lays it out.
QStringList laidOutLines(const QLabel &label)
{
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines << label.text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// A message box as wide as its lines need: a short explanation stays on
// one line (it does not wrap after a few words), and a path within a
// sentence is never broken at one of its "/".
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.explanation.toStdString());
        QStringList lines;
        Dialogs::SetBoxHook([&](QMessageBox &box) {
            if (auto *label = box.findChild<QLabel *>("qt_msgbox_informativelabel"))
                for (const QString &line : laidOutLines(*label))
                    lines << QString(line).remove(QChar(0x2060));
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
        Dialogs::ClearResponders();
    }
}

}  // namespace
