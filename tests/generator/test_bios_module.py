"""bios-module: a known image is translated with the layout of its model
into a module library exporting the four module entries and nothing else,
with the builder's progress lines in their order; images of another model,
a missing layout and settings it cannot serve are refused in one sentence."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import gen_fixtures as fx

SCPH5500 = 0xFF3EEB8C
HAVE_CC = bool(shutil.which("cc")) and bool(shutil.which("nm"))


def crc_suffix(data, target):
    """Four bytes that, appended to data, give the CRC-32 target."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
        table.append(c)
    top = {t >> 24: i for i, t in enumerate(table)}
    r, idx = target ^ 0xFFFFFFFF, [0] * 4
    for k in range(3, -1, -1):
        idx[k] = top[r >> 24]
        r = ((r ^ table[idx[k]]) << 8) & 0xFFFFFFFF
    reg, out = zlib.crc32(data) ^ 0xFFFFFFFF, bytearray()
    for k in range(4):
        out.append((reg ^ idx[k]) & 0xFF)
        reg = (reg >> 8) ^ table[idx[k]]
    return bytes(out)


class BiosModuleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        # The toolchain's headers, as the build lays them out.
        self.k = os.path.join(self.tmp, "overlay_toolchain")
        os.makedirs(os.path.join(self.k, "bios"))
        os.symlink(os.path.join(fx.ROOT, "include"), os.path.join(self.k, "include"))
        os.symlink(os.path.join(fx.ROOT, "runtime"), os.path.join(self.k, "runtime"))
        words = [fx.addiu(fx.V0, fx.ZERO, 1), fx.jr(fx.RA), fx.nop()]
        body = struct.pack("<%dI" % len(words), *words)
        body += bytes(0x80000 - 4 - len(body))
        self.rom = os.path.join(self.tmp, "scph5500.bin")
        with open(self.rom, "wb") as f:
            f.write(body + crc_suffix(body, SCPH5500))
        with open(os.path.join(self.k, "bios", "SCPH5500.json"), "w") as f:
            json.dump({"base": "0xBFC00000", "reset": "0xBFC00000"}, f)
        self.out = os.path.join(self.tmp, "cache", "SCPH5500_FF3EEB8C.so")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, *extra, stem="SCPH5500", rom=None):
        args = ["bios-module", "--dump", rom or self.rom, "--toolchain", self.k, "--stem", stem, "--out", self.out,
                "--flavor", "0", "--arch-abi", "linux-x64", "--compiler", "gcc"]
        p = subprocess.run([sys.executable, "-B", fx.GEN] + args + list(extra), capture_output=True, text=True)
        self.assertNotIn("Traceback", p.stderr)
        return p

    @unittest.skipUnless(HAVE_CC, "no host C compiler")
    def test_a_known_image_becomes_a_module(self):
        p = self.build()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        steps = [l.split(":")[0] if ":" in l.split()[0] else l.split()[0] for l in p.stdout.splitlines()]
        self.assertEqual(steps, ["dump", "emit", "compile", "self-check", "PSX_BIOS_MODULE_PUBLISHED"])
        self.assertIn("CRC FF3EEB8C", p.stdout)
        self.assertEqual(p.stdout.splitlines()[-1], "PSX_BIOS_MODULE_PUBLISHED " + os.path.abspath(self.out))
        nm = subprocess.run(["nm", "-D", "--defined-only", self.out], capture_output=True, text=True).stdout
        names = sorted(l.split()[-1] for l in nm.splitlines() if re.match(r"^[0-9a-f]+ [TDBR] ", l))
        self.assertEqual(names, ["psx_bios_module_abi", "psx_bios_module_backend", "psx_bios_module_codegen_hash",
                                 "psx_bios_module_init"])

    def test_what_it_cannot_build_is_refused_in_one_sentence(self):
        other = os.path.join(self.tmp, "other.bin")
        with open(other, "wb") as f:
            f.write(bytes(0x80000))
        cases = [
            ("an unknown model", dict(stem="SCPH9999"), (), "SCPH9999 is not a known BIOS model"),
            ("another image", dict(rom=other), (), "is not the SCPH5500 image (size 524288, CRC"),
            ("no file", dict(rom=os.path.join(self.tmp, "none.bin")), (), "cannot read the BIOS image"),
            ("no layout", dict(), ("--layout", os.path.join(self.tmp, "none.json")), "no layout for SCPH5500"),
            ("another architecture", dict(), ("--arch-abi", "win-x64"), "makes linux-x64 modules, not win-x64"),
            ("another flavour", dict(), ("--flavor", "1"), "module flavour 1 is not one this builder makes"),
        ]
        for what, kw, extra, sentence in cases:
            with self.subTest(what):
                p = self.build(*extra, **kw)
                self.assertEqual(p.returncode, 1, p.stdout)
                errors = [l for l in p.stdout.splitlines() if '"event":"error"' in l]
                self.assertEqual(len(errors), 1, p.stdout)
                self.assertIn(sentence, errors[0])
                self.assertFalse(os.path.exists(self.out))
                self.assertNotIn("PSX_BIOS_MODULE_PUBLISHED", p.stdout)


if __name__ == "__main__":
    unittest.main()
