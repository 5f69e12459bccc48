// The disk-to-disk copy, and the copy pipeline that it shares with the two
// LTFS runners: the archiver's create run over the source folder piped into
// its extract run in the destination folder, read through the shared run
// loop.
#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Records.h"
#include "core/Shell.h"
#include "ingest/CopyOutput.h"
#include "ingest/Figures.h"
#include "ingest/StatusArea.h"
#include "ingest/TarPipeline.h"
#include "ingest/WrittenFiles.h"
#include "ingest/wRestoreProgress.h"

#include <QFileInfo>

#include <optional>

#include <unistd.h>

namespace {

QString logPrefix(wRestoreProgress::CopyVariant v)
{
    switch (v) {
    case wRestoreProgress::CopyVariant::Disk:
        return QStringLiteral("wRestoreProgress.runDisktoDisk: ");
    case wRestoreProgress::CopyVariant::LtfsStandalone:
        return QStringLiteral("wRestoreProgress.runLTFSRestore: ");
    case wRestoreProgress::CopyVariant::LtfsLibrary:
        break;
    }
    return QStringLiteral("wRestoreProgress.runLTFSLibRestore: ");
}

// How long a pass waits for more output when none is there.
int passYieldMs(wRestoreProgress::CopyVariant v)
{
    switch (v) {
    case wRestoreProgress::CopyVariant::Disk:
        return 20;
    case wRestoreProgress::CopyVariant::LtfsStandalone:
        return 50;
    case wRestoreProgress::CopyVariant::LtfsLibrary:
        break;
    }
    return 10;
}

}  // namespace

Ingest::RunResult wRestoreProgress::runCopyPipeline(Shell &sh, const QString &shownLine, const QString &commandLine,
                                                    Tapes &rec, CopyVariant variant)
{
    // The copy counts from 0: the legend shows what it writes, and keeps it
    // once it has ended, until the next copy starts.
    StartCopyCount();
    StartRun();
    sh.Mode = 2;
    Debug::Print(shownLine);
    SetTimerMode(tmUpdateFields, TimerMode::Multiple);
    SetTimerMode(tmIngestTimer, TimerMode::Multiple);

    Ingest::RunOptions o;
    o.yieldMs = passYieldMs(variant);
    o.line = [&](const QString &line) {
        parseCopyOutputLine(line, rec, variant);
        return true;
    };
    const Ingest::RunResult r = RunShell(sh, commandLine, o);
    if (copyTallied_) {
        taStatusOutput->Append(sttaStatusOutputText
                               + QStringLiteral("Warnings: %1, errors: %2\n").arg(rec.tWarnings).arg(rec.tErrors));
        sttaStatusOutputText.clear();
    }
    // A copy that ran to its end wrote its last file whole; of the file
    // that an abort interrupted, nothing is counted: only the files the
    // archiver had finished.
    copyFilePercent_ = r.aborted ? 0 : 100;
    countCopiedBytes();
    if (r.aborted && variant == CopyVariant::LtfsLibrary)
        rec.tFileCount = QStringLiteral("Ingest aborted");
    return r;
}

