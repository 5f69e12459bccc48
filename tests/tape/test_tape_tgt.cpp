// The tape and library control against tgt's virtual tape library: a
// changer with two drives and four slots, driven through the real reelcmd
// and the reelarm and qva stand-ins.
#if defined(TAPE_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include "TapeFixture.h"
#include "TgtTools.h"
#include "core/EasyPrefs.h"
#include "core/Platform.h"
#undef slots

#include <QProcess>
#include <cstdlib>

namespace {
std::string run(const QString &program, const QStringList &args, int *code = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (code)
        *code = p.exitCode();
    return p.readAll().toStdString();
}
}  // namespace

class TgtTest : public TapeFixture, protected dravio::test::TgtTools {
protected:
    void SetUp() override
    {
        TapeFixture::SetUp();
        dravio::test::TgtConfig cfg;
        cfg.drives = 2;
        cfg.changer = true;
        cfg.slots = 4;
        cfg.slotTapes = {"TAPE01", "TAPE02", "TAPE03", ""};
        DRAVIO_TGT_OR_SKIP(started, cfg);
        Use(std::move(started), tmp.path());
        unsetenv("REELARM_STATUS_FAIL");
        unsetenv("REELARM_MAGAZINE");
        Globals::MyDrives = {Drive("ntape0"), Drive("ntape1")};
        Globals::TapeCount = 2;
        Globals::LibCount = 1;
        Globals::MyLibraries = {Library(0, 0)};
        EasyPrefs::prefFile = tmp.filePath("prefs");
        EasyPrefs::prefNames.clear();
        EasyPrefs::prefItems.clear();
    }
    std::string arm(const QStringList &args, int *code = nullptr) { return run(REELARM_BIN, args, code); }
};

TEST_F(TgtTest, ChangerToolListsTheLibrary)
{
    int code = -1;
    const std::string display = arm({"display"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(display.find("changer0"), std::string::npos) << display;

    const std::string verbose = arm({"-vf", "changer0", "status"}, &code);
    EXPECT_EQ(code, 0) << verbose;
    EXPECT_NE(verbose.find("Vendor = "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Revision Level = "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Drives: 2 ("), std::string::npos) << verbose;
    const QString status = QString::fromStdString(arm({"status"}, &code));
    EXPECT_TRUE(status.contains(QString("Tape Slots: 4 (%1 - %2)").arg(lib->slotAddress(0)).arg(lib->slotAddress(3))))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QString("   Slot %1: Full : Ready : TAPE01").arg(lib->slotAddress(0), 4)))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QString("   Slot %1: Empty").arg(lib->slotAddress(3), 4))) << status.toStdString();
    EXPECT_TRUE(status.contains("  Drive    0: Empty")) << status.toStdString();

    setenv("REELARM_STATUS_FAIL", "2", 1);
    arm({"status"}, &code);
    EXPECT_EQ(code, 2);
    unsetenv("REELARM_STATUS_FAIL");
    setenv("REELARM_MAGAZINE", "1", 1);
    EXPECT_NE(arm({"status"}, &code).find("Device Not Ready, Medium magazine removed"), std::string::npos);
    EXPECT_NE(code, 0);
    unsetenv("REELARM_MAGAZINE");

    // A load that the changer refuses (the slot is empty) fails.
    arm({"-f", "changer0", "load", QString::number(lib->slotAddress(3)), "0"}, &code);
    EXPECT_NE(code, 0);
}

