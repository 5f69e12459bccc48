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

// Called with each tool's path in the bundle once it has been read and
// checked, before root is handed the checked bytes (tests change the file
// there, which must change nothing); empty by default.
extern std::function<void(const QString &source)> OnToolChecked;

// The link at the tool folder or at a folder above it (/opt) that the last
// installation check left as it was, the administrator's, which it never
// follows nor replaces; empty when there was none.
extern QString AdministratorsLink;

}  // namespace Install