void wRestoreProgress::parseCopyOutputLine(const QString &line, Tapes &rec, CopyVariant variant)
{
    const bool disk = variant == CopyVariant::Disk;
    const Ingest::CopyLine x = Ingest::ParseCopyLine(line, disk);
    switch (x.kind) {
    case Ingest::CopyLine::Kind::Empty:
        return;
    case Ingest::CopyLine::Kind::File:
        // The disk copy shows the file before this one as done: the bar is
        // filled at once, and the display timer takes it back to this file's
        // 0 at its next tick (no pause per file).
        if (disk)
            SetFileProgress(100);
        intprFileProgressvalue = 0;
        stlFileSizeText = Globals::SizeFromBytes(quint64(x.size));
        stlCurrentPathText = x.folder;
        stlCurrentFileText = x.name;
        // The total is the files' own sizes, to the byte (the archiver's
        // running total and its data-written line count whole kilobytes):
        // a new file line means the file before it is written whole.
        copyDoneBytes_ += copyFileBytes_;
        copyFileBytes_ = x.size;
        copyFilePercent_ = 0;
        countCopiedBytes();
        return;
    case Ingest::CopyLine::Kind::Progress:
        intprFileProgressvalue = x.percent;
        copyFilePercent_ = x.percent;
        countCopiedBytes();
        return;
    case Ingest::CopyLine::Kind::Warning:
    case Ingest::CopyLine::Kind::Error:
        if (x.kind == Ingest::CopyLine::Kind::Error) {
            ++rec.tErrors;
            if (copyFirstError_.isEmpty())
                copyFirstError_ = x.value;
        } else {
            ++rec.tWarnings;
        }
        if (disk)
            Debug::Print(logPrefix(variant) + line);
        // Each one is shown, after what waits to be shown: none is lost
        // among the lines that follow.
        taStatusOutput->Append(sttaStatusOutputText + line + QLatin1Char('\n'));
        sttaStatusOutputText.clear();
        return;
    case Ingest::CopyLine::Kind::Tally:
        // Each run of the pipeline counts only its own: the copy's count
        // of both is shown once it has ended.
        copyTallied_ = true;
        return;
    case Ingest::CopyLine::Kind::FilesWritten:
        Debug::Print(logPrefix(variant) + line);
        rec.tFileCount = x.value;
        return;
    case Ingest::CopyLine::Kind::DataWritten: {
        // The archiver has finished: its last file is written whole.  The
        // record gives the files' exact sum, as the legend does, not the
        // archiver's kilobyte figure.
        copyFilePercent_ = 100;
        countCopiedBytes();
        rec.tDataRestored = Ingest::DataWrittenText(totalAmountRestored);
        return;
    }
    case Ingest::CopyLine::Kind::Other:
        sttaStatusOutputText = line + QLatin1Char('\n');
        return;
    case Ingest::CopyLine::Kind::Malformed:
        Debug::Print(logPrefix(variant) + QStringLiteral("not a file line of the archiver, skipped: ") + line);
        return;
    }
}

Tapes wRestoreProgress::NotReadRow(const QString &name, const QString &why, bool failed)
{
    Tapes row;
    row.tVolName = name;
    row.tFileCount = why;
    row.tDataRestored = Ingest::DataWrittenText(0);
    row.tErrors = failed ? 1 : 0;
    row.tNotRead = true;
    return row;
}

void wRestoreProgress::StartCopyCount()
{
    totalAmountRestored = copyDoneBytes_ = copyFileBytes_ = copyFilePercent_ = 0;
    copyFirstError_.clear();
    copyTallied_ = false;
}

void wRestoreProgress::countCopiedBytes()
{
    totalAmountRestored = copyDoneBytes_ + copyFileBytes_ * qBound(qint64(0), copyFilePercent_, qint64(100)) / 100;
}

namespace {

// Who writes what a copy extracts into dest (held): whatever it is, it is
// to belong to dest's owner.  As root: an ordinary account that owns dest
// extracts itself, as TAR's extraction does (Ingest::TarExtractorFor), so
// root writes nothing into a folder that someone else may change meanwhile;
// otherwise (a folder of root's, or an owner without an account of its own)
// root writes, and gives what it made away once the copy has ended
// (Ingest::RootMade).  As an ordinary user: the user, into a folder of its
// own; a copy under sudo (the disk copy) into anyone else's through sudo,
// as root (whose files the user cannot give away).
struct CopyWriter {
    QString as;          // the extract run's change of user (CopyCommand::extractAs)
    bool sudo = false;   // the extract run through sudo
    bool root = false;   // root writes: what it makes is given away afterwards
};

CopyWriter copyWriter(const Ingest::HeldFolder &dest, bool underSudo)
{
    CopyWriter w;
    if (::geteuid() == 0) {
        if (dest.Owner() != 0) {
            const Ingest::TarExtractor owner = Ingest::TarExtractorFor(dest);
            if (owner.problem.isEmpty()) {
                w.as = owner.asOwner;
                return w;
            }
        }
        w.sudo = underSudo;
        w.root = true;
        return w;
    }
    w.sudo = underSudo && dest.Owner() != ::geteuid();
    return w;
}

// How the copy ended; firstError: what the archiver's first error line said.
QString copyEndText(const Ingest::RunResult &r, const Tapes &rec, bool succeeded, const QString &firstError)
{
    if (r.aborted || succeeded)
        return wRestoreProgress::RunEndText(r);
    if (rec.tErrors > 0)
        return QStringLiteral("Ingest failed: the archiver reported %1 error%2%3")
            .arg(rec.tErrors)
            .arg(rec.tErrors == 1 ? QString() : QStringLiteral("s"))
            .arg(firstError.isEmpty() ? QString()
                                      : (rec.tErrors == 1 ? QStringLiteral(": ") : QStringLiteral(", the first: "))
                                            + firstError);
    return wRestoreProgress::RunEndText(r);
}

// Why the copy of source into dest would write into what it reads; empty
// when it would not (or when either folder is not held: the run says why).
QString copyIntoItself(const Ingest::HeldFolder &source, const Ingest::HeldFolder &dest)
{
    if (source.SameFolder(dest))
        return QStringLiteral("The source folder %1 and the destination folder %2 are the same folder: a folder "
                              "cannot be copied into itself.")
            .arg(source.RealPath(), dest.RealPath());
    if (source.Holds(dest))
        return QStringLiteral("The destination folder %2 lies inside the source folder %1: the copy would copy "
                              "into itself.")
            .arg(source.RealPath(), dest.RealPath());
    if (dest.Holds(source))
        return QStringLiteral("The source folder %1 lies inside the destination folder %2: the copy would write "
                              "over what it reads.")
            .arg(source.RealPath(), dest.RealPath());
    return QString();
}

}  // namespace

