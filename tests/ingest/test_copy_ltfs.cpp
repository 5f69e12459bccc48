// The LTFS ingests end to end against tgt: the real reelcmd reads the
// tapes' labels and indexes, the reelarm stand-in moves the library's
// tapes, the ltfs stand-in mounts each volume's files, and the qva
// stand-in's create | extract copies them; every copy is checked byte for
// byte, with the result records the summary lists.
#if defined(INGEST_WITH_TGT) && defined(REELCMD_BIN)
#include "LtfsTape.h"  // before Qt: TgtLibrary has a member named like Qt's "slots" keyword
#include "ProcessCheck.h"
#include "QvaTape.h"
#include "TarTape.h"
#include "Required.h"
#include "StandinSettings.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#include "SudoUsers.h"

#include "CopyHelpers.h"
#include "IngestFixture.h"
#include "core/Records.h"
#include "core/Standby.h"
#include "ingest/Figures.h"
#include "devices/Devices.h"
#undef slots

#include <QDirIterator>
#include <QPushButton>
#include <QRegularExpression>

#include <filesystem>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <linux/fs.h>

namespace t = dravio::test;

using CopyTest::FilesOnDisk;
using CopyTest::Injected;
using CopyTest::MountedType;
using CopyTest::Native;

namespace {

// The chart's last legend line ("Total Data Written - ...") each time the
// progress window of the run paints its chart.
class LegendPainted : public QObject {
public:
    LegendPainted()
    {
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *w = qobject_cast<wRestoreProgress *>(top); w && !window_) {
                    window_ = w;
                    w->cvDiskUsage->installEventFilter(this);
                    watch_.stop();
                }
        });
        watch_.start(1);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && window_)
            texts << window_->TotalDataWrittenText();
        return false;
    }
    QStringList texts;

private:
    QTimer watch_;
    QPointer<wRestoreProgress> window_;
};

}  // namespace

class LtfsCopy : public IngestFixture {
protected:
    std::unique_ptr<t::TgtLibrary> lib;
    std::string noTgt;
    QString home, hidden, volumes, work, startFolder;
    // The reelarm and ltfs stand-ins that the application runs, linked into
    // the test's folder, and their settings (StandinSettings.h).
    t::StandinSettings arm, ltfs;

    void SetUp() override
    {
        IngestFixture::SetUp();
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the ltfs stand-in mounts: needs root";
        home = tmp.filePath("home");
        hidden = tmp.filePath("tmp");
        volumes = tmp.filePath("volumes");
        work = tmp.filePath("work");
        for (const QString &d : {home, hidden, volumes, work})
            QDir().mkpath(d);
        QDir().mkpath(home + "/Desktop");
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("TMPDIR", hidden.toUtf8());
        startFolder = QDir::currentPath();
        QDir::setCurrent(tmp.path());

        Globals::reelcmdbin = REELCMD_BIN;
        Globals::reelarmbin = arm.Link(tmp.filePath("standins"), "reelarm", REELARM_BIN);
        Globals::qvabin = QVA_BIN;
        Globals::mountltfsbin = ltfs.Link(tmp.filePath("standins"), "ltfs", LTFS_STANDIN);
        ltfs.Set("DRAVIO_REELCMD", REELCMD_BIN);
        Globals::MyDrives = {Drive("ntape0")};
        Globals::TapeCount = 1;
        Globals::MountHidden = false;
        Globals::g_ArchiveType = 2;
        Globals::g_Overwrite = false;
        Globals::LTFSVolumeName.clear();
        // A volume without a name: the user answers the name sheet with "Mount Hidden".
        Globals::AskVolumeName = [](QWidget *) { Globals::MountHidden = true; };
    }

    void TearDown() override
    {
        // Whatever a test left mounted below its folder.
        QFile f("/proc/self/mounts");
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
                QString mp = line.section(' ', 1, 1);
                mp.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
                if (!mp.isEmpty() && mp.startsWith(tmp.path()))
                    ::umount2(QFile::encodeName(mp).constData(), MNT_DETACH);
            }
        Globals::AskVolumeName = nullptr;
        Globals::MountHidden = false;
        if (!startFolder.isEmpty())
            QDir::setCurrent(startFolder);
        for (const char *v : {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "REEL_DEVICES", "REEL_CHANGER"})
            qunsetenv(v);
        lib.reset();
        IngestFixture::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(Native(tmp.path()), ec);
    }

    // False when tgtd cannot be started, with the reason in noTgt.
    bool Start(const t::TgtConfig &cfg)
    {
        lib = t::TgtLibrary::start(cfg, &noTgt);
        if (!lib)
            return false;
        setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
        if (cfg.changer) {
            setenv("REEL_CHANGER", lib->changerUrl().c_str(), 1);
            arm.Set("REEL_CHANGER", QByteArray::fromStdString(lib->changerUrl()));
        }
        return true;
    }

    // The volume's tape in the standalone drive, and the ltfs stand-in
    // showing its files; gives the files' folder, empty when that failed.
    QString StandaloneTape(const t::LtfsVolume &v)
    {
        const QString files = QString::fromStdString(t::LtfsVolumeFiles(Native(volumes), v));
        const auto written = t::WriteLtfsTape(lib->driveUrl(0), v, Native(work));
        const auto made = t::MakeLtfsVolumeFiles(Native(volumes), v);
        EXPECT_TRUE(written);
        EXPECT_TRUE(made);
        if (!written || !made)
            return QString();
        ltfs.Set("DRAVIO_LTFS_VOLUME", files.toUtf8());
        return files;
    }

    // A library whose drive 0 is ntape0, ingested from slot low to high.
    void UseLibrary(qint64 low, qint64 high)
    {
        Globals::useLibrary = true;
        Globals::LibCount = 1;
        Globals::MyLibraries = {Library(0, 1)};
        EXPECT_TRUE(TapeControl::LibScan());
        Globals::MyLibraries[0].Drives = {Drive("ntape0")};
        Globals::DestLowSlot = low;
        Globals::DestHighSlot = high;
    }

    QPointer<wRestoreProgress> Run()
    {
        summaries = 0;
        KeepLaunchChecks();
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        return w;
    }

    static bool IsRunTime(const QString &text) { return QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(text).hasMatch(); }

    // What a copy of the folder writes: the sizes of its regular files
    // (links not followed), summed here.
    static qint64 FileBytes(const std::string &folder)
    {
        namespace fs = std::filesystem;
        qint64 sum = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->symlink_status(ec).type() == fs::file_type::regular)
                sum += qint64(it->file_size(ec));
        return sum;
    }
    // The legend's and the summary's form of a size over 4 KB: 105365 bytes
    // are "102.90KB", 1257999 bytes "1.20MB".
    static QString SizeText(qint64 bytes)
    {
        EXPECT_GT(bytes, 4096);
        if (bytes > 1 << 20)
            return QString::number(double(bytes) / (1 << 20), 'f', 2) + "MB";
        EXPECT_NE(bytes % 1024, 0) << "a whole number of kilobytes hides a total rounded to kilobytes";
        return QString::number(double(bytes) / 1024.0, 'f', 2) + "KB";
    }
    // A volume's files without their 1 MB file: its total then shows in
    // kilobytes to two places, where a total rounded to whole kilobytes
    // shows.
    static void UnderOneMB(const std::string &files)
    {
        ASSERT_TRUE(std::filesystem::remove(files + "/sizes/1048579 bytes"));
        ASSERT_LE(FileBytes(files), 1 << 20);
    }
};

