#pragma once
// The shell command line of one archiver run of the QVA ingests.
//
// The launch leaves the archiver's extract command in Globals::qvaCommand
// with one "##BUFSIZE##"; each archive puts the buffer size its tape header
// gives in its place.  The tape controls that value, so it must be a plain
// number before it may stand in a command line that runs as root.
#include <QString>

namespace Ingest {

// Decimal digits and nothing else (no sign, blank, suffix or other word).
bool IsPlainNumber(const QString &text);

// qvaCommand with its first "##BUFSIZE##" replaced by bufSize, and " -QV"
// after the size for a tape that does not start with the archive's first
// volume.
QString ArchiverCommand(const QString &qvaCommand, const QString &bufSize, bool laterVolume);

// The command line of one run: change into the destination folder (the
// runners give the path through which the shell enters the folder they
// hold, and its real path for the line they show), set the archiver's
// device table QVATAB when withDeviceTable (the standalone drive), then run
// the archiver command.  Each step runs only when the one
// before it succeeded, so the archiver never runs in any other folder.  The
// folder and the table are quoted for the shell.  An empty destination is
// the root folder (what the launch's "Ingest to Root" agreed to).
QString ArchiveRunLine(const QString &destination, const QString &archiverCommand, bool withDeviceTable = false,
                       const QString &deviceTable = QString());

}  // namespace Ingest
