// The TAR runners end to end: tapes of tgt's virtual drives and library
// read by the real reelcat and extracted by the real bsdtar (as nobody when
// the tests run as root: a tape's contents are never root's), the
// extracted trees compared byte for byte with their sources.  A scripted
// drive (reelcmd and reelcat stand-ins that keep a tape position) covers
// what tgt cannot show: positions other than 0 and a position that cannot
// be read.
#include "TarRunFixture.h"

#include "HostileTar.h"
#include "LoopVolume.h"
#include "Required.h"

#include "ingest/StatusArea.h"

#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>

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
        // No abort came: the end says nothing of one.
        EXPECT_FALSE(StatusText(w).contains("Abort was confirmed")) << StatusText(w).toStdString();
        EXPECT_TRUE(Injected(S(tmp.path())).empty());
        delete w.data();
    }
    EXPECT_TRUE(Log().contains("wRestoreProgress.runTARRestore: end of the recorded data"));
    // A drive's run logs each archive's command; a library's does not.
    EXPECT_TRUE(Log().contains("wRestoreProgress.runTARRestore: Starting TAR restore ...\n"));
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
        ASSERT_TRUE(WaitPastBirths(dest));
        Globals::g_Overwrite = overwrite;
        QPointer<wRestoreProgress> w = Run();
        EXPECT_EQ(Shown("Ingest Process Complete"), 1);
        EXPECT_EQ(t::ReadFile(S(dest) + "/set/a.txt"), overwrite ? "from the tape\n" : "already here\n");
        EXPECT_EQ(t::ReadFile(S(dest) + "/set/b.txt"), "also from the tape\n");
        const char *note = "1 file already in the ingest folder was kept, not replaced from the tape.";
        EXPECT_EQ(StatusText(w).contains(note), !overwrite);
        EXPECT_EQ(messages.join("\n").contains(note), !overwrite);
        EXPECT_TRUE(waitFor([&] {
            return w->lCurrentPath->text() == (overwrite ? "Ingest Completed" : "Ingest Completed (1 existing file kept)");
        })) << w->lCurrentPath->text().toStdString();
        delete w.data();
    }
}

// With Overwrite off the TAR program lists a file it kept exactly like one
// it wrote.  A hostile tree is ingested into an empty folder (nothing
// kept), one of its files is then cut short as an aborted run would leave
// it, and the tape is ingested again: every file is kept, the cut one too,
// and the end says how many (symbolic links are made anew).
TEST_F(TarRunner, FilesKeptWithOverwriteOffAreCounted)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    t::TreeSpec spec;
    spec.bigBytes = 100000;
    ASSERT_TRUE(t::MakeTree(S(src) + "/tree", spec));
    int entries = 0;   // the files of the archive, hard links included
    for (const auto &e : std::filesystem::recursive_directory_iterator(S(src) + "/tree"))
        entries += std::filesystem::is_regular_file(e.symlink_status()) ? 1 : 0;
    ASSERT_GT(entries, 10);
    t::TarArchive a;
    a.folder = S(src);
    a.members = {"tree"};
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), {a}, S(work)));
    Globals::tarCommand = TarCommand(20);
    Globals::g_Overwrite = false;
    const QString dest = Destination("dest 'k' $(touch INJECTED-k)");

    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(Shown("Ingest Process Complete"), 1);
    EXPECT_TRUE(t::SameTree(S(src) + "/tree", S(dest) + "/tree"));
    EXPECT_FALSE(StatusText(w).contains("kept, not replaced")) << StatusText(w).toStdString();
    delete w.data();

    std::string big;
    for (const auto &e : std::filesystem::recursive_directory_iterator(S(dest) + "/tree"))
        if (std::filesystem::is_regular_file(e.symlink_status()) && e.file_size() == spec.bigBytes)
            big = e.path().string();
    ASSERT_FALSE(big.empty());
    std::filesystem::resize_file(big, 1000);
    ASSERT_TRUE(WaitPastBirths(dest));
    w = Run();
    const QString note = QString("%1 files already in the ingest folder were kept, not replaced from the tape.").arg(entries);
    EXPECT_TRUE(StatusText(w).contains(note)) << StatusText(w).toStdString();
    ASSERT_EQ(Shown("Ingest Process Complete"), 1);
    EXPECT_TRUE(messages.last().endsWith("\n\n" + note)) << messages.last().toStdString();
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == QString("Ingest Completed (%1 existing files kept)").arg(entries); }))
        << w->lCurrentPath->text().toStdString();
    EXPECT_EQ(std::filesystem::file_size(big), 1000u);
    EXPECT_TRUE(Injected(S(tmp.path())).empty());
}

