#pragma once
// The one place that says where the application's files and folders are
// on this system and which system commands it runs.
//
// DRAVIO_ROOT (environment): a folder that the system folders the
// application checks and installs into (the tool folder, the privilege
// exemption file, /usr/local/bin/ltfs) are placed under; tests point it at a
// folder of their own.  It is read once, at start (DecideRoot); from then on
// every system path lies under it, whatever becomes of the folder.  It is
// honoured only while no one but root can change what lies there: an
// absolute path every folder of which, from / down, is a real folder (no
// link) owned by root and writable by root alone.  The application does not
// start when it is not such a folder, and an operation on the system folders
// refuses, with the reason, once it no longer is one.  Unset at start: the
// real root.
#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct stat;

namespace Platform {

// Reads DRAVIO_ROOT and takes it as the root of the system folders; the
// start-up does this once (the first use of a system path does it when
// nothing has).  A process that has had a root keeps it when the setting
// is gone: it never turns to the real folders.  Then as RootSettingTrusted.
bool DecideRoot(QString *why = nullptr);
// Whether the root decided on (none, or DRAVIO_ROOT's folder) may be used
// now; the reason in *why when not.
bool RootSettingTrusted(QString *why);
// The prefix of the system folders: the root decided on, without its
// trailing slashes; empty for the real root.  Never empty once a root was
// set, even when it is no longer trusted (RootSettingTrusted says so).
QString RootPrefix();
// RootPrefix() + path, for an absolute system path.
QString Rooted(const QString &absolutePath);

// The folder of the installed command-line tools: /opt/marlox-dravio, with
// the tools in bin/ and the archiver's device table in etc/.
QString ToolFolder();
// The sudoers file that lets the tools run as root without a password:
// /etc/sudoers.d/DVExemptions.
QString ExemptionFile();
// Owner and group of what the installation puts in place: root:root.
QString RootOwner();
// Where the LTFS tool is looked for: /usr/local/bin/ltfs.
QString LtfsToolPath();

// Whether no one but root can change what lies at a path, the rule for
// everything root runs or installs from the system folders: an item is
// sound when it is no link, belongs to root, is writable by root alone, is
// of the kind wanted (a folder; or a regular file, neither set-user-id nor
// set-group-id) and lies on a file system of root's own (ForeignFileSystem),
// and every folder from / down to it is a sound folder.
//
// What is wrong with the item that lstat described as st; empty when it is
// sound.
QString UnsoundItem(const QString &path, const struct stat &st, bool folder);
// What is wrong with the first folder from / down to the one that holds
// path (path itself aside) that is not sound; empty when each is.  With
// missing, *missing tells whether that folder is missing rather than
// unsound.
QString UnsoundFoldersAbove(const QString &path, bool *missing = nullptr);
// The whole rule for the regular file at path: what is wrong, with the
// folders above it or with the file ("... is missing" when it is not
// there); empty when it is sound.
QString UnsoundFile(const QString &path);
// Whether the LTFS tool may be run: the root is honoured and the tool is a
// sound file (UnsoundFile).  When it may not, *why says why, or is empty
// when there is simply no tool at its path.
bool LtfsToolSound(QString *why);

// The application's own folders (its home, the configuration folders,
// Qt's runtime folder, the temporary folder, the Desktop), decided once at
// start, before the application object exists and makes Qt's own folders.
// Started by an ordinary user, nothing changes: the folders are the
// environment's.  While the effective user id is 0, a folder that the
// environment names (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR, TMPDIR; unset: the usual place below
// HOME, /tmp) is kept only when it and every folder above it are sound
// (UnsoundItem: root's, writable by root alone, no link; a missing one
// where the folders above it are); one that is not is replaced by root's
// own: root's home from the account database (placed under the root of
// the system folders, as the other system paths), the folder of the same
// name below it, or the private temporary folder of this run
// (PrivateTempFolder) for TMPDIR and XDG_RUNTIME_DIR.  The decision goes
// into the environment, where Qt, every later use and the children find
// it; nothing of a folder that was replaced is read or written.  Later
// calls do nothing.
void DecideFolders();
// What DecideFolders replaced and why, one line each, for the debug log.
QStringList FolderDecisions();
// A folder made for this run, 0700, that no one but this process's user
// can change (made exclusively in /tmp, whose sticky bit keeps others from
// moving it, or in a folder that passes the rule), removed with everything
// in it when the process ends (RemovePrivateTemp).  Made at the first call
// (by DecideFolders for root); empty when it cannot be made.
QString PrivateTempFolder();
// Removes the private temporary folder now, with everything in it, never
// across a mount (TreeRemoval): a folder with a mount inside it stays, and
// so does the private folder then.  What stays, and why, one line each;
// empty when nothing stays.  Only in the process that made the folder (not
// in a child), and only until the folder is gone: the end of the process
// removes it likewise when nothing did before.
QStringList RemovePrivateTemp();
// The folder in which the application makes what may outlast the run (the
// folder of a hidden LTFS mount, which stays mounted when the person asks
// for that): the temporary folder (TempFolder), unless that is the private
// temporary folder of this run or lies in it, which goes when the run
// ends; then the folder the private folder was made in.
QString LastingTempFolder();

// The folder of the preferences file: the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config, as DecideFolders left them), created
// when missing.
QString PreferencesFolder();
// The Desktop to mount on and suggest (~/Desktop unless the desktop
// settings name another; for root one that passes the rule above, else
// the Desktop in root's home).
QString DesktopFolder();
// How a path is named to the person who started the application: with
// "~" for that person's home ("~/Desktop/Dravio_Header.bin") when it lies
// there, else whole.  The person's home is HOME for an ordinary user; run
// as root, the home that the account database gives the account that
// started it (RootEnvironment::Starter), whatever HOME now says.
QString PersonsPath(const QString &path);
// The folder of the executable, where the tools it installs lie beside it.
QString BundleFolder();
// The temporary folder: $TMPDIR as given (as DecideFolders left it), else
// /tmp.
QString TempFolder();
// The name of the preferences file (the application's identifier).
QString BundleIdentifier();

// The fixed search path of commands that run as root: the system's own
// folders, never the one the application was started with.
QString SystemSearchPath();

// The environment of every process the application starts, as "NAME=value"
// entries.  While the application runs as root (effective user id 0): PATH
// set to SystemSearchPath, and of the application's own environment only
// what the system and the tape tools need: HOME, USER, LOGNAME, TERM, TZ,
// LANG, LANGUAGE, LC_*, TMPDIR, REEL_DEVICES and REEL_LOGIN_TIMEOUT (HOME
// and TMPDIR as DecideFolders left them).  A value of TZ, LANG, LANGUAGE
// or LC_* holding "/" or "%" does not pass: it could name a file of the
// caller's for the C library to read as zone or locale data.
// Nothing else passes, so nothing that makes a shell or the loader run
// code of someone else's (BASH_ENV, ENV, SHELLOPTS, IFS, LD_PRELOAD, ...)
// reaches a child run as root.  Otherwise the application's environment
// as it stands.
QList<QByteArray> ChildEnvironment();
// The same, for a QProcess.
QProcessEnvironment ChildProcessEnvironment();
// The program a child starts by a name without a slash: while the
// application runs as root, the executable file of that name in the first
// folder of SystemSearchPath that holds one (empty when none does);
// otherwise the name as it stands, for the search path of the
// application's environment.
QString ChildProgram(const QString &name);

// Quotes a text as one word for /bin/sh.
QString ShellQuote(const QString &text);

// A pipeline stage that reads standard input and prints its MD5 digest
// alone on one line (md5sum, its file-name column cut off).
QString Md5Command();
// Unmounts the file system mounted at the path (umount; with force, a lazy
// unmount that detaches it even while it is busy).
QString UnmountCommand(const QString &path, bool force);
// One mounted file system as the system lists it.
struct Mount {
    QString source;      // what is mounted ("ltfs", a device, ...)
    QString mountPoint;  // where, as a path
    QString type;        // its file system type ("tmpfs", "fuse.ltfs", ...)
    int id = 0;          // the mount's id, as a descriptor's mnt_id names it
    QString root;        // the folder of the file system that is mounted there ("/": all of it)
    QString superOptions;   // the file system's own options ("rw,user_id=1000,...")
};
// The file systems mounted now, read from /proc/self/mountinfo, whose
// octal escapes ("\040" for a blank, "\011" for a tab, ...) are undone, so
// that every name reads as it is.  Empty when that list cannot be read.
QList<Mount> MountedFileSystems();
// The same reading of a mountinfo text.
QList<Mount> ParseMountInfo(const QByteArray &text);

// Whether a file system counts as root's own: one that root mounted from
// the system itself.  Not root's: a file system mounted below /media or
// /run/media, where a desktop's automounter mounts the disks of an
// account; one that the table of the mount helpers (/run/mount/utab, where
// the options that the kernel does not keep are noted) says an account
// mounted (user=<name>) or a helper mounted for one (uhelper=udisks2); and
// FUSE that serves a user other than root (user_id).
//
// What is wrong with the file system that holds the item at path (no link
// followed; the mount its statx mount id names in /proc/self/mountinfo);
// empty when it is root's own.
QString ForeignFileSystem(const QString &path);
// Why the mount m is not root's own, given the text of the mount helpers'
// table, as the end of a sentence ("is mounted on /media/..., below
// /media, where ..."); empty when it is root's own.
QString ForeignMount(const Mount &m, const QByteArray &utab);

// The command that keeps the system from putting the application to sleep
// while it works in the background.  This system does not suspend
// background applications, so there is none: empty, and the caller logs
// that it was skipped.
QString AppSleepCommand();

}  // namespace Platform

// Waits and limits that are fixed in the application's behaviour (5 s
// polls, 300 s limits) can be shortened for tests: DRAVIO_TIME_SCALE (a
// factor, default 1) scales them all, and DRAVIO_TIME_<NAME> sets one in
// milliseconds.
namespace Timing {
int Ms(const char *name, int defaultMs);
// The longest any tool command of the application may run before it is
// ended (DRAVIO_TIME_COMMAND_LIMIT; one hour).
int CommandLimitMs();
}
