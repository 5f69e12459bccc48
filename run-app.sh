#!/usr/bin/env bash
# Installs what is missing, builds and starts Marlox Dravio on the user's display.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" --target marlox-dravio reelcmd reelcat
exec "${BUILD_DIR:-$here/build}/app/marlox-dravio" "$@"
