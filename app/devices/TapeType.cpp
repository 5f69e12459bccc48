// Tape type detection: QVA, then TAR, then LTFS, from the tape's first block.
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "devices/Devices.h"

namespace Globals {

namespace {

// Runs one command of the detection and returns its output.  A command that
// does not end within the command limit is ended and counts as having
// printed nothing.
QString RunStep(Shell &sh, const QString &command)
{
    sh.ReadAll();
    if (CommandWait::Run(sh, command, 10, CommandWait::Yield::Framework) < 0) {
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

    const QString tool = Platform::ShellQuote(reelcmdbin) + " -f " + Platform::ShellQuote(tapedev);
    const QString rewind = tool + " rewind";
    // Only the archiver's listing may count: the read's own messages (its
    // error output shares the terminal of the interactive shell) are dropped
    // as well, or a diagnostic would pass any tape off as a QVA archive.
    const QString probe =
        tool + " header 2>" + kNullDevice + " | " + Platform::ShellQuote(qvabin) + " -gBf - 2>" + kNullDevice;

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
    if (CommandWait::NormaliseLineEnds(RunStep(sh, tool + " header")).contains("ustar", Qt::CaseInsensitive)) {
        g_ArchiveType = 1;
        return;
    }

    RunStep(sh, rewind);
    if (CommandWait::NormaliseLineEnds(RunStep(sh, tool + " header | head -1 | cut -c 5-10,24-36"))
            .contains("LTFS", Qt::CaseInsensitive))
        g_ArchiveType = 2;
}

}  // namespace Globals
