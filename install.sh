#!/bin/sh
# Installs vexactl from a published release: picks the archive for this platform, downloads it
# with curl or wget, checks it against the release's SHA256SUMS (and the signature of
# SHA256SUMS, when gpgv and the release key are at hand), and puts the program into a bin
# directory. Plain POSIX sh: runs with dash, busybox sh and Git Bash on Windows.
#
#   sh install.sh --version 0.1.0 --download-url https://host/path/to/release
#   curl -fsSL https://host/path/to/release/install.sh | sh -s -- --dir ./bin
#
# Options:
#   --version VERSION       the release to install (default: the release this script came with)
#   --download-url URL      where the release's files are published (default: the release's own)
#   --dir DIR               where the program goes (default: /usr/local/bin as root, else
#                           ~/.local/bin)
#   --platform PLATFORM     linux-x86_64, linux-arm64 or windows-x86_64 (default: this machine's)
#   --require-signature     refuse to install unless the signature of SHA256SUMS is checked
#   --quiet                 print only the installed program's path
# Environment: VEXACTL_VERSION, VEXACTL_DOWNLOAD_URL, VEXACTL_INSTALL_DIR stand in for the
# options. Exit status 0 installed, 1 refused or failed, 2 a usage error.
set -eu

# The release's defaults. scripts/release writes the release's version and, given
# --download-url, the address it is published under into the copy it puts beside the release;
# this file in the repository has none, so that an address has to be named.
default_version=''
default_url=''

# The release's public key, which scripts/release writes into its copy of this script. Empty
# here: the key file beside this script (release-key.asc) is used when there is one.
release_key() {
  cat <<'RELEASE_KEY'
RELEASE_KEY
}

me="vexactl-install"
say() { [ -n "$quiet" ] || printf '%s: %s\n' "$me" "$*"; }
fail() { printf '%s: %s\n' "$me" "$*" >&2; exit 1; }
usage() { printf '%s: %s\n(see the comment at the top of this script for its options)\n' "$me" "$*" >&2; exit 2; }

version="${VEXACTL_VERSION:-$default_version}"
url="${VEXACTL_DOWNLOAD_URL:-$default_url}"
dir="${VEXACTL_INSTALL_DIR:-}"
platform=""
require_signature=""
quiet=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version|--download-url|--dir|--platform)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case "$1" in
        --version) version="$2" ;;
        --download-url) url="$2" ;;
        --dir) dir="$2" ;;
        --platform) platform="$2" ;;
      esac
      shift 2 ;;
    --version=*) version="${1#*=}"; shift ;;
    --download-url=*) url="${1#*=}"; shift ;;
    --dir=*) dir="${1#*=}"; shift ;;
    --platform=*) platform="${1#*=}"; shift ;;
    --require-signature) require_signature=1; shift ;;
    --quiet) quiet=1; shift ;;
    -h|--help) sed -n '2,/^# Environment/p' "$0" 2>/dev/null | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage "unknown option $1" ;;
  esac
done
[ -n "$version" ] || usage "no version to install: pass --version"
[ -n "$url" ] || usage "no address to download from: pass --download-url (where the release is published)"
url="${url%/}"

# --- The platform ---
host_platform() {
  os="$(uname -s 2>/dev/null || echo unknown)"
  arch="$(uname -m 2>/dev/null || echo unknown)"
  case "$os" in
    Linux) os=linux ;;
    MINGW*|MSYS*|CYGWIN*|Windows_NT) os=windows ;;
  esac
  case "$arch" in
    x86_64|amd64|x64) arch=x86_64 ;;
    aarch64|arm64) arch=arm64 ;;
  esac
  echo "$os-$arch"
}
host="$(host_platform)"
[ -n "$platform" ] || platform="$host"
case "$platform" in
  linux-x86_64|linux-arm64) archive="vexactl-$version-$platform.tar.gz"; exe=vexactl ;;
  windows-x86_64) archive="vexactl-$version-$platform.zip"; exe=vexactl.exe ;;
  *) fail "no vexactl release is built for this platform ($platform, from uname: $(uname -s 2>/dev/null) $(uname -m 2>/dev/null)); releases exist for linux-x86_64, linux-arm64 and windows-x86_64" ;;
esac

if [ -z "$dir" ]; then
  if [ "$platform" != windows-x86_64 ] && [ "$(id -u 2>/dev/null || echo 1)" = 0 ]; then
    dir=/usr/local/bin
  else
    [ -n "${HOME:-}" ] || fail "HOME is not set: pass --dir"
    dir="$HOME/.local/bin"
  fi
fi

# --- Downloads ---
# fetch URL FILE: the file at URL into FILE, through curl or wget, whichever this machine has.
if command -v curl >/dev/null 2>&1; then
  fetch() { curl -fsSL --retry 2 --connect-timeout 20 --max-time 600 -o "$2" "$1"; }
elif command -v wget >/dev/null 2>&1; then
  # BusyBox's wget (Debian 12's 1.35 among others) crashes on -T; its own time limit applies.
  if wget --help 2>&1 | grep -q BusyBox; then
    fetch() { wget -q -O "$2" "$1"; }
  else
    fetch() { wget -q -T 60 -O "$2" "$1"; }
  fi
else
  fail "neither curl nor wget is installed: install one of them"
fi

