// The TAR runners: the archives on the tape of the standalone drive, and on
// the tapes of a range of library slots, each extracted into the ingest
// folder by one run of the TAR pipeline (reelcat piped into bsdtar, never
// as root; see ingest/TarPipeline.h for what the runners expect of it).
//
// Between two archives the runners decide from the tape position whether
// another one follows: an archive that moved the tape by fewer than 3
// blocks was the last.  Drives that always answer block 0 (and a tape just
// rewound) are not tested that way; for them the loop ends when reelcat
// reports the end of the recorded data.
#include "core/App.h"
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "ingest/StatusArea.h"
#include "ingest/TarPipeline.h"
#include "ingest/wRestoreProgress.h"
#include "tape/TapeControl.h"

#include <QLabel>

#include <memory>

#include <sys/stat.h>

namespace {

enum class Style { Standalone, Library };

// How the archive loop of one tape ended.
enum class TapeEnd {
    Finished,          // no further archive, First Only, Stop after an archive, a failure or an abort
    StoppedBeforeAny,  // Stop while no archive of the run had been run
    Unreadable,        // the TAR program could not read an archive
    WindowGone,
};

// How one run of the pipeline ended.
enum class ArchiveEnd { Extracted, NothingRead, Failed, Aborted, Unreadable, WindowGone };

const QString kCompleted = QStringLiteral("Ingest Completed");
const QString kAborted = QStringLiteral("Ingest aborted by user");

// What the end says of the files that Overwrite off kept.
QString keptNote(int kept)
{
    return kept == 1 ? QStringLiteral("1 file already in the ingest folder was kept, not replaced from the tape.")
                     : QStringLiteral("%1 files already in the ingest folder were kept, not replaced from the tape.")
                           .arg(kept);
}
QString completedText(int kept)
{
    if (kept == 0)
        return kCompleted;
    return kCompleted + (kept == 1 ? QStringLiteral(" (1 existing file kept)")
                                   : QStringLiteral(" (%1 existing files kept)").arg(kept));
}

// A position as TapeControl::Tell gives it; false when there is none.
bool blockNumber(const QString &text, double *block)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || v < 0)
        return false;
    *block = v;
    return true;
}

class TarRunner {
public:
    TarRunner(wRestoreProgress &w, Style style)
        : w_(w), style_(style),
          name_(style == Style::Library ? QStringLiteral("wRestoreProgress.runTARLibRestore")
                                        : QStringLiteral("wRestoreProgress.runTARRestore"))
    {
    }

    // Composes the command of every archive.  False, after telling the user,
    // when the TAR command cannot be run as it stands.
    bool Prepare();
    // A new tape, from the slot: its own failure, the loop going again.
    void StartTape(qint64 slot)
    {
        tapeFailure_.clear();
        tapeArchives_ = 0;
        slot_ = slot;
    }
    // The passes of the archive loop over the tape in the drive.
    TapeEnd ArchiveLoop();
    void ShowUnreadable();
    // A problem of the run (one sentence), logged and kept for its end.
    void Problem(const QString &why);
    // Tells the user what went wrong in the run, when anything did.
    void ReportProblems();

    // What went wrong on the current tape (standalone: in the run).
    const QString &TapeFailure() const { return tapeFailure_; }
    const QStringList &Problems() const { return problems_; }
    int Kept() const { return keptTotal_; }
    const QString &Name() const { return name_; }
    // An abort stopped work of the run: interrupted an archive, or kept one
    // that could follow (an archive, a tape) from being read.  An abort
    // confirmed once all of it had ended stops nothing.
    bool AbortStopped() const { return abortStopped_; }
    void AbortStoppedWork() { abortStopped_ = true; }

private:
    bool library() const { return style_ == Style::Library; }
    void fail(const QString &why);
    void advanceTest();
    void skipArchive();
    void moveOverArchive();
    ArchiveEnd runArchive();
    Shell &shellForArchive();

    wRestoreProgress &w_;
    const Style style_;
    const QString name_;
    Ingest::HeldFolder folder_;    // the destination, held as the launch checked it
    Ingest::TarRunLine command_;
    bool keepGoing_ = true;
    bool skip_ = false;
    double lastArchiveStart_ = 0;
    int archivesRun_ = 0;
    int tapeArchives_ = 0;         // archives of the current tape run or skipped
    qint64 slot_ = 0;              // library: the slot of the tape in the drive
    bool keepExisting_ = false;    // Overwrite off: the TAR program keeps files that are there
    int keptTotal_ = 0;            // files it kept in this run
    bool keptUnknownTold_ = false;
    bool abortStopped_ = false;
    QString tapeFailure_;          // what went wrong on this tape (standalone: in this run)
    QStringList problems_;         // everything that went wrong in the run
    std::unique_ptr<Shell> shell_; // standalone: one per archive; library: one for the run
};

