// The TAR runners end to end: tapes of tgt's virtual drives and library
// read by the real reelcat and extracted by the real bsdtar (as nobody when
// the tests run as root: a tape's contents are never root's), the
// extracted trees compared byte for byte with their sources.  A scripted
// drive (reelcmd and reelcat stand-ins that keep a tape position) covers
// what tgt cannot show: positions other than 0 and a position that cannot
// be read.
#include "IngestFixture.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include "ExtractAs.h"
#include "HostileTar.h"
#include "ProcessCheck.h"
#include "TarTape.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#undef slots

#include <QApplication>

#include <deque>
#include <filesystem>

namespace t = dravio::test;

namespace {

std::string S(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Files named INJECTED… below folder: left by a command that a shell ran
// out of a hostile name.
std::vector<std::string> Injected(const std::string &folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("INJECTED", 0) == 0)
            found.push_back(it->path().string());
    }
    return found;
}

}  // namespace

class TarRunner : public IngestFixture {
protected:
    std::deque<Dialogs::Answer> questions;  // answers to "Ingest Next Archive?", in order
    int asked = 0;
    QString src, work;

    void SetUp() override
    {
        IngestFixture::SetUp();
        Globals::g_ArchiveType = 1;
        Globals::g_Overwrite = true;
        Globals::reelcmdbin = REELCMD_BIN;
        Globals::reelcatbin = REELCAT_BIN;
        Globals::reelarmbin = REELARM_BIN;
        Globals::tarbin = "/usr/bin/bsdtar";
        Globals::tarCommand = TarCommand(256);
        src = tmp.filePath("src");
        work = tmp.filePath("work");
        QDir().mkpath(src);
        QDir().mkpath(work);
        answer = [this](const Dialogs::MessageDialog &d) {
            if (d.Message != "Ingest Next Archive?")
                return Dialogs::Answer::Action;
            ++asked;
            if (questions.empty()) {
                ADD_FAILURE() << "one question more than answers";
                return Dialogs::Answer::Cancel;
            }
            const Dialogs::Answer a = questions.front();
            questions.pop_front();
            return a;
        };
    }

    void TearDown() override
    {
        unsetenv("REEL_DEVICES");
        unsetenv("REEL_CHANGER");
        Globals::g_Overwrite = false;
        IngestFixture::TearDown();
        // Names that are not UTF-8 are beyond QTemporaryDir's own removal.
        std::error_code ec;
        std::filesystem::remove_all(S(tmp.path()), ec);
    }

    // The launch's TAR command for a blocking factor: the reader is given
    // the size of one record in kilobytes.
    static QString TarCommand(int factor)
    {
        return "\"" + Globals::reelcatbin + "\" -b " + QString::number(factor / 2) + "K -f " + Globals::tapedev + " | "
               + t::ExtractorPrefix() + "\"" + Globals::tarbin + "\" -xvf - -b " + QString::number(factor)
               + " --no-same-owner --no-same-permissions ";
    }

    // A fresh destination, set as gRestorePath.
    QString Destination(const QString &name)
    {
        const QString d = tmp.filePath(name);
        EXPECT_TRUE(QDir().mkpath(d));
        EXPECT_TRUE(t::GiveToExtractor(d));
        Globals::gRestorePath = d;
        return d;
    }

    QPointer<wRestoreProgress> Run()
    {
        messages.clear();
        asked = 0;
        return wRestoreProgress::Begin(mainWindow.get());
    }

    int Shown(const QString &message) const
    {
        int n = 0;
        for (const QString &m : messages)
            n += m.startsWith(message + "\n") ? 1 : 0;
        return n;
    }

    QString StatusText(const QPointer<wRestoreProgress> &w) { return w ? w->taStatusOutput->Text() : QString(); }

    // The standalone drive of tgt holding one tape.
    void UseDrive(const t::TgtLibrary &lib)
    {
        setenv("REEL_DEVICES", lib.reelDevices().c_str(), 1);
        Globals::tapedev = "ntape0";
    }

    // tgt's library with one drive, as the application knows it after its scan.
    void UseLibrary(const t::TgtLibrary &lib)
    {
        setenv("REEL_DEVICES", lib.reelDevices().c_str(), 1);
        setenv("REEL_CHANGER", lib.changerUrl().c_str(), 1);
        Globals::tapedev = "ntape0";
        Globals::useLibrary = true;
        KnowOneDriveLibrary();
    }

    static bool SlotHolds(const t::TgtLibrary &lib, int slotIndex, const char *barcode)
    {
        return TapeControl::LibStatus().contains(
            QString("Slot %1: Full : Ready : %2").arg(lib.slotAddress(slotIndex), 4).arg(barcode));
    }
    static bool DriveEmpty() { return TapeControl::LibStatus().contains("Drive    0: Empty"); }
};

