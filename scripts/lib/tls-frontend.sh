# Sourced by the scripts that run the program against the stand-in over HTTPS (test-portable,
# test-image): a private CA, a server certificate from it, and nginx on the host's loopback
# passing HTTPS on to the stand-in. The caller sets `work` (a scratch directory) and `pids` (an
# array of what its cleanup stops) and defines `fail`.

# free_port, wait_port
# shellcheck source=ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

# make_ca CA-NAME HOST...: $work/ca.crt, and $work/server.crt with its key for the HOSTs.
make_ca() {
  local name="$1" san
  shift
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$work/ca.key" -out "$work/ca.crt" -subj "/CN=$name" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=$1" 2>/dev/null
  san="$(printf 'DNS:%s,' "$@")"
  printf 'subjectAltName=%s\n' "${san%,}" >"$work/server.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
    -CAcreateserial -out "$work/server.crt" -days 2 -extfile "$work/server.ext" 2>/dev/null
}

# start_tls_frontend BACKEND-PORT: nginx with $work/server.crt on a free port (tls_port), HTTP/2
# offered, passing everything on to the stand-in on BACKEND-PORT.
start_tls_frontend() {
  tls_port="$(free_port)"
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $work/server.crt;
    ssl_certificate_key $work/server.key;
    client_max_body_size 64m;
    location / { proxy_pass http://127.0.0.1:$1; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
  pids+=($!)
  wait_port "$tls_port"
}
