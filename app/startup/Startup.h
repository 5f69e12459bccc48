#pragma once
// The start-up of the application: the program entry (main.cpp), the Open
// event's handler App::Event_Open (declared with the application object in
// core/App.h) and the hooks through which the folders below reach the
// windows above them.  This folder lies above every other one.

namespace Startup {

// Connects the hooks of the lower folders to the windows that serve them:
// Globals::AskVolumeName (devices/Devices.h) opens the volume-name sheet;
// the progress window's summary and About hooks (ingest/IngestDialogs.h)
// and the main window's sheets and progress window (ui/main/MainSheets.h)
// open the real windows.
// The program entry calls it before the event loop starts.
void ConnectHooks();

// The end of the application (Ending.cpp).
//
// While the application object is being made, a fatal error of Qt's (a
// display it cannot open: a screen the server does not have, a server at
// its limit of clients, ...) ends the start as a refused display does,
// not by Qt's abort: the message names the display, the private temporary
// folder (with root's copy of the X authority) is removed, and the exit
// status is 2.  The program entry calls GuardTheStart right before it makes
// the application object, and StartMade right after.
//
// From StartMade on, a run whose display is lost (the X server ended, or
// its connection killed by another client, as xkill does) ends as Quit
// does, not by Qt's exit(1), and without a window or an event loop: every
// running command is closed (Shell::CloseAll), what root made in someone
// else's folder is given away (Ingest::RootMade::HandAll), then CleanUp;
// the process ends with DisplayLostStatus (by the ending signal instead,
// when one had asked for the end before).
void GuardTheStart();
void StartMade();
// The exit status of a run whose display was lost.
constexpr int DisplayLostStatus = 3;
// Lets the signals that ask the application to end (caught by
// ExitSignals: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM
// and SIGPIPE sent by another process) end the application as Quit does:
// a running ingest stops as after a confirmed abort, a wait is cancelled
// and every window that waits for an answer closes without one (the sheets
// that only their own buttons close included), and once the event loop
// holds nothing nested any more, the Quit menu item is chosen.  The
// program entry calls it once the application object exists.
void EndOnSignals();
// The signal that ended the run; 0 when none did.
int EndingSignal();
// What the end of the run does once the event loop is over, however the
// loop ended: every LTFS volume of the run that is still mounted is
// unmounted, except one the person asked to keep (which lies in no folder
// removed here), and the private temporary folder is removed without
// crossing into a mount.  The debug log says what was done and what stays.
void CleanUp();
// The program's exit status for exitCode: when a signal ended the run, the
// process ends by that signal, now (its default action), as whoever sent it
// expects.
int Ended(int exitCode);

}  // namespace Startup
