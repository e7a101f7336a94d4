#!/bin/sh
# A stand-in for a running test suite: writes the Allure results that the mocha sample
# (mocha-cart/, see its record.sh) produced, into RESULTS-DIR (default: allure-results), one
# file every PAUSE seconds (default: 0.4), in the order the adapter wrote them and the way it
# writes each file: into a temporary file first, then renamed to its final name. Attachments
# therefore appear before the result that names them, and containers after their results.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
sample="$here/mocha-cart"
out="${1:-allure-results}"
pause="${2:-0.4}"
mkdir -p "$out"
n=0
echo "running $(grep -c -- '-result.json$' "$sample/write-order.txt") tests"
while IFS= read -r name; do
  n=$((n + 1))
  tmp="$out/.allure-write-$n.tmp"
  cp "$sample/allure-results/$name" "$tmp"
  mv "$tmp" "$out/$name"
  sleep "$pause"
done <"$sample/write-order.txt"
echo "all tests passed"