// A standalone drive: the volume's files land directly in the destination,
// byte for byte, through a mount point whose name holds "$(...)" and
// backticks; "Overwrite existing files" off keeps a file already there, on
// replaces it; the unmount option unmounts.  The legend and the summary
// give the bytes the copy wrote, to the byte.
TEST_F(LtfsCopy, StandaloneVolume)
{
    const t::LtfsVolume v{"LTF004", "Reel $(touch INJECTED-6) `touch INJECTED-7`", 14};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const QString files = StandaloneTape(v);
    ASSERT_FALSE(files.isEmpty());
    UnderOneMB(Native(files));
    const QString mountPoint = home + "/Desktop/" + QString::fromStdString(v.name);
    const QString written = SizeText(FileBytes(Native(files)));
    // The chart is measured once, when the window opens: what it shows
    // afterwards follows the copy alone.
    qputenv("DRAVIO_TIME_CHECK_SPACE", "600000");

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        const QString destination = tmp.filePath(overwrite ? "dest on" : "dest off");
        ASSERT_TRUE(t::WriteFile(Native(destination + "/plain.txt"), "old"));
        Globals::gRestorePath = destination;
        Globals::g_Overwrite = overwrite;
        Globals::g_EjectStandalone = true;
        Globals::MyTapes = {Tapes{}};
        LegendPainted legend;
        bool exactWhileSummaryShows = false;
        Ingest::SetSummaryHook([&](QWidget *) {
            ++summaries;
            // What the window shows while the summary is read: the exact total.
            exactWhileSummaryShows = waitFor(
                [&] { return !legend.texts.isEmpty() && legend.texts.last() == "Total Data Written - " + written; },
                20000);
        });
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_EQ(summaries, 1);
        EXPECT_TRUE(exactWhileSummaryShows) << legend.texts.join("\n").toStdString();
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
        EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));
        EXPECT_EQ(w->lIngestRunSeconds->text(), "00:00:00");
        EXPECT_EQ(w->lIngestSpeed->text(), "0 MB/sec");
        EXPECT_EQ(t::ReadFile(Native(destination + "/plain.txt")), overwrite ? t::ReadFile(Native(files + "/plain.txt")) : "old");
        if (overwrite)
            EXPECT_TRUE(t::SameTree(Native(files), Native(destination)));
        else
            EXPECT_EQ(t::TreeDifferences(Native(files), Native(destination)).size(), 1u);

        ASSERT_EQ(Globals::MyTapes.size(), 1);
        const Tapes &rec = Globals::MyTapes[0];
        EXPECT_EQ(rec.tVolName, QString::fromStdString(v.name));
        EXPECT_EQ(rec.tErrors, 0);
        EXPECT_EQ(rec.tWarnings, overwrite ? 0 : 1);
        EXPECT_FALSE(rec.tFileCount.isEmpty());
        // The chart's legend keeps what the copy wrote, as the summary lists it.
        EXPECT_EQ(rec.tDataRestored.toStdString(), written.toStdString());
        EXPECT_EQ(w->TotalDataWrittenText().toStdString(), ("Total Data Written - " + written).toStdString());
        EXPECT_TRUE(IsRunTime(rec.tTime)) << rec.tTime.toStdString();
        EXPECT_TRUE(rec.tPerf.endsWith(" MB/sec")) << rec.tPerf.toStdString();
        EXPECT_EQ(MountedType(mountPoint), "");
        EXPECT_FALSE(QFileInfo::exists(mountPoint));   // the folder made for the mount went with it
        EXPECT_EQ(Log().contains("-xf - -b 2048k -ua )"), overwrite);
        delete w.data();
    }
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
}

// Between the launch and the run, an ordinary user puts something else where
// the destination was (their folder, directly below a sticky folder of
// root's as in /tmp): a link of their own to a folder only root may write,
// or a new folder.  The run refuses before the volume is mounted, and
// nothing lands in either.
TEST_F(LtfsCopy, ADestinationSwappedAfterTheLaunchIsRefused)
{
    const t::LtfsVolume v{"LTF009", "Swapped", 6};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_FALSE(StandaloneTape(v).isEmpty());
    const QString sticky = tmp.filePath("sticky");
    const QString rootsOnly = tmp.filePath("root's only");
    ASSERT_TRUE(QDir().mkpath(sticky) && QDir().mkpath(rootsOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(rootsOnly).constData(), 0700), 0);
    for (const bool link : {true, false}) {   // a link of the user's, or a new folder of theirs
        SCOPED_TRACE(link ? "link" : "folder");
        const QString destination = sticky + (link ? "/dest link" : "/dest folder");
        const QString why = link ? "It passes through the link " + destination + ", which belongs to nobody"
                                 : QString("It is no longer the folder that was checked when the ingest began");
        ASSERT_TRUE(QDir().mkpath(destination));
        ASSERT_TRUE(t::GiveToExtractor(destination));
        Globals::gRestorePath = destination;
        Globals::g_Overwrite = true;
        KeepLaunchChecks();

        ASSERT_EQ(
            ::rename(QFile::encodeName(destination).constData(), QFile::encodeName(destination + ".old").constData()), 0);
        if (link) {
            ASSERT_TRUE(QFile::link(rootsOnly, destination));
        } else {
            ASSERT_TRUE(QDir().mkpath(destination));
            ASSERT_TRUE(t::GiveToExtractor(destination));
        }
        ASSERT_EQ(::lchown(QFile::encodeName(destination).constData(), t::kExtractUid, t::kExtractGid), 0);
        messages.clear();
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        EXPECT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(messages.value(0).startsWith("Unable to use the ingest folder\nThe ingest folder " + destination
                                                 + " cannot be used: " + why))
            << messages.value(0).toStdString();
        // The summary lists the refusal, with its reason; no volume was read.
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "Tape in ntape0");
        EXPECT_TRUE(Globals::MyTapes[0].tFileCount.startsWith("Ingest failed: The ingest folder " + destination
                                                              + " cannot be used: " + why))
            << Globals::MyTapes[0].tFileCount.toStdString();
        EXPECT_TRUE(Globals::MyTapes[0].tNotRead);
        EXPECT_TRUE(QDir(rootsOnly).isEmpty());
        EXPECT_TRUE(QDir(destination + ".old").isEmpty());
        EXPECT_TRUE(QDir(destination).isEmpty());
        EXPECT_EQ(MountedType(home + "/Desktop/" + QString::fromStdString(v.name)), "");
        if (messages.size() == 1)
            EXPECT_TRUE(WaitGone(w));   // the run gave up
        else
            delete w.data();
    }
}

