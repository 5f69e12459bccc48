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

#include <QFileInfo>
#include <QLabel>

#include <memory>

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

void closeStandbySheet()
{
    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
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
    // A new tape: its own failure, the loop going again.
    void StartTape() { failure_.clear(); }
    // The passes of the archive loop over the tape in the drive.
    TapeEnd ArchiveLoop();
    void ShowUnreadable();

    const QString &Failure() const { return failure_; }
    const QString &Name() const { return name_; }

private:
    bool library() const { return style_ == Style::Library; }
    void fail(const QString &why);
    void advanceTest();
    void skipArchive();
    ArchiveEnd runArchive();
    Shell &shellForArchive();

    wRestoreProgress &w_;
    const Style style_;
    const QString name_;
    Ingest::TarRunLine command_;
    bool keepGoing_ = true;
    bool skip_ = false;
    double lastArchiveStart_ = 0;
    int archivesRun_ = 0;
    QString failure_;              // what went wrong on this tape (standalone: in this run)
    std::unique_ptr<Shell> shell_; // standalone: one per archive; library: one for the run
};

bool TarRunner::Prepare()
{
    QString problem;
    command_ = Ingest::ComposeTarRun(Globals::gRestorePath, Globals::tarCommand, !Globals::g_Overwrite, &problem);
    if (!command_.run.isEmpty())
        return true;
    Debug::Print(name_ + ": " + problem + " - " + Globals::tarCommand);
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Can't start tar restore");
    dlg.Explanation =
        problem + QStringLiteral("\n\nPlease check the tar blocksize specified and try the restore again.");
    dlg.icon = Dialogs::Icon::Stop;
    Dialogs::Show(dlg, &w_);
    w_.GiveUp();
    return false;
}

