# Sourced by the benchmarks: a loopback nginx that answers every request with 200 and the body
# given, logging for each request its connection, status and the time it was answered (msec,
# nginx's own clock, so that two clients it served can be timed alike). It reads and drops request bodies, so a
# benchmark against it measures the client alone, not the service's work.
#
#   start_nginx DIR ANSWER   starts it in DIR (config, logs, pid) and waits until it listens;
#                            sets nginx_pid and nginx_base ("http://127.0.0.1:PORT")
#   stop_nginx               ends it (for the caller's exit trap)
#   nginx_scratch NAME ANSWER  makes a scratch directory (sets work; NAME in its name) that goes
#                            with nginx when the script exits, and starts nginx in it with ANSWER

nginx_pid=""
nginx_base=""

start_nginx() {
  local dir="$1" answer="$2" port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  mkdir -p "$dir"
  # The answer goes into nginx's own single-quoted string: quotes and backslashes escaped.
  answer="${answer//\\/\\\\}"
  answer="${answer//\'/\\\'}"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
error_log $dir/error.log;
pid $dir/nginx.pid;
events { worker_connections 64; }
http {
  log_format conn '\$connection \$status \$msec';
  access_log $dir/access.log conn;
  client_body_temp_path $dir/body;
  keepalive_requests 1000000;
  keepalive_timeout 75s;
  server {
    listen 127.0.0.1:$port;
    client_max_body_size 256m;
    default_type application/json;
    location / { return 200 '$answer'; }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  nginx_base="http://127.0.0.1:$port"
}

stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

nginx_scratch() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-$1.XXXXXX")"
  trap 'stop_nginx; rm -rf "$work"' EXIT
  start_nginx "$work/nginx" "$2"
}
