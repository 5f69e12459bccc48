// TAR ingests, end to end, through the real reelcat and the real bsdtar
// (as the destination's owner, an ordinary user):
// - from the library: the user chooses TAR, picks the blocking factor of
//   the tape's largest records in the TAR settings sheet, types the
//   destination, clicks Begin Ingest and starts the slot range as offered;
//   every archive of the tape lands in the destination;
// - from a standalone drive: the user leaves the tape type at Unknown; the
//   tape is found to hold TAR, and with no TAR settings ever confirmed the
//   ingest reads with the TAR default blocking factor, 20.
#include "EndToEnd.h"

#include <QLabel>

namespace e2e {
namespace {

class TarEndToEnd : public EndToEnd {
protected:
    // Each archive's tree is <src>/archive-<n>, extracted as <dest>/archive-<n>.
    void ExpectExtracted(const std::vector<t::TarArchive> &archives, const QString &dest)
    {
        for (const t::TarArchive &a : archives)
            EXPECT_TRUE(t::SameTree(a.folder + "/" + a.members[0], Native(dest) + "/" + a.members[0]))
                << a.members[0];
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                  qsizetype(archives.size()));
    }
};

TEST_F(TarEndToEnd, LibraryWithTheFactorChosenInTheSettingsSheet)
{
    DRAVIO_TGT_OR_SKIP(started, Library({"TAR001"}));
    UseTgt(std::move(started));
    const auto archives = t::HostileArchives(Native(tmp.filePath("src")), {20, 128}, 1, 256u << 10);
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, archives, Native(work)));

    OpenMainWindow();
    EXPECT_TRUE(Globals::useLibrary);
    QStringList offered;
    wTARSettings::OnShown = [&](wTARSettings &s) {
        QComboBox *factors = s.pmTARBlocksize();
        for (int i = 0; i < factors->count(); ++i)
            offered << factors->itemText(i);
        Choose(factors, "-b 128 (64K)");
        EXPECT_EQ(s.tfCustomBlockSize()->text(), "128");
        Click(s.pbCloseTARSettings());
    };
    Click(w->rbArchiveType(1));
    EXPECT_TRUE(offered.contains("-b 128 (64K)")) << offered.join(", ").toStdString();
    EXPECT_EQ(Globals::tarBlockSize, "128");
    const QString dest = tmp.filePath("ingest/TAR $(touch INJECTED-5) 'd'");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_TRUE(t::GiveToExtractor(dest));
    Type(w->tfDestinationFolder(), dest);

    QString range;
    wSelectSlots::OnShown = [&](wSelectSlots &s) {
        range = s.tfLibTessimSlotLow1()->text() + "-" + s.tfLibTessimSlotHigh1()->text();
        Click(s.PushButton1());
    };
    QPointer<wRestoreProgress> p = BeginIngest();
    EXPECT_EQ(range, "01-01");
    ASSERT_TRUE(p);
    EXPECT_TRUE(EndsWith(p, "Ingest Completed"));
    EXPECT_TRUE(messages.isEmpty()) << AllShown();
    ExpectExtracted(archives, dest);
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
    CloseProgress(p);
}

TEST_F(TarEndToEnd, StandaloneOfUnknownTypeFoundToBeTar)
{
    DRAVIO_TGT_OR_SKIP(started, Drive());
    UseTgt(std::move(started));
    // Records of 4 KiB: the type probe reads the tape's first 4 KiB, and
    // tgt delivers nothing of a longer record.
    const auto archives = t::HostileArchives(Native(tmp.filePath("src")), {8}, 2, 256u << 10);
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), archives, Native(work)));

    OpenMainWindow();
    ASSERT_EQ(w->pmSourceDrive()->count(), 1);
    EXPECT_TRUE(w->pmSourceDrive()->currentText().startsWith("ntape0: HP Ultrium 5-SCSI"))
        << w->pmSourceDrive()->currentText().toStdString();
    Click(w->rbArchiveType(3));
    const QString dest = tmp.filePath("ingest");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_TRUE(t::GiveToExtractor(dest));
    Type(w->tfDestinationFolder(), dest);

    QPointer<wRestoreProgress> p = BeginIngest();
    EXPECT_EQ(Globals::g_ArchiveType, 1);
    ASSERT_TRUE(p) << AllShown();
    EXPECT_TRUE(Globals::tarCommand.contains(" -b 10K -f 'ntape0' | " + t::ExtractorPrefix()
                                             + "'/usr/bin/bsdtar' -xvf - -b 20 --no-same-owner --no-same-permissions "))
        << Globals::tarCommand.toStdString();
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << AllShown();
    ExpectExtracted(archives, dest);
    CloseProgress(p);
}

}  // namespace
}  // namespace e2e
