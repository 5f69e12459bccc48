// The opening of the main window: the source list built from the drives and
// the library found at start-up, the disk route without drives, the LTFS
// choice, the source change, a library without a drive, and closing.
#include "MainFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace MainTest;

namespace {

const QString kDrive0 = "ntape0: IBM      ULT3580-TD5 Tape";
const QString kDrive1 = "ntape1: HP       Ultrium 6-SCSI Tape";
const QString kLibrary = "changer0: QUANTUM  Scalar i40 Library";

QStringList rows(QComboBox *popup)
{
    QStringList r;
    for (int i = 0; i < popup->count(); ++i)
        r << popup->itemText(i);
    return r;
}

TEST_F(MainWindowTest, OpeningBuildsTheSourceListAndSelectsTheFirstRow)
{
    struct Case {
        const char *what;
        int drives;
        qint64 libCount;
        bool libraryRecord;
        QStringList libraryDrives;
        QStringList rows;
        QString tapedev;
        qint64 devNum;
        bool library;
    };
    const Case cases[] = {
        {"two drives and a library", 2, 1, true, {"ntape1"}, {kDrive0, kDrive1, kLibrary}, "ntape0", 0, false},
        {"one drive and a library", 1, 1, true, {"ntape0"}, {kLibrary}, "ntape0", 0, true},
        {"library use declined", 2, 0, true, {}, {kDrive0, kDrive1}, "ntape0", 0, false},
        {"one drive, no library", 1, 0, false, {}, {kDrive0}, "ntape0", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetGlobals();
        Globals::MyDrives = {drive(0), drive(1, "HP      ", "Ultrium 6-SCSI")};
        Globals::MyDrives.resize(c.drives);
        Globals::LibCount = c.libCount;
        if (c.libraryRecord)
            Globals::MyLibraries = {library(c.libraryDrives)};
        Globals::tapedev = "unset";
        Globals::TapeDevNum = 9;
        Globals::useLibrary = !c.library;
        ClearLog();
        open();
        // Filling the popup raises no change: only the selection of row 0.
        EXPECT_EQ(Log().count("wMain.pmSourceDrive.Change"), c.library ? 1 : 0);
        EXPECT_EQ(rows(w->pmSourceDrive()), c.rows);
        EXPECT_EQ(w->pmSourceDrive()->currentIndex(), 0);
        EXPECT_EQ(Globals::tapedev, c.tapedev);
        EXPECT_EQ(Globals::TapeDevNum, c.devNum);
        EXPECT_EQ(Globals::useLibrary, c.library);
        EXPECT_EQ(w->pbIdentifyTape()->isEnabled(), !c.library);
        EXPECT_EQ(w->ckEjectTape()->isEnabled(), !c.library);
        // The tape route stays as designed.
        EXPECT_EQ(w->PagePanel1()->currentIndex(), 0);
        EXPECT_TRUE(w->rbIngestSource(0)->isEnabled());
        EXPECT_FALSE(w->pbStartRestore()->isEnabled());
        EXPECT_TRUE(Dialogs::Shown().isEmpty()) << Dialogs::Shown().join(" | ").toStdString();
        w.reset();
    }
}

TEST_F(MainWindowTest, WithoutATapeDriveOnlyTheDiskRouteIsOpen)
{
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({})};
    open();
    EXPECT_EQ(w->pmSourceDrive()->count(), 0);
    EXPECT_TRUE(w->rbIngestSource(1)->isChecked());
    EXPECT_FALSE(w->rbIngestSource(0)->isEnabled());
    EXPECT_EQ(w->PagePanel1()->currentIndex(), 1);
    EXPECT_EQ(Globals::g_IngestSource, 1);
    EXPECT_FALSE(w->pbExportHeader()->isVisibleTo(w.get()));
    // No LTFS test ran: the LTFS choice keeps its design state.
    EXPECT_TRUE(w->rbArchiveType(2)->isEnabled());
    EXPECT_EQ(Globals::tapedev, "ntape0");
    EXPECT_EQ(Globals::TapeDevNum, 0);
    EXPECT_FALSE(Globals::useLibrary);
    EXPECT_TRUE(Dialogs::Shown().isEmpty());
}

TEST_F(MainWindowTest, LtfsIsOfferedOnlyWhenItsToolWorksOnAnLto5Drive)
{
    LtfsRoot root;
    struct Case {
        const char *what;
        bool lto5;
        bool toolInstalled;
        bool offered;
    };
    const Case cases[] = {
        {"no LTO-5 drive", false, true, false},
        {"LTO-5 drive, tool missing", true, false, false},
        {"LTO-5 drive, tool answers", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetGlobals();
        ASSERT_TRUE(root.Install(c.toolInstalled));
        Globals::MyDrives = {drive(0)};
        Globals::LTO5 = c.lto5;
        open();
        EXPECT_EQ(w->rbArchiveType(2)->isEnabled(), c.offered);
        // The other tape types stay available.
        for (int i : {0, 1, 3})
            EXPECT_TRUE(w->rbArchiveType(i)->isEnabled());
        w.reset();
    }
}

TEST_F(MainWindowTest, ChoosingARowSetsTheTapeDeviceAndTheLibraryFlag)
{
    Globals::MyDrives = {drive(0), drive(1, "HP      ", "Ultrium 6-SCSI")};
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({"ntape1"})};
    open();
    ClearLog();

    // The user's choice and the program's selection alike.
    w->pmSourceDrive()->setCurrentIndex(1);
    EXPECT_EQ(Globals::tapedev, "ntape1");
    EXPECT_EQ(Globals::TapeDevNum, 1);
    EXPECT_FALSE(Globals::useLibrary);

    w->pmSourceDrive()->setCurrentIndex(2);
    EXPECT_TRUE(Globals::useLibrary);
    EXPECT_EQ(Globals::tapedev, "ntape1");
    EXPECT_EQ(Globals::TapeDevNum, 1);
    EXPECT_FALSE(w->pbIdentifyTape()->isEnabled());
    EXPECT_FALSE(w->ckEjectTape()->isEnabled());
    EXPECT_EQ(Log().count("wMain.pmSourceDrive.Change: MyLibraries.ubound = 0, MyDrives.ubound = 1"), 1)
        << Log().toStdString();

    w->pmSourceDrive()->setCurrentIndex(0);
    EXPECT_FALSE(Globals::useLibrary);
    EXPECT_EQ(Globals::tapedev, "ntape0");
    EXPECT_EQ(Globals::TapeDevNum, 0);
    EXPECT_TRUE(w->pbIdentifyTape()->isEnabled());
    EXPECT_TRUE(w->ckEjectTape()->isEnabled());
    EXPECT_EQ(Log().count("wMain.pmSourceDrive.Change"), 1);

    // The source change leaves the other choices alone.
    EXPECT_TRUE(w->pbExportHeader()->isVisibleTo(w.get()));
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());
    EXPECT_EQ(Globals::g_ArchiveType, 0);
}

