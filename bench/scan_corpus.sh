#!/usr/bin/env bash
# Test collection on the real project trees of bench/corpus.md, side by side with ripgrep: for
# each tree and each CPU set, one hyperfine run times `vexactl sync-ids --lang L` (the walk,
# the reading, the recognisers, the request body, the exchange and the diff) and `rg -c` with
# the same declaration pattern, the same files and the same walk, both pinned to the same CPUs
# with taskset and rg with its own thread count. Prints, per tree and CPU set, the ratios
# vexactl / rg of the median wall times and of the CPU times (user + system).
#
#   TREES="java-spring py-sympy"   the trees (default: all eight)
#   CPUS="11-14 13,14"             the CPU sets, one hyperfine run each (default: these two)
#   RUNS=10 WARMUP=2               hyperfine's runs and warm-up runs per command
#   BEFORE=DIR                     adds DIR/vexactl (another build) to the same runs
#   LOCK=FILE                      the whole run holds this flock (default: none)
#   BUILD_DIR=build                the build whose vexactl is timed
#   PROFILE=1                      also records 5 runs per tree with perf on the first CPU
#                                  set and prints their CPU time by stage (stage_profile.py)
#
# The first run of each tree goes to the local stand-in, which checks the request; the timed
# runs get the stand-in's answer from a loopback nginx (bench/nginx.sh), so the figures are the
# client's own. Results go to bench/out/corpus-NAME-CPUS.json and bench/out/corpus.txt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -n "${LOCK:-}" ]; then
  LOCK="" exec flock "$LOCK" "$0" "$@"
fi

build="${BUILD_DIR:-build}"
if [ ! -f "$build/build.ninja" ] && [ ! -x "$build/vexactl" ]; then
  cmake -S . -B "$build" -G Ninja
fi
if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" --target vexactl -j "${JOBS:-$(nproc)}" >/dev/null
fi
service_build="${SERVICE_BUILD_DIR:-build}"
[ -x "$service_build/vexa-local" ] || cmake --build "$service_build" --target vexa-local >/dev/null

# shellcheck source=bench/corpus.sh
. bench/corpus.sh
# shellcheck source=bench/nginx.sh
. bench/nginx.sh
read -r -a trees <<<"${TREES:-$(corpus_names | tr '\n' ' ')}"
read -r -a cpusets <<<"${CPUS:-11-14 13,14}"

# shellcheck source=scripts/lib/stand-in.sh
. scripts/lib/stand-in.sh

