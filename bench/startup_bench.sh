#!/usr/bin/env bash
# Start-up benchmark of the Qt front end.
#
# Runs the tool's probe build (bench/parampoll_startup_probe: the tool with the benchmark's
# hook, which reports when its dialog is up and ends it) and a plain Qt dialog with the same
# controls (bench/minimal_dialog) alternately, N times each, on Qt's offscreen platform, and
# prints the median time from process start until the dialog is shown and the median peak
# resident memory of each, and the two ratios tool / plain dialog (targets: 1.25 or less each).
#
# Usage: bench/startup_bench.sh [BUILD_DIR] [N]     (defaults: ./build, 30)
# It builds nothing: build the targets parampoll_startup_probe and minimal_dialog first.
set -euo pipefail

build_dir=${1:-./build}
runs=${2:-30}
if [[ ! -d $build_dir ]]; then
  echo "startup_bench: no build directory $build_dir" >&2
  exit 1
fi
build_dir=$(cd "$build_dir" && pwd)
tool=$build_dir/bench/parampoll_startup_probe
plain=$build_dir/bench/minimal_dialog
for exe in "$tool" "$plain"; do
  if [[ ! -x $exe ]]; then
    echo "startup_bench: $exe not found;" \
      "build the targets parampoll_startup_probe and minimal_dialog" >&2
    exit 1
  fi
done

# The tool reads its settings file from the working directory: give it an empty one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
exec python3 - "$tool" "$plain" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

tool, plain, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run_once(exe):
    """One start: ms until shown (reported by the program against our start mark), peak RSS in KiB."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env["PARAMPOLL_BENCH_T0_NS"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read().decode()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    status = os.waitstatus_to_exitcode(status)
    proc.returncode = status  # reaped here, for the peak RSS of this child alone
    shown = [l.split()[1] for l in out.splitlines() if l.startswith("shown-ms ")]
    if status != 0 or not shown:
        sys.exit("startup_bench: %s did not report its dialog (status %d)" % (exe, status))
    return float(shown[0]), usage.ru_maxrss

for exe in (tool, plain):  # warm the file cache; not counted
    run_once(exe)
times = {tool: [], plain: []}
rss = {tool: [], plain: []}
for _ in range(runs):
    for exe in (tool, plain):
        ms, kib = run_once(exe)
        times[exe].append(ms)
        rss[exe].append(kib)

print("runs each: %d (offscreen platform)" % runs)
print("%-16s %14s %16s" % ("", "shown (ms)", "peak RSS (KiB)"))
for name, exe in (("parampoll", tool), ("minimal dialog", plain)):
    print("%-16s %14.1f %16d" % (name, statistics.median(times[exe]), statistics.median(rss[exe])))
t_ratio = statistics.median(times[tool]) / statistics.median(times[plain])
m_ratio = statistics.median(rss[tool]) / statistics.median(rss[plain])
print("ratio time   parampoll/minimal: %.3f (target <= 1.25)" % t_ratio)
print("ratio memory parampoll/minimal: %.3f (target <= 1.25)" % m_ratio)
PY
