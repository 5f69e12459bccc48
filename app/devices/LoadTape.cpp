// Waiting for a ready tape before an ingest reads the drive.
#include "core/App.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "tape/TapeControl.h"

namespace Globals {

bool LoadTape(const QString &device)
{
    Debug::Print("Globals.LoadTape: Enter");
    CancelOperation = false;

    if (!TapeControl::Ready(device)) {
        BuildStandbyDialog("No media loaded",
                           "There is no tape in " + device + ".  Please insert a tape to ingest",
                           Pictures::Get("TapeLoad"), false, true, "Cancel Ingest");
        Standby::ShowOrRefreshSheet(TopWindow);

        // One cycle: a pause of about five seconds in 25 ms passes, cut
        // short by Cancel, then a readiness test.
        const int passes = qMax(1, Timing::Ms("LOADTAPE_CYCLE", 5000) / 25);
        for (;;) {
            for (int i = 0; i < passes; ++i) {
                App::DoEvents(25);
                if (CancelOperation)
                    break;
            }
            const bool ready = TapeControl::Ready(device);
            if (ready || CancelOperation)
                break;
        }
        Standby::CloseSheetIfShowing();
    }

    if (CancelOperation) {
        Debug::Print("Globals.LoadTape: user canceled ingest");
        Debug::Print("Globals.LoadTape: Exit");
        return false;
    }
    Debug::Print("Globals.LoadTape: tape ready to ingest");
    Debug::Print("Globals.LoadTape: Exit");
    return true;
}

}  // namespace Globals
