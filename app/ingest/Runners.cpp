// The seven runners of the progress window.  Each reads the ingest's choices
// from Globals, reads its commands through RunShell or ReadExtractRun and
// reports through the window's buffered fields.
#include "core/Debug.h"
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"

// A runner that is not there yet ends the ingest the way a runner that
// gives up does.
void wRestoreProgress::notBuilt(const char *runner)
{
    const QString text = QStringLiteral("wRestoreProgress.%1: this ingest is not built yet").arg(QLatin1String(runner));
    Debug::Print(text);
    taStatusOutput->Append(text + '\n');
    GiveUp();
}

void wRestoreProgress::runLTFSRestore() { notBuilt("runLTFSRestore"); }
void wRestoreProgress::runLTFSLibRestore() { notBuilt("runLTFSLibRestore"); }
void wRestoreProgress::runDisktoDisk() { notBuilt("runDisktoDisk"); }
