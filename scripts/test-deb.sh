#!/usr/bin/env bash
# Checks the Debian package of the current version, dist/parampoll_<version>_<arch>.deb (built
# by scripts/package-deb.sh when it is not there yet): lintian, the package's fields and files,
# and, unpacked into a throwaway root, its programs (versions, libraries, a poll of the
# simulator over a pseudo-terminal, the example plan), its manual pages and its unit.
# Installs nothing of parampoll; exits non-zero naming the step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/version.sh

step="setup"
trap 'echo "test-deb.sh: FAILED at: $step" >&2' ERR
fail() {
  echo "test-deb.sh: FAILED at: $step: $*" >&2
  trap - ERR
  exit 1
}

ensure_packages lintian man-db systemd groff-base

version=$(parampoll_version)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
deb="dist/parampoll_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  step="building $deb"
  scripts/package-deb.sh
fi
[ -f "$deb" ] || fail "$deb is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/parampoll-test-deb.XXXXXX")
sims=()
cleanup() {
  local pid
  for pid in "${sims[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

step="lintian"
lintian --fail-on error "$deb"

step="the package's fields"
[ "$(dpkg-deb -f "$deb" Package)" = parampoll ] || fail "Package is not parampoll"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends does not name libqt6widgets6: $depends"

step="unpacking"
root="$work/root"
dpkg-deb -x "$deb" "$root"

step="the package's files"
for f in usr/bin/parampoll usr/bin/parampoll-cli usr/bin/parampoll-sim usr/bin/parampoll-desktop \
  usr/share/applications/parampoll.desktop \
  usr/share/icons/hicolor/16x16/apps/parampoll.png usr/share/icons/hicolor/32x32/apps/parampoll.png \
  usr/share/man/man1/parampoll.1.gz usr/share/man/man1/parampoll-desktop.1.gz \
  usr/share/man/man1/parampoll-cli.1.gz usr/share/man/man1/parampoll-sim.1.gz \
  usr/share/doc/parampoll/copyright usr/share/doc/parampoll/changelog.gz \
  usr/share/doc/parampoll/NEWS.Debian.gz \
  usr/share/doc/parampoll/examples/plant.toml \
  lib/systemd/system/parampoll-cli@.service usr/lib/sysusers.d/parampoll.conf; do
  [ -e "$root/$f" ] || fail "/$f is missing"
done
[ ! -e "$root/etc/parampoll" ] || [ -z "$(ls -A "$root/etc/parampoll")" ] ||
  fail "files in /etc/parampoll"

step="the upgrade's news"
# NEWS.Debian is what apt-listchanges shows at an upgrade; the changelog announces the entry
# of this version, when it has one.
news_version=$(zcat "$root/usr/share/doc/parampoll/NEWS.Debian.gz" |
  sed -n '1s/^parampoll (\([^)]*\)).*/\1/p')
[ -n "$news_version" ] || fail "NEWS.Debian does not begin with an entry"
announced=$(zcat "$root/usr/share/doc/parampoll/changelog.gz" | grep -c '(NEWS.Debian)$' || true)
if [ "$news_version" = "$version" ]; then
  [ "$announced" = 1 ] || fail "the changelog does not announce NEWS.Debian's entry for $version"
else
  [ "$announced" = 0 ] || fail "the changelog announces news that $version does not have"
fi

step="libraries (ldd)"
for p in parampoll parampoll-cli parampoll-sim; do
  out=$(ldd "$root/usr/bin/$p") || fail "ldd $p"
  ! grep -q 'not found' <<<"$out" || fail "$p: $(grep 'not found' <<<"$out")"
done

step="--version"
for p in parampoll parampoll-cli parampoll-sim; do
  got=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$p" --version)
  [ "$got" = "$p $version" ] || fail "$p --version says '$got', not '$p $version'"
done

# A simulator from the package on a pseudo-terminal; sets sim_path to its link.
start_sim() {
  local link=$1 ready fd
  shift
  exec {fd}< <(exec "$root/usr/bin/parampoll-sim" --link "$link" "$@")
  sims+=($!)
  read -r -t 10 ready sim_path <&"$fd" || fail "the simulator did not start"
  [ "$ready" = ready ] || fail "the simulator said: $ready $sim_path"
}

step="a poll of the simulator"
run="$work/run"
mkdir "$run"
start_sim "$work/com1"
out=$(cd "$run" && PARAMPOLL_COM1="$sim_path" "$root/usr/bin/parampoll-cli" --no-settings \
  --port 1 --net 1 --z 1 --r 0 --type float --format csv) || fail "parampoll-cli exit status $?"
grep -q ',3.14159' <<<"$out" || fail "no value 3.14159... in: $out"

step="the example plan"
# The example's two lines on two simulators (they answer the points the demo table lacks with
# an instrument error): the plan must be taken and polled, with its daily log.
start_sim "$work/bus1" --net 5
first=$sim_path
start_sim "$work/bus2" --net 12
second=$sim_path
example=$(zcat -f "$root/usr/share/doc/parampoll/examples/plant.toml"*)
awk -v a="$first" -v b="$second" \
  '/^device = / { n++; $0 = "device = \"" (n == 1 ? a : b) "\"" } { print }' \
  <<<"$example" >"$run/plant.toml"
[ "$(grep -c '^device = ' "$run/plant.toml")" = 2 ] || fail "the example no longer has two lines"
mkdir "$run/logs"
status=0
(cd "$run" && "$root/usr/bin/parampoll-cli" --plan plant.toml --count 1 --format csv --log \
  --log-dir "$run/logs" >"$run/records.csv" 2>"$run/stderr") || status=$?
[ "$status" != 2 ] || fail "the example plan is refused: $(cat "$run/stderr")"
records=$(($(wc -l <"$run/records.csv") - 1))
points=$(grep -c '^ *\[\[line.point\]\]' "$run/plant.toml")
[ "$records" = "$points" ] || fail "$records records for $points points"
ls "$run"/logs/parampoll-*.csv >/dev/null 2>&1 || fail "no daily log in --log-dir"

step="manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  if zcat "$page" | grep -q '^\.so '; then
    target=$(zcat "$page" | sed -n 's/^\.so //p')
    [ -e "$root/usr/share/man/$target.gz" ] || fail "$(basename "$page"): .so $target is missing"
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

step="systemd-analyze verify"
# The template as shipped (verify checks it as an instance), with its program's path pointing
# into the unpacked root: verify wants ExecStart's program present, and --root would want a
# whole system's units there. Its Documentation= is looked up in the unpacked pages.
unit="parampoll-cli@.service"
mkdir "$work/units"
sed "s|^ExecStart=/usr/bin/parampoll-cli |ExecStart=$root/usr/bin/parampoll-cli |" \
  "$root/lib/systemd/system/$unit" >"$work/units/$unit"
grep -q "^ExecStart=$root/usr/bin/parampoll-cli " "$work/units/$unit" ||
  fail "ExecStart does not start /usr/bin/parampoll-cli"
out=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$work/units/$unit" 2>&1) ||
  fail "$out"
[ -z "$out" ] || fail "$out"

echo "test-deb.sh: $deb passed every check"
