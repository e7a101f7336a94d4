#!/usr/bin/env python3
"""Reads `perf script` output of a `vexactl watch` run (task-clock samples with call chains) on
standard input and prints where its CPU time went, by stage of a delivery, and the CPU time per
delivery. Each sample goes to the stage of the innermost frame on its stack that belongs to one;
samples with none are "other" (start-up, the idle wait, the allocator outside any stage).
With --sync-ids it splits `vexactl sync-ids` runs by the stages of a collection instead, and
prints the CPU time per run.

usage: perf script | stage_profile.py DELIVERIES
       perf script | stage_profile.py --sync-ids RUNS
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

# The stages of `sync-ids`, matched against user-space frames (kernel frames match none, so a
# system call counts for the code that made it).
SYNC_STAGES = [
    ("exchange (libcurl, sockets)",
     re.compile(r"curl|Curl_|HttpClient|doJSONRequest|doWithRetry|vexactl::exchange|"
                r"prepareInBackground|readResponseBody|__libc_send|__libc_recv|\bpoll\b")),
    ("reading the answer (JSON)",
     re.compile(r"decodeSyncResponse|decodeSyncValue|parseJSON|nlohmann")),
    ("building the request body",
     re.compile(r"syncRequestBody|appendItem|plainJSON|appendQuoted|encodeSyncRequest")),
    ("the listing (diff and output)",
     re.compile(r"printSyncDiff|diffLines|writeSorted|syncOutputFields|finishReport")),
    ("recognisers",
     re.compile(r"collectFromContent|scanLinesSpec|collectRegex|collectGo|LinesHolding|re2::|"
                r"isTestMarker|extractVexaID|scanAboveForID|annotatedAbove|isDecoration|"
                r"gosource|parseGoFile|goDeclarations|GoTokenizer")),
    ("reading files", re.compile(r"FileOpener|RegularFile|readAll|scanFile")),
    ("walk (listing directories, choosing files)",
     re.compile(r"walkTypes|typedWalker|DirWalk|dirWalk|langForFile|skippedDirs|visit")),
    ("gathering records in walk order", re.compile(r"collectTests|deliverDone|ReadBuffers")),
    ("worker pool hand-over", re.compile(r"WorkerPool|runGuarded|pthread_cond|futex")),
    ("start-up and exit", re.compile(r"_dl_|__libc_start|_GLOBAL__sub_I|__libc_setup|"
                                      r"langSpecs|idPatterns|exit|_IO_cleanup")),
]
# For samples whose stack shows no frame of a stage (the unwinder often stops at the system
# call boundary): the system call or library routine at the top tells the stage.
SYNC_FALLBACK = [
    ("reading files", re.compile(r"ksys_read|vfs_read|filemap_read|do_sys_openat2|path_openat|"
                                 r"__x64_sys_close|__fput")),
    ("walk (listing directories, choosing files)",
     re.compile(r"getdents|iterate_dir|vfs_statx|newfstatat")),
    ("recognisers", re.compile(r"pthread_rwlock")),  # the pattern engine's cache lock
    ("exchange (libcurl, sockets)", re.compile(r"tcp_|sock_|__sys_send|__sys_recv|skb")),
    ("memory (allocator, page faults)",
     re.compile(r"exc_page_fault|malloc|_int_free|_int_malloc|unlink_chunk|cfree|\bfree\b|"
                r"__munmap|do_exit|exit_mmap")),
]


def main():
    stages, fallback, unit = STAGES, [], "delivery"
    if sys.argv[1] == "--sync-ids":
        stages, fallback, unit = SYNC_STAGES, SYNC_FALLBACK, "run"
        del sys.argv[1]
    deliveries = int(sys.argv[1])
    totals = {name: 0 for name, _ in stages}
    totals.update({name: 0 for name, _ in fallback})
    totals["other"] = 0
    period, frames = 0, []

    def flush():
        if period == 0:
            return
        for table in (stages, fallback):
            for frame in frames:
                for name, pattern in table:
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
          f"{whole / 1e3 / deliveries:.1f} us per {unit}")
    for name, ns in sorted(totals.items(), key=lambda kv: -kv[1]):
        print(f"  {100 * ns / whole:5.1f}%  {ns / 1e3 / deliveries:8.1f} us/{unit}  {name}")


if __name__ == "__main__":
    main()
