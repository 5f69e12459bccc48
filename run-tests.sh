#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, with Qt on
# the offscreen platform.  The tape-library tests start their own tgtd on
# loopback, which needs root: run as root, or the guard and the whole suite
# are run through sudo -E.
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
before="$(mktemp -p "$PWD" .guard-state.XXXXXX)"
suite=""
finish() {
    rm -f "$before"
    [ -z "$suite" ] || $SUDO rm -rf -- "$suite"
}
trap finish EXIT
$SUDO "$guard" clean
$SUDO "$guard" record "$before"
# The suite's own temporary folder: every test gets a folder of its own in
# it (dravio-test-ns), which is its TMPDIR and its /tmp.  The lock on it,
# held while ctest runs, tells a later clean-up that it is in use.
suite="$($SUDO mktemp -d /tmp/dravio-suite.XXXXXX)"
$SUDO chmod 0755 "$suite"
status=0
$SUDO flock -o "$suite" env TMPDIR="$suite" ctest --output-on-failure -j "$(nproc)" --timeout 120 "$@" || status=$?
# Each test's folder went with it; a killed test's goes once its remover
# (dravio-test-ns) has seen the test end, and the remover holds the folder's
# lock until it has removed it.  What is left after that, a test left.
for folder in "$suite"/dravio-test.*; do
    [ ! -d "$folder" ] || $SUDO flock -w 60 "$folder" true 2> /dev/null || true
done
left="$(find "$suite" -mindepth 1 -maxdepth 1 -printf '  %p\n')"
if [ -n "$left" ]; then
    echo "run-tests: tests left folders in the suite's temporary folder (removed now):"
    echo "$left"
    [ "$status" -ne 0 ] || status=1
fi
if ! $SUDO rm -rf -- "$suite" || [ -e "$suite" ]; then
    echo "run-tests: the suite's temporary folder $suite could not be removed"
    [ "$status" -ne 0 ] || status=1
fi
ran_in="$suite"
suite=""
$SUDO "$guard" check "$before" "$ran_in" || { [ "$status" -ne 0 ] || status=1; }
exit "$status"
