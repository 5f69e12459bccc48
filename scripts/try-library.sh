#!/usr/bin/env bash
# Tries Marlox Dravio without a tape drive: builds the application, starts a
# virtual tape library (tgtd on loopback: one LTO-5 drive and a changer whose
# slots hold a QVA, a TAR and an LTFS example tape), installs the tool folder
# under a temporary DRAVIO_ROOT and starts the application against that
# library.  When the application quits, tgtd is stopped and the temporary
# folder, ingested files included, is removed.
#
# The library takes only its own CHAP login, a user and a secret drawn anew
# for each run: the tools find them in REEL_DEVICES (and the reelarm
# stand-in in REEL_CHANGER), written here only to files that root alone
# can read, and never shown.
#
# qva, reelarm and ltfs here are the project's test stand-ins for those
# outside tools (tests/standins), not the real ones; reelcmd, reelcat,
# bsdtar and sudo are real.
#
# tgtd, sudo and the ltfs stand-in's mounts need root: run as root, or the
# script runs itself through sudo, keeping the display variables.
# Arguments go to the application.  BUILD_DIR names the build folder
# (build/ by default); DRAVIO_TRY_BUILD=0 skips the package check and the
# build.  The temporary folder is made in TMPDIR (/tmp by default), the
# temporary DRAVIO_ROOT in DRAVIO_TRY_ROOTS (/run by default; it must be a
# folder that only root can change).  While the script runs it holds a lock
# (flock) on the temporary folder: scripts/system-guard.sh leaves a held one
# alone.  The library's tgtd runs in a mount namespace of its own, with a
# /run/tgtd of its own for the management socket and lock that tgtd leaves
# behind: nothing of it stays in the machine's /run/tgtd.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

# The display's key stays where it is when HOME changes below.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "try-library: tgtd needs root; running through sudo" >&2
    keep=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,QT_QPA_PLATFORM
    keep=$keep,BUILD_DIR,DRAVIO_TRY_BUILD,DRAVIO_TRY_ROOTS,DRAVIO_STARTUP_PROBE
    exec sudo --preserve-env="$keep" "$0" "$@"
fi

# Every program the library runs from the build folder: the application,
# the tape tools, the stand-ins (the ltfs stand-in mounts through ltfs-serve,
# which it names by its full path), the tape library (dravio-try-library,
# which writes its tapes with tapewrite) and install_probe, which writes the
# exemption file.  tests/e2e/test_try_library.cpp checks both lists against
# what these programs run.
if [ "${DRAVIO_TRY_BUILD:-1}" != 0 ]; then
    "$here/scripts/deps.sh"
    BUILD_DIR="$build" "$here/scripts/build.sh" --target marlox-dravio reelcmd reelcat qva reelarm ltfs-serve \
        tapewrite dravio-try-library install_probe
fi
for f in app/marlox-dravio app/reelcmd app/reelcat tests/standins/qva/qva tests/standins/reelarm/reelarm \
         tests/standins/ltfs/ltfs tests/standins/ltfs/ltfs-serve tests/e2e/dravio-try-library \
         tests/support/tapewrite tests/install/install_probe; do
    [ -x "$build/$f" ] || { echo "try-library: $build/$f is missing; build first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/dravio-try.XXXXXX")"
