#pragma once
// The archiver's copy pipeline (a create run piped into an extract run) as
// the disk and LTFS copies use it: its command line, and what each line of
// the create run's verbose output says.
#include <QString>

namespace Ingest {

struct CopyLine {
    enum class Kind {
        Empty,         // nothing to do
        File,          // "VL:" with the seventeen fields of a create run
        Progress,      // "P:<percent>:..."
        Warning,       // "qva: [W..."; value: what it says (see MessageText)
        Error,         // "qva: [E..."; value: what it says
        Tally,         // "Warnings: <n>, errors: <n>": the count of the run that printed it
        FilesWritten,  // holds "Files written:"; value: the count as text
        DataWritten,   // holds "KB) written" (only when asked for); value: the kilobytes
        Other,         // any other line: status text
        Malformed,     // a "VL:" line that no create run prints: skipped
    };
    Kind kind = Kind::Empty;
    // File line: the running total of kilobytes (field 1), the file's size
    // in bytes (field 3) and its path (field 16) split at its last "/".
    qint64 totalKB = 0;
    qint64 size = 0;
    QString folder;
    QString name;
    // Progress line.
    qint64 percent = 0;
    // FilesWritten, DataWritten, Warning, Error.
    QString value;
};

// One line of the create run's output.  The tests are made in this order,
// letter case ignored: "VL:" and "P:" at the start, "qva: [W" and "qva: [E"
// at the start, "Files written:" anywhere, "KB) written" anywhere (only
// with dataWritten: the disk copy's), "Warnings: " with ", errors: " after
// it at the start, anything else that is not empty.
CopyLine ParseCopyLine(const QString &line, bool dataWritten);

// The pipeline that copies the tree `what` (a path relative to
// sourceFolder) into destFolder:
//   cd -P -- <source> && [/usr/bin/sudo ]<qva> -cvvvvvvvvvvjf - -b 2048k <what> |
//     ( cd -P -- <dest> && [/usr/bin/sudo ][<extractAs>]<qva> -xf - -b 2048k[ -ua] )
// Every path is one shell word; a folder that cannot be entered runs nothing.
// The runners give the paths through which the shell enters the folders
// they hold (ingest/HeldFolder.h), and the real paths for the line they
// log; -P leaves the real path in PWD.  The extract run, which reads only
// its standard input, may run as the destination's owner: extractAs is
// then the fresh environment and change of user that Ingest::TarRunAs
// gives (the folder is entered first, as root).
struct CopyCommand {
    QString qvabin;
    QString sourceFolder;
    QString what = QStringLiteral("./");
    QString destFolder;
    bool sudo = false;          // the create run through sudo
    bool extractSudo = false;   // the extract run through sudo
    QString extractAs;          // put before the extract run's archiver: empty, or ending in a blank
    bool overwrite = false;     // -ua: existing files are replaced
};
QString CopyCommandLine(const CopyCommand &c);

// What an archiver's warning or error line says, without its "qva: [E304] "
// and "error - " (or "warning - "): "cannot write ./a: No space left on device".
QString MessageText(const QString &line);

// A path made absolute and clean ("/DCIM/" -> "/DCIM"), so that no folder
// name reaches cd as an option or through CDPATH; empty stays empty.
QString AbsolutePath(const QString &path);

}  // namespace Ingest
