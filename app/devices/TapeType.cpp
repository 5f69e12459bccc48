// Tape type detection: QVA, then TAR, then LTFS, from the tape's first block.
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "devices/DeviceShell.h"
#include "devices/Devices.h"

namespace Globals {

namespace {

// Runs one command of the detection and returns its output.  A command that
// does not end within its bound is ended and counts as having printed nothing.
QString RunStep(Shell &sh, const QString &command)
{
    sh.ReadAll();
    sh.Execute(command);
    if (!Devices::Await(sh, 10, Devices::Yield::Framework, Devices::TapeCommandLimitMs())) {
        Debug::Print("Globals.DetermineTapeType: command did not end in time: " + command);
        sh.ReadAll();
        return QString();
    }
    return sh.ReadAll();
}

}  // namespace

void DetermineTapeType()
{
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;

    const QString tool = "\"" + reelcmdbin + "\" -f " + tapedev;
    const QString rewind = tool + " rewind";
    // Only the archiver's listing may count: the read's own messages (its
    // error output shares the terminal of the interactive shell) are dropped
    // as well, or a diagnostic would pass any tape off as a QVA archive.
    const QString probe = tool + " header 2>" + kNullDevice + " | \"" + qvabin + "\" -gBf - 2>" + kNullDevice;

    RunStep(sh, rewind);
    bool isQva = !RunStep(sh, probe).trimmed().isEmpty();
    if (!isQva) {
        Debug::Print("Globals.DetermineTapeType: Reading Header: " + probe);
        isQva = !RunStep(sh, probe).trimmed().isEmpty();
    }
    if (isQva) {
        g_ArchiveType = 0;
        return;
    }

    RunStep(sh, rewind);
    if (Devices::NormaliseLineEnds(RunStep(sh, tool + " header")).contains("ustar")) {
        g_ArchiveType = 1;
        return;
    }

    RunStep(sh, rewind);
    if (Devices::NormaliseLineEnds(RunStep(sh, tool + " header | head -1 | cut -c 5-10,24-36")).contains("LTFS"))
        g_ArchiveType = 2;
}

}  // namespace Globals
