#!/usr/bin/env bash
# Streaming benchmarks, side by side in one run (results in bench/out/stream.txt):
#   1. deliveries per second: N (default 2,000) Allure result files of 2-7 KB present at the
#      start are streamed by `vexactl watch` (follow-only, --fixture-wait 0) into a loopback
#      nginx that answers 200, against one curl process posting the same request bodies over
#      one kept-alive connection. Both sides are timed by nginx's own log, from the first to the
#      last request each one sent, so neither start-up nor output buffering counts. Also counts
#      the connections each side opened. With PROFILE=1 the program's side is recorded with
#      perf and the time per delivery is broken down by stage.
#   2. the CPU time of one poll over SIZES (default 2,000, 20,000 and 100,000) result files that
#      were all delivered already, with one fixture container file for every CONTAINER_SHARE
#      (default 5) results beside them, each wrapping two (Google Benchmark, bench/scan_bench.cpp,
#      process CPU time), against the CPU time (user + system) of
#      find DIR ( -name '*-result.json' -o -name '*-container.json' ) -printf '%s %T@\n' over the
#      same directory (hyperfine), the files the poll looks at.
#   3. peak memory (maximum resident set, time(1)) of `vexactl watch` delivering one result and
#      MEM_N (default 100,000) results, then idling (bench/watch_memory.sh also measures it
#      with fixture containers, and where the memory goes).
# Prints the figures as ratios; exits non-zero when one misses its bound (deliveries >= 0.9 x
# curl, a poll over 20,000 delivered results and their containers <= POLL_BOUND x find,
# default 0.15, peak memory <= 64 MB).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build-bench}"
n="${N:-2000}"
sizes="${SIZES:-2000 20000 100000}"
mem_n="${MEM_N:-100000}"
runs="${RUNS:-3}"

