#!/usr/bin/env python3
"""The overlay compile command of the program's autocompile worker: the
generator's compile-overlays, from the copy beside this script."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "generator"))
import karvo_gen  # noqa: E402

sys.exit(karvo_gen.main(["compile-overlays"] + sys.argv[1:]))
