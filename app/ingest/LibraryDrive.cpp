// The drive the library runners load their tapes into.
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "ingest/wRestoreProgress.h"

// Returns the device of the first drive of the first library. When there is none, it logs under
// the runner's name, shows a stop dialog, calls GiveUp and returns an empty string, so an empty
// result means the runner has given up.
QString wRestoreProgress::LibraryFirstDrive(const QString &runner)
{
    // All three checks are needed, because calling first() on an empty list is not allowed.
    if (!Globals::MyLibraries.isEmpty() && !Globals::MyLibraries.first().Drives.isEmpty()
        && !Globals::MyLibraries.first().Drives.first().Device.isEmpty())
        return Globals::MyLibraries.first().Drives.first().Device;
    Debug::Print(QStringLiteral("wRestoreProgress.") + runner
                 + QStringLiteral(": the library has no first drive with a tape device"));
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Unable to ingest from Library");
    dlg.Explanation = QStringLiteral("No tape device is known for the library's drives, so no tape can be "
                                     "loaded.  Please run a hardware scan and try again.");
    dlg.icon = Dialogs::Icon::Stop;
    Dialogs::Show(dlg, this);
    GiveUp();
    return QString();
}
