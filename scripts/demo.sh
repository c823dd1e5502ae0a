#!/usr/bin/env bash
# Installs what is missing, builds, and starts parampoll. Unless PARAMPOLL_COM1 already
# names a device (a real instrument), COM1 is the instrument simulator on a
# pseudo-terminal: a bus of three instruments, network number 1 with the demo table as
# before, and two more beside it; closing the tool ends the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "parampoll is a desktop program: start it from a graphical session (no DISPLAY)." >&2
  exit 1
fi

scripts/setup.sh parampoll parampoll-sim parampoll-cli

sim_pid=""
rundir=$(mktemp -d "${TMPDIR:-/tmp}/parampoll-demo.XXXXXX")
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$rundir"
}
trap cleanup EXIT INT TERM

if [ -z "${PARAMPOLL_COM1:-}" ]; then
  # 1: the demo table; 7: the demo table, signed otherwise; 12: a table of its own.
  bus=(--net 1
       --net 7 --signature "ПРИБОР-7 V2.0"
       --net 12 --signature "МАНОМЕТР МН-200" --param "1,0,float:101.325" --param "1,1,counter")
  coproc SIM { exec build/tools/parampoll-sim --link "$rundir/tty" "${bus[@]}"; }
  sim_pid=$SIM_PID
  read -r -t 10 ready path <&"${SIM[0]}" || { echo "the simulator did not start" >&2; exit 1; }
  [ "$ready" = ready ] || { echo "the simulator said: $ready $path" >&2; exit 1; }
  export PARAMPOLL_COM1="$path"
  echo "COM1 is the instrument simulator at $path, a bus of three instruments:"
  echo "  network number 1: Z=0 R=0 signature (ASCII), Z=1 R=0 IEEE 3.1415927,"
  echo "    Z=1 R=1 IEEE counter, Z=2 R=0 KDFP 168.42456, Z=3 R=0 ASCII \"V1.2\","
  echo "    Z=4 R=0 instrument error 1Fh"
  echo "  network number 7: the same table, signature \"ПРИБОР-7 V2.0\""
  echo "  network number 12: Z=0 R=0 signature \"МАНОМЕТР МН-200\" (ASCII),"
  echo "    Z=1 R=0 IEEE 101.325, Z=1 R=1 IEEE counter"
  # A scan reads the signature at each network number: an absent one costs its 200 ms wait,
  # so the demo asks 0..15 (the window's "Поиск приборов..." asks all 256).
  echo "The instruments on COM1, found by a scan of network numbers 0-15:"
  build/cli/parampoll-cli --scan --port 1 --nets 0-15 || true
fi

# The tool keeps its settings file and measurement logs in its working directory.
build/ui/parampoll
