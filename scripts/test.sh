#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in a normal build and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer; then the threaded runs' tests
# under ThreadSanitizer, the fuzz targets, the
# Windows build under wine, and the packages: the Debian package unpacked and run, the
# Windows installer installed and uninstalled under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

echo "== tests =="
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPARAMPOLL_SANITIZE=ON \
  -DPARAMPOLL_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
scripts/test-tsan.sh
scripts/fuzz.sh 10
scripts/test-windows.sh  # the Windows build under wine
echo "== the Debian package =="
scripts/test-deb.sh
echo "== the Windows installer under wine =="
scripts/test-msi.sh