// Entries named like the TAR program's messages are entries: all 3,000
// files behind them are extracted.
TEST_F(TarRunner, EntriesNamedLikeMessagesAreExtracted)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    ASSERT_TRUE(t::WriteFile(S(src) + "/Unrecognized archive format", "a file\n"));
    ASSERT_TRUE(t::WriteFile(S(src) + "/bsdtar: Damaged tar archive", "another\n"));
    t::TreeSpec spec;
    spec.hostile = false;
    spec.files = 3000;
    ASSERT_TRUE(t::MakeTree(S(src) + "/many", spec));
    t::TarArchive a;
    a.folder = S(src);
    a.members = {"Unrecognized archive format", "bsdtar: Damaged tar archive", "many"};
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), {a}, S(work)));
    Globals::tarCommand = TarCommand(20);
    const QString dest = Destination("dest");

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Can't read tar archive"), 0);
    EXPECT_EQ(Shown("Ingest Process Complete"), 1);
    for (const char *file : {"Unrecognized archive format", "bsdtar: Damaged tar archive"})
        EXPECT_EQ(t::ReadFile(S(dest) + "/" + file), t::ReadFile(S(src) + "/" + file)) << file;
    EXPECT_TRUE(t::SameTree(S(src) + "/many", S(dest) + "/many"));
}

// A tape with nothing recorded on it holds no archive: the run says so.
// One whose only archive runs to the end of the recorded data, with no
// filemark after it, holds that archive: it is ingested whole, and complete.
TEST_F(TarRunner, BlankTapeHoldsNoArchive)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    Globals::tarCommand = TarCommand(20);
    Destination("dest");
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    ASSERT_EQ(Shown("Ingest Process Failed"), 1);
    EXPECT_TRUE(messages.last().contains("No TAR archive was found on the tape in ntape0: it holds no recorded data."))
        << messages.last().toStdString();
    delete w.data();

    const auto archives = t::HostileArchives(S(src), {20}, 2, 64u << 10);
    std::vector<std::string> items;
    ASSERT_TRUE(t::TarTapeItems(archives, S(work), &items));
    ASSERT_EQ(items.back(), "--filemark");
    items.pop_back();
    ASSERT_TRUE(t::WriteTapeItems(lib->driveUrl(0), items));
    const QString dest = Destination("dest without filemark");
    w = Run();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Ingest Process Failed"), 0) << messages.join("\n---\n").toStdString();
    ASSERT_EQ(Shown("Ingest Process Complete"), 1);
    const std::string member = archives[0].members[0];
    EXPECT_TRUE(t::SameTree(S(src) + "/" + member, S(dest) + "/" + member));
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest Completed"; }))
        << w->lCurrentPath->text().toStdString();
}