TEST_F(TgtTest, ScanLoadReadUnloadAndMapDrives)
{
    const QString status = TapeControl::LibStatus();
    EXPECT_TRUE(status.startsWith("Vendor = ")) << status.toStdString();
    EXPECT_TRUE(status.contains("Drives: 2 (")) << status.toStdString();
    ASSERT_TRUE(TapeControl::LibScan());
    EXPECT_TRUE(quits.empty());
    EXPECT_EQ(Globals::NumLibDrives, 2);
    EXPECT_EQ(Globals::MyLibraries[0].SlotCount, 4);
    EXPECT_EQ(Globals::MyLibraries[0].SlotOffset, lib->slotAddress(0) - 1);

    EXPECT_TRUE(TapeControl::CheckDestination(1, 3));
    EXPECT_FALSE(TapeControl::CheckDestination(2, 4));
    Globals::CancelOperation = false;

    // The hardware scan maps both library drives to their tape devices.
    TapeControl::LibIdentifyDrives();
    EXPECT_TRUE(quits.empty());
    ASSERT_EQ(Globals::MyLibraries[0].Drives.size(), 2);
    const QString dev0 = Globals::MyLibraries[0].Drives[0].Device;
    const QString dev1 = Globals::MyLibraries[0].Drives[1].Device;
    EXPECT_TRUE((dev0 == "ntape0" && dev1 == "ntape1") || (dev0 == "ntape1" && dev1 == "ntape0")) << dev0.toStdString();
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive0", ""), dev0);
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive1", ""), dev1);
    EXPECT_FALSE(TapeControl::Ready(dev0));
    EXPECT_TRUE(TapeControl::CheckDestination(1, 3));

    // Load slot 2 into drive 0: the drive becomes ready through reelcmd.
    ASSERT_TRUE(TapeControl::LibLoad(2, 0, true).Usable);
    EXPECT_TRUE(TapeControl::Ready(dev0));
    EXPECT_TRUE(TapeControl::CheckDestination(1, 3));  // slot 2's tape is in a drive
    const QString drives = QString::fromStdString(arm({"status"}));
    EXPECT_TRUE(drives.contains(QString("  Drive    0: Full : Tape ID TAPE02 From Slot %1").arg(lib->slotAddress(1))))
        << drives.toStdString();

    // Write an archive header, then read its details back.
    const QString header = tmp.filePath("header");
    {
        QFile f(header);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("QVAHDR1\narchive_id=ARC-7\nvolume=3\nlabel=Rushes\ncreated=2026-12-01\nbufsize=65536\nEND\n");
    }
    int code = -1;
    const std::string out = run(QString::fromStdString(dravio::test::supportBinDir() + "/tapewrite"),
                                {"-f", dev0, "--rewind", header, "--filemark", "--rewind"}, &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(TapeControl::Rewind(dev0, true));
    EXPECT_EQ(TapeControl::Tell(dev0), "0");
    ASSERT_TRUE(TapeControl::GetArchiveDetails(nullptr, dev0, true));
    EXPECT_EQ(Globals::curID, "ARC-7");
    EXPECT_EQ(Globals::curVol, 3);
    EXPECT_EQ(Globals::curLabel, "Rushes");
    EXPECT_EQ(Globals::curBufSize, "65536");

    // Loading the same slot again only rewinds.
    QFile::remove(tmp.filePath("reelarm.calls"));
    EXPECT_TRUE(TapeControl::LibLoad(2, 0, true).Usable);
    EXPECT_TRUE(Log().contains("Requested tape from slot 2 already loaded into library drive 0"));

    ASSERT_TRUE(TapeControl::LibUnload(0, 2, true));
    EXPECT_FALSE(TapeControl::Ready(dev0));
    const QString after = QString::fromStdString(arm({"inventory"}));
    EXPECT_TRUE(after.contains(QString("   Slot %1: Full : Ready : TAPE02").arg(lib->slotAddress(1), 4)))
        << after.toStdString();

    // The tape order scan over slots 1 to 3: only slot 2 holds an archive.
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 3;
    ASSERT_TRUE(TapeControl::LibGetSlotOrder(nullptr));
    EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder),
              QStringList({"Unable to read QVA header", "ARC-7.3|2", "Unable to read QVA header"}));
    EXPECT_EQ(messages.last(), "Tapes in specfied slots are:\n\nUnable to read QVA header\nARC-7.3|2\n"
                               "Unable to read QVA header\n\n");
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(TapeControl::CheckDestination(1, 3));
    EXPECT_TRUE(quits.empty());
}

