# Sourced by scripts/release and scripts/release-channels: makes, from the program archives in
# dist/, the files each way of installing takes, then SHA256SUMS over every file of the release
# and, given a key, its signature SHA256SUMS.asc:
#   install.sh, action.yml          the install script with the release's version, address and
#                                   public key written in, and the GitHub Action beside it
#   release-key.asc                 the public key SHA256SUMS.asc is signed with (signed only)
#   vexactl-VERSION.tgz             the npm launcher package, and one package per platform
#   vexactl-PLATFORM-VERSION.tgz    (@vexactl/linux-x64, @vexactl/linux-arm64, @vexactl/win32-x64)
#   vexactl-VERSION-py3-none-*.whl  one wheel per platform
# A platform's packages are made exactly when its archive is in dist/.
#
# Options (channels_parse_args):
#   --download-url URL   the address the release will be published under, written into the
#                        install script (without it, the address is asked for at install time)
#   --sign KEYID         signs SHA256SUMS with this key of gpg's keyring
# VEXACTL_SIGNING_KEY, an ASCII-armoured secret key (the way a release pipeline holds its
# secrets), signs with that key, imported into a keyring of its own, when --sign is not given.

channels_url=""
channels_sign=""
channels_parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --download-url) [ $# -ge 2 ] || channels_usage "--download-url needs a URL"; channels_url="$2"; shift 2 ;;
      --download-url=*) channels_url="${1#*=}"; shift ;;
      --sign) [ $# -ge 2 ] || channels_usage "--sign needs a key id"; channels_sign="$2"; shift 2 ;;
      --sign=*) channels_sign="${1#*=}"; shift ;;
      *) channels_usage "unknown option $1" ;;
    esac
  done
  case "$channels_url" in
    ""|http://*|https://*) ;;
    *) channels_usage "--download-url takes an http:// or https:// URL, not $channels_url" ;;
  esac
}
channels_usage() {
  echo "release: $*" >&2
  echo "usage: $(basename "$0") [--download-url URL] [--sign KEYID]" >&2
  exit 2
}

channels_log() { echo "release: $*"; }
channels_fail() { echo "release: $*" >&2; exit 1; }

# The Python that has Debian's wheel builders (a Python of one's own on PATH may lack them).
channels_python="${RELEASE_PYTHON:-/usr/bin/python3}"

