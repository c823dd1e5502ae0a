# Sourced by the scripts that name packages: parampoll_version prints the project's version,
# the one in the top CMakeLists.txt's project() call.
parampoll_version() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  sed -n 's/^project(parampoll VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}
