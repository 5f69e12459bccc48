// Whether LTFS volumes can be offered: an LTO-5 or later drive and a
// working LTFS tool, with a warning about the 3.x versions.
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "devices/Devices.h"

namespace Globals {

bool TestForLTFS()
{
    if (!LTO5 && !LTO6)
        return false;

    // Run only while no one but root can change it.
    if (QString why; !Platform::LtfsToolSound(&why)) {
        if (!why.isEmpty())
            Debug::Print("Globals.TestForLTFS: the LTFS tool is not used: " + why);
        return false;
    }
    Shell sh;
    sh.Mode = 1;
    if (CommandWait::Run(sh, Platform::ShellQuote(Platform::LtfsToolPath()) + " -V", 2, CommandWait::Yield::None) != 0)
        return false;
    const QString version = sh.ReadAll();
    if (!version.contains("LTFS version 3", Qt::CaseInsensitive))
        return true;

    Dialogs::MessageDialog dlg;
    dlg.Message = "Possible LTFS Version Problem";
    dlg.Explanation = "Your currently installed LTFS version is:\n" + version + "\n"
                      + "LTFS Version 3.0 has exhibited serious issues with re-mounted volumes and not being able "
                        "to copy the files back onto a system from the tape..\n\n"
                      + "You may witness tape mounting and content incompatibility issues unless you downgrade your "
                        "LTFS drivers and binaries to verison 2.3.0. "
                      + "Please check with your LTO drive vendor for their 2.3.0 driver package.";
    dlg.icon = Dialogs::Icon::Caution;
    dlg.ActionCaption = "Disable";
    dlg.CancelVisible = true;
    dlg.CancelCaption = "Enable";
    if (Dialogs::Show(dlg) == Dialogs::Answer::Action)
        return false;
    Debug::Print("Globals.TestForLTFS: User elected to use 3.x version of LTFS tools");
    return true;
}

}  // namespace Globals
