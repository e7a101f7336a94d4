#!/usr/bin/env bash
# Streaming benchmarks, side by side in one run (results in bench/out/stream.txt):
#   1. deliveries per second: N (default 5,000) Allure result files present at the start are
#      streamed by `vexactl watch` (follow-only, --fixture-wait 0) into a loopback nginx that
#      answers 200, against one curl process posting the same request bodies over one
#      kept-alive connection. Also counts the connections each side opened (from nginx's log).
#   2. the cost of one scan over SCAN_N (default 10,000) result files that were all delivered
#      already (Google Benchmark, bench/scan_bench.cpp), against
#      find DIR -name '*-result.json' -printf '%s %T@\n' over the same directory (hyperfine).
# Prints both figures as ratios; exits non-zero when either misses its bound
# (deliveries >= 0.8 x curl, scan <= 1.5 x find).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build-bench}"
n="${N:-5000}"
scan_n="${SCAN_N:-10000}"
runs="${RUNS:-3}"

if ! command -v nginx >/dev/null || ! command -v hyperfine >/dev/null; then scripts/bootstrap; fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXACTL_TESTS=OFF \
    -DVEXACTL_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexactl vexactl_bench >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-stream.XXXXXX")"
# shellcheck source=bench/nginx.sh
. bench/nginx.sh
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback nginx that answers every request with 200 and logs the connection of each.
start_nginx "$work/nginx" '{"accepted":true}'
base="$nginx_base"
port="${base##*:}"
endpoint="$base/api/autotests/allure-report-item"
token="bench-token-0000"

python3 bench/gen_stream_results.py "$work/results" "$n" --bodies "$work/bodies" \
  --run bench --token "$token" --system "127.0.0.1:$port"
{
  sep=""
  for f in "$work"/bodies/*.json; do
    printf '%surl = "%s"\ndata-binary = "@%s"\nheader = "Content-Type: application/json"\n' \
      "$sep" "$endpoint" "$f"
    printf 'header = "User-Agent: vexactl"\noutput = "/dev/null"\n'
    sep=$'next\n'
  done
} >"$work/curl.cfg"

connections() { cut -d' ' -f1 "$work/nginx/access.log" | sort -u | wc -l; }

export HOME="$work" VEXA_API_BASE="$base" VEXA_TOKEN="$token"
best_ours=0 best_curl=0
for i in $(seq 1 "$runs"); do
  : >"$work/nginx/access.log"
  # Follow-only: the first scan sees every file, the second (one second later) delivers them
  # all; the rate is taken between the first and the last delivery line.
  "$build/vexactl" watch --run bench --result "$work/results" --fixture-wait 0 --interval 1 \
    --idle 1 | python3 -c '
import sys, time
first = last = None
count = 0
for line in sys.stdin:
    if line.startswith("vexactl: streamed ") and line.endswith("-result.json\n"):
        now = time.monotonic()
        first = first or now
        last = now
        count += 1
print(count, (count - 1) / (last - first) if count > 1 else 0)
' >"$work/ours.txt"
  read -r delivered ours <"$work/ours.txt"
  ours_conns="$(connections)"
  [ "$delivered" -eq "$n" ] || { echo "stream: delivered $delivered of $n" >&2; exit 1; }

  : >"$work/nginx/access.log"
  start="$(date +%s.%N)"
  curl -sS -K "$work/curl.cfg"
  end="$(date +%s.%N)"
  curl_rate="$(python3 -c "print($n / ($end - $start))")"
  curl_conns="$(connections)"
  printf 'run %d: vexactl %.0f deliveries/s over %d connection(s); curl %.0f requests/s over %d connection(s)\n' \
    "$i" "$ours" "$ours_conns" "$curl_rate" "$curl_conns"
  best_ours="$(python3 -c "print(max($best_ours, $ours))")"
  best_curl="$(python3 -c "print(max($best_curl, $curl_rate))")"
  [ "$ours_conns" -eq 1 ] || { echo "stream: vexactl opened $ours_conns connections" >&2; exit 1; }
done

# Scan cost over already-delivered files.
python3 bench/gen_stream_results.py "$work/scan" "$scan_n"
VEXACTL_BENCH_SCAN_DIR="$work/scan" "$build/vexactl_bench" --benchmark_filter=ScanDelivered \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/scan.json"
hyperfine --warmup 3 --runs 20 --export-json "$work/find.json" -N \
  "find $work/scan -name *-result.json -printf '%s %T@\n'" >/dev/null 2>&1 ||
  hyperfine --warmup 3 --runs 20 --export-json "$work/find.json" \
    "find '$work/scan' -name '*-result.json' -printf '%s %T@\n' >/dev/null" >/dev/null

mkdir -p bench/out
python3 - "$best_ours" "$best_curl" "$work/scan.json" "$work/find.json" <<'PY' | tee bench/out/stream.txt
import json, sys
ours, curl = float(sys.argv[1]), float(sys.argv[2])
bench = json.load(open(sys.argv[3]))["benchmarks"]
median = [b for b in bench if b.get("aggregate_name") == "median"][0]
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[median["time_unit"]]
scan = median["real_time"] * unit
find = json.load(open(sys.argv[4]))["results"][0]["median"]
r1, r2 = ours / curl, scan / find
print(f"deliveries: vexactl {ours:.0f}/s, curl {curl:.0f}/s; ratio vexactl/curl {r1:.2f} (bound >= 0.8)")
print(f"scan of delivered files: one scan {scan * 1000:.2f} ms, find {find * 1000:.2f} ms; "
      f"ratio scan/find {r2:.2f} (bound <= 1.5)")
sys.exit(0 if r1 >= 0.8 and r2 <= 1.5 else 1)
PY
