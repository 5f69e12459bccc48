// The TAR library run when things go wrong, on tgt's library through the
// reelarm stand-in: a changer that fails a load or an unload, tapes that
// hold a broken archive or nothing at all, a TAR program that quits early,
// and an abort at each moment of the run.  Every run must end saying what
// happened, name a tape it left in the drive, and leave nothing running.
#include "Required.h"
#include "TarRunFixture.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

const char *const kAborted = "Ingest aborted by user";
const char *const kNotAll = "Not all tapes restored";

}  // namespace

class TarLibraryFaults : public TarRunner {
protected:
    std::unique_ptr<t::TgtLibrary> lib;
    std::string noTgt;   // why tgtd could not be started
    QString dest;

    void TearDown() override
    {
        lib.reset();
        TarRunner::TearDown();
    }

    // A library of one drive with these tapes in its slots ("" leaves a slot
    // empty), the changer reached through a wrapper around the reelarm
    // stand-in that fails or holds the commands the test names by flags:
    //   fail-unload          every unload fails (exit 5), the tape stays put;
    //   fail-load-<element>  the load of that element fails, nothing moves;
    //   bad-status-<element> the load of that element moves the tape, but
    //                        the changer's status after it fails;
    //   hold-load, hold-unload
    //                        the next such command waits, with held-<kind>
    //                        made, until the test makes "release".
    // The tape reader is wrapped as well: with hold-read, it passes on the
    // first record of the archive, makes held-read and waits for "release".
    bool StartLibrary(const std::vector<std::string> &tapes)
    {
        t::TgtConfig cfg;
        cfg.changer = true;
        cfg.slots = int(tapes.size());
        cfg.slotTapes = tapes;
        lib = t::TgtLibrary::start(cfg, &noTgt);
        if (!lib)
            return false;
        ReelArm(QString("kind=other\n"
                        "case \" $* \" in *' unload '*) kind=unload ;; *' load '*) kind=load ;; *' status '*) kind=status ;; esac\n"
                        "el=$(sed -nE 's/.* load ([0-9]+) .*/\\1/p' <<< \" $* \")\n"
                        "[ $kind = load ] && [ -e \"$D/bad-status-$el\" ] && touch \"$D/bad-status\"\n"
                        "if [ $kind = status ] && [ -e \"$D/bad-status\" ]; then\n"
                        "  rm -f \"$D/bad-status\"; echo 'Command failed: sense key 2, ASC 4, ASCQ 1'; exit 5\n"
                        "fi\n"
                        "if [ -e \"$D/hold-$kind\" ]; then\n"
                        "  rm -f \"$D/hold-$kind\"; touch \"$D/held-$kind\"\n"
                        "  until [ -e \"$D/release\" ]; do sleep 0.01; done; rm -f \"$D/release\"\n"
                        "fi\n"
                        "if { [ $kind = unload ] && [ -e \"$D/fail-unload\" ]; } || "
                        "{ [ $kind = load ] && [ -e \"$D/fail-load-$el\" ]; }; then\n"
                        "  echo 'Command failed: sense key 5, ASC 3b, ASCQ 0e'; exit 5\n"
                        "fi\n"
                        "exec %1 \"$@\"")
                    .arg(Platform::ShellQuote(arm.Path())));
        Globals::reelcatbin = Tool("reelcat", QString("if [ -e \"$D/hold-read\" ]; then\n"
                                                      "  rm -f \"$D/hold-read\"\n"
                                                      "  %1 \"$@\" | { dd bs=10240 count=1 iflag=fullblock status=none\n"
                                                      "    touch \"$D/held-read\"\n"
                                                      "    until [ -e \"$D/release\" ]; do sleep 0.01; done\n"
                                                      "    rm -f \"$D/release\"; cat; }\n"
                                                      "  exit ${PIPESTATUS[0]}\n"
                                                      "fi\n"
                                                      "exec %1 \"$@\"")
                                                  .arg(Platform::ShellQuote(REELCAT_BIN)));
        Globals::tarCommand = TarCommand(20);
        UseLibrary(*lib);
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = qint64(tapes.size());
        dest = Destination("dest $(touch INJECTED-f) 'q");
        return true;
    }

