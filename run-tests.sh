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
$SUDO ctest --output-on-failure -j "$(nproc)" --timeout 120 "$@"
