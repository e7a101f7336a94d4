#!/usr/bin/env bash
# Peak memory of `vexactl watch` (maximum resident set, time(1)) following a results directory
# into a loopback nginx that answers 200 (bench/nginx.sh): one result, N (default 100,000)
# results of 2-7 KB, and the same N results with M (default 20,000) fixture container files
# beside them (gen_stream_results.py --containers). Each watch is follow-only: it delivers
# everything on its second scan, then idles 2 seconds and stops. Prints the peaks, the state
# per result ((N results - 1 result) / N) and per container ((with containers - without) / M),
# and exits non-zero when a peak misses its bound (MAX_MB, default 40, without containers;
# MAX_CONTAINERS_MB, default 64, with them).
#
# VEXACTL=PATH measures that program (e.g. build-portable/vexactl) instead of BUILD_DIR's
# (default build-bench). With HEAPTRACK=1 the run with containers is recorded with heaptrack
# as well and its peak heap is broken down by allocation site (bench/heap_sites.py, into
# bench/out/watch-heap.txt).
# Results go to bench/out/watch-memory.txt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build-bench}"
n="${N:-100000}"
m="${M:-20000}"

if ! command -v nginx >/dev/null; then scripts/bootstrap; fi
vexactl="${VEXACTL:-}"
if [ -z "$vexactl" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXACTL_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexactl >/dev/null
  vexactl="$build/vexactl"
fi

# shellcheck source=bench/nginx.sh
. bench/nginx.sh

nginx_scratch memory '{"accepted":true}'
export HOME="$work" VEXA_API_BASE="$nginx_base" VEXA_TOKEN="bench-token-0000"
watch_args=(watch --run bench --result "$work/mem" --fixture-wait 0 --interval 1 --idle 2)

# "RESULTS CONTAINERS": fills $work/mem with them.
generate() {
  rm -rf "$work/mem"
  python3 bench/gen_stream_results.py "$work/mem" "$1" --sizes 2048-7168 --containers "$2"
}

# The peak resident set in KB of one watch over $work/mem; every result must have gone out.
peak() {
  : >"$work/nginx/access.log"
  /usr/bin/time -f %M -o "$work/rss.txt" "$vexactl" "${watch_args[@]}" >/dev/null
  local sent
  sent="$(grep -c ' 200 ' "$work/nginx/access.log" || true)"
  [ "$sent" -eq "$1" ] || { echo "watch_memory: delivered $sent of $1" >&2; exit 1; }
  cat "$work/rss.txt"
}

generate 1 0
rss_one="$(peak 1)"
generate "$n" 0
rss_many="$(peak "$n")"
generate "$n" "$m"
rss_containers="$(peak "$n")"

mkdir -p bench/out
if [ "${HEAPTRACK:-0}" = 1 ]; then
  : >"$work/nginx/access.log"
  heaptrack -o "$work/heap" "$vexactl" "${watch_args[@]}" >/dev/null 2>"$work/heaptrack.log"
  heaptrack_print --print-peaks 0 --print-allocators 0 --print-temporary 0 --print-leaks 0 \
    --flamegraph-cost-type peak -F "$work/peak-stacks.txt" "$work"/heap.*zst >/dev/null
  python3 bench/heap_sites.py "$work/peak-stacks.txt" | tee bench/out/watch-heap.txt
fi

python3 - "$rss_one" "$rss_many" "$rss_containers" "$n" "$m" "${MAX_MB:-40}" \
  "${MAX_CONTAINERS_MB:-64}" <<'PY' | tee bench/out/watch-memory.txt
import sys
one, many, cont, n, m = (int(x) for x in sys.argv[1:6])
bound, bound_c = float(sys.argv[6]), float(sys.argv[7])
print(f"peak memory: {one / 1024:.1f} MB with 1 result, {many / 1024:.1f} MB with {n} results "
      f"(bound <= {bound:g} MB), {cont / 1024:.1f} MB with {n} results and {m} containers "
      f"(bound <= {bound_c:g} MB)")
print(f"state: {(many - one) * 1024 / n:.0f} bytes per result, "
      f"{(cont - many) * 1024 / m:.0f} bytes per container")
sys.exit(0 if many <= bound * 1024 and cont <= bound_c * 1024 else 1)
PY