    void Flag(const QString &name)
    {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    bool Flagged(const QString &name) const { return QFile::exists(tmp.filePath(name)); }

    // The changer's element number of a slot (from 1).
    QString Element(int slot) const { return QString::number(lib->slotAddress(slot - 1)); }
    int LoadsOf(int slot) { return int(Calls("reelarm").filter(QRegularExpression(" load " + Element(slot) + " 0$")).size()); }

    // One archive of one small hostile tree on the tape of a slot: <dest>/slot<n>-1.
    void WriteSlot(int slot)
    {
        const std::string prefix = "slot" + std::to_string(slot) + "-";
        ASSERT_TRUE(t::WriteTarSlotTape(*lib, slot - 1, 0, t::HostileArchives(S(src), {20}, slot, 256u << 10, prefix),
                                        S(work)));
    }
    bool Extracted(int slot)
    {
        const std::string member = "/slot" + std::to_string(slot) + "-1";
        return std::filesystem::exists(S(src) + member) && t::SameTree(S(src) + member, S(dest) + member);
    }
    bool Touched(int slot) { return QFileInfo::exists(dest + QString("/slot%1-1").arg(slot)); }

    // The tape of a slot holding an archive whose end is cut off in the
    // middle of a file's data.
    void WriteTruncatedSlot(int slot)
    {
        const std::string folder = S(src) + "/cut";
        ASSERT_TRUE(t::WriteFile(folder + "/big.bin", std::string(200000, 'c')));
        t::TarArchive a;
        a.folder = S(src);
        a.members = {"cut"};
        const std::string file = S(work) + "/cut.tar";
        ASSERT_TRUE(t::MakeTarArchive(a, file));
        std::filesystem::resize_file(file, 10 * t::RecordBytes(20));
        ASSERT_TRUE(t::WriteSlotTapeItems(*lib, slot - 1, 0,
                                          {"--block", std::to_string(t::RecordBytes(20)), file, "--filemark"}));
    }

    // The tape of a slot whose first archive cannot be read to its end:
    // its records after the fifth are longer than the read size, in the
    // middle of a file's data.  Its second archive is <dest>/slot<n>-1.
    void WriteBrokenReadSlot(int slot)
    {
        const std::string folder = S(src) + "/long";
        ASSERT_TRUE(t::WriteFile(folder + "/big.bin", std::string(200000, 'l')));
        t::TarArchive a;
        a.folder = S(src);
        a.members = {"long"};
        const std::string file = S(work) + "/long.tar";
        ASSERT_TRUE(t::MakeTarArchive(a, file));
        const std::string data = t::ReadFile(file);
        const std::size_t head = 5 * std::size_t(t::RecordBytes(20));
        ASSERT_TRUE(t::WriteFile(file + ".head", data.substr(0, head)));
        ASSERT_TRUE(t::WriteFile(file + ".tail", data.substr(head)));
        std::vector<std::string> items = {"--block", std::to_string(t::RecordBytes(20)), file + ".head",
                                          "--block", std::to_string(t::RecordBytes(40)), file + ".tail", "--filemark"};
        std::vector<std::string> next;
        const std::string prefix = "slot" + std::to_string(slot) + "-";
        ASSERT_TRUE(t::TarTapeItems(t::HostileArchives(S(src), {20}, slot, 256u << 10, prefix), S(work), &next));
        items.insert(items.end(), next.begin(), next.end());
        ASSERT_TRUE(t::WriteSlotTapeItems(*lib, slot - 1, 0, items));
    }

    // The end the window shows once its timers have run.
    bool EndsWith(const QPointer<wRestoreProgress> &w, const QString &text)
    {
        return waitFor([&] { return w && w->lCurrentPath->text() == text && w->stlCurrentPathText == text; });
    }
    QString Failed()
    {
        for (const QString &m : messages)
            if (m.startsWith("Ingest Process Failed\n"))
                return m;
        return QString();
    }

    // The processes of the run now: all the test's descendants but tgtd.
    static std::vector<t::ProcessInfo> RunProcesses()
    {
        std::vector<t::ProcessInfo> found;
        for (const t::ProcessInfo &p : t::DescendantsOf(getpid()))
            if (p.command.find("tgtd") == std::string::npos)
                found.push_back(p);
        return found;
    }
    bool NothingRunning(const std::vector<t::ProcessInfo> &snapshot)
    {
        return t::WaitUntilNoneAlive([&] { return t::Survivors(snapshot); })
               && t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); });
    }

    static wRestoreProgress *Window()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *w = qobject_cast<wRestoreProgress *>(top))
                return w;
        return nullptr;
    }
    // The user presses Abort (and confirms it, through the dialog seam).
    static void PressAbort(wRestoreProgress *w)
    {
        ASSERT_EQ(w->pbClose->text(), "Abort");
        QTest::mouseClick(w->pbClose, Qt::LeftButton, Qt::NoModifier, w->pbClose->rect().center());
        EXPECT_TRUE(w->abortJob);
    }
};

