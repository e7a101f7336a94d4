# Sourced by scripts/windows and scripts/portable: builds libraries from Debian's own source
# packages, once per version. The caller sets `deps` (the cache directory), `sudo`, `apt_get`
# (scripts/lib/apt.sh) and a `log` function, and defines build_NAME functions that dep calls with the unpacked source and a work
# directory.

# `apt-get source` needs deb-src entries; they mirror the binary entries of the same archive.
add_source_entries() {
  local list=/etc/apt/sources.list.d/vexactl-deb-src.sources
  if [ -f "$list" ] || apt-get source --print-uris -qq zlib >/dev/null 2>&1; then return; fi
  local main security
  main="$(grep -hoE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1 || true)"
  security="$(grep -hoE 'https?://[^ ]+/debian-security/?$' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1 || true)"
  main="${main:-http://deb.debian.org/debian}"
  security="${security:-http://deb.debian.org/debian-security}"
  log "adding deb-src entries for $main"
  $sudo tee "$list" >/dev/null <<SOURCES
Types: deb-src
URIs: $main
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_get update -qq
}

# The version apt would fetch for source spec $1 (a package, or package/release), read from
# the name of its .dsc file.
source_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ {print $2; exit}' |
    sed -E 's/^[^_]+_(.*)\.dsc$/\1/'
}

# Unpacks source spec $1 (with Debian's patches) into $2 and prints the source directory.
fetch_source() {
  local spec="$1" dir="$2"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$spec" >/dev/null 2>&1) || return 1
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# Builds source package $1 with build_$2 unless the stamp of its version exists. The newest
# version (which may be a security update) is preferred; where that archive cannot be
# reached, the release's own version is used.
dep() {
  local pkg="$1" fn="$2" spec version dir src start
  for spec in "$pkg" "$pkg/bookworm"; do
    version="$(source_version "$spec")"
    if [ -n "$version" ] && [ -f "$deps/$pkg-$version/stamp" ]; then return; fi
  done
  start=$SECONDS
  for spec in "$pkg" "$pkg/bookworm"; do
    version="$(source_version "$spec")"
    [ -n "$version" ] || continue
    dir="$deps/$pkg-$version"
    if src="$(fetch_source "$spec" "$dir/src")"; then break; fi
    log "could not fetch $spec $version"
    rm -rf "$dir"
    src=""
  done
  [ -n "$src" ] || { log "no source package for $pkg"; exit 1; }
  log "building $pkg $version"
  "build_$fn" "$src" "$dir"
  rm -rf "$dir/src" "$dir/build"
  touch "$dir/stamp"
  log "built $pkg $version in $((SECONDS - start)) s"
}
