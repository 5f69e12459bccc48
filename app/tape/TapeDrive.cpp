// Drive operations: readiness, rewind, positioning, block size, next
// archive, eject.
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
#include <QRegularExpression>

namespace TapeControl {
using namespace Internal;
using namespace CommandWait;
using namespace Standby;

namespace {
// Set while a Ready call is running. A call made meanwhile, through the event loop that Run yields
// to, answers false at once.
bool InReady = false;
// See NotePastFilemarkWithoutPosition.
QString pastFilemarkWithoutPosition;
// Set while a Rewind call is running; a call made meanwhile answers false.
bool InRewind = false;

// Clears a re-entry flag on every way out.
struct FlagGuard {
    // The flag sets on construction and clears on destruction, so every return path clears it.
    // Because callers return early when the flag is already set, false is the right value to leave
    // behind.
    bool &flag;
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

// Unlike the other commands, this one asks for verbose status. Ready keeps its output in
// Globals::TapeIOResult.
QString statusCommand(const QString &device)
{
    return ReelCmd() + " -v -f " + Platform::ShellQuote(device) + " status";
}
QString rewindCommand(const QString &device)
{
    return ReelCmdOn(device) + " rewind";
}
QString setblkCommand(const QString &device, const QString &size)
{
    return ReelCmdOn(device) + " setblk " + Platform::ShellQuote(size);
}
QString seekCommand(const QString &device, const QString &block)
{
    return ReelCmdOn(device) + " seek " + Platform::ShellQuote(block);
}
// Only an unsigned decimal number passes. "-1", "" and "12a" are all rejected.
bool isBlockNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\d+$"));
    return re.match(text).hasMatch();
}
}  // namespace

// Only one device is noted at a time; noting a device replaces any earlier one.
void Internal::NotePastFilemarkWithoutPosition(const QString &device) { pastFilemarkWithoutPosition = device; }

// A one-shot check: it is true only for the same non-empty device, and the note is cleared
// whatever the answer. Rewind, Seek, NextSet and Eject also clear it, because each of them moves
// the tape.
bool Internal::TakePastFilemarkWithoutPosition(const QString &device)
{
    const bool noted = !device.isEmpty() && pastFilemarkWithoutPosition == device;
    pastFilemarkWithoutPosition.clear();
    return noted;
}

void Internal::ForgetPastFilemark() { pastFilemarkWithoutPosition.clear(); }

bool Ready(const QString &device)
{
    if (InReady)
        return false;
    FlagGuard guard(InReady);
    Debug::Print("TapeControl.Ready: getting status of " + device);
    if (!IsTapeDeviceName(device)) {
        Debug::Print("TapeControl.Ready: Tried to get status on a file");
        return false;
    }
    ZNShell sh;
    sh.Mode = 1;
    // The status is run a second time only after code 0 or 6, once READY_CONFIRM has passed (500
    // ms by default, as 20 yields of 25 ms). Only the second code decides the answer, so a 6
    // followed by a 0 is ready.
    int code = Run(sh, statusCommand(device), 25, Yield::Guarded);
    if (code == 0 || code == 6) {
        YieldTimes(Timing::Ms("READY_CONFIRM", 500) / 25, 25, Yield::Guarded);
        code = Run(sh, statusCommand(device), 25, Yield::Guarded);
    }
    Globals::TapeIOResult = NormaliseLineEnds(sh.Result());
    Debug::Print("TapeControl.Ready: return code " + QString::number(code) + "\n" + Globals::TapeIOResult);
    return code == 0;
}

bool Rewind(const QString &device, bool showSheet)
{
    if (InRewind)
        return false;
    FlagGuard guard(InRewind);
    ForgetPastFilemark();
    Debug::Print("TapeControl.Rewind: TapeControl.Rewind " + device);
    if (!IsTapeDeviceName(device)) {
        Debug::Print("TapeControl.Rewind: Tried to rewind a file");
        // A name that is not a tape drive counts as rewound, and no command is run for it.
        return true;
    }
    bool ownSheet = false;
    if (showSheet) {
        Globals::BuildStandbySheetDialog("Rewinding Tape", "Rewinding the tape to its beginning.",
                                         Pictures::Get("TapeRewind"), true, false, "");
        // The sheet is closed afterwards only when this call opened it.
        ownSheet = ShowOrRefreshSheet(Globals::TopWindow);
    }
    ZNShell sh;
    sh.Mode = 1;
    const int code = Run(sh, rewindCommand(device), 25, Yield::Framework);
    if (ownSheet)
        CloseSheetIfShowing();
    Debug::Print("TapeControl.Rewind: TapeControl.Rewind returned: " + QString::number(code) + "\n" +
                 NormaliseLineEnds(sh.Result()));
    return code == 0;
}

qint64 Seek(const QString &device, const QString &block, bool showSheet)
{
    ForgetPastFilemark();
    if (!IsTapeDeviceName(device)) {
        Debug::Print("TapeControl.Seek: Tried to position a file - " + device);
        // A name that is not a tape drive answers 0 without moving anything.
        return 0;
    }
    Debug::Print("TapeControl.Seek: " + device + ", " + block);
    if (!isBlockNumber(block)) {
        // A failed position query ("-1") or any other text is no place to go.
        Debug::Print("TapeControl.Seek: not a block number - " + block);
        return -1;
    }
    bool ownSheet = false;
    if (showSheet) {
        Globals::BuildStandbySheetDialog("Repositioning Tape",
                                         block == "0" ? QStringLiteral("Rewinding the tape to the beginning")
                                                      : "Repositioning the tape to block " + block,
                                         Pictures::Get("TapePosition"), true, false, "");
        ownSheet = ShowOrRefreshSheet(Globals::TopWindow);
    }
    ZNShell sh;
    sh.Mode = 1;
    // Block "0" is reached with a rewind, not with a seek.
    const int code = Run(sh, block == "0" ? rewindCommand(device) : seekCommand(device, block), 25, Yield::Framework);
    if (ownSheet)
        CloseSheetIfShowing();
    Debug::Print("TapeControl.Seek: " + device + " returned " + QString::number(code));
    if (code != 0)
        return -1;
    // The answer is the block that Tell reports after the move, not the block that was asked for.
    return EasyPrefs::LeadingNumber(Tell(device));
}

QString Tell(const QString &device)
{
    Debug::Print("TapeControl.Tell: " + device);
    ZNShell sh;
    sh.Mode = 1;
    const int code = Run(sh, ReelCmdOn(device) + " tell", 25, Yield::Framework);
    if (code != 0) {
        Debug::Print("TapeControl.Tell: error: " + QString::number(code));
        return "-1";
    }
    const QString out = NormaliseLineEnds(sh.Result());
    // The block is the third space-separated field, cut at its first newline. For example, "a b
    // 57\nx" gives "57". Output with fewer than three fields gives an empty string.
    const QString field = out.split(' ').value(2);
    const QString block = field.section('\n', 0, 0);
    Debug::Print("TapeControl.Tell: at block " + block);
    return block;
}

void SetTapeBlockSize(const QString &device, const QString &size)
{
    ZNShell sh;
    sh.Mode = 1;
    // The first size tried is the given size when g_FixedBlockSize is set, otherwise 65536 on VXA2
    // and 0 elsewhere. On failure it falls back to 0, then to 131072, and the result of that last
    // try is not checked.
    QString first = Globals::g_FixedBlockSize ? size : (Globals::VXA2 ? QStringLiteral("65536") : QStringLiteral("0"));
    if (Run(sh, setblkCommand(device, first), 5, Yield::Framework) == 0)
        return;
    if (Run(sh, setblkCommand(device, "0"), 5, Yield::Framework) == 0)
        return;
    Run(sh, setblkCommand(device, "131072"), 5, Yield::Framework);
}

bool NextSet(QWidget *parent, const QString &device)
{
    Debug::Print("TapeControl.NextSet: Enter");
    ForgetPastFilemark();
    Globals::BuildStandbySheetDialog("Positioning Tape to Next Archive",
                                     "Moving the tape to the beginning of the next archive set on the tape.",
                                     Pictures::Get("TapeSpace"), true, false, "");
    bool ownSheet = false;
    // A sheet already attached to parent is refreshed and left open; otherwise this call opens its
    // own and closes it afterwards.
    if (Globals::HasSheetAttached(parent))
        wStandbySheet::Get()->UpdateNow();
    else
        ownSheet = ShowOrRefreshSheet(parent);
    Shell sh;
    sh.Mode = 2;
    // The tape is spaced forward over one filemark. Any nonzero code means there is no next
    // archive.
    const int code = Run(sh, ReelCmdOn(device) + " fsf", 25, Yield::Guarded);
    if (ownSheet)
        CloseSheetIfShowing();
    Debug::Print("TapeControl.NextSet: NextSet returned: " + QString::number(code));
    if (code != 0) {
        if (code == 8)
            Debug::Print("TapeControl.NextSet: Blank check, end of recorded data detected.");
        Debug::Print("TapeControl.NextSet: Exit");
        return false;
    }
    const QString posText = Tell(device);
    if (!isBlockNumber(posText)) {
        // Without a position there is nothing to probe from, and the tape
        // cannot be said to stand at the start of an archive.
        Debug::Print("TapeControl.NextSet: no tape position after the filemark - " + posText);
        Debug::Print("TapeControl.NextSet: Exit");
        return false;
    }
    if (posText == "0") {
        // Behind a filemark no drive stands at block 0: this one reports no
        // positions at all (tgt's virtual drives answer 0 wherever the tape
        // is), so there is nothing to probe from or to seek back to.  The
        // tape stays just past the filemark; whether an archive follows is
        // for the archive header read to tell, which ends at the end of the
        // recorded data.
        Debug::Print("TapeControl.NextSet: the drive reports block 0 behind a filemark: no position to probe from");
        NotePastFilemarkWithoutPosition(device);
        Debug::Print("TapeControl.NextSet: Exit");
        return true;
    }
    const qint64 pos = posText.toLongLong();
    // The probe seeks one block past the filemark position: from block 5000 it seeks to 5001. A
    // code of 8 there means the recorded data ends, so no archive follows.
    const int probe = Run(sh, seekCommand(device, QString::number(pos + 1)), 5, Yield::Guarded);
    if (probe == 8) {
        Debug::Print("TapeControl.NextSet: Blank check, end of recorded data detected.");
        Debug::Print("TapeControl.NextSet: Exit");
        return false;
    }
    // Any probe result other than 8 leads back to the filemark position, and the answer is true
    // only if that seek succeeds.
    const int back = Run(sh, seekCommand(device, QString::number(pos)), 5, Yield::Guarded);
    Debug::Print("TapeControl.NextSet: Exit");
    return back == 0;
}

bool Eject(const QString &device, bool showSheet)
{
    ZNShell sh;
    sh.Mode = 1;
    ForgetPastFilemark();
    Debug::Print("TapeControl.Eject: TapeControl.Eject " + device);
    // Eject also accepts /dev/ paths, which Ready and Rewind treat as files.
    if (!IsTapeDeviceName(device) && !device.startsWith("/dev/")) {
        Debug::Print("TapeControl.Eject: Tried to eject a file");
        return true;
    }
    bool ownSheet = false;
    if (showSheet) {
        Globals::BuildStandbySheetDialog("Unloading Drive " + device, "Ejecting the current tape from " + device + ".",
                                         Pictures::Get("TapeUnload"), true, false, "");
        ownSheet = ShowOrRefreshSheet(Globals::TopWindow);
    }
    const int code = Run(sh, ReelCmdOn(device) + " rewoff", 25, Yield::Framework);
    if (ownSheet)
        CloseSheetIfShowing();
    Debug::Print("TapeControl.Eject: TapeControl.Eject returned: " + QString::number(code) + "\n" +
                 NormaliseLineEnds(sh.Result()));
    return code == 0;
}

}  // namespace TapeControl
