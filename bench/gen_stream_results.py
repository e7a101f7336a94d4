#!/usr/bin/env python3
"""Writes N Allure result files (deterministic, each with its own uuid, shaped like the mocha
sample's results) into DIR, and with --bodies also the request body vexactl sends for each one
into BODIES-DIR, for the curl baseline of bench/stream.sh. With --sizes LOW-HIGH each result is
padded with a description to a size spread evenly between LOW and HIGH bytes.

usage: gen_stream_results.py DIR N [--sizes LOW-HIGH] [--bodies BODIES-DIR --run RUN
                                    --token TOKEN --system SYS]
"""
import argparse
import json
import os


def result(i):
    uuid = "00000000-0000-4000-8000-%012d" % i
    return uuid, {
        "uuid": uuid,
        "name": "case %d adds up the prices" % i,
        "historyId": "%032x" % (i * 7919),
        "status": "passed" if i % 10 else "failed",
        "statusDetails": {},
        "stage": "finished",
        "steps": [{"name": "compute the total", "status": "passed", "stage": "finished",
                   "steps": [], "attachments": [], "parameters": [],
                   "start": 1700000000000 + i, "stop": 1700000000010 + i}],
        "attachments": [],
        "parameters": [],
        "labels": [{"name": "framework", "value": "mocha"}, {"name": "suite", "value": "cart"}],
        "links": [],
        "start": 1700000000000 + i,
        "stop": 1700000000020 + i,
        "fullName": "cart-sample:test/cart.spec.js: cart > case %d" % i,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("n", type=int)
    ap.add_argument("--bodies")
    ap.add_argument("--run", default="bench")
    ap.add_argument("--token", default="bench-token-0000")
    ap.add_argument("--system", default="")
    ap.add_argument("--sizes")
    a = ap.parse_args()
    low = high = 0
    if a.sizes:
        low, high = (int(x) for x in a.sizes.split("-"))
    os.makedirs(a.dir, exist_ok=True)
    if a.bodies:
        os.makedirs(a.bodies, exist_ok=True)
    for i in range(a.n):
        uuid, r = result(i)
        text = json.dumps(r, separators=(",", ":"))
        if high > 0:
            want = low + (i * 7919) % (high - low + 1)
            words = "the total is the sum of the line prices "
            pad = max(0, want - len(text) - len(',"description":""'))
            r["description"] = (words * (pad // len(words) + 1))[:pad]
            text = json.dumps(r, separators=(",", ":"))
        with open(os.path.join(a.dir, uuid + "-result.json"), "w") as f:
            f.write(text)
        if a.bodies:
            # The body as vexactl writes it: sorted keys, the result embedded as it is.
            body = ('{"data":%s,"isNewRun":false,"pipelineId":"","runId":%s,"schemaVersion":2,'
                    '"system":%s,"token":%s}') % (text, json.dumps(a.run), json.dumps(a.system),
                                                  json.dumps(a.token))
            with open(os.path.join(a.bodies, "%06d.json" % i), "w") as f:
                f.write(body)


if __name__ == "__main__":
    main()
