#!/usr/bin/env bash
# Test collection over a large source tree, side by side in one hyperfine run: `vexactl
# sync-ids` (collection, the request and the diff) against ripgrep
# counting test declarations with the same patterns, with the default threads and on one CPU
# (both pinned with taskset, rg with -j1).
#
# SHAPE picks the tree: "mixed" (default; about 50,000 files generated from examples/sources
# by gen_scan_tree.py, Java and Python counted by rg), or java, python, php, ts, go: a tree
# shaped like a real project of that language (gen_project_tree.py). Trees live under
# bench/data/, results go to bench/out/. BEFORE=DIR adds the vexactl of another build
# directory to the same run, for before/after figures. Prints the ratios of the mean times
# (vexactl / rg) and the peak memory against the request body. The first run goes to the
# local stand-in service, which checks the request; the timed runs get the stand-in's answer
# from a loopback nginx (ANSWER=local times the stand-in itself).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v hyperfine >/dev/null || ! command -v rg >/dev/null; then
  scripts/bootstrap
fi
if [ ! -f "${BUILD_DIR:-build}/build.ninja" ]; then
  cmake -S . -B "${BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "${BUILD_DIR:-build}" --target vexactl vexa-local -j "${JOBS:-$(nproc)}" >/dev/null

shape="${SHAPE:-mixed}"
build="${BUILD_DIR:-build}"
# The tree is regenerated whenever its generator, its input or the requested size changes.
if [ "$shape" = mixed ]; then
  files="${FILES:-50000}"
  tree="bench/data/scan-tree"
  stamp="$({ cat bench/gen_scan_tree.py; find examples/sources -type f | sort | xargs cat; echo "$files"; } |
    sha256sum | cut -d' ' -f1)"
  if [ "$(cat "$tree.stamp" 2>/dev/null)" != "$stamp" ]; then
    python3 bench/gen_scan_tree.py examples/sources "$tree" "$files"
    echo "$stamp" >"$tree.stamp"
  fi
else
  tree="bench/data/tree-$shape"
  stamp="$(sha256sum bench/gen_project_tree.py | cut -d' ' -f1)"
  if [ "$(cat "$tree.stamp" 2>/dev/null)" != "$stamp" ]; then
    python3 bench/gen_project_tree.py "$shape" "$tree"
    echo "$stamp" >"$tree.stamp"
  fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-scan.XXXXXX")"
# shellcheck source=bench/nginx.sh
. bench/nginx.sh
# shellcheck source=scripts/lib/stand-in.sh
. scripts/lib/stand-in.sh
cleanup() {
  stop_stand_in
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

if ! start_stand_in "$build/vexa-local" "$work"; then
  echo "scan: vexa-local did not start" >&2
  cat "$work/vexa-local.log" >&2
  exit 1
fi

export HOME="$work" VEXA_API_BASE="http://127.0.0.1:$stand_in_port" VEXA_TOKEN="bench-token"
export VEXA_SPACE_ID=1 TREE="$tree" VEXACTL="$build/vexactl" BEFORE_VEXACTL="${BEFORE:-}/vexactl"
# The declaration patterns of the recognisers, and the files each language scans.
java='^\s*(?:public|protected|private|\s)*\s*(?:void|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\)\s*(?:throws[\w\s,.]*)?\{?\s*$'
python='^\s*(?:async\s+)?def\s+(test\w*)\s*\('
php='^\s*(?:public|protected|private|\s)*\s*function\s+(\w+)\s*\('
ts='^\s*(?:test|it)\s*(?:\.\w+)?\s*\(\s*["'"'"'`](.+?)["'"'"'`]'
go='^\s*func\s+(Test\w+)\s*\('
case "$shape" in
  mixed) rg_args=(-g '*.java' -e "$java") rg_more=(-g '*.py' -e "$python") ;;
  java) rg_args=(-g '*.java' -e "$java") rg_more=() ;;
  python) rg_args=(-g '*.py' -e "$python") rg_more=() ;;
  php) rg_args=(-g '*.php' -e "$php") rg_more=() ;;
  ts) rg_args=(-g '*.ts' -g '*.tsx' -g '*.js' -g '*.jsx' -g '*.mjs' -e "$ts") rg_more=() ;;
  go) rg_args=(-g '*_test.go' -e "$go") rg_more=() ;;
  *) echo "scan: unknown SHAPE $shape" >&2; exit 2 ;;
esac
# rg walks as sync-ids does: every file, hidden ones and ignored ones included, but not the
# directories sync-ids skips; and its \s and \w are the ASCII classes of the recognisers.
rg_walk=(--no-unicode --no-ignore --hidden)
for d in .git vendor node_modules .idea .vscode target bin obj dist build __pycache__; do
  rg_walk+=(-g "!$d/")
