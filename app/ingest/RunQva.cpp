// The two QVA runners of the progress window: the archives of the tape in
// the standalone drive (runQVARestore), and those of the tapes in a range of
// library slots (runQVALibRestore).  Both run the archiver once per archive
// and read its extract output through ReadExtractRun.
//
// What every run ended with is gathered for the end of the ingest: its
// closing texts ("Ingest Process Complete", "All tapes restored") are kept
// for an ingest in which every archive started was extracted completely and
// nothing was given up; an abort, a stop and every failure end it with texts
// of their own.
#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "ingest/QvaCommand.h"
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"
#include "tape/ChangerListing.h"
#include "tape/TapeControl.h"

#include <QApplication>
#include <QLabel>

namespace {

// Exit code of an archiver that found no recorded data at the tape's
// position: the tape holds no further archive, when the archiver also said
// so with its warning W004.
constexpr int kArchiverEndOfData = 4;

// How one archive run ended.
enum class RunEnd { Completed, Failed, Aborted, StoppedAtTapeChange, CancelledAtTapeChange, EndOfData };

// Why the archiver was told to quit at a tape change, if it was.
enum class TapeChange { Answered, Failed, Cancelled, NoMoreSlots };

// What the ingest met on its way.
struct Tally {
    QStringList problems;  // one sentence each: what could not be ingested, and why
    bool stopped = false;  // the user's "Stop" or "Cancel Ingest"

