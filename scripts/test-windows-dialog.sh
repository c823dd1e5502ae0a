#!/usr/bin/env bash
# The Win32 dialog and parampoll-cli.exe under wine, driven against the simulator on COM1:
# the dialog on Xvfb by tests/win/dialog_win_test.exe, its templates' fonts and places and
# the system's texts by tests/win/dialog_frame_win_test.exe at two code pages, the headless
# poller end to end, and the dialog's log compared with the one the Linux build writes for
# the same polls (the two runs poll at different moments: each record's elapsed time is
# checked against its own time stamp, its value against the simulator's).
# Usage: scripts/test-windows-dialog.sh <windows build dir> <native build dir>
set -Eeuo pipefail
# A step that fails names itself, so that a run ended by it says where.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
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
  PARAMPOLL_SIM_COUNT=$(winepath -w "$work/count") \
  wine "$win_dir/tests/win/dialog_win_test.exe"

echo "== the dialogs' fonts and places, the system's texts: a Russian Windows (code page 1251) =="
PARAMPOLL_EXPECT_ACP=1251 wine "$win_dir/tests/win/dialog_frame_win_test.exe"
echo "== the same on a French Windows (code page 1252, system texts with letters 1251 lacks) =="
wine_locale fr_FR
LC_ALL=fr_FR.UTF-8 PARAMPOLL_EXPECT_ACP=1252 PARAMPOLL_EXPECT_SPOILED=1 \
  wine "$win_dir/tests/win/dialog_frame_win_test.exe"

echo "== parampoll-cli.exe leaves the console's code pages as it found them =="
PARAMPOLL_CLI_EXE=$(winepath -w "$win_dir/cli/parampoll-cli.exe") \
  wine "$win_dir/tests/cli/console_codepage_win_test.exe"

echo "== parampoll-cli.exe, one poll of each data type =="
fail=0
check_cli() {  # <z> <r> <type> <expected value>
  local out
  out=$(cd "$work" && wine "$win_dir/cli/parampoll-cli.exe" --no-settings --net 1 --z "$1" \
    --r "$2" --type "$3" --format csv)
  local row
  row=$(printf '%s\n' "$out" | sed -n 2p | tr -d '\r')
  if [[ "$(printf '%s\n' "$out" | head -n1 | tr -d '\r')" != "time,elapsed_ms,point,unit,result,value,number,request,reply" ||
        "$(cut -d, -f5,6 <<<"$row")" != "0,$4" ||
        ! "$row" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[+-][0-9]{2}:[0-9]{2}, ]]; then
    echo "FAIL: $3: $out"; fail=1
  else
    echo "ok: $3: $row"
  fi
}
check_cli 1 0 float 3.1415927
check_cli 2 0 kdfp 168.42456
check_cli 0 0 ascii "КАЛДОРИН-СИМ V1.0"

echo "== parampoll-cli.exe --plan: two points on COM1, each polled twice =="
mkdir -p "$work/plan"
cat >"$work/plan/plan.toml" <<'PLAN'
[[line]]
port = 1
net = 1
  [[line.point]]
  name = "pi"
  z = 1
  r = 0
  period_ms = 100
  unit = "м³/ч"
  [[line.point]]
  name = "signature"
  z = 0
  r = 0
  type = "ascii"
  period_ms = 100
PLAN
plan_out=$(cd "$work/plan" && wine "$win_dir/cli/parampoll-cli.exe" --plan plan.toml --count 2 \
  --format jsonl --log 2>"$work/plan/err") || { echo "FAIL: --plan status $?: $(cat "$work/plan/err")"; fail=1; }
pi_ok=$(grep -c '"point":"pi","unit":"м³/ч","result":0,"value":"3.1415927"' <<<"$plan_out" || true)
sig_ok=$(grep -c '"point":"signature","unit":"","result":0,"value":"КАЛДОРИН-СИМ V1.0"' <<<"$plan_out" || true)
plan_rows=$(cat "$work/plan"/parampoll-*.csv 2>/dev/null | wc -l)
if [[ "$pi_ok" != 2 || "$sig_ok" != 2 || "$plan_rows" != 5 ]]; then
  echo "FAIL: --plan: $pi_ok and $sig_ok records of 2, $plan_rows log lines of 5: $plan_out"
  fail=1
else
  echo "ok: --plan: 4 records, the dated log holds them under its header"
fi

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
# records <log>: the header line, then the value of each record line. A record line is three
# fields, tab-separated, ending in CR LF: the time stamp hh:mm:ss.cc, the centiseconds since
# the first record's time stamp, the value. Polls at 100 ms come no sooner than their ticks:
# record k (from 0) is at least k x 10 cs after the first, less 1 cs of rounding. A line that
# breaks this is printed as "bad ...".
records() {
  awk -F'\t' '
    !sub(/\r$/, "") { print "bad line " NR " (no CR LF): " $0; next }
    NR == 1 { print; next }
    NF != 3 || $1 !~ /^[0-9][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9][0-9]$/ || $2 !~ /^[0-9]+$/ {
      print "bad record " NR ": " $0; next
    }
    {
      split($1, t, /[:.]/)
      cs = ((t[1] * 60 + t[2]) * 60 + t[3]) * 100 + t[4]
      if (NR == 2) first = cs
      since = (cs - first + 8640000) % 8640000
      if ($2 != since) print "bad record " NR ": elapsed " $2 ", its time stamp says " since
      if (since < (NR - 2) * 10 - 1) print "bad record " NR ": " since " cs after the first"
      print $3
    }' "$1"
}
log_in() {  # <folder>: the measurement log the run left there
  local log
  log=$(find "$1" -maxdepth 1 -name 'p[0-9][0-9][0-9][0-9][0-9][0-9].*' | head -n1)
  if [ -z "$log" ]; then echo "FAIL: no measurement log in $1" >&2; exit 1; fi
  echo "$log"
}
win_log=$(log_in "$work/dialog/periodic")
linux_log=$(log_in "$work/linux")
win=$(records "$win_log")
linux=$(records "$linux_log")
# Every record of both holds the simulator's value; the header is the same; the Linux run
# logged its four polls, the dialog at least as many.
value=3,1415927
others=$( { sed 1d <<<"$win"; sed 1d <<<"$linux"; } | grep -vxF -- "$value" || true)
if [[ "$(head -n1 <<<"$win")" == "$(head -n1 <<<"$linux")" && -z "$others" &&
      "$(sed 1d <<<"$linux" | wc -l)" -eq 4 && "$(sed 1d <<<"$win" | wc -l)" -ge 4 ]]; then
  echo "ok: same header, every record with its time, elapsed time and value"
else
  echo "FAIL: the logs differ"
  echo "-- Windows:"; iconv -f CP1251 -t UTF-8 <<<"$win"
  echo "-- Linux:"; iconv -f CP1251 -t UTF-8 <<<"$linux"
  fail=1
fi
exit $fail
