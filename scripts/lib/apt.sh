# Sourced by the setup and build scripts: installs Debian packages that are not installed yet.
#   qk_apt_install PACKAGE...
# Safe to run again: nothing happens when every package is there. Runs apt as root (through sudo for an ordinary
# user) and waits for another apt run's lock rather than failing.
qk_apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}" >&2
  qk_apt_get update
  qk_apt_get install -y --no-install-recommends "${missing[@]}" >&2
}

# apt-get as root, quiet, non-interactive, waiting up to 15 minutes for another run's lock.
qk_apt_get() {
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -qq "$@"
}