# channels_make DIST VERSION: everything above, into DIST.
channels_make() {
  local dist="$1" version="$2" root work
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  work="$(mktemp -d -t vexactl-channels.XXXXXX)"
  # Files made by an earlier run go first, so that a rerun never sums or signs stale ones.
  rm -f "$dist"/install.sh "$dist"/action.yml "$dist"/release-key.asc "$dist"/*.tgz \
    "$dist"/*.whl "$dist"/SHA256SUMS "$dist"/SHA256SUMS.asc
  export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

  channels_signing_key "$work"
  channels_install_script "$root" "$dist" "$version" "$work"
  channels_unpack "$dist" "$version" "$work"
  channels_npm "$root" "$dist" "$version" "$work"
  channels_wheels "$root" "$dist" "$version" "$work"

  (cd "$dist" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | LC_ALL=C sort |
    xargs sha256sum -- >SHA256SUMS)
  if [ -n "$channels_key" ]; then
    gpg --batch --yes --local-user "$channels_key" --armor --detach-sign \
      --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" || channels_fail "gpg could not sign SHA256SUMS"
    gpgv --keyring "$work/release-key.gpg" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" >/dev/null 2>&1 ||
      channels_fail "the signature just made does not verify with the exported public key"
    channels_log "signed SHA256SUMS with $channels_key"
  fi
  [ -z "${channels_gnupghome:-}" ] || { gpgconf --kill all >/dev/null 2>&1 || true; }
  rm -rf "$work"
}

# The key to sign with, and its public half in $1/release-key.asc (armoured) and
# $1/release-key.gpg (binary, for gpgv); channels_key stays empty for an unsigned release.
channels_key=""
channels_signing_key() {
  local work="$1"
  if [ -z "$channels_sign" ] && [ -n "${VEXACTL_SIGNING_KEY:-}" ]; then
    # The secret key only ever lives in this keyring of its own, removed with $work.
    export GNUPGHOME="$work/gnupg"
    channels_gnupghome="$GNUPGHOME"
    mkdir -m 0700 "$GNUPGHOME"
    printf '%s\n' "$VEXACTL_SIGNING_KEY" | gpg --batch --quiet --import 2>"$work/import.log" ||
      { cat "$work/import.log" >&2; channels_fail "VEXACTL_SIGNING_KEY holds no key gpg can import"; }
    channels_sign="$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')"
    [ -n "$channels_sign" ] || channels_fail "VEXACTL_SIGNING_KEY holds no secret key"
  fi
  [ -n "$channels_sign" ] || return 0
  command -v gpg >/dev/null || channels_fail "signing needs gpg (scripts/bootstrap installs it)"
  gpg --batch --list-secret-keys "$channels_sign" >/dev/null 2>&1 ||
    channels_fail "gpg has no secret key $channels_sign"
  gpg --batch --armor --export "$channels_sign" >"$work/release-key.asc"
  gpg --batch --export "$channels_sign" >"$work/release-key.gpg"
  [ -s "$work/release-key.gpg" ] || channels_fail "gpg exported no public key for $channels_sign"
  channels_key="$channels_sign"
}

# The install script with the release's version, address and key written in, the action beside
# it, and the key itself.
channels_install_script() {
  local root="$1" dist="$2" version="$3" work="$4" key=""
  [ -z "$channels_key" ] || key="$work/release-key.asc"
  "$channels_python" - "$root/install.sh" "$dist/install.sh" "$version" "$channels_url" "$key" <<'PY'
import re, sys
source, target, version, url, key = sys.argv[1:]
text = open(source, encoding="utf-8").read()
def stamp(name, value, text):
    if "'" in value:
        sys.exit(f"release: {name} must not hold a quote: {value}")
    line = re.compile(rf"^{name}=''$", re.M)
    if not line.search(text):
        sys.exit(f"release: install.sh has no line {name}=''")
    return line.sub(lambda m: f"{name}='{value}'", text, count=1)
text = stamp("default_version", version, text)
text = stamp("default_url", url, text)
if key:
    body = open(key, encoding="ascii").read()
    if not body.endswith("\n"):
        body += "\n"
    marker = "  cat <<'RELEASE_KEY'\nRELEASE_KEY\n"
    if marker not in text:
        sys.exit("release: install.sh has no empty release key to fill in")
    text = text.replace(marker, "  cat <<'RELEASE_KEY'\n" + body + "RELEASE_KEY\n", 1)
open(target, "w", encoding="utf-8").write(text)
PY
  chmod 0755 "$dist/install.sh"
  sh -n "$dist/install.sh" || channels_fail "the stamped install.sh is not valid sh"
  cp "$root/action.yml" "$dist/action.yml"
  [ -z "$key" ] || cp "$key" "$dist/release-key.asc"
  channels_log "install.sh for $version${channels_url:+ from $channels_url}${key:+, with the release key}"
}

# The platforms of this release: "archive-platform npm-os npm-cpu wheel-tag", for each archive
# in dist/.
channels_platforms() {
  local dist="$1" version="$2"
  [ ! -f "$dist/vexactl-$version-linux-x86_64.tar.gz" ] ||
    echo "linux-x86_64 linux x64 py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64"
  [ ! -f "$dist/vexactl-$version-linux-arm64.tar.gz" ] ||
    echo "linux-arm64 linux arm64 py3-none-manylinux_2_17_aarch64.manylinux2014_aarch64.musllinux_1_1_aarch64"
  [ ! -f "$dist/vexactl-$version-windows-x86_64.zip" ] ||
    echo "windows-x86_64 win32 x64 py3-none-win_amd64"
}

# Each platform's program out of its archive, into $work/programs/PLATFORM/.
channels_unpack() {
  local dist="$1" version="$2" work="$3" platform _
  while read -r platform _; do
    mkdir -p "$work/programs/$platform"
    case "$platform" in
      windows-*) unzip -q "$dist/vexactl-$version-$platform.zip" vexactl.exe -d "$work/programs/$platform" ;;
      *) tar -xzf "$dist/vexactl-$version-$platform.tar.gz" -C "$work/programs/$platform" --strip-components=1 \
           "vexactl-$version-$platform/vexactl" ;;
    esac
  done < <(channels_platforms "$dist" "$version")
}

# write_json FILE PYTHON-EXPRESSION: FILE is the JSON of the expression, whose variables are
# the remaining arguments as a list `a`.
channels_json() {
  local file="$1" expr="$2"
  shift 2
  "$channels_python" -c "import json, sys; a = sys.argv[1:]; json.dump($expr, open('$file', 'w'), indent=2); open('$file', 'a').write('\n')" "$@"
}

channels_npm() {
  local root="$1" dist="$2" version="$3" work="$4" platform os cpu _ stage exe name platforms="{}" deps="{}"
  command -v npm >/dev/null || channels_fail "the npm packages need npm (scripts/bootstrap installs it)"
  while read -r platform os cpu _; do
    name="@vexactl/$os-$cpu"
    stage="$work/npm/$os-$cpu"
    mkdir -p "$stage/bin"
    exe=vexactl
    [ "$os" != win32 ] || exe=vexactl.exe
    install -m 0755 "$work/programs/$platform/$exe" "$stage/bin/$exe"
    sed "s/@VERSION@/$version/g" "$root/packaging/npm/README.md" >"$stage/README.md"
    channels_json "$stage/package.json" \
      '{"name": a[1], "version": a[0], "description": "The vexactl program for " + a[2] + "-" + a[3] + "; installed through the vexactl package", "os": [a[2]], "cpu": [a[3]], "files": ["bin/"], "preferUnplugged": True}' \
      "$version" "$name" "$os" "$cpu"
    platforms="$("$channels_python" -c 'import json, sys; d = json.loads(sys.argv[1]); d[sys.argv[2]] = sys.argv[3]; print(json.dumps(d))' "$platforms" "$os-$cpu" "$name")"
    deps="$("$channels_python" -c 'import json, sys; d = json.loads(sys.argv[1]); d[sys.argv[2]] = sys.argv[3]; print(json.dumps(d))' "$deps" "$name" "$version")"
    (cd "$stage" && npm pack --silent --pack-destination "$dist" >/dev/null) || channels_fail "npm pack of $name failed"
  done < <(channels_platforms "$dist" "$version")
  stage="$work/npm/launcher"
  mkdir -p "$stage/bin"
  install -m 0755 "$root/packaging/npm/vexactl.js" "$stage/bin/vexactl.js"
  sed "s/@VERSION@/$version/g" "$root/packaging/npm/README.md" >"$stage/README.md"
  channels_json "$stage/package.json" \
    '{"name": "vexactl", "version": a[0], "description": "Runs tests, uploads reports and queries Vexa Quality Gates from CI", "bin": {"vexactl": "bin/vexactl.js"}, "files": ["bin/"], "engines": {"node": ">=16"}, "optionalDependencies": json.loads(a[1]), "vexactl": {"platforms": json.loads(a[2])}}' \
    "$version" "$deps" "$platforms"
  (cd "$stage" && npm pack --silent --pack-destination "$dist" >/dev/null) || channels_fail "npm pack of vexactl failed"
  channels_log "npm packages: vexactl and $(echo "$deps" | "$channels_python" -c 'import json, sys; print(", ".join(json.load(sys.stdin)))')"
}

channels_wheels() {
  local root="$1" dist="$2" version="$3" work="$4" platform tag _ stage exe
  while read -r platform _ _ tag; do
    stage="$work/wheel/$platform"
    mkdir -p "$stage"
    cp "$root/packaging/python/hatch_build.py" "$stage/"
    sed "s/@VERSION@/$version/g" "$root/packaging/python/pyproject.toml" >"$stage/pyproject.toml"
    sed "s/@VERSION@/$version/g" "$root/packaging/python/README.md" >"$stage/README.md"
    exe=vexactl
    [ "${platform%%-*}" != windows ] || exe=vexactl.exe
    # No isolated environment: the build uses Debian's hatchling as it is, with no downloads.
    VEXACTL_WHEEL_PROGRAM="$work/programs/$platform/$exe" VEXACTL_WHEEL_TAG="$tag" \
      "$channels_python" -m build --wheel --no-isolation --skip-dependency-check --outdir "$dist" "$stage" \
      >"$work/wheel-$platform.log" 2>&1 || { cat "$work/wheel-$platform.log" >&2; channels_fail "the $platform wheel could not be built"; }
  done < <(channels_platforms "$dist" "$version")
  "$channels_python" -m twine check --strict "$dist"/*.whl >"$work/twine.log" 2>&1 ||
    { cat "$work/twine.log" >&2; channels_fail "twine check refused a wheel"; }
  chmod 0644 "$dist"/*.whl
  channels_log "wheels: $(cd "$dist" && echo *.whl)"
}