// The destination of a library ingest is gone between the launch and the
// run: the run refuses before any tape is loaded, and the summary's one
// row names the slots that were to be read, with the reason.
TEST_F(LtfsCopy, ALibraryRunWhoseDestinationIsGoneLoadsNoTape)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF051", "Never Loaded", 5}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, vols, Native(volumes), Native(work)));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    ltfs.Set("DRAVIO_LTFS_LOG", tmp.filePath("ltfs.log").toUtf8());
    UseLibrary(1, 1);
    ReelArm("exec " + Platform::ShellQuote(arm.Path()) + " \"$@\"");
    KeepLaunchChecks();
    ASSERT_TRUE(QDir(dest).removeRecursively());

    QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
    ltfs.Unset("DRAVIO_LTFS_LOG");
    EXPECT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(messages.value(0).startsWith("Unable to use the ingest folder\nThe ingest folder " + dest + " cannot be used: "))
        << messages.value(0).toStdString();
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "Tapes of slots 1 to 1");
    EXPECT_TRUE(Globals::MyTapes[0].tFileCount.startsWith("Ingest failed: The ingest folder " + dest + " cannot be used: "))
        << Globals::MyTapes[0].tFileCount.toStdString();
    EXPECT_TRUE(Globals::MyTapes[0].tNotRead);
    EXPECT_TRUE(Calls("reelarm").filter(" load ").isEmpty()) << Calls("reelarm").join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("ltfs.log")));   // nothing mounted
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(WaitGone(w));   // the run gave up
}

// A hidden mount is copied from the hidden mount point; without the
// unmount option the volume stays mounted.  A mount that fails gives up:
// the progress window closes, nothing is copied and no record is left.
TEST_F(LtfsCopy, StandaloneHiddenAndFailedMount)
{
    const t::LtfsVolume v{"LTF003", "", 13};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const QString files = StandaloneTape(v);
    ASSERT_FALSE(files.isEmpty());
    Globals::g_EjectStandalone = false;
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    const QString mountPoint = Globals::LTFSMountPath;
    EXPECT_TRUE(mountPoint.startsWith(hidden + "/dravio-ltfs.") && mountPoint.endsWith("/LTFSVol"))
        << mountPoint.toStdString();
    EXPECT_TRUE(t::SameTree(Native(files), Native(dest)));
    EXPECT_EQ(MountedType(mountPoint), "ltfs");
    EXPECT_TRUE(Log().contains("cd -P -- '" + mountPoint + "' && "));
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    // The volume has no name; its row says where it stays mounted.
    EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), ("(stays mounted on " + mountPoint + ")").toStdString());
    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    delete w.data();

    ltfs.Set("DRAVIO_LTFS_FAIL", "1");
    Globals::MyTapes = {Tapes{}};
    mainWindow->hide();
    w = Run();
    EXPECT_EQ(summaries, 1);
    EXPECT_TRUE(messages.join("\n").contains("LTFS mount failed"));
    // The failure has its row, with the tool's reason; nothing was read.
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "Tape in ntape0");
    EXPECT_TRUE(Globals::MyTapes[0].tFileCount.startsWith("Ingest failed: The LTFS tool could not mount the volume on "))
        << Globals::MyTapes[0].tFileCount.toStdString();
    EXPECT_TRUE(Globals::MyTapes[0].tFileCount.contains("LTFS11006E")) << Globals::MyTapes[0].tFileCount.toStdString();
    EXPECT_EQ(Globals::MyTapes[0].tErrors, 1);
    EXPECT_TRUE(Globals::MyTapes[0].tNotRead);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(WaitGone(w));
}

// A named volume whose name is taken on the Desktop: the mount is refused,
// and the summary lists the failure with its reason (no volume read); what
// has the name on the Desktop stays as it was.
TEST_F(LtfsCopy, ANamedMountRefusedHasItsRowInTheSummary)
{
    const t::LtfsVolume v{"LTF008", "Taken Name", 8};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_FALSE(StandaloneTape(v).isEmpty());
    const QString taken = home + "/Desktop/Taken Name";
    ASSERT_TRUE(t::WriteFile(Native(taken + "/mine.txt"), "mine\n"));
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(summaries, 1);
    EXPECT_TRUE(messages.join("\n").contains("LTFS mount failed\n\nThe folder " + taken)) << messages.join("\n").toStdString();
    EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 0");
    ASSERT_EQ(sheet.rows.size(), 1);
    const QString reason = "Taken Name | Ingest failed: The folder " + taken + " could not be made for the mount.";
    EXPECT_TRUE(sheet.rows[0].startsWith(reason)) << sheet.rows[0].toStdString();
    EXPECT_TRUE(sheet.rows[0].endsWith(" | 0 KB |  |  | 0 | 1")) << sheet.rows[0].toStdString();
    EXPECT_EQ(t::ReadFile(Native(taken + "/mine.txt")), "mine\n");
    EXPECT_EQ(MountedType(taken), "");
    EXPECT_TRUE(QDir(dest).isEmpty());
    EXPECT_TRUE(WaitGone(w));
}