    bool Clean(bool aborted) const { return problems.isEmpty() && !stopped && !aborted; }
};

QString archiveName()
{
    return Globals::curID.isEmpty() ? QStringLiteral("the archive") : QStringLiteral("archive ") + Globals::curID;
}

// Classifies a finished run and, when it is a failure, says what it was.
// An archive the archiver was told to quit ("Q") is not complete, whatever
// its exit code says; an end of data counts only when the archiver warned
// of it (sawEndOfData).
RunEnd classify(const Ingest::RunResult &r, TapeChange change, bool sawEndOfData, QString *problem)
{
    if (r.aborted)
        return RunEnd::Aborted;
    switch (change) {
    case TapeChange::Answered:
        break;
    case TapeChange::Cancelled:
        return RunEnd::CancelledAtTapeChange;
    case TapeChange::Failed:
        *problem = QStringLiteral("The ingest of %1 was stopped at a tape change: its next tape was not loaded.")
                       .arg(archiveName());
        return RunEnd::StoppedAtTapeChange;
    case TapeChange::NoMoreSlots:
        *problem = QStringLiteral("The ingest of %1 was stopped: it asked for a further tape, and no slot of the "
                                  "range was left.")
                       .arg(archiveName());
        return RunEnd::StoppedAtTapeChange;
    }
    if (r.Succeeded())
        return RunEnd::Completed;
    // The archiver's runs have no time limit, their reader never stops one,
    // and the window stays while they run: a run that was not aborted ended
    // by itself, with an exit code unless something else reaped the shell.
    const bool endedByItself = r.exitCode >= 0;
    if (r.exitCode == kArchiverEndOfData && sawEndOfData)
        return RunEnd::EndOfData;
    *problem = endedByItself
                   ? QStringLiteral("The ingest of %1 failed (exit code %2).").arg(archiveName()).arg(r.exitCode)
                   : QStringLiteral("The ingest of %1 did not finish.").arg(archiveName());
    return RunEnd::Failed;
}

// The status text for the end of a run.
QString runEndText(RunEnd end, const Ingest::RunResult &r)
{
    switch (end) {
    case RunEnd::Completed:
        return QStringLiteral("Ingest Completed");
    case RunEnd::Aborted:
        return QStringLiteral("Ingest aborted by user");
    case RunEnd::StoppedAtTapeChange:
        return QStringLiteral("Ingest stopped at the tape change");
    case RunEnd::CancelledAtTapeChange:
        return QStringLiteral("Ingest cancelled at the tape change");
    case RunEnd::EndOfData:
        return QStringLiteral("End of data detected - no further data.");
    case RunEnd::Failed:
        break;
    }
    return wRestoreProgress::RunEndText(r);
}

// The buffer size may reach the command line only as a plain number; when
// it is anything else the archive is refused, and the user is told.
bool bufferSizeUsable(StatusArea *status, Tally &tally)
{
    if (Ingest::IsPlainNumber(Globals::curBufSize))
        return true;
    const QString problem =
        QStringLiteral("The header of %1 gives the buffer size \"%2\", which is not a number: the archive was not "
                       "ingested.")
            .arg(archiveName(), Globals::curBufSize);
    Debug::Print(QStringLiteral("wRestoreProgress: ") + problem);
    status->Append(problem + '\n');
    tally.problems << problem;
    return false;
}

// Gives away what the archiver made as root (Ingest::RootMade); what could
// not be given is said in the status area.
void handOver(Ingest::RootMade &made, StatusArea *status)
{
    const Ingest::Given given = made.Hand([] { App::DoEvents(0); });
    if (!given.problem.isEmpty())
        status->Append(given.problem + '\n');
}

// Tells the user what could not be ingested, in place of the message that
// announces a complete ingest.
void reportProblems(QWidget *window, const Tally &tally)
{
    if (tally.problems.isEmpty())
        return;
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Ingest Process Failed");
    dlg.Explanation = QStringLiteral("Not all of the data could be ingested into") + "\n\n" + Globals::gRestorePath +
                      "\n\n" + tally.problems.join('\n');
    dlg.icon = Dialogs::Icon::Caution;
    Dialogs::Show(dlg, window);
}

// "Ingest Next Archive?": Action "Ingest", Cancel "Stop", Alternate "Skip This One".
Dialogs::Answer askNextArchive(QWidget *window)
{
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Ingest Next Archive?");
    dlg.Explanation = QStringLiteral("Archive ID: ") + Globals::curID + "\n" + QStringLiteral("Label: ") +
                      Globals::curLabel + "\n" + QStringLiteral("Created: ") + Globals::curCreationDate;
    dlg.ActionCaption = QStringLiteral("Ingest");
    dlg.CancelVisible = true;
    dlg.CancelCaption = QStringLiteral("Stop");
    dlg.AlternateVisible = true;
    dlg.AlternateCaption = QStringLiteral("Skip This One");
    return Dialogs::Show(dlg, window);
}

// The display at the end of a tape, and no please-wait sheet left over.  An
// abort leaves the bar where it found it.
void showEndOfTape(wRestoreProgress *w, bool aborted)
{
    if (!aborted)
        w->SetFileProgress(100);
    w->lCurrentFile->clear();
    w->lCurrentPath->setText(QStringLiteral("End of data detected - no further data."));
    w->lFileSize->clear();
    Standby::CloseSheetIfShowing();
}

// ---- the library ---------------------------------------------------------

const QString kLibLog = QStringLiteral("wRestoreProgress.runQVALibRestore: ");

// Records a problem of the library run: the log, the status area and the
// report at the end.
void libraryProblem(StatusArea *status, Tally &tally, const QString &problem)
{
    Debug::Print(kLibLog + problem);
    status->Append(problem + '\n');
    tally.problems << problem;
}

// True when slot lies in the range that the slot-range check accepted: no
// tape outside it is ever loaded.  Otherwise the slot is reported.
bool slotInRange(qint64 slot, StatusArea *status, Tally &tally)
{
    if (slot >= 1 && slot >= Globals::DestLowSlot && slot <= Globals::DestHighSlot)
        return true;
    libraryProblem(status, tally,
                   QStringLiteral("Slot %1 lies outside the slot range %2 to %3: its tape was not loaded.")
                       .arg(slot)
                       .arg(Globals::DestLowSlot)
                       .arg(Globals::DestHighSlot));
    return false;
}

// Puts the tape of slot back from library drive 0; when the changer fails,
// the tape that stays in the drive is named.
bool returnTape(qint64 slot, StatusArea *status, Tally &tally)
{
    if (TapeControl::LibUnload(0, slot, true))
        return true;
    libraryProblem(status, tally,
                   QStringLiteral("The tape of slot %1 could not be put back into its slot: it is still in library "
                                  "drive 0.")
                       .arg(slot));
    return false;
}

// Puts the tape in library drive 0 back into the slot it came from, as the
// changer reports it; nothing when the drive is empty.  False when a tape
// stays in the drive.
bool putBackDriveTape(StatusArea *status, Tally &tally)
{
    const qint64 offset = Globals::MyLibraries.isEmpty() ? 0 : Globals::MyLibraries.first().SlotOffset;
    for (const TapeControl::ChangerElement &e : TapeControl::ParseChangerListing(TapeControl::LibStatus())) {
        if (e.kind == TapeControl::ChangerElement::Drive && e.number == 0 && e.full) {
            if (e.fromSlot > offset)
                return returnTape(e.fromSlot - offset, status, tally);
            libraryProblem(status, tally,
                           QStringLiteral("The changer does not say which slot the tape in library drive 0 came "
                                          "from: it is still in the drive."));
            return false;
        }
    }
    return true;
}

// The slots of the load order from index on, as the user counts them.
QString slotsFrom(int index)
{
    QStringList numbers;
    for (int i = index; i < Globals::CurrentLoadOrder.size(); ++i) {
        const LoadOrderEntry &entry = Globals::CurrentLoadOrder.at(i);
        if (entry.kind != LoadOrderEntry::Kind::Unreadable)
            numbers << QString::number(entry.slot);
    }
    return numbers.join(QStringLiteral(", "));
}

}  // namespace

