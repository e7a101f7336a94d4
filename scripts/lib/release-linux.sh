# Sourced by scripts/release: the Linux parts of the release, for each machine the portable
# program is built for. The caller sets `dist`, `version`, `stage` (a scratch directory) and
# `stamp` (the commit's time, as tar's --mtime takes it).

# limit SECONDS WHAT COMMAND...: the emulator's run is bounded.
source "$(dirname "${BASH_SOURCE[0]}")/limits.sh"

# linux_tarball MACHINE BUILD-DIR STRIP: dist/vexactl-VERSION-linux-MACHINE.tar.gz, one
# directory holding the program of BUILD-DIR (portable), stripped with STRIP, and beside it the
# manual page and the completion scripts under the names their shells look for. Fixed owners
# and times in a fixed order: the same tree gives the same archive.
linux_tarball() {
  local name="vexactl-$version-linux-$1" build="$2" strip_tool="$3"
  mkdir -p "$stage/$name/completion"
  "$strip_tool" -o "$stage/$name/vexactl" "$build/vexactl"
  cp "$build/share/vexactl.1" "$stage/$name/"
  cp "$build/share/vexactl.bash" "$stage/$name/completion/vexactl.bash"
  cp "$build/share/_vexactl" "$stage/$name/completion/_vexactl"
  cp "$build/share/vexactl.fish" "$stage/$name/completion/vexactl.fish"
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" -cf - "$name" |
    gzip -n -9 >"$dist/$name.tar.gz"
}

# The arm64 program (cross-built), its tarball, and the container image of both programs.
release_arm64_and_image() {
  log "building the portable Linux program for arm64"
  PORTABLE_ARCH=arm64 scripts/portable vexactl vexactl_docs
  local arm64
  arm64="$(limited "the arm64 program under qemu-aarch64-static" 60 qemu-aarch64-static \
    build-portable-arm64/vexactl --version | awk '{print $2}')"
  [ "$arm64" = "$version" ] || { echo "release: the arm64 program says $arm64, the x86-64 one $version" >&2; exit 1; }
  linux_tarball arm64 build-portable-arm64 aarch64-linux-gnu-strip
  log "building the container image"
  scripts/image "$dist/vexactl-$version-image.oci.tar"
}