// ---- The end says what happened ---------------------------------------------

struct FaultCase {
    const char *name;
    int slots;
    const char *fault;                  // slot 1 "truncated", "broken-read" or "blank"; else a flag: "fail-unload",
                                        // "fail-load-2", "bad-status-2" (slot)
    std::vector<int> extracted;         // slots whose archive lands whole
    std::vector<const char *> problems; // the "Ingest Process Failed" message lists these, and nothing else
    int loadFailures;                   // "Load Failure" boxes
    bool tapeLeft;                      // the tape of slot 1 stays in the drive
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class TarLibraryEnd : public TarLibraryFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TarLibraryEnd, SaysWhatHappened)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> tapes;
    for (int s = 1; s <= c.slots; ++s)
        tapes.push_back("TAR00" + std::to_string(s));
    if (!StartLibrary(tapes))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const std::string fault = c.fault;
    for (int s = 1; s <= c.slots; ++s) {
        if (s == 1 && fault == "truncated")
            WriteTruncatedSlot(1);
        else if (s == 1 && fault == "broken-read")
            WriteBrokenReadSlot(1);
        else if (!(s == 1 && fault == "blank"))
            WriteSlot(s);
    }
    if (fault == "fail-unload")
        Flag("fail-unload");
    else if (fault == "fail-load-2")
        Flag("fail-load-" + Element(2));
    else if (fault == "bad-status-2")
        Flag("bad-status-" + Element(2));

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(EndsWith(w, kNotAll)) << w->lCurrentPath->text().toStdString();
    EXPECT_EQ(w->pbClose->text(), "Close");
    const QString failed = Failed();
    ASSERT_FALSE(failed.isEmpty()) << messages.join("\n---\n").toStdString();
    QStringList problems;
    for (const char *p : c.problems)
        problems << p;
    EXPECT_TRUE(failed.endsWith("\n\n" + problems.join('\n'))) << failed.toStdString();
    EXPECT_EQ(Shown("Load Failure"), c.loadFailures);
    for (int s = 1; s <= c.slots; ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        const bool whole = std::find(c.extracted.begin(), c.extracted.end(), s) != c.extracted.end();
        EXPECT_EQ(Extracted(s), whole);
        if (s == 1 && c.tapeLeft) {
            EXPECT_TRUE(TapeControl::LibStatus().contains("Drive    0: Full"));
        } else {
            EXPECT_TRUE(SlotHolds(*lib, s - 1, tapes[s - 1].c_str()));
        }
    }
    if (!c.tapeLeft) {
        EXPECT_TRUE(DriveEmpty());
    }
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
    EXPECT_TRUE(Injected(S(tmp.path())).empty());}

