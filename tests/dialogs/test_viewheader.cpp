// The tape information sheet with scripted tools: how it reads the
// archiver's header listing, the LTFS text functions, the wait for an LTFS
// tape and the please-wait sheet it opens, and the command lines it composes.
#include "DialogsFixture.h"
#include "PrivateMounts.h"
#include "Required.h"
#include "ViewHeaderSheet.h"

#include "core/Platform.h"
#include "ui/dialogs/WholeText.h"

#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

using namespace DialogTest;

namespace {

// status: ready while the file "ready" exists, or for the first
// <ready_calls> status runs; header: the file "block"; all else succeeds.
const char *kReelcmd = R"(case "$*" in
  *" status") c=$(( $(cat "$D/status.count" 2>/dev/null || echo 0) + 1 )); echo $c > "$D/status.count"
    [ -f "$D/ready" ] && exit 0
    [ $c -le $(cat "$D/ready_calls" 2>/dev/null || echo 0) ] && exit 0
    exit 2;;
  *header) cat "$D/block"; exit 0;;
esac
exit 0)";
// The archiver: reads the block, notes QVATAB, prints "listing" and exits
// with the code in "code".
const char *kQva = R"(cat > /dev/null; printf '%s' "$QVATAB" > "$D/qvatab.seen"; cat "$D/listing"; exit $(cat "$D/code"))";

class ViewHeader : public Fixture {
protected:
    QString toolDir;

    void SetUp() override
    {
        Fixture::SetUp();
        Globals::reelcmdbin = Tool("reelcmd", kReelcmd);
        Globals::qvabin = Tool("qva", kQva);
        Put("block", "QVAHDR1\nsomething\nEND\n");
        Put("code", "0");
        Put("listing", "");
    }
    void TearDown() override
    {
        wViewHeader::OnShown = nullptr;
        Fixture::TearDown();
    }
    void Ready(bool ready)
    {
        if (ready)
            Put("ready", "");
        else
            QFile::remove(tmp.filePath("ready"));
    }
    // Opens the sheet within parent and lets look read the finished
    // identification; then presses Close.
    void Identify(const std::function<void(wViewHeader &)> &look, QWidget *parent = nullptr)
    {
        IdentifyTape(look, parent);
        EXPECT_FALSE(wViewHeader::Exists());
    }
    static QStringList Captions(wViewHeader &s)
    {
        return {s.lName()->text(), s.lArchiveID()->text(), s.lVolume()->text(), s.lBlockSize()->text(),
                s.lCreationDate()->text()};
    }
};

const QStringList kCaptions = {"Label:", "Archive ID:", "Volume:", "Block Size:", "Created On:"};

TEST_F(ViewHeader, DesignAndNoTape)
{
    Ready(false);
    QWidget main;
    main.show();
    Identify([&](wViewHeader &s) {
        EXPECT_EQ(s.windowTitle(), "Current Tape Info");
        EXPECT_EQ(s.size(), QSize(663, 278));
        EXPECT_EQ(s.parentWidget(), &main);
        EXPECT_EQ(s.windowModality(), Qt::WindowModal);
        EXPECT_EQ(s.myParentWindow, &main);
        EXPECT_EQ(s.lName1()->text(), "Information for currently loaded tape");
        EXPECT_EQ(Captions(s), kCaptions);
        EXPECT_EQ(Values(s), QStringList({"No Tape In Drive", "", "", "", "", ""}));
        EXPECT_EQ(s.lInfo(0)->palette().color(QPalette::WindowText), QColor(0, 64, 128));
        EXPECT_EQ(s.lInfo(3)->palette().color(QPalette::WindowText), QColor(64, 128, 0));
        EXPECT_EQ(s.PushButton1()->text(), "Close");
        EXPECT_FALSE(s.PushButton1()->isDefault());
        EXPECT_EQ(Globals::TopWindow, &main);
        // Neither Return nor Escape nor closing the window leaves the sheet.
        QTest::keyClick(&s, Qt::Key_Return);
        QTest::keyClick(&s, Qt::Key_Escape);
        EXPECT_FALSE(s.close());
        EXPECT_TRUE(s.isVisible());
        Screenshot(&s, "wViewHeader-notape");
    }, &main);
    // The block size was reset and the drive asked; nothing read.
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 setblk 0", "-v -f ntape0 status"}));
    EXPECT_TRUE(Calls("qva").isEmpty());
}

