#!/usr/bin/env bash
# The Windows packages of parampoll: cross-builds the two programs (scripts/build-windows.sh),
# checks them (their version resources say the project's version, they import nothing but
# Windows' own DLLs), then makes
#   dist/parampoll-<version>-x64.msi   the installer (packaging/windows/parampoll.wxs, wixl)
#   dist/parampoll-<version>-x64.zip   the two stripped .exe files, for use without installing
# <version> is the project's (scripts/version.sh).
# Usage: scripts/package-windows.sh [--version <version>] [--out <folder>]
#   --version: the installer's version instead of the project's, with the same programs (a
#              test's newer package for an upgrade); --out: instead of dist/.
# PARAMPOLL_WIN_BUILD_DIR: the Windows build (default build-windows).
set -Eeuo pipefail
# A step that fails names itself, so that a run ended by it says where.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/version.sh

version=$(parampoll_version)
out=dist
while (($#)); do
  case $1 in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--version <version>] [--out <folder>]" >&2; exit 2 ;;
  esac
done
if [[ ! $version =~ ^[0-9]+\.[0-9]+(\.[0-9]+)?$ ]]; then
  echo "$0: no usable version (\"$version\"): expected major.minor[.patch]" >&2
  exit 1
fi

ensure_packages wixl msitools zip python3-pefile
scripts/build-windows.sh parampoll parampoll-cli
win_dir=$(cd "${PARAMPOLL_WIN_BUILD_DIR:-build-windows}" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$win_dir/win/parampoll.exe" "$win_dir/cli/parampoll-cli.exe" "$win_dir/win/parampoll.ico" \
  "$stage/"
# The build keeps its debugging information; the packages need none of it.
x86_64-w64-mingw32-strip --strip-all "$stage/parampoll.exe" "$stage/parampoll-cli.exe"

echo "== checking the programs =="
for exe in parampoll.exe parampoll-cli.exe; do
  echo "$exe: $(stat -c %s "$stage/$exe") bytes"
  # Statically linked: anything but Windows' own DLLs would have to ship beside it.
  foreign=$(x86_64-w64-mingw32-objdump -p "$stage/$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|ole32|oleaut32|msvcrt|ws2_32|iphlpapi|bcrypt|psapi|version|winmm|setupapi|api-ms-win-.*)\.dll$' ||
    true)
  if [ -n "$foreign" ]; then
    echo "$0: $exe needs DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done
# The version resources against the project's version (not --version's: the programs are the
# project's).
# Debian's python, which has python3-pefile (not one that PATH may put first).
/usr/bin/python3 scripts/exe-version.py --expect "$(parampoll_version)" "$stage/parampoll.exe" \
  "$stage/parampoll-cli.exe"

mkdir -p "$out"
out=$(cd "$out" && pwd)
msi=$out/parampoll-$version-x64.msi
zip=$out/parampoll-$version-x64.zip

echo "== $msi =="
cp packaging/windows/parampoll.wxs "$stage/"
# wixl 0.101 leaves the database's code page unset, and libmsi then writes its strings in the
# code page of WINDOWS_LANGUAGE (1252 by default, which drops the Russian texts). With "ru"
# they are written in Windows-1251, and _ForceCodepage then marks the database as 1251, so
# that Windows Installer reads them right on any system.
printf '\r\n\r\n1251\t_ForceCodepage\r\n' >"$stage/_ForceCodepage.idt"
rm -f "$msi"
(cd "$stage" && WINDOWS_LANGUAGE=ru wixl -a x64 -D Version="$version" -o "$msi" parampoll.wxs &&
  WINDOWS_LANGUAGE=ru msibuild "$msi" -i _ForceCodepage.idt)
if ! grep -q 'Опрос параметра' <<<"$(msiinfo export "$msi" Shortcut)"; then
  echo "$0: the Start menu entry's name is not in $msi's Shortcut table" >&2
  exit 1
fi

echo "== $zip =="
rm -f "$zip"
(cd "$stage" && zip -q -X "$zip" parampoll.exe parampoll-cli.exe)
ls -l "$msi" "$zip"
