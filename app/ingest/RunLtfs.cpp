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
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"
#include "tape/TapeControl.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSet>

namespace {

void closeStandbySheet()
{
    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
}

}  // namespace

void wRestoreProgress::runLTFSRestore()
{
    Shell sh;
    Globals::MyTapes.clear();
    sh.Mode = 2;
    sh.Canonical = true;
    sh.TimeOut = -1;

    if (!Globals::MountVolume(Globals::TapeDevNum)) {
        // The mount routine has told the user why.
        GiveUp();
        closeStandbySheet();
        return;
    }
    closeStandbySheet();

    Tapes rec;
    rec.tVolName = Globals::LTFSVolumeName;
    Ingest::CopyCommand c;
    c.qvabin = Globals::qvabin;
    c.sourceFolder = Ingest::AbsolutePath(Globals::LTFSMountPath);
    c.destFolder = Ingest::AbsolutePath(Globals::gRestorePath);
    c.overwrite = Globals::g_Overwrite;
    const CopyOutcome out = runCopy(sh, c, rec, CopyVariant::LtfsStandalone);

    SetTimerMode(tmIngestTimer, TimerMode::Off);
    if (out.ran) {
        rec.tDataRestored = Globals::SizeFromBytes(QString::number(totalAmountRestored));
        rec.tTime = lIngestRunSeconds->text();
        rec.tPerf = lIngestSpeed->text();
        Globals::MyTapes.append(rec.Clone());
    }
    stlFileSizeText.clear();
    stlCurrentFileText.clear();
    stlCurrentPathText = out.endText;
    totalAmountRestored = 0;
    intprFileProgressvalue = 100;
    SetTimerMode(tmUpdateFields, TimerMode::Single);

    if (Globals::g_EjectStandalone)
        TapeControl::UnmountLTFSVolume(this, Globals::LTFSMountPath, Globals::tapedev);
    ResetRunLabels();
}

void wRestoreProgress::runLTFSLibRestore() { notBuilt("runLTFSLibRestore"); }
