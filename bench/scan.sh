#!/usr/bin/env bash
# Test collection over a large source tree, side by side in one hyperfine run: `vexactl
# sync-ids` (collection, the request to a local stand-in service and the diff) against ripgrep
# counting Java test declarations in *.java plus Python test functions in *.py with the same
# patterns. The tree (about 50,000 files, generated from examples/sources) lives under
# bench/data/; results go to bench/out/. Prints the ratio of the mean times (vexactl / rg).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v hyperfine >/dev/null || ! command -v rg >/dev/null; then
  scripts/bootstrap
fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build --target vexactl vexa-local -j "${JOBS:-$(nproc)}" >/dev/null

# The tree is regenerated whenever the generator, its input or the requested size changes.
files="${FILES:-50000}"
tree="bench/data/scan-tree"
stamp="$({ cat bench/gen_scan_tree.py; find examples/sources -type f | sort | xargs cat; echo "$files"; } |
  sha256sum | cut -d' ' -f1)"
if [ "$(cat "$tree.stamp" 2>/dev/null)" != "$stamp" ]; then
  python3 bench/gen_scan_tree.py examples/sources "$tree" "$files"
  echo "$stamp" >"$tree.stamp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-scan.XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build/vexa-local --port 0 --port-file "$work/port" >"$work/vexa-local.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "scan: vexa-local did not start" >&2
  cat "$work/vexa-local.log" >&2
  exit 1
fi

export HOME="$work" VEXA_API_BASE="http://127.0.0.1:$(cat "$work/port")" VEXA_TOKEN="bench-token"
export VEXA_SPACE_ID=1 TREE="$tree"
# The declaration patterns of the Java and Python recognisers.
export JAVA_PATTERN='^\s*(?:public|protected|private|\s)*\s*(?:void|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\)\s*(?:throws[\w\s,.]*)?\{?\s*$'
export PY_PATTERN='^\s*(?:async\s+)?def\s+(test\w*)\s*\('

# The stand-in knows none of the tests, so the command reports them all as lacking ids and
# exits with 3; any other status is a failed run.
set +e
build/vexactl sync-ids --dir "$tree" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
if [ "$status" -ne 3 ]; then
  echo "scan: vexactl sync-ids exited with $status, expected 3" >&2
  cat "$work/err.txt" >&2
  exit 1
fi
head -1 "$work/out.txt"

mkdir -p bench/out
hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" \
  --export-json bench/out/scan.json --export-markdown bench/out/scan.md \
  --command-name "vexactl sync-ids" \
  'build/vexactl sync-ids --dir "$TREE" >/dev/null; test $? -eq 3' \
  --command-name "rg -c java + py" \
  'rg -c -g "*.java" -e "$JAVA_PATTERN" "$TREE" >/dev/null && rg -c -g "*.py" -e "$PY_PATTERN" "$TREE" >/dev/null' \
  --command-name "rg -c --no-ignore java + py" \
  'rg -c --no-ignore -g "*.java" -e "$JAVA_PATTERN" "$TREE" >/dev/null && rg -c --no-ignore -g "*.py" -e "$PY_PATTERN" "$TREE" >/dev/null'

python3 - bench/out/scan.json <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = results["vexactl sync-ids"]
cpu = lambda r: r["user"] + r["system"]
print(f"vexactl sync-ids: mean {ours['mean']:.3f} s (±{ours['stddev']:.3f}), cpu {cpu(ours):.3f} s")
# rg reads the ignore files of every directory by default; --no-ignore is the leaner baseline.
for name in ("rg -c java + py", "rg -c --no-ignore java + py"):
    theirs = results[name]
    print(f"{name}: mean {theirs['mean']:.3f} s (±{theirs['stddev']:.3f}), cpu {cpu(theirs):.3f} s")
    # Load from other work on the machine can fall on one side only; the fastest runs and the
    # CPU time (user + system) are steadier then.
    print(f"  ratio vexactl/rg: mean {ours['mean'] / theirs['mean']:.3f}, "
          f"median {ours['median'] / theirs['median']:.3f}, fastest {ours['min'] / theirs['min']:.3f}, "
          f"cpu {cpu(ours) / cpu(theirs):.3f}")
PY
