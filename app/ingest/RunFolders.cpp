// The folders a run writes into (and the disk copy reads from), held as the
// launch checked them (ingest/HeldFolder.h).
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "ingest/wRestoreProgress.h"

// Holds path for its role, with root access when underSudo. A folder that is not held is refused
// with a message that names it as the source or ingest folder and gives its problem, and whether
// it was not there is passed along too.
Ingest::HeldFolder wRestoreProgress::HoldRunFolder(Ingest::FolderRole role, const QString &path, bool underSudo)
{
    Ingest::HeldFolder folder = Ingest::HoldChecked(role, path, Ingest::RootAccess(underSudo));
    if (!folder.IsHeld()) {
        const QString what = role == Ingest::FolderRole::Source ? QStringLiteral("The source folder")
                                                                : QStringLiteral("The ingest folder");
        folder.Refuse(what + QStringLiteral(" %1 cannot be used: ").arg(path) + folder.Problem(), folder.NotThere());
    }
    return folder;
}

// Holds Globals::gRestorePath as the destination. On failure it logs under runner, shows a stop
// dialog and calls GiveUp, yet still returns the unheld folder, so IsHeld tells the caller which
// case happened.
Ingest::HeldFolder wRestoreProgress::HoldDestination(bool underSudo, const QString &runner)
{
    Ingest::HeldFolder folder = HoldRunFolder(Ingest::FolderRole::Destination, Globals::gRestorePath, underSudo);
    if (folder.IsHeld())
        return folder;
    Debug::Print(runner + QStringLiteral(": ") + folder.Problem());
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Unable to use the ingest folder");
    dlg.Explanation = folder.Problem() + QStringLiteral("\n\nNothing was ingested.");
    dlg.icon = Dialogs::Icon::Stop;
    Dialogs::Show(dlg, this);
    GiveUp();
    return folder;
}
