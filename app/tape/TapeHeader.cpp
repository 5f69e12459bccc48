// Reading the archive header at the tape position, and the LTFS unmount.
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"
#include "tape/TapeInternal.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace TapeControl {
using namespace Internal;
using namespace CommandWait;
using namespace Standby;

namespace {
// The text after a marker at the start of a line, up to the marker's next
// occurrence or the line end, trimmed.
QString valueAfter(const QString &line, const QString &marker)
{
    // Callers check that the line starts with the marker. The value is cut at the marker's next
    // case-insensitive occurrence, so "label: A label: B" gives "A".
    const int start = marker.size();
    const int next = line.indexOf(marker, start, Qt::CaseInsensitive);
    return (next < 0 ? line.mid(start) : line.mid(start, next - start)).trimmed();
}

bool archiverRunnable()
{
    const QFileInfo fi(Globals::qvabin);
    // The archiver path must be non-empty and name a regular file that is executable.
    return !Globals::qvabin.isEmpty() && fi.isFile() && fi.isExecutable();
}
}  // namespace

bool GetArchiveDetails(QWidget *parent, const QString &device, bool showSheet)
{
    Shell sh;
    sh.Mode = 2;
    Debug::Print("TapeControl.GetArchiveDetails: GetArchiveDetails " + device);
    // These fields are cleared before the read so a failed read leaves none of the earlier values;
    // curVol becomes -1. curCreationDate is not cleared here.
    Globals::curBufSize.clear();
    Globals::curLabel.clear();
    Globals::curID.clear();
    Globals::curVol = -1;

    bool ownSheet = false;
    if (showSheet) {
        if (Globals::HasSheetAttached(parent)) {
            Globals::BuildStandbySheetDialog("Retrieving Archive Details",
                                             "Checking the media to determine which Tape Archive is currently available.",
                                             Pictures::Get("ReelCat"), true, false, "");
            wStandbySheet::Get()->UpdateNow();
        } else {
            Globals::BuildStandbySheetDialog(
                "Retrieving Archive Details",
                "Checking the media to determine which Tape and Archive is currently available.",
                Pictures::Get("ReelCat"), true, false, "");
            ownSheet = ShowOrRefreshSheet(parent);
        }
    }

    if (!archiverRunnable()) {
        Debug::Print("TapeControl.GetArchiveDetails: the archiver cannot be started: " + Globals::qvabin);
        if (ownSheet)
            CloseSheetIfShowing();
        return false;
    }

    // Taken before anything else moves the tape.
    const bool pastFilemark = TakePastFilemarkWithoutPosition(device);
    // The size "0" is only used when g_FixedBlockSize is set. Otherwise SetTapeBlockSize picks its
    // own first size.
    SetTapeBlockSize(device, "0");
    // The position is noted before the header read moves the tape, so the tape can be taken back
    // to the start of the archive afterwards.
    const QString position = Tell(device);

    const int code = Run(sh, ReelCmdOn(device) + " header | " + Qva() + " -gf -", 25, Yield::Guarded);
    const QString out = NormaliseLineEnds(sh.ReadAll());

    bool result = false;
    // At the end of the data, result stays false but the tape is still taken back below.
    if (out.contains("qva: [W004] warning - archive read error", Qt::CaseInsensitive)) {
        Debug::Print("qva: End of data detected");
    } else if (out.contains("qva: [W130]", Qt::CaseInsensitive) || out.contains("[W039]", Qt::CaseInsensitive)) {
        // With these warnings the tape is rewound and the call returns at once, skipping the
        // repositioning below.
        Rewind(device, false);
        return false;
    } else {
        Debug::Print(out);
        for (const QString &line : out.split('\n')) {
            bool field = true;
            if (line.startsWith("bufsize:", Qt::CaseInsensitive))
                Globals::curBufSize = valueAfter(line, "bufsize:");
            else if (line.startsWith("created:", Qt::CaseInsensitive))
                Globals::curCreationDate = valueAfter(line, "created:");
            else if (line.startsWith("label:", Qt::CaseInsensitive))
                Globals::curLabel = valueAfter(line, "label:");
            else if (line.startsWith("archive_id:", Qt::CaseInsensitive))
                Globals::curID = valueAfter(line, "archive_id:");
            else if (line.startsWith("volume:", Qt::CaseInsensitive))
                Globals::curVol = EasyPrefs::LeadingNumber(valueAfter(line, "volume:"));
            else
                field = false;
            // result becomes true as soon as one line carries a known header field.
            result = result || field;
        }
        // A read or an archiver that failed without one of the warnings
        // lists no header at all: that is no archive to ingest.
        if (!result)
            Debug::Print("TapeControl.GetArchiveDetails: the archiver listed no header (exit code " +
                         QString::number(code) + ")");
    }

    // Position 0 together with the note from NextSet means the archive starts just past a
    // filemark. Only a backward and a forward filemark space that both succeed count as success.
    if (position == "0" && pastFilemark) {
        // The drive gives no positions and the archive begins just past a
        // filemark: back over that filemark and forward again.
        const bool back = Run(sh, ReelCmdOn(device) + " bsf", 25, Yield::Guarded) == 0 &&
                          Run(sh, ReelCmdOn(device) + " fsf", 25, Yield::Guarded) == 0;
        if (!back) {
            Debug::Print("TapeControl.GetArchiveDetails: the tape could not be taken back to the archive's filemark");
            result = false;
        }
    } else if (position == "0") {
        // Position 0 without the note means the tape stood at its start, so a rewind takes it back
        // there.
        Rewind(device, false);
    } else if (position == "-1" || position.isEmpty()) {
        // Without the noted position the tape cannot be taken back to the
        // start of the archive, so the archive cannot be read from here.
        Debug::Print("TapeControl.GetArchiveDetails: tape position unknown, not repositioned");
        result = false;
    } else {
        // The tape is taken back to the noted block. The result of that seek does not change the
        // answer.
        Seek(device, position, false);
    }
    if (ownSheet)
        CloseSheetIfShowing();
    return result;
}