bool TarRunner::Prepare()
{
    // The folder the launch checked; as root, who extracts is decided by
    // the folder held, and the TAR command must agree.
    folder_ = w_.HoldDestination(false, name_);
    if (!folder_.IsHeld())
        return false;
    QString problem;
    keepExisting_ = !Globals::g_Overwrite;
    command_ = Ingest::ComposeTarRun(folder_, Globals::tarCommand, keepExisting_, &problem);
    if (!command_.run.isEmpty())
        return true;
    Debug::Print(name_ + ": " + problem + " - " + Globals::tarCommand);
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Can't start tar restore");
    dlg.Explanation = problem
                      + (command_.folderRefused
                             ? QStringLiteral("\n\nPlease choose another ingest folder and try the restore again.")
                             : QStringLiteral("\n\nPlease check the tar blocksize specified and try the restore "
                                              "again."));
    dlg.icon = Dialogs::Icon::Stop;
    Dialogs::Show(dlg, &w_);
    w_.GiveUp();
    return false;
}

void TarRunner::fail(const QString &why)
{
    tapeFailure_ = why;
    Problem(library() ? QStringLiteral("Tape from slot %1: %2").arg(slot_).arg(why) : why);
}

void TarRunner::Problem(const QString &why)
{
    problems_ << why;
    Debug::Print(name_ + ": " + why);
}

void TarRunner::ReportProblems()
{
    if (problems_.isEmpty())
        return;
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Ingest Process Failed");
    dlg.Explanation = QStringLiteral("Not all of the data could be ingested into\n\n") + Globals::gRestorePath
                      + QStringLiteral("\n\n") + problems_.join('\n');
    dlg.icon = Dialogs::Icon::Caution;
    Dialogs::Show(dlg, &w_);
}

TapeEnd TarRunner::ArchiveLoop()
{
    keepGoing_ = true;
    while (keepGoing_) {
        skip_ = false;
        if (library())
            w_.stlCurrentPathText.clear();
        else
            Debug::Print(name_ + ": executing " + Globals::tarCommand);
        if (w_.abortJob) {
            // Confirmed before this pass: nothing more is started.
            keepGoing_ = false;
            abortStopped_ = true;
            break;
        }

        advanceTest();

        if (Globals::g_RestoreAllArchives == 2 && keepGoing_) {
            Dialogs::MessageDialog ask;
            ask.Message = QStringLiteral("Ingest Next Archive?");
            ask.ActionCaption = QStringLiteral("Ingest");
            ask.CancelVisible = true;
            ask.CancelCaption = QStringLiteral("Stop");
            ask.AlternateVisible = true;
            ask.AlternateCaption = QStringLiteral("Skip This One");
            switch (Dialogs::Show(ask, &w_)) {
            case Dialogs::Answer::Action:
                break;
            case Dialogs::Answer::Cancel:
                keepGoing_ = false;
                Debug::Print(name_ + (library() ? QStringLiteral(": user canceled restore")
                                                : QStringLiteral(": user canceled ingest")));
                w_.taStatusOutput->Append(library() ? QStringLiteral("User canceled remaining restores.")
                                                    : QStringLiteral("User canceled remaining ingest segments."));
                w_.lCurrentPath->setText(QStringLiteral("Rewinding tape ..."));
                TapeControl::Rewind(Globals::tapedev, false);
                return archivesRun_ == 0 ? TapeEnd::StoppedBeforeAny : TapeEnd::Finished;
            case Dialogs::Answer::Alternate:
                skip_ = true;
                skipArchive();
                break;
            }
        }

        // An abort confirmed while the question showed starts nothing either.
        if (!skip_ && keepGoing_ && !w_.abortJob) {
            switch (runArchive()) {
            case ArchiveEnd::Unreadable:
                return TapeEnd::Unreadable;
            case ArchiveEnd::WindowGone:
                return TapeEnd::WindowGone;
            case ArchiveEnd::Aborted:
                abortStopped_ = true;
                break;
            default:
                break;
            }
        }
        // An abort stops the archives that could follow; after the only
        // archive asked for, or the last one on the tape, it stops nothing.
        if (w_.abortJob && keepGoing_ && Globals::g_RestoreAllArchives != 1)
            abortStopped_ = true;
        if (Globals::g_RestoreAllArchives == 1 || w_.abortJob)
            keepGoing_ = false;
    }
    return TapeEnd::Finished;
}

