"""Runs a composite GitHub Action's steps the way the runner does, for the install tests.

    run_action.py ACTION_DIR NAME=VALUE...

NAME=VALUE pairs are the action's inputs. The runner's own variables (RUNNER_OS, RUNNER_ARCH,
RUNNER_TOOL_CACHE, RUNNER_TEMP, GITHUB_PATH, GITHUB_OUTPUT) come from the environment. Each step
with `run` goes to its shell as a file, as the runner does (bash --noprofile --norc -eo pipefail
FILE), with its `env` evaluated; the expressions understood are inputs.NAME,
github.action_path and steps.ID.outputs.NAME, and any other one is an error, so that a step
using more than this runner knows cannot pass unnoticed. Prints the action's outputs as
NAME=VALUE lines; the exit status is the failing step's.
"""

import os
import re
import subprocess
import sys
import tempfile

import yaml

EXPRESSION = re.compile(r"\$\{\{\s*([^}]*?)\s*\}\}")


def main():
    action_dir = os.path.abspath(sys.argv[1])
    with open(os.path.join(action_dir, "action.yml"), encoding="utf-8") as f:
        action = yaml.safe_load(f)
    if action["runs"]["using"] != "composite":
        sys.exit("run_action: not a composite action")

    inputs = {name: str(spec.get("default", "")) for name, spec in action.get("inputs", {}).items()}
    for pair in sys.argv[2:]:
        name, _, value = pair.partition("=")
        if name not in inputs:
            sys.exit(f"run_action: the action has no input {name}")
        inputs[name] = value
    steps = {}

    def evaluate(text):
        def one(m):
            expr = m.group(1)
            if expr.startswith("inputs."):
                return inputs[expr[len("inputs."):]]
            if expr == "github.action_path":
                return action_dir
            parts = expr.split(".")
            if len(parts) == 4 and parts[0] == "steps" and parts[2] == "outputs":
                return steps.get(parts[1], {}).get(parts[3], "")
            sys.exit(f"run_action: an expression this runner does not know: {expr}")

        return EXPRESSION.sub(one, str(text))

    output_file = os.environ["GITHUB_OUTPUT"]
    for i, step in enumerate(action["runs"]["steps"]):
        if "run" not in step:
            sys.exit(f"run_action: step {i} is not a run step")
        if step.get("shell") != "bash":
            sys.exit(f"run_action: step {i} does not name the bash shell")
        env = dict(os.environ)
        env["GITHUB_ACTION_PATH"] = action_dir
        for name, value in (step.get("env") or {}).items():
            env[name] = evaluate(value)
        # Each step's outputs are what it appends to GITHUB_OUTPUT while it runs.
        start = os.path.getsize(output_file) if os.path.exists(output_file) else 0
        with tempfile.NamedTemporaryFile("w", suffix=".sh", dir=os.environ["RUNNER_TEMP"], delete=False) as script:
            script.write(evaluate(step["run"]))
        status = subprocess.call(["bash", "--noprofile", "--norc", "-eo", "pipefail", script.name], env=env)
        os.unlink(script.name)
        if status != 0:
            sys.exit(status)
        with open(output_file, encoding="utf-8") as f:
            f.seek(start)
            outputs = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        if "id" in step:
            steps[step["id"]] = outputs

    for name, spec in action.get("outputs", {}).items():
        print(f"{name}={evaluate(spec['value'])}")


if __name__ == "__main__":
    main()