INSTANTIATE_TEST_SUITE_P(
    Tar, TarLibraryEnd,
    ::testing::Values(
        FaultCase{"UnloadFailsOneSlot", 1, "fail-unload", {1},
                  {"The tape of slot 1 could not be returned to its slot: it is still in library drive 0 (ntape0)."},
                  0, true},
        FaultCase{"UnloadFailsTwoSlots", 2, "fail-unload", {1},
                  {"The tape of slot 1 could not be returned to its slot: it is still in library drive 0 (ntape0).",
                   "The tape of slot 2 was not ingested: the drive still holds the tape of slot 1."},
                  0, true},
        FaultCase{"TruncatedArchiveThenAGoodTape", 2, "truncated", {2},
                  {"Tape from slot 1: The TAR program ended with exit code 1."}, 0, false},
        FaultCase{"ReadFailingMidArchiveEndsTheTape", 2, "broken-read", {2},
                  {"Tape from slot 1: Reading the tape failed: reelcat ended with exit code 1."}, 0, false},
        FaultCase{"LoadOfSlot2Fails", 2, "fail-load-2", {1},
                  {"The tape of slot 2 could not be loaded: it was not ingested."}, 1, false},
        FaultCase{"Slot2LoadedButUnusableGoesBack", 3, "bad-status-2", {1, 3},
                  {"The tape of slot 2 could not be loaded: it was not ingested."}, 1, false},
        FaultCase{"BlankTapeThenAGoodTape", 2, "blank", {2},
                  {"Tape from slot 1: No TAR archive was found on the tape in ntape0: it holds no recorded data."}, 0,
                  false}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// The changer fails the unload that would put the tape back after a run
// that ends early: on an archive that bsdtar cannot read ("Can't read tar
// archive"), or when the user cancels at the first "Ingest Next Archive?".
// Either way the run names the tape left in the drive.
TEST_F(TarLibraryFaults, ATapeThatCannotGoBackAfterAnEarlyEndIsNamed)
{
    if (!StartLibrary({"TAR001", "TAR002"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    t::TarArchive garbage;
    garbage.unreadable = true;
    garbage.blockingFactor = 20;
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, {garbage}, S(work)));
    WriteSlot(2);
    Flag("fail-unload");

    const struct {
        const char *what;
        int slot;
        bool ask;   // "Ask for Each", answered with Cancel
    } cases[] = {{"unreadable", 1, false}, {"cancelled at the first question", 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Globals::DestLowSlot = Globals::DestHighSlot = c.slot;
        Globals::g_RestoreAllArchives = c.ask ? 2 : 0;
        questions = {Dialogs::Answer::Cancel};
        messages.clear();
        QPointer<wRestoreProgress> w = Run();
        EXPECT_EQ(Shown("Can't read tar archive"), c.ask ? 0 : 1);
        EXPECT_EQ(asked, c.ask ? 1 : 0);
        EXPECT_FALSE(Extracted(c.slot));
        EXPECT_TRUE(Failed().contains(QString("The tape of slot %1 could not be returned to its slot: it is still in "
                                              "library drive 0 (ntape0).")
                                          .arg(c.slot)))
            << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(TapeControl::LibStatus().contains("Drive    0: Full"));
        EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(dest)); }));
        delete w.data();
        std::string why;
        ASSERT_TRUE(lib->unloadToSlot(0, c.slot - 1, &why)) << why;
    }
}

