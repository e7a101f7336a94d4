# Part of scripts/test-install (sourced): the npm packages installed from their tarballs, and
# a jest suite with Allure results run through them against the stand-in.

# npm_project DIR: DIR's package.json takes vexactl from dist/ and each platform package from
# its tarball there, as the registry would serve them.
npm_project() {
  "$python" - "$1/package.json" "$dist" "$version" <<'PY'
import glob, json, os, sys
path, dist, version = sys.argv[1:]
project = json.load(open(path)) if os.path.exists(path) else {"name": "scratch", "version": "1.0.0", "private": True}
project.setdefault("devDependencies", {})["vexactl"] = f"file:{dist}/vexactl-{version}.tgz"
launcher = json.load(os.popen(f"tar -xzOf {dist}/vexactl-{version}.tgz package/package.json"))
project["overrides"] = {
    name: f"file:{dist}/{name.replace('@', '').replace('/', '-')}-{version}.tgz"
    for name in launcher["optionalDependencies"]
}
for target in project["overrides"].values():
    assert os.path.exists(target[len("file:"):]), target
json.dump(project, open(path, "w"), indent=2)
PY
}
npm_flags=(--no-audit --no-fund --ignore-scripts --cache "$work/npm-cache")

# --- With no registry at all ---
scratch="$work/npm-scratch"
mkdir -p "$scratch"
npm_project "$scratch"
(cd "$scratch" && limit 180 "npm install of the tarballs" npm install "${npm_flags[@]}" --offline \
  --registry "$unreachable/" >"$work/out" 2>&1) || { cat "$work/out" >&2; fail "npm install of the tarballs failed"; }
installed="$(cd "$scratch/node_modules/@vexactl" && echo *)"
[ "$installed" = linux-x64 ] || fail "npm installed the platform packages '$installed', not linux-x64 alone"
out="$(cd "$scratch" && limit 60 "npx vexactl version" npx --offline vexactl version)" || fail "npx vexactl version failed"
[ "${out#vexactl "$version" (commit }" != "$out" ] || fail "npx vexactl version printed: $out"
log "ok: npm: installed from the tarballs with no registry, linux-x64 alone, npx vexactl version"

# npx_case NAME STATUS PATTERN [VAR=VALUE...] -- ARGS...: npx vexactl ARGS in the scratch project.
npx_case() {
  local name="$1" expected="$2" pattern="$3" status=0
  shift 3
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  (cd "$scratch" && limit 60 "npx vexactl ($name)" env ${vars[@]+"${vars[@]}"} npx --offline vexactl "$@") \
    >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] && grep -qE -- "$pattern" "$work/out" ||
    { cat "$work/out" >&2; fail "npm: $name: exit status $status (expected $expected)"; }
  log "ok: npm: $name"
}
npx_case "a usage error's status passes through" 2 "unknown" -- gate --no-such-flag
printf 'Object.defineProperty(process, "arch", { value: "riscv64" });\n' >"$work/riscv.js"
npx_case "no build for this platform" 1 "not built for linux-riscv64" NODE_OPTIONS="--require $work/riscv.js" -- version
grep -q 'install.sh' "$work/out" || fail "npm: the error names no install script"
rm -rf "$scratch/node_modules/@vexactl/linux-x64"
npx_case "the platform package left out" 1 "@vexactl/linux-x64.*is not installed" -- version

# --- A jest suite with Allure results, streamed through npx vexactl watch ---
jest="$work/jest"
cp -R tests/install/jest-project "$jest"
npm_project "$jest"
(cd "$jest" && limit 300 "npm install of the jest project (from the registry)" npm install "${npm_flags[@]}" \
  >"$work/out" 2>&1) || { cat "$work/out" >&2; fail "npm install of the jest project failed"; }

build/vexa-local --port 0 --port-file "$work/service-port" >"$work/vexa-local.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/service-port" ] && break; sleep 0.05; done
[ -s "$work/service-port" ] || { cat "$work/vexa-local.log" >&2; fail "vexa-local did not start"; }
service="http://127.0.0.1:$(cat "$work/service-port")"
service_env=(VEXA_API_BASE="$service" VEXA_TOKEN=install-test-token VEXA_SPACE_ID=1)

