#pragma once
// The TAR pipeline of one archive as the TAR runners run it, and the output
// lines it prints.
//
// The launch leaves the pipeline in Globals::tarCommand (the raw tape reader
// piped into the TAR program):
//
//     <reelcat> -b <size> -f <device> | [<as owner>] <bsdtar> -xvf - -b <factor>
//         --no-same-owner --no-same-permissions [<pattern>]
//
// with every path and pattern quoted for the shell.  A tape's contents are
// never extracted as root: the TAR program runs as the user who runs the
// application, and when that is root, as the owner of the destination folder
// with a fresh environment (<as owner>, see TarExtractorFor and TarRunAs),
// and it restores neither owners nor set-user-id, set-group-id or sticky
// bits.  What a runner needs of the pipeline, and checks before anything
// runs:
//   - one plain pipeline of two stages: no unquoted ; & < > ( ) ` $ or line
//     end, no backslash before a line end (quoted or not), exactly one
//     unquoted "|";
//   - the TAR program's stage holds no sudo in any form, carries both
//     options above, and, when the application runs as root, starts with
//     the fresh environment and the change of user exactly as TarRunAs
//     writes them, to a user and group other than root's (ids from 1 to
//     4294967294);
//   - the TAR program's stage holds the words "-xvf" (any mode bundle that
//     starts with "-x" and ends with "f") and "-" side by side: the runner
//     puts "-k" right after them when existing files are to be kept, so the
//     launch adds no overwrite option of its own;
//   - a "-b" in either stage is followed by a whole number: in the reader's
//     stage a read size (digits, optionally followed by K, M or G), in the TAR
//     program's stage a blocking factor of 1 to 8192 records.
//
// The runner changes into the destination with `cd -P -- <folder> &&`, so that
// nothing runs when the folder cannot be entered (the folder it holds,
// entered through the descriptor; see ingest/HeldFolder.h), ends the TAR program's
// options with "--" before the first pattern (a quoted word, or one that
// does not begin with "-"), so that a pattern beginning with "-" stays a
// pattern, and has bash report the exit status of each stage on a last line
// of its own (see TakeTarStatus).
#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>

namespace Ingest {

class HeldFolder;

// Who extracts a TAR stream into a folder.  Never root: the user who runs
// the application, or, when that is root, the folder's owner (the primary
// group of its account, with no supplementary groups).  Refused then: a
// folder that belongs to root itself (nobody but root may write there, and
// a shared unprivileged account would leave its files writable by every
// other service that runs under it), a folder whose owner has no account,
// and an owner whose group is root's.
// The folder is judged as it is held (ingest/HeldFolder.h), never by its
// path, which someone could point elsewhere meanwhile.
struct TarExtractor {
    QString asOwner;   // put before the TAR program: empty, or the change of user, ending in a blank
    QString problem;   // why no TAR stream may be extracted into the folder; empty when one may
    unsigned uid = 0;  // as root: the user and group of the change of user
    unsigned gid = 0;
};
TarExtractor TarExtractorFor(const HeldFolder &folder);

// What TarExtractorFor puts before the TAR program: a fresh environment
// (env -i) that holds only the fixed search path of root's commands
// (Platform::SystemSearchPath), HOME and the application's locale variables
// (LANG, LANGUAGE, LC_*), then the change of user (setpriv).  Ends in a blank.
QString TarRunAs(unsigned uid, unsigned gid, const QString &home);

// The TAR pipeline as the launch leaves it in tarCommand: the raw reader
// streams the tape in device into the TAR program, which extracts it into
// the current folder as asOwner says, restoring no owners and no special
// permission bits.  factor is a whole number of 512-byte records; the
// reader is given the size of one TAR block, in kilobytes when that is a
// whole number of them, else in bytes.  A non-empty pattern is added as one
// quoted word, after two blanks.
QString ComposeTarCommand(const QString &reader, const QString &device, const QString &factor, const QString &asOwner,
                          const QString &tarProgram, const QString &pattern);

// The options that keep the TAR program from restoring owners and the
// special permission bits of what it extracts.
extern const QString kTarSafeOptions;

struct TarRunLine {
    QString shown;   // what the status area shows: cd -P -- <folder> && <pipeline>
    QString run;     // what the shell runs (bash): shown, then the status report
    QString marker;  // opens the status report line
    bool folderRefused = false;  // refused for the folder, not for the command
};

// Composes the command line that runs tarCommand in folder.  keepExisting
// adds "-k" to the TAR program.  Answers an empty line (shown and run
// empty) and the reason in *problem when tarCommand is not a pipeline as
// described above.
TarRunLine ComposeTarRun(const QString &folder, const QString &tarCommand, bool keepExisting, QString *problem);
// The same in the folder held: the shell enters it through the descriptor
// (HeldFolder::ShellPath), and the line shown names its real path.  As
// root, tarCommand must change to the user and group that TarExtractorFor
// gives for that folder; an empty line and the reason when it does not, or
// when nobody may extract there.
TarRunLine ComposeTarRun(const HeldFolder &folder, const QString &tarCommand, bool keepExisting, QString *problem);

// When line holds the status report of marker: takes the exit statuses into
// *statuses (the reader's and the TAR program's; the cd's alone when it
// failed), cuts the report off line (what stood before it is output of the
// pipeline) and answers true.
bool TakeTarStatus(QString &line, const QString &marker, QList<int> *statuses);

// One output line of the pipeline.
struct TarLine {
    enum class Kind {
        Empty,       // an empty line
        Unreadable,  // the TAR program cannot read the stream as an archive
        Entry,       // "x <path>": an entry extracted
        Other,
    };
    Kind kind = Kind::Other;
    QString folder;  // Entry: the path up to its last "/" (empty for none)
    QString name;    // Entry: the path after its last "/"
};

// The tests, first that fits: empty; "x " at the start (letter case
// ignored); the TAR program's own message line "bsdtar: Damaged tar archive"
// (letter case ignored) or "bsdtar: [Error opening archive: ]Unrecognized
// archive format", as the whole line ("tar: " also); anything else.
TarLine ParseTarLine(const QString &line);

// The TAR program prints an entry's path with backslashes, and the bytes it
// cannot print, escaped (\\, \n, \t, ... and \ooo); the path's own bytes.
QByteArray TarPrintedPath(const QString &printed);

// With existing files kept (-k) the TAR program lists a file it left alone
// exactly like one it wrote.  What tells them apart is the file's creation
// time: a kept file was there before the archive started.
enum class EntryAge {
    Written,  // made by this extraction, a folder, or not there at all
    Kept,     // a file that was there before `since`: the archive's copy was not written
    Unknown,  // the file system keeps no creation time
};
// The moment an archive starts, as the file system of the folder held by
// the descriptor folderFd stamps a file made now: the change time of a
// nameless file made there, which is its creation time too (the coarse
// clock where none can be made).
timespec KeptSince(int folderFd);
// What stands at the entry's printed path below the folder held by folderFd.
EntryAge AgeOfEntry(int folderFd, const QString &printedPath, const timespec &since);

// reelcat's exit statuses that end a read as it should: 0, a filemark (99),
// the end of the recorded data (8).
constexpr int kReelcatFilemark = 99;
constexpr int kReelcatEndOfData = 8;
// reelcat's status when the TAR program stopped reading: it ends by the
// broken-pipe signal, which bash reports as 128 + 13.
constexpr int kReelcatClosedPipe = 141;
bool ReelcatReadEnded(int status);

}  // namespace Ingest