// The TAR program quits at once on the first archive of the tape: that is
// what the run reports (not the reader, which then fails on the closed
// pipe), and the tape's next archive is still ingested.
TEST_F(TarLibraryFaults, TarProgramQuittingEarlyIsBlamedAndTheTapeGoesOn)
{
    if (!StartLibrary({"TAR001"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    // Archives well beyond a pipe's buffer, so that the reader meets the closed pipe.
    const auto archives = t::HostileArchives(S(src), {20, 20}, 3, 512u << 10, "slot1-");
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, archives, S(work)));
    // The stand-in runs as whoever extracts, who must reach it, run it and
    // mark its first run.
    const QString marks = tmp.filePath("marks");
    ASSERT_TRUE(QDir().mkpath(marks));
    ASSERT_TRUE(t::GiveToExtractor(marks));
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(tmp.path(), readable));
    Globals::tarbin = Script("bsdtar", QString("if [ ! -e %1 ]; then touch %1; exit 1; fi\nexec /usr/bin/bsdtar \"$@\"")
                                           .arg(Platform::ShellQuote(marks + "/tar-quit-once")));
    ASSERT_TRUE(QFile::setPermissions(Globals::tarbin, readable));
    Globals::tarCommand = TarCommand(20);

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(EndsWith(w, kNotAll));
    const QString failed = Failed();
    EXPECT_TRUE(failed.contains("Tape from slot 1: The TAR program ended with exit code 1.")) << failed.toStdString();
    EXPECT_FALSE(failed.contains("Reading the tape failed")) << failed.toStdString();
    EXPECT_FALSE(std::filesystem::exists(S(dest) + "/slot1-1"));
    EXPECT_TRUE(t::SameTree(S(src) + "/slot1-2", S(dest) + "/slot1-2"));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
}

// The TAR program reads the whole of the tape's first archive but cannot
// write its files (their folder is root's): it fails, and the tape, which
// stands at that archive's end, goes on with the next archive.
TEST_F(TarLibraryFaults, AnArchiveReadWholeButNotWrittenIsFailedAndTheNextFollows)
{
    if (!StartLibrary({"TAR001"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    const auto archives = t::HostileArchives(S(src), {20, 20}, 3, 16u << 10, "slot1-");
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, archives, S(work)));
    ASSERT_TRUE(QDir().mkpath(dest + "/slot1-1"));
    ASSERT_EQ(::chmod(S(dest + "/slot1-1").c_str(), 0555), 0);

    QPointer<wRestoreProgress> w = Run();
    ASSERT_TRUE(w);
    EXPECT_TRUE(EndsWith(w, kNotAll));
    const QString failed = Failed();
    EXPECT_TRUE(failed.contains("Tape from slot 1: The TAR program ended with exit code 1.")) << failed.toStdString();
    EXPECT_TRUE(t::SameTree(S(src) + "/slot1-2", S(dest) + "/slot1-2"));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
}

// ---- Abort at each moment of the run ---------------------------------------

// Three slots of one archive each.  The user aborts at a moment the test
// holds the run at; the run then starts nothing more, puts the tape in the
// drive back, and ends "Ingest aborted by user" with no process left.
// While the tape of slot 1 goes back, the window says how that tape ended:
// read through, or stopped with the slots after it.
enum class Moment { Loading, MidArchive, AtQuestion, TapeChange, SkippedSlot };
struct AbortCase {
    const char *name;
    Moment moment;
    int started;               // archive runs started ("Starting TAR restore ...")
    std::vector<int> whole;    // slots whose archive landed whole
    bool failedMessage;        // the run met a problem as well (the skipped slot)
    const char *whileChanging; // the current path shown while the tape of slot 1 goes back (null: not held there)
};

void PrintTo(const AbortCase &c, std::ostream *os) { *os << c.name; }

class TarLibraryAbort : public TarLibraryFaults, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(TarLibraryAbort, EndsAbortedWithNothingLeft)
{
    const AbortCase &c = GetParam();
    if (!StartLibrary({"TAR001", "TAR002", "TAR003"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    for (int s = 1; s <= 3; ++s)
        WriteSlot(s);

    std::vector<t::ProcessInfo> atAbort;
    bool pressed = false;
    auto abortNow = [&] {
        pressed = true;
        atAbort = RunProcesses();
        wRestoreProgress *w = Window();
        ASSERT_TRUE(w);
        PressAbort(w);
    };
    // Held commands: Abort once the command waits, then let it go on.
    QString held;
    switch (c.moment) {
    case Moment::Loading:
        held = "held-load";
        Flag("hold-load");
        break;
    case Moment::MidArchive:
        held = "held-read";
        Flag("hold-read");
        break;
    case Moment::TapeChange:
        held = "held-unload";
        Flag("hold-unload");
        break;
    case Moment::AtQuestion:
        // Abort while the second question shows, then "Ingest".
        held = "held-unload";
        Flag("hold-unload");
        Globals::g_RestoreAllArchives = 2;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message == "Ingest Next Archive?" && ++asked == 2)
                abortNow();
            return Dialogs::Answer::Action;
        };
        break;
    case Moment::SkippedSlot:
        // Abort while the load failure of slot 2 shows.
        Flag("fail-load-" + Element(2));
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message.startsWith("Load Failure"))
                abortNow();
            return Dialogs::Answer::Action;
        };
        break;
    }
    // Once the command waits: the path shown then, Abort unless pressed before, release.
    bool released = false;
    QString shownWhileChanging;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (released || held.isEmpty() || !Flagged(held))
            return;
        released = true;
        if (c.whileChanging) {
            wRestoreProgress *w = Window();
            ASSERT_TRUE(w);
            EXPECT_TRUE(waitFor([&] { return w->lCurrentPath->text() == w->stlCurrentPathText; }));
            shownWhileChanging = w->lCurrentPath->text();
        }
        if (!pressed)
            abortNow();
        Flag("release");
    });
    watch.start(5);

    QPointer<wRestoreProgress> w = Run();
    watch.stop();
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    if (c.whileChanging) {
        EXPECT_EQ(shownWhileChanging.toStdString(), c.whileChanging);
    }
    EXPECT_TRUE(EndsWith(w, kAborted)) << w->lCurrentPath->text().toStdString();
    EXPECT_EQ(w->pbClose->text(), "Close");
    EXPECT_TRUE(NothingRunning(atAbort));
    EXPECT_EQ(StatusText(w).count("Starting TAR restore ..."), c.started) << StatusText(w).toStdString();
    EXPECT_FALSE(StatusText(w).contains("Abort was confirmed")) << StatusText(w).toStdString();
    for (int s = 1; s <= 3; ++s)
        EXPECT_EQ(Extracted(s), std::find(c.whole.begin(), c.whole.end(), s) != c.whole.end()) << "slot " << s;
    EXPECT_FALSE(Touched(3));
    EXPECT_EQ(LoadsOf(3), 0);
    EXPECT_EQ(Failed().isEmpty(), !c.failedMessage) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(DriveEmpty());
    for (int s = 1; s <= 3; ++s)
        EXPECT_TRUE(SlotHolds(*lib, s - 1, ("TAR00" + std::to_string(s)).c_str())) << "slot " << s;
}

