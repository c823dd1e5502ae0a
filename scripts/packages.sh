# Sourced by the scripts that install what they need: ensure_packages installs the Debian
# packages given as arguments that are not installed yet, with apt-get and without the
# recommended extras. Nothing happens when all of them are present; installing needs root or
# sudo.
ensure_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0

  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Need root or sudo to install: ${missing[*]}" >&2
      return 1
    fi
    sudo_cmd=(sudo)
  fi
  # Waits for another apt run holding the lock instead of failing at once.
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" "${apt[@]}" update -qq
  "${sudo_cmd[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}
