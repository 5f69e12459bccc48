// The real message box behind Dialogs::Show: which button is the default
// (the one Return presses) and which one Escape presses.
#include "core/Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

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