// Texts that begin with "-" stay what they are: the content text is a
// pattern, not an option of the TAR program, and a destination folder named
// "-P" is that folder.  A relative destination, which no launch leaves (it
// makes the path absolute), runs nothing.
TEST_F(TarRunner, NamesThatLookLikeOptions)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    const QString elsewhere = tmp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const std::string dashed = "-C" + S(elsewhere);   // a member named like "-C<folder>"
    ASSERT_TRUE(t::WriteFile(S(src) + "/payload/f.txt", "in the dashed folder\n"));
    ASSERT_TRUE(t::WriteFile(S(src) + "/other.txt", "beside it\n"));
    const std::string file = S(work) + "/dashed.tar";
    ASSERT_EQ(t::runProgram({"bsdtar", "-b", "20", "-cf", file, "-C", S(src), "-s", ",^payload," + dashed + ",",
                             "payload", "other.txt"}),
              0);
    std::string listing;
    ASSERT_EQ(t::runProgram({"bsdtar", "-tf", file}, &listing), 0);
    ASSERT_NE(listing.find(dashed + "/f.txt\n"), std::string::npos) << listing;
    ASSERT_TRUE(t::WriteTapeItems(lib->driveUrl(0), {"--block", std::to_string(t::RecordBytes(20)), file, "--filemark"}));

    // The content text "-C<folder>" as the launch adds it: quoted, after the options.
    Globals::tarCommand = TarCommand(20) + " " + Platform::ShellQuote(QString::fromStdString(dashed));
    QString dest = Destination("dest");
    QPointer<wRestoreProgress> w = Run();
    EXPECT_EQ(Shown("Ingest Process Complete"), 1) << StatusText(w).toStdString();
    EXPECT_EQ(t::ReadFile(S(dest) + "/" + dashed + "/f.txt"), "in the dashed folder\n");
    EXPECT_FALSE(QFile::exists(dest + "/other.txt"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    delete w.data();

    // The destination "-P", relative to the application's folder.
    const QString home = tmp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("-P")));
    ASSERT_TRUE(t::GiveToExtractor(tmp.filePath("-P")));
    const QString savedHome = qEnvironmentVariable("HOME");
    const QString savedCwd = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home));
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    Globals::tarCommand = TarCommand(20);
    Globals::gRestorePath = "-P";
    w = Run();
    EXPECT_EQ(Shown("Unable to use the ingest folder"), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(WaitGone(w));
    EXPECT_TRUE(QDir(tmp.filePath("-P")).isEmpty());
    Globals::gRestorePath = tmp.filePath("-P");
    w = Run();
    QDir::setCurrent(savedCwd);
    qputenv("HOME", QFile::encodeName(savedHome));
    EXPECT_EQ(Shown("Ingest Process Complete"), 1) << messages.join("\n---\n").toStdString();
    EXPECT_EQ(t::ReadFile(S(tmp.filePath("-P/other.txt"))), "beside it\n");
    EXPECT_TRUE(QDir(home).isEmpty());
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

// An archive damaged after its first file: the ingest stops at the TAR
// program's first word of the damage and reads nothing after it, though
// the program would search on; the file before it stays, byte for byte.
TEST_F(TarRunner, StandaloneDamagedArchive)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    ASSERT_TRUE(t::WriteFile(S(src) + "/first", std::string(30000, 'f')));
    for (const char *name : {"second", "third"})
        ASSERT_TRUE(t::WriteFile(S(src) + "/" + name, std::string(5000, name[0])));
    t::TarArchive damaged;
    damaged.folder = S(src);
    damaged.members = {"first", "second", "third"};
    damaged.damaged = true;
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), {damaged}, S(work)));
    Globals::tarCommand = TarCommand(20);
    const QString dest = Destination("dest");
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_EQ(Shown("Can't read tar archive"), 1);
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    EXPECT_EQ(t::ReadFile(S(dest) + "/first"), t::ReadFile(S(src) + "/first"));
    const QString status = StatusText(w);
    EXPECT_EQ(status.count("Damaged tar archive"), 1) << status.toStdString();
    EXPECT_FALSE(status.contains("Retrying")) << status.toStdString();
    EXPECT_TRUE(WaitGone(w));
}

// Abort while an archive of 20,000 files is being extracted: the pipeline
// ends, reelcat and bsdtar included, and the window says aborted.
TEST_F(TarRunner, AbortMidArchive)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    const QString dest = OneArchiveOfManyFiles(*lib);
    ASSERT_FALSE(HasFailure());

    std::vector<t::ProcessInfo> running;
    QTimer poll;
    AbortOnceExtracting(poll, [&] {
        for (const t::ProcessInfo &p : t::DescendantsOf(getpid()))
            if (p.command.find("tgtd") == std::string::npos)
                running.push_back(p);
    });
    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_FALSE(running.empty());
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(running); }));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
    EXPECT_EQ(w->stlCurrentPathText, "Ingest aborted by user");
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest aborted by user"; }));
    // The abort alone: no line of the window says that the ingest completed.
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
    EXPECT_EQ(w->lCurrentFile->text().toStdString(), "Rewinding tape ...");
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    EXPECT_FALSE(t::SameTree(S(src) + "/many", S(dest) + "/many", {.listed = 0}));
    // The log tells of the one run of the TAR command, no further one.
    EXPECT_EQ(Log().count("wRestoreProgress.runTARRestore: executing "), 1) << Log().toStdString();
}