// A hostile tape on tgt's drive, ingested by the runner with the launch's
// command: no device node, no special permission bit and nothing of
// another owner is made (as root, bsdtar runs as the folder's owner), and
// the folder keeps its owner and mode; the plain files arrive.
TEST_F(TarRunner, NothingOnATapeBecomesRootsOrSpecial)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    const std::string file = S(work) + "/hostile.tar";
    ASSERT_TRUE(t::WriteFile(file, t::HostileTar(20)));
    ASSERT_TRUE(t::WriteTapeItems(lib->driveUrl(0), {"--block", std::to_string(t::RecordBytes(20)), file, "--filemark"}));
    Globals::tarCommand = TarCommand(20);
    const QString dest = Destination("dest");
    ASSERT_TRUE(QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup));
    struct stat before {};
    ASSERT_EQ(::lstat(S(dest).c_str(), &before), 0);

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(StatusText(w).contains("x plain.txt")) << StatusText(w).toStdString();
    const uid_t extractor = ::geteuid() == 0 ? t::kExtractUid : ::geteuid();
    const auto wrong = t::HostileTarLeftovers(S(dest), extractor, before);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    delete w.data();
}

// One tape of three archives made with blocking factors 20, 128 and 256,
// read with the read size of the largest record, ingested into a hostile
// folder name with each choice of archives; and once with a read size too
// small for the second archive, which is reported as a failed read.
TEST_F(TarRunner, StandaloneTapeOfThreeArchives)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    const auto archives = t::HostileArchives(S(src), {20, 128, 256}, 1, 256u << 10);
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), archives, S(work)));

    using A = Dialogs::Answer;
    struct Mode {
        const char *name;
        qint64 which;
        int factor;
        std::deque<A> answers;
        std::vector<int> extracted;
        const char *end;  // the completion message; nullptr: none
    } modes[] = {
        {"All", 0, 256, {}, {1, 2, 3}, "Ingest Process Complete"},
        {"First Only", 1, 256, {}, {1}, "Ingest Process Complete"},
        {"Ask: Ingest, Skip This One, Ingest, Stop", 2, 256, {A::Action, A::Alternate, A::Action, A::Cancel}, {1, 3},
         "Ingest Process Complete"},
        {"Ask: Stop at once", 2, 256, {A::Cancel}, {}, nullptr},
        {"All, read size of factor 20", 0, 20, {}, {1}, "Ingest Process Failed"},
    };
    int n = 0;
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        const QString dest = Destination(QString("dest %1 $(touch INJECTED-d) `touch INJECTED-b` 'q\" ;").arg(++n));
        Globals::g_RestoreAllArchives = m.which;
        Globals::tarCommand = TarCommand(m.factor);
        questions = m.answers;
        const int expectedQuestions = int(m.answers.size());
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_EQ(asked, expectedQuestions);
        for (int a = 1; a <= 3; ++a) {
            SCOPED_TRACE("archive " + std::to_string(a));
            const std::string member = archives[a - 1].members[0];
            if (std::find(m.extracted.begin(), m.extracted.end(), a) != m.extracted.end()) {
                EXPECT_TRUE(t::SameTree(S(src) + "/" + member, S(dest) + "/" + member));
            } else {
                EXPECT_FALSE(std::filesystem::exists(S(dest) + "/" + member));
            }
        }
        EXPECT_EQ(Shown("Ingest Process Complete") + Shown("Ingest Process Failed"), m.end ? 1 : 0);
        if (m.end) {
            EXPECT_EQ(Shown(m.end), 1);
        }
        EXPECT_EQ(w->pbClose->text(), "Close");
        if (std::string(m.end ? m.end : "") == "Ingest Process Failed") {
            EXPECT_TRUE(messages.last().contains("reelcat ended with exit code")) << messages.last().toStdString();
            EXPECT_TRUE(w->stlCurrentPathText.startsWith("Ingest failed: Reading the tape failed"));
        } else if (m.end) {
            EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest Completed"; }));
            App::DoEvents(20);   // several periods of the run timer
            EXPECT_EQ(w->lIngestStartTime->text(), "00:00:00");
            EXPECT_EQ(w->lIngestRunSeconds->text(), "00:00:00");
            EXPECT_EQ(w->lIngestSpeed->text(), "0 MB/sec");
        } else {
            EXPECT_TRUE(StatusText(w).endsWith("User canceled remaining ingest segments."));
            EXPECT_EQ(StatusText(w).count("Starting TAR restore ..."), 0);
        }
        EXPECT_TRUE(Injected(S(tmp.path())).empty());
        delete w.data();
    }
    EXPECT_TRUE(Log().contains("wRestoreProgress.runTARRestore: end of the recorded data"));
}

