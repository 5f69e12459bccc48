#include "tape/TapeControl.h"

#include "core/Debug.h"

namespace TapeControl {
void LibIdentifyDrives()
{
    Debug::Print("TapeControl.LibIdentifyDrives: Enter");
    Debug::Print("TapeControl.LibIdentifyDrives: Exit");
}
}  // namespace TapeControl