done
# hyperfine runs each command through a shell; the arguments travel as quoted words.
rg_cmd="rg -c $(printf '%q ' "${rg_walk[@]}" "${rg_args[@]}") \"\$TREE\" >/dev/null"
if [ "${#rg_more[@]}" -gt 0 ]; then
  rg_cmd="$rg_cmd && rg -c $(printf '%q ' "${rg_walk[@]}" "${rg_more[@]}") \"\$TREE\" >/dev/null"
fi
rg_one="${rg_cmd//rg -c/taskset -c 0 rg -j1 -c}"

expect_all_without_id scan "$work/out.txt" "$work/err.txt" \
  /usr/bin/time -v "$VEXACTL" sync-ids --dir "$tree"
head -1 "$work/out.txt"
rss_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/err.txt")
body=$(curl -fsS "$VEXA_API_BASE/_local/requests?path=/api/autotests/sync-ids" | python3 -c \
  'import json,sys; print(len(json.load(sys.stdin)[-1]["body"].encode()))')

# The timed runs get their answer from a loopback nginx that returns what the stand-in
# answered, so the figures are the client's own: the stand-in's work on each request body
# (tens of milliseconds for megabytes of JSON) would otherwise count as the client's.
# ANSWER=local times against the stand-in instead.
if [ "${ANSWER:-nginx}" = nginx ]; then
  answer=$(curl -fsS "$VEXA_API_BASE/_local/requests?path=/api/autotests/sync-ids" | python3 -c \
    'import json,sys; print(json.load(sys.stdin)[-1]["body"])' |
    curl -fsS -H 'Content-Type: application/json' -H 'Expect:' --data-binary @- \
      "$VEXA_API_BASE/api/autotests/sync-ids")
  start_nginx "$work/nginx" "$answer"
  # The same output from either service shows the answer stands in for the stand-in's.
  set +e
  VEXA_API_BASE="$nginx_base" "$VEXACTL" sync-ids --dir "$tree" >"$work/out-nginx.txt" 2>/dev/null
  status=$?
  set -e
  if [ "$status" -ne 3 ] || ! cmp -s "$work/out.txt" "$work/out-nginx.txt"; then
    echo "scan: vexactl sync-ids against nginx differs from the stand-in run (status $status)" >&2
    diff "$work/out.txt" "$work/out-nginx.txt" | head >&2 || true
    exit 1
  fi
  export VEXA_API_BASE="$nginx_base"
  prepare=()
else
  # The stand-in keeps every request; forgetting them between runs keeps its memory flat.
  prepare=(--prepare "curl -fsS -X DELETE $VEXA_API_BASE/_local/requests >/dev/null")
fi

ours='"$VEXACTL" sync-ids --dir "$TREE" >/dev/null; test $? -eq 3'
ours_one="taskset -c 0 $ours"
commands=(--command-name "vexactl sync-ids" "$ours" --command-name "rg -c" "$rg_cmd"
  --command-name "vexactl sync-ids, 1 cpu" "$ours_one" --command-name "rg -j1 -c, 1 cpu" "$rg_one")
if [ -n "${BEFORE:-}" ]; then
  before="${ours//\$VEXACTL/\$BEFORE_VEXACTL}"
  commands+=(--command-name "before sync-ids" "$before"
    --command-name "before sync-ids, 1 cpu" "taskset -c 0 $before")
fi

mkdir -p bench/out
hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" \
  "${prepare[@]}" \
  --export-json "bench/out/scan-$shape.json" --export-markdown "bench/out/scan-$shape.md" \
  "${commands[@]}"

python3 - "bench/out/scan-$shape.json" "$shape" "$rss_kb" "$body" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cpu = lambda r: r["user"] + r["system"]
for r in results.values():
    print(f"{r['command']}: mean {r['mean']:.3f} s (±{r['stddev']:.3f}), cpu {cpu(r):.3f} s")
# Load from other work on the machine can fall on one side only; the fastest runs and the
# CPU time (user + system) are steadier then.
pairs = [("vexactl sync-ids", "rg -c"), ("vexactl sync-ids, 1 cpu", "rg -j1 -c, 1 cpu"),
         ("before sync-ids", "rg -c"), ("before sync-ids, 1 cpu", "rg -j1 -c, 1 cpu")]
for a, b in pairs:
    if a in results and b in results:
        x, y = results[a], results[b]
        print(f"ratio {a} / {b}: mean {x['mean'] / y['mean']:.3f}, median "
              f"{x['median'] / y['median']:.3f}, fastest {x['min'] / y['min']:.3f}, "
              f"cpu {cpu(x) / cpu(y):.3f}")
rss, body = int(sys.argv[3]) * 1024, int(sys.argv[4])
budget = 1.5 * body + 20e6
print(f"peak memory ({sys.argv[2]}): {rss / 1e6:.1f} MB for a {body / 1e6:.1f} MB request body; "
      f"budget 1.5 x body + 20 MB = {budget / 1e6:.1f} MB; ratio {rss / budget:.2f}")
PY
