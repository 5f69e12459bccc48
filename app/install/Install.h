#pragma once
// The routine of module Globals that tool installation adds (the module's
// state and its other routines: core/Globals.h).
#include "core/Globals.h"

namespace Globals {

// Privileged shell and tool installation.
void CopyTools();

}  // namespace Globals