// The archiver's listing, line by line: the first rule that fits a line
// sets its field; later lines overwrite earlier ones.
TEST_F(ViewHeader, QvaListing)
{
    struct Case {
        const char *listing;
        int code;
        QStringList want;   // status line, then the five values
    };
    const QString blank = "The tape is either blank or contains unidentifiable data";
    const Case cases[] = {
        {"archive_id: ARC-9\nvolume: 2\nlabel: Rushes\ncreated: 2026-01-02 10:11:12\nbufsize: 2097152\n", 0,
         {"QVA tape found", "Rushes", "ARC-9", "2", "2048K", "2026-01-02 10:11:12"}},
        // A failed listing that names an archive still counts.
        {"qva: [W039] warning - archive header damaged\narchive_id:   A-1:extra\n", 1,
         {"QVA tape found", "", "A-1", "", "", ""}},
        {"archive: qva\n", 0, {"QVA tape found", "", "", "", "", ""}},
        {"label:\nbufsize: 1048576 bytes\n", 0, {"QVA tape found", "No QVA Label Assigned", "", "", "1024K", ""}},
        {"label: Day 3: B-roll\ncreated:2026-12-01T10:20:30Z\n", 0,
         {"QVA tape found", "Day 3", "", "", "", "2026-12-01T10:20:30Z"}},
        {"volume: 1\nvolume: 4\n", 0, {"QVA tape found", "", "", "4", "", ""}},
        // The warning of an unrecognised tape stands in the Archive ID row.
        {"archive_id: X\nqva: [W069] warning - tape not recognized\n", 1,
         {"QVA tape found", "", "Unrecognized Tape Found.", "", "", ""}},
        {"qva: [W130] warning - not a qva archive\n", 1, {blank, "", "", "", "", ""}},
        {"", 1, {blank, "", "", "", "", ""}},
        // Values from the tape are text, never markup.
        {"label: <b>Bold</b> &amp; <img src=x>\narchive_id: <i>id</i>\n", 0,
         {"QVA tape found", "<b>Bold</b> &amp; <img src=x>", "<i>id</i>", "", "", ""}},
    };
    Ready(true);
    for (const Case &c : cases) {
        Put("listing", c.listing);
        Put("code", QByteArray::number(c.code));
        ClearLog();
        Identify([&](wViewHeader &s) {
            EXPECT_EQ(Values(s), c.want) << c.listing;
            EXPECT_EQ(Captions(s), kCaptions) << c.listing;
            for (int i = 0; i <= 5; ++i)
                EXPECT_EQ(s.lInfo(i)->textFormat(), Qt::PlainText);
        });
        EXPECT_TRUE(Log().contains("wViewHeader.Open: " + QString::fromUtf8(c.listing))) << c.listing;
    }
    // One identification: block size, readiness (twice), rewind, header,
    // rewind, header into the archiver.
    QFile::remove(tmp.filePath("reelcmd.calls"));
    QFile::remove(tmp.filePath("qva.calls"));
    Identify([](wViewHeader &) {});
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0 setblk 0", "-v -f ntape0 status", "-v -f ntape0 status",
                                             "-f ntape0 rewind", "-f ntape0 header", "-f ntape0 rewind",
                                             "-f ntape0 header"}));
    EXPECT_EQ(Calls("qva"), QStringList({"-gf -"}));
}

