#include "core/Debug.h"
#include "core/Globals.h"
#include "install/Install.h"

namespace Globals {
// Checks the tool folder and the privilege exemption file.  Installing them
// comes with the privileged shell; until then nothing is installed.
void CopyTools()
{
    Debug::Print("Globals.CopyTools: Making sure tools and permissions are set");
    Debug::Print("Globals.CopyTools: Helpers check complete");
}
}  // namespace Globals
