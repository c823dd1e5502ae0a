# Sourced by the Windows test scripts: a wine prefix of the tool's own under the build
# directory, and one wine session for a whole test run.
#   wine_prefix <build dir>     creates the prefix once (fonts, no display needed), exports
#                               WINEPREFIX, WINEDEBUG and a Russian locale (code page 1251)
#   wine_locale <ll_CC>         makes the host's locale <ll_CC>.UTF-8 when it is missing; a
#                               wine program started with LC_ALL=<ll_CC>.UTF-8 then has that
#                               language and its ANSI code page (en_US, fr_FR: 1252)
#   wine_map_port <n> <path>    COM<n> goes to the device <path>; before wine_session_start
#   wine_session_start          one wineserver for the run: each program then starts in
#                               milliseconds instead of seconds
#   wine_session_stop           ends it (before the simulators: wine holds their
#                               pseudo-terminals as its controlling terminal)
#   wine_workspace              a temporary folder in $work, and a cleanup at exit that
#                               ends the session, then the processes whose PIDs the caller
#                               added to the array `pids`, then removes the folder
#   wine_workspace_end          that cleanup, at once
#   wine_sim_ready <ready file> <link> <pid> <what> [<its stderr>]
#                               waits until the simulator <pid> has said it is ready and its
#                               link is there; if it does not, ends the script with a message
#                               naming <what> and the end of the simulator's stderr

wine_prefix() {
  export WINEPREFIX=$1/wine-prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install Mono or Gecko
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== wine prefix in $WINEPREFIX =="
    # On a loaded machine the first start can time out: once more, then the prefix's registry
    # tells whether it was made.
    if ! wineboot -i >/dev/null 2>&1; then
      echo "wineboot failed; trying once more"
      wineserver -k 2>/dev/null || true
      wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -w || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "the wine prefix $WINEPREFIX was not made" >&2
      return 1
    fi
    # Without them "MS Sans Serif" falls back to another font and caption buttons show as
    # letters.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  # The ANSI code page of a wine process follows the locale: ru_RU gives 1251.
  wine_locale ru_RU
  export LC_ALL=ru_RU.UTF-8
}

wine_locale() {
  if ! locale -a 2>/dev/null | grep -qiE "^$1\.utf-?8\$"; then
    if [ "$(id -u)" -eq 0 ]; then
      localedef -i "$1" -f UTF-8 "$1.UTF-8"
    else
      sudo localedef -i "$1" -f UTF-8 "$1.UTF-8"
    fi
  fi
}

wine_map_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /t REG_SZ /d "$2" /f >/dev/null
  wineserver -w
}

wine_session_start() {
  wineserver -p
  # The first program of the session starts the rest of wine's services.
  wine cmd /c exit >/dev/null 2>&1 || true
}

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

wine_workspace() {
  work=$(mktemp -d)
  pids=()
  trap wine_workspace_end EXIT
}

wine_workspace_end() {
  wine_session_stop
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

wine_sim_ready() {
  local ready=$1 link=$2 pid=$3 what=$4 err=${5:-}
  for _ in $(seq 100); do
    if grep -q '^ready' "$ready" 2>/dev/null && [ -e "$link" ]; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the simulator for $what is not ready after 10 s (no link at $link)" >&2
  else
    echo "FAIL: the simulator for $what ended before it was ready (no link at $link)" >&2
  fi
  if [ -n "$err" ] && [ -s "$err" ]; then tail -n 5 "$err" >&2; fi
  exit 1
}

# wine_sim_session <simulator> <work dir> [simulator options...]: a display of its own on Xvfb,
# the simulator on a pseudo-terminal mapped to COM1 (its count of replies sent in
# <work dir>/count), then the wine session. The PIDs it starts are added to the caller's `pids`
# array, for its cleanup.
wine_sim_session() {
  local sim=$1 work=$2
  shift 2
  local display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  wineserver -k 2>/dev/null || true  # ports are read when the session starts
  "$sim" --link "$work/tty" --count-file "$work/count" "$@" >"$work/ready" 2>"$work/sim.err" &
  pids+=($!)
  wine_sim_ready "$work/ready" "$work/tty" "$!" COM1 "$work/sim.err"
  wine_map_port 1 "$work/tty"
  wine_session_start
}
