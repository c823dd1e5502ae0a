#!/usr/bin/env bash
# Builds the packages people install, into dist/: the Debian package
# (parampoll_<version>_amd64.deb), the Windows installer (parampoll-<version>-x64.msi) and a
# zip of the two Windows programs for those who do not install (parampoll-<version>-x64.zip).
# Installs what is missing first; the version is the project's (CMakeLists.txt).
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
cd "$(dirname "$0")/.."
source scripts/version.sh

scripts/package-deb.sh
scripts/package-windows.sh

version=$(parampoll_version)
echo "Packages of parampoll $version:"
ls -l "dist/parampoll_${version}_amd64.deb" "dist/parampoll-${version}-x64.msi" \
  "dist/parampoll-${version}-x64.zip"