// The archiver's path and its device table go into the listing's command
// line quoted; a device name that is no drive name runs nothing.
TEST_F(ViewHeader, CommandLinesAreQuoted)
{
    const QString odd = tmp.filePath("it's $HOME; `x`");
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(QFile::copy(Globals::qvabin, odd + "/qva"));
    Globals::qvabin = odd + "/qva";
    Globals::qvatab = odd + "/qvatab \"x\"";
    Ready(true);
    Put("listing", "archive_id: Q\n");
    Identify([](wViewHeader &s) { EXPECT_EQ(s.lInfo(2)->text(), "Q"); });
    QFile seen(tmp.filePath("qvatab.seen"));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(seen.readAll()), Globals::qvatab);

    QFile::remove(tmp.filePath("reelcmd.calls"));
    Globals::tapedev = "ntape0;touch x";
    Identify([](wViewHeader &s) { EXPECT_EQ(s.lInfo(0)->text(), "No Tape In Drive"); });
    // Only the block size reset runs, with the name as one word.
    EXPECT_EQ(Calls("reelcmd"), QStringList({"-f ntape0;touch x setblk 0"}));
    EXPECT_FALSE(QFile::exists("x"));
}

TEST_F(ViewHeader, DarkAppearanceGreensTheStatus)
{
    Ready(true);
    Put("listing", "archive_id: ARC-9\nvolume: 2\nlabel: Rushes\ncreated: 2026-01-02 10:11:12\nbufsize: 2097152\n");
    Identify([](wViewHeader &s) {
        EXPECT_EQ(s.lInfo(0)->palette().color(QPalette::WindowText), QColor(0, 64, 128));
        Screenshot(&s, "wViewHeader-qva");
    });
    SetAppearance(true);
    Identify([](wViewHeader &s) {
        EXPECT_EQ(s.lInfo(0)->palette().color(QPalette::WindowText), QColor(0, 201, 0));
        EXPECT_EQ(s.lInfo(1)->palette().color(QPalette::WindowText), QColor(64, 128, 0));
        Screenshot(&s, "wViewHeader-qva-dark");
    });
}

TEST_F(ViewHeader, TextFunctions)
{
    EXPECT_EQ(wViewHeader::DecodeFormatTime("  <formattime>2026-12-14T05:12:34.123456789Z</formattime>"),
              "2026-12-14 05:12:34");
    EXPECT_EQ(wViewHeader::DecodeFormatTime("<formattime>2026-12-14</formattime>"), "2026-12-14 ");
    EXPECT_EQ(wViewHeader::DecodeFormatTime("<formattime>2026-12-14T05:12"), "2026-12-14 05:12");
    EXPECT_EQ(wViewHeader::DecodeFormatTime("no element"), " ");
    EXPECT_EQ(wViewHeader::DecodeUUID("<volumeuuid>3d1f0c8e-5a7b</volumeuuid>"), "3d1f0c8e-5a7b");
    EXPECT_EQ(wViewHeader::DecodeUUID("<volumeuuid>abc>def"), "abc");
    EXPECT_EQ(wViewHeader::DecodeUUID("<volumeuuid>"), "");
}

// A block with both markers is an LTFS tape; the LTFS rows replace the
// captions.  This tape's label is no LTFS label, so only the status and the
// values already held show.
TEST_F(ViewHeader, LtfsMarkerComesFirst)
{
    Ready(true);
    Put("block", "ustar" + QByteArray(40, '.') + "LTFS, but no VOL1 label");
    Globals::LTFSVolID = "OLD001";
    Identify([](wViewHeader &s) {
        EXPECT_EQ(Values(s), QStringList({"LTFS Volume Loaded", "", "OLD001", "", Platform::DesktopFolder() + "/", ""}));
        EXPECT_EQ(Captions(s),
                  QStringList({"Label:", "Volume Serial:", "Volume UUID:", "Mount point:", "Created On:"}));
    });
    EXPECT_TRUE(Log().contains("wViewHeader.GetVolumeDetails: enter"));
    EXPECT_TRUE(Calls("qva").isEmpty());
}

