// The LTFS ingests: the volume of a standalone drive, and the volumes of a
// range of library slots, each mounted with the LTFS tool and copied
// through the archiver's copy pipeline (RunCopy.cpp).
#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Records.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "ingest/CopyOutput.h"
#include "ingest/Figures.h"
#include "ingest/wRestoreProgress.h"
#include "tape/TapeControl.h"

#include <QFileInfo>
#include <QLabel>
#include <QSet>

wRestoreProgress::CopyOutcome wRestoreProgress::copyVolume(Shell &sh, const Ingest::CopyCommand &command,
                                                           const Ingest::HeldFolder &dest, Tapes &rec,
                                                           CopyVariant variant)
{
    // The copy enters the volume by the descriptor its mount check held,
    // never by the mount point's name; it lets go of it before the unmount.
    const Ingest::HeldFolder volume = Ingest::HeldFolder::Adopt(Globals::TakeVolumeRoot(), command.sourceFolder);
    return runCopy(sh, command, &volume, dest, rec, variant);
}

void wRestoreProgress::runLTFSRestore()
{
    Shell sh;
    Globals::MyTapes.clear();
    sh.Mode = 2;
    sh.Canonical = true;
    sh.TimeOut = -1;

    // What the summary calls the tape until its volume's name is known.
    const QString tapeName = QStringLiteral("Tape in ") + Globals::tapedev;
    // The folder the launch checked, before the tape is touched.
    const Ingest::HeldFolder folder = HoldDestination(false, QStringLiteral("wRestoreProgress.runLTFSRestore"));
    if (!folder.IsHeld()) {
        Globals::MyTapes.append(NotReadRow(tapeName, QStringLiteral("Ingest failed: ") + folder.Problem()));
        return;
    }
    if (!Globals::MountVolume(Globals::TapeDevNum)) {
        // The mount routine has told the user why; the summary says it too,
        // unless the user ended the wait for a tape.
        if (!Globals::LTFSMountProblem.isEmpty())
            Globals::MyTapes.append(
                NotReadRow(Globals::LTFSVolumeName.isEmpty() ? tapeName : Globals::LTFSVolumeName,
                           QStringLiteral("Ingest failed: ") + Globals::LTFSMountProblem));
        GiveUp();
        Standby::CloseSheetIfShowing();
        return;
    }
    Standby::CloseSheetIfShowing();

    Tapes rec;
    rec.tVolName = Globals::LTFSVolumeName;
    Ingest::CopyCommand c;
    c.qvabin = Globals::qvabin;
    c.sourceFolder = Ingest::AbsolutePath(Globals::LTFSMountPath);
    c.overwrite = Globals::g_Overwrite;
    const CopyOutcome out = copyVolume(sh, c, folder, rec, CopyVariant::LtfsStandalone);
    // Confirmed once the copy had ended by itself: it stopped nothing.
    if (abortJob && !out.result.aborted)
        NoteLateAbort();

    SetTimerMode(tmIngestTimer, TimerMode::Off);
    if (out.ran) {
        rec.tDataRestored = Ingest::DataWrittenText(totalAmountRestored);
        rec.tTime = lIngestRunSeconds->text();
        rec.tPerf = lIngestSpeed->text();
        Globals::MyTapes.append(rec.Clone());
    } else {
        Globals::MyTapes.append(NotReadRow(rec.tVolName, out.endText));
    }
    stlFileSizeText.clear();
    stlCurrentFileText.clear();
    stlCurrentPathText = out.endText;
    EndFileProgress(out.result.aborted);
    SetTimerMode(tmUpdateFields, TimerMode::Single);

    if (Globals::g_EjectStandalone) {
        Globals::UnmountVolume(this);
    } else {
        // It stays mounted, also after the application has ended: the
        // person is told where, in the summary's row of the volume too.
        Globals::KeepVolumeMounted();
        sttaStatusOutputText += QStringLiteral("The LTFS volume stays mounted on ") + Globals::LTFSMountPath
                                + QLatin1Char('\n');
        Tapes &row = Globals::MyTapes.last();
        row.tVolName += (row.tVolName.isEmpty() ? QString() : QStringLiteral(" "))
                        + QStringLiteral("(stays mounted on %1)").arg(Globals::LTFSMountPath);
        SetTimerMode(tmUpdateFields, TimerMode::Single);
    }
    ResetRunLabels();
}

