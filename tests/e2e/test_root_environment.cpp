// Run as root, the application's commands take nothing from the environment
// it was started with.  A folder first on the search path holds a recording
// stand-in for every program of the system's own folders, and BASH_ENV and
// ENV name a recording script: a start of the real executable, QVA, TAR,
// LTFS and disk ingests, the tape information sheet (Identify Tape) and the
// header dump (Export Tape Header) run none of them, and the ingests still
// bring every file byte for byte.
#include "EndToEnd.h"
#include "ui/dialogs/wViewHeader.h"

#include <QLabel>

#include <filesystem>

namespace e2e {
namespace {

class RootEnvironment : public EndToEnd {
protected:
    QString planted, recorded;

    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        planted = tmp.filePath("planted");
        recorded = tmp.filePath("recorded");
        ASSERT_TRUE(QDir().mkpath(planted));
        // One recording script: it notes its name and arguments and then
        // runs the system's program of that name, so that an ingest it
        // stood in for still works and only the record tells.
        const QString recorder = tmp.filePath("recorder");
        ASSERT_TRUE(t::WriteFile(Native(recorder),
                                 "#!/bin/sh\necho \"ran ${0##*/} $*\" >> " + Platform::ShellQuote(recorded).toStdString()
                                     + "\nfor d in /usr/sbin /usr/bin /sbin /bin; do\n"
                                       "    [ -x \"$d/${0##*/}\" ] && exec \"$d/${0##*/}\" \"$@\"\n"
                                       "done\nexit 127\n"));
        ASSERT_TRUE(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(t::WriteFile(Native(tmp.filePath("startup")),
                                 "echo \"sourced by $0\" >> " + Platform::ShellQuote(recorded).toStdString() + "\n"));
        // A link to it for every program name of the system's folders.
        int links = 0;
        for (const char *folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
                const std::filesystem::path link = Native(planted) + "/" + e.path().filename().string();
                if (!std::filesystem::is_symlink(link, ec)) {
                    std::filesystem::create_symlink(Native(recorder), link, ec);
                    links += !ec;
                }
            }
        }
        ASSERT_GT(links, 500);
    }

    // The variables that would steer the commands, for env.
    QProcessEnvironment Hostile(QProcessEnvironment env) const
    {
        env.insert("PATH", planted + ":" + env.value("PATH"));
        env.insert("BASH_ENV", tmp.filePath("startup"));
        env.insert("ENV", tmp.filePath("startup"));
        return env;
    }
    // The same for the application run in this process, until the test ends.
    void BeHostile()
    {
        const QProcessEnvironment hostile = Hostile(QProcessEnvironment::systemEnvironment());
        for (const char *name : {"PATH", "BASH_ENV", "ENV"})
            env->Set(name, hostile.value(name).toUtf8());
    }

    // What the planted programs and the start-up script recorded.
    std::string Recorded() const { return t::ReadFile(Native(recorded)); }

    // A start of the real executable as root, in the test's root, against
    // the test's library; it reports what it found and quits.
    void StartTheRealExecutable()
    {
        QString err;
        EXPECT_EQ(t::InstalledRoot::ProbeStart(Hostile(installed.Environment(QProcessEnvironment::systemEnvironment(),
                                                                             lib->reelDevices(), lib->changerUrl())),
                                               &err),
                  0)
            << err.toStdString();
        EXPECT_TRUE(err.contains("startup: counts tapes 1 libraries 1\n")) << err.toStdString();
        EXPECT_TRUE(err.contains("startup: main window shown\n")) << err.toStdString();
    }

    // Picks the slot range low to high (of two slots) in the slot-range
    // sheet with its arrows, then Start.
    void PickSlots(int low, int high)
    {
        wSelectSlots::OnShown = [low, high](wSelectSlots &s) {
            if (low == 2)
                QTest::mouseClick(s.udaLow1(), Qt::LeftButton, Qt::NoModifier, QPoint(s.udaLow1()->width() / 2, 3));
            if (high == 1)
                QTest::mouseClick(s.udaHigh1(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(s.udaHigh1()->width() / 2, s.udaHigh1()->height() - 3));
            EXPECT_EQ(s.tfLibTessimSlotLow1()->text() + "-" + s.tfLibTessimSlotHigh1()->text(),
                      QString("%1-%2").arg(low, 2, 10, QLatin1Char('0')).arg(high, 2, 10, QLatin1Char('0')));
            Click(s.PushButton1());
        };
    }
};

// The start-up of the real executable; a QVA ingest of slot 1 and a TAR
// ingest of slot 2 of the library.
TEST_F(RootEnvironment, StartAndLibraryIngestsRunNothingOfTheCallers)
{
    DRAVIO_TGT_OR_SKIP(started, Library({"QVA001", "TAR001"}));
    UseTgt(std::move(started));
    const std::string qvaTree = Tree("qva", 1, false);
    t::QvaArchiveSpec spec;
    spec.source = qvaTree;
    spec.stored = "/Volumes/Shoot";
    spec.archiveId = "Shoot";
    spec.label = "Label of Shoot";
    std::string why;
    const auto volumes = t::makeQvaVolumes(spec, Native(work), &why);
    ASSERT_EQ(volumes.size(), 1u) << why;
    ASSERT_TRUE(lib->writeSlotTape(0, 0, t::qvaTapeItems(volumes), &why)) << why;
    const auto archives = t::HostileArchives(Native(tmp.filePath("src/tar")), {20}, 1, 256u << 10);
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 1, 0, archives, Native(work)));
    InstallTools();
    BeHostile();

