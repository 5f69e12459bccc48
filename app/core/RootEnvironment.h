#pragma once
// Run as root, the application takes from the environment it was started
// with only what it needs, and shows its windows only on a display of
// root's or of the account that started it.
//
// The environment of a process run as root is rebuilt at the very start of
// main, before Qt or any library reads it, from the one list of what may
// stay (Keeps): the variables its commands get too, the folders the start
// judges (Platform::DecideFolders), the display the start judges
// (DisplayAllowed), the Qt platform by name, the account that started it
// and the application's own settings.  Everything else goes: whatever names
// code, configuration or data to load (QT_PLUGIN_PATH, XDG_CONFIG_DIRS,
// FONTCONFIG_FILE, GCONV_PATH, LD_PRELOAD, ...).  The dynamic loader and
// the C library have read some of them before main; when one of those was
// there, the process starts itself afresh (/proc/self/exe, the same
// arguments) with the rebuilt environment.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace RootEnvironment {

// Whether the variable `name`, set to `value` in the environment the
// application was started with, stays while the application runs as root:
// in its own environment (toChild false), or also in that of every command
// it starts (toChild true).  Commands get HOME, USER, LOGNAME, TERM, TZ,
// LANG, LANGUAGE, LC_*, TMPDIR, REEL_DEVICES and REEL_LOGIN_TIMEOUT; the
// application also keeps XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR, DISPLAY, XAUTHORITY, WAYLAND_DISPLAY,
// QT_QPA_PLATFORM (offscreen, minimal, xcb or wayland alone: a plugin of
// Qt's own folder, without options), SUDO_UID and PKEXEC_UID (a number),
// REEL_CHANGER and DRAVIO_*.  A TZ, LANG, LANGUAGE or LC_* whose value
// holds "/" or "%" does not stay: it could name a file of someone else's
// for the C library to read as zone or locale data.
bool Keeps(QByteArrayView name, QByteArrayView value, bool toChild);

// What the rebuild makes of an environment ("NAME=value" entries, the
// first of a name being the one that counts).
struct Decision {
    QList<QByteArray> kept;   // the new environment: PATH (the system's) first, then what stays, in order
    QStringList dropped;      // the names that went (PATH when it was another), each once
    bool restart = false;     // one of them was read before main: the process must start afresh
};
Decision Decide(const QList<QByteArray> &entries);

// Called first thing in main.  While the effective user id is 0, replaces
// the process's environment by Decide's, or starts the process afresh with
// it, so that this returns only in a process whose environment is clean.
// Otherwise does nothing.  False, with *why, when the fresh start failed.
bool Rebuild(char **argv, QString *why);
// What the rebuild dropped, for the debug log (one line; none when
// nothing went).
QStringList Notes();

// The account that started the application run as root: SUDO_UID where
// the process's parent is the system's sudo (/usr/bin/sudo, judged by the
// device and inode of the parent's executable), which set it; else the
// login user id of its session (/proc/self/loginuid, which only root sets);
// -1 when none is known.  A SUDO_UID that reached the process any other way
// (su without "-" passes the caller's on, as does a shell started by sudo)
// counts for nothing, nor does PKEXEC_UID (pkexec replaces itself by the
// program, whose parent is then the caller's): there, the login user id
// tells.
qint64 Starter();

// Whether the application, run as root, may open its windows where its
// environment says; the reason, for standard error, in *why when not.
// The platform is named for Qt where it was not (xcb where DISPLAY is set,
// else wayland where WAYLAND_DISPLAY is, else xcb), and of DISPLAY,
// XAUTHORITY and WAYLAND_DISPLAY only the platform's own stay.  Needs no
// display: the platforms offscreen and minimal.  Otherwise only a server
// of root's or of the Starter, judged by the peer credentials of the very
// socket Qt is to use:
//  - X (xcb): a local display ":<n>" ("unix:<n>") only, never one over the
//    network, which cannot be judged.  The X library connects to the
//    abstract socket "@/tmp/.X11-unix/X<n>" first: where a server listens
//    there, that server is judged (one that does not answer, its queue
//    full, is refused: the library would wait in that queue).  Where none
//    does, the application itself takes that name (bound, never
//    listening, until it ends), so that the library goes on to the socket
//    file /tmp/.X11-unix/X<n>, which is judged as it is reached through
//    names no one but root or the Starter can change (no link; each
//    folder theirs and writable by no one else, or sticky with the name in
//    it theirs).  XAUTHORITY, when set, must name a regular file, no link,
//    of root's or the Starter's that no one else may write; it is read
//    once, and Qt is given root's own copy of it in the private temporary
//    folder (Platform::PrivateTempFolder).
//  - Wayland: the socket WAYLAND_DISPLAY names ("wayland-0" when unset) in
//    the runtime folder XDG_RUNTIME_DIR as the application was started
//    with (call this before Platform::DecideFolders replaces it), never
//    outside it (no ".."; an absolute name must lie in it), reached through
//    names no one but root or the Starter can change, as above.  The
//    connection judged is the one Qt takes: WAYLAND_SOCKET names it, and
//    WAYLAND_DISPLAY goes.
// Always true when not run as root.
bool DisplayAllowed(QString *why);

// Whether the X connection Qt made, run as root, is to a server of root's
// or of the Starter (the peer credentials of its own socket); to be asked
// once the application object exists, before any window.  The reason, for
// standard error, in *why when not.  Always true when not run as root or
// not on X.
bool ConnectionAllowed(QString *why);

// The X display number of a DISPLAY value that names a display of this
// machine by its socket (":<n>", "unix:<n>", with an optional ".<screen>");
// -1 for anything else (a host name, a path, none).
int LocalDisplayNumber(const QByteArray &display);

}  // namespace RootEnvironment