// A library: each slot's volume is loaded, mounted, copied into a folder
// of its own, unmounted and put back.  Two volumes of the same name and
// two hidden volumes do not share a folder; a blank tape, an empty slot
// and a failing mount are reported as what they are and skipped.  Each
// record, and the legend after the run, give what the copy wrote.
TEST_F(LtfsCopy, LibraryVolumes)
{
    // The named volume with "$(...)" comes before the first hidden one:
    // once a volume is mounted hidden, every later one is.
    std::vector<t::LtfsVolume> vols = t::LtfsLibraryVolumes();
    std::swap(vols[2], vols[3]);
    t::TgtConfig cfg = t::LtfsLibraryConfig(vols);
    const t::LtfsVolume noFiles{"LTF009", "No Files", 9};   // its mount fails
    cfg.slotTapes.insert(cfg.slotTapes.begin() + 1, "BLANK1");
    cfg.slotTapes.insert(cfg.slotTapes.begin() + 3, "");
    cfg.slotTapes.push_back(noFiles.serial);
    cfg.slots = int(cfg.slotTapes.size());
    if (!Start(cfg))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    // Slots: 1 LTF001, 2 blank, 3 LTF002, 4 empty, 5 LTF004, 6 LTF003, 7 LTF005, 8 LTF009.
    const int slotOf[] = {0, 2, 4, 5, 6};
    for (std::size_t i = 0; i < vols.size(); ++i) {
        ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, slotOf[i], 0, vols[i], Native(work)));
        ASSERT_TRUE(t::MakeLtfsVolumeFiles(Native(volumes), vols[i]));
    }
    ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, 7, 0, noFiles, Native(work)));
    // The first and the last volume copied show their totals in kilobytes.
    UnderOneMB(t::LtfsVolumeFiles(Native(volumes), vols.front()));
    UnderOneMB(t::LtfsVolumeFiles(Native(volumes), vols.back()));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());

    UseLibrary(1, 8);

    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_EQ(summaries, 1);
    // Five volumes were read; the three failures are listed all the same.
    EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 5");
    EXPECT_EQ(sheet.rows.size(), 8);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest failed for 3 of 8 tapes");
    EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));

    const QString folders[] = {"Shoot Day 1", "Shoot Day 1 (slot 3)", QString::fromStdString(vols[2].name), "LTFSVol",
                               "LTFSVol (slot 7)"};
    for (std::size_t i = 0; i < vols.size(); ++i) {
        SCOPED_TRACE(vols[i].serial);
        EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[i]), Native(dest + "/" + folders[i])));
    }
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 5);

    // One row per slot, in slot order: the copies, and the three slots
    // that failed, each with its reason.
    ASSERT_EQ(Globals::MyTapes.size(), 8);
    const struct {
        int row;
        QString files;
    } failed[] = {
        {1, "Ingest failed: the tape in slot 2 was not an LTFS volume"},
        {3, "Ingest failed: the tape of slot 4 could not be loaded"},
        {7, "Ingest failed: The LTFS tool could not mount the volume on "},
    };
    for (const auto &f : failed) {
        SCOPED_TRACE(f.row);
        const Tapes &rec = Globals::MyTapes[f.row];
        EXPECT_EQ(rec.tVolName.toStdString(), QString("Tape in slot %1").arg(f.row + 1).toStdString());
        EXPECT_TRUE(rec.tFileCount.startsWith(f.files)) << rec.tFileCount.toStdString();
        EXPECT_EQ(rec.tDataRestored.toStdString(), "0 KB");
        EXPECT_EQ(rec.tErrors, 1);
        EXPECT_TRUE(rec.tNotRead);
    }
    const int copyRow[] = {0, 2, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Tapes &rec = Globals::MyTapes[copyRow[i]];
        EXPECT_FALSE(rec.tNotRead);
        EXPECT_EQ(rec.tVolName, QString::fromStdString(vols[i].name));
        EXPECT_EQ(rec.tErrors, 0);
        EXPECT_FALSE(rec.tFileCount.isEmpty());
        EXPECT_TRUE(IsRunTime(rec.tTime));
        EXPECT_TRUE(rec.tPerf.endsWith(" MB/sec"));
        EXPECT_EQ(rec.tDataRestored.toStdString(),
                  SizeText(FileBytes(t::LtfsVolumeFiles(Native(volumes), vols[i]))).toStdString());
    }
    // Slot 8 copied nothing: the legend keeps what the copy of slot 7 wrote.
    EXPECT_EQ(w->TotalDataWrittenText().toStdString(),
              ("Total Data Written - " + SizeText(FileBytes(t::LtfsVolumeFiles(Native(volumes), vols.back()))))
                  .toStdString());

    // Each message once, in the order of the slots: the blank tape of slot
    // 2, the empty slot 4, and the volume of slot 8, whose mount fails (the
    // mount's own message, then the run's).
    QStringList titles;
    for (const QString &m : messages)
        titles << m.section('\n', 0, 0);
    EXPECT_EQ(titles.join(" | ").toStdString(),
              "Non LTFS Tape Found | Load Failure | LTFS mount failed | LTFS Mount Failed")
        << messages.join("\n---\n").toStdString();
    EXPECT_EQ(messages.value(0).toStdString(), "Non LTFS Tape Found\nThe tape in slot 2 was not an LTFS volume.");
    EXPECT_TRUE(messages.value(1).startsWith("Load Failure\n\nUnable to load tape from slot 4 into library drive 0\n"))
        << messages.value(1).toStdString();
    EXPECT_TRUE(messages.value(2).contains("-o devname=0\nLTFS11006E Cannot mount the volume from device 0"))
        << messages.value(2).toStdString();
    EXPECT_EQ(messages.value(3).toStdString(),
              "LTFS Mount Failed\nThe LTFS volume of the tape in slot 8 could not be mounted.");
    const QString status = w->taStatusOutput->toPlainText();
    for (const QString &line : {QString("Tape from slot 1 Completed"), QString("Tape from slot 2 not mounted: slot skipped"),
                                QString("Tape from slot 4 not loaded: slot skipped"),
                                QString("Tape from slot 7 Completed"),
                                QString("Tape from slot 8 not mounted: slot skipped")})
        EXPECT_TRUE(status.contains(line)) << line.toStdString() << "\n" << status.toStdString();
    EXPECT_FALSE(status.contains("Tape from slot 2 Completed"));
    // The saved log names the folder each volume was copied into, and none
    // for a slot that copied nothing.
    const QString log = Log();
    const QString realDest = QFileInfo(dest).canonicalFilePath();
    for (const auto &[slot, folder] : {std::pair{1, folders[0]}, {3, folders[1]}, {7, folders[4]}})
        EXPECT_TRUE(log.contains(QString("wRestoreProgress.runLTFSLibRestore: volume of slot %1 copied into %2/%3\n")
                                     .arg(slot)
                                     .arg(realDest, folder)))
            << slot;
    for (const int slot : {2, 4, 8})
        EXPECT_FALSE(log.contains(QString("volume of slot %1 copied into").arg(slot))) << slot;

    // Every tape is back in its own slot, no volume is left mounted, and
    // the extract never overwrote (no -ua).
    const QString listing = QString::fromStdString([&] {
        std::string out;
        t::runProgram({REELARM_BIN, "status"}, &out);
        return out;
    }());
    EXPECT_TRUE(listing.contains("Drive    0: Empty")) << listing.toStdString();
    for (int s = 0; s < 8; ++s) {
        if (s != 3) {
            EXPECT_TRUE(listing.contains(QString("Slot %1: Full : Ready : %2")
                                             .arg(lib->slotAddress(s), 4)
                                             .arg(QString::fromStdString(cfg.slotTapes[s]))))
                << s << "\n" << listing.toStdString();
        }
    }
    EXPECT_EQ(MountedType(hidden + "/LTFSVol"), "");
    EXPECT_EQ(MountedType(home + "/Desktop/Shoot Day 1"), "");
    EXPECT_EQ(MountedType(home + "/Desktop/" + QString::fromStdString(vols[2].name)), "");
    // The folders made for the mounts went with the unmounts.
    EXPECT_TRUE(QDir(home + "/Desktop").isEmpty())
        << QDir(home + "/Desktop").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
    EXPECT_TRUE(QDir(hidden).entryList({"LTFSVol", "dravio-ltfs.*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_TRUE(Log().contains("Unmounting LTFS Volume " + home + "/Desktop/" + QString::fromStdString(vols[2].name)));
    EXPECT_FALSE(Log().contains(" -ua )"));
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
}

// A tape's volume name is the tape's to say: volumes named ".." and "."
// are mounted and copied into folders of their own inside the destination
// ("__" and "_"), never into the folder above it or the Desktop itself.
TEST_F(LtfsCopy, LibraryVolumesNamedLikeDotsStayInTheDestination)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF061", "..", 6}, {"LTF062", ".", 7}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, vols, Native(volumes), Native(work)));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    UseLibrary(1, 2);
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest + "/__")));
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[1]), Native(dest + "/_")));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"_", "__"}));
    for (const QString &above : {tmp.path(), home, home + "/Desktop"})
        EXPECT_FALSE(QFileInfo::exists(above + "/plain.txt")) << above.toStdString();
    EXPECT_TRUE(QDir(home + "/Desktop").isEmpty());
    ASSERT_EQ(Globals::MyTapes.size(), 2);
    EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "..");
    EXPECT_EQ(Globals::MyTapes[1].tVolName.toStdString(), ".");
}