wRestoreProgress::CopyOutcome wRestoreProgress::runCopy(Shell &sh, Ingest::CopyCommand command,
                                                        const Ingest::HeldFolder *source,
                                                        const Ingest::HeldFolder &dest, Tapes &rec,
                                                        CopyVariant variant)
{
    CopyOutcome out;
    // A folder that is not there; nothing at all where nothing was dropped.
    auto notThere = [](const QString &which, const QString &path) {
        return path.isEmpty() ? QStringLiteral("Ingest failed: no %1 folder was dropped").arg(which)
                              : QStringLiteral("Ingest failed: the %1 folder is not there: ").arg(which) + path;
    };
    // The copy runs only in the folders it holds (the source named by its
    // path is tested just before the run): never in some other folder than
    // the ones named.
    const bool sourceThere = source ? source->IsHeld() || !source->NotThere()
                                    : !command.sourceFolder.isEmpty() && QFileInfo(command.sourceFolder).isDir();
    if (!sourceThere)
        out.endText = notThere(QStringLiteral("source"), command.sourceFolder);
    else if (source && !source->IsHeld())
        out.endText = QStringLiteral("Ingest failed: ") + source->Problem();
    else if (!dest.IsHeld())
        out.endText = dest.NotThere() ? notThere(QStringLiteral("destination"), command.destFolder)
                                      : QStringLiteral("Ingest failed: ") + dest.Problem();
    if (!out.endText.isEmpty()) {
        Debug::Print(logPrefix(variant) + out.endText);
        return out;
    }
    // The shell enters the folders held; the log names their real paths.
    Ingest::CopyCommand run = command;
    if (source) {
        command.sourceFolder = source->RealPath();
        run.sourceFolder = source->ShellPath();
    }
    command.destFolder = dest.RealPath();
    run.destFolder = dest.ShellPath();
    const CopyWriter writer = copyWriter(dest, command.sudo);
    command.extractSudo = run.extractSudo = writer.sudo;
    command.extractAs = run.extractAs = writer.as;
    // The data of a disk copy is the source folder's owner's; a volume's
    // is no account's.
    std::optional<Ingest::RootMade> made;
    if (writer.root)
        made.emplace(dest, variant == CopyVariant::Disk && source ? source->Owner() : 0, [] { App::DoEvents(0); });
    out.ran = true;
    // The moment the copy starts, as the destination's file system stamps it.
    const timespec started = Ingest::KeptSince(dest.Fd());
    out.result = runCopyPipeline(sh, Ingest::CopyCommandLine(command), Ingest::CopyCommandLine(run), rec, variant);
    if (made) {
        const Ingest::Given given = made->Hand([] { App::DoEvents(0); });
        if (!given.problem.isEmpty())
            sttaStatusOutputText += given.problem + QLatin1Char('\n');
    }
    out.succeeded = out.result.Succeeded() && rec.tErrors == 0;
    out.endText = copyEndText(out.result, rec, out.succeeded, copyFirstError_);
    if (!out.succeeded) {
        // The archiver's listing runs ahead of what its extract run wrote:
        // the figures of a copy that did not run to its end are what is on
        // disk, with what became of the copy beside them.
        const Ingest::WrittenOnDisk written =
            Ingest::WrittenSince(dest.Fd(), started, [] { App::DoEvents(-1); });
        totalAmountRestored = written.bytes;
        rec.tDataRestored = Ingest::DataWrittenText(written.bytes);
        // What went wrong, in short: the archiver's first error.
        QString how = out.result.aborted ? QStringLiteral("Ingest aborted") : QStringLiteral("Ingest failed");
        if (!out.result.aborted && !copyFirstError_.isEmpty())
            how += QStringLiteral(": ") + copyFirstError_;
        rec.tFileCount = QStringLiteral("%1 (%2)").arg(written.files).arg(how);
        // The file the archiver was writing when it stopped is no file of
        // the copy: it stays where it is (it lies in the destination's
        // owner's folders), named here.
        for (const QString &part : written.parts)
            sttaStatusOutputText += QStringLiteral("Partly written file left by the archiver: ") + dest.RealPath()
                                    + QLatin1Char('/') + part + QLatin1Char('\n');
        Debug::Print(logPrefix(variant) + out.endText + QStringLiteral(": %1 files, %2 bytes written")
                                                            .arg(written.files)
                                                            .arg(written.bytes));
    }
    // A copy that the application's end stopped (a signal) read no volume
    // for the summary's count, whatever it had written by then.
    if (out.result.aborted && stopForExit_)
        rec.tNotRead = true;
    return out;
}

