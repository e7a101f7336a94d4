# Sourced by the scripts that install or remove Debian packages. apt_get runs apt-get as root
# (through sudo when needed) holding a lock of its own, so that the steps scripts/test runs side
# by side take turns with the package manager instead of failing on its lock. Waiting for the
# lock and apt-get itself each have a time limit (APT_LIMIT seconds, 15 minutes by default: a
# slow mirror takes minutes, a stalled one forever); passing either fails with one line.
apt_get() {
  local sudo="" limit="${APT_LIMIT:-900}" status=0
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  flock -w "$limit" -E 125 "${TMPDIR:-/tmp}/vexactl-apt.lock" \
    timeout --kill-after=10 "$limit" $sudo apt-get "$@" || status=$?
  case "$status" in
    124 | 137) echo "apt-get $1 passed its time limit of $limit s" >&2 ;;
    125) echo "apt-get $1: another package step held the lock for $limit s" >&2 ;;
  esac
  return "$status"
}