// Overwrite on replaces a file that is there already; off keeps it.
TEST_F(TarRunner, OverwriteChoiceIsHonoured)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    ASSERT_TRUE(t::WriteFile(S(src) + "/set/a.txt", "from the tape\n"));
    ASSERT_TRUE(t::WriteFile(S(src) + "/set/b.txt", "also from the tape\n"));
    t::TarArchive a;
    a.folder = S(src);
    a.members = {"set"};
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), {a}, S(work)));
    Globals::tarCommand = TarCommand(20);
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "keep");
        const QString dest = Destination(overwrite ? "replace" : "keep");
        ASSERT_TRUE(t::WriteFile(S(dest) + "/set/a.txt", "already here\n"));
        ASSERT_TRUE(t::GiveToExtractor(dest));
        Globals::g_Overwrite = overwrite;
        QPointer<wRestoreProgress> w = Run();
        EXPECT_EQ(Shown("Ingest Process Complete"), 1);
        EXPECT_EQ(t::ReadFile(S(dest) + "/set/a.txt"), overwrite ? "from the tape\n" : "already here\n");
        EXPECT_EQ(t::ReadFile(S(dest) + "/set/b.txt"), "also from the tape\n");
        delete w.data();
    }
}

// An archive that bsdtar cannot read: "Can't read tar archive", nothing
// reported complete, the run given up, no process of the pipeline left.
TEST_F(TarRunner, StandaloneUnreadableArchive)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    t::TarArchive garbage;
    garbage.unreadable = true;
    garbage.blockingFactor = 20;
    garbage.garbageRecords = 2000;   // reelcat would read on for a while
    auto archives = t::HostileArchives(S(src), {20}, 3, 64u << 10);
    archives.insert(archives.begin(), garbage);
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), archives, S(work)));
    Globals::tarCommand = TarCommand(20);
    const QString dest = Destination("dest");
    // The pipeline is over by the time the message shows.
    std::vector<t::ProcessInfo> left;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Can't read tar archive")
            left = t::ProcessesWithCwdUnder(S(dest));
        return Dialogs::Answer::Action;
    };
    QPointer<wRestoreProgress> w = Run();
    EXPECT_TRUE(t::NoProcessSurvives(left));
    EXPECT_EQ(Shown("Can't read tar archive"), 1);
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    EXPECT_FALSE(std::filesystem::exists(S(dest) + "/archive-1"));
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(WaitGone(w));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
}

// Abort while an archive of 20,000 files is being extracted: the pipeline
// ends, reelcat and bsdtar included, and the window says aborted.
TEST_F(TarRunner, AbortMidArchive)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    t::TreeSpec spec;
    spec.hostile = false;
    spec.files = 20000;
    ASSERT_TRUE(t::MakeTree(S(src) + "/many", spec));
    t::TarArchive a;
    a.folder = S(src);
    a.members = {"many"};
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), {a}, S(work)));
    Globals::tarCommand = TarCommand(20);
    const QString dest = Destination("dest");

    std::vector<t::ProcessInfo> running;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<wRestoreProgress *>(top);
            if (!w || w->stlCurrentFileText.isEmpty() || w->abortJob)
                continue;
            poll.stop();
            for (const t::ProcessInfo &p : t::DescendantsOf(getpid()))
                if (p.command.find("tgtd") == std::string::npos)
                    running.push_back(p);
            w->pbClose->click();
        }
    });
    poll.start(2);
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_FALSE(running.empty());
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(running); }));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
    EXPECT_EQ(w->stlCurrentPathText, "Ingest aborted by user");
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest aborted by user"; }));
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    EXPECT_FALSE(t::SameTree(S(src) + "/many", S(dest) + "/many", {.listed = 0}));
}

