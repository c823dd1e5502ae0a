#!/usr/bin/env bash
# Installs clang and the libFuzzer runtime when missing, builds the fuzz targets (fuzz/) with
# ASan and UBSan, and runs each for the given time on a copy of its seed corpus, so runs never
# grow the corpus in the tree. Fails when any target finds a fault; its input is kept.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 10; a long run is a larger number)
# PARAMPOLL_FUZZ_BUILD_DIR: the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

seconds=${1:-10}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "Usage: scripts/fuzz.sh [seconds-per-target]   (a whole number above 0)" >&2
  exit 2
fi
build_dir=${PARAMPOLL_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_exchange fuzz_value_text fuzz_settings fuzz_cp1251 fuzz_telnet)

packages=(build-essential cmake clang libclang-rt-14-dev llvm)
ensure_packages "${packages[@]}"

echo "== fuzzing: ${targets[*]}, ${seconds} s each =="
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPARAMPOLL_BUILD_FUZZ=ON -DPARAMPOLL_BUILD_UI=OFF -DPARAMPOLL_BUILD_TESTS=OFF \
  -DPARAMPOLL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$build_dir/fuzz-failures"
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  log="$work/$t/log"
  if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t: ok, ${runs:-?} runs"
  else
    keep="$build_dir/fuzz-failures/$t"
    mkdir -p "$keep"
    cp "$work/$t/artifacts/"* "$keep/" 2>/dev/null || true
    cp "$log" "$keep/log"
    grep -E -m1 -A40 'check failed|ERROR: |runtime error' "$log" >&2 || tail -n 40 "$log" >&2
    echo "$t: FAILED; the input and the log are in $keep (rerun: $build_dir/fuzz/$t FILE)" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "Fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
