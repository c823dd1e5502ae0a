#!/usr/bin/env bash
# The Win32 dialog and parampoll-cli.exe under wine, driven against the simulator on COM1:
# the dialog on Xvfb by tests/win/dialog_win_test.exe, the headless poller end to end, and
# the dialog's log compared with the one the Linux build writes for the same polls (times
# masked: the two runs poll at different moments).
# Usage: scripts/test-windows-dialog.sh <windows build dir> <native build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
win_dir=$(cd "$1" && pwd)
native_dir=$(cd "$2" && pwd)
source scripts/wine-env.sh
wine_prefix "$win_dir"

wine_workspace

wine_sim_session "$native_dir/tools/parampoll-sim" "$work"

echo "== the Win32 dialog =="
mkdir -p "$work/dialog"
PARAMPOLL_EXE=$(winepath -w "$win_dir/win/parampoll.exe") \
  PARAMPOLL_TEST_DIR=$(winepath -w "$work/dialog") \
  wine "$win_dir/tests/win/dialog_win_test.exe"

echo "== parampoll-cli.exe, one poll of each data type =="
fail=0
check_cli() {  # <z> <r> <type> <expected value>
  local out
  out=$(cd "$work" && wine "$win_dir/cli/parampoll-cli.exe" --no-settings --net 1 --z "$1" \
    --r "$2" --type "$3" --format csv)
  local row
  row=$(printf '%s\n' "$out" | sed -n 2p | tr -d '\r')
  if [[ "$(printf '%s\n' "$out" | head -n1 | tr -d '\r')" != "time,elapsed_ms,result,value,number,request,reply" ||
        "$(cut -d, -f3,4 <<<"$row")" != "0,$4" ||
        ! "$row" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[+-][0-9]{2}:[0-9]{2}, ]]; then
    echo "FAIL: $3: $out"; fail=1
  else
    echo "ok: $3: $row"
  fi
}
check_cli 1 0 float 3.1415927
check_cli 2 0 kdfp 168.42456
check_cli 0 0 ascii "КАЛДОРИН-СИМ V1.0"

echo "== parampoll-cli.exe | head: the reader goes, the poller stops =="
# A pipe of the host: wine fails the write with ERROR_PIPE_NOT_CONNECTED (a Windows pipe's
# ERROR_NO_DATA is tested in console_win_test). The run polls every 50 ms without end; only
# the closed pipe stops it, within the guard's 60 s, and its quiet buffer reaches the log.
mkdir -p "$work/head"
shown=$( (cd "$work/head" && status=0 && timeout 60 wine "$win_dir/cli/parampoll-cli.exe" \
  --no-settings --net 1 --z 1 --r 0 --period 50 --quiet --log 2>"$work/head/err" || status=$?
  echo "$status" >"$work/head/status") | head -n 3 | wc -l)
head_status=$(cat "$work/head/status")
head_records=0
for head_log in "$work/head"/p*; do
  if [ -f "$head_log" ]; then head_records=$(($(wc -l <"$head_log") - 1)); fi
done
if [[ "$head_status" != 0 || "$shown" != 3 || "$head_records" -lt 3 ]] ||
  grep -q parampoll-cli: "$work/head/err"; then
  echo "FAIL: status $head_status (124: still polling when the guard ended it), $shown lines" \
    "shown, $head_records logged, stderr: $(cat "$work/head/err")"
  fail=1
else
  echo "ok: stopped with status 0 after $shown lines, $head_records polls logged"
fi

echo "== the dialog's log against the Linux one =="
mkdir -p "$work/linux"
(cd "$work/linux" && PARAMPOLL_COM1="$work/tty" "$native_dir/cli/parampoll-cli" --no-settings \
  --net 1 --z 1 --r 0 --type float --period 100 --count 4 --log >/dev/null)
mask() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2}\t[0-9]+\t/T\tE\t/' "$1" | sort -u; }
win_log=$(ls "$work/dialog/periodic"/p* | head -n1)
linux_log=$(ls "$work/linux"/p* | head -n1)
if diff <(mask "$win_log") <(mask "$linux_log"); then
  echo "ok: same header and records, times masked"
else
  echo "FAIL: the logs differ"; fail=1
fi
exit $fail
