#!/usr/bin/env python3
"""The BIOS module builder the program runs for a known retail image: the
generator's bios-module, from the copy beside this script."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "generator"))
import karvo_gen  # noqa: E402

sys.exit(karvo_gen.main(["bios-module"] + sys.argv[1:]))
