#!/usr/bin/env bash
# Startup time side by side: `vexactl version` against `curl --version`, both measured in one
# hyperfine run (warm-up first, no shell in between), results exported under bench/out/, then
# the ratio of the mean times (vexactl / curl; at most 1.0 means vexactl starts as fast) and the
# ratio of the mean CPU times.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v hyperfine >/dev/null || ! command -v curl >/dev/null; then
  scripts/bootstrap
fi
if [ ! -x "${BUILD_DIR:-build}/vexactl" ]; then
  cmake -S . -B "${BUILD_DIR:-build}" -G Ninja
fi
cmake --build "${BUILD_DIR:-build}" --target vexactl -j "${JOBS:-$(nproc)}" >/dev/null

mkdir -p bench/out
hyperfine --shell=none --warmup "${WARMUP:-20}" --runs "${RUNS:-300}" \
  --export-json bench/out/startup.json --export-markdown bench/out/startup.md \
  --command-name "vexactl version" "${BUILD_DIR:-build}/vexactl version" \
  --command-name "curl --version" "curl --version"

python3 - bench/out/startup.json <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["vexactl version"], results["curl --version"]
ratio = ours["mean"] / theirs["mean"]
print(f"mean: vexactl version {ours['mean'] * 1e3:.2f} ms (±{ours['stddev'] * 1e3:.2f}), "
      f"curl --version {theirs['mean'] * 1e3:.2f} ms (±{theirs['stddev'] * 1e3:.2f})")
print(f"ratio vexactl/curl: {ratio:.3f}")
# hyperfine measures one command after the other, so load from other work on the machine can
# fall on one side only; the fastest runs and the CPU time (user + system) are steadier there.
print(f"ratio of medians: {ours['median'] / theirs['median']:.3f}, "
      f"of fastest runs: {ours['min'] / theirs['min']:.3f}")
cpu = lambda r: r["user"] + r["system"]
print(f"cpu time ratio vexactl/curl: {cpu(ours) / cpu(theirs):.3f}")
PY