// Abort pressed while the last archive is extracted, and confirmed only
// once it is whole on disk and the pipeline has ended, the question open
// all along (the window's events running): the listing of 20,000 files,
// more than a pipe holds, does not hold the pipeline up meanwhile, and the
// abort stops nothing: "Ingest Completed", the message that the ingest is
// complete, and a note of the late abort.  The last archive is the only one
// asked for (First Only), or, with all of them asked for, one that runs to
// the end of the recorded data, with no filemark after it.
TEST_F(TarRunner, ALateAbortAfterTheArchiveHasEndedIsNoAbort)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    QString dest = OneArchiveOfManyFiles(*lib);
    ASSERT_FALSE(HasFailure());

    bool endedFirst = false;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Abort Current Ingest Operaiton?")
            endedFirst = waitFor(
                [&] {
                    return t::ProcessesWithCwdUnder(S(dest)).empty()
                           && t::SameTree(S(src) + "/many", S(dest) + "/many", {.listed = 0});
                },
                60000);
        return Dialogs::Answer::Action;
    };
    for (const bool firstOnly : {true, false}) {
        SCOPED_TRACE(firstOnly ? "First Only" : "all archives, the last one ending with the recorded data");
        if (!firstOnly) {
            t::TarArchive a;
            a.folder = S(src);
            a.members = {"many"};
            std::vector<std::string> items;
            ASSERT_TRUE(t::TarTapeItems({a}, S(work), &items));
            ASSERT_EQ(items.back(), "--filemark");
            items.pop_back();
            ASSERT_TRUE(t::WriteTapeItems(lib->driveUrl(0), items));
            dest = Destination("dest without filemark");
        }
        Globals::g_RestoreAllArchives = firstOnly ? 1 : 0;
        endedFirst = false;
        QTimer poll;
        AbortOnceExtracting(poll);
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_TRUE(endedFirst) << "the archive did not end while the abort question was open";
        EXPECT_TRUE(w->abortJob);
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest Completed");
        EXPECT_EQ(Shown("Ingest Process Complete"), 1);
        EXPECT_TRUE(w->taStatusOutput->Text().contains("Abort was confirmed after the work had already ended"));
        EXPECT_TRUE(t::SameTree(S(src) + "/many", S(dest) + "/many", {.listed = 0}));
        delete w.data();
    }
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
    EXPECT_FALSE(Log().contains("Starting TAR restore"));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(SlotHolds(*lib, 2, "TAR003"));
    EXPECT_TRUE(DriveEmpty());
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    // Not every tape of the range was ingested, and the end says so.
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Not all tapes restored"; }));
    ASSERT_EQ(Shown("Ingest Process Failed"), 1);
    EXPECT_TRUE(messages.last().contains("The tape of slot 2 could not be loaded: it was not ingested."));
    // Overwrite is on: nothing was kept, and no abort came.
    EXPECT_FALSE(StatusText(w).contains("In all:")) << StatusText(w).toStdString();
    EXPECT_FALSE(StatusText(w).contains("Abort was confirmed")) << StatusText(w).toStdString();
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
                "  *tell*) [ -e \"$D/notell\" ] && exit 2; [ -e \"$D/noblock\" ] && { echo \"At block\"; exit 0; }\n"
                "          echo \"At block $pos\"; exit 0 ;;\n"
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

