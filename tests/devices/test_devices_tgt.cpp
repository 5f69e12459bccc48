// Device discovery, tape type detection and the LTFS label, index and mount
// against tgt's virtual tape library: two drives and a changer, driven
// through the real reelcmd and the reelarm, qva and ltfs stand-ins.
#if defined(DEVICES_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include "Fixture.h"
#include "LtfsImage.h"
#include "Required.h"
#include "TgtTools.h"
#include "tape/TapeControl.h"
#include "ui/dialogs/wNameLTFSVol.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <cstdlib>
#include <unistd.h>
#undef slots

using namespace DevTest;

namespace {

using LtfsImage::kFormatTime;
using LtfsImage::kUuid;

QString RunTool(const QString &program, const QStringList &args, int *code = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (code)
        *code = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

// Slots of the test library, from the first.
enum Slot { kTar, kLtfs, kQva, kBlank, kUnnamed, kSlots };

class DevicesTgt : public ::testing::Test, protected dravio::test::TgtTools {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
        AnswerDialogs(Dialogs::Answer::Action);
        Globals::AskVolumeName = [](QWidget *parent) { wNameLTFSVol::Get()->ShowModalWithin(parent); };
        TapeControl::SetQuitHook([this](int code) { quitCode = code; });
        dravio::test::TgtConfig cfg;
        cfg.drives = 2;
        cfg.changer = true;
        cfg.slots = kSlots;
        cfg.importExport = 1;
        cfg.slotTapes = {"TAR001", "LTF001", "QVA001", "BLK001", "LTF002"};
        cfg.vendor = "IBM";
        cfg.product = "ULTRIUM-TD5";
        cfg.revision = "B170";
        DRAVIO_TGT_OR_SKIP(started, cfg);
        Use(std::move(started), tmp.path(), 1);
    }
    void TearDown() override
    {
        for (const QString &mp : mounted)
            QProcess::execute("umount", {"-l", mp});
        wNameLTFSVol::OnShown = nullptr;
        TapeControl::SetQuitHook(nullptr);
        Dialogs::ClearResponders();
        ResetGlobals();
    }

    // An LTFS index partition: VOL1, filemark, label, two filemarks, index, filemark.
    void WriteLtfs(int slot, const QString &serial, const QString &nameElement)
    {
        const QString tag = QString::number(slot);
        Write(slot, {File("vol1." + tag, LtfsImage::Vol1(serial)), "--filemark",
                     File("label." + tag, LtfsImage::Label(kUuid, kFormatTime)), "--filemark", "--filemark",
                     File("index." + tag, LtfsImage::Index(kUuid, nameElement)), "--filemark"});
    }
    // Moves a slot's tape into drive 0 and waits until the drive answers.
    void Load(int slot)
    {
        ASSERT_NO_FATAL_FAILURE(TgtTools::Load(slot));
        for (int i = 0; i < 20 && !TapeControl::Ready("ntape0"); ++i)
            ;
        ASSERT_TRUE(TapeControl::Ready("ntape0"));
    }

    QTemporaryDir tmp;
    int quitCode = -1;
    QStringList mounted;
};

// The start-up's discovery fills the drive and library records with what
// the tools report.
TEST_F(DevicesTgt, Discovery)
{
    Globals::DetectDevices();
    EXPECT_EQ(quitCode, -1);
    ASSERT_EQ(Globals::TapeCount, 2);
    ASSERT_EQ(Globals::MyDrives.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QStringList status =
            RunTool(REELCMD_BIN, {"-v", "-f", QString("ntape%1").arg(i), "status"}).split('\n');
        ASSERT_GE(status.size(), 3);
        const Drives &d = Globals::MyDrives[i];
        EXPECT_EQ(d.Device, QString("ntape%1").arg(i));
        EXPECT_EQ("Vendor = " + d.Vendor, status[0]);
        EXPECT_EQ(d.Model, status[1].section(" = ", 1).trimmed());
        EXPECT_EQ(d.Version, status[2].section(" = ", 1).trimmed());
        EXPECT_TRUE(d.Vendor.startsWith("IBM"));
        EXPECT_EQ(d.Model, "ULTRIUM-TD5");
        EXPECT_EQ(d.Version, "B170");
    }

    EXPECT_EQ(Globals::LibCount, 1);
    ASSERT_EQ(Globals::MyLibraries.size(), 1);
    const QStringList arm = RunTool(REELARM_BIN, {"-vf", "changer0", "status"}).split('\n');
    ASSERT_GE(arm.size(), 2);
    const Libraries &l = Globals::MyLibraries[0];
    EXPECT_EQ(l.Device, "changer0");
    EXPECT_FALSE(l.Vendor.isEmpty());
    EXPECT_EQ(l.Vendor, arm[0].section("Vendor = ", 1).section(", ", 0, 0));
    EXPECT_EQ(l.Model, arm[0].section("Model = ", 1));
    EXPECT_EQ(l.Version, arm[1].section("Revision Level = ", 1));
    EXPECT_EQ(l.SlotCount, kSlots);
    EXPECT_EQ(l.IECount, 1);
    EXPECT_EQ(l.DriveCount, 2);
    EXPECT_EQ(l.SlotOffset, lib->slotAddress(0) - 1);
    EXPECT_EQ(Globals::NumLibDrives, 2);
    EXPECT_EQ(Globals::tapedev, "ntape0");
}

TEST_F(DevicesTgt, TypeDetection)
{
    QDir().mkpath(tmp.filePath("tree"));
    File("tree/a.txt", "hello\n");
    ASSERT_EQ(QProcess::execute("bsdtar", {"-b", "8", "-cf", tmp.filePath("a.tar"), "-C", tmp.filePath("tree"), "."}),
              0);
    Write(kTar, {"--block", "4096", tmp.filePath("a.tar"), "--filemark"});
    WriteLtfs(kLtfs, "LTF001", "<name>Typed</name>");
    Write(kQva, {File("qva.hdr", "QVAHDR1\narchive_id=ARC9\nvolume=1\nbufsize=65536\nEND\n" + QByteArray(200, '\0')),
                 "--filemark"});
    const struct {
        int slot;
        qint64 type;
    } cases[] = {{kTar, 1}, {kLtfs, 2}, {kQva, 0}, {kBlank, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        Load(c.slot);
        Globals::g_ArchiveType = 3;
        Globals::DetermineTapeType();
        EXPECT_EQ(Globals::g_ArchiveType, c.type);
        Unload();
    }
}

// Label and index of an LTFS tape; then mount and unmount through the ltfs
// stand-in, and the name sheet for a volume without a name.
TEST_F(DevicesTgt, LtfsLabelIndexAndMount)
{
    WriteLtfs(kLtfs, "LTF001", "<name>Tgt Volume</name>");
    WriteLtfs(kUnnamed, "LTF002", "");
    Drives drive;
    drive.Device = "ntape0";
    drive.Vendor = "IBM";
    drive.Model = "ULTRIUM-TD5";
    Globals::MyDrives = {drive};
    Load(kLtfs);

    Globals::LTFSVolumeName = "previous";
    Globals::GetVolumeDetails(0);
    EXPECT_FALSE(Globals::CancelOperation);
    EXPECT_EQ(Globals::LTFSVolID, "LTF001");
    EXPECT_EQ(Globals::LTFSVolumeName, "Tgt Volume");
    EXPECT_EQ(Globals::myStandbySheetExplanation, "Examining the tape in the IBM ULTRIUM-TD5");
    // The LTFS label after the first filemark carries the format time and UUID.
    RunTool(REELCMD_BIN, {"-f", "ntape0", "rewind"});
    RunTool(REELCMD_BIN, {"-f", "ntape0", "fsf", "1"});
    const QString label = RunTool(REELCMD_BIN, {"-f", "ntape0", "header"});
    EXPECT_TRUE(label.contains("<formattime>" + kFormatTime + "</formattime>")) << label.toStdString();
    EXPECT_TRUE(label.contains("<volumeuuid>" + kUuid + "</volumeuuid>"));

    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "mounting needs root";
    QTemporaryDir home, volume, tmpdir;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("TMPDIR", tmpdir.path().toUtf8());
    QFile f(volume.filePath("clip.mov"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("frames");
    f.close();
    dravio::test::StandinSettings ltfs;
    Globals::mountltfsbin = ltfs.Link(tmp.path(), "ltfs", LTFS_STANDIN);
    ltfs.Set("DRAVIO_LTFS_VOLUME", volume.path().toUtf8());

    ASSERT_TRUE(Globals::MountVolume(0));
    mounted << Globals::LTFSMountPath;
    EXPECT_EQ(Globals::LTFSMountPath, home.path() + "/Desktop/Tgt Volume");
    EXPECT_TRUE(QFile::exists(Globals::LTFSMountPath + "/clip.mov"));
    const QString df = RunTool("df", {"-P", Globals::LTFSMountPath});
    EXPECT_TRUE(df.section('\n', 1, 1).startsWith("ltfs ")) << df.toStdString();
    TapeControl::UnmountLTFSVolume(nullptr, Globals::LTFSMountPath, "ntape0");
    EXPECT_FALSE(QFile::exists(Globals::LTFSMountPath + "/clip.mov"));
    EXPECT_FALSE(RunTool("df", {"-P", Globals::LTFSMountPath}).section('\n', 1, 1).startsWith("ltfs "));
    Unload();

    // A volume without a name asks for one.
    Load(kUnnamed);
    int asked = 0;
    wNameLTFSVol::OnShown = [&](wNameLTFSVol &s) {
        ++asked;
        s.tfLTFSTempName()->setText("Named Later");
        s.pbApply()->setEnabled(true);
        s.pbApply()->click();
    };
    ASSERT_TRUE(Globals::MountVolume(0));
    mounted << Globals::LTFSMountPath;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Globals::LTFSVolID, "LTF002");
    EXPECT_EQ(Globals::LTFSMountPath, home.path() + "/Desktop/Named Later");
    TapeControl::UnmountLTFSVolume(nullptr, Globals::LTFSMountPath, "ntape0");
    EXPECT_FALSE(QFile::exists(Globals::LTFSMountPath + "/clip.mov"));
    Unload();
    qunsetenv("TMPDIR");
}

// An LTFS ingest of a QVA tape in a drive on its own, its unmount option
// off: the tape is not LTFS, so it is ejected to make way for another.
// tgt's drive takes each eject (the tool ends with 0) but keeps the tape
// loaded, so after a few tries the wait ends, and the message says just
// that: no eject failed.
TEST_F(DevicesTgt, ATapeThatIsNotLtfsAndStaysInTheDriveIsSaidAsItIs)
{
    Write(kQva, {File("qva.hdr", "QVAHDR1\narchive_id=ARC9\nvolume=1\nbufsize=65536\nEND\n" + QByteArray(200, '\0')),
                 "--filemark"});
    Drives drive;
    drive.Device = "ntape0";
    drive.Vendor = "IBM";
    drive.Model = "ULTRIUM-TD5";
    Globals::MyDrives = {drive};
    Load(kQva);
    Globals::useLibrary = false;
    Globals::g_EjectStandalone = false;
    EXPECT_FALSE(Globals::MountVolume(0));
    EXPECT_TRUE(Globals::CancelOperation);
    const QString said = "The tape in ntape0 is not an LTFS volume.  The drive accepted the eject, but the tape is "
                         "still in it.";
    ASSERT_FALSE(Dialogs::Shown().isEmpty());
    EXPECT_EQ(Dialogs::Shown().last().toStdString(), ("Operation Canceled\n\n" + said).toStdString());
    EXPECT_EQ(Globals::LTFSMountProblem.toStdString(), said.toStdString());
    // Each eject was asked for and taken.
    EXPECT_EQ(Log().count("TapeControl.Eject: TapeControl.Eject returned: 0"), 3) << Log().toStdString();
    EXPECT_FALSE(Log().contains("could not be ejected")) << Log().toStdString();
    EXPECT_TRUE(TapeControl::Ready("ntape0"));
    Unload();
}

}  // namespace
#endif
