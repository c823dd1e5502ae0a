#!/usr/bin/env bash
# The tests of whatever runs on threads of its own, under ThreadSanitizer: a plan's run and
# its lines, the scan, the headless poller end to end (plans, MQTT, metrics, the scan) and the
# deliveries. The programs the tests start are the sanitized ones, and a race ends them with
# status 66, so the test that started them fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
echo "== the threaded runs' tests under ThreadSanitizer =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPARAMPOLL_TSAN=ON -DPARAMPOLL_BUILD_UI=OFF \
  -DPARAMPOLL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target parampoll-cli parampoll-sim plan_run_test \
  instrument_scan_test
# Every test of these folders (the Makefiles of a folder build its targets).
for dir in tests/delivery tests/cli; do cmake --build "build-tsan/$dir" -j"$jobs"; done
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --test-dir build-tsan/tests/polling --output-on-failure -j"$jobs" -R 'PlanRun|Scan'
ctest --test-dir build-tsan/tests/delivery --output-on-failure -j"$jobs"
ctest --test-dir build-tsan/tests/cli --output-on-failure -j"$jobs"