TEST_F(TgtTest, StatusFailureDuringAnIngestFailsTheUnload)
{
    ASSERT_TRUE(TapeControl::LibScan());
    Globals::MyLibraries[0].Drives.clear();
    ASSERT_TRUE(TapeControl::LibLoad(1, 0, true).Usable);
    armSettings.Set("REELARM_MAGAZINE", "1");
    EXPECT_FALSE(TapeControl::LibUnload(0, 1, true));
    armSettings.Unset("REELARM_MAGAZINE");
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(messages.last().contains("magazine as not properly inserted"));
}
// The drive never becomes ready (a reelcmd whose status always answers "not
// ready", everything else real): each tape goes back to its slot before the
// next is loaded, and the scan, which could read nothing, answers False.
TEST_F(TgtTest, TapeOrderScanLeavesNoTapeInADriveThatNeverBecomesReady)
{
    ASSERT_TRUE(TapeControl::LibScan());
    Globals::MyLibraries[0].Drives = {Drive("ntape0"), Drive("ntape1")};
    Globals::reelcmdbin = Tool("reelcmd", QString("case \"$*\" in *status) exit 2;; esac\nexec %1 \"$@\"").arg(Platform::ShellQuote(REELCMD_BIN)));
    qputenv("DRAVIO_TIME_LOAD_READY_LIMIT", "300");
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 3;
    Globals::CurrentLoadOrder = {LoadOrderEntry::Default(9)};
    EXPECT_FALSE(TapeControl::LibGetSlotOrder(nullptr));
    qunsetenv("DRAVIO_TIME_LOAD_READY_LIMIT");
    EXPECT_EQ(LoadOrderTexts(Globals::CurrentLoadOrder), QStringList({"Default Order|9"}));
    for (const QString &m : messages)
        EXPECT_FALSE(m.startsWith("Load Failure")) << m.toStdString();
    const QString inventory = QString::fromStdString(arm({"inventory"}));
    EXPECT_TRUE(inventory.contains("  Drive    0: Empty")) << inventory.toStdString();
    EXPECT_TRUE(inventory.contains("  Drive    1: Empty")) << inventory.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(inventory.contains(QString("   Slot %1: Full").arg(lib->slotAddress(i), 4))) << inventory.toStdString();
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(quits.empty());
}

// A library drive mapped to no device gets no tape; one that holds a tape
// is emptied all the same.
TEST_F(TgtTest, UnmappedDriveIsNotLoadedButEmptied)
{
    ASSERT_TRUE(TapeControl::LibScan());
    Globals::MyLibraries[0].Drives = {Drive(""), Drive("ntape0")};
    const TapeControl::LoadResult r = TapeControl::LibLoad(1, 0, true);
    EXPECT_FALSE(r.InDrive);
    EXPECT_FALSE(r.Usable);
    QString inventory = QString::fromStdString(arm({"inventory"}));
    EXPECT_TRUE(inventory.contains("  Drive    0: Empty")) << inventory.toStdString();
    EXPECT_TRUE(inventory.contains(QString("   Slot %1: Full").arg(lib->slotAddress(0), 4))) << inventory.toStdString();

    std::string error;
    ASSERT_TRUE(lib->loadSlot(0, 0, &error)) << error;
    EXPECT_TRUE(TapeControl::LibUnload(0, 1, true));
    inventory = QString::fromStdString(arm({"inventory"}));
    EXPECT_TRUE(inventory.contains("  Drive    0: Empty")) << inventory.toStdString();
    EXPECT_TRUE(inventory.contains(QString("   Slot %1: Full").arg(lib->slotAddress(0), 4))) << inventory.toStdString();
    EXPECT_TRUE(Log().contains("not waiting for it to let go of the tape"));
}
#endif