INSTANTIATE_TEST_SUITE_P(
    Tar, TarLibraryAbort,
    ::testing::Values(AbortCase{"WhileLoading", Moment::Loading, 0, {}, false, nullptr},
                      AbortCase{"MidArchive", Moment::MidArchive, 1, {}, false, nullptr},
                      AbortCase{"AtIngestNextArchive", Moment::AtQuestion, 1, {1}, false, kAborted},
                      AbortCase{"DuringTheTapeChange", Moment::TapeChange, 2, {1}, false, "Ingest Completed"},
                      AbortCase{"DuringASkippedSlot", Moment::SkippedSlot, 2, {1}, true, nullptr}),
    [](const ::testing::TestParamInfo<AbortCase> &i) { return std::string(i.param.name); });

// ---- Aborts and what the end sums up ----------------------------------------

// Overwrite off, and a file of the archive's first record already in the
// ingest folder: the user aborts while the archive is read, once the file
// has been listed.  The file stays as it was, the status area notes it kept,
// and the end is the abort's alone: no total of kept files, no word of a
// late abort.  Once from the drive on its own, once from the library.
TEST_F(TarLibraryFaults, AnAbortedRunSumsUpNoKeptFiles)
{
    if (!StartLibrary({"TAR001"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::WriteFile(S(src) + "/keep/a.txt", "from the tape\n"));
    ASSERT_TRUE(t::WriteFile(S(src) + "/keep/big.bin", std::string(200000, 'k')));
    t::TarArchive a;
    a.folder = S(src);
    a.members = {"keep/a.txt", "keep/big.bin"};
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0, {a}, S(work)));
    Globals::g_Overwrite = false;

    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library" : "drive");
        ASSERT_NO_FATAL_FAILURE(StartPass(*lib, library));
        const QString into = Destination(library ? "kept library" : "kept drive");
        ASSERT_TRUE(t::WriteFile(S(into) + "/keep/a.txt", "already here\n"));
        ASSERT_TRUE(t::GiveToExtractor(into));
        ASSERT_TRUE(WaitPastBirths(into));
        Flag("hold-read");
        bool pressed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            wRestoreProgress *w = Window();
            if (pressed || !w || !Flagged("held-read") || !StatusText(w).contains("x keep/a.txt\n"))
                return;
            pressed = true;
            PressAbort(w);   // the held reader is ended with the pipeline
        });
        watch.start(5);
        QPointer<wRestoreProgress> w = Run();
        watch.stop();
        ASSERT_TRUE(w);
        ASSERT_TRUE(pressed);
        EXPECT_TRUE(EndsWith(w, kAborted)) << w->lCurrentPath->text().toStdString();
        const QString status = StatusText(w);
        EXPECT_TRUE(status.contains("1 file already in the ingest folder was kept, not replaced from the tape."))
            << status.toStdString();
        EXPECT_FALSE(status.contains("In all:")) << status.toStdString();
        EXPECT_FALSE(status.contains("Abort was confirmed")) << status.toStdString();
        EXPECT_EQ(t::ReadFile(S(into) + "/keep/a.txt"), "already here\n");
        EXPECT_EQ(Shown("Ingest Process Complete"), 0);
        EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(S(into)); }));
        ASSERT_NO_FATAL_FAILURE(EndPass(w, *lib, library));
        EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
        EXPECT_TRUE(DriveEmpty());
    }
}