// A mount point longer than its row: the row is as wide as the name's and
// the date's, and the whole mount point shows where the pointer rests on
// it, within the screen.
TEST_F(ViewHeader, ALongMountPointShowsWhole)
{
    Ready(true);
    Put("block", "ustar" + QByteArray(40, '.') + "LTFS, but no VOL1 label");
    const QByteArray oldHome = qgetenv("HOME");
    struct Restore {
        QByteArray home;
        ~Restore() { qputenv("HOME", home); }
    } restore{oldHome};
    QString home = tmp.filePath("home");
    while (home.size() < 240)
        home += "/a folder of the operator " + QString::number(home.size());
    ASSERT_TRUE(QDir().mkpath(home + "/Desktop"));
    qputenv("HOME", QFile::encodeName(home));
    const QString point = Platform::DesktopFolder() + "/";
    ASSERT_TRUE(point.startsWith(home)) << point.toStdString();
    Identify([&](wViewHeader &s) {
        QLabel *row = s.lInfo(4);
        EXPECT_EQ(s.lBlockSize()->text(), "Mount point:");
        EXPECT_EQ(row->text(), point);
        EXPECT_EQ(row->width(), s.lInfo(1)->width());
        ASSERT_LT(row->width(), row->fontMetrics().horizontalAdvance(point));
        const ShownTip tip = RestPointer(row, row->rect().center());
        EXPECT_EQ(WholeText::Shown(tip.text).toStdString(), point.toStdString());
        ASSERT_FALSE(tip.geometry.isEmpty());
        EXPECT_TRUE(row->screen()->geometry().contains(tip.geometry)) << tip.geometry.width();
        QToolTip::hideText();
    });
}

// The mount point row says where the volume is mounted on this system, or
// where its mount will go: the folder the application mounted it on while
// the LTFS tool's file system is there (a hidden mount kept included),
// else "hidden" when the mounts are hidden, else its folder on the Desktop.
TEST_F(ViewHeader, MountPointIsWhereTheVolumeIsOrWillBe)
{
    struct Restore {
        ~Restore()
        {
            Globals::MountHidden = false;
            Globals::LTFSMountPath.clear();
            Globals::LTFSVolumeName.clear();
        }
    } restore;
    const std::string desktop = Platform::DesktopFolder().toStdString();
    const auto mountPoint = [](const QString &name) { return wViewHeader::MountPointOf(name).toStdString(); };
    EXPECT_NE(desktop.rfind("/Volumes", 0), 0u);
    EXPECT_EQ(mountPoint("Rushes Day3 (A)"), desktop + "/Rushes Day3 (A)");
    EXPECT_EQ(mountPoint("a/b"), desktop + "/a_b");
    Globals::MountHidden = true;
    EXPECT_EQ(mountPoint("Rushes"), "hidden");

    // Mounted: an LTFS file system at the folder the application mounted
    // the volume on (in the test's own mount namespace).
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "mounting needs root";
    QString why;
    ASSERT_TRUE(dravio::test::EnterPrivateMounts(&why)) << why.toStdString();
    const QString kept = tmp.filePath("dravio-ltfs.kept/LTFSVol");
    const std::string point = kept.toStdString();
    ASSERT_TRUE(QDir().mkpath(kept));
    Globals::LTFSMountPath = kept;
    Globals::LTFSVolumeName = "Rushes";
    EXPECT_EQ(mountPoint("Rushes"), "hidden");   // nothing mounted there yet
    ASSERT_EQ(::mount("ltfs:ntape0", QFile::encodeName(kept).constData(), "tmpfs", 0, nullptr), 0)
        << std::strerror(errno);
    EXPECT_EQ(mountPoint("Rushes"), point);
    EXPECT_EQ(mountPoint("Other"), "hidden");    // another volume than the one mounted
    Globals::MountHidden = false;
    EXPECT_EQ(mountPoint("Rushes"), point);
    EXPECT_EQ(mountPoint("Other"), desktop + "/Other");
    ASSERT_EQ(::umount(QFile::encodeName(kept).constData()), 0);
    EXPECT_EQ(mountPoint("Rushes"), desktop + "/Rushes");
}

