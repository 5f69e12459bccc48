#pragma once
// Whether the system currently shows its dark appearance.  Asked at the
// moment a window needs it (when it opens, at a repaint), never cached.
namespace Appearance {
bool IsDark();
}
