# Sourced by scripts/test and the check scripts it runs: a time limit for each step that runs
# something which can hang (a test binary, ctest, wine, a chroot, apt-get, a download).
#
#   limited STEP SECONDS COMMAND...
#
# runs COMMAND under `timeout`, in a process group of its own, so that passing the limit ends
# the command and everything it started (TERM, then KILL ten seconds later). A step that
# passes its limit fails with status 124 and one line on standard error:
#
#   <script>: STEP passed its time limit of SECONDS s (running: TEST)
#
# where TEST, when LIMIT_LOG names the step's log, is what the log shows running and not
# ended: the last GoogleTest "[ RUN ]" without its verdict, or the ctest tests started and not
# finished. Any other failure keeps the command's own exit status. The command keeps the
# caller's standard input; give it /dev/null where a step must not wait on a terminal.
#
# LIMIT_DEADLINE (seconds since the epoch, exported by scripts/test) caps every limit at the
# time left of the whole run's budget, so that the run ends in time however its steps fare.
#
# The command runs in the background and the shell waits for it, so that an interrupt's trap
# runs at once; limited_stop (for an EXIT trap) ends the steps still running.

limited_pids=()

# limit_running LOG: what LOG shows started and not ended, one name per line.
limit_running() {
  [ -f "$1" ] || return 0
  awk '
    # Programs run under wine end their lines in CR LF.
    { sub(/\r$/, "") }
    # GoogleTest: "[ RUN      ] Suite.Name", then "[       OK ] Suite.Name (3 ms)" or FAILED.
    /^\[ RUN      \] / { name = substr($0, 14); open[name] = ++n; next }
    /^\[ +(OK|FAILED|SKIPPED) +\] / {
      line = $0; sub(/^\[[^]]*\] /, "", line); sub(/ \([0-9]+ ms\)$/, "", line)
      delete open[line]; next
    }
    # ctest: "      Start  12: Name", then "12/444 Test  #12: Name ....   Passed".
    /^ +Start +[0-9]+: / { line = $0; sub(/^ +Start +[0-9]+: /, "", line); open[line] = ++n; next }
    # (Repeated runs leave out the count: "      Test  #12: Name ....   Passed".)
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
      line = $0; sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", line); sub(/ \.\.\..*$/, "", line)
      sub(/ +$/, "", line); delete open[line]; next
    }
    END { for (name in open) print open[name] "\t" name }
  ' "$1" | sort -n | cut -f2-
}

limited() {
  local step="$1" seconds="$2" status=0 pid start=$SECONDS running left budget=""
  shift 2
  if [ -n "${LIMIT_DEADLINE:-}" ]; then
    left=$((LIMIT_DEADLINE - $(date +%s)))
    if ((left < seconds)); then
      seconds=$((left > 1 ? left : 1))
      budget=", what was left of the run's budget"
    fi
  fi
  # A command started in the background reads /dev/null unless told otherwise (bash does so
  # when standard input is a file): it is given the caller's own.
  timeout --kill-after=10 "$seconds" "$@" <&0 &
  pid=$!
  limited_pids+=("$pid")
  wait "$pid" || status=$?
  local kept=() p
  for p in "${limited_pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  limited_pids=(${kept[@]+"${kept[@]}"})
  # 124: ended at the limit; 137: killed after ignoring the TERM. A nested step that passed
  # its own limit also exits 124, but sooner: only the time tells them apart.
  if { ((status == 124)) || ((status == 137)); } && ((SECONDS - start >= seconds)); then
    running=""
    if [ -n "${LIMIT_LOG:-}" ]; then
      running="$(limit_running "$LIMIT_LOG" | paste -sd, - | sed 's/,/, /g')"
    fi
    echo "$(basename "$0"): $step passed its time limit of $seconds s$budget${running:+ (running: $running)}" >&2
    return 124
  fi
  return "$status"
}

# Ends the limited steps still running and what they started: timeout leads a process group
# of its own.
limited_stop() {
  local pid
  for pid in ${limited_pids[@]+"${limited_pids[@]}"}; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
}