work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-corpus.XXXXXX")"
cleanup() {
  stop_stand_in
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

if ! start_stand_in "$service_build/vexa-local" "$work"; then
  echo "scan_corpus: vexa-local did not start" >&2
  cat "$work/vexa-local.log" >&2
  exit 1
fi
local_base="http://127.0.0.1:$stand_in_port"
export HOME="$work" VEXA_TOKEN="bench-token" VEXA_SPACE_ID=1

# The declaration pattern and the files of each language, as the recognisers have them.
declare -A pattern globs
pattern[py]='^\s*(?:async\s+)?def\s+(test\w*)\s*\('
pattern[java]='^\s*(?:public|protected|private|\s)*\s*(?:void|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\)\s*(?:throws[\w\s,.]*)?\{?\s*$'
pattern[cs]='^\s*(?:public|internal|protected|private|\s)*\s*(?:async\s+)?(?:void|Task|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\)'
pattern[php]='^\s*(?:public|protected|private|\s)*\s*function\s+(\w+)\s*\('
pattern[ts]='^\s*(?:test|it)\s*(?:\.\w+)?\s*\(\s*["'"'"'`](.+?)["'"'"'`]'
pattern[go]='^\s*func\s+(Test\w+)\s*\('
globs[py]='*.py'
globs[java]='*.java'
globs[cs]='*.cs'
globs[php]='*.php'
globs[ts]='*.ts *.tsx'
globs[go]='*_test.go'
# rg walks as sync-ids does: every file, hidden and ignored ones included, but not the
# directories sync-ids skips; its \s and \w are the recognisers' ASCII classes.
rg_walk=(--no-unicode --no-ignore --hidden)
for d in .git vendor node_modules .idea .vscode target bin obj dist build __pycache__; do
  rg_walk+=(-g "!$d/")
done

mkdir -p bench/out
summary="bench/out/corpus.txt"
: >"$summary"
for name in "${trees[@]}"; do
  fetch_tree "$name"
  tree="$data/$name"
  lang="${name%%-*}"
  rg_args=("${rg_walk[@]}")
  for g in ${globs[$lang]}; do rg_args+=(-g "$g"); done
  rg_args+=(-c -e "${pattern[$lang]}" "$tree")

  expect_all_without_id "scan_corpus: $name" "$work/out.txt" "$work/err.txt" \
    env VEXA_API_BASE="$local_base" "$build/vexactl" sync-ids --lang "$lang" --dir "$tree"
  collected="$(head -1 "$work/out.txt")"
  declarations="$(rg "${rg_args[@]}" | awk -F: '{n += $NF} END {print n + 0}')"
  answer=$(curl -fsS "$local_base/_local/requests?path=/api/autotests/sync-ids" | python3 -c \
    'import json,sys; print(json.load(sys.stdin)[-1]["body"])' |
    curl -fsS -H 'Content-Type: application/json' -H 'Expect:' --data-binary @- \
      "$local_base/api/autotests/sync-ids")
  curl -fsS -X DELETE "$local_base/_local/requests" >/dev/null
  start_nginx "$work/nginx-$name" "$answer"
  set +e
  VEXA_API_BASE="$nginx_base" "$build/vexactl" sync-ids --lang "$lang" --dir "$tree" \
    >"$work/out-nginx.txt" 2>/dev/null
  status=$?
  set -e
  if [ "$status" -ne 3 ] || ! cmp -s "$work/out.txt" "$work/out-nginx.txt"; then
    echo "scan_corpus: $name: the run against nginx differs from the stand-in run" >&2
    exit 1
  fi
  export VEXA_API_BASE="$nginx_base"
  echo "$name: $collected; rg counts $declarations declaration lines" | tee -a "$summary"

  for cpus in "${cpusets[@]}"; do
    ours=(taskset -c "$cpus" "$build/vexactl" sync-ids --lang "$lang" --dir "$tree")
    theirs=(taskset -c "$cpus" rg "${rg_args[@]}")
    commands=(--command-name ours "$(printf '%q ' "${ours[@]}")"
      --command-name rg "$(printf '%q ' "${theirs[@]}")")
    if [ -n "${BEFORE:-}" ]; then
      before=(taskset -c "$cpus" "$BEFORE/vexactl" sync-ids --lang "$lang" --dir "$tree")
      commands+=(--command-name before "$(printf '%q ' "${before[@]}")")
    fi
    out="bench/out/corpus-$name-${cpus//,/+}.json"
    # sync-ids exits with 3 here (checked above), which hyperfine is told to accept.
    hyperfine --shell=none -i --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" \
      --export-json "$out" "${commands[@]}" >"$work/hyperfine.txt"
    python3 - "$out" "$name" "$cpus" <<'PY' | tee -a "$summary"
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpu = lambda x: x["user"] + x["system"]
line = f"  {sys.argv[2]:14} cpus {sys.argv[3]:6}"
for who in ("ours", "before"):
    if who in r:
        o, g = r[who], r["rg"]
        line += (f" | {who} {o['median'] * 1e3:7.1f} ms cpu {cpu(o) * 1e3:7.1f} ms: "
                 f"wall {o['median'] / g['median']:.2f} cpu {cpu(o) / cpu(g):.2f}")
line += f" | rg {r['rg']['median'] * 1e3:7.1f} ms cpu {cpu(r['rg']) * 1e3:7.1f} ms"
print(line)
PY
  done
  if [ -n "${PROFILE:-}" ]; then
    perf record -q -F 10000 --call-graph dwarf,16384 -o "$work/perf.data" -- \
      bash -c 'for _ in 1 2 3 4 5; do "$@" >/dev/null || :; done' profile \
      taskset -c "${cpusets[0]}" "$build/vexactl" sync-ids --lang "$lang" --dir "$tree" \
      2>"$work/perf.err" || { cat "$work/perf.err" >&2; exit 1; }
    perf script -i "$work/perf.data" --comm vexactl 2>/dev/null |
      python3 bench/stage_profile.py --sync-ids 5 |
      sed "s/^/  /" | tee -a "$summary"
  fi
  stop_nginx
  unset VEXA_API_BASE
done