// A QVA and a TAR tape in the slots of an LTFS ingest: each is said to be
// no LTFS volume, once, and goes back to its slot without a wait for
// another tape; the LTFS volume after them is copied.
TEST_F(LtfsCopy, LibraryTapesOfOtherTypes)
{
    const t::LtfsVolume volume{"LTF301", "After Two Others", 31};
    t::TgtConfig cfg = t::LtfsLibraryConfig({volume});
    cfg.slotTapes = {"QVA301", "TAR301", volume.serial};
    cfg.slots = 3;
    if (!Start(cfg))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const std::string others = Native(tmp.filePath("others"));
    ASSERT_TRUE(t::MakeTree(others, {.hostile = false, .files = 3}));
    t::QvaArchiveSpec qva;
    qva.source = others;
    std::string why;
    const auto volumesOfQva = t::makeQvaVolumes(qva, Native(work), &why);
    ASSERT_FALSE(volumesOfQva.empty()) << why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(volumesOfQva), &why)) << why;
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 1, 0, {t::TarArchive{.folder = others}}, Native(work)));
    ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, 2, 0, volume, Native(work)));
    ASSERT_TRUE(t::MakeLtfsVolumeFiles(Native(volumes), volume));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    UseLibrary(1, 3);

    QStringList sheets;   // the please-wait sheets' messages, as they change
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Globals::g_WstandbySheetShowing && (sheets.isEmpty() || sheets.last() != Globals::myStandbySheetMessage))
            sheets << Globals::myStandbySheetMessage;
    });
    watch.start(1);
    // The path line while each message shows: it names no earlier slot.
    QStringList pathAtMessage;
    answer = [&](const Dialogs::MessageDialog &) {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *shown = qobject_cast<wRestoreProgress *>(top))
                pathAtMessage << shown->lCurrentPath->text();
        return Dialogs::Answer::Action;
    };
    QPointer<wRestoreProgress> w = Run();
    watch.stop();
    answer = nullptr;
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(messages.join("\n---\n").toStdString(),
              "Non LTFS Tape Found\nThe tape in slot 1 was not an LTFS volume.\n---\n"
              "Non LTFS Tape Found\nThe tape in slot 2 was not an LTFS volume.");
    ASSERT_EQ(pathAtMessage.size(), 2);
    EXPECT_FALSE(pathAtMessage[1].contains("slot 1")) << pathAtMessage[1].toStdString();
    EXPECT_FALSE(sheets.contains("No LTFS media loaded")) << sheets.join(", ").toStdString();
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest failed for 2 of 3 tapes");
    const QString status = w->taStatusOutput->toPlainText();
    for (const QString &line : {QString("Tape from slot 1 not mounted: slot skipped"),
                                QString("Tape from slot 2 not mounted: slot skipped"),
                                QString("Tape from slot 3 Completed")})
        EXPECT_TRUE(status.contains(line)) << line.toStdString() << "\n" << status.toStdString();
    ASSERT_EQ(Globals::MyTapes.size(), 3);
    for (int s = 1; s <= 2; ++s) {
        EXPECT_EQ(Globals::MyTapes[s - 1].tVolName.toStdString(), QString("Tape in slot %1").arg(s).toStdString());
        EXPECT_EQ(Globals::MyTapes[s - 1].tFileCount.toStdString(),
                  QString("Ingest failed: the tape in slot %1 was not an LTFS volume").arg(s).toStdString());
    }
    EXPECT_EQ(Globals::MyTapes[2].tVolName.toStdString(), "After Two Others");
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), volume), Native(dest + "/After Two Others")));

    std::string listing;
    t::runProgram({REELARM_BIN, "status"}, &listing);
    EXPECT_NE(listing.find("Drive    0: Empty"), std::string::npos) << listing;
    for (int s = 0; s < 3; ++s)
        EXPECT_NE(listing.find(QString("Slot %1: Full : Ready : %2").arg(lib->slotAddress(s), 4)
                                   .arg(QString::fromStdString(cfg.slotTapes[s])).toStdString()),
                  std::string::npos) << listing;
}

// Calls `closed` each time the please-wait sheet hides, while it lives.
class SheetClosed : public QObject {
public:
    explicit SheetClosed(std::function<void()> closed) : closed_(std::move(closed)) { qApp->installEventFilter(this); }
    ~SheetClosed() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Hide && qobject_cast<wStandbySheet *>(o))
            closed_();
        return false;
    }

private:
    std::function<void()> closed_;
};

// Another local user, in processes of its own, against an LTFS ingest run
// as root with that user's HOME or TMPDIR (sudo -E, su without "-").
class LtfsCopyOtherAccount : public LtfsCopy {
protected:
    sudotest::OtherAccount other;
    QString otherHome, rootsOnly;

    void SetUp() override
    {
        LtfsCopy::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(other.Make());
        otherHome = other.user.home;
        // A folder only root may enter, with a file of root's in it.
        rootsOnly = tmp.filePath("root's only");
        ASSERT_TRUE(QDir().mkpath(rootsOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(rootsOnly).constData(), 0700), 0);
        ASSERT_TRUE(t::WriteFile(Native(rootsOnly + "/secret"), "root's secret\n"));
        qputenv("HOME", otherHome.toUtf8());
        qputenv("XDG_CONFIG_HOME", (otherHome + "/.config").toUtf8());
    }
    void TearDown() override
    {
        // What a run left mounted in the other user's home.
        for (const Platform::Mount &m : Platform::MountedFileSystems())
            if (!otherHome.isEmpty() && m.mountPoint.startsWith(otherHome + "/"))
                ::umount2(QFile::encodeName(m.mountPoint).constData(), MNT_DETACH);
        LtfsCopy::TearDown();
    }
    // The other user makes the folder `name` in its home.
    bool OtherMakes(const QString &name) const
    {
        const QByteArray path = QFile::encodeName(otherHome + "/" + name);
        return other.As([&] { return ::mkdir(path.constData(), 0755) == 0; });
    }
    // The library's volumes vols laid out, and the ingest going into the
    // account's folder "ingest", with the archiver where the account may run
    // it wherever the clone lies.
    void LibraryIntoTheAccountsFolder(const std::vector<t::LtfsVolume> &vols)
    {
        ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, vols, Native(volumes), Native(work)));
        ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
        Globals::qvabin = other.Given(QVA_BIN);
        ASSERT_FALSE(Globals::qvabin.isEmpty());
        ASSERT_TRUE(OtherMakes("ingest"));
        dest = otherHome + "/ingest";
        Globals::gRestorePath = dest;
    }
    // The other user makes the link `name` in its home, leading to target.
    bool OtherLinks(const QString &name, const QString &target) const
    {
        const QByteArray path = QFile::encodeName(otherHome + "/" + name), to = QFile::encodeName(target);
        return other.As([&] { return ::symlink(to.constData(), path.constData()) == 0; });
    }
};