// Whether another archive follows: a tape just rewound (position 0) is not
// tested; otherwise the last archive must have moved the tape by 3 blocks
// at least.  A position that cannot be read ends the tape as a failure.
void TarRunner::advanceTest()
{
    double first = 0, second = 0;
    if (!blockNumber(TapeControl::Tell(Globals::tapedev), &first)
        || (first != 0 && !blockNumber(TapeControl::Tell(Globals::tapedev), &second))) {
        keepGoing_ = false;
        fail(QStringLiteral("The position of the tape in %1 could not be read.").arg(Globals::tapedev));
        return;
    }
    if (first != 0 && second - lastArchiveStart_ < 3)
        keepGoing_ = false;
}

// "Skip This One": the tape moves forward over the archive's filemark, to
// the start of the next archive.  The skipped archive counts as the last
// one started, so that the next pass's position test measures the move
// over it as it would after extracting it.
void TarRunner::skipArchive()
{
    double block = -1;
    if (!blockNumber(TapeControl::Tell(Globals::tapedev), &block))
        block = -1;
    lastArchiveStart_ = block;
    ++tapeArchives_;
    moveOverArchive();
}

// Moves the tape forward over the filemark that ends the archive it stands in.
void TarRunner::moveOverArchive()
{
    Shell sh;
    sh.Mode = 1;
    const int code = CommandWait::Run(sh,
                                      Platform::ShellQuote(Globals::reelcmdbin) + QStringLiteral(" -f ")
                                          + Platform::ShellQuote(Globals::tapedev) + QStringLiteral(" fsf 1"),
                                      25, CommandWait::Yield::Framework);
    Debug::Print(name_ + ": moving past an archive, fsf returned " + QString::number(code));
    if (code == Ingest::kReelcatEndOfData) {
        // Nothing recorded beyond it: no archive follows.
        keepGoing_ = false;
    } else if (code != 0) {
        keepGoing_ = false;
        fail(QStringLiteral("The tape could not be moved past the skipped archive (exit code %1).").arg(code));
    }
}

Shell &TarRunner::shellForArchive()
{
    if (!shell_ || !library())
        shell_ = std::make_unique<Shell>();
    // Asynchronous, without a terminal: bsdtar writes its listing in many
    // small writes, and through a terminal that costs a fifth of the
    // extraction's time.  Closing the shell ends every process of the
    // pipeline.
    shell_->Mode = 1;
    shell_->TimeOut = -1;
    shell_->Backend = QStringLiteral("/bin/bash");   // the stages' statuses
    return *shell_;
}