// A library found at start-up without a tape drive assigned to it cannot be
// ingested from: its row tells the user so and Begin Ingest stays disabled
// while it is chosen.
TEST_F(MainWindowTest, LibraryRowWithoutADriveIsRefused)
{
    Globals::MyDrives = {drive(0), drive(1)};
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({})};
    open();
    w->tfDestinationFolder()->setText("/srv/ingest");
    ASSERT_TRUE(w->pbStartRestore()->isEnabled());
    ClearLog();

    w->pmSourceDrive()->setCurrentIndex(2);
    ASSERT_EQ(Dialogs::Shown().size(), 1);
    EXPECT_TRUE(Dialogs::Shown()[0].startsWith("No Library Drive\n")) << Dialogs::Shown()[0].toStdString();
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());
    EXPECT_FALSE(Globals::useLibrary);
    EXPECT_EQ(Globals::tapedev, "ntape0");   // still names a tape drive
    EXPECT_FALSE(w->pbIdentifyTape()->isEnabled());
    EXPECT_FALSE(w->ckEjectTape()->isEnabled());
    EXPECT_TRUE(Log().contains("MyLibraries.ubound = 0, MyDrives.ubound = 1"));

    // Typing a destination does not enable it for this row...
    w->tfDestinationFolder()->setText("/srv/other");
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());
    // ...nor does the way back from the disk page...
    Globals::DiskSource = "/media/card";
    Globals::DiskDestination = "/srv/copy";
    w->rbIngestSource(1)->setChecked(true);
    w->tmCheckDisks_Action();
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
    w->rbIngestSource(0)->setChecked(true);
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());

    // A drive row is usable again, with the destination it has.
    w->pmSourceDrive()->setCurrentIndex(1);
    EXPECT_TRUE(w->pbStartRestore()->isEnabled());
    EXPECT_EQ(Globals::tapedev, "ntape1");
    EXPECT_EQ(Dialogs::Shown().size(), 1);
}

TEST_F(MainWindowTest, LibraryWithoutADriveAsTheOnlySourceIsRefusedAtOpening)
{
    // An LTFS tool that asks its own question: the source row is chosen only
    // after it, once the popup is filled.
    LtfsRoot root;
    ASSERT_TRUE(root.Install(true));
    root.settings.Set("DRAVIO_LTFS_VERSION", "LTFS version 3.0.1");
    Globals::LTO5 = true;
    Globals::MyDrives = {drive(0)};
    Globals::LibCount = 1;
    Globals::MyLibraries = {library({})};
    open();
    ASSERT_EQ(Dialogs::Shown().size(), 2);
    EXPECT_TRUE(Dialogs::Shown()[0].startsWith("Possible LTFS Version Problem\n"));
    EXPECT_TRUE(Dialogs::Shown()[1].startsWith("No Library Drive\n"));
    EXPECT_FALSE(w->rbArchiveType(2)->isEnabled());   // answered "Disable"
    EXPECT_FALSE(Globals::useLibrary);
    w->tfDestinationFolder()->setText("/srv/ingest");
    EXPECT_FALSE(w->pbStartRestore()->isEnabled());
}

TEST(MainWindowClose, ClosingTheWindowQuitsTheApplication)
{
    auto *w = new wMain;   // deletes itself when closed
    QPointer<wMain> alive = w;
    w->show();
    QTimer::singleShot(0, w, [w] { w->close(); });
    // A guard against a window that does not quit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