// The tape goes between the header read and the LTFS reading: the
// please-wait sheet asks for a tape within the information sheet.
class LtfsWait : public ViewHeader {
protected:
    QTimer watcher;
    QString waitMessage;
    QWidget *waitParent = nullptr;

    void SetUp() override
    {
        ViewHeader::SetUp();
        // VOL1 label: serial ABC123, "LTFS" from column 25.
        QByteArray vol1(80, ' ');
        vol1.replace(0, 10, "VOL1ABC123");
        vol1.replace(24, 4, "LTFS");
        Put("block", vol1);
        Put("ready_calls", "2");   // ready for the first Ready only
        watcher.setInterval(5);
    }
    // Calls act once the please-wait sheet shows "No LTFS media loaded".
    void WhenWaiting(const std::function<void()> &act)
    {
        QObject::connect(&watcher, &QTimer::timeout, [this, act] {
            if (!Globals::g_WstandbySheetShowing || Globals::myStandbySheetMessage != "No LTFS media loaded")
                return;
            watcher.stop();
            waitMessage = Globals::myStandbySheetMessage + "\n" + Globals::myStandbySheetExplanation;
            waitParent = wStandbySheet::Get()->parentWidget();
            act();
        });
        watcher.start();
    }
};

TEST_F(LtfsWait, CancelEndsTheWait)
{
    WhenWaiting([] { wStandbySheet::Get()->CancelButton()->click(); });
    QWidget main;
    main.show();
    wViewHeader *sheet = nullptr;
    Identify([&](wViewHeader &s) {
        sheet = &s;
        EXPECT_EQ(Values(s), QStringList({"LTFS Volume Loaded", "", "", "", Platform::DesktopFolder() + "/", ""}));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }, &main);
    EXPECT_EQ(waitParent, sheet);   // within the information sheet, which was TopWindow
    EXPECT_EQ(waitMessage, "No LTFS media loaded\nThere is no tape in ntape0.  Please insert an LTFS-formatted tape");
    EXPECT_EQ(messages, QStringList({"Operation Canceled\n\nNo LTFS media available.\n"}));
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_TRUE(Log().contains("wViewHeader.GetVolumeDetails: No media - User canceled LTFS mount operation"));
    EXPECT_EQ(Globals::TopWindow, &main);
}

// A tape arrives during the wait: the sheet turns into "Checking Tape in",
// and is gone by the time the user can press Close.  A drive that was not
// there at the start (no record in MyDrives) is named by its device.
TEST_F(LtfsWait, TapeArrivesAndTheSheetIsClosed)
{
    struct Case {
        QString device;
        QString explanation;
    };
    Drives d;
    d.Device = "ntape0";
    d.Vendor = "IBM";
    d.Model = "ULTRIUM-TD5";
    Globals::MyDrives = {d};
    for (const Case &c : {Case{"ntape0", "Examining the tape in the IBM ULTRIUM-TD5"},
                          Case{"ntape1", "Examining the tape in ntape1"}}) {
        Globals::tapedev = c.device;
        Globals::LTFSVolID.clear();
        Ready(false);
        Put("status.count", "0");
        WhenWaiting([this] { Ready(true); });
        Identify([&](wViewHeader &s) {
            EXPECT_FALSE(Globals::g_WstandbySheetShowing);
            EXPECT_EQ(Globals::myStandbySheetMessage, "Checking Tape in " + c.device);
            EXPECT_EQ(Globals::myStandbySheetExplanation, c.explanation);
            EXPECT_FALSE(Globals::myStandbySheetCancelVisible);
            EXPECT_EQ(s.lInfo(2)->text(), "ABC123");
            EXPECT_TRUE(s.PushButton1()->isEnabled());
        });
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_FALSE(Globals::CancelOperation);
        EXPECT_EQ(Globals::LTFSVolID, "ABC123");
    }
}

}  // namespace