void wRestoreProgress::runDisktoDisk()
{
    const CopyVariant variant = CopyVariant::Disk;
    Shell sh;
    Globals::MyTapes.clear();
    sh.Mode = 2;
    sh.Canonical = true;
    sh.TimeOut = -1;

    // The folders as they were dropped; a camera card's source ends in
    // "/DCIM/", and its name is "DCIM".  The create run is root's (sudo),
    // the extract run the destination's owner's where it can be (see
    // copyWriter): each runs in the folder its launch checked.
    Ingest::CopyCommand c;
    c.qvabin = Globals::qvabin;
    c.sourceFolder = Ingest::AbsolutePath(Globals::DiskSource);
    c.destFolder = Ingest::AbsolutePath(Globals::DiskDestination);
    const Ingest::HeldFolder source = HoldRunFolder(Ingest::FolderRole::Source, c.sourceFolder, true);
    const Ingest::HeldFolder dest = HoldRunFolder(Ingest::FolderRole::Destination, c.destFolder, true);
    c.sudo = true;
    // A disk copy always replaces what the destination holds ("Overwrite
    // existing files" is a choice of the tape page).
    c.overwrite = true;

    Tapes rec;
    rec.tVolName = QFileInfo(c.sourceFolder).fileName();
    if (rec.tVolName.isEmpty())
        rec.tVolName = c.sourceFolder;

    // A copy never writes into what it reads: not into its own folder, not
    // below it, not into a folder that holds it (judged on the folders
    // held, the one a camera card copies included).
    CopyOutcome out;
    const QString overlap = copyIntoItself(source, dest);
    if (!overlap.isEmpty()) {
        out.endText = QStringLiteral("Ingest failed: ") + overlap;
        Debug::Print(logPrefix(variant) + out.endText);
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Unable to copy the folder");
        dlg.Explanation = overlap + QStringLiteral("\n\nNothing was copied.");
        dlg.icon = Dialogs::Icon::Stop;
        Dialogs::Show(dlg, this);
    } else {
        out = runCopy(sh, c, &source, dest, rec, variant);
        // Confirmed once the copy had ended by itself: it stopped nothing.
        if (abortJob && !out.result.aborted)
            NoteLateAbort();
    }
    Globals::MyTapes.append(out.ran ? rec.Clone() : NotReadRow(rec.tVolName, out.endText));

    stlFileSizeText.clear();
    stlCurrentPathText = out.endText;
    stlCurrentFileText.clear();
    EndFileProgress(out.result.aborted);
    SetTimerMode(tmUpdateFields, TimerMode::Single);
    if (out.ran)
        SetTimerMode(tmIngestTimer, TimerMode::Single);
    ResetRunLabels();
}
