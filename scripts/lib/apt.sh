# Sourced by the scripts that install or remove Debian packages. apt_get runs apt-get as root
# (through sudo when needed) holding a lock of its own, so that the steps scripts/test runs side
# by side take turns with the package manager instead of failing on its lock.
apt_get() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  flock "${TMPDIR:-/tmp}/vexactl-apt.lock" $sudo apt-get "$@"
}
