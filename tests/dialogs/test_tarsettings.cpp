// The TAR settings sheet: its designed state, what OK hands over, and the
// blocking-factor field that takes a whole number only.
#include "DialogsFixture.h"
#include "ui/dialogs/wTARSettings.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace DialogTest;

namespace {

class TarSettings : public Fixture {
protected:
    void TearDown() override
    {
        wTARSettings::OnShown = nullptr;
        Fixture::TearDown();
    }
    // Opens the sheet, lets act work on it and presses OK when act left it open.
    void Open(const std::function<void(wTARSettings &)> &act)
    {
        bool shown = false;
        wTARSettings::OnShown = [&](wTARSettings &s) {
            shown = true;
            act(s);
            if (s.isVisible() && s.pbCloseTARSettings()->isEnabled())
                s.pbCloseTARSettings()->click();
        };
        wTARSettings::Get()->ShowModal();
        EXPECT_TRUE(shown);
        EXPECT_FALSE(wTARSettings::Exists());
    }
};

TEST_F(TarSettings, DesignedStateAndOkAtOnce)
{
    Globals::tarBlockSize = "earlier";
    Globals::g_FixedBlockSize = true;
    Globals::FixedBlockSize = 2;
    Open([](wTARSettings &s) {
        EXPECT_EQ(s.size(), QSize(600, 194));
        EXPECT_EQ(s.Label1()->text(), "TAR Blocksize Setting");
        EXPECT_EQ(s.Label2()->text(), "Select TAR format blocksize (-b argument)");
        EXPECT_EQ(s.Label3()->text(), "If Custom, enter tar blocksize");
        QStringList items;
        for (int i = 0; i < s.pmTARBlocksize()->count(); ++i)
            items << s.pmTARBlocksize()->itemText(i);
        EXPECT_EQ(items, QStringList({"-b 4096 (2M)", "-b 2048 (1M)", "-b 1024 (512K)", "-b 512 (256K)",
                                      "-b 300 (150K - Archive Default)", "-b 256 (128K)", "-b 128 (64K)",
                                      "-b 64 (32K)", "-b 32 (16K)", "-b 20 (10K Unix TAR default)", "Custom"}));
        EXPECT_EQ(s.pmTARBlocksize()->currentIndex(), 0);
        EXPECT_EQ(s.tfCustomBlockSize()->text(), "4096");
        EXPECT_FALSE(s.tfCustomBlockSize()->isEnabled());
        EXPECT_TRUE(s.pbCloseTARSettings()->isEnabled());
        EXPECT_TRUE(s.pbCloseTARSettings()->isDefault());
        EXPECT_FALSE(s.cbFixedBlockMode()->isChecked());
        EXPECT_EQ(s.cbFixedBlockMode()->text(), "Drive used Fixed Block Mode:");
        EXPECT_EQ(s.cbFixedBlockMode()->toolTip(),
                  "There is no way to detect this setting.  It usually applies to DLT, SAIT, AIT2/3, and Exabyte "
                  "8MM drives. It usually does NOT apply to LTO or DDS/DAT drives.\n");
        EXPECT_FALSE(s.pmFixedBlockSize()->isEnabled());
        EXPECT_EQ(s.pmFixedBlockSize()->currentText(), "512");
        EXPECT_FALSE(s.lRefused()->isVisible());
        // Neither Escape nor closing the window leaves the sheet.
        QTest::keyClick(&s, Qt::Key_Escape);
        EXPECT_FALSE(s.close());
        EXPECT_TRUE(s.isVisible());
        Screenshot(&s, "wTARSettings");
        SetAppearance(true);
        Screenshot(&s, "wTARSettings-dark");
        SetAppearance(false);
        // Return presses the default button.
        QTest::keyClick(s.pmTARBlocksize(), Qt::Key_Return);
        EXPECT_FALSE(s.isVisible());
    });
    EXPECT_EQ(Globals::tarBlockSize, "4096");
    EXPECT_FALSE(Globals::g_FixedBlockSize);
    EXPECT_EQ(Globals::FixedBlockSize, 0);
}

// Each listed item puts its number in the disabled field; Custom empties
// and enables it; a typed number is replaced by the next listed choice.
TEST_F(TarSettings, ListedItemsAndCustom)
{
    const char *numbers[] = {"4096", "2048", "1024", "512", "300", "256", "128", "64", "32", "20"};
    Open([&](wTARSettings &s) {
        for (int i = 9; i >= 0; --i) {
            s.pmTARBlocksize()->setCurrentIndex(i);
            EXPECT_EQ(s.tfCustomBlockSize()->text(), numbers[i]);
            EXPECT_FALSE(s.tfCustomBlockSize()->isEnabled());
            EXPECT_TRUE(s.pbCloseTARSettings()->isEnabled());
        }
        s.pmTARBlocksize()->setCurrentIndex(10);
        EXPECT_TRUE(s.tfCustomBlockSize()->isEnabled());
        EXPECT_TRUE(s.tfCustomBlockSize()->text().isEmpty());
        EXPECT_EQ(s.focusWidget(), s.tfCustomBlockSize());
        QTest::keyClicks(s.tfCustomBlockSize(), "777");
        s.pmTARBlocksize()->setCurrentIndex(7);
        EXPECT_EQ(s.tfCustomBlockSize()->text(), "64");
        EXPECT_FALSE(s.tfCustomBlockSize()->isEnabled());
    });
    EXPECT_EQ(Globals::tarBlockSize, "64");

    // Custom, the digits 96 typed, OK: the two digits, the popup still at Custom.
    Open([](wTARSettings &s) {
        s.pmTARBlocksize()->setCurrentIndex(10);
        QTest::keyClicks(s.tfCustomBlockSize(), "96");
        EXPECT_EQ(s.pmTARBlocksize()->currentText(), "Custom");
        QTest::keyClick(s.tfCustomBlockSize(), Qt::Key_Return);
        EXPECT_FALSE(s.isVisible());
    });
    EXPECT_EQ(Globals::tarBlockSize, "96");
}

// The field goes onto the TAR command line: only digits get in, anything
// else is refused with a note, and OK waits for a whole number above 0.
TEST_F(TarSettings, FieldTakesOnlyAWholeNumber)
{
    Open([](wTARSettings &s) {
        QLineEdit *f = s.tfCustomBlockSize();
        s.pmTARBlocksize()->setCurrentIndex(10);
        EXPECT_FALSE(s.pbCloseTARSettings()->isEnabled());   // empty
        QTest::keyClick(f, Qt::Key_Return);                  // no default action while disabled
        EXPECT_TRUE(s.isVisible());

        QTest::keyClicks(f, "1;2 `x`$(id)-b");
        EXPECT_EQ(f->text(), "12");
        EXPECT_TRUE(s.lRefused()->isVisible());
        EXPECT_FALSE(s.lRefused()->text().isEmpty());
        EXPECT_TRUE(s.pbCloseTARSettings()->isEnabled());
        Screenshot(&s, "wTARSettings-refused");

        // A pasted text with anything but digits is refused as a whole.
        f->selectAll();
        f->del();
        QGuiApplication::clipboard()->setText("64; rm -rf ~");
        f->paste();
        EXPECT_TRUE(f->text().isEmpty());
        QTest::keyClicks(f, "0");
        EXPECT_FALSE(s.lRefused()->isVisible());   // an accepted key clears the note
        EXPECT_FALSE(s.pbCloseTARSettings()->isEnabled());   // 0 records is no blocking factor
        QTest::keyClicks(f, "0");
        EXPECT_FALSE(s.pbCloseTARSettings()->isEnabled());
        QTest::keyClicks(f, "8");
        EXPECT_EQ(f->text(), "008");
        EXPECT_TRUE(s.pbCloseTARSettings()->isEnabled());
        QTest::keyClick(f, Qt::Key_Backspace);
        EXPECT_FALSE(s.pbCloseTARSettings()->isEnabled());
        QTest::keyClicks(f, "512");
    });
    EXPECT_EQ(Globals::tarBlockSize, "00512");

    for (const char *text : {"", "0", "000", "-1", "1.5", "12a", " 12", "\xd9\xa3", "8193", "9000", "16384",
                             "99999999999999999999"})
        EXPECT_FALSE(wTARSettings::IsBlockingFactor(QString::fromUtf8(text))) << text;
    for (const char *text : {"1", "20", "0300", "4096", "8192", "0008192"})
        EXPECT_TRUE(wTARSettings::IsBlockingFactor(text)) << text;
}

// A number past the TAR program's range is said at once and cannot be
// confirmed: the launch would not use it.
TEST_F(TarSettings, FieldRefusesAFactorPastTheProgramsRange)
{
    Open([](wTARSettings &s) {
        QLineEdit *f = s.tfCustomBlockSize();
        s.pmTARBlocksize()->setCurrentIndex(10);
        for (const char *typed : {"9000", "16384"}) {
            f->clear();
            QTest::keyClicks(f, typed);
            EXPECT_EQ(f->text(), typed);
            EXPECT_FALSE(s.pbCloseTARSettings()->isEnabled()) << typed;
            EXPECT_TRUE(s.lRefused()->isVisible()) << typed;
            EXPECT_TRUE(s.lRefused()->text().contains("1 to 8192")) << s.lRefused()->text().toStdString();
        }
        QTest::keyClick(f, Qt::Key_Return);
        EXPECT_TRUE(s.isVisible());
        f->clear();
        QTest::keyClicks(f, "8192");
        EXPECT_FALSE(s.lRefused()->isVisible());
        EXPECT_TRUE(s.pbCloseTARSettings()->isEnabled());
        s.pbCloseTARSettings()->click();
    });
    EXPECT_EQ(Globals::tarBlockSize, "8192");
}

// Fixed-block mode: the popup follows the box; its index is stored also
// while the box is not ticked.  A new opening starts from the designed state.
TEST_F(TarSettings, FixedBlockModeAndFreshOpening)
{
    Open([](wTARSettings &s) {
        s.pmTARBlocksize()->setCurrentIndex(9);
        QTest::mouseClick(s.cbFixedBlockMode(), Qt::LeftButton, {}, s.cbFixedBlockMode()->rect().center());
        EXPECT_TRUE(s.cbFixedBlockMode()->isChecked());
        EXPECT_TRUE(s.pmFixedBlockSize()->isEnabled());
        s.pmFixedBlockSize()->setCurrentIndex(1);
    });
    EXPECT_EQ(Globals::tarBlockSize, "20");
    EXPECT_TRUE(Globals::g_FixedBlockSize);
    EXPECT_EQ(Globals::FixedBlockSize, 1);

    Open([](wTARSettings &s) {
        EXPECT_EQ(s.tfCustomBlockSize()->text(), "4096");
        EXPECT_FALSE(s.cbFixedBlockMode()->isChecked());
        EXPECT_EQ(s.pmFixedBlockSize()->currentIndex(), 0);
        s.cbFixedBlockMode()->click();
        s.pmFixedBlockSize()->setCurrentIndex(2);
        s.cbFixedBlockMode()->click();
        EXPECT_FALSE(s.pmFixedBlockSize()->isEnabled());
    });
    EXPECT_EQ(Globals::tarBlockSize, "4096");
    EXPECT_FALSE(Globals::g_FixedBlockSize);
    EXPECT_EQ(Globals::FixedBlockSize, 2);
}

// Without a parent the sheet attaches to the active window and blocks it.
TEST_F(TarSettings, SheetOfTheActiveWindow)
{
    QWidget main;
    main.show();
    QApplication::setActiveWindow(&main);
    Open([&](wTARSettings &s) {
        EXPECT_EQ(s.parentWidget(), &main);
        EXPECT_EQ(s.windowModality(), Qt::WindowModal);
    });
}

}  // namespace