// ---------------------------------------------------------------------------
// The standalone drive.

void wRestoreProgress::runQVARestore()
{
    Shell sh;
    const QString device = Globals::tapedev;
    Tally tally;
    bool keepGoing = true;
    int archivesRun = 0;
    int headersRead = 0;
    bool abortStopped = false;   // the abort interrupted a run or left an archive unread

    Globals::TopWindow = this;
    repaint();
    App::DoEvents(20);
    // The archiver runs as root (sudo) in the folder the launch checked;
    // what it makes there is given away when the ingest ends.
    const Ingest::HeldFolder folder = HoldDestination(true, QStringLiteral("wRestoreProgress.runQVARestore"));
    if (!folder.IsHeld())
        return;
    Ingest::RootMade made(folder, 0, [] { App::DoEvents(0); });
    if (!Globals::LoadTape(device)) {
        GiveUp();
        return;
    }
    lCurrentFile->setText(QStringLiteral("Rewinding tape..."));
    TapeControl::Rewind(device, false);

    // One archive after another.
    for (;;) {
        bool skip = false;
        lCurrentFile->setText(QStringLiteral("Retrieving QVA archive header info ..."));
        const bool ok = TapeControl::GetArchiveDetails(this, device, false);
        const QString archiver = Ingest::ArchiverCommand(Globals::qvaCommand, Globals::curBufSize, false);
        const QString command = Ingest::ArchiveRunLine(folder.ShellPath(), archiver, true, Globals::qvatab);
        const QString shown = Ingest::ArchiveRunLine(folder.RealPath(), archiver, true, Globals::qvatab);
        if (ok) {
            ++headersRead;
        } else {
            // The end of the recorded data, or no QVA archive at all.
            lCurrentFile->setText(QStringLiteral("non-QVA tape found, but QVA specified in tape type."));
            keepGoing = false;
            if (archivesRun == 0)
                break;
        }

        if (Globals::g_RestoreAllArchives == 2 && keepGoing) {
            const Dialogs::Answer answer = askNextArchive(this);
            if (answer == Dialogs::Answer::Cancel) {
                Debug::Print(QStringLiteral("wRestoreProgress.runQVARestore: user cacnceled ingest"));
                TapeControl::Rewind(device, true);
                tally.stopped = true;
                if (archivesRun == 0) {
                    lCurrentFile->clear();
                    lCurrentPath->setText(QStringLiteral("Ingest stopped by user"));
                    return;
                }
                break;
            }
            skip = answer == Dialogs::Answer::Alternate;
        }

        if (keepGoing && !skip && abortJob) {
            // Confirmed before the run: it is not started.
            abortStopped = true;
        } else if (keepGoing && !skip && bufferSizeUsable(taStatusOutput, tally)) {
            // Run it.
            Standby::CloseSheetIfShowing();
            taStatusOutput->Append(QStringLiteral("Starting QVA restore ...\n") + shown + '\n');
            StartRun();
            sh.Mode = 2;
            sh.TimeOut = -1;
            SetTimerMode(tmIngestTimer, TimerMode::Multiple);
            SetTimerMode(tmUpdateFields, TimerMode::Multiple);
            TapeChange change = TapeChange::Answered;
            bool sawEndOfData = false;
            const Ingest::RunResult r = ReadExtractRun(
                sh, command, ExtractStyle::Standalone,
                [&] {
                    if (ChangeTape())
                        return true;
                    change = Globals::CancelOperation ? TapeChange::Cancelled : TapeChange::Failed;
                    keepGoing = false;
                    return false;
                },
                10, &sawEndOfData);
            QString problem;
            const RunEnd end = classify(r, change, sawEndOfData, &problem);
            abortStopped = end == RunEnd::Aborted;
            // What the archiver printed last reaches the display before it stops.
            tmUpdateFields_Action();
            stlCurrentPathText = runEndText(end, r);
            stlFileSizeText.clear();
            stlCurrentFileText.clear();
            SetTimerMode(tmUpdateFields, TimerMode::Off);
            SetTimerMode(tmIngestTimer, TimerMode::Single);
            if (!problem.isEmpty()) {
                taStatusOutput->Append(problem + '\n');
                tally.problems << problem;
            }
            if (end == RunEnd::CancelledAtTapeChange) {
                tally.stopped = true;
                taStatusOutput->Append(stlCurrentPathText + '\n');
            }
            if (end == RunEnd::EndOfData)
                keepGoing = false;
            ++archivesRun;
        }

        // On to the next archive, if any.
        const bool more = TapeControl::NextSet(this, device);
        if (!more || Globals::g_RestoreAllArchives == 1 || abortJob || !keepGoing) {
            // An archive that would have followed is left unread: only the
            // abort ends the loop with one to come.
            abortStopped = abortStopped || (more && keepGoing && Globals::g_RestoreAllArchives != 1);
            break;
        }
    }

    // The end of the tape.
    if (abortJob && !abortStopped)
        NoteLateAbort();
    showEndOfTape(this, abortStopped);
    // A "Volumes" folder in the destination needs no unhiding here: on this
    // platform only a leading dot hides a folder.
    TapeControl::Rewind(device, true);
    handOver(made, taStatusOutput);

    QString endText = QStringLiteral("Volume Ingest Completed.");
    if (abortStopped)
        endText = QStringLiteral("Ingest aborted by user");
    else if (tally.stopped)
        endText = QStringLiteral("Ingest stopped by user");
    else if (!tally.problems.isEmpty())
        endText = QStringLiteral("Volume Ingest Failed.");
    else if (headersRead == 0)
        endText = QStringLiteral("non-QVA tape found, but QVA specified in tape type.");
    lCurrentPath->setText(endText);
    QApplication::beep();
    // The end state stays: no late tick of the run timer overwrites it.
    SetTimerMode(tmIngestTimer, TimerMode::Off);
    ResetRunLabels();

    if (!tally.problems.isEmpty()) {
        reportProblems(this, tally);
    } else if (archivesRun > 0 && tally.Clean(abortStopped)) {
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Ingest Process Complete");
        dlg.Explanation = QStringLiteral("The data on this tape has been written into") + "\n\n" +
                          Globals::gRestorePath + "\n";
        Dialogs::Show(dlg, this);
    }
    if (Globals::g_EjectStandalone)
        TapeControl::Eject(device, true);
}

