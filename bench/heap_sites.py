#!/usr/bin/env python3
"""Reads the stacks heaptrack_print writes with --flamegraph-cost-type peak -F FILE (one line per
stack: frames joined by ";", then the bytes it held at the peak) and prints where the peak heap
went: the bytes by the innermost frame of the program's own code on each stack (its functions
in the vexactl namespace and its file-local ones), largest first.

usage: heap_sites.py STACKS [TOP]
"""
import collections
import sys


def own(frame):
    if frame.startswith("vexactl::"):
        return True
    # File-local functions show without a namespace; the standard library's and the system's
    # own frames are left out.
    return bool(frame) and frame[0].islower() and "::" not in frame and not frame.startswith(
        ("std", "__", "operator", "0x", "malloc", "calloc", "realloc", "_dl", "call_init"))


def main():
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    sites = collections.Counter()
    total = 0
    for line in open(sys.argv[1]):
        stack, _, held = line.rstrip("\n").rpartition(" ")
        if not stack:
            continue
        held = int(held)
        total += held
        site = next((f for f in reversed(stack.split(";")) if own(f)), "(outside the program)")
        sites[site.split(" (")[0][:100]] += held
    print(f"heap at its peak: {total / 1e6:.2f} MB")
    for site, held in sites.most_common(top):
        print(f"{held / 1e6:9.2f} MB  {site}")


if __name__ == "__main__":
    main()
