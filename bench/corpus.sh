#!/usr/bin/env bash
# Fetches the corpus of real project trees that scan_corpus.sh times sync-ids on: Debian's
# original source tarballs, pinned by version and sha256, unpacked under bench/data/corpus/NAME
# (bench/corpus.md describes each tree). A tree already unpacked from the same tarball is kept.
#
# usage: bench/corpus.sh [NAME...]   (default: every tree)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
data="$root/bench/data/corpus"

# name, pool directory, tarball, sha256
corpus=(
  "java-spring    pool/main/libs/libspring-java         libspring-java_4.3.30.orig.tar.xz                  80b31da14c048f74a0ce0753092228eac751e33fe05bec5f251cdb3a7aed91ca"
  "php-laravel    pool/main/p/php-laravel-framework     php-laravel-framework_8.83.26+dfsg.orig.tar.xz     dae1be708d1aea10f38be5a73cf8e583218a6a849a98797ae147b4975c328c84"
  "py-pytest      pool/main/p/pytest                    pytest_7.2.1.orig.tar.gz                           d45e0952f3727241918b8fd0f376f5ff6b301cc0777c6f9a556935c92d8a7d42"
  "py-sympy       pool/main/s/sympy                     sympy_1.11.1.orig.tar.gz                           46f101a1fea9fc175a40deaefef62446134ed94ec3e26136abb0e6423b0d65d1"
  "py-django      pool/main/p/python-django             python-django_3.2.25.orig.tar.gz                   7ca38a78654aee72378594d63e51636c04b8e28574f5505dff630895b5472777"
  "go-grpc        pool/main/g/golang-google-grpc        golang-google-grpc_1.33.3.orig.tar.xz              2255ad83a5b6bd2b285ea839afd315b2fb810e532569280760ebc91567d3b1e1"
  "ts-typescript  pool/main/n/node-typescript           node-typescript_4.8.4+ds1.orig.tar.xz              f7917171a6132ab74404e9928d25ec3d07c9398fc0e9b5df1000c5c28b26653f"
  "cs-newtonsoft  pool/main/n/newtonsoft-json           newtonsoft-json_6.0.8+dfsg.orig.tar.gz             3b7c77da971bbe1c6fdbb5cbb634d106a86aa30c82647abd9b23d2f31be0c630"
)

# Prints the names of the corpus' trees, one a line.
corpus_names() {
  local row
  for row in "${corpus[@]}"; do
    read -r name _ <<<"$row"
    echo "$name"
  done
}

fetch_tree() {
  local want="$1" row name dir tarball sum
  for row in "${corpus[@]}"; do
    read -r name dir tarball sum <<<"$row"
    [ "$name" = "$want" ] || continue
    local tree="$data/$name"
    if [ "$(cat "$tree.stamp" 2>/dev/null)" = "$sum" ] && [ -d "$tree" ]; then
      return 0
    fi
    mkdir -p "$data/tarballs"
    local file="$data/tarballs/$tarball"
    if ! echo "$sum  $file" | sha256sum -c --status 2>/dev/null; then
      curl -fsSL --retry 3 -o "$file.part" "$mirror/$dir/${tarball//+/%2B}"
      mv "$file.part" "$file"
    fi
    if ! echo "$sum  $file" | sha256sum -c --status; then
      echo "corpus: $tarball does not have the pinned sha256" >&2
      return 1
    fi
    rm -rf "$tree" "$tree.stamp"
    mkdir -p "$tree"
    # Each tarball holds one top directory; the tree is its contents.
    tar -xf "$file" -C "$tree" --strip-components=1
    echo "$sum" >"$tree.stamp"
    return 0
  done
  echo "corpus: no tree named $want" >&2
  return 2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ "$#" -eq 0 ]; then
    mapfile -t names < <(corpus_names)
    set -- "${names[@]}"
  fi
  for n in "$@"; do
    fetch_tree "$n"
    printf '%-14s %7d files %6d MB\n' "$n" "$(find "$data/$n" -type f | wc -l)" \
      "$(du -sm "$data/$n" | cut -f1)"
  done
fi