void UnmountLTFSVolume(QWidget *parent, const QString &mountPoint, const QString &device)
{
    Debug::Print("TapeControl.UnmountLTFSVolume: Unmounting LTFS Volume " + mountPoint);
    Globals::BuildStandbySheetDialog("Unmounting LTFS Volume",
                                     "Please wait while the LTFS index is updated and the tape is unmounted",
                                     Pictures::Get("TapeUnload"), true, false, "");
    ShowOrRefreshSheet(parent);

    ZNShell sh;
    sh.Mode = 2;
    // If the first unmount fails, the same command is run again with its second argument set to
    // true.
    int code = Run(sh, Platform::UnmountCommand(mountPoint, false), 25, Yield::Guarded);
    Debug::Print("TapeControl.UnmountLTFSVolume: diskutil result -");
    Debug::Print("TapeControl.UnmountLTFSVolume: " + NormaliseLineEnds(sh.ReadAll()));
    if (code != 0) {
        code = Run(sh, Platform::UnmountCommand(mountPoint, true), 25, Yield::Guarded);
        Debug::Print("TapeControl.UnmountLTFSVolume: second diskutil result -");
        Debug::Print("TapeControl.UnmountLTFSVolume: " + NormaliseLineEnds(sh.ReadAll()));
    }
    // The call then waits UNMOUNT_PAUSE (4000 ms by default, as 40 yields of 100 ms) whether or
    // not the unmount succeeded.
    YieldTimes(Timing::Ms("UNMOUNT_PAUSE", 4000) / 100, 100, Yield::Guarded);
    if (code != 0)
        Debug::Print("TapeControl.UnmountLTFSVolume: Can't unmount the LTFS volume " + mountPoint);

    const QString status = ReelCmdOn(device) + " status";
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = Timing::Ms("UNMOUNT_STATUS_LIMIT", 600 * 1000);
    int st = Run(sh, status, 25, Yield::Guarded);
    // The drive's status is polled until it exits with 0 or 2, or until UNMOUNT_STATUS_LIMIT (600
    // s by default) has passed. Each round runs the status and then yields for about 1 s.
    while (st != 0 && st != 2) {
        if (clock.elapsed() > limit) {
            Debug::Print("TapeControl.UnmountLTFSVolume: the drive " + device + " did not settle within " +
                         QString::number(limit / 1000) + " seconds (last status " + QString::number(st) + ")");
            break;
        }
        st = Run(sh, status, 25, Yield::Guarded);
        YieldTimes(Timing::Ms("UNMOUNT_STATUS_PAUSE", 1000) / 25, 25, Yield::Guarded);
    }
    // The sheet is closed whether or not this call was the one that showed it.
    CloseSheetIfShowing();
}

}  // namespace TapeControl
