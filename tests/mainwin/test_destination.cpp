// The destination folder and the disk page: the folder chooser, folders
// dropped on the destination field and on the two image wells (and
// everything else refused), the camera-card test, when Begin Ingest is
// enabled, and the Return key.
#include "MainFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>

using namespace MainTest;

namespace {

class DestinationTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        Globals::MyDrives = {drive(0)};
    }
    QString folder(const QString &name)
    {
        const QString p = tmp.path() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    QString file(const QString &name)
    {
        const QString p = tmp.path() + "/" + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return p;
    }
    QTemporaryDir tmp;
};

TEST_F(DestinationTest, ChooserPutsTheFolderWithoutBackslashesIntoTheField)
{
    open();
    QStringList titles;
    QString chosen = "/srv/tape\\ ingest\\";
    Dialogs::SetTextResponder([&](const QString &title, const QString &) {
        titles << title;
        return chosen;
    });
    w->pbSelectRestorePath()->click();
    EXPECT_EQ(titles, QStringList({"Select the ingest destination folder path"}));
    EXPECT_EQ(w->tfDestinationFolder()->text(), "/srv/tape ingest");
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
    // Cancelled: the field keeps its text.
    chosen.clear();
    w->pbSelectRestorePath()->click();
    EXPECT_EQ(w->tfDestinationFolder()->text(), "/srv/tape ingest");
}

// The real chooser: a sheet of the main window (window-modal within it),
// not a free window that blocks the whole application.  Cancel changes
// nothing; a chosen folder goes into the field.
TEST_F(DestinationTest, ChooserIsASheetOfTheMainWindow)
{
    open();
    w->tfDestinationFolder()->setText("before");
    QWidget *parentSeen = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    Dialogs::SetFileDialogHook([&](QFileDialog &d) {
        parentSeen = d.parentWidget();
        modality = d.windowModality();
        static_cast<QDialog &>(d).reject();
    });
    w->pbSelectRestorePath()->click();
    EXPECT_EQ(parentSeen, w.get());
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(w->tfDestinationFolder()->text(), "before");

    Dialogs::SetFileDialogHook([&](QFileDialog &d) {
        d.setDirectory(tmp.path());
        static_cast<QDialog &>(d).accept();   // OK, as a click on it gives
    });
    w->pbSelectRestorePath()->click();
    EXPECT_EQ(w->tfDestinationFolder()->text(), tmp.path());
    Dialogs::ClearResponders();
}

TEST_F(DestinationTest, FieldTakesAFolderDropAndRefusesEverythingElse)
{
    open();
    QLineEdit *field = w->tfDestinationFolder();
    const QString target = folder("with \"quote\" and back\\slash");
    const QString plain = file("notes.txt");

    // A file, a non-local item, plain text: refused, and the field unchanged.
    field->setText("before");
    for (const QStringList &paths : {QStringList{plain}, QStringList{}}) {
        auto data = uriDrag(paths);
        EXPECT_FALSE(dragEnter(field, data.get()));
        EXPECT_FALSE(drop(field, data.get()));
    }
    auto web = std::make_unique<QMimeData>();
    web->setUrls({QUrl("https://example.com/folder/")});
    EXPECT_FALSE(dragEnter(field, web.get()));
    auto text = std::make_unique<QMimeData>();
    text->setText(target);
    EXPECT_FALSE(dragEnter(field, text.get()));
    EXPECT_FALSE(drop(field, text.get()));
    EXPECT_EQ(field->text(), "before");
    EXPECT_EQ(appCursor(), Qt::BitmapCursor);   // no cursor change for a refused drag

    // A folder: the closed hand while it is over the field, the arrow when
    // it leaves.
    auto data = uriDrag({target, plain});
    EXPECT_TRUE(dragEnter(field, data.get()));
    EXPECT_EQ(appCursor(), Qt::ClosedHandCursor);
    dragLeave(field);
    EXPECT_EQ(appCursor(), Qt::ArrowCursor);
    EXPECT_EQ(field->text(), "before");

    // Dropped: the path whole, its double quotes and backslashes kept.
    EXPECT_TRUE(dragEnter(field, data.get()));
    EXPECT_TRUE(drop(field, data.get()));
    EXPECT_EQ(field->text(), target);
    EXPECT_EQ(appCursor(), Qt::ArrowCursor);
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
}

