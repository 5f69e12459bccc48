#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, with Qt on
# the offscreen platform.  The tape-library tests start their own tgtd on
# loopback, which needs root: run as root, or they are run through sudo.
# Every test has a time limit of its own (dravio_test_timeouts in
# tests/CMakeLists.txt); --timeout only covers a test that has none.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-$here/build}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo -E"
# The machine's own folders and accounts are left as the suite found them:
# what a killed earlier run left goes first, then the state is recorded, and
# any change the suite made fails the run, named.  ctest's own status stands
# when it failed.
guard="$here/scripts/system-guard.sh"
before="$(mktemp)"
trap 'rm -f "$before"' EXIT
$SUDO "$guard" clean
$SUDO "$guard" record "$before"
status=0
$SUDO ctest --output-on-failure -j "$(nproc)" --timeout 120 "$@" || status=$?
$SUDO "$guard" check "$before" || { [ "$status" -ne 0 ] || status=1; }
exit "$status"
