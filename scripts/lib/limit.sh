# Sourced by the scripts whose steps can hang (emulators, containers, debootstrap).
# limit SECONDS WHAT COMMAND...: runs COMMAND, ends it (and, 10 s later, kills it) once SECONDS
# have passed, and then prints one line naming WHAT. The status is COMMAND's, or 124/137.
limit() {
  local seconds="$1" what="$2" status=0
  shift 2
  timeout -k 10 "$seconds" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "${0##*/}: $what did not finish within $seconds s" >&2
  fi
  return "$status"
}
