#!/usr/bin/env bash
# Installs what is missing, builds, and starts parampoll. Unless PARAMPOLL_COM1 already
# names a device (a real instrument), COM1 is the instrument simulator on a
# pseudo-terminal, with its demo table; closing the tool ends the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "parampoll is a desktop program: start it from a graphical session (no DISPLAY)." >&2
  exit 1
fi

scripts/setup.sh parampoll parampoll-sim

sim_pid=""
rundir=$(mktemp -d "${TMPDIR:-/tmp}/parampoll-demo.XXXXXX")
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$rundir"
}
trap cleanup EXIT INT TERM

if [ -z "${PARAMPOLL_COM1:-}" ]; then
  coproc SIM { exec build/tools/parampoll-sim --link "$rundir/tty"; }
  sim_pid=$SIM_PID
  read -r -t 10 ready path <&"${SIM[0]}" || { echo "the simulator did not start" >&2; exit 1; }
  [ "$ready" = ready ] || { echo "the simulator said: $ready $path" >&2; exit 1; }
  export PARAMPOLL_COM1="$path"
  echo "COM1 is the instrument simulator at $path (network number 1):"
  echo "  Z=0 R=0 signature (ASCII), Z=1 R=0 IEEE 3.1415927, Z=1 R=1 IEEE counter,"
  echo "  Z=2 R=0 KDFP 168.42456, Z=3 R=0 ASCII \"V1.2\", Z=4 R=0 instrument error 1Fh"
fi

# The tool keeps its settings file and measurement logs in its working directory.
build/ui/parampoll
