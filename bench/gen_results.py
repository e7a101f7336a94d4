#!/usr/bin/env python3
"""Writes a deterministic Allure results directory for the upload benchmark.

  gen_results.py DIR [--near-limit]

The default set is about 40 MB: thousands of small result, container and attachment files
plus a few attachments of several MB (text logs that compress well, screenshots that do not).
--near-limit writes a set whose archive comes close to the 50,000,000-byte upload limit:
mostly incompressible attachments, so the archive is about as large as the input.
The same arguments always produce the same bytes.
"""
import json
import os
import random
import sys

STATUSES = ["passed"] * 8 + ["failed", "broken"]
WORDS = ("checkout cart payment login profile search order invoice refund shipping "
         "catalog coupon wishlist review address session token export import report").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def result(rng, i):
    uuid = "%08x-0000-4000-8000-%012x" % (i, rng.getrandbits(48))
    steps = [{"name": "step %d: %s" % (k, sentence(rng, 6)), "status": "passed",
              "start": 1700000000000 + k, "stop": 1700000000100 + k} for k in range(rng.randint(3, 12))]
    return uuid, {
        "uuid": uuid,
        "historyId": "%032x" % rng.getrandbits(128),
        "fullName": "com.example.%s.%sTest.test%d" % (rng.choice(WORDS), rng.choice(WORDS).title(), i),
        "name": "test %d %s" % (i, sentence(rng, 4)),
        "status": rng.choice(STATUSES),
        "stage": "finished",
        "description": sentence(rng, 40),
        "start": 1700000000000 + i,
        "stop": 1700000000500 + i,
        "labels": [{"name": "suite", "value": rng.choice(WORDS)},
                   {"name": "host", "value": "ci-runner-%d" % rng.randint(1, 9)}],
        "steps": steps,
        "attachments": [{"name": "log", "source": "%s-attachment.txt" % uuid, "type": "text/plain"}],
    }


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    near_limit = "--near-limit" in sys.argv[2:]
    rng = random.Random(20240601 if not near_limit else 50000000)
    small = 2000 if near_limit else 6000
    for i in range(small):
        uuid, res = result(rng, i)
        write(os.path.join(out, "%s-result.json" % uuid), json.dumps(res, indent=1))
        if i % 3 == 0:
            write(os.path.join(out, "%s-container.json" % uuid),
                  json.dumps({"uuid": uuid, "children": [uuid], "befores": [], "afters": []}))
        if not near_limit or i % 4 == 0:
            write(os.path.join(out, "%s-attachment.txt" % uuid), sentence(rng, 240) + "\n")
    if near_limit:
        # 20 screenshots of about 2.1 MB: random bytes, which no compressor shrinks.
        for k in range(20):
            write(os.path.join(out, "screens", "shot-%02d.png" % k), rng.randbytes(2150000))
    else:
        for k in range(3):
            lines = ["%06d %s" % (n, sentence(rng, 12)) for n in range(40000)]
            write(os.path.join(out, "logs", "run-%d.log" % k), "\n".join(lines) + "\n")
        for k in range(3):
            write(os.path.join(out, "screens", "shot-%d.png" % k), rng.randbytes(2000000))
    write(os.path.join(out, "environment.properties"), "os=linux\nbrowser=none\n")


if __name__ == "__main__":
    main()