// A library slot range: slot 2 is empty and is skipped with a message; the
// tapes of slots 1 and 3 are ingested and each goes back to its own slot.
// Then Stop at the first question puts the tape back as well.
TEST_F(TarRunner, LibrarySlotRange)
{
    t::TgtConfig cfg;
    cfg.changer = true;
    cfg.slots = 3;
    cfg.slotTapes = {"TAR001", "", "TAR003"};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    UseLibrary(*lib);
    const auto first = t::HostileArchives(S(src), {20, 128}, 5, 64u << 10, "first-");
    const auto third = t::HostileArchives(S(src), {256}, 7, 64u << 10, "third-");
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, first, S(work)));
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 2, 0, third, S(work)));
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 3;

    const QString dest = Destination("dest `touch INJECTED-l` $(touch INJECTED-m)");
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    for (const std::string member : {"first-1", "first-2", "third-1"}) {
        SCOPED_TRACE(member);
        EXPECT_TRUE(t::SameTree(S(src) + "/" + member, S(dest) + "/" + member));
    }
    EXPECT_TRUE(StatusText(w).contains("Tape from slot 2 could not be loaded: slot skipped."));
    // Each tape: its archives, then one pass that meets the end of the data.
    EXPECT_EQ(StatusText(w).count("Starting TAR restore ..."), 5);
    EXPECT_EQ(Log().count("wRestoreProgress.runTARLibRestore: end of the recorded data"), 2);
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(SlotHolds(*lib, 2, "TAR003"));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest Completed"; }));
    EXPECT_TRUE(Injected(S(tmp.path())).empty());
    delete w.data();

    Globals::DestHighSlot = 1;
    Globals::g_RestoreAllArchives = 2;
    questions = {Dialogs::Answer::Cancel};
    w = Run();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(StatusText(w).endsWith("User canceled remaining restores."));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
    delete w.data();
}

// An unreadable archive on the first tape of the range: the message, that
// tape back in its slot, the next slot never loaded, nothing complete.
TEST_F(TarRunner, LibraryUnreadableArchive)
{
    t::TgtConfig cfg;
    cfg.changer = true;
    cfg.slots = 2;
    cfg.slotTapes = {"TAR001", "TAR002"};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    UseLibrary(*lib);
    auto first = t::HostileArchives(S(src), {20}, 5, 64u << 10, "first-");
    t::TarArchive garbage;
    garbage.unreadable = true;
    garbage.blockingFactor = 20;
    first.push_back(garbage);
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, first, S(work)));
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 1, 0, t::HostileArchives(S(src), {20}, 9, 0, "second-"), S(work)));
    Globals::tarCommand = TarCommand(20);
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 2;
    const QString dest = Destination("dest");

    QString pathShown;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Can't read tar archive")
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *p = qobject_cast<wRestoreProgress *>(top))
                    pathShown = p->stlCurrentPathText;
        return Dialogs::Answer::Action;
    };
    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(Shown("Can't read tar archive"), 1);
    EXPECT_NE(pathShown, "Ingest Completed");
    EXPECT_TRUE(t::SameTree(S(src) + "/first-1", S(dest) + "/first-1"));
    EXPECT_FALSE(std::filesystem::exists(S(dest) + "/second-1"));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(SlotHolds(*lib, 1, "TAR002"));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_TRUE(WaitGone(w));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
}

// ---- A scripted drive ------------------------------------------------------

// reelcmd and reelcat stand-ins over one tape position (file "pos"): the
// archives end at the blocks listed in "marks" (archive k is arch-<k>.tar);
// reelcat delivers the archive at the position and moves past its
// filemark, or ends with 8 at the end of the data; fsf moves past the next
// filemark.
class TarScriptedDrive : public TarRunner {
protected:
    void SetUp() override
    {
        TarRunner::SetUp();
        ReelCmd("pos=$(cat \"$D/pos\" 2>/dev/null || echo 0)\n"
                "case \"$*\" in\n"
                "  *status*) [ -e \"$D/notape\" ] && exit 2; exit 0 ;;\n"
                "  *rewoff*|*rewind*) echo 0 > \"$D/pos\"; exit 0 ;;\n"
                "  *tell*) [ -e \"$D/notell\" ] && exit 2; echo \"At block $pos\"; exit 0 ;;\n"
                "  *fsf*) next=$(awk -v p=$pos '$1>p{print $1; exit}' \"$D/marks\"); [ -z \"$next\" ] && exit 8\n"
                "         echo $next > \"$D/pos\"; exit 0 ;;\n"
                "esac\nexit 1");
        Globals::reelcatbin = Tool("reelcat", "pos=$(cat \"$D/pos\" 2>/dev/null || echo 0)\n"
                                              "k=$(awk -v p=$pos '$1>p{print NR; exit}' \"$D/marks\")\n"
                                              "[ -z \"$k\" ] && exit 8\n"
                                              "cat \"$D/arch-$k.tar\"\n"
                                              "sed -n \"${k}p\" \"$D/marks\" > \"$D/pos\"\nexit 99");
        Globals::tarCommand = TarCommand(20);
        for (const char *name : {"one", "two", "three"}) {
            ASSERT_TRUE(t::WriteFile(S(src) + "/" + name + "/file.txt", std::string(name) + "\n"));
        }
        int k = 0;
        for (const char *name : {"one", "two", "three"}) {
            ASSERT_EQ(t::runProgram({"bsdtar", "-cf", S(tmp.filePath(QString("arch-%1.tar").arg(++k))), "-C", S(src),
                                     name}),
                      0);
        }
    }
    void Marks(const char *marks)
    {
        ASSERT_TRUE(t::WriteFile(S(tmp.filePath("marks")), marks));
        QFile::remove(tmp.filePath("pos"));
        QFile::remove(tmp.filePath("reelcat.calls"));
        QFile::remove(tmp.filePath("reelcmd.calls"));
    }
    int Count(const QString &tool, const QString &words)
    {
        return int(Calls(tool).filter(words).size());
    }
};