ArchiveEnd TarRunner::runArchive()
{
    Standby::CloseSheetIfShowing();
    double start = -1;
    lastArchiveStart_ = blockNumber(TapeControl::Tell(Globals::tapedev), &start) ? start : -1;

    const QString starting = QStringLiteral("Starting TAR restore ...\n") + command_.shown + '\n';
    w_.taStatusOutput->Append(starting);
    if (!library())
        Debug::Print(name_ + ": " + starting);
    w_.StartRun();

    // The run enters the folder held, whatever its path leads to now; a
    // folder removed meanwhile takes no files.
    struct stat held {};
    if (::fstat(folder_.Fd(), &held) != 0 || held.st_nlink == 0) {
        keepGoing_ = false;
        fail(QStringLiteral("The ingest folder %1 is not there.").arg(folder_.RealPath()));
        w_.stlCurrentPathText = QStringLiteral("Ingest failed: ") + tapeFailure_;
        return ArchiveEnd::Failed;
    }

    Shell &sh = shellForArchive();
    wRestoreProgress::SetTimerMode(w_.tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
    wRestoreProgress::SetTimerMode(w_.tmIngestTimer, wRestoreProgress::TimerMode::Multiple);

    bool unreadable = false;
    bool entries = false;
    bool reported = false;
    int kept = 0;
    bool keptUnknown = false;
    const timespec since = Ingest::KeptSince(folder_.Fd());
    QList<int> statuses;
    Ingest::RunOptions o;
    o.yieldMs = library() ? 10 : 5;
    o.line = [&](const QString &output) {
        QString line = output;
        if (Ingest::TakeTarStatus(line, command_.marker, &statuses)) {
            reported = true;
            if (line.isEmpty())
                return true;
        }
        // Each line shows once, as it came.
        w_.taStatusOutput->Append(line + '\n');
        const Ingest::TarLine t = Ingest::ParseTarLine(line);
        switch (t.kind) {
        case Ingest::TarLine::Kind::Empty:
            return true;
        case Ingest::TarLine::Kind::Unreadable:
            unreadable = true;
            return false;
        case Ingest::TarLine::Kind::Entry:
            entries = true;
            if (keepExisting_) {
                switch (Ingest::AgeOfEntry(folder_.Fd(), line.mid(2), since)) {
                case Ingest::EntryAge::Kept:
                    ++kept;
                    break;
                case Ingest::EntryAge::Unknown:
                    keptUnknown = true;
                    break;
                case Ingest::EntryAge::Written:
                    break;
                }
            }
            w_.stlCurrentFileText = t.name;
            w_.stlCurrentPathText = Globals::gRestorePath + '/' + t.folder;
            return true;
        case Ingest::TarLine::Kind::Other:
            return true;
        }
        return true;
    };
    const Ingest::RunResult r = w_.RunShell(sh, command_.run, o);

    if (unreadable) {
        // End the whole pipeline before the message shows.
        sh.Close();
        Debug::Print(name_ + ": the TAR program cannot read the archive");
        return ArchiveEnd::Unreadable;
    }
    if (r.ownerGone)
        return ArchiveEnd::WindowGone;
    if (kept > 0) {
        keptTotal_ += kept;
        w_.taStatusOutput->Append(keptNote(kept) + '\n');
        Debug::Print(name_ + ": " + keptNote(kept));
    }
    if (keptUnknown && !keptUnknownTold_) {
        keptUnknownTold_ = true;
        const QString note = QStringLiteral("The file system of the ingest folder does not record when a file was "
                                            "made, so files that were there already and were kept cannot be "
                                            "counted.");
        w_.taStatusOutput->Append(note + '\n');
        Debug::Print(name_ + ": " + note);
    }
    w_.stlCurrentFileText.clear();
    if (r.aborted) {
        w_.stlCurrentPathText = kAborted;
        ++archivesRun_;
        return ArchiveEnd::Aborted;
    }

    // The report lists the reader's status and the TAR program's; a single
    // status is that of the cd.  The TAR program's status is read first:
    // when it stops early, reelcat fails only because nobody reads on.
    // Without both statuses each is -1, which is no status of reelcat's:
    // no closed pipe, no end of data, no read that ended as it should.
    const int reader = statuses.size() >= 2 ? statuses[0] : -1;
    const int tar = statuses.size() >= 2 ? statuses[1] : -1;
    const bool closedPipe = reader == Ingest::kReelcatClosedPipe;
    QString why;
    if (!reported)
        why = QStringLiteral("The TAR command ended without its result (exit code %1).").arg(r.exitCode);
    else if (statuses.size() < 2)
        why = QStringLiteral("The ingest folder %1 could not be entered.").arg(folder_.RealPath());
    else if (tar != 0 && (closedPipe || Ingest::ReelcatReadEnded(reader)))
        why = QStringLiteral("The TAR program ended with exit code %1.").arg(tar);
    else if (closedPipe)
        why = QStringLiteral("The TAR program stopped reading before the end of the archive.");
    else if (!Ingest::ReelcatReadEnded(reader))
        why = QStringLiteral("Reading the tape failed: reelcat ended with exit code %1.").arg(reader);

    if (reader == Ingest::kReelcatEndOfData && !entries) {
        // The recorded data ended before this pass read an archive (the TAR
        // program, given nothing, may complain of a pattern it did not find).
        Debug::Print(name_ + ": end of the recorded data");
        keepGoing_ = false;
        if (tapeArchives_ > 0)
            return ArchiveEnd::NothingRead;
        // Not one archive on the tape: blank, or never written.
        why = QStringLiteral("No TAR archive was found on the tape in %1: it holds no recorded data.")
                  .arg(Globals::tapedev);
        fail(why);
        w_.stlCurrentPathText = QStringLiteral("Ingest failed: ") + why;
        return ArchiveEnd::Failed;
    }
    ++archivesRun_;
    ++tapeArchives_;
    if (!why.isEmpty()) {
        fail(why);
        w_.stlCurrentPathText = QStringLiteral("Ingest failed: ") + why;
        // A library tape goes on after an archive the TAR program failed on:
        // from the archive's end when the tape was read to it, otherwise once
        // the tape has been moved past the rest of the archive.
        if (library() && closedPipe)
            moveOverArchive();
        else if (!library() || !Ingest::ReelcatReadEnded(reader))
            keepGoing_ = false;
        return ArchiveEnd::Failed;
    }
    if (!library())
        w_.stlCurrentPathText = completedText(kept);
    if (reader == Ingest::kReelcatEndOfData)
        keepGoing_ = false;
    return ArchiveEnd::Extracted;
}

void TarRunner::ShowUnreadable()
{
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Can't read tar archive");
    dlg.Explanation = QStringLiteral("Marlox Dravio is unable to read the contents of the tape. This is most often "
                                     "caused by an incorrect tar blocksize or because the tape was not created using "
                                     "the tar format.\n\nPlease check the tar blocksize specified or verify that the "
                                     "tape is a tar tape and try the restore again.");
    dlg.icon = Dialogs::Icon::Stop;
    dlg.ActionCaption = QStringLiteral("OK");
    Dialogs::Show(dlg, &w_);
}

}  // namespace

