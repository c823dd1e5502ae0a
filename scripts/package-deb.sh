#!/usr/bin/env bash
# Builds the Debian package dist/parampoll_<version>_<arch>.deb from this checkout on Debian 12
# and checks it with lintian (an error fails the script). Installs what the build needs.
# The version is the project's (CMake's project() call): the package's changelog entry is
# written from it here, so the version lives in one place.
# dpkg-buildpackage writes beside the source folder, so the build runs in a copy of the
# checkout's files in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh
source scripts/version.sh

version=$(parampoll_version)
if ! [[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "package-deb.sh: no version in CMakeLists.txt's project() call (got '$version')" >&2
  exit 1
fi

ensure_packages build-essential dpkg-dev debhelper lintian git
# The build's own packages: debian/control's Build-Depends, those not installed yet.
unmet=$(dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
  sed 's/([^)]*)//g; s/|[^ ]*//g')
if [ -n "$unmet" ]; then
  # shellcheck disable=SC2086  # one package name a word
  ensure_packages $unmet
fi

arch=$(dpkg --print-architecture)
deb="parampoll_${version}_${arch}.deb"
work=$(mktemp -d "${TMPDIR:-/tmp}/parampoll-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The checkout's files: in a git checkout those git does not ignore, as they are now (so the
# build folders and dist/ stay out), otherwise everything but the build folders and dist/.
src="$work/parampoll-$version"
mkdir "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
  commit=$(git -C "$root" rev-parse --short HEAD)
  date=$(git -C "$root" log -1 --format=%aD)
else
  tar -C "$root" --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . |
    tar -C "$src" -xf -
  commit=""
  date=$(date -R)
fi

# The changelog's one entry, from the project's version. A change of behaviour an upgrade
# brings is told in debian/NEWS (installed as NEWS.Debian, shown by apt-listchanges before the
# upgrade): the first line of this version's NEWS entry is announced in the changelog too.
maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
news=""
if [ -f "$src/debian/NEWS" ]; then
  news=$(awk -v v="parampoll ($version) " '
    index($0, v) == 1 { inside = 1; next }
    inside && /^parampoll \(/ { exit }
    inside && /^  [^ ]/ { sub(/^ +/, ""); print; exit }' "$src/debian/NEWS")
fi
{
  echo "parampoll ($version) unstable; urgency=medium"
  echo
  echo "  * parampoll $version${commit:+, built from commit $commit}."
  if [ -n "$news" ]; then echo "  * $news (NEWS.Debian)"; fi
  echo
  echo " -- $maintainer  $date"
} >"$src/debian/changelog"

start=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$jobs")
echo "dpkg-buildpackage took $((SECONDS - start)) s"

mkdir -p dist
cp "$work/$deb" "dist/$deb"
echo "Built dist/$deb"

# lintian: an error fails the script; warnings are shown.
lintian --fail-on error "dist/$deb"
echo "lintian: no errors in dist/$deb"
