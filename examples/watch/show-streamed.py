#!/usr/bin/env python3
"""Summarises what the local stand-in received from `vexactl watch`: reads the JSON of its
GET /_local/streaming on standard input and prints, per run, each result with its status, how
it was delivered and how often, its fixtures and its attachments.

    curl -fsS http://127.0.0.1:PORT/_local/streaming | python3 show-streamed.py
"""
import json
import sys

for run, rec in json.load(sys.stdin)["runs"].items():
    print("run %s: %d Allure result(s), %d JUnit report(s)"
          % (run, len(rec["results"]), len(rec["junit"])))
    for r in rec["results"]:
        print("  %s [%s] as %s, delivered %dx"
              % (r["name"], r["status"], r["delivery"], rec["deliveries"][r["uuid"]]))
        for c in r["containers"]:
            print("    fixture %s: %d before, %d after" % (c["name"], c["befores"], c["afters"]))
        for a in r["attachments"]:
            print("    attachment %s (%d bytes)" % (a["name"], a["size"]))
