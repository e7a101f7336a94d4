# shellcheck shell=bash
# Sourced by the scripts that run the program against the stand-in service on the host's
# loopback (demo, test-windows, test-portable, test-image, the benchmarks): starting a
# vexa-local, waiting for the port it chose, and stopping it again (from the caller's exit trap).

# The stand-in running now ("" when none is), and the port it listens on.
stand_in_pid=""
stand_in_port=""

# start_stand_in PROGRAM DIR [PORT]: starts the vexa-local PROGRAM on PORT (default 0: one the
# system chooses) in the background, writing its output to DIR/vexa-local.log, and waits up to
# 30 s for it to write the port it listens on to DIR/port. Sets `stand_in_pid` and
# `stand_in_port`; fails (status 1, the log left for the caller to show) when the stand-in
# exits or the time is up first.
start_stand_in() {
  local program="$1" dir="$2" port="${3:-0}" _
  rm -f "$dir/port"
  "$program" --port "$port" --port-file "$dir/port" >"$dir/vexa-local.log" 2>&1 &
  stand_in_pid=$!
  for _ in $(seq 1 600); do
    [ -s "$dir/port" ] && break
    kill -0 "$stand_in_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$dir/port" ] || return 1
  stand_in_port="$(cat "$dir/port")"
}

# stop_stand_in: ends the stand-in started last, if it still runs, and waits for it.
stop_stand_in() {
  if [ -n "$stand_in_pid" ]; then
    kill -TERM "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
    stand_in_pid=""
  fi
}

# expect_all_without_id LABEL OUT ERR COMMAND...: runs a `vexactl sync-ids` COMMAND against a
# fresh stand-in, which knows none of the tests, so the command reports every one as lacking
# an id and exits with 3; its output goes to OUT and its errors to ERR. Any other status is a
# failed run: the errors are shown under LABEL and the script exits.
expect_all_without_id() {
  local label="$1" out="$2" err="$3" status
  shift 3
  set +e
  "$@" >"$out" 2>"$err"
  status=$?
  set -e
  if [ "$status" -ne 3 ]; then
    echo "$label: vexactl sync-ids exited with $status, expected 3" >&2
    cat "$err" >&2
    exit 1
  fi
}
