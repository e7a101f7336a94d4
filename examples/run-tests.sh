#!/bin/sh
# A stand-in for a project's test command: prints what it runs and writes a JUnit report into
# the directory given as its first argument (default: test-results), then passes.
set -eu
out="${1:-test-results}"
mkdir -p "$out"
echo "running 3 tests"
cat > "$out/TEST-sample.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="sample" tests="3" failures="0">
  <testcase name="parses input" classname="sample"/>
  <testcase name="formats output" classname="sample"/>
  <testcase name="handles empty input" classname="sample"/>
</testsuite>
XML
echo "all 3 tests passed"
