#!/bin/bash
# Stand-in for the LTFS tool, for the tests.
#
#   ltfs -V                       prints the version text: $DRAVIO_LTFS_VERSION,
#                                 or "LTFS version 2.4.0.2" when unset.
#   ltfs <mountpoint> [-o opt]... mounts the test volume at <mountpoint> (a
#                                 folder that must exist, as for the real
#                                 tool) as the real tool does, a FUSE file
#                                 system of root's (source "ltfs", type
#                                 fuse.ltfs, user_id=0), served read-only by
#                                 ltfs-serve in the background until it is
#                                 unmounted: a copy of the folder
#                                 $DRAVIO_LTFS_VOLUME.  With
#                                 $DRAVIO_LTFS_VOLUMES set instead (a library of
#                                 several tapes), the copy of the folder named
#                                 after the serial of the tape in ntape<devname>
#                                 ($DRAVIO_REELCMD or reelcmd reads its VOL1
#                                 label); no such folder: the mount fails.
#
# The mount point is taken as a FUSE program takes it: resolved to the
# folder it leads to (a /proc/<pid>/fd/<n> path included) before anything
# else.  Options accepted: ro (the volume is mounted read-only, as the real
# tool's FUSE option does: nothing can be written, changed or removed on
# it; without it the server refuses every change all the same), eject,
# volname=<name>, devname=<n>.  Each mount
# appends one line to $DRAVIO_LTFS_LOG when set: the mount point, the volume
# name and the device number, separated by tabs.  $DRAVIO_LTFS_FAIL set
# to a number makes the mount print an error and exit with that number.
# Needs root (mount).
#
# A setting that the environment lacks is taken from the file beside the path
# the stand-in was started by, named like it with ".settings" appended (one
# NAME=value a line): the application, run as root, passes its children none
# of these, so a test writes them there.
set -u

# The FUSE server beside the built script, by its full path.
serve='@LTFS_SERVE@'

if [ -f "$0.settings" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        name="${line%%=*}"
        case "$name" in
            DRAVIO_LTFS_VERSION|DRAVIO_LTFS_VOLUME|DRAVIO_LTFS_VOLUMES|DRAVIO_LTFS_LOG|DRAVIO_LTFS_FAIL|DRAVIO_REELCMD)
                [ -n "${!name+set}" ] || export "$name=${line#*=}" ;;
        esac
    done < "$0.settings"
fi

if [ "$#" -ge 1 ] && [ "$1" = "-V" ]; then
    printf '%s\n' "${DRAVIO_LTFS_VERSION:-LTFS version 2.4.0.2}"
    exit 0
fi

mountpoint=""
volname=""
devname=""
read_only=""
while [ "$#" -gt 0 ]; do
    case "$1" in
        -o)
            shift
            [ "$#" -gt 0 ] || { echo "ltfs: -o needs an option" >&2; exit 1; }
            case "$1" in
                eject) ;;
                ro) read_only=yes ;;
                volname=*) volname="${1#volname=}" ;;
                devname=*) devname="${1#devname=}" ;;
                *) echo "ltfs: unknown option $1" >&2; exit 1 ;;
            esac
            ;;
        -*) echo "ltfs: unknown option $1" >&2; exit 1 ;;
        *)
            [ -z "$mountpoint" ] || { echo "ltfs: more than one mount point" >&2; exit 1; }
            mountpoint="$1"
            ;;
    esac
    shift
done

[ -n "$mountpoint" ] || { echo "usage: ltfs <mountpoint> [-o ro] [-o eject] [-o volname=<name>] [-o devname=<n>]" >&2; exit 1; }
resolved=$(realpath -m -- "$mountpoint" && echo x) && mountpoint="${resolved%??}"

if [ -n "${DRAVIO_LTFS_FAIL:-}" ]; then
    echo "LTFS11006E Cannot mount the volume from device $devname"
    exit "$DRAVIO_LTFS_FAIL"
fi

volume="${DRAVIO_LTFS_VOLUME:-}"
if [ -n "${DRAVIO_LTFS_VOLUMES:-}" ]; then
    reelcmd="${DRAVIO_REELCMD:-reelcmd}"
    "$reelcmd" -f "ntape$devname" rewind >/dev/null 2>&1
    serial=$("$reelcmd" -f "ntape$devname" header 2>/dev/null | head -c 10 | cut -c 5-10)
    "$reelcmd" -f "ntape$devname" rewind >/dev/null 2>&1
    volume="$DRAVIO_LTFS_VOLUMES/$serial"
    if [ -z "$serial" ] || [ ! -d "$volume" ]; then echo "LTFS11006E Cannot mount the volume from device $devname"; exit 1; fi
fi

if [ -n "${DRAVIO_LTFS_LOG:-}" ]; then
    printf '%s\t%s\t%s\n' "$mountpoint" "$volname" "$devname" >> "$DRAVIO_LTFS_LOG"
fi

[ -d "$mountpoint" ] || { echo "ltfs: mount point $mountpoint does not exist" >&2; exit 1; }
[ -n "$volume" ] && [ -d "$volume" ] || volume=""
"$serve" "$volume" "$mountpoint" "$([ -n "$read_only" ] && echo 1 || echo 0)" || exit 1
echo "LTFS11031I Volume mounted successfully"
exit 0
