# Sourced by the benchmarks: the local stand-in service on a free loopback port, for the runs
# whose requests it checks.
#
#   start_local_service BUILD DIR   starts BUILD/vexa-local, its port file and log in DIR, and
#                                   waits until it has a port; sets service_pid and service_base
#                                   ("http://127.0.0.1:PORT"); fails with its log if it has none
#   stop_local_service              ends it (for the caller's exit trap)

service_pid=""
service_base=""

start_local_service() {
  local build="$1" dir="$2" _
  "$build/vexa-local" --port 0 --port-file "$dir/port" >"$dir/vexa-local.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$dir/port" ] && break
    sleep 0.1
  done
  if [ ! -s "$dir/port" ]; then
    echo "vexa-local did not start" >&2
    cat "$dir/vexa-local.log" >&2
    return 1
  fi
  service_base="http://127.0.0.1:$(cat "$dir/port")"
}

stop_local_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
