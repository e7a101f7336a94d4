#!/usr/bin/env python3
"""Generates a large multi-language source tree for the scan benchmark by replicating
examples/sources with variations: renamed tests, a varying number of tests per file, pinned
ids, CRLF line ends, Go files that do not parse and lines that are not UTF-8. The output is
the same for the same arguments.

usage: gen_scan_tree.py SOURCE_DIR OUT_DIR [FILES]   (FILES defaults to 50000)
"""
import os
import re
import shutil
import sys

# Test declarations to duplicate, per language: the text of one test block is found by these
# start patterns and extends up to the next blank line.
BLOCK_START = {
    ".py": re.compile(r"^(?:    )?(?:async )?def test_\w+"),
    ".go": re.compile(r"^func Test\w+"),
    ".java": re.compile(r"^    @Test$"),
    ".ts": re.compile(r"^  it\("),
    ".js": re.compile(r"^  it\("),
    ".php": re.compile(r"^    #\[Test\]$"),
    ".cs": re.compile(r"^        \[Fact\]$"),
}


ID_LINE = re.compile(r"@vexa\.id|//vexa:|@VexaId|\[VexaId|#\[VexaId")


def variant(text, ext, copy, is_test):
    """The text of `copy`'s version of one example file."""
    lines = text.split("\n")
    if is_test and ext in BLOCK_START:
        # Repeat one test block 0..3 more times with fresh names, before the file's end.
        start = next((i for i, l in enumerate(lines) if BLOCK_START[ext].match(l)), None)
        if start is not None:
            end = start
            while end < len(lines) and lines[end].strip() != "":
                end += 1
            block = [l for l in lines[start:end] if not ID_LINE.search(l)]
            extra = []
            for k in range(copy % 4):
                renamed = [re.sub(r"(test_|Test|it\(\"|it\(')(\w)", r"\1r%d_\2" % k, l, count=1)
                           for l in block]
                renamed = [re.sub(r"void (\w+)\(", r"void \1R%d(" % k, l) for l in renamed]
                renamed = [re.sub(r"function (\w+)\(", r"function \1R%d(" % k, l) for l in renamed]
                renamed = [re.sub(r"public void (\w+)\(", r"public void \1R%d(" % k, l)
                           for l in renamed]
                extra += [""] + renamed
            lines[end:end] = extra
    text = "\n".join(lines)
    # Distinct ids per copy, and some files with all ids removed.
    text = re.sub(r"(VEXA-|vexa:|VexaId\()1(\d\d)", lambda m: "%s%d%s" % (m.group(1), copy, m.group(2)), text)
    if copy % 3 == 1:
        text = re.sub(r"^.*(@vexa\.id|//vexa:|@VexaId|\[VexaId|#\[VexaId).*\n", "", text, flags=re.M)
    if ext == ".go" and is_test and copy % 17 == 5:
        text += "\nfunc broken( {\n"  # does not parse: the line scanner takes over
    if copy % 11 == 3:
        text = "// caf\xe9 \xff\n" + text if ext != ".py" else "# caf\xe9 \xff\n" + text
    if copy % 5 == 2:
        text = text.replace("\n", "\r\n")
    return text


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    want = int(sys.argv[3]) if len(sys.argv) > 3 else 50000
    files = []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            with open(full, encoding="utf-8") as f:
                files.append((os.path.relpath(full, src), f.read()))
    if os.path.exists(out):
        shutil.rmtree(out)
    copies = (want + len(files) - 1) // len(files)
    written = 0
    for copy in range(copies):
        base = os.path.join(out, "pkg%02d" % (copy % 50), "mod%04d" % copy)
        for rel, text in files:
            if written == want:
                break
            stem, ext = os.path.splitext(rel)
            is_test = any(t in rel for t in ("test", "Test"))
            path = os.path.join(base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data = variant(text, ext, copy, is_test).encode("latin-1", "replace") \
                if copy % 11 == 3 else variant(text, ext, copy, is_test).encode("utf-8")
            with open(path, "wb") as f:
                f.write(data)
            written += 1
    print("%d files under %s" % (written, out))


if __name__ == "__main__":
    main()