// Skip This One moves past one filemark and the position test measures the
// next move from the skipped archive's start; an archive that moved the
// tape by fewer than 3 blocks is the last, one of exactly 3 is not.
TEST_F(TarScriptedDrive, SkipAndThePositionTest)
{
    using A = Dialogs::Answer;
    struct Case {
        const char *name;
        const char *marks;
        qint64 which;
        std::deque<A> answers;
        std::vector<const char *> extracted;
        int reads;
    } cases[] = {
        {"third archive of 2 blocks", "10\n20\n22\n", 2, {A::Action, A::Alternate, A::Action}, {"one", "three"}, 2},
        {"third archive of 3 blocks", "10\n20\n23\n", 0, {}, {"one", "two", "three"}, 4},
        {"skipped second archive of 2 blocks", "10\n12\n", 2, {A::Action, A::Alternate}, {"one"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Marks(c.marks);
        const QString dest = Destination(QString("dest-%1").arg(c.reads));
        Globals::g_RestoreAllArchives = c.which;
        questions = c.answers;
        QPointer<wRestoreProgress> w = Run();
        EXPECT_EQ(asked, int(c.answers.size()));
        EXPECT_TRUE(questions.empty());
        for (const char *name : {"one", "two", "three"}) {
            const bool wanted = std::any_of(c.extracted.begin(), c.extracted.end(),
                                            [&](const char *e) { return std::string(e) == name; });
            EXPECT_EQ(std::filesystem::exists(S(dest) + "/" + name + "/file.txt"), wanted) << name;
        }
        EXPECT_EQ(int(Calls("reelcat").size()), c.reads);
        EXPECT_EQ(Count("reelcmd", "fsf 1"), c.which == 2 ? 1 : 0);
        EXPECT_EQ(Shown("Ingest Process Complete"), 1);
        delete w.data();
    }
}

// Failures before any archive runs are reported as failures: a position
// that cannot be read (the tape is still ejected when asked), an ingest
// folder that is gone; a library without a drive is not used at all; the
// wait for a tape cancelled gives up without a word.
TEST_F(TarScriptedDrive, FailuresBeforeAnArchive)
{
    Marks("10\n");
    ASSERT_TRUE(t::WriteFile(S(tmp.filePath("notell")), ""));
    Destination("dest");
    Globals::g_EjectStandalone = true;
    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    ASSERT_EQ(Shown("Ingest Process Failed"), 1);
    EXPECT_TRUE(messages.last().contains("The position of the tape in ntape0 could not be read."));
    EXPECT_TRUE(Calls("reelcat").isEmpty());
    EXPECT_EQ(Count("reelcmd", "rewoff"), 1);
    delete w.data();

    QFile::remove(tmp.filePath("notell"));
    Globals::g_EjectStandalone = false;
    Globals::gRestorePath = tmp.filePath("gone");
    w = Run();
    ASSERT_EQ(Shown("Ingest Process Failed"), 1);
    EXPECT_TRUE(messages.last().contains("is not there")) << messages.last().toStdString();
    EXPECT_TRUE(Calls("reelcat").isEmpty());
    delete w.data();

    Destination("dest");
    Globals::useLibrary = true;
    Globals::MyLibraries.clear();
    w = Run();
    EXPECT_EQ(Shown("Unable to ingest from Library"), 1);
    EXPECT_FALSE(Log().contains("TapeControl.LibLoad"));
    EXPECT_TRUE(WaitGone(w));

    Globals::useLibrary = false;
    ASSERT_TRUE(t::WriteFile(S(tmp.filePath("notape")), ""));
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (Globals::g_WstandbySheetShowing)
            wStandbySheet::Get()->CancelButton()->click();
    });
    cancel.start(5);
    w = Run();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(Calls("reelcat").isEmpty());
    EXPECT_FALSE(Calls("reelcmd").filter("status").isEmpty());
    EXPECT_TRUE(WaitGone(w));
}
