#!/usr/bin/env python3
"""Writes N Allure result files (deterministic, each with its own uuid, shaped like the mocha
sample's results) into DIR, and with --bodies also the request body vexactl sends for each one
into BODIES-DIR, for the curl baseline of bench/stream.sh. With --sizes LOW-HIGH each result is
padded with a description to a size spread evenly between LOW and HIGH bytes.

With --containers M it also writes M fixture container files, as Allure adapters write them
for setup and teardown fixtures: container j wraps --children consecutive results (default 2),
the results of container j starting at j * N / M, with one "befores" and one "afters" fixture,
padded with fixture descriptions to a size spread between the bounds of --container-sizes
(default 2048-4096 bytes). --bodies writes the bodies of results without containers only.

usage: gen_stream_results.py DIR N [--sizes LOW-HIGH] [--bodies BODIES-DIR --run RUN
                                    --token TOKEN --system SYS]
                                   [--containers M [--children K] [--container-sizes LOW-HIGH]]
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


def fixture(name, start, description):
    return {"name": name, "status": "passed", "statusDetails": {}, "stage": "finished",
            "description": description,
            "steps": [{"name": name + " step", "status": "passed", "stage": "finished",
                       "steps": [], "attachments": [], "parameters": [],
                       "start": start, "stop": start + 2}],
            "attachments": [], "parameters": [], "start": start, "stop": start + 5}


def container(j, children, want):
    uuid = "00000000-0000-4000-9000-%012d" % j
    start = 1700000000000 + j * 10
    c = {"uuid": uuid, "name": "cart fixtures %d" % j, "children": children,
         "befores": [fixture("set up the cart", start, "")],
         "afters": [fixture("empty the cart", start + 100, "")],
         "links": [], "start": start, "stop": start + 200}
    text = json.dumps(c, separators=(",", ":"))
    if want > len(text):
        words = "the fixture fills the cart with sample lines "
        pad = want - len(text)
        c["befores"][0]["description"] = (words * (pad // 2 // len(words) + 1))[:pad // 2]
        c["afters"][0]["description"] = (words * (pad // len(words) + 1))[:pad - pad // 2]
        text = json.dumps(c, separators=(",", ":"))
    return uuid, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("n", type=int)
    ap.add_argument("--bodies")
    ap.add_argument("--run", default="bench")
    ap.add_argument("--token", default="bench-token-0000")
    ap.add_argument("--system", default="")
    ap.add_argument("--sizes")
    ap.add_argument("--containers", type=int, default=0)
    ap.add_argument("--children", type=int, default=2)
    ap.add_argument("--container-sizes", default="2048-4096")
    a = ap.parse_args()
    if a.containers and a.bodies:
        ap.error("--bodies writes bodies without containers; leave out --containers")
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
    if a.containers > 0:
        clow, chigh = (int(x) for x in a.container_sizes.split("-"))
        for j in range(a.containers):
            first = j * a.n // a.containers
            children = [result(i)[0] for i in range(first, min(first + a.children, a.n))]
            want = clow + (j * 7919) % (chigh - clow + 1)
            uuid, text = container(j, children, want)
            with open(os.path.join(a.dir, uuid + "-container.json"), "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
