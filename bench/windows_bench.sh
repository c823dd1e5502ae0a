#!/usr/bin/env bash
# The Windows benchmarks under wine, in one wine session with Xvfb and the simulator on COM1:
#   - exchanges over the Win32 serial line (bench/win_exchange_bench.exe): mean and median
#     wall time of one exchange and their ratio to the line's floor;
#   - start-up: the probe build of parampoll.exe (bench/parampoll_win_startup_probe.exe) and a
#     bare dialog with the same template (bench/win_bare_dialog.exe), K times each,
#     alternately; each reports the ms from its process's creation until its dialog is up and
#     its peak working set (GetProcessMemoryInfo's PeakWorkingSetSize, which wine takes from
#     the process's VmHWM). Medians and the ratios tool / bare dialog;
#   - the sizes of parampoll.exe and parampoll-cli.exe as built and stripped.
#
# Usage: bench/windows_bench.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#        (defaults: ./build-windows, ./build; K=10 runs each, N=100 exchanges, from the
#        environment)
# It builds nothing: configure the Windows build with -DPARAMPOLL_BUILD_BENCH=ON and build
# the targets parampoll, parampoll-cli, win_exchange_bench, parampoll_win_startup_probe and
# win_bare_dialog; the native build needs tools/parampoll-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

win_dir=${1:-./build-windows}
native_dir=${2:-./build}
runs=${K:-10}
exchanges=${N:-100}
for dir in "$win_dir" "$native_dir"; do
  if [[ ! -d $dir ]]; then
    echo "windows_bench: no build directory $dir" >&2
    exit 1
  fi
done
win_dir=$(cd "$win_dir" && pwd)
native_dir=$(cd "$native_dir" && pwd)
sim=$native_dir/tools/parampoll-sim
exchange=$win_dir/bench/win_exchange_bench.exe
probe=$win_dir/bench/parampoll_win_startup_probe.exe
bare=$win_dir/bench/win_bare_dialog.exe
tool=$win_dir/win/parampoll.exe
cli=$win_dir/cli/parampoll-cli.exe
for f in "$sim" "$exchange" "$probe" "$bare" "$tool" "$cli"; do
  if [[ ! -x $f && ! -f $f ]]; then
    echo "windows_bench: $f not found; see the usage at the top of this script" >&2
    exit 1
  fi
done

source scripts/wine-env.sh
wine_prefix "$win_dir"

wine_workspace

wine_sim_session "$sim" "$work" --param 1,0,float:3.1415927

echo "== exchanges over the Win32 line under wine, COM1 on parampoll-sim =="
wine "$exchange" "$exchanges" | tr -d '\r'

echo
echo "== start-up until the dialog is shown, and peak working set =="
mkdir -p "$work/cwd"  # the tool reads its settings file from here: none
cd "$work/cwd"
python3 - "$probe" "$bare" "$runs" <<'PY'
import statistics, subprocess, sys

probe, bare, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run_once(exe):
    out = subprocess.run(["wine", exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=60).stdout.decode(errors="replace")
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] == "shown-ms" and f[2] == "peak-kib":
            return float(f[1]), int(f[3])
    sys.exit("windows_bench: %s did not report its dialog: %r" % (exe, out))

for exe in (probe, bare):  # warm the file cache and wine's; not counted
    run_once(exe)
times = {probe: [], bare: []}
peak = {probe: [], bare: []}
for _ in range(runs):
    for exe in (probe, bare):
        ms, kib = run_once(exe)
        times[exe].append(ms)
        peak[exe].append(kib)

print("runs each: %d, alternately, one wine session, Xvfb" % runs)
print("memory: PeakWorkingSetSize from GetProcessMemoryInfo (wine: the process's VmHWM)")
print("%-16s %14s %16s" % ("", "shown (ms)", "peak WS (KiB)"))
for name, exe in (("parampoll.exe", probe), ("bare dialog", bare)):
    print("%-16s %14.1f %16d" % (name, statistics.median(times[exe]),
                                 statistics.median(peak[exe])))
print("ratio time   parampoll/bare: %.3f" %
      (statistics.median(times[probe]) / statistics.median(times[bare])))
print("ratio memory parampoll/bare: %.3f" %
      (statistics.median(peak[probe]) / statistics.median(peak[bare])))
PY
cd - >/dev/null

echo
echo "== sizes =="
strip=x86_64-w64-mingw32-strip
for exe in "$tool" "$cli"; do
  "$strip" -o "$work/stripped.exe" "$exe"
  printf '%-18s %9d bytes as built, %9d bytes stripped\n' "$(basename "$exe")" \
    "$(stat -c %s "$exe")" "$(stat -c %s "$work/stripped.exe")"
done
