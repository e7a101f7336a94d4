# Sourced by the scripts that start servers on the host's loopback for their checks
# (tls-frontend.sh, test-install). The caller defines `fail`.

# free_port: a TCP port on 127.0.0.1 that nothing listens on now.
free_port() { "${python:-python3}" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_port PORT [WHAT]: waits up to five seconds for a listener on PORT, or fails naming WHAT.
wait_port() {
  local _
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  fail "nothing listens on port $1${2:+ ($2)}"
}