// A volume ingested into a folder of the account's, from a standalone drive
// and from each slot of a library (into a folder made for it there): every
// file, folder and link is the account's, byte for byte, and the account
// lists and removes it all.
TEST_F(LtfsCopyOtherAccount, VolumesIngestedIntoTheAccountsFolderAreTheAccounts)
{
    // Without names: mounted hidden, in the test's own temporary folder.
    const std::vector<t::LtfsVolume> vols = {{"LTF041", "", 6}, {"LTF042", "", 7}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_NO_FATAL_FAILURE(LibraryIntoTheAccountsFolder(vols));
    UseLibrary(1, 2);

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest + "/LTFSVol")));
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[1]), Native(dest + "/LTFSVol (slot 2)")));
    QStringList notTheirs = CopyTest::NotOwnedBy(dest, other.uid);
    EXPECT_TRUE(notTheirs.isEmpty()) << notTheirs.join('\n').toStdString();
    QString said;
    EXPECT_EQ(other.ListsAndRemoves(dest, &said), 0) << said.toStdString();
    delete w.data();

    // The tape of slot 1 in the standalone drive, into the folder itself.
    Globals::useLibrary = false;
    ASSERT_TRUE(TapeControl::LibLoad(1, 0, true).Usable);
    Globals::g_EjectStandalone = true;
    w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest)));
    notTheirs = CopyTest::NotOwnedBy(dest, other.uid);
    EXPECT_TRUE(notTheirs.isEmpty()) << notTheirs.join('\n').toStdString();
    EXPECT_EQ(other.ListsAndRemoves(dest, &said), 0) << said.toStdString();
    delete w.data();
}

// The account's ingest folder holds a link with the name of a library
// volume's folder, to a folder only root may enter: nothing of the volume
// is written through it.
TEST_F(LtfsCopyOtherAccount, ALinkAtAVolumesFolderIsNeverWrittenThrough)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF043", "", 6}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_NO_FATAL_FAILURE(LibraryIntoTheAccountsFolder(vols));
    ASSERT_TRUE(OtherLinks("ingest/LTFSVol", rootsOnly));
    UseLibrary(1, 1);

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(QDir(rootsOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"secret"});
    EXPECT_TRUE(QFileInfo(dest + "/LTFSVol").isSymLink());
    delete w.data();
}

// The other user's Desktop holds a link named like the volume, to a folder
// only root may enter: the volume is never mounted there.
TEST_F(LtfsCopyOtherAccount, ALinkAtTheMountPointIsNeverMountedOn)
{
    const t::LtfsVolume v{"LTF021", "Shoot Day 1", 5};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_FALSE(StandaloneTape(v).isEmpty());
    ASSERT_TRUE(OtherMakes("Desktop"));
    ASSERT_TRUE(OtherLinks("Desktop/Shoot Day 1", rootsOnly));
    Globals::gRestorePath = dest;
    Globals::g_EjectStandalone = false;   // a mount would stay to be seen
    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(MountedType(rootsOnly), "");
    EXPECT_EQ(QDir(rootsOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"secret"});
    EXPECT_TRUE(QFileInfo(otherHome + "/Desktop/Shoot Day 1").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dest + "/secret"));
    EXPECT_TRUE(waitFor([&] { return !w || !w->tmUpdateFields->isActive(); }));
    delete w.data();
}

// After the mount check, the other user swaps its Desktop (an atomic
// exchange) for a folder whose entry of the volume's name is a link to a
// folder only root may enter: the copy still reads the volume it checked,
// and nothing of root's folder reaches the ingest folder.
TEST_F(LtfsCopyOtherAccount, ADesktopSwappedAfterTheMountCheckIsNotCopied)
{
    const t::LtfsVolume v{"LTF022", "Shoot Day 2", 6};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const QString files = StandaloneTape(v);
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(OtherMakes("Desktop"));
    ASSERT_TRUE(OtherMakes("decoy"));
    ASSERT_TRUE(OtherLinks("decoy/Shoot Day 2", rootsOnly));
    // The mount's sheet closes once the mount is checked, before the copy.
    bool swapped = false;
    const QByteArray desktop = QFile::encodeName(otherHome + "/Desktop"), decoy = QFile::encodeName(otherHome + "/decoy");
    SheetClosed onClose([&] {
        if (swapped || Globals::myStandbySheetMessage != "Mounting LTFS Volume")
            return;
        swapped = true;
        EXPECT_EQ(MountedType(otherHome + "/Desktop/Shoot Day 2"), "ltfs");
        EXPECT_TRUE(other.As([&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, desktop.constData(), AT_FDCWD, decoy.constData(),
                             RENAME_EXCHANGE) == 0;
        }));
    });
    Globals::gRestorePath = dest;
    Globals::g_EjectStandalone = false;
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_FALSE(QFileInfo::exists(dest + "/secret"));
    EXPECT_TRUE(t::SameTree(Native(files), Native(dest)));
    delete w.data();
}

