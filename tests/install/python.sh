# Part of scripts/test-install (sourced): the wheels, installed with pip in a venv the way a
# Python suite keeps its tools, run, and uninstalled again.
wheel="$(ls "$dist"/vexactl-"$version"-py3-none-manylinux_*x86_64*.whl)"
unzip -p "$wheel" "vexactl-$version.dist-info/WHEEL" >"$work/WHEEL"
for tag in py3-none-manylinux_2_17_x86_64 py3-none-musllinux_1_1_x86_64; do
  grep -qx "Tag: $tag" "$work/WHEEL" || fail "the wheel has no tag $tag"
done
grep -qx 'Root-Is-Purelib: false' "$work/WHEEL" || fail "the wheel says it is pure Python"

venv="$work/venv"
limit 180 "python3 -m venv" "$python" -m venv "$venv" || fail "python3 -m venv failed"
snapshot() { (cd "$venv" && find . ! -path '*/__pycache__*' | LC_ALL=C sort); }
snapshot >"$work/venv-before"
limit 180 "pip install of the wheel" "$venv/bin/pip" install --no-index --disable-pip-version-check -q "$wheel" ||
  fail "pip install of $(basename "$wheel") failed"
[ -x "$venv/bin/vexactl" ] || fail "pip installed no $venv/bin/vexactl"
out="$(PATH="$venv/bin:$PATH" vexactl version)"
[ "${out#vexactl "$version" (commit }" != "$out" ] || fail "vexactl from the venv printed: $out"
limit 120 "pip uninstall" "$venv/bin/pip" uninstall --disable-pip-version-check -y -q vexactl || fail "pip uninstall failed"
snapshot >"$work/venv-after"
diff "$work/venv-before" "$work/venv-after" >&2 || fail "pip uninstall left the files above behind"
log "ok: wheel: pip install --no-index in a venv, vexactl on its PATH, pip uninstall leaves nothing"

# The other platforms' wheels are not for this machine, and pip knows it from their tags.
for other_wheel in "$dist"/vexactl-"$version"-py3-none-win_amd64.whl "$dist"/vexactl-"$version"-py3-none-*aarch64*.whl; do
  [ -f "$other_wheel" ] || continue
  status=0
  limit 120 "pip install of a foreign wheel" "$venv/bin/pip" install --no-index --disable-pip-version-check -q "$other_wheel" \
    >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] && grep -q 'is not a supported wheel on this platform' "$work/out" ||
    { cat "$work/out" >&2; fail "pip took $(basename "$other_wheel") on this machine"; }
  log "ok: wheel: pip refuses $(basename "$other_wheel") here"
done
