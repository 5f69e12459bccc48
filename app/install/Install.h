#pragma once
// The routine of module Globals that tool installation adds (the module's
// state and its other routines: core/Globals.h).
#include "core/Globals.h"

#include <functional>

namespace Globals {

// Privileged shell and tool installation.
void CopyTools();

}  // namespace Globals

namespace Install {

// Called with each tool's path in the bundle once it has been checked and
// before root copies it (tests change the file there); empty by default.
extern std::function<void(const QString &source)> OnToolChecked;

}  // namespace Install
