#pragma once
// The dialog windows that the main window opens, reached through hooks so
// that the application wires in the real windows where they live.  Each hook
// receives the main window and returns once the window it showed has closed.
#include <functional>

class QWidget;

namespace MainSheets {

// The About box shown modally: the box's single instance, waited for until
// a key press or a click closes it.
void ShowAboutModally(QWidget *window);

// The TAR settings sheet, shown modally within the main window each time the
// tape type TAR is chosen; its OK button stores tarBlockSize,
// g_FixedBlockSize and FixedBlockSize in Globals.  Shows nothing until the
// sheet is wired in.
inline std::function<void(QWidget *window)> TARSettings = [](QWidget *) {};

// The About box of the About menu item.
inline std::function<void(QWidget *window)> About = ShowAboutModally;

}  // namespace MainSheets