// ---------------------------------------------------------------------------
// The library.

void wRestoreProgress::runQVALibRestore()
{
    ZNShell sh;
    Tally tally;
    bool stop = false;
    bool abortStopped = false;   // the abort interrupted a run or left a tape or an archive undone
    const QString &logPrefix = kLibLog;

    // Every tape goes into the library's first drive.
    const QString drive = LibraryFirstDrive(QStringLiteral("runQVALibRestore"));
    if (drive.isEmpty())
        return;
    // The archiver runs as root (sudo) in the folder the launch checked,
    // for every tape; what it makes there is given away when the ingest
    // ends.
    const Ingest::HeldFolder folder = HoldDestination(true, QStringLiteral("wRestoreProgress.runQVALibRestore"));
    if (!folder.IsHeld())
        return;
    Ingest::RootMade made(folder, 0, [] { App::DoEvents(0); });

    // The order of the tapes.
    auto defaultOrder = [] {
        for (qint64 slot = Globals::DestLowSlot; slot <= Globals::DestHighSlot; ++slot)
            Globals::CurrentLoadOrder << LoadOrderEntry::Default(slot);
    };
    if (Globals::scanTapeOrder) {
        // An abort stops the scan at its next tape move: the tape it
        // loaded goes back unread, and no further slot is loaded.
        const bool ordered = TapeControl::LibGetSlotOrder(this, [this] { return abortJob; });
        if (abortJob) {
            abortStopped = true;
        } else if (!ordered) {
            Dialogs::MessageDialog dlg;
            dlg.Message = QStringLiteral("Unable to determine tape order");
            dlg.Explanation = QStringLiteral(
                "We were unable to determine the proper order for handling the tapes in the specified slots. Do you "
                "wish to continue or do you wish to manuall reorder the tapes in the specified slots?");
            dlg.ActionCaption = QStringLiteral("Continue With This Order");
            dlg.CancelVisible = true;
            dlg.CancelCaption = QStringLiteral("Reorder Tapes");
            if (Dialogs::Show(dlg, this) != Dialogs::Answer::Action) {
                GiveUp();
                return;
            }
            // The failed scan left no order: the tapes as their slots hold them.
            if (Globals::CurrentLoadOrder.isEmpty())
                defaultOrder();
        }
    } else {
        defaultOrder();
    }
    // Confirmed before the first load (during the question above, say): no
    // tape is loaded.  (The order holds a tape at least: the slot sheet
    // gives a range of one slot or more.)
    if (abortJob)
        abortStopped = true;

    // The tape loop; the list's end is read again on every pass.  It ends
    // early when no further tape can be loaded: the changer no longer
    // answers, or a tape it could not put back still fills the drive.
    int unreadable = 0;
    for (int index = 0; !abortStopped && index < Globals::CurrentLoadOrder.size(); ++index) {
        const LoadOrderEntry entry = Globals::CurrentLoadOrder.at(index);
        if (entry.kind == LoadOrderEntry::Kind::Unreadable) {
            ++unreadable;
            continue;
        }
        if (!slotInRange(entry.slot, taStatusOutput, tally))
            continue;
        Globals::tapedev = drive;
        qint64 slot = entry.slot;
        Debug::Print(logPrefix + "Loading tape from slot " + QString::number(slot));
        const TapeControl::LoadResult load = TapeControl::LibLoad(slot, 0, true, [this] { return abortJob; });
        if (load.Stopped) {
            // Stopped before the tape moved: this slot is left unread.
            abortStopped = true;
            Standby::CloseSheetIfShowing();
            break;
        }
        if (!load.Usable) {
            // The load has shown why; this slot is left out, and a tape that
            // reached the drive all the same goes back first.
            libraryProblem(taStatusOutput, tally,
                           QStringLiteral("The tape of slot %1 could not be loaded: it was not ingested.").arg(slot));
            if (load.ChangerLost) {
                const QString rest = slotsFrom(index + 1);
                libraryProblem(taStatusOutput, tally,
                               rest.isEmpty()
                                   ? QStringLiteral("The tape library stopped answering, so the ingest was ended.")
                                   : QStringLiteral("The tape library stopped answering, so the ingest was ended; "
                                                    "these slots were not ingested: %1.")
                                         .arg(rest));
                break;
            }
            if (load.InDrive && !returnTape(slot, taStatusOutput, tally))
                break;
            if (abortJob) {
                abortStopped = !slotsFrom(index + 1).isEmpty();
                break;
            }
            continue;
        }
        if (abortJob) {
            // Confirmed while the tape was loaded: it goes back unread.
            abortStopped = true;
            Standby::CloseSheetIfShowing();
            returnTape(slot, taStatusOutput, tally);
            break;
        }
        Globals::TopWindow = this;
        repaint();
        App::DoEvents(20);
        if (!Globals::LoadTape(Globals::tapedev)) {
            // The user cancelled the wait: the tape goes back before the window closes.
            if (!TapeControl::LibUnload(0, slot, true))
                Dialogs::MsgBox(QStringLiteral("Tape Left In Drive\n\nThe tape of slot %1 could not be put back "
                                               "into its slot: it is still in library drive 0.")
                                    .arg(slot));
            GiveUp();
            return;
        }
        TapeControl::Rewind(Globals::tapedev, true);

        // Which tape the drive holds is known until a tape change fails.
        bool driveKnown = true;
        // A pass after the first follows a pass that read an archive header:
        // a pass without one is the last.
        for (bool firstPass = true;; firstPass = false) {
            bool goOn = true;
            bool skip = false;
            const bool header = TapeControl::GetArchiveDetails(this, Globals::tapedev, true);
            if (!header) {
                goOn = false;
                if (firstPass)
                    libraryProblem(taStatusOutput, tally,
                                   QStringLiteral("The tape of slot %1 holds no QVA archive that could be read: it "
                                                  "was not ingested.")
                                       .arg(slot));
            }
            bool laterVolume = false;
            if (header && Globals::curVol != 1) {
                const QString note = QStringLiteral("Tape does not start with vol 1 of archive ") + Globals::curID +
                                     QStringLiteral(" and is not a second tape for the last archive processed.");
                Debug::Print(logPrefix + note);
                taStatusOutput->Append(QStringLiteral("NOTE: ") + note + '\n');
                Dialogs::MessageDialog dlg;
                dlg.Message = QStringLiteral("Incorrect Volume for archive");
                dlg.Explanation = QStringLiteral("This tape starts with volume ") + QString::number(Globals::curVol) +
                                  QStringLiteral(" of the archive. You can ingest the data on this tape and any "
                                                 "additional tapes, but some data may be missing from the first "
                                                 "volume of the tape set.");
                dlg.ActionCaption = QStringLiteral("Continue Ingest");
                dlg.CancelVisible = true;
                dlg.CancelCaption = QStringLiteral("Cancel Ingest");
                dlg.icon = Dialogs::Icon::Caution;
                if (Dialogs::Show(dlg, this) != Dialogs::Answer::Action) {
                    stop = tally.stopped = true;
                    break;
                }
                laterVolume = true;
            }
            const QString archiver = Ingest::ArchiverCommand(Globals::qvaCommand, Globals::curBufSize, laterVolume);
            const QString command = Ingest::ArchiveRunLine(folder.ShellPath(), archiver);
            const QString shown = Ingest::ArchiveRunLine(folder.RealPath(), archiver);

            if (Globals::g_RestoreAllArchives == 2 && header) {
                const Dialogs::Answer answer = askNextArchive(this);
                if (answer == Dialogs::Answer::Cancel) {
                    stop = tally.stopped = true;
                    break;
                }
                skip = answer == Dialogs::Answer::Alternate;
            }

            QString closing = header ? (skip ? QStringLiteral("Archive Skipped") : QStringLiteral("Archive Not Ingested"))
                                     : QStringLiteral("No Further Archive");
            bool endOfData = false;
            if (goOn && !skip && abortJob) {
                // Confirmed before the run: it is not started.
                abortStopped = true;
            } else if (goOn && !skip && bufferSizeUsable(taStatusOutput, tally)) {
                // One archive.
                Standby::CloseSheetIfShowing();
                Globals::b_RestoreCompleted = false;
                taStatusOutput->Append(QStringLiteral("Starting QVA Ingest ...\n") + shown + '\n');
                StartRun();
                sh.Mode = 2;
                sh.TimeOut = -1;
                SetTimerMode(tmIngestTimer, TimerMode::Multiple);
                TapeChange change = TapeChange::Answered;
                bool sawEndOfData = false;
                const Ingest::RunResult r = ReadExtractRun(
                    sh, command, ExtractStyle::Library,
                    [&] {
                        const int next = index + 1;
                        if (next < Globals::CurrentLoadOrder.size() &&
                            Globals::CurrentLoadOrder.at(next).kind != LoadOrderEntry::Kind::Unreadable) {
                            const qint64 nextSlot = Globals::CurrentLoadOrder.at(next).slot;
                            if (!slotInRange(nextSlot, taStatusOutput, tally)) {
                                // No tape moved: this tape stays in the drive.
                                change = TapeChange::Failed;
                            } else if (ChangeTape(slot, nextSlot)) {
                                Debug::Print(logPrefix + "Loading next tape in this archive set.");
                                taStatusOutput->Append(QStringLiteral("Loading next tape in this archive set."));
                                index = next;
                                slot = nextSlot;
                                return true;
                            } else {
                                driveKnown = false;
                                change = Globals::CancelOperation ? TapeChange::Cancelled : TapeChange::Failed;
                            }
                        } else {
                            const QString more = QStringLiteral(
                                "QVA has requested more tapes for the current archive in the library, but has used "
                                "all of the slots specified.");
                            Debug::Print(logPrefix + more);
                            taStatusOutput->Append(QStringLiteral("NOTE: ") + more);
                            Dialogs::MessageDialog dlg;
                            dlg.Message = QStringLiteral("No more slots");
                            dlg.Explanation = more + "\n\n" + QStringLiteral("The ingest operation can't continue.");
                            dlg.icon = Dialogs::Icon::Stop;
                            Dialogs::Show(dlg, this);
                            change = TapeChange::NoMoreSlots;
                        }
                        goOn = false;
                        return false;
                    },
                    10, &sawEndOfData);
                lFileSize->clear();
                lCurrentFile->clear();
                SetTimerMode(tmIngestTimer, TimerMode::Single);
                QString problem;
                const RunEnd end = classify(r, change, sawEndOfData, &problem);
                if (end == RunEnd::Aborted)
                    abortStopped = true;
                if (!problem.isEmpty()) {
                    taStatusOutput->Append(problem + '\n');
                    tally.problems << problem;
                }
                if (end == RunEnd::CancelledAtTapeChange) {
                    tally.stopped = true;
                    taStatusOutput->Append(runEndText(end, r) + '\n');
                }
                endOfData = end == RunEnd::EndOfData;
                switch (end) {
                case RunEnd::Completed:
                    closing = QStringLiteral("Archive Ingest Completed");
                    break;
                case RunEnd::Aborted:
                    closing = QStringLiteral("Archive Ingest Aborted");
                    break;
                case RunEnd::CancelledAtTapeChange:
                    closing = QStringLiteral("Archive Ingest Cancelled");
                    break;
                case RunEnd::EndOfData:
                    closing = QStringLiteral("No Further Archive");
                    break;
                case RunEnd::Failed:
                case RunEnd::StoppedAtTapeChange:
                    closing = QStringLiteral("Archive Ingest Failed");
                    break;
                }
            }
            taStatusOutput->Append("\n====================== " + closing + " ======================\n");

            const bool more = TapeControl::NextSet(this, Globals::tapedev);
            // An archive that would have followed is left unread.
            if (abortJob && goOn && more && Globals::g_RestoreAllArchives != 1 && !endOfData)
                abortStopped = true;
            if (!more || Globals::g_RestoreAllArchives == 1 || abortJob || endOfData)
                goOn = false;
            if (!goOn)
                break;
        }

        // The end of the tape.
        showEndOfTape(this, abortStopped);
        const bool driveFree =
            driveKnown ? returnTape(slot, taStatusOutput, tally) : putBackDriveTape(taStatusOutput, tally);
        lCurrentPath->setText(QStringLiteral("Ingest operation completed."));
        if (abortJob && !slotsFrom(index + 1).isEmpty())
            abortStopped = true;   // no further tape is loaded
        // An abort that left nothing undone ends the range as it went: the
        // tapes left in the order, unreadable ones, are still counted.
        if (stop || abortStopped)
            break;
        if (!driveFree) {
            const QString rest = slotsFrom(index + 1);
            if (!rest.isEmpty())
                libraryProblem(taStatusOutput, tally,
                               QStringLiteral("Library drive 0 is not free, so these slots were not ingested: %1.")
                                   .arg(rest));
            break;
        }
    }
    if (unreadable > 0)
        libraryProblem(taStatusOutput, tally,
                       QStringLiteral("%1 tape(s) of the slot range hold no QVA archive header that could be read: "
                                      "they were not ingested.")
                           .arg(unreadable));

    // The end of the ingest.  A "Volumes" folder in the destination needs no
    // unhiding here: on this platform only a leading dot hides a folder.
    handOver(made, taStatusOutput);
    SetTimerMode(tmIngestTimer, TimerMode::Off);
    ResetRunLabels();
    if (!abortStopped)
        SetFileProgress(100);
    if (abortJob && !abortStopped)
        NoteLateAbort();
    lCurrentPath->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (abortStopped)
        lCurrentPath->setText(QStringLiteral("Ingest aborted by user"));
    else if (tally.stopped)
        lCurrentPath->setText(QStringLiteral("Ingest stopped by user"));
    else if (!tally.problems.isEmpty())
        lCurrentPath->setText(QStringLiteral("Not all tapes restored"));
    else
        lCurrentPath->setText(QStringLiteral("All tapes restored"));
    reportProblems(this, tally);
}
