#pragma once
// The one place that maps what the application knows as macOS folders and
// commands onto Linux.
//
// DRAVIO_ROOT (environment): a folder that the system folders the
// application checks and installs into (the tool folder, the privilege
// exemption file, /usr/local/bin/ltfs) are placed under; tests point it at a
// temporary folder.  Unset: the real root.
#include <QString>

namespace Platform {

QString RootPrefix();
// RootPrefix() + path, for an absolute system path.
QString Rooted(const QString &absolutePath);

// "/Library/Application Support/Marlox Dravio" -> /opt/marlox-dravio (with bin/ and etc/).
QString ToolFolder();
// "/etc/sudoers.d/DVExemptions".
QString ExemptionFile();
// Owner and group of what the installation puts in place ("root:wheel").
QString RootOwner();
// "/usr/local/bin/ltfs".
QString LtfsToolPath();

// ~/Library/Preferences -> the user's configuration folder.
QString PreferencesFolder();
// The user's Desktop.
QString DesktopFolder();
// The folder of the executable, and the folder of its data files.
QString BundleFolder();
QString ResourcesFolder();
// The user's temporary folder.
QString TempFolder();
// The name of the preferences file (the application's identifier).
QString BundleIdentifier();

// Quotes a text as one word for /bin/sh.
QString ShellQuote(const QString &text);

// `md5` reading standard input: prints the digest alone on its first line.
QString Md5Command();
// `diskutil unmount [force] <path>`.
QString UnmountCommand(const QString &path, bool force);
// "defaults write NSGlobalDomain NSAppSleepDisabled -bool YES" has no
// counterpart here: empty, and the caller logs that it was skipped.
QString AppSleepCommand();

}  // namespace Platform

// Waits and limits that are fixed in the application's behaviour (5 s
// polls, 300 s limits) can be shortened for tests: DRAVIO_TIME_SCALE (a
// factor, default 1) scales them all, and DRAVIO_TIME_<NAME> sets one in
// milliseconds.
namespace Timing {
int Ms(const char *name, int defaultMs);
}