// A hidden mount with the other user's TMPDIR: nothing is left there that
// the other user may write into (the mount's folder goes with the
// unmount, and it was never open to others).
TEST_F(LtfsCopyOtherAccount, AHiddenMountLeavesNothingOpenInTheTemporaryFolder)
{
    const t::LtfsVolume v{"LTF023", "", 4};
    if (!Start({}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const QString files = StandaloneTape(v);
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(OtherMakes("tmp"));
    qputenv("TMPDIR", (otherHome + "/tmp").toUtf8());
    Globals::gRestorePath = dest;
    Globals::g_EjectStandalone = true;
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(files), Native(dest)));
    delete w.data();
    // The other user tries to put a file in every folder the run left.
    QStringList opened;
    QDirIterator it(otherHome + "/tmp", QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray planted = QFile::encodeName(it.next() + "/planted");
        if (other.As([&] {
                const int fd = ::open(planted.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::close(fd) == 0;
            }))
            opened << it.filePath();
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
}

#endif

// Abort during the copy of slot 1 of 2: the copy stops, its record says
// so, the volume is unmounted and its tape goes back to slot 1; slot 2 is
// never loaded.
TEST_F(LtfsCopy, LibraryAbort)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF101", "Big Reel", 1}, {"LTF102", "Never Loaded", 2}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, i, 0, vols[i], Native(work)));
    // Enough files that the copy is still running when Abort takes effect.
    ASSERT_TRUE(t::MakeTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), {.hostile = false, .files = 5000}));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    ltfs.Set("DRAVIO_LTFS_LOG", tmp.filePath("ltfs.log").toUtf8());
    UseLibrary(1, 2);

    bool pressed = false;
    QTimer abortOnFirstFile;
    QObject::connect(&abortOnFirstFile, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (w && !pressed && !w->stlCurrentFileText.isEmpty()) {
                pressed = true;
                w->pbClose->click();
            }
        }
    });
    abortOnFirstFile.start(1);
    QPointer<wRestoreProgress> w = Run();
    abortOnFirstFile.stop();
    ltfs.Unset("DRAVIO_LTFS_LOG");
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
    EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));
    EXPECT_FALSE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest + "/Big Reel")));
    EXPECT_TRUE(t::ProcessesWithCwdUnder(Native(dest)).empty());
    // The record gives what is on disk, and says that the copy was aborted.
    const CopyTest::OnDisk onDisk = FilesOnDisk(dest + "/Big Reel");
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "Big Reel");
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(),
              QString("%1 (Ingest aborted)").arg(onDisk.files).toStdString());
    EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), Ingest::DataWrittenText(onDisk.bytes).toStdString());
    EXPECT_EQ(w->totalAmountRestored, onDisk.bytes);
    EXPECT_EQ(MountedType(home + "/Desktop/Big Reel"), "");

    QFile mounts(tmp.filePath("ltfs.log"));
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(mounts.readAll()).count('\n'), 1);   // slot 2 never mounted
    std::string listing;
    t::runProgram({REELARM_BIN, "status"}, &listing);
    EXPECT_NE(listing.find("Drive    0: Empty"), std::string::npos) << listing;
    EXPECT_NE(listing.find(QString("Slot %1: Full : Ready : LTF101").arg(lib->slotAddress(0), 4).toStdString()),
              std::string::npos) << listing;
}

// Abort confirmed once the tape of slot 1 of 2 has been copied whole: the
// run ends aborted all the same, since slot 2 is never loaded.
TEST_F(LtfsCopy, LibraryAbortAfterACompletedTapeLeavesTheNextUnread)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF101", "Whole Reel", 1}, {"LTF102", "Never Loaded", 2}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, i, 0, vols[i], Native(work)));
    ASSERT_TRUE(t::MakeTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), {.hostile = false, .files = 5}));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    ltfs.Set("DRAVIO_LTFS_LOG", tmp.filePath("ltfs.log").toUtf8());
    UseLibrary(1, 2);

    bool pressed = false;
    QTimer abortAfterSlot1;
    QObject::connect(&abortAfterSlot1, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (w && !pressed && w->stlCurrentPathText == "Tape from slot 1 Completed") {
                pressed = true;
                w->pbClose->click();
            }
        }
    });
    abortAfterSlot1.start(1);
    QPointer<wRestoreProgress> w = Run();
    abortAfterSlot1.stop();
    ltfs.Unset("DRAVIO_LTFS_LOG");
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
    EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed after"));
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest + "/Whole Reel")));
    QFile mounts(tmp.filePath("ltfs.log"));
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(mounts.readAll()).count('\n'), 1);   // slot 2 never mounted
}

// Abort while the copy of a volume's one file is under way, from a slot of
// the library and from the standalone drive: the archiver's create run has
// listed the file (its progress up to the end) but holds the archive back,
// so nothing reaches the destination.  The total counts what was written,
// not the size of the file under way, and the run ends aborted: the abort
// interrupted the copy, it did not come after it.
TEST_F(LtfsCopy, AnAbortCountsOnlyWhatWasWritten)
{
    const t::LtfsVolume vol{"LTF601", "One Big File", 1};
    if (!Start(t::LtfsLibraryConfig({vol})))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, 0, 0, vol, Native(work)));
    ASSERT_TRUE(t::WriteFile(t::LtfsVolumeFiles(Native(volumes), vol) + "/big.bin", std::string(300000, 'b')));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    UseLibrary(1, 1);
    const QString real = Globals::qvabin;
    for (const bool library : {true, false}) {
        SCOPED_TRACE(library ? "library" : "standalone drive");
        if (!library) {
            // The same tape in the drive, ingested as a standalone drive's.
            Globals::useLibrary = false;
            ASSERT_TRUE(TapeControl::LibLoad(1, 0, true).Usable);
            Globals::g_EjectStandalone = true;
            dest = tmp.filePath("dest standalone");
            ASSERT_TRUE(QDir().mkpath(dest));
            Globals::gRestorePath = dest;
        }
        for (const char *name : {"held", "release"})
            QFile::remove(tmp.filePath(name));
        // The create run notes its process in "held" as it starts to hold.
        Qva("case \"$1\" in -c*)\n"
            "  '" + real + "' \"$@\" > \"$D/archive\"; status=$?\n"
            "  echo $$ > \"$D/held.new\"; mv \"$D/held.new\" \"$D/held\"\n"
            "  until [ -e \"$D/release\" ]; do sleep 0.01; done\n"
            "  cat \"$D/archive\"; exit $status;;\n"
            "esac\nexec '" + real + "' \"$@\"");
        bool pressed = false;
        bool released = false;
        int holder = -1;
        QElapsedTimer sincePressed;
        QTimer abortWhenHeld;
        QObject::connect(&abortWhenHeld, &QTimer::timeout, [&] {
            if (pressed) {
                // The hold is let go once the abort has ended the create
                // run; should it never, after a while, so that the run ends
                // and what it wrote shows.  (Letting it go at the click
                // raced the abort.)
                if (!released && (!t::ProcessAlive(holder) || sincePressed.elapsed() > kWaitForLimitMs / 4)) {
                    released = true;
                    QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
                }
                return;
            }
            QFile held(tmp.filePath("held"));
            if (!held.open(QIODevice::ReadOnly))
                return;
            holder = held.readAll().trimmed().toInt();
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *shown = qobject_cast<wRestoreProgress *>(top);
                    shown && !pressed && holder > 0 && !shown->stlCurrentFileText.isEmpty()) {
                    pressed = true;
                    sincePressed.start();
                    shown->pbClose->click();
                }
        });
        abortWhenHeld.start(2);
        QPointer<wRestoreProgress> w = Run();
        abortWhenHeld.stop();
        Globals::qvabin = real;
        ASSERT_TRUE(w);
        ASSERT_TRUE(pressed);
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
        EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed")) << w->taStatusOutput->Text().toStdString();
        EXPECT_EQ(w->totalAmountRestored, 0);
        EXPECT_EQ(w->TotalDataWrittenText().toStdString(), "Total Data Written - 0 KB");
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), "0 (Ingest aborted)");
        EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), "0 KB");
        EXPECT_EQ(FilesOnDisk(dest).files, 0);
        delete w.data();
    }
}

