#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev zlib1g-dev libdeflate-dev libminizip-dev libbz2-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-ipafont-gothic
  libcrypto++-dev python3 clang libclang-rt-14-dev qt6-translations-l10n
  e2fsprogs
  python3-pil
)
# Oracles of the foreign-archive tests (and tools of their benchmark).
packages+=(tar gzip bzip2 pbzip2 zip unzip p7zip-full libarchive-tools genisoimage xorriso python3-pycdlib)
# The window tour under a real window manager (a virtual screen, openbox, xprop to see it ready).
packages+=(xvfb openbox x11-utils)
if [ "${1:-}" = "--bench" ]; then packages+=(pigz zip time); fi
# The repair exchange benchmark also times the rebuild without its syncs.
if [ "${1:-}" = "--bench" ]; then packages+=(eatmydata); fi
# Extraction against tar is timed by hyperfine (the mean of its runs).
if [ "${1:-}" = "--bench" ]; then packages+=(hyperfine); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
