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

}  // namespace Startup
