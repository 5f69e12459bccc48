#pragma once
// The windows that the main window opens, reached through hooks so that the
// application wires in the real windows where they live.  Each hook receives
// the main window; the sheet hooks return once the window they showed has
// closed.  The hooks hand nothing back: the windows leave their results in
// Globals.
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

// The slot-range sheet of a library ingest, shown modally within the main
// window.  Begin Ingest has put the whole range (1 to the library's slot
// count) into DestLowSlot and DestHighSlot; the sheet's Start leaves the
// chosen range there, scanTapeOrder, an empty CurrentLoadOrder, and
// CancelOperation set when the slots of the range are not all loaded.
// Shows nothing until the sheet is wired in.
inline std::function<void(QWidget *window)> SelectSlots = [](QWidget *) {};

// The tape information sheet, shown modally within the main window; it reads
// the tape in the drive Globals::tapedev itself.  Shows nothing until the
// sheet is wired in.
inline std::function<void(QWidget *window)> TapeInfo = [](QWidget *) {};

// The progress window of a new ingest, in two steps so that the main window
// holds it in wRestore before its ingest runs:
// - CreateProgressWindow builds the window for the main window (which it
//   keeps as its parent window) and returns it without opening it; nullptr
//   when there is no progress window to create;
// - OpenProgressWindow shows that window and runs its opening, which runs
//   the whole ingest from the choices in Globals; it returns when that is
//   over (the window may have been closed and deleted meanwhile).
inline std::function<QWidget *(QWidget *mainWindow)> CreateProgressWindow = [](QWidget *) -> QWidget * {
    return nullptr;
};
inline std::function<void(QWidget *progress)> OpenProgressWindow = [](QWidget *) {};

// The About box of the About menu item.
inline std::function<void(QWidget *window)> About = ShowAboutModally;

}  // namespace MainSheets
