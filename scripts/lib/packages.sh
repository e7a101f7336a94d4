# shellcheck shell=bash
# Sourced by the scripts that install the Debian packages they need (bootstrap, windows,
# portable): which of a list of packages are missing, and installing just those.

# apt_get
# shellcheck source=apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

# missing_packages PACKAGE...: sets the array `missing` (the caller's own, if it has declared
# one local) to the PACKAGEs dpkg does not have installed, in the order given.
missing_packages() {
  missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

# install_missing NAME PACKAGE...: installs the PACKAGEs that are missing, without their
# recommendations, after one line "NAME: installing ..." naming them; nothing when none is.
# apt-get's own output is left out, its errors are not.
install_missing() {
  local name="$1" missing=()
  shift
  missing_packages "$@"
  if ((${#missing[@]})); then
    echo "$name: installing ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
