#!/usr/bin/env python3
"""Reads `perf script` output of a `vexactl watch` run (task-clock samples with call chains) on
standard input and prints where its CPU time went, by stage of a delivery, and the CPU time per
delivery. Each sample goes to the stage of the innermost frame on its stack that belongs to one;
samples with none are "other" (start-up, the idle wait, the allocator outside any stage).

usage: perf script | stage_profile.py DELIVERIES
"""
import re
import sys

# First match from the innermost frame outwards decides; the order only matters for frames
# that name more than one stage, which these patterns avoid.
STAGES = [
    ("HTTP exchange (libcurl, sockets)",
     re.compile(r"curl|Curl_|HttpClient|doJSONRequest|doWithRetry|readResponseBody|"
                r"tcp_|sock_|__sys_send|__sys_recv|ip_|skb|send\b|recv\b|poll\b|__libc_send|"
                r"__libc_recv")),
    ("building the body", re.compile(r"resultBody|requestBody|allureContainerJSON|"
                                      r"buildResultForm|fixtureContainers|MultipartWriter")),
    ("JSON (validating, compacting, reading members)",
     re.compile(r"parseJSON|validJSON|compactRawJSON|nlohmann|rawObjectMembers|rawMember|"
                r"rawParsedMember|rawStringValue|appendSources|sourcesOf|uuidOf|rawJSON")),
    ("reading files and listing directories",
     re.compile(r"readFile|RegularFile|statPath|lstatPath|walkTypes|typedWalker|"
                r"listAllureFiles|getdents|__x64_sys_read|__x64_sys_openat|newfstatat|"
                r"vfs_|ext4_|filemap_")),
    ("scan bookkeeping and progress lines", re.compile(r"vexactl::pass|fmt::|ostream")),
]


def main():
    deliveries = int(sys.argv[1])
    totals = {name: 0 for name, _ in STAGES}
    totals["other"] = 0
    period, frames = 0, []

    def flush():
        if period == 0:
            return
        for frame in frames:
            for name, pattern in STAGES:
                if pattern.search(frame):
                    totals[name] += period
                    return
        totals["other"] += period

    for line in sys.stdin:
        if not line.strip():
            flush()
            period, frames = 0, []
        elif not line[0].isspace():
            m = re.search(r":\s+(\d+)\s+(cpu-clock|task-clock)", line)
            period = int(m.group(1)) if m else 0
        else:
            parts = line.split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else "")
    flush()
    whole = sum(totals.values())
    if whole == 0:
        print("profile: no samples")
        return
    print(f"profile: {whole / 1e6:.0f} ms of CPU in the program, "
          f"{whole / 1e3 / deliveries:.1f} us per delivery")
    for name, ns in sorted(totals.items(), key=lambda kv: -kv[1]):
        print(f"  {100 * ns / whole:5.1f}%  {ns / 1e3 / deliveries:6.1f} us/delivery  {name}")


if __name__ == "__main__":
    main()
