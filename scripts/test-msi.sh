#!/usr/bin/env bash
# The Windows installer under wine, in a wine prefix of its own (a machine where parampoll was
# never installed), with the simulator on COM1:
#   install dist/parampoll-<version>-x64.msi quietly; the programs in Program Files\parampoll
#   are the zip's; the Start menu entry, its argument; the Add/Remove Programs entry; the
#   installed parampoll-cli.exe polls the simulator; the installed dialog started with
#   --documents keeps its settings in the user's Documents\parampoll (and where that cannot be
#   made, starts in its own folder); a newer package replaces the installed one, and the older
#   one is then refused; the uninstall removes the programs, the entry and the shortcut and
#   leaves the user's settings and logs.
# Makes the packages (scripts/package-windows.sh) when they are missing or older than the
# programs or the package's sources. Each failure names its step.
# PARAMPOLL_WIN_BUILD_DIR: the Windows build (default build-windows);
# PARAMPOLL_NATIVE_BUILD_DIR: the native build that gives the simulator (default build).
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed (step: ${step:-setup})" >&2' ERR
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/version.sh
root=$PWD

ensure_packages msitools unzip procps xvfb

step="packages"
version=$(parampoll_version)
msi=$root/dist/parampoll-$version-x64.msi
zip=$root/dist/parampoll-$version-x64.zip
win_dir=${PARAMPOLL_WIN_BUILD_DIR:-build-windows}
stale=0
for f in "$msi" "$zip"; do
  [ -f "$f" ] || stale=1
  for source in "$win_dir/win/parampoll.exe" "$win_dir/cli/parampoll-cli.exe" \
    packaging/windows/parampoll.wxs scripts/package-windows.sh; do
    [ ! -f "$source" ] || [ "$f" -nt "$source" ] || stale=1
  done
done
if ((stale)); then scripts/package-windows.sh; fi
win_dir=$(cd "$win_dir" && pwd)

native_dir=${PARAMPOLL_NATIVE_BUILD_DIR:-build}
if [ ! -x "$native_dir/tools/parampoll-sim" ]; then
  cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native_dir" -j"$(nproc 2>/dev/null || echo 2)" --target parampoll-sim
fi
sim=$(cd "$native_dir/tools" && pwd)/parampoll-sim

fail() {
  echo "FAIL ($step): $*" >&2
  exit 1
}

source scripts/wine-env.sh
wine_workspace
# A home of its own: wine links the user's Documents to the home's, and writes menu entries
# for the Start menu's shortcuts into it.
export HOME=$work/home
mkdir -p "$HOME"
wine_prefix "$work"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
wine_sim_session "$sim" "$work"