// First Only on the last tape of the range: Abort is pressed while its
// archive is read and confirmed only once the archive is whole on disk and
// its pipeline has ended.  The abort stopped nothing: the run ends
// "Ingest Completed" with a note of the late abort, and the tape goes back.
TEST_F(TarLibraryFaults, ALateAbortOnTheLastTapeStopsNothing)
{
    if (!StartLibrary({"TAR001"}))
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << noTgt;
    ASSERT_TRUE(t::WriteTarSlotTape(*lib, 0, 0,
                                    t::HostileArchives(S(src), {20, 20}, 1, 256u << 10, "slot1-"), S(work)));
    Globals::g_RestoreAllArchives = 1;
    Flag("hold-read");
    bool endedFirst = false;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Abort Current Ingest Operaiton?") {
            Flag("release");
            endedFirst = waitFor([&] { return t::ProcessesWithCwdUnder(S(dest)).empty() && Extracted(1); }, 60000);
        }
        return Dialogs::Answer::Action;
    };
    bool pressed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        wRestoreProgress *w = Window();
        if (pressed || !w || !Flagged("held-read"))
            return;
        pressed = true;
        PressAbort(w);
    });
    watch.start(5);
    QPointer<wRestoreProgress> w = Run();
    watch.stop();
    ASSERT_TRUE(w);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(endedFirst) << "the archive did not end while the abort question was open";
    ASSERT_TRUE(StatusText(w).contains("Abort was confirmed after the work had already ended"))
        << StatusText(w).toStdString();
    EXPECT_TRUE(EndsWith(w, "Ingest Completed")) << w->lCurrentPath->text().toStdString();
    EXPECT_TRUE(Failed().isEmpty()) << Failed().toStdString();
    EXPECT_TRUE(Extracted(1));
    EXPECT_FALSE(QFileInfo::exists(dest + "/slot1-2"));
    EXPECT_TRUE(SlotHolds(*lib, 0, "TAR001"));
    EXPECT_TRUE(DriveEmpty());
}
