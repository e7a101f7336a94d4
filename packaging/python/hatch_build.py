"""Puts the prebuilt vexactl program into the wheel as a script, under its platform tag.

The program and the tag come from the environment: VEXACTL_WHEEL_PROGRAM is the file, and
VEXACTL_WHEEL_TAG the wheel's tag (for instance
py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64). Files in the
wheel's <name>-<version>.data/scripts/ directory are what installers put into the
environment's bin (Scripts on Windows) directory.
"""

import os

from hatchling.builders.hooks.plugin.interface import BuildHookInterface


class ProgramHook(BuildHookInterface):
    PLUGIN_NAME = "custom"

    def initialize(self, version, build_data):
        if self.target_name != "wheel":
            return
        program = os.environ.get("VEXACTL_WHEEL_PROGRAM", "")
        tag = os.environ.get("VEXACTL_WHEEL_TAG", "")
        if not program or not os.path.isfile(program):
            raise RuntimeError(f"VEXACTL_WHEEL_PROGRAM names no file: {program!r}")
        if not tag:
            raise RuntimeError("VEXACTL_WHEEL_TAG is not set")
        name = os.path.basename(program)
        data = f"{self.metadata.core.name}-{self.metadata.version}.data"
        build_data["force_include"][program] = f"{data}/scripts/{name}"
        build_data["tag"] = tag
        build_data["pure_python"] = False