void TarRunner::fail(const QString &why)
{
    failure_ = why;
    Debug::Print(name_ + ": " + why);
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

        if (!skip_ && keepGoing_) {
            switch (runArchive()) {
            case ArchiveEnd::Unreadable:
                return TapeEnd::Unreadable;
            case ArchiveEnd::WindowGone:
                return TapeEnd::WindowGone;
            default:
                break;
            }
        }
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
    Shell sh;
    sh.Mode = 1;
    const int code = CommandWait::Run(sh,
                                      Platform::ShellQuote(Globals::reelcmdbin) + QStringLiteral(" -f ")
                                          + Platform::ShellQuote(Globals::tapedev) + QStringLiteral(" fsf 1"),
                                      25, CommandWait::Yield::Framework);
    Debug::Print(name_ + ": skipping an archive, fsf returned " + QString::number(code));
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
    closeStandbySheet();
    double start = -1;
    lastArchiveStart_ = blockNumber(TapeControl::Tell(Globals::tapedev), &start) ? start : -1;

    const QString starting = QStringLiteral("Starting TAR restore ...\n") + command_.shown + '\n';
    w_.taStatusOutput->Append(starting);
    if (!library())
        Debug::Print(name_ + ": " + starting);
    w_.StartRun();

    // The folder is checked right before the run; the run's own `cd … &&`
    // keeps the pipeline from starting anywhere else should it go meanwhile.
    if (!QFileInfo(Globals::gRestorePath).isDir()) {
        keepGoing_ = false;
        fail(QStringLiteral("The ingest folder %1 is not there.").arg(Globals::gRestorePath));
        w_.stlCurrentPathText = QStringLiteral("Ingest failed: ") + failure_;
        return ArchiveEnd::Failed;
    }

    Shell &sh = shellForArchive();
    wRestoreProgress::SetTimerMode(w_.tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
    wRestoreProgress::SetTimerMode(w_.tmIngestTimer, wRestoreProgress::TimerMode::Multiple);

    bool unreadable = false;
    bool entries = false;
    bool reported = false;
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
        w_.taStatusOutput->Append(line + '\n');
        const Ingest::TarLine t = Ingest::ParseTarLine(line);
        switch (t.kind) {
        case Ingest::TarLine::Kind::Empty:
            if (library())
                w_.sttaStatusOutputText = QStringLiteral("\n");
            return true;
        case Ingest::TarLine::Kind::Unreadable:
            unreadable = true;
            return false;
        case Ingest::TarLine::Kind::Entry:
            entries = true;
            w_.stlCurrentFileText = t.name;
            w_.stlCurrentPathText = Globals::gRestorePath + '/' + t.folder;
            return true;
        case Ingest::TarLine::Kind::Other:
            w_.sttaStatusOutputText = line + '\n';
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
    w_.stlCurrentFileText.clear();
    if (r.aborted) {
        w_.stlCurrentPathText = kAborted;
        ++archivesRun_;
        return ArchiveEnd::Aborted;
    }

    // The report lists the reader's status and the TAR program's; a single
    // status is that of the cd.
    const int reader = statuses.size() >= 2 ? statuses[0] : -1;
    const int tar = statuses.size() >= 2 ? statuses[1] : -1;
    QString why;
    if (!reported)
        why = QStringLiteral("The TAR command ended without its result (exit code %1).").arg(r.exitCode);
    else if (statuses.size() < 2)
        why = QStringLiteral("The ingest folder %1 could not be entered.").arg(Globals::gRestorePath);
    else if (!Ingest::ReelcatReadEnded(reader))
        why = QStringLiteral("Reading the tape failed: reelcat ended with exit code %1.").arg(reader);
    else if (tar != 0)
        why = QStringLiteral("The TAR program ended with exit code %1.").arg(tar);

    if (why.isEmpty() && reader == Ingest::kReelcatEndOfData && !entries) {
        // The recorded data ended before this pass read an archive.
        Debug::Print(name_ + ": end of the recorded data");
        keepGoing_ = false;
        return ArchiveEnd::NothingRead;
    }
    ++archivesRun_;
    if (!why.isEmpty()) {
        fail(why);
        w_.stlCurrentPathText = QStringLiteral("Ingest failed: ") + why;
        // A library tape goes on after an archive the TAR program failed on,
        // as long as the tape was read to the archive's end.
        if (!library() || tar < 0 || !Ingest::ReelcatReadEnded(reader))
            keepGoing_ = false;
        return ArchiveEnd::Failed;
    }
    if (!library())
        w_.stlCurrentPathText = kCompleted;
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
    closeStandbySheet();
    const bool failed = !run.Failure().isEmpty();
    stlCurrentFileText = failed ? QStringLiteral("Rewinding tape ...")
                                : QStringLiteral("Ingest completed. Rewinding tape ...");
    TapeControl::Rewind(Globals::tapedev, false);
    SetTimerMode(tmUpdateFields, TimerMode::Single);
    SetTimerMode(tmIngestTimer, TimerMode::Single);
    if (failed) {
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Ingest Process Failed");
        dlg.Explanation = QStringLiteral("Not all of the data could be ingested into\n\n") + Globals::gRestorePath
                          + QStringLiteral("\n\n") + run.Failure();
        dlg.icon = Dialogs::Icon::Caution;
        Dialogs::Show(dlg, this);
    } else if (!abortJob) {
        // An aborted ingest is not complete: the window says it was aborted.
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Ingest Process Complete");
        dlg.Explanation = QStringLiteral("The data on this tape has been written into\n\n") + Globals::gRestorePath;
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
    if (LibraryFirstDrive(QStringLiteral("runTARLibRestore")).isEmpty())
        return;
    if (!run.Prepare())
        return;
    Globals::TopWindow = this;
    repaint();
    App::DoEvents(20);

    for (qint64 slot = Globals::DestLowSlot; slot <= Globals::DestHighSlot; ++slot) {
        const TapeControl::LoadResult loaded = TapeControl::LibLoad(slot, 0, true);
        closeStandbySheet();
        if (!loaded.Usable) {
            const QString skipped = QStringLiteral("Tape from slot %1 could not be loaded: slot skipped.").arg(slot);
            Debug::Print(run.Name() + ": " + skipped);
            taStatusOutput->Append(skipped + '\n');
            // Whatever the load left in the drive goes back.
            if (loaded.InDrive)
                TapeControl::LibUnload(0, slot, true);
            continue;
        }
        run.StartTape();
        lCurrentFile->setText(QStringLiteral("Rewinding tape ..."));
        TapeControl::Rewind(Globals::tapedev, false);

        switch (run.ArchiveLoop()) {
        case TapeEnd::Finished:
            break;
        case TapeEnd::WindowGone:
            return;
        case TapeEnd::StoppedBeforeAny:
            closeStandbySheet();
            TapeControl::LibUnload(0, slot, true);
            return;
        case TapeEnd::Unreadable:
            run.ShowUnreadable();
            TapeControl::LibUnload(0, slot, true);
            GiveUp();
            return;
        }

        // End of the tape ("Volumes" needs no unhiding, as above).
        closeStandbySheet();
        if (abortJob) {
            stlCurrentPathText = kAborted;
        } else if (!run.Failure().isEmpty()) {
            stlCurrentPathText = QStringLiteral("Ingest failed: ") + run.Failure();
            taStatusOutput->Append(QStringLiteral("Tape from slot %1: %2\n").arg(slot).arg(run.Failure()));
        } else {
            stlCurrentPathText = kCompleted;
        }
        stlCurrentFileText.clear();
        SetTimerMode(tmUpdateFields, TimerMode::Single);
        SetTimerMode(tmIngestTimer, TimerMode::Single);
        TapeControl::LibUnload(0, slot, true);
        if (abortJob)
            return;
    }
}