// Abort while the changer is read for the load of slot 1: the stop reaches
// the load, which moves no tape; and an abort whose unload fails says that
// the tape is still in the drive.  No later slot is loaded.
TEST_F(LtfsCopy, LibraryAbortBeforeTheTapeMovesAndAFailedUnload)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF501", "First Reel", 1}, {"LTF502", "Never Loaded", 2}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, i, 0, vols[i], Native(work)));
        ASSERT_TRUE(t::MakeLtfsVolumeFiles(Native(volumes), vols[i]));
    }
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    UseLibrary(1, 2);
    struct Case {
        const char *what;
        const char *heldCall;   // the changer call held until Abort is confirmed
        bool unloadFails;
        int loads;
        bool leftInDrive;
    } cases[] = {
        {"while the changer is read", "inventory", false, 0, false},
        {"while the tape is loaded, its unload failing", "load", true, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Globals::reelarmbin =
            HoldingChanger(c.heldCall, arm.Path(),
                           c.unloadFails ? QString("case \" $* \" in *' unload '*) exit 1;; esac\n") : QString());
        QPointer<wRestoreProgress> w;
        {
            AbortWhileChangerHolds abort(tmp);
            w = Run();
            ASSERT_TRUE(abort.pressed);
        }
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->abortJob);
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
        EXPECT_EQ(ChangerCalls().count(" load "), c.loads) << ChangerCalls().toStdString();
        const QString stuck = "The tape of slot 1 could not be put back into its slot: it is still in library drive 0.";
        EXPECT_EQ(messages.contains("Tape Left In Drive\n\n" + stuck + "\n"), c.leftInDrive)
            << messages.join("\n---\n").toStdString();
        EXPECT_EQ(w->taStatusOutput->Text().contains(stuck), c.leftInDrive) << w->taStatusOutput->Text().toStdString();
        // The slot's row says that its tape was not read: the run was aborted.
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tVolName.toStdString(), "Tape in slot 1");
        EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), "Ingest aborted");
        EXPECT_EQ(Globals::MyTapes[0].tErrors, 0);
        EXPECT_TRUE(QDir(dest).isEmpty());
        delete w.data();
    }
}

// The changer cannot put the last slot's tape back after its volume was
// copied: the user is told that the tape is still in the drive, as after
// an abort, though the copy itself is complete.
TEST_F(LtfsCopy, ALibraryTapeThatCannotBePutBackIsNamed)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF701", "Stays In", 7}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, vols, Native(volumes), Native(work)));
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    UseLibrary(1, 1);
    ReelArm("case \" $* \" in *' unload '*) exit 1;; esac\nexec " + Platform::ShellQuote(arm.Path()) + " \"$@\"");
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_TRUE(t::SameTree(t::LtfsVolumeFiles(Native(volumes), vols[0]), Native(dest + "/Stays In")));
    EXPECT_EQ(Calls("reelarm").filter(" unload ").size(), 1);
    const QString stuck = "The tape of slot 1 could not be put back into its slot: it is still in library drive 0.";
    EXPECT_EQ(messages.join("\n---\n").toStdString(), ("Tape Left In Drive\n\n" + stuck + "\n").toStdString());
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains("Tape from slot 1 Completed\n")) << status.toStdString();
    EXPECT_TRUE(status.contains(stuck + "\n")) << status.toStdString();
}

// Abort while the tape of slot 1 is being loaded (the changer holds the
// load until Abort has been confirmed): the abort takes effect once the
// load has ended.  Nothing is mounted or copied, the tape goes back to
// slot 1, slot 2 is never loaded, and the run ends aborted with the bar
// where it was.
TEST_F(LtfsCopy, LibraryAbortWhileLoading)
{
    const std::vector<t::LtfsVolume> vols = {{"LTF201", "First Reel", 1}, {"LTF202", "Never Loaded", 2}};
    if (!Start(t::LtfsLibraryConfig(vols)))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(t::WriteLtfsSlotTape(*lib, i, 0, vols[i], Native(work)));
        ASSERT_TRUE(t::MakeLtfsVolumeFiles(Native(volumes), vols[i]));
    }
    ltfs.Set("DRAVIO_LTFS_VOLUMES", volumes.toUtf8());
    ltfs.Set("DRAVIO_LTFS_LOG", tmp.filePath("ltfs.log").toUtf8());
    UseLibrary(1, 2);
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    ReelArm(QString("case \" $* \" in *' load '*)\n"
                    "  if [ ! -e \"$D/held\" ]; then touch \"$D/held\"\n"
                    "    until [ -e \"$D/release\" ]; do sleep 0.01; done; fi;;\n"
                    "esac\nexec %1 \"$@\"")
                .arg(Platform::ShellQuote(arm.Path())));

    bool pressed = false;
    QTimer abortWhileHeld;
    QObject::connect(&abortWhileHeld, &QTimer::timeout, [&] {
        if (pressed || !QFileInfo::exists(tmp.filePath("held")))
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (w && Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "Loading Tape") {
                pressed = true;
                w->pbClose->click();
                EXPECT_TRUE(w->abortJob);
                // The load's sheet is still up, with its own texts again.
                EXPECT_TRUE(Globals::g_WstandbySheetShowing);
                EXPECT_EQ(Globals::myStandbySheetMessage, "Loading Tape");
                QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
            }
        }
    });
    abortWhileHeld.start(2);
    QPointer<wRestoreProgress> w = Run();
    abortWhileHeld.stop();
    ltfs.Unset("DRAVIO_LTFS_LOG");
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
    EXPECT_TRUE(w->taStatusOutput->Text().contains("Tape from slot 1: Ingest aborted by user\n"));
    EXPECT_EQ(w->prFileProgress->value(), 0);
    // Nothing was written, and the window and the summary say so.
    EXPECT_EQ(w->TotalDataWrittenText().toStdString(), "Total Data Written - 0 KB");
    EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 0");
    EXPECT_EQ(sheet.rows.join("\n").toStdString(), "Tape in slot 1 | Ingest aborted | 0 KB |  |  | 0 | 0");
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("ltfs.log")));   // nothing mounted
    EXPECT_TRUE(QDir(dest).isEmpty());
    EXPECT_EQ(Calls("reelarm").filter(" load ").size(), 1);      // slot 2 never loaded
    std::string listing;
    t::runProgram({REELARM_BIN, "status"}, &listing);
    EXPECT_NE(listing.find("Drive    0: Empty"), std::string::npos) << listing;
    for (int s = 0; s < 2; ++s)
        EXPECT_NE(listing.find(QString("Slot %1: Full : Ready : %2").arg(lib->slotAddress(s), 4)
                                   .arg(QString::fromStdString(vols[s].serial)).toStdString()),
                  std::string::npos) << listing;
}

