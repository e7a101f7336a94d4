#!/usr/bin/env node
// The `vexactl` command of the npm package: runs the program from the platform package npm
// installed beside this one (one of the optional dependencies, chosen by their os and cpu
// fields), with the same arguments and the console's streams, and ends the way it ended.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

const launcher = require("../package.json");
const platformPackages = launcher.vexactl.platforms; // "platform-arch" -> package name

function findProgram() {
  const key = `${process.platform}-${process.arch}`;
  const name = platformPackages[key];
  if (!name) {
    return { error: `vexactl is not built for ${key} (builds: ${Object.keys(platformPackages).join(", ")})` };
  }
  let dir;
  try {
    dir = path.dirname(require.resolve(`${name}/package.json`));
  } catch {
    return {
      error:
        `the package ${name}, which holds the program for ${key}, is not installed ` +
        "(was npm told to leave optional dependencies out, with --omit=optional or --no-optional?)",
    };
  }
  const program = path.join(dir, "bin", process.platform === "win32" ? "vexactl.exe" : "vexactl");
  if (!fs.existsSync(program)) return { error: `${name} holds no ${program}` };
  return { program };
}

const found = findProgram();
if (found.error) {
  process.stderr.write(
    `vexactl: ${found.error}\n` +
      "vexactl: install the program without npm instead, with the install script published with each release:\n" +
      "vexactl:   curl -fsSL <release address>/install.sh | sh\n",
  );
  process.exit(1);
}

const child = spawn(found.program, process.argv.slice(2), { stdio: "inherit", windowsHide: false });

// An interrupt from the terminal reaches the program by itself (it is in the same process
// group, or on Windows the same console); one sent to this process alone, and every
// termination request, is passed on. The program decides how to end; this process ends with it.
const forwarded = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"];
const handlers = {};
for (const sig of forwarded) {
  handlers[sig] = () => {
    if (process.platform !== "win32" || sig !== "SIGINT") child.kill(sig);
  };
  process.on(sig, handlers[sig]);
}

child.on("error", (err) => {
  process.stderr.write(`vexactl: cannot run ${found.program}: ${err.message}\n`);
  process.exit(1);
});

child.on("exit", (code, signal) => {
  if (signal) {
    // Ended by a signal: this process ends by the same one, so whoever waits for it sees that.
    for (const sig of forwarded) process.removeListener(sig, handlers[sig]);
    try {
      process.kill(process.pid, signal);
    } catch {
      // a signal this platform cannot raise: the shell's convention instead
    }
    const number = require("os").constants.signals[signal] || 0;
    process.exit(128 + number);
  }
  process.exit(code);
});