void wRestoreProgress::runTARRestore()
{
    TarRunner run(*this, Style::Standalone);
    Globals::TopWindow = this;
    repaint();
    App::DoEvents(20);
    if (!run.Prepare())
        return;
    if (!Globals::LoadTape(Globals::tapedev)) {
        GiveUp();
        return;
    }
    lCurrentFile->setText(QStringLiteral("Rewinding tape ..."));
    TapeControl::Rewind(Globals::tapedev, false);

    switch (run.ArchiveLoop()) {
    case TapeEnd::Finished:
        break;
    case TapeEnd::StoppedBeforeAny:
    case TapeEnd::WindowGone:
        return;
    case TapeEnd::Unreadable:
        run.ShowUnreadable();
        GiveUp();
        return;
    }

    // Completion.  A "Volumes" folder in the destination needs no unhiding:
    // on this platform only a leading dot hides a folder.
    Standby::CloseSheetIfShowing();
    const bool failed = !run.Problems().isEmpty();
    const bool aborted = run.AbortStopped();
    if (abortJob && !aborted)
        NoteLateAbort();
    if (aborted)
        stlCurrentPathText = kAborted;
    // An aborted ingest is not completed: the window says it was aborted, alone.
    stlCurrentFileText = failed || aborted ? QStringLiteral("Rewinding tape ...")
                                           : QStringLiteral("Ingest completed. Rewinding tape ...");
    TapeControl::Rewind(Globals::tapedev, false);
    SetTimerMode(tmUpdateFields, TimerMode::Single);
    SetTimerMode(tmIngestTimer, TimerMode::Single);
    if (run.Kept() > 0 && !aborted)
        taStatusOutput->Append(QStringLiteral("In all: ") + keptNote(run.Kept()) + '\n');
    if (failed) {
        run.ReportProblems();
    } else if (!aborted) {
        // An aborted ingest is not complete: the window says it was aborted.
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Ingest Process Complete");
        dlg.Explanation = QStringLiteral("The data on this tape has been written into\n\n") + Globals::gRestorePath;
        if (run.Kept() > 0)
            dlg.Explanation += QStringLiteral("\n\n") + keptNote(run.Kept());
        Dialogs::Show(dlg, this);
    }
    if (Globals::g_EjectStandalone)
        TapeControl::Eject(Globals::tapedev, true);
    // The end state stays: no late tick of the run timer overwrites it.
    SetTimerMode(tmIngestTimer, TimerMode::Off);
    ResetRunLabels();
}

