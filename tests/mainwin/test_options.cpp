// The choice controls: the source type and the page it shows, the tape type
// with its LTFS and TAR reactions, the data sets and the three boxes.  A
// click and a change made by the program give the same result.
#include "MainFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

using namespace MainTest;

namespace {

// Selects how a control is changed: a real mouse click or a programmatic setChecked. Every
// parameterized test expects both to give the same result.
enum class By { Click, Program };

void choose(QAbstractButton *b, By by)
{
    if (by == By::Click)
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
    else
        b->setChecked(true);
}

void toggle(QCheckBox *b, bool on, By by)
{
    if (by == By::Click) {
        // A click toggles the box, so the helper only clicks when the box differs from the wanted
        // state. setChecked needs no such check.
        if (b->isChecked() != on)
            QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
    } else {
        b->setChecked(on);
    }
}

class ByClickOrProgram : public MainWindowTest, public ::testing::WithParamInterface<By> {};

TEST_P(ByClickOrProgram, TapeTypeWritesTheChoiceAndAdaptsTheOptions)
{
    // The expected state after choosing each tape type. tarSheets counts the TAR sheets shown so
    // far, not those shown per step. For example, the first choice of type 1 gives 1 sheet, and
    // choosing type 1 again after types 2, 0 and 3 gives 2.
    struct Step {
        int type;
        const char *ejectCaption;
        bool dataSetsEnabled;
        bool ejectChecked;
        int tarSheets;
    };
    // In this order: LTFS checks the eject box, which then stays checked.
    const Step steps[] = {
        {1, "Eject Tape When Complete", true, false, 1},
        {2, "Unmount LTFS Volume When Complete", false, true, 1},
        {0, "Eject Tape When Complete", true, true, 1},
        {3, "Eject Tape When Complete", true, true, 1},
        {1, "Eject Tape When Complete", true, true, 2},
        {2, "Unmount LTFS Volume When Complete", false, true, 2},
    };
    Globals::MyDrives = {drive(0)};
    open();
    w->rbArchiveType(2)->setEnabled(true);   // as with a usable LTFS tool
    // Data set 2 is chosen first, so each step can check that the choice survives LTFS disabling
    // the set.
    choose(w->rbRestoreWhich(2), GetParam());
    ASSERT_EQ(Globals::g_RestoreAllArchives, 2);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.type);
        choose(w->rbArchiveType(s.type), GetParam());
        EXPECT_TRUE(w->rbArchiveType(s.type)->isChecked());
        EXPECT_EQ(Globals::g_ArchiveType, s.type);
        EXPECT_EQ(w->ckEjectTape()->text(), s.ejectCaption);
        EXPECT_EQ(w->ckEjectTape()->isChecked(), s.ejectChecked);
        EXPECT_EQ(Globals::g_EjectStandalone, s.ejectChecked);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(w->rbRestoreWhich(i)->isEnabled(), s.dataSetsEnabled);
        // The data-set choice survives being disabled.
        EXPECT_TRUE(w->rbRestoreWhich(2)->isChecked());
        EXPECT_EQ(Globals::g_RestoreAllArchives, 2);
        EXPECT_EQ(tarSheets, s.tarSheets);
    }
    // The TAR sheet is opened with the main window as its parent.
    EXPECT_EQ(tarSheetParent, w.get());
}

TEST_P(ByClickOrProgram, SourceTypeSwitchesThePageAndTheHeaderExport)
{
    Globals::MyDrives = {drive(0)};
    open();
    // Alternating 1, 0, 1, 0 covers both directions twice. The stacked page index follows the
    // source index, and Export Header is visible only for source 0.
    for (int i : {1, 0, 1, 0}) {
        SCOPED_TRACE(i);
        choose(w->rbIngestSource(i), GetParam());
        EXPECT_EQ(w->PagePanel1()->currentIndex(), i);
        EXPECT_EQ(Globals::g_IngestSource, i);
        EXPECT_EQ(w->pbExportHeader()->isVisible(), i == 0);
    }
}