// A folder whose name holds a byte that is not UTF-8: its path as text
// would name another folder (the byte replaced), here one that exists.
// Each of the three places a folder is dropped on refuses it with a
// message naming the byte, and keeps what it had.
TEST_F(DestinationTest, AFolderNameTextCannotCarryIsRefusedByName)
{
    open();
    w->rbIngestSource(1)->setChecked(true);
    const QByteArray native = QFile::encodeName(tmp.path()) + "/clips\xff";
    ASSERT_EQ(::mkdir(native.constData(), 0755), 0);
    folder(QString("clips") + QChar::ReplacementCharacter);   // what the text would name
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromEncoded("file://" + native.toPercentEncoding("/"))});
    QStringList said;
    Dialogs::SetResponder([&](const Dialogs::MessageDialog &d) {
        said << d.Message + "|" + d.Explanation;
        return Dialogs::Answer::Action;
    });
    w->tfDestinationFolder()->setText("before");
    for (QWidget *target : {static_cast<QWidget *>(w->tfDestinationFolder()), static_cast<QWidget *>(w->iwSource()),
                            static_cast<QWidget *>(w->iwDest())}) {
        SCOPED_TRACE(target->objectName().toStdString());
        said.clear();
        EXPECT_TRUE(dragEnter(target, data.get()));
        drop(target, data.get());
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said[0].startsWith("Unable to use the folder|")) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains("its name holds the byte 0xFF, which is not UTF-8 text")) << said[0].toStdString();
    }
    EXPECT_EQ(w->tfDestinationFolder()->text(), "before");
    EXPECT_TRUE(Globals::DiskSource.isEmpty());
    EXPECT_TRUE(Globals::DiskDestination.isEmpty());
    EXPECT_TRUE(systemLog.isEmpty());
}

TEST_F(DestinationTest, FieldTextDecidesBeginIngest)
{
    open();
    const struct {
        const char *text;
        bool enabled;
    } cases[] = {{"/srv/x", true}, {"", false}, {"   ", true}, {"", false}};
    for (const auto &c : cases) {
        w->tfDestinationFolder()->setText(c.text);
        EXPECT_EQ(w->pbStartRestore()->isEnabled(), c.enabled) << '"' << c.text << '"';
    }
    // Typing counts as well.
    w->tfDestinationFolder()->setFocus();
    QTest::keyClicks(w->tfDestinationFolder(), "a");
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
}

TEST_F(DestinationTest, SourceWellTakesAFolderOrACameraCard)
{
    open();
    w->rbIngestSource(1)->setChecked(true);
    const QString plainFolder = folder("Projects");
    const QString card = folder("CARD");
    folder("CARD/DCIM/100MEDIA");
    const QString fakeCard = folder("NOTACARD");
    file("NOTACARD/DCIM");   // a plain file named DCIM is no camera card
    const QString quoted = folder("say \"cheese\"");
    folder("say \"cheese\"/DCIM");
    struct Case {
        QString dropped;
        QString label12;
        QString diskSource;
        QString lDiskSource;
    };
    const Case cases[] = {
        {plainFolder, "Source: Normal Data", plainFolder, plainFolder},
        {card, "Source: CAMERA CARD", card + "/DCIM/", card},
        {fakeCard, "Source: Normal Data", fakeCard, fakeCard},
        {quoted, "Source: CAMERA CARD", quoted + "/DCIM/", quoted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dropped.toStdString());
        systemLog.clear();
        ASSERT_TRUE(dragAndDrop(w->iwSource(), {c.dropped}));
        EXPECT_EQ(w->Label12()->text(), c.label12);
        EXPECT_EQ(Globals::DiskSource, c.diskSource);
        EXPECT_EQ(w->lDiskSource()->text(), c.lDiskSource);
        EXPECT_EQ(systemLog, QStringList({"strPath = " + c.diskSource}));
        EXPECT_FALSE(w->iwSource()->pixmap().isNull());
        EXPECT_EQ(w->iwSource()->pixmap().width(), 64);
        EXPECT_TRUE(w->tmCheckDisks()->isActive());
        // The destination is still missing.
        ASSERT_TRUE(waitFor([&] { return !w->tmCheckDisks()->isActive(); }));
        EXPECT_FALSE(w->pbStartRestore()->isEnabled());
    }
    EXPECT_TRUE(Globals::DiskDestination.isEmpty());
}

