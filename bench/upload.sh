#!/usr/bin/env bash
# Upload benchmark, side by side in one hyperfine run:
#   1. building the archive of a ~40 MB Allure results directory (thousands of small files and
#      a few MB-sized attachments) and sending it with `vexactl upload` to a loopback nginx
#      that gives the local stand-in's answer (one upload to the stand-in checks the archive
#      first), against `zip -q -r -6` of the same directory (which only writes the archive);
#   2. peak memory of `vexactl upload` on a payload near the 50,000,000-byte limit, against the
#      budget of 1.3 x the archive size + 20 MB.
# The data sets come from bench/gen_results.py (deterministic) and live in bench/data/.
# BEFORE=DIR adds the vexactl of another build directory to the same run, for before/after
# figures. Prints both figures as ratios (the time also as CPU time); exits non-zero when
# either is over its bound.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build}"
runs="${RUNS:-10}"

if [ ! -x "$build/vexactl" ] || [ ! -x "$build/vexa-local" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexactl vexa-local
fi

data="bench/data"
mkdir -p "$data" bench/out
[ -d "$data/results" ] || python3 bench/gen_results.py "$data/results"
[ -d "$data/near-limit" ] || python3 bench/gen_results.py "$data/near-limit" --near-limit

work="$(mktemp -d "${TMPDIR:-/tmp}/vexactl-bench.XXXXXX")"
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

start_stand_in "$build/vexa-local" "$work" || { cat "$work/vexa-local.log" >&2; exit 1; }
base="http://127.0.0.1:$stand_in_port"

export HOME="$work" VEXA_API_BASE="$base" VEXA_TOKEN="bench-token-0000" VEXA_SPACE_ID="1"
vexactl="$root/$build/vexactl"
results="$root/$data/results"
echo "data: $(du -sb "$data/results" | cut -f1) bytes in $(find "$data/results" -type f | wc -l) files"

# The stand-in keeps every request it receives; clear its log before each run.
clear_log="curl -fsS -X DELETE $base/_local/requests >/dev/null"

# One upload to the stand-in checks the archive: it unpacks it and counts the results. The
# timed runs then send to a loopback nginx that gives the stand-in's answer and drops the
# body, so the time is the client's own rather than the stand-in's unpacking and parsing
# (ANSWER=local times against the stand-in instead).
"$vexactl" upload "$results" --type allure >"$work/out-local.txt"
if [ "${ANSWER:-nginx}" = nginx ]; then
  answer="$(curl -fsS "$base/_local/state" | python3 -c '
import json, sys
r = json.load(sys.stdin)["reports"][-1]
print(json.dumps({k: r[k] for k in ("runId", "passed", "failed", "skipped")}))')"
  start_nginx "$work/nginx" "$answer"
  VEXA_API_BASE="$nginx_base" "$vexactl" upload "$results" --type allure >"$work/out-nginx.txt"
  if ! cmp -s "$work/out-local.txt" "$work/out-nginx.txt"; then
    echo "upload: the run against nginx printed other output than against the stand-in" >&2
    exit 1
  fi
  clear_log=true
  export VEXA_API_BASE="$nginx_base"
fi
commands=(-n "vexactl upload" "$vexactl upload $results --type allure"
  -n "zip -q -r -6" "cd $results && zip -q -r -6 $work/out.zip .")
if [ -n "${BEFORE:-}" ]; then
  commands+=(-n "before upload" "$(cd "$BEFORE" && pwd)/vexactl upload $results --type allure")
fi
hyperfine --warmup 1 --runs "$runs" --export-json bench/out/upload.json \
  --prepare "$clear_log; rm -f $work/out.zip" "${commands[@]}"

status=0
python3 - bench/out/upload.json <<'PY' || status=1
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, zipped = r["vexactl upload"]["mean"], r["zip -q -r -6"]["mean"]
cpu = lambda x: x["user"] + x["system"]
print("archive build + upload / zip -6: %.3f s / %.3f s = ratio %.2f (bound 1.0)" % (ours, zipped, ours / zipped))
for name in ("vexactl upload", "before upload"):
    if name in r:
        print("%s / zip -6: mean %.3f, cpu %.3f" % (name, r[name]["mean"] / zipped, cpu(r[name]) / cpu(r["zip -q -r -6"])))
sys.exit(0 if ours <= zipped else 1)
PY

# Peak memory near the limit, sent to the stand-in, which reports the archive's size.
export VEXA_API_BASE="$base"
/usr/bin/time -v "$vexactl" upload "$root/$data/near-limit" --type allure 2>"$work/time.txt" >/dev/null
rss_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
archive=$(curl -fsS "$base/_local/state" | python3 -c \
  'import json,sys; print(json.load(sys.stdin)["reports"][-1]["archiveBytes"])')
python3 - "$rss_kb" "$archive" <<'PY' || status=1
import sys
rss = int(sys.argv[1]) * 1024
archive = int(sys.argv[2])
budget = 1.3 * archive + 20e6
print("peak memory near the limit: %.1f MB for a %.1f MB archive; budget 1.3 x archive + 20 MB = %.1f MB; ratio %.2f (bound 1.0)"
      % (rss / 1e6, archive / 1e6, budget / 1e6, rss / budget))
sys.exit(0 if rss <= budget else 1)
PY
exit "$status"
