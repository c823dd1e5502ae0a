#!/usr/bin/env bash
# Cross-builds parampoll for 64-bit Windows on Debian 12 with mingw-w64: installs what is
# missing, builds GoogleTest for mingw from Debian's source (once, kept in the build
# directory), then the programs and the tests, statically linked: each .exe needs nothing
# beyond Windows itself.
# Usage: scripts/build-windows.sh [target...]   (no target: build everything)
# PARAMPOLL_WIN_BUILD_DIR: the build directory (default build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

# imagemagick: `import -window root` takes a picture of the dialogs on the tests' Xvfb display.
ensure_packages cmake make wine wine64 fonts-wine g++-mingw-w64-x86-64-posix googletest xvfb \
  libtomlplusplus-dev imagemagick

build_dir=${PARAMPOLL_WIN_BUILD_DIR:-build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)

gtest_prefix=$build_dir/googletest
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for mingw =="
  cmake -S /usr/src/googletest -B "$build_dir/googletest-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= >/dev/null
  cmake --build "$build_dir/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$build_dir/googletest-build" >/dev/null
fi

echo "== parampoll for Windows in $build_dir =="
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DPARAMPOLL_BUILD_UI=OFF \
  -DPARAMPOLL_BUILD_BENCH=OFF >/dev/null
if (($#)); then
  cmake --build "$build_dir" -j"$jobs" --target "$@"
else
  cmake --build "$build_dir" -j"$jobs"
fi
for exe in parampoll.exe parampoll-cli.exe; do
  found=$(find "$build_dir" -name "$exe" -not -path '*/CMakeFiles/*' | head -n1)
  if [ -n "$found" ]; then
    echo "$exe: $found ($(stat -c %s "$found") bytes)"
  fi
done