namespace {

// The folder below the destination that a library volume is copied into:
// named after its mount point (the volume's name, or LTFSVol for a hidden
// mount), and, when an earlier volume of this run took that name, after
// the slot too.  No two volumes of a run share a folder.  A volume is only
// mounted on a folder that the mount made by one name (HeldDir::Folder::
// MakeIn makes none by an empty name, "." or ".."), so that name is one.
QString volumeFolderName(const QString &mountPoint, qint64 slot, const QSet<QString> &taken)
{
    const QString base = QFileInfo(mountPoint).fileName();
    QString name = base;
    for (int n = 1; taken.contains(name); ++n)
        name = base + QStringLiteral(" (slot %1%2)").arg(slot).arg(n == 1 ? QString() : QStringLiteral(", %1").arg(n));
    return name;
}

}  // namespace

void wRestoreProgress::runLTFSLibRestore()
{
    const CopyVariant variant = CopyVariant::LtfsLibrary;
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    sh.TimeOut = -1;
    Globals::MyTapes.clear();
    // The folder the launch checked, before any tape is loaded: every
    // volume gets a folder of its own inside it.
    const Ingest::HeldFolder destination =
        HoldDestination(false, QStringLiteral("wRestoreProgress.runLTFSLibRestore"));
    if (!destination.IsHeld()) {
        Globals::MyTapes.append(NotReadRow(QStringLiteral("Tapes of slots %1 to %2")
                                               .arg(Globals::DestLowSlot)
                                               .arg(Globals::DestHighSlot),
                                           QStringLiteral("Ingest failed: ") + destination.Problem()));
        return;
    }

    QSet<QString> folders;   // destination folders given to this run's volumes
    int tapes = 0, notIngested = 0;
    bool abortStopped = false;   // the abort interrupted a copy or left work undone
    const QString abortedText = QStringLiteral("Ingest aborted by user");
    for (qint64 slot = Globals::DestLowSlot; slot <= Globals::DestHighSlot; ++slot) {
        ++tapes;
        const QString slotName = QString::number(slot);
        Tapes rec;
        QString slotText;
        // The summary's row of a slot whose volume was not copied: why.
        QString notRead;
        bool mounted = false;
        bool ingested = false;
        bool slotAborted = false;

        // The path line names no earlier slot while this one is handled.
        stlCurrentPathText.clear();
        SetTimerMode(tmUpdateFields, TimerMode::Single);

        const TapeControl::LoadResult load = TapeControl::LibLoad(slot, 0, true, [this] { return abortJob; });
        if (abortJob) {
            // Confirmed while the tape was loaded: it goes back unread.
            slotAborted = true;
            slotText = QStringLiteral("Tape from slot %1: ").arg(slot) + abortedText;
            notRead = QStringLiteral("Ingest aborted");
        } else if (!load.Usable) {
            // The wrong tape, or none, would be mounted: this slot is skipped.
            slotText = QStringLiteral("Tape from slot %1 not loaded: slot skipped").arg(slot);
            notRead = QStringLiteral("Ingest failed: the tape of slot %1 could not be loaded").arg(slot);
        } else {
            Globals::LTFSVolID.clear();
            if (!Globals::MountVolume(Globals::TapeDevNum)) {
                // After a load that left a ready tape, a cancel means the
                // tape holds no LTFS volume: the mount routine has said
                // nothing of it, and the message here says it once.
                const bool notLtfs = Globals::CancelOperation;
                Standby::CloseSheetIfShowing();
                Dialogs::MessageDialog dlg;
                if (notLtfs) {
                    dlg.Message = QStringLiteral("Non LTFS Tape Found");
                    dlg.Explanation = QStringLiteral("The tape in slot %1 was not an LTFS volume.").arg(slot);
                    notRead = QStringLiteral("Ingest failed: the tape in slot %1 was not an LTFS volume").arg(slot);
                } else {
                    dlg.Message = QStringLiteral("LTFS Mount Failed");
                    dlg.Explanation = QStringLiteral("The LTFS volume of the tape in slot %1 could not be mounted.").arg(slot);
                    notRead = QStringLiteral("Ingest failed: ")
                              + (Globals::LTFSMountProblem.isEmpty()
                                     ? QStringLiteral("the LTFS volume could not be mounted")
                                     : Globals::LTFSMountProblem);
                }
                Dialogs::Show(dlg, this);
                slotText = QStringLiteral("Tape from slot %1 not mounted: slot skipped").arg(slot);
            } else if (abortJob) {
                // Confirmed during the mount: nothing is copied.
                mounted = true;
                Standby::CloseSheetIfShowing();
                slotAborted = true;
                slotText = QStringLiteral("Tape from slot %1: ").arg(slot) + abortedText;
                notRead = QStringLiteral("Ingest aborted");
            } else {
                mounted = true;
                Standby::CloseSheetIfShowing();
                const QString mountPoint = Ingest::AbsolutePath(Globals::LTFSMountPath);
                const QString folder = volumeFolderName(mountPoint, slot, folders);
                folders.insert(folder);
                const Ingest::HeldFolder volumeFolder = destination.Subfolder(folder);

                rec.tVolName = Globals::LTFSVolumeName;
                Ingest::CopyCommand c;
                c.qvabin = Globals::qvabin;
                c.sourceFolder = mountPoint;
                c.overwrite = Globals::g_Overwrite;
                const CopyOutcome out = copyVolume(sh, c, volumeFolder, rec, variant);

                SetTimerMode(tmIngestTimer, TimerMode::Off);
                if (out.ran) {
                    rec.tTime = lIngestRunSeconds->text();
                    rec.tPerf = lIngestSpeed->text();
                    rec.tDataRestored = Ingest::DataWrittenText(totalAmountRestored);
                    Globals::MyTapes.append(rec.Clone());
                } else {
                    notRead = out.endText;
                }
                ingested = out.succeeded;
                slotAborted = out.result.aborted;
                slotText = out.succeeded ? QStringLiteral("Tape from slot %1 Completed").arg(slot)
                                         : QStringLiteral("Tape from slot %1: ").arg(slot) + out.endText;
                if (out.succeeded)
                    Debug::Print(QStringLiteral("wRestoreProgress.runLTFSLibRestore: volume of slot ") + slotName
                                 + QStringLiteral(" copied into ") + volumeFolder.RealPath());
            }
        }
        if (!ingested)
            ++notIngested;
        if (!notRead.isEmpty())
            Globals::MyTapes.append(NotReadRow(rec.tVolName.isEmpty() ? QStringLiteral("Tape in slot %1").arg(slot)
                                                                      : rec.tVolName,
                                               notRead, !slotAborted));
        Debug::Print(QStringLiteral("wRestoreProgress.runLTFSLibRestore: ") + slotText);

        stlFileSizeText.clear();
        stlCurrentPathText = slotText;
        stlCurrentFileText.clear();
        sttaStatusOutputText += slotText + QLatin1Char('\n');
        EndFileProgress(slotAborted);
        SetTimerMode(tmUpdateFields, TimerMode::Single);

        if (mounted) {
            App::DoEvents(100);
            Globals::UnmountVolume(this);
        }
        // Whatever the load left in the drive goes back to its slot.
        if (load.InDrive && !TapeControl::LibUnload(0, slot, true)) {
            // Said here, abort or not: after the last slot nothing else
            // would say it, and the load of a following slot fails without
            // naming the tape that is in its way.
            const QString stuck = QStringLiteral("The tape of slot %1 could not be put back into its slot: it is "
                                                 "still in library drive 0.")
                                      .arg(slot);
            Debug::Print(QStringLiteral("wRestoreProgress.runLTFSLibRestore: ") + stuck);
            sttaStatusOutputText += stuck + QLatin1Char('\n');
            Dialogs::MsgBox(QStringLiteral("Tape Left In Drive\n\n") + stuck);
        }
        if (abortJob) {
            // No further slot is loaded.
            abortStopped = slotAborted || slot < Globals::DestHighSlot;
            break;
        }
    }

    Standby::CloseSheetIfShowing();
    if (abortJob && !abortStopped)
        NoteLateAbort();
    if (abortStopped)
        stlCurrentPathText = abortedText;
    else if (notIngested == 0)
        stlCurrentPathText = QStringLiteral("Ingest Completed");
    else
        stlCurrentPathText = QStringLiteral("Ingest failed for %1 of %2 tapes").arg(notIngested).arg(tapes);
    SetTimerMode(tmUpdateFields, TimerMode::Single);
    ResetRunLabels();
}