// With Overwrite off, a file the TAR program lists may have been kept or
// written: where the ingest folder's file system keeps no creation times,
// the run cannot tell, and says so once, however many archives it reads.
// Where it keeps them, it says nothing of the kind.
TEST_F(TarScriptedDrive, KeptFilesThatCannotBeToldApartAreSaidOnce)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "a loop volume needs root";
    const QString note = "The file system of the ingest folder does not record when a file was made, so files that "
                         "were there already and were kept cannot be counted.";
    const QString birthless = tmp.filePath("no birth stamps");
    ASSERT_TRUE(QDir().mkpath(birthless));
    const t::LoopVolume volume(tmp.filePath("no birth stamps.img"), birthless);
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    Globals::g_Overwrite = false;
    for (const QString &dest : {tmp.filePath("dest"), birthless + "/dest"}) {
        const bool stamped = !dest.startsWith(birthless);
        SCOPED_TRACE(stamped ? "creation times kept" : "no creation times");
        Marks("10\n20\n");
        ASSERT_TRUE(t::WriteFile(S(dest) + "/two/file.txt", "already here\n"));
        ASSERT_EQ(Destination(dest.mid(tmp.path().size() + 1)), dest);
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_EQ(Shown("Ingest Process Complete"), 1) << messages.join("\n---\n").toStdString();
        EXPECT_EQ(int(Calls("reelcat").size()), 3);
        EXPECT_EQ(t::ReadFile(S(dest) + "/one/file.txt"), "one\n");
        EXPECT_EQ(t::ReadFile(S(dest) + "/two/file.txt"), "already here\n");
        EXPECT_EQ(StatusText(w).count(note), stamped ? 0 : 1) << StatusText(w).toStdString();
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
    Destination("dest");
    Globals::g_EjectStandalone = true;
    QPointer<wRestoreProgress> w;
    // The position query fails, or answers with no block number.
    for (const char *flag : {"notell", "noblock"}) {
        SCOPED_TRACE(flag);
        ASSERT_TRUE(t::WriteFile(S(tmp.filePath(flag)), ""));
        const int rewinds = Count("reelcmd", "rewoff");
        w = Run();
        EXPECT_EQ(Shown("Ingest Process Complete"), 0);
        ASSERT_EQ(Shown("Ingest Process Failed"), 1);
        EXPECT_TRUE(messages.last().contains("The position of the tape in ntape0 could not be read."));
        EXPECT_TRUE(Calls("reelcat").isEmpty());
        EXPECT_EQ(Count("reelcmd", "rewoff"), rewinds + 1);
        delete w.data();
        QFile::remove(tmp.filePath(flag));
    }
    Globals::g_EjectStandalone = false;

    // The ingest folder is removed after the launch checked it, here while
    // the question before the first archive shows: nothing is read into it.
    const QString removed = Destination("removed");
    Globals::g_RestoreAllArchives = 2;
    questions = {Dialogs::Answer::Action};
    const auto asking = answer;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Ingest Next Archive?") {
            EXPECT_TRUE(QDir().rmdir(removed));
        }
        return asking(d);
    };
    w = Run();
    answer = asking;
    Globals::g_RestoreAllArchives = 0;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Shown("Ingest Process Complete"), 0);
    ASSERT_EQ(Shown("Ingest Process Failed"), 1);
    EXPECT_TRUE(messages.last().contains("The ingest folder " + removed + " is not there."))
        << messages.last().toStdString();
    EXPECT_TRUE(Calls("reelcat").isEmpty());
    delete w.data();

    Globals::gRestorePath = tmp.filePath("gone");
    const int rewinds = Count("reelcmd", "rewoff");
    w = Run();
    // Said before the tape is touched.
    ASSERT_EQ(Shown("Unable to use the ingest folder"), 1);
    EXPECT_TRUE(messages.last().contains(tmp.filePath("gone") + " does not exist.")) << messages.last().toStdString();
    EXPECT_EQ(Shown("Can't start tar restore"), 0);   // said once, not again for the command
    EXPECT_TRUE(Calls("reelcat").isEmpty());
    EXPECT_EQ(Count("reelcmd", "rewoff"), rewinds);
    EXPECT_TRUE(WaitGone(w));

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

