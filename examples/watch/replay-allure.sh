#!/bin/sh
# A stand-in for a running test suite: writes the Allure results that the mocha sample
# (mocha-cart/, see its record.sh) produced into RESULTS-DIR (default: allure-results), in the
# order the adapter wrote them and the way it writes each file: into a temporary file first,
# then renamed to its final name. Attachments therefore appear before the result that names
# them, and containers after their results. Each test takes PAUSE seconds (default: 4) before
# its result file is written and a line printed, as a test runner does; the other files follow
# at once, as the adapter writes them, and the runner's own wrap-up takes PAUSE seconds more.
# With the default pause the suite runs 24 s, and the containers of the first tests' fixtures
# are written 8 s after the first result: `vexactl watch`, which holds each finished result for
# 10 s by default (--fixture-wait) so that its fixtures can follow, then streams the first
# results with their fixtures while the suite still runs.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
sample="$here/mocha-cart"
out="${1:-allure-results}"
pause="${2:-4}"
mkdir -p "$out"
n=0
echo "running $(grep -c -- '-result.json$' "$sample/write-order.txt") tests"
while IFS= read -r name; do
  n=$((n + 1))
  tmp="$out/.allure-write-$n.tmp"
  case "$name" in *-result.json) sleep "$pause" ;; esac
  cp "$sample/allure-results/$name" "$tmp"
  mv "$tmp" "$out/$name"
  case "$name" in
    *-result.json)
      test="$(sed -n 's/^{"uuid":"[^"]*","name":"\([^"]*\)".*/\1/p' "$out/$name")"
      echo "  passed: $test"
      ;;
  esac
done <"$sample/write-order.txt"
sleep "$pause"
echo "all tests passed"
