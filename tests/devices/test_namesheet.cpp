// The volume-name sheet: its designed state, the Apply button that follows
// the typed text one key behind, and what each button hands back.
#include "Fixture.h"
#include "ui/dialogs/wNameLTFSVol.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace DevTest;

namespace {

// Both events go through sendEvent, so the widget has handled the press and the release before Key
// returns, and its state can be checked straight after.
void Key(QWidget *w, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}
void Type(QWidget *w, const QString &text)
{
    // A letter is sent under its upper-case key code, for example 'a' as Qt::Key_A with text "a",
    // and any other character as Qt::Key_unknown; the line edit inserts the text in both cases.
    for (const QChar c : text)
        Key(w, c.isLetter() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown, QString(c));
}

class NameSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        // OnShown is a static hook that every test shares, so it is cleared both before and after
        // each test; otherwise one test's lambda would run when the next test opens the sheet.
        wNameLTFSVol::OnShown = nullptr;
    }
    void TearDown() override { wNameLTFSVol::OnShown = nullptr; }
};

TEST_F(NameSheet, FreshOpening)
{
    wNameLTFSVol *s = wNameLTFSVol::Get();
    EXPECT_TRUE(s->tfLTFSTempName()->text().isEmpty());
    EXPECT_EQ(s->tfLTFSTempName()->placeholderText(), "Provide temporary volume name (128 char max)");
    EXPECT_EQ(s->tfLTFSTempName()->maxLength(), 128);
    EXPECT_FALSE(s->pbApply()->isEnabled());
    EXPECT_TRUE(s->pbApply()->isDefault());
    EXPECT_TRUE(s->pbMountHidden()->isEnabled());
    EXPECT_EQ(s->Label2()->text(), "Missing LTFS Volume Name");
    EXPECT_EQ(s->Label1()->text(),
              "This can occur if the LTFS tape was originally improperly formatted without a volume name "
              "identifier.\n\nPlease provide a temporary name for this volume. This name will be used as the "
              "tape's mount point.  Select \"Mount hidden\" if you do not wish to mount the tape on your desktop.");
    // The sheet is checked without being shown: Get() alone gives the designed state.
    EXPECT_EQ(s->size(), QSize(570, 256));
}

// Apply follows the text as it was before each key press.
TEST_F(NameSheet, ApplyLagsOneKey)
{
    // The lambda runs once the sheet shows and ends the opening with a button click, because a
    // plain close is refused.
    wNameLTFSVol::OnShown = [](wNameLTFSVol &s) {
        QLineEdit *f = s.tfLTFSTempName();
        Type(f, "abc");
        EXPECT_EQ(f->text(), "abc");
        // Apply reflects the text as it was before each key: at the 'c' press the text was "ab",
        // two bytes, which leaves Apply off, and at the Right press it was "abc", which turns it
        // on.
        EXPECT_FALSE(s.pbApply()->isEnabled());
        Key(f, Qt::Key_Right);
        EXPECT_TRUE(s.pbApply()->isEnabled());
        Key(f, Qt::Key_Backspace);
        EXPECT_EQ(f->text(), "ab");
        EXPECT_TRUE(s.pbApply()->isEnabled());
        // Backspace found "abc" and kept Apply on; Left finds "ab" and turns it off.
        Key(f, Qt::Key_Left);
        EXPECT_FALSE(s.pbApply()->isEnabled());
        // One character of three bytes is enough, once another key follows.
        f->clear();
        // These three UTF-8 bytes make one non-letter character, so Type sends it as
        // Qt::Key_unknown with that text.
        Type(f, QString::fromUtf8("\xe2\x82\xac"));
        EXPECT_FALSE(s.pbApply()->isEnabled());
        Key(f, Qt::Key_Home);
        EXPECT_TRUE(s.pbApply()->isEnabled());
        s.pbMountHidden()->click();
    };
    wNameLTFSVol::Get()->ShowModalWithin(nullptr);
}

TEST_F(NameSheet, ApplyStoresTextUnchanged)
{
    // Spaces at both ends, a quote, $HOME and backticks must all come back exactly as typed.
    const QString typed = "  It's $HOME, `id`  ";
    bool shown = false;
    wNameLTFSVol::OnShown = [&](wNameLTFSVol &s) {
        shown = true;
        Type(s.tfLTFSTempName(), typed);
        // The extra key makes Apply see the full text before the click.
        Key(s.tfLTFSTempName(), Qt::Key_End);
        s.pbApply()->click();
    };
    wNameLTFSVol::Get()->ShowModalWithin(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Globals::LTFSVolumeName, typed);
    EXPECT_FALSE(Globals::MountHidden);
    EXPECT_FALSE(wNameLTFSVol::Exists());   // discarded: the next opening starts empty
}

TEST_F(NameSheet, MountHiddenStaysSet)
{
    wNameLTFSVol::OnShown = [](wNameLTFSVol &s) { s.pbMountHidden()->click(); };
    wNameLTFSVol::Get()->ShowModalWithin(nullptr);
    // ResetGlobals runs only in SetUp, so the second opening starts with MountHidden already set
    // by the first.
    EXPECT_TRUE(Globals::MountHidden);
    EXPECT_TRUE(Globals::LTFSVolumeName.isEmpty());

    wNameLTFSVol::OnShown = [](wNameLTFSVol &s) {
        EXPECT_TRUE(s.tfLTFSTempName()->text().isEmpty());
        EXPECT_FALSE(s.pbApply()->isEnabled());
        // Apply is on without a further key: before the '2' was pressed the text was "Vol", three
        // bytes.
        Type(s.tfLTFSTempName(), "Vol2");
        s.pbApply()->click();
    };
    wNameLTFSVol::Get()->ShowModalWithin(nullptr);
    EXPECT_EQ(Globals::LTFSVolumeName, "Vol2");
    EXPECT_TRUE(Globals::MountHidden);
}

// Escape is the cancel button; the window cannot be closed otherwise.
TEST_F(NameSheet, EscapeIsMountHiddenAndCloseIsRefused)
{
    wNameLTFSVol::OnShown = [](wNameLTFSVol &s) {
        EXPECT_FALSE(s.close());
        // The refused close leaves MountHidden unset; only Escape sets it.
        EXPECT_FALSE(Globals::MountHidden);
        Key(&s, Qt::Key_Escape);
    };
    wNameLTFSVol::Get()->ShowModalWithin(nullptr);
    EXPECT_TRUE(Globals::MountHidden);
}

}  // namespace
