#!/usr/bin/env bash
# Installs the Debian packages that the build, the application and the tests
# need, when any is missing.  Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config git qt6-base-dev qt6-qpa-plugins
      libgtest-dev libgmock-dev libiscsi-dev libiscsi-bin libssl-dev tgt
      libarchive-tools util-linux procps coreutils sudo passwd btrfs-progs
      xvfb xdotool x11-apps x11-utils netpbm openbox qt6-wayland
      dpkg-dev lintian devscripts desktop-file-utils man-db)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