tmp="$(mktemp -d 2>/dev/null || mktemp -d -t vexactl-install.XXXXXX)" || fail "cannot make a temporary directory"
partial=""
cleanup() {
  rm -rf "$tmp"
  [ -z "$partial" ] || rm -f "$partial"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

get() {
  fetch "$url/$1" "$tmp/$1" || fail "could not download $url/$1 (is the address right, and is release $version published there?)"
}
say "downloading $archive from $url"
get SHA256SUMS

# --- The signature of SHA256SUMS ---
key=""
release_key | tr -d '\r' >"$tmp/release-key.asc"
if grep -q 'BEGIN PGP PUBLIC KEY BLOCK' "$tmp/release-key.asc"; then
  key="$tmp/release-key.asc"
else
  case "$0" in
    */*) beside="${0%/*}/release-key.asc" ;;
    *) beside="./release-key.asc" ;;
  esac
  # Only a script run from a file has a directory of its own; piped into sh, it has none.
  if [ -f "$0" ] && [ -f "$beside" ] && grep -q 'BEGIN PGP PUBLIC KEY BLOCK' "$beside"; then
    tr -d '\r' <"$beside" >"$tmp/release-key.asc"
    key="$tmp/release-key.asc"
  fi
fi
if [ -n "$key" ] && command -v gpgv >/dev/null 2>&1; then
  get SHA256SUMS.asc
  # gpgv reads binary keyrings only: the armour's header, checksum line and footer go, and the
  # base64 in between is the key.
  sed -e '1,/^$/d' -e '/^=/d' -e '/^-----END/d' "$key" | base64 -d >"$tmp/release-key.gpg" 2>/dev/null ||
    fail "the release key is damaged"
  # With --keyring named, gpgv reads that keyring alone, not the user's trusted keys.
  if ! gpgv --keyring "$tmp/release-key.gpg" "$tmp/SHA256SUMS.asc" "$tmp/SHA256SUMS" >"$tmp/gpgv.log" 2>&1; then
    sed 's/^/  /' "$tmp/gpgv.log" >&2
    fail "the signature of SHA256SUMS does not verify with the release key: refusing to install (nothing was installed)"
  fi
  say "SHA256SUMS is signed by the release key"
elif [ -n "$require_signature" ]; then
  if [ -z "$key" ]; then
    fail "--require-signature: this script has no release key to check SHA256SUMS with"
  fi
  fail "--require-signature: gpgv is not installed, so the signature of SHA256SUMS cannot be checked"
elif [ -n "$key" ]; then
  say "gpgv is not installed: the signature of SHA256SUMS is not checked (--require-signature insists on it)"
fi

# --- The archive's sum ---
# The file is read from standard input: a name with a backslash would change the output's form.
sha256() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum <"$1" | cut -d ' ' -f 1
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256 <"$1" | cut -d ' ' -f 1
  elif command -v openssl >/dev/null 2>&1; then
    openssl dgst -sha256 -r <"$1" | cut -d ' ' -f 1
  else
    fail "no SHA-256 tool (sha256sum, shasum or openssl) to check the download with"
  fi
}
# A line of SHA256SUMS is the sum, a space, a space or "*", and the file's name.
expected="$(tr -d '\r' <"$tmp/SHA256SUMS" | awk -v f="$archive" '{n = $2; sub(/^\*/, "", n)} n == f {print $1; exit}')"
[ -n "$expected" ] || fail "SHA256SUMS lists no $archive: release $version has no build for $platform there (nothing was installed)"
get "$archive"
actual="$(sha256 "$tmp/$archive")"
[ "$actual" = "$expected" ] ||
  fail "$archive does not match SHA256SUMS (expected $expected, got $actual): refusing to install (nothing was installed)"
say "$archive matches SHA256SUMS"

# --- Unpacking and installing ---
mkdir "$tmp/unpacked"
case "$archive" in
  *.tar.gz)
    gzip -dc "$tmp/$archive" | (cd "$tmp/unpacked" && tar -xf -) || fail "could not unpack $archive"
    program="$tmp/unpacked/vexactl-$version-$platform/$exe" ;;
  *.zip)
    if command -v unzip >/dev/null 2>&1; then
      unzip -q "$tmp/$archive" -d "$tmp/unpacked" || fail "could not unpack $archive"
    elif command -v tar >/dev/null 2>&1 && tar -xf "$tmp/$archive" -C "$tmp/unpacked" 2>/dev/null; then
      : # Windows' own tar reads ZIP archives
    elif command -v powershell.exe >/dev/null 2>&1; then
      powershell.exe -NoProfile -Command "Expand-Archive -LiteralPath '$tmp/$archive' -DestinationPath '$tmp/unpacked'" ||
        fail "could not unpack $archive"
    else
      fail "no tool to unpack $archive with (unzip, tar or PowerShell)"
    fi
    program="$tmp/unpacked/$exe" ;;
esac
[ -f "$program" ] || fail "$archive holds no $exe"

mkdir -p "$dir" || fail "cannot make $dir"
target="$dir/$exe"
# The program is copied beside its place and renamed into it, so that a failure part-way leaves
# the old program (or none) and never half a file.
partial="$dir/.$exe.$$.partial"
cp "$program" "$partial" || fail "cannot write into $dir"
chmod 0755 "$partial"
mv -f "$partial" "$target" || fail "cannot install $target"
partial=""

if [ "$platform" = "$host" ]; then
  line="$("$target" version 2>&1)" || fail "the installed $target does not run: $line"
  say "installed $line at $target"
else
  say "installed vexactl $version for $platform at $target (not run: this machine is $host)"
fi
[ -z "$quiet" ] || printf '%s\n' "$target"
case ":${PATH:-}:" in
  *":$dir:"*) ;;
  *) say "$dir is not on PATH: add it, or run $target" ;;
esac