    StartTheRealExecutable();

    OpenMainWindow();
    ASSERT_TRUE(Globals::useLibrary);
    const QString qvaDest = tmp.filePath("ingest/qva");
    ASSERT_TRUE(QDir().mkpath(qvaDest));
    Type(w->tfDestinationFolder(), qvaDest);
    PickSlots(1, 1);
    QPointer<wRestoreProgress> p = BeginIngest();
    ASSERT_TRUE(p) << AllShown();
    EXPECT_TRUE(EndsWith(p, "All tapes restored"));
    EXPECT_TRUE(t::SameTree(qvaTree, Native(qvaDest + "/Shoot"), {.hardLinks = false}));
    CloseProgress(p);

    // TAR, the tape's blocking factor picked in the TAR settings sheet.
    wTARSettings::OnShown = [&](wTARSettings &s) {
        Choose(s.pmTARBlocksize(), "-b 20 (10K Unix TAR default)");
        Click(s.pbCloseTARSettings());
    };
    Click(w->rbArchiveType(1));
    EXPECT_EQ(Globals::tarBlockSize, "20");
    const QString tarDest = tmp.filePath("ingest/tar");
    ASSERT_TRUE(QDir().mkpath(tarDest));
    ASSERT_TRUE(t::GiveToExtractor(tarDest));
    Type(w->tfDestinationFolder(), tarDest);
    PickSlots(2, 2);
    p = BeginIngest();
    ASSERT_TRUE(p) << AllShown();
    EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
    EXPECT_TRUE(t::SameTree(archives[0].folder + "/" + archives[0].members[0],
                            Native(tarDest) + "/" + archives[0].members[0]));
    CloseProgress(p);

    EXPECT_EQ(Recorded(), "");
}

// A standalone drive holding an LTFS tape: Identify Tape, Export Tape
// Header, an ingest of the tape type Unknown (found to be LTFS), then a
// disk copy.
TEST_F(RootEnvironment, StandaloneSheetsAndIngestsRunNothingOfTheCallers)
{
    DRAVIO_TGT_OR_SKIP(started, Drive());
    UseTgt(std::move(started));
    const t::LtfsVolume volume{"LTF001", "Shoot Day 1", 1};
    const std::string volumes = Native(tmp.filePath("volumes"));
    ASSERT_TRUE(t::WriteLtfsTape(lib->driveUrl(0), volume, Native(work)));
    ASSERT_TRUE(t::MakeLtfsVolumeFiles(volumes, volume));
    const std::string files = t::LtfsVolumeFiles(volumes, volume);
    ltfs.Set("DRAVIO_LTFS_VOLUME", QByteArray::fromStdString(files));
    const QString folder = tmp.filePath("src/disk");
    ASSERT_TRUE(t::MakeTree(Native(folder), {.hostile = false, .hardLinks = false, .files = 30, .seed = 4}));
    InstallTools();
    BeHostile();

    OpenMainWindow();
    ASSERT_FALSE(Globals::useLibrary);
    QStringList identified;
    wViewHeader::OnShown = [&](wViewHeader &s) {
        for (int i = 0; i <= 5; ++i)
            identified << s.lInfo(i)->text();
        s.PushButton1()->click();
    };
    Click(w->pbIdentifyTape());
    wViewHeader::OnShown = nullptr;
    ASSERT_EQ(identified.size(), 6) << AllShown();
    EXPECT_EQ(identified[0], "LTFS Volume Loaded");
    EXPECT_EQ(identified[1], "Shoot Day 1");
    EXPECT_EQ(identified[2], "LTF001");

    Click(w->pbExportHeader());
    EXPECT_EQ(Shown("Header Dump Completed").size(), 1) << AllShown();
    EXPECT_EQ(t::ReadFile(Native(home + "/Desktop/Dravio_Header.bin")).rfind("VOL1LTF001", 0), 0u);

    Click(w->rbArchiveType(3));
    const QString ltfsDest = tmp.filePath("ingest/ltfs");
    ASSERT_TRUE(QDir().mkpath(ltfsDest));
    Type(w->tfDestinationFolder(), ltfsDest);
    QPointer<wRestoreProgress> p = BeginIngest();
    ASSERT_TRUE(p) << AllShown();
    EXPECT_EQ(Globals::g_ArchiveType, 2);
    EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
    EXPECT_TRUE(t::SameTree(files, Native(ltfsDest), {.hardLinks = false}));
    CloseProgress(p);

    Click(w->rbIngestSource(1));
    const QString diskDest = tmp.filePath("ingest/disk");
    ASSERT_TRUE(QDir().mkpath(diskDest));
    ASSERT_TRUE(Drop(w->iwSource(), folder));
    ASSERT_TRUE(Drop(w->iwDest(), diskDest));
    ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));
    p = BeginIngest();
    ASSERT_TRUE(p) << AllShown();
    EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
    EXPECT_TRUE(t::SameTree(Native(folder), Native(diskDest), {.hardLinks = false}));
    CloseProgress(p);

    EXPECT_EQ(Recorded(), "");
}

}  // namespace
}  // namespace e2e