TEST_F(DestinationTest, WellsHighlightWhileAFolderIsOverThemAndRefuseFiles)
{
    open();
    w->rbIngestSource(1)->setChecked(true);
    const QString target = folder("Footage");
    const QString plain = file("clip.mov");
    for (ImageWell *well : {w->iwSource(), w->iwDest()}) {
        SCOPED_TRACE(well->objectName().toStdString());
        auto refused = uriDrag({plain, target});   // only the first item counts
        EXPECT_FALSE(dragEnter(well, refused.get()));
        EXPECT_FALSE(well->DropHighlighted());
        EXPECT_FALSE(drop(well, refused.get()));
        EXPECT_TRUE(well->pixmap().isNull());

        auto data = uriDrag({target});
        EXPECT_TRUE(dragEnter(well, data.get()));
        EXPECT_TRUE(well->DropHighlighted());
        dragLeave(well);
        EXPECT_FALSE(well->DropHighlighted());
        EXPECT_TRUE(dragEnter(well, data.get()));
        EXPECT_TRUE(drop(well, data.get()));
        EXPECT_FALSE(well->DropHighlighted());
        // The wells change no cursor.
        EXPECT_EQ(appCursor(), Qt::BitmapCursor);
    }
    EXPECT_TRUE(systemLog.size() == 1);
}

TEST_F(DestinationTest, BothWellsEnableBeginIngestFiftyMillisecondsAfterTheDrop)
{
    open();
    w->tfDestinationFolder()->setText("/srv/tape");
    ASSERT_TRUE(w->pbStartRestore()->isEnabled());
    w->rbIngestSource(1)->setChecked(true);
    // Switching pages runs neither test.
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());

    const QString first = folder("Source A");
    const QString second = folder("Source B");
    const QString dest = folder("Copies \"x\"");
    ASSERT_TRUE(dragAndDrop(w->iwSource(), {first, second}));
    EXPECT_EQ(Globals::DiskSource, first);
    ASSERT_TRUE(waitFor([&] { return !w->tmCheckDisks()->isActive(); }));
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());

    ASSERT_TRUE(dragAndDrop(w->iwDest(), {dest}));
    EXPECT_EQ(Globals::DiskDestination, dest);
    EXPECT_EQ(w->lDiskDestination()->text(), dest);
    EXPECT_FALSE(w->iwDest()->pixmap().isNull());
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());   // not before the timer
    ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));

    // A second drop replaces the first.
    ASSERT_TRUE(dragAndDrop(w->iwSource(), {second}));
    EXPECT_EQ(Globals::DiskSource, second);
    EXPECT_EQ(w->lDiskSource()->text(), second);

    // The disk page's choice stays when going back to the tape page.
    w->rbIngestSource(0)->setChecked(true);
    ASSERT_TRUE(waitFor([&] { return !w->tmCheckDisks()->isActive(); }));
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
    EXPECT_EQ(Globals::DiskSource, second);
}

TEST_F(DestinationTest, ReturnPressesBeginIngestOnlyWhileItIsEnabled)
{
    Globals::MyDrives = {drive(0), drive(1)};
    open();
    int pressed = 0;
    QObject::connect(w->pbStartRestore(), &QPushButton::clicked, [&] { ++pressed; });
    QLineEdit *field = w->tfDestinationFolder();
    field->setFocus();

    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pressed, 0);
    field->setText("/srv/tape");
    for (QWidget *focus : {static_cast<QWidget *>(field), static_cast<QWidget *>(w->pmSourceDrive()),
                           static_cast<QWidget *>(w->rbArchiveType(1))}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        const int before = pressed;
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(pressed, before + 1);
        QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(pressed, before + 2);
    }
    // Return in the popup does not change the source row.
    EXPECT_EQ(w->pmSourceDrive()->currentIndex(), 0);
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pressed, 6);
}

}  // namespace