chmod 755 "$work"
exec 9< "$work"
flock -n 9 || true
# DRAVIO_ROOT is honoured only where no one but root can change it: not
# below /tmp.
root="$(mktemp -d "${DRAVIO_TRY_ROOTS:-/run}/dravio-try-root.XXXXXX")"
chmod 755 "$root"
library_pid=""
made_tgtd=""
cleanup() {
    if [ -n "$library_pid" ]; then
        kill -TERM "$library_pid" 2>/dev/null || true
        wait "$library_pid" 2>/dev/null || true
    fi
    # An LTFS volume the application left mounted.
    awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r | while read -r m; do
        umount -l "$(printf '%b' "$m")" 2>/dev/null || true
    done
    rm -rf -- "$work" "$root"
    [ -z "$made_tgtd" ] || rmdir /run/tgtd 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The library, with its tapes written.  Its login goes to library.env, in a
# folder of root's own.
echo "try-library: starting the tape library and writing its tapes ..."
# By their paths: the search path is the caller's.  tgtd's management
# socket goes to a /run/tgtd of its own, which goes with it.
if [ ! -d /run/tgtd ]; then
    mkdir -m 755 /run/tgtd
    made_tgtd=yes
fi
install -d -m 700 "$work/library"
env="$work/library/library.env"
(umask 077 && TMPDIR="$work/library" exec /usr/bin/unshare --mount --propagation private -- /bin/sh -c \
    '/bin/mount -t tmpfs -o mode=0755,nodev,nosuid,noexec dravio-try-tgtd /run/tgtd && exec "$0" "$@"' \
    "$build/tests/e2e/dravio-try-library" "$work/tapes" > "$env") &
library_pid=$!
until grep -q '^# ready' "$env" 2>/dev/null; do
    if ! kill -0 "$library_pid" 2>/dev/null; then
        wait "$library_pid" || true
        library_pid=""
        echo "try-library: the tape library could not be set up" >&2
        exit 1
    fi
    sleep 0.2
done
# REEL_DEVICES (the drive, for the tape tools), REEL_CHANGER (the changer,
# for the reelarm stand-in), DRAVIO_LTFS_VOLUMES (the ltfs stand-in's volume
# files).
. "$env"
export REEL_DEVICES
# The changer's address as it may be shown: without the secret.
shown_changer="$(printf '%s\n' "$REEL_CHANGER" | sed 's|^\(iscsi://[^%:@/]*\)[%:][^@]*@|\1@|')"

# The tool folder as the installation leaves it, under DRAVIO_ROOT.  sudo
# starts qva (as root) with a clean environment: its entry hands it the
# drives from a file that only root may read.  Every account may run the
# entry: a copy extracts as the owner of the destination folder, reading
# only its standard input.
bin="$root/opt/marlox-dravio/bin"
standin="$root/usr/local/lib/dravio-try"
install -d -m 755 "$bin" "$root/opt/marlox-dravio/etc" "$root/etc/sudoers.d" "$root/usr/local/bin" "$standin"
install -m 755 "$build/app/reelcmd" "$build/app/reelcat" "$build/tests/standins/reelarm/reelarm" "$bin/"
install -m 755 "$build/tests/standins/qva/qva" "$standin/qva"
install -m 600 /dev/null "$standin/qva.env"
printf 'export REEL_DEVICES=%q\n' "$REEL_DEVICES" > "$standin/qva.env"
install -m 755 /dev/null "$bin/qva"
{
    echo '#!/bin/bash'
    printf 'if [ -r %q ]; then . %q; fi\n' "$standin/qva.env" "$standin/qva.env"
    printf 'exec %q "$@"\n' "$standin/qva"
} > "$bin/qva"
install -m 755 "$build/tests/standins/ltfs/ltfs" "$root/usr/local/bin/ltfs"
# The stand-ins' own settings, in the files beside them: the application,
# run as root, hands its children only the environment it allows.  The
# changer's, with the login, for root's eyes only.
install -m 600 /dev/null "$bin/reelarm.settings"
printf 'REEL_CHANGER=%s\n' "$REEL_CHANGER" > "$bin/reelarm.settings"
printf 'DRAVIO_LTFS_VOLUMES=%s\nDRAVIO_REELCMD=%s\n' "$DRAVIO_LTFS_VOLUMES" "$bin/reelcmd" \
    > "$root/usr/local/bin/ltfs.settings"
install -m 644 /dev/null "$root/opt/marlox-dravio/etc/qvatab"
# The exemption file with this version's text, or the application asks for
# the password to put it right.
(umask 0337 && "$build/tests/install/install_probe" exemption "$root/opt/marlox-dravio" \
    > "$root/etc/sudoers.d/DVExemptions")
install -d -m 755 "$work/ingest" "$work/tmp" "$work/home/Desktop" "$work/home/.config"
# The application runs as root here, and a tape's contents are never
# extracted as root: the TAR ingest extracts as the destination's owner.
chown "${SUDO_UID:-65534}:${SUDO_GID:-65534}" "$work/ingest"

# A home of its own: the preferences, the LTFS mount points (on the
# Desktop) and the exported tape header stay in the temporary folder.
export DRAVIO_ROOT="$root"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export TMPDIR="$work/tmp"

cat <<EOF
try-library: the library is up (changer $shown_changer).
  Source: the library.  Begin Ingest asks for the slot range:
    slot 1  QVA   "Example QVA"
    slot 2  TAR   "Example TAR", blocking factor 20 (TAR settings: "-b 20")
    slot 3  LTFS  "Example LTFS"
    slot 4  empty
  Ingest into $work/ingest, for instance; the source files are in
  $work/tapes/examples.  Everything under $work goes when the application quits.
EOF

status=0
"$build/app/marlox-dravio" "$@" || status=$?
exit "$status"
