#!/bin/sh
# Re-records the sample: installs mocha and its Allure adapter from the npm registry into a
# temporary copy of this directory, runs the suite once, and stores what the adapter wrote
# (allure-results/) together with the order in which it wrote the files (write-order.txt,
# oldest first, from the files' modification times). node_modules never lands here.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R "$here/package.json" "$here/test" "$work/"
[ -f "$here/package-lock.json" ] && cp "$here/package-lock.json" "$work/"
cd "$work"
npm install --no-audit --no-fund --silent
npm test
rm -rf "$here/allure-results"
cp -p -R allure-results "$here/allure-results"
cp package-lock.json "$here/package-lock.json"
cd allure-results
stat -c '%.9Y %n' -- * | sort -n | cut -d' ' -f2 >"$here/write-order.txt"
echo "recorded $(grep -c -- '-result.json$' "$here/write-order.txt") results into $here/allure-results"