if ! command -v nginx >/dev/null || ! command -v hyperfine >/dev/null; then scripts/bootstrap; fi
# VEXACTL and VEXACTL_BENCH, when both are given, are the programs measured (such as those of
# an earlier build, for before/after figures); nothing is built then.
vexactl="${VEXACTL:-$build/vexactl}"
vexactl_bench="${VEXACTL_BENCH:-$build/vexactl_bench}"
if [ -z "${VEXACTL:-}" ] || [ -z "${VEXACTL_BENCH:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXACTL_TESTS=OFF >/dev/null
  fi
  # An existing build directory (BUILD_DIR) gets the benchmark programs added.
  cmake -S . -B "$build" -DVEXACTL_BENCH=ON >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexactl vexactl_bench >/dev/null
fi

# shellcheck source=bench/nginx.sh
. bench/nginx.sh

# A loopback nginx that answers every request with 200 and logs each one with its time.
nginx_scratch stream '{"accepted":true}'
base="$nginx_base"
port="${base##*:}"
endpoint="$base/api/autotests/allure-report-item"
token="bench-token-0000"

python3 bench/gen_stream_results.py "$work/results" "$n" --sizes 2048-7168 \
  --bodies "$work/bodies" --run bench --token "$token" --system "127.0.0.1:$port"
{
  sep=""
  for f in "$work"/bodies/*.json; do
    printf '%surl = "%s"\ndata-binary = "@%s"\nheader = "Content-Type: application/json"\n' \
      "$sep" "$endpoint" "$f"
    printf 'header = "User-Agent: vexactl"\noutput = "/dev/null"\n'
    sep=$'next\n'
  done
} >"$work/curl.cfg"

# "REQUESTS CONNECTIONS RATE" of the requests in nginx's log: the rate runs from the first
# request answered to the last one, on nginx's clock.
logged() {
  python3 - "$work/nginx/access.log" <<'PY'
import sys
conns, times = set(), []
for line in open(sys.argv[1]):
    conn, status, msec = line.split()
    if status == "200":
        conns.add(conn)
        times.append(float(msec))
span = max(times) - min(times) if times else 0
print(len(times), len(conns), (len(times) - 1) / span if span > 0 else 0)
PY
}

export HOME="$work" VEXA_API_BASE="$base" VEXA_TOKEN="$token"
watch_args=(watch --run bench --result "$work/results" --fixture-wait 0 --interval 1 --idle 1)
best_ours=0 best_curl=0
for i in $(seq 1 "$runs"); do
  : >"$work/nginx/access.log"
  # Follow-only: the first scan sees every file, the second (one second later) delivers them.
  "$vexactl" "${watch_args[@]}" >/dev/null
  read -r delivered ours_conns ours <<<"$(logged)"
  [ "$delivered" -eq "$n" ] || { echo "stream: delivered $delivered of $n" >&2; exit 1; }

  : >"$work/nginx/access.log"
  curl -sS -K "$work/curl.cfg"
  read -r sent curl_conns curl_rate <<<"$(logged)"
  [ "$sent" -eq "$n" ] || { echo "stream: curl sent $sent of $n" >&2; exit 1; }
  printf 'run %d: vexactl %.0f deliveries/s over %d connection(s); curl %.0f requests/s over %d connection(s)\n' \
    "$i" "$ours" "$ours_conns" "$curl_rate" "$curl_conns"
  best_ours="$(python3 -c "print(max($best_ours, $ours))")"
  best_curl="$(python3 -c "print(max($best_curl, $curl_rate))")"
  [ "$ours_conns" -eq 1 ] || { echo "stream: vexactl opened $ours_conns connections" >&2; exit 1; }
done

if [ "${PROFILE:-0}" = 1 ]; then
  # Where the time of one delivery goes, by the stage its innermost own function belongs to.
  : >"$work/nginx/access.log"
  perf record -q -e task-clock -F 4999 --call-graph dwarf,16384 -o "$work/perf.data" -- \
    "$vexactl" "${watch_args[@]}" >/dev/null 2>&1
  perf script -i "$work/perf.data" 2>/dev/null | python3 bench/stage_profile.py "$n" |
    tee "$work/profile.txt"
fi

# The CPU time of one poll over already-delivered files, at each size, against find.
mkdir -p bench/out
: >"$work/scan.txt"
for size in $sizes; do
  rm -rf "$work/scan"
  python3 bench/gen_stream_results.py "$work/scan" "$size" \
    --containers "$((size / ${CONTAINER_SHARE:-5}))"
  VEXACTL_BENCH_SCAN_DIR="$work/scan" "$vexactl_bench" --benchmark_filter=ScanDelivered \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/scan.json"
  hyperfine --warmup 2 --runs 10 --export-json "$work/find.json" -N \
    "find $work/scan ( -name *-result.json -o -name *-container.json ) -printf '%s %T@\n'" \
    >/dev/null 2>&1
  python3 - "$size" "$work/scan.json" "$work/find.json" <<'PY' >>"$work/scan.txt"
import json, sys
bench = json.load(open(sys.argv[2]))["benchmarks"]
median = [b for b in bench if b.get("aggregate_name") == "median"][0]
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[median["time_unit"]]
find = json.load(open(sys.argv[3]))["results"][0]
print(sys.argv[1], median["cpu_time"] * unit, find["user"] + find["system"])
PY
done
rm -rf "$work/scan"

# Peak memory of the whole program, one result and MEM_N results.
peak() {
  rm -rf "$work/mem"
  python3 bench/gen_stream_results.py "$work/mem" "$1"
  /usr/bin/time -f %M -o "$work/rss.txt" "$vexactl" watch --run bench --result "$work/mem" \
    --fixture-wait 0 --interval 1 --idle 2 >/dev/null
  cat "$work/rss.txt"
}
rss_one="$(peak 1)"
rss_many="$(peak "$mem_n")"
rm -rf "$work/mem"

python3 - "$best_ours" "$best_curl" "$work/scan.txt" "$rss_one" "$rss_many" "$mem_n" \
  "${POLL_BOUND:-0.15}" <<'PY' | tee bench/out/stream.txt
import sys
ours, curl = float(sys.argv[1]), float(sys.argv[2])
poll_bound = float(sys.argv[7])
ok = ours / curl >= 0.9
print(f"deliveries (nginx's clock): vexactl {ours:.0f}/s, curl {curl:.0f}/s; "
      f"ratio vexactl/curl {ours / curl:.2f} (bound >= 0.9)")
for line in open(sys.argv[3]):
    size, poll, find = line.split()
    size, poll, find = int(size), float(poll), float(find)
    bound = f" (bound <= {poll_bound:g})" if size == 20000 else ""
    if size == 20000:
        ok = ok and poll / find <= poll_bound
    print(f"idle poll over {size} delivered results and their containers: CPU "
          f"{poll * 1000:.2f} ms, find "
          f"{find * 1000:.2f} ms; ratio poll/find {poll / find:.3f}{bound}")
one, many, mem_n = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ok = ok and many <= 64 * 1024
print(f"peak memory: {one / 1024:.1f} MB with 1 result, {many / 1024:.1f} MB with {mem_n} "
      f"(bound <= 64 MB)")
sys.exit(0 if ok else 1)
PY
