#!/usr/bin/env bash
# The Windows build's tests under wine: installs what is missing, cross-builds
# (scripts/build-windows.sh), runs the portable tests through ctest, then the Win32 serial
# line against simulators of a native build, one per behaviour, on wine's COM1 to COM6
# (COM9 has no device).
# PARAMPOLL_WIN_BUILD_DIR: the Windows build (default build-windows);
# PARAMPOLL_NATIVE_BUILD_DIR: the native build that gives the simulator (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh
win_dir=$(cd "${PARAMPOLL_WIN_BUILD_DIR:-build-windows}" && pwd)
native_dir=${PARAMPOLL_NATIVE_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -x "$native_dir/tools/parampoll-sim" ]; then
  cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native_dir" -j"$jobs" --target parampoll-sim
fi
sim=$(cd "$native_dir/tools" && pwd)/parampoll-sim

source scripts/wine-env.sh
wine_prefix "$win_dir"

wine_workspace

# start_sim <port> [simulator options...]: the simulator for COM<port>, its files in
# $work/com<port>; returns once it is ready.
start_sim() {
  local port=$1 dir=$work/com$1
  shift
  mkdir -p "$dir"
  "$sim" --link "$dir/tty" --count-file "$dir/count" --log "$@" >"$dir/ready" 2>"$dir/sim.log" &
  pids+=($!)
  wine_sim_ready "$dir/ready" "$dir/tty" "$!" "COM$port" "$dir/sim.log"
  wine_map_port "$port" "$dir/tty"
}

wineserver -k 2>/dev/null || true  # ports are read when the session starts
start_sim 1 --net 3 --param 7F,80,float:3.1415927 --param 0D,0A,hex:0D0A1113037F80FF \
  --param 11,13,counter
start_sim 2 --fault silent
start_sim 3 --fault pause:5:60
start_sim 4 --fault late:250
start_sim 5 --byte-us 8000
start_sim 6 --fault burst:400
# COM9 stays unmapped: no such device.
wine_session_start

status=0
echo "== Windows tests under wine =="
ctest --test-dir "$win_dir" --output-on-failure -j"$jobs" || status=1

echo "== Win32 serial line against the simulator under wine =="
PARAMPOLL_WIN_SIM_DIR=$(winepath -w "$work") \
  wine "$win_dir/tests/protocol/serial_line_win_test.exe" || status=1
wine_workspace_end
trap - EXIT

# The dialog and the headless poller need the native program and simulator beside them.
if [ ! -x "$native_dir/cli/parampoll-cli" ]; then
  cmake --build "$native_dir" -j"$jobs" --target parampoll-cli parampoll-sim
fi
scripts/test-windows-dialog.sh "$win_dir" "$native_dir" || status=1
exit "$status"