program_files=$WINEPREFIX/drive_c/Program\ Files/parampoll
product_code() {  # <msi>
  msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'
}
uninstall_key() {  # <product code>: the key's values, nothing when there is none
  local values
  # reg tells of a missing key on its standard output, in the console's code page.
  if values=$(wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" \
    2>/dev/null); then
    tr -d '\r' <<<"$values"
  fi
}
reg_value() {  # <name>, the key's values on stdin
  sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
documents=$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' | tr -d '\r')")/Documents
[ -d "$documents" ] || { step="prefix"; fail "no Documents folder at $documents"; }
userdir=$documents/parampoll

step="install"
echo "== msiexec /i $(basename "$msi") /qn =="
wine msiexec /i "$(winepath -w "$msi")" /qn || fail "msiexec /i ended with $?"
mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
for exe in parampoll.exe parampoll-cli.exe; do
  [ -f "$program_files/$exe" ] || fail "no $exe in C:\\Program Files\\parampoll"
  cmp -s "$program_files/$exe" "$work/zip/$exe" || fail "the installed $exe is not the zip's"
done
echo "ok: both programs in C:\\Program Files\\parampoll, the same as the zip's"

step="Start menu entry"
lnk=$(find "$WINEPREFIX/drive_c" -name 'Опрос параметра.lnk' | head -n1)
[ -n "$lnk" ] || fail "no 'Опрос параметра.lnk' anywhere on drive C:"
# Windows Installer puts ProgramMenuFolder in the Start menu of all users when ALLUSERS is 1;
# wine's always takes the installing user's. Either way the package must ask for it.
grep -q $'^StartMenuDialog\tProgramMenuFolder\tPARAMPLL|Опрос параметра\t' <<<"$(msiinfo export "$msi" Shortcut)" ||
  fail "the Shortcut table does not put the entry in ProgramMenuFolder"
grep -q $'^ALLUSERS\t1' <<<"$(msiinfo export "$msi" Property)" || fail "the package does not set ALLUSERS=1"
case $lnk in
  */ProgramData/Microsoft/Windows/Start\ Menu/Programs/*) ;;
  */AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/*)
    echo "note: wine's msiexec put the entry in the user's Start menu, not all users' (ALLUSERS=1)" ;;
  *) fail "the shortcut is not in a Start menu: $lnk" ;;
esac
# A shortcut holds its target and arguments as UTF-16 strings.
/usr/bin/python3 - "$lnk" <<'PY' || fail "the shortcut does not start parampoll.exe --documents"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if all(s.encode("utf-16-le") in data or s.encode("ascii") in data
                  for s in ("parampoll.exe", "--documents")) else 1)
PY
echo "ok: $lnk"

step="Add/Remove Programs entry"
code=$(product_code "$msi")
entry=$(uninstall_key "$code")
[ -n "$entry" ] || fail "no Uninstall\\$code key"
for want in "DisplayName=parampoll" "DisplayVersion=$version" "Publisher=parampoll"; do
  got=$(reg_value "${want%%=*}" <<<"$entry")
  [ "$got" = "${want#*=}" ] || fail "${want%%=*} is '$got', expected '${want#*=}'"
done
# Windows Installer names the cached icon of ARPPRODUCTICON as DisplayIcon; wine's does not.
grep -q $'^ARPPRODUCTICON\tparampoll.ico' <<<"$(msiinfo export "$msi" Property)" ||
  fail "the package names no ARPPRODUCTICON"
# (export writes the icons as files beside it)
grep -q '^parampoll.ico' <<<"$(cd "$work" && msiinfo export "$msi" Icon)" ||
  fail "the package has no icon"
if [ -z "$(reg_value DisplayIcon <<<"$entry")" ]; then
  echo "note: wine's msiexec wrote no DisplayIcon (the package names its icon in ARPPRODUCTICON)"
fi
echo "ok: Uninstall\\$code: DisplayName parampoll, DisplayVersion $version, Publisher parampoll"

step="installed parampoll-cli.exe polls COM1"
out=$(cd "$work" && wine "C:\\Program Files\\parampoll\\parampoll-cli.exe" --no-settings --net 1 \
  --z 1 --r 0 --type float --format csv | tr -d '\r') || fail "parampoll-cli.exe ended with $?"
[ "$(sed -n 2p <<<"$out" | cut -d, -f5,6)" = "0,3.1415927" ] || fail "$out"
echo "ok: $(sed -n 2p <<<"$out")"

# run_dialog <what> <wine start arguments...>: starts the dialog, waits for <what> to hold
# (a command), then closes its windows as the close box would until it has ended.
dialog_pattern='[Pp]arampoll[\\/]parampoll\.exe'
run_dialog() {
  local what=$1
  shift
  (cd "$work" && wine start "$@") || fail "wine start $* ended with $?"
  local up=0
  for _ in $(seq 200); do
    if eval "$what"; then up=1; break; fi
    sleep 0.1
  done
  ((up)) || fail "nothing came of starting $*: ($what) does not hold"
  for _ in $(seq 60); do
    pgrep -f "$dialog_pattern" >/dev/null || return 0
    wine taskkill /im parampoll.exe >/dev/null 2>&1 || true
    sleep 0.5
  done
  fail "the dialog did not end when closed"
}

step="--documents where the folder cannot be made"
# A file where the folder would be: an error box, then the dialog in the folder it was
# started in (here the shortcut's, Program Files\parampoll; wine lets anyone write there).
printf 'not a folder' >"$userdir"
run_dialog "pgrep -f '$dialog_pattern' >/dev/null" /d "C:\\Program Files\\parampoll" \
  "C:\\Program Files\\parampoll\\parampoll.exe" --documents
[ "$(cat "$userdir")" = "not a folder" ] || fail "the file in the folder's place was changed"
[ -f "$program_files/tolvekmy.cfg" ] || fail "no settings file in the folder it started in"
rm -f "$userdir" "$program_files/tolvekmy.cfg"
echo "ok: started in C:\\Program Files\\parampoll, the file left alone"

step="the Start menu entry starts the dialog in Documents\\parampoll"
[ ! -e "$userdir" ] || fail "$userdir is there before the dialog ran"
run_dialog "[ -d '$userdir' ] && pgrep -f '$dialog_pattern' >/dev/null" /unix "$lnk"
[ -f "$userdir/tolvekmy.cfg" ] || fail "no settings file in $userdir after the dialog"
[ ! -e "$program_files/tolvekmy.cfg" ] || fail "a settings file in Program Files"
echo "ok: the dialog made $userdir and kept its settings there"
# A day's log beside them, as the dialog writes it.
printf 'a day of measurements\r\n' >"$userdir/p261217.1"
sums=$(cd "$userdir" && sha256sum tolvekmy.cfg p261217.1)

step="upgrade"
newer=$(awk -F. '{ if (NF < 3) print $0 ".1"; else print $1 "." $2 "." $3 + 1 }' <<<"$version")
echo "== a newer package, $newer, over $version =="
scripts/package-windows.sh --version "$newer" --out "$work/newer" >"$work/newer.log" 2>&1 ||
  { tail -n 20 "$work/newer.log" >&2; fail "scripts/package-windows.sh --version $newer"; }
newer_msi=$work/newer/parampoll-$newer-x64.msi
wine msiexec /i "$(winepath -w "$newer_msi")" /qn || fail "msiexec /i (newer) ended with $?"
newer_code=$(product_code "$newer_msi")
[ "$newer_code" != "$code" ] || fail "the newer package has the same product code"
[ -z "$(uninstall_key "$code")" ] || fail "$version is still registered beside $newer"
[ "$(uninstall_key "$newer_code" | reg_value DisplayVersion)" = "$newer" ] ||
  fail "$newer is not registered"
[ -f "$program_files/parampoll.exe" ] || fail "no parampoll.exe after the upgrade"
[ "$(cd "$userdir" && sha256sum tolvekmy.cfg p261217.1)" = "$sums" ] ||
  fail "the user's files changed"
echo "ok: $newer replaced $version"

step="downgrade"
if wine msiexec /i "$(winepath -w "$msi")" /qn; then fail "$version was installed over $newer"; fi
[ -z "$(uninstall_key "$code")" ] || fail "$version is registered after the refused downgrade"
[ "$(uninstall_key "$newer_code" | reg_value DisplayVersion)" = "$newer" ] ||
  fail "$newer is no longer registered"
echo "ok: $version refused over $newer"

step="uninstall"
echo "== msiexec /x $(basename "$newer_msi") /qn =="
wine msiexec /x "$(winepath -w "$newer_msi")" /qn || fail "msiexec /x ended with $?"
for exe in parampoll.exe parampoll-cli.exe; do
  [ ! -e "$program_files/$exe" ] || fail "$exe is still in Program Files\\parampoll"
done
[ ! -e "$lnk" ] || fail "the Start menu entry is still there"
[ -z "$(uninstall_key "$newer_code")" ] || fail "the Add/Remove Programs entry is still there"
[ "$(cd "$userdir" && sha256sum tolvekmy.cfg p261217.1)" = "$sums" ] ||
  fail "the user's settings or log changed or went"
echo "ok: the programs, the entry and the shortcut are gone; $userdir is as it was"
echo "test-msi: all steps passed"
