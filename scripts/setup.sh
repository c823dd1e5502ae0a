#!/usr/bin/env bash
# Installs what building and testing parampoll needs on Debian 12, then configures and
# builds into ./build. Safe to run again: packages already present are not touched.
# Usage: scripts/setup.sh [target...]   (no target: build everything)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libgtest-dev libgmock-dev
  fonts-dejavu-core fonts-liberation
  python3 time locales
  xvfb xdotool
  libudev-dev libudev1
  libtomlplusplus-dev
  ser2net  # the network line tests start their own instance on 127.0.0.1, never the service
  libmicrohttpd-dev prometheus
  libmosquitto-dev mosquitto mosquitto-clients openssl
)

ensure_packages "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if (($#)); then
  cmake --build build -j"$jobs" --target "$@"
else
  cmake --build build -j"$jobs"
fi