void wRestoreProgress::runTARLibRestore()
{
    TarRunner run(*this, Style::Library);
    // The runner loads into the library's first drive.
    const QString drive = LibraryFirstDrive(QStringLiteral("runTARLibRestore"));
    if (drive.isEmpty())
        return;
    if (!run.Prepare())
        return;
    Globals::TopWindow = this;
    repaint();
    App::DoEvents(20);

    // Returns the tape in the drive to its slot.  When the changer cannot,
    // the tape stays in the drive: the user is told which one it is, and no
    // further tape can be loaded.
    auto putBack = [&](qint64 slot) {
        if (TapeControl::LibUnload(0, slot, true))
            return true;
        const QString stuck =
            QStringLiteral("The tape of slot %1 could not be returned to its slot: it is still in library drive 0 (%2).")
                .arg(slot)
                .arg(drive);
        run.Problem(stuck);
        taStatusOutput->Append(stuck + '\n');
        return false;
    };

    qint64 slot = Globals::DestLowSlot;
    bool stuck = false;
    for (; slot <= Globals::DestHighSlot; ++slot) {
        const TapeControl::LoadResult loaded = TapeControl::LibLoad(slot, 0, true, [this] { return abortJob; });
        Standby::CloseSheetIfShowing();
        if (loaded.Stopped) {
            run.AbortStoppedWork();
            break;   // stopped before the tape moved
        }
        if (!loaded.Usable) {
            const QString skipped = QStringLiteral("Tape from slot %1 could not be loaded: slot skipped.").arg(slot);
            Debug::Print(run.Name() + ": " + skipped);
            taStatusOutput->Append(skipped + '\n');
            run.Problem(QStringLiteral("The tape of slot %1 could not be loaded: it was not ingested.").arg(slot));
            // Whatever the load left in the drive goes back.
            if (loaded.InDrive && !putBack(slot)) {
                stuck = true;
                break;
            }
            if (abortJob) {
                if (slot < Globals::DestHighSlot)
                    run.AbortStoppedWork();
                break;
            }
            continue;
        }
        if (abortJob) {
            // Confirmed while the tape was being loaded: it goes back unread.
            run.AbortStoppedWork();
            stuck = !putBack(slot);
            break;
        }
        run.StartTape(slot);
        lCurrentFile->setText(QStringLiteral("Rewinding tape ..."));
        TapeControl::Rewind(Globals::tapedev, false);

        switch (run.ArchiveLoop()) {
        case TapeEnd::Finished:
            break;
        case TapeEnd::WindowGone:
            return;
        case TapeEnd::StoppedBeforeAny:
            Standby::CloseSheetIfShowing();
            if (!putBack(slot))
                run.ReportProblems();
            return;
        case TapeEnd::Unreadable:
            run.ShowUnreadable();
            if (!putBack(slot))
                run.ReportProblems();
            GiveUp();
            return;
        }

        // End of the tape ("Volumes" needs no unhiding, as above).
        Standby::CloseSheetIfShowing();
        // The tapes of the slots after this one are not read.
        if (abortJob && slot < Globals::DestHighSlot)
            run.AbortStoppedWork();
        if (run.AbortStopped()) {
            stlCurrentPathText = kAborted;
        } else if (!run.TapeFailure().isEmpty()) {
            stlCurrentPathText = QStringLiteral("Ingest failed: ") + run.TapeFailure();
            taStatusOutput->Append(QStringLiteral("Tape from slot %1: %2\n").arg(slot).arg(run.TapeFailure()));
        } else {
            stlCurrentPathText = kCompleted;
        }
        stlCurrentFileText.clear();
        SetTimerMode(tmUpdateFields, TimerMode::Single);
        SetTimerMode(tmIngestTimer, TimerMode::Single);
        if (!putBack(slot)) {
            stuck = true;
            break;
        }
        if (abortJob) {
            // Confirmed during the tape change: the slots after this one
            // are not read.
            if (slot < Globals::DestHighSlot)
                run.AbortStoppedWork();
            break;
        }
    }
    if (stuck && slot < Globals::DestHighSlot) {
        run.Problem(slot + 1 == Globals::DestHighSlot
                        ? QStringLiteral("The tape of slot %1 was not ingested: the drive still holds the tape of slot %2.")
                              .arg(slot + 1)
                              .arg(slot)
                        : QStringLiteral("The tapes of slots %1 to %2 were not ingested: the drive still holds the "
                                         "tape of slot %3.")
                              .arg(slot + 1)
                              .arg(Globals::DestHighSlot)
                              .arg(slot));
    }

    // The end of the run says how it went, whatever the last tape's text was.
    QString end;
    if (abortJob && !run.AbortStopped())
        NoteLateAbort();
    if (run.AbortStopped())
        end = kAborted;
    else if (!run.Problems().isEmpty())
        end = QStringLiteral("Not all tapes restored");
    else
        end = completedText(run.Kept());
    if (run.Kept() > 0 && !run.AbortStopped())
        taStatusOutput->Append(QStringLiteral("In all: ") + keptNote(run.Kept()) + '\n');
    stlCurrentPathText = end;
    lCurrentPath->setText(end);
    run.ReportProblems();
}