TEST_P(ByClickOrProgram, BoxesAndDataSetsWriteTheirValues)
{
    Globals::MyDrives = {drive(0)};
    open();
    struct Box {
        QCheckBox *box;
        bool *global;
    };
    // Pairs each checkbox with the global it must mirror.
    const Box boxes[] = {
        {w->ckEjectTape(), &Globals::g_EjectStandalone},
        {w->ckOverwrite(), &Globals::g_Overwrite},
        {w->ckSpecificContent(), &Globals::g_RestoreSelected},
    };
    for (const Box &b : boxes) {
        SCOPED_TRACE(b.box->objectName().toStdString());
        // The values true, false, true test both directions, and the last value sets a box that
        // has just been cleared.
        for (bool on : {true, false, true}) {
            toggle(b.box, on, GetParam());
            EXPECT_EQ(*b.global, on);
        }
    }
    // The order 1, 2, 0 makes each choice differ from the one before it.
    for (int i : {1, 2, 0}) {
        choose(w->rbRestoreWhich(i), GetParam());
        EXPECT_EQ(Globals::g_RestoreAllArchives, i);
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, ByClickOrProgram, ::testing::Values(By::Click, By::Program),
                         [](const auto &info) { return info.param == By::Click ? "Click" : "Program"; });

TEST_F(MainWindowTest, SpecificContentEnablesItsFieldAndKeepsItsText)
{
    Globals::MyDrives = {drive(0)};
    open();
    w->ckSpecificContent()->setChecked(true);
    EXPECT_TRUE(w->tfContentSearch()->isEnabled());
    EXPECT_TRUE(Globals::g_RestoreSelected);
    w->tfContentSearch()->setText("Reel 1, Reel 2");
    // Unchecking the box disables the field but leaves its text in place.
    w->ckSpecificContent()->setChecked(false);
    EXPECT_FALSE(w->tfContentSearch()->isEnabled());
    EXPECT_EQ(w->tfContentSearch()->text(), "Reel 1, Reel 2");
    EXPECT_FALSE(Globals::g_RestoreSelected);
}

TEST_F(MainWindowTest, RadioSetsAreIndependent)
{
    Globals::MyDrives = {drive(0)};
    open();
    w->rbArchiveType(3)->setChecked(true);
    w->rbRestoreWhich(1)->setChecked(true);
    EXPECT_TRUE(w->rbIngestSource(0)->isChecked());
    EXPECT_TRUE(w->rbArchiveType(3)->isChecked());
    w->rbIngestSource(1)->setChecked(true);
    EXPECT_TRUE(w->rbArchiveType(3)->isChecked());
    EXPECT_TRUE(w->rbRestoreWhich(1)->isChecked());
    // Exactly one member of each set.
    for (auto member : {&wMain::rbIngestSource, &wMain::rbArchiveType, &wMain::rbRestoreWhich}) {
        int checked = 0;
        for (int i = 0; i < 4; ++i)
            if (QRadioButton *b = (w.get()->*member)(i))
                checked += b->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(MainWindowTest, LtfsWithALibrarySourceStillChecksTheDisabledEjectBox)
{
    Globals::MyDrives = {drive(0)};
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({"ntape0"})};
    open();
    // With a library row selected, the eject box starts disabled.
    ASSERT_FALSE(w->ckEjectTape()->isEnabled());
    w->rbArchiveType(2)->setChecked(true);
    EXPECT_FALSE(w->ckEjectTape()->isEnabled());
    EXPECT_TRUE(w->ckEjectTape()->isChecked());
    EXPECT_EQ(w->ckEjectTape()->text(), "Unmount LTFS Volume When Complete");
    EXPECT_TRUE(Globals::g_EjectStandalone);
}

TEST_F(MainWindowTest, TarSettingsChosenInTheSheetStayUntilItsNextOk)
{
    Globals::MyDrives = {drive(0)};
    open();
    QStringList factors = {"4096", "20"};
    // Stands in for pressing OK in the sheet: each showing takes the next factor from the list.
    // The trace is: type 1 gives "4096"; type 0 shows no sheet and keeps it; type 1 again gives
    // "20", making two sheets in all.
    onTarSheet = [&] {
        Globals::tarBlockSize = factors.takeFirst();
        Globals::g_FixedBlockSize = true;
        Globals::FixedBlockSize = 1;
    };
    w->rbArchiveType(1)->setChecked(true);
    EXPECT_EQ(Globals::tarBlockSize, "4096");
    w->rbArchiveType(0)->setChecked(true);
    EXPECT_EQ(Globals::tarBlockSize, "4096");
    EXPECT_TRUE(Globals::g_FixedBlockSize);
    w->rbArchiveType(1)->setChecked(true);
    EXPECT_EQ(Globals::tarBlockSize, "20");
    EXPECT_EQ(tarSheets, 2);
    EXPECT_EQ(Globals::g_ArchiveType, 1);
}

}  // namespace
