#!/usr/bin/env bash
# The Windows build's tests under wine: installs what is missing, cross-builds
# (scripts/build-windows.sh), runs the portable tests through ctest, then the Win32 serial
# line against simulators of a native build, one per behaviour, on wine's COM1 to COM6
# (COM9 has no device), and the network lines against ser2net on the host's loopback.
# PARAMPOLL_WIN_BUILD_DIR: the Windows build (default build-windows);
# PARAMPOLL_NATIVE_BUILD_DIR: the native build that gives the simulator (default build).
set -Eeuo pipefail
# A step that fails names itself, so that a run ended by it says where.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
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

# A network port: ser2net on the host's loopback, raw and telnet(rfc2217), in front of a
# simulator of its own; the test reaches it through wine's Winsock. Its own configuration
# and ports, never the system's ser2net service.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
net=$work/net
mkdir -p "$net"
# One simulator for each way in: ser2net gives a device to one connection at a time, and
# lets go of it only some time after that connection ends.
for mode in raw rfc2217; do
  mkdir -p "$net/$mode"
  "$sim" --link "$net/$mode/tty" --net 1 --param 01,00,float:3.1415927 \
    --param 05,00,hex:FF41FFFF42 --param FF,FF,hex:FF --param EA,00,hex:00FE \
    >"$net/$mode/ready" 2>"$net/$mode/sim.log" &
  pids+=($!)
  wine_sim_ready "$net/$mode/ready" "$net/$mode/tty" "$!" "network ($mode)" "$net/$mode/sim.log"
done
raw_port=$(free_port)
rfc2217_port=$(free_port)
nobody_port=$(free_port)
printf '%s\n' "%YAML 1.1" "---" \
  "connection: &raw" \
  "  accepter: tcp,127.0.0.1,$raw_port" \
  "  connector: serialdev,$net/raw/tty,9600n81,local" \
  "connection: &rfc2217" \
  "  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port" \
  "  connector: serialdev,$net/rfc2217/tty,2400e72,local" >"$net/ser2net.yaml"
/usr/sbin/ser2net -n -d -c "$net/ser2net.yaml" -P "$net/pid" >"$net/ser2net.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  ss -ltn | grep -q "127.0.0.1:$rfc2217_port " && break
  sleep 0.1
done

wine_session_start

status=0
echo "== Windows tests under wine =="
ctest --test-dir "$win_dir" --output-on-failure -j"$jobs" || status=1

echo "== Win32 serial line against the simulator under wine =="
PARAMPOLL_WIN_SIM_DIR=$(winepath -w "$work") \
  wine "$win_dir/tests/protocol/serial_line_win_test.exe" || status=1

echo "== Network lines on Winsock against ser2net on the host =="
PARAMPOLL_WIN_NET_RAW=tcp://127.0.0.1:$raw_port \
  PARAMPOLL_WIN_NET_RFC2217=rfc2217://127.0.0.1:$rfc2217_port \
  PARAMPOLL_WIN_NET_NOBODY=tcp://127.0.0.1:$nobody_port \
  wine "$win_dir/tests/protocol/net_line_win_test.exe" || status=1
wine_workspace_end
trap - EXIT

# The dialog and the headless poller need the native program and simulator beside them.
if [ ! -x "$native_dir/cli/parampoll-cli" ]; then
  cmake --build "$native_dir" -j"$jobs" --target parampoll-cli parampoll-sim
fi
scripts/test-windows-dialog.sh "$win_dir" "$native_dir" || status=1
exit "$status"