# streamed: the names of the results the stand-in received, one a line, sorted: in each
# delivery (a JSON body, or a form with JSON parts), the first object with a uuid, name and status.
streamed() {
  curl -fsS --max-time 30 "$service/_local/requests?path=/api/autotests/allure-report-item" | "$python" -c '
import json, sys
def result(node):
    queue = [node]
    while queue:
        n = queue.pop(0)
        if isinstance(n, dict):
            if {"uuid", "name", "status"} <= n.keys():
                return n["name"]
            queue.extend(n.values())
        elif isinstance(n, list):
            queue.extend(n)
names = []
for request in json.load(sys.stdin):
    texts = [request.get("body", "")] + [part.get("content", "") for part in request["form"]]
    for text in texts:
        try:
            name = result(json.loads(text))
        except ValueError:
            continue
        if name:
            names.append(name)
            break
print("\n".join(sorted(names)))'
}
expected_names="$(printf '%s\n' "a cart sums its items" "a discount lowers the total" "an empty cart costs nothing")"
for c in "passing|0|" "failing|1|CART_FAIL=1"; do
  IFS='|' read -r name expected var <<<"$c"
  curl -fsS --max-time 30 -X DELETE "$service/_local/requests" >/dev/null
  status=0
  (cd "$jest" && limit 180 "npx vexactl watch -- npx jest ($name)" env "${service_env[@]}" $var \
    npx --offline vexactl watch --pipeline-id "jest-$name" -- npx --offline jest) >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || { cat "$work/out" >&2; fail "npm: jest $name: exit status $status, not jest's $expected"; }
  [ "$(streamed)" = "$expected_names" ] || { cat "$work/out" >&2; fail "npm: jest $name: the stand-in received: $(streamed)"; }
  log "ok: npm: a $name jest suite streamed every result, exit status $status"
done

# `run` passes the suite's status on as well, after uploading its results.
curl -fsS --max-time 30 -X DELETE "$service/_local/requests" >/dev/null
status=0
(cd "$jest" && rm -rf allure-results && limit 180 "npx vexactl run -- npx jest" env "${service_env[@]}" CART_FAIL=1 \
  npx --offline vexactl run --result allure-results --pipeline-id jest-run -- npx --offline jest) >"$work/out" 2>&1 || status=$?
uploads="$(curl -fsS --max-time 30 "$service/_local/requests?path=/api/autotests/report" | "$python" -c 'import json, sys; print(len(json.load(sys.stdin)))')"
[ "$status" -eq 1 ] && [ "$uploads" -eq 1 ] ||
  { cat "$work/out" >&2; fail "npm: run of a failing jest suite: status $status (not 1), $uploads uploads (not 1)"; }
log "ok: npm: run of a failing jest suite uploaded its results, exit status 1"

# Ctrl-C at the terminal: the interrupt goes to the whole foreground process group.
rm -f "$jest/started.txt"
(cd "$jest" && exec env "${service_env[@]}" CART_SLOW=1 setsid npx --offline vexactl watch --pipeline-id jest-interrupted \
  -- npx --offline jest) >"$work/out" 2>&1 &
group=$!
pids+=("$group")
groups+=("$group")
for _ in $(seq 1 1200); do [ -s "$jest/started.txt" ] && break; sleep 0.05; done
[ -s "$jest/started.txt" ] || { cat "$work/out" >&2; fail "npm: the slow jest test never started"; }
kill -INT -- "-$group"
for _ in $(seq 1 600); do pgrep -g "$group" >/dev/null || break; sleep 0.05; done
if pgrep -g "$group" >/dev/null; then
  pgrep -a -g "$group" >&2 || true
  kill -KILL -- "-$group" 2>/dev/null || true
  fail "npm: Ctrl-C left the processes above running (30 s)"
fi
status=0
wait "$group" || status=$?
[ "$status" -ne 0 ] || fail "npm: the interrupted run ended with status 0"
log "ok: npm: Ctrl-C ends vexactl, jest and the launcher (status $status)"

# A termination request sent to the launcher alone (a CI runner cancelling the job) reaches
# the program, and the launcher ends by the same signal. `login` waits on its standard input,
# held open here, and takes the signal's default effect.
mkfifo "$work/stdin"
exec 7<>"$work/stdin"
(cd "$jest" && exec setsid node_modules/.bin/vexactl login --base "$service" --space 1) <"$work/stdin" >"$work/out" 2>&1 &
launcher=$!
pids+=("$launcher")
groups+=("$launcher")
for _ in $(seq 1 200); do [ "$(pgrep -g "$launcher" | wc -l)" -ge 2 ] && break; sleep 0.05; done
[ "$(pgrep -g "$launcher" | wc -l)" -ge 2 ] || fail "npm: the launcher started no program"
kill -TERM "$launcher"
status=0
limit 30 "the launcher after SIGTERM" tail --pid="$launcher" -f /dev/null
wait "$launcher" || status=$?
exec 7>&-
for _ in $(seq 1 200); do pgrep -g "$launcher" >/dev/null || break; sleep 0.05; done
! pgrep -g "$launcher" >/dev/null || { pgrep -a -g "$launcher" >&2; fail "npm: SIGTERM to the launcher left the program running"; }
[ "$status" -eq 143 ] || { cat "$work/out" >&2; fail "npm: the launcher ended with status $status after SIGTERM, not 143"; }
log "ok: npm: SIGTERM to the launcher ends the program, and the launcher by the same signal"
