// The tape change that a QVA runner asks for when the archiver wants the
// next volume of an archive set.
#include "core/App.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Standby.h"
#include "ingest/wRestoreProgress.h"
#include "tape/TapeControl.h"

bool wRestoreProgress::ChangeTape()
{
    const QString device = Globals::tapedev;
    Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: Requesting next tape - Standalone"));
    TapeControl::Eject(device, true);

    Globals::BuildStandbySheetDialog(
        QStringLiteral("Insert the next tape."),
        QStringLiteral("The current tape's segment ingest is complete.  Please insert the next tape in this archive "
                       "set to continue."),
        Pictures::Get(QStringLiteral("TapeLoad")), false, true, QStringLiteral("Cancel Ingest"));
    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->UpdateNow();
    else
        wStandbySheet::Get()->ShowWithin(Globals::TopWindow);

    TapeControl::Ready(device);
    // Each cycle: a pause of five seconds, in short passes so that the sheet's
    // Cancel is seen (it ends the pause; the readiness test still follows).
    const int pass = 25;
    const int passes = qMax(1, Timing::Ms("CHANGE_TAPE_CYCLE", 5000) / pass);
    bool ready = false;
    do {
        for (int i = 0; i < passes && !Globals::CancelOperation; ++i)
            App::DoEvents(pass);
        ready = TapeControl::Ready(device);
    } while (!ready && !Globals::CancelOperation);

    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
    if (Globals::CancelOperation) {
        Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: User Canceled"));
        return false;
    }
    Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: Continuing"));
    return true;
}

bool wRestoreProgress::ChangeTape(qint64 cur, qint64 next)
{
    Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: Requesting next tape - Library Current slot - %1 Next slot - %2")
                     .arg(cur)
                     .arg(next));
    bool loaded = false;
    const bool unloaded = TapeControl::LibUnload(0, cur, true);
    if (unloaded) {
        const TapeControl::LoadResult load = TapeControl::LibLoad(next, 0, true);
        loaded = load.Usable;
        // A tape that reached the drive but cannot be read goes back to its
        // slot: the archiver is told to stop, and nothing may stay behind.
        if (load.InDrive && !load.Usable)
            TapeControl::LibUnload(0, next, true);
    }
    if (Globals::CancelOperation) {
        Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: User Canceled"));
        return false;
    }
    if (!loaded)   // only a tape put back makes way for a load
        return false;
    Debug::Print(QStringLiteral("wRestoreProgress.ChangeTape: Continuing"));
    return true;
}