// Between the launch and the run, the owner of the folder above the
// destination (an ordinary user other than the destination's owner, who
// extracts) puts something else in its place: a link of their own to the
// .ssh folder of the destination's owner, or a new folder.  The run refuses
// before the tape moves: no authorized_keys is extracted, as that owner or
// anyone, into either.
TEST_F(TarRunner, ADestinationSwappedAfterTheLaunchIsRefused)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    const std::string file = S(work) + "/keys.tar";
    ASSERT_TRUE(t::WriteFile(S(src) + "/authorized_keys", "ssh-ed25519 AAAA planted\n"));
    ASSERT_EQ(t::runProgram({"bsdtar", "-b", "20", "-cf", file, "-C", S(src), "authorized_keys"}), 0);
    ASSERT_TRUE(t::WriteTapeItems(lib->driveUrl(0), {"--block", std::to_string(t::RecordBytes(20)), file, "--filemark"}));
    Globals::tarCommand = TarCommand(20);

    uid_t other = 54321;   // the user who owns the folder above: no account needed
    while (::getpwuid(other))
        ++other;
    const QString theirs = tmp.filePath("theirs");
    const QString ssh = tmp.filePath("home/.ssh");
    ASSERT_TRUE(QDir().mkpath(ssh));
    ASSERT_TRUE(t::GiveToExtractor(tmp.filePath("home")));
    ASSERT_EQ(::chmod(S(ssh).c_str(), 0700), 0);
    for (const bool link : {true, false}) {   // a link of theirs, or a new folder (the extractor's)
        SCOPED_TRACE(link ? "link" : "folder");
        const QString dest = theirs + (link ? "/dest link" : "/dest folder");
        const QString why = link ? QString("It passes through the link %1, which belongs to user id %2, who can point "
                                           "it anywhere.")
                                       .arg(dest)
                                       .arg(other)
                                 : QString("It is no longer the folder that was checked when the ingest began");
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(t::GiveToExtractor(dest));
        ASSERT_EQ(::chown(S(theirs).c_str(), other, other), 0);
        Globals::gRestorePath = dest;
        KeepLaunchChecks();

        ASSERT_EQ(::rename(S(dest).c_str(), S(dest + ".old").c_str()), 0);
        if (link) {
            ASSERT_TRUE(QFile::link(ssh, dest));
            ASSERT_EQ(::lchown(S(dest).c_str(), other, other), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(dest));
            ASSERT_TRUE(t::GiveToExtractor(dest));
        }
        messages.clear();
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        const bool refused = Shown("Unable to use the ingest folder") == 1;
        EXPECT_TRUE(refused) << messages.join("\n---\n").toStdString();
        const QString explanation = messages.value(messages.size() - 1);
        EXPECT_TRUE(explanation.contains("The ingest folder " + dest + " cannot be used: " + why))
            << explanation.toStdString();
        EXPECT_FALSE(QFile::exists(ssh + "/authorized_keys"));
        EXPECT_TRUE(QDir(dest + ".old").isEmpty());
        EXPECT_TRUE(QDir(dest).isEmpty());
        if (refused)
            EXPECT_TRUE(WaitGone(w));   // the run gave up
        else
            delete w.data();
    }
}

// A TAR command that the run refuses says what to do about the cause: for
// a folder that whoever extracts cannot write into, another folder; for a
// blocking factor out of range, the blocking factor.  Nothing is read.
TEST_F(TarRunner, ARefusedCommandGivesAdviceThatFitsTheCause)
{
    struct Case {
        const char *what;
        bool readOnlyFolder;
        int factor;
        const char *advice, *notAdvice;
    } cases[] = {
        {"a folder nobody may extract into", true, 256, "Please choose another ingest folder", "blocksize"},
        {"a blocking factor out of range", false, 16384, "Please check the tar blocksize specified", "choose another"},
    };
    Globals::tapedev = "ntape0";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dest = Destination(QString("dest %1").arg(c.factor));
        if (c.readOnlyFolder) {
            ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0555), 0);
        }
        Globals::tarCommand = TarCommand(c.factor);
        QPointer<wRestoreProgress> w = Run();
        ASSERT_EQ(Shown("Can't start tar restore"), 1) << messages.join("\n---\n").toStdString();
        const QString said = messages.filter("Can't start tar restore").first();
        EXPECT_TRUE(said.contains(c.advice)) << said.toStdString();
        EXPECT_FALSE(said.contains(c.notAdvice)) << said.toStdString();
        EXPECT_TRUE(WaitGone(w));
        EXPECT_TRUE(QDir(dest).isEmpty());
    }
}

// Abort confirmed while the changer is read for the first load: the stop
// reaches the load, which moves no tape; nothing is read and the run ends
// aborted.
TEST_F(TarRunner, AnAbortWhileTheChangerIsReadMovesNoTape)
{
    t::TgtConfig cfg;
    cfg.changer = true;
    cfg.slots = 2;
    cfg.slotTapes = {"TAR001", "TAR002"};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    UseLibrary(*lib);
    const auto archives = t::HostileArchives(S(src), {20}, 1, 16u << 10);
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, archives, S(work)));
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 2;
    Globals::reelarmbin = HoldingChanger("inventory", arm.Path());
    const QString dest = Destination("dest");
    QPointer<wRestoreProgress> w;
    {
        AbortWhileChangerHolds abort(tmp);
        w = Run();
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    EXPECT_FALSE(ChangerCalls().contains(" load ")) << ChangerCalls().toStdString();
    EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == "Ingest aborted by user"; }))
        << w->lCurrentPath->text().toStdString();
    EXPECT_FALSE(StatusText(w).contains("could not be loaded")) << StatusText(w).toStdString();
    EXPECT_TRUE(QDir(dest).isEmpty());
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
    delete w.data();
}

