# Sourced by scripts/image and scripts/test-image: buildah, podman and skopeo with a storage of
# their own under STATE (the caller sets it, inside an ignored build directory), so that nothing
# of the machine's own container storage is read or changed. The settings are the ones this
# kind of machine needs: runc (crun refuses some cgroup layouts), the vfs storage driver (no
# overlay mounts), cgroups managed directly, events in a file, and no default resource limits
# (the defaults cannot be set inside some sandboxes). Each command is bounded by a time limit
# that names what hung (the caller sources scripts/lib/limits.sh).

containers_setup() {
  mkdir -p "$STATE/storage" "$STATE/run" "$STATE/tmp"
  cat >"$STATE/containers.conf" <<CONF
[containers]
default_ulimits = []
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
CONF
  export CONTAINERS_CONF="$STATE/containers.conf" TMPDIR="$STATE/tmp"
  storage=(--root "$STATE/storage" --runroot "$STATE/run" --storage-driver vfs)
}

# buildah_/podman_ ARGS...: the command on the private storage, bounded.
buildah_() { limited "buildah $1" "${BUILDAH_TIMEOUT:-300}" buildah "${storage[@]}" "$@"; }
podman_() { limited "podman $1" "${PODMAN_TIMEOUT:-180}" podman "${storage[@]}" "$@"; }

# Removes every container and image of the private storage, then the storage itself.
containers_cleanup() {
  [ -d "$STATE/storage" ] || return 0
  podman "${storage[@]}" rm -a -f >/dev/null 2>&1 || true
  buildah "${storage[@]}" rm -a >/dev/null 2>&1 || true
  podman "${storage[@]}" rmi -a -f >/dev/null 2>&1 || true
  rm -rf "$STATE/storage" "$STATE/run" "$STATE/tmp"
}