// A TAR program that prints a message of its own between empty lines before
// its entries: the empty lines are no end of its output, the archive is
// extracted whole, and the status area shows each line as it was printed,
// once: no blank line more, no line twice.  From the drive on its own and
// from the library.
TEST_F(TarRunner, EmptyLinesOfTheTarProgramAreNoEnd)
{
    t::TgtConfig cfg;
    cfg.changer = true;
    cfg.slots = 1;
    cfg.slotTapes = {"TAR001"};
    DRAVIO_TGT_OR_SKIP(lib, cfg);
    UseLibrary(*lib);
    const auto archives = t::HostileArchives(S(src), {20}, 1, 64u << 10);
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, archives, S(work)));
    Globals::DestLowSlot = Globals::DestHighSlot = 1;
    // The TAR program runs as whoever extracts, who must reach and run it.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(tmp.path(), readable));
    const QString note = "bsdtar: a note of its own";
    Globals::tarbin = Script("bsdtar", "echo; echo '" + note + "' >&2; echo >&2\nexec /usr/bin/bsdtar \"$@\"");
    ASSERT_TRUE(QFile::setPermissions(Globals::tarbin, readable));
    Globals::tarCommand = TarCommand(256);
    Globals::g_RestoreAllArchives = 1;
    const std::string member = archives[0].members[0];

    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library" : "drive");
        ASSERT_NO_FATAL_FAILURE(StartPass(*lib, library));
        const QString dest = Destination(library ? "dest library" : "dest drive");
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_TRUE(t::SameTree(S(src) + "/" + member, S(dest) + "/" + member));
        EXPECT_EQ(Shown("Ingest Process Failed"), 0) << messages.join("\n---\n").toStdString();
        EXPECT_EQ(Shown("Ingest Process Complete"), library ? 0 : 1);
        // Once the window's last update has run.
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        const QString status = StatusText(w);
        EXPECT_EQ(status.count(note), 1) << status.toStdString();
        EXPECT_TRUE(status.endsWith('\n')) << status.toStdString();
        EXPECT_EQ(status.chopped(1).split('\n').count(QString()), 2) << status.toStdString();
        ASSERT_NO_FATAL_FAILURE(EndPass(w, *lib, library));
    }
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
}

// The standalone run fails at the first archive and reads no further one,
// whether the TAR program read the whole archive but could not write its
// files (their folder is root's), or quit at once, leaving the tape in the
// middle of the archive.
TEST_F(TarRunner, StandaloneRunEndsAtAnArchiveNotWritten)
{
    DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
    UseDrive(*lib);
    // Archives well beyond a pipe's buffer, so that the reader meets a TAR
    // program that quit.
    const auto archives = t::HostileArchives(S(src), {20, 20}, 3, 512u << 10);
    ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), archives, S(work)));
    // The stand-in runs as whoever extracts, who must reach and run it.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(tmp.path(), readable));
    const QString quitting = Script("bsdtar", "exit 1");
    ASSERT_TRUE(QFile::setPermissions(quitting, readable));

    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "the TAR program quits at once" : "the files cannot be written");
        Globals::tarbin = quits ? quitting : QString("/usr/bin/bsdtar");
        Globals::tarCommand = TarCommand(20);
        const QString dest = Destination(quits ? "dest quits" : "dest blocked");
        if (!quits) {
            const QString blocked = dest + "/" + QString::fromStdString(archives[0].members[0]);
            ASSERT_TRUE(QDir().mkpath(blocked));
            ASSERT_EQ(::chmod(S(blocked).c_str(), 0555), 0);
        }
        QPointer<wRestoreProgress> w = Run();
        ASSERT_TRUE(w);
        EXPECT_EQ(Shown("Ingest Process Failed"), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(messages.last().contains("The TAR program ended with exit code 1.")) << messages.last().toStdString();
        EXPECT_EQ(StatusText(w).count("Starting TAR restore ..."), 1) << StatusText(w).toStdString();
        EXPECT_FALSE(std::filesystem::exists(S(dest) + "/" + archives[1].members[0]));
        delete w.data();
    }
}
