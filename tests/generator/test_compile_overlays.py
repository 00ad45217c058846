"""compile-overlays: capture files in the program's own format become shard
libraries in the tier folder the program reads (game id and configuration
hash from game.toml), announced with the protocol lines the autocompile
worker reads; a capture file that breaks the format is refused with one
sentence, and a rerun over the same code publishes nothing new."""

import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import gen_fixtures as fx

sys.path.insert(0, fx.GEN_DIR)
import config_hash  # noqa: E402

INCLUDE = os.path.join(fx.ROOT, "include")
RESULT = re.compile(r"^PSX_SHARD_RESULT ok=(\d+) failed=(\d+) skipped=(\d+) elapsed_ms=\d+$")
HAVE_CC = bool(shutil.which("cc") or shutil.which("gcc"))


def pcs(addrs, base=0x80000000):
    return "[" + ", ".join('"0x%08X"' % (base | (a & 0x1FFFFFFF)) for a in addrs) + "]"


def window(load, data, guard, seeds, seg="kseg0", executed=()):
    """One window object, byte for byte as the program writes it."""
    segs = {"kuseg": [], "kseg0": [], "kseg1": []}
    segs[seg] = seeds
    forms = {"kuseg": 0, "kseg0": 0x80000000, "kseg1": 0xA0000000}
    return "\n".join([
        "  {",
        '    "schema": "karvo overlay capture v3",',
        '    "load_addr": "0x%08X",' % load,
        '    "size": %d,' % len(data),
        '    "guard_bytes": %d,' % guard,
        '    "bytes_b64": "%s",' % base64.b64encode(data).decode(),
        '    "executed_pcs": %s,' % pcs(executed),
        '    "dispatch_entry_pcs": %s,' % pcs(seeds),
        '    "dispatch_entry_segments": {%s},' % ", ".join(
            '"%s": %s' % (k, pcs(v, forms[k]) if v else "[]") for k, v in segs.items()),
        '    "function_entry_pcs": [],',
        '    "seeds": %s' % pcs(seeds),
        "  }"])


def capture_file(windows):
    return "[\n" + ",\n".join(windows) + "\n]\n"


def routine_page(base):
    words = [fx.addiu(fx.SP, fx.SP, -8), fx.sw(fx.RA, 4, fx.SP), fx.jal(base + 0x20), fx.addiu(fx.A0, fx.A0, 1),
             fx.lw(fx.RA, 4, fx.SP), fx.jr(fx.RA), fx.addiu(fx.SP, fx.SP, 8), fx.nop(),
             fx.addu(fx.V0, fx.A0, fx.A0), fx.jr(fx.RA), fx.nop()]
    data = struct.pack("<%dI" % len(words), *words)
    return data + bytes(4096 + 4 - len(data))


class CompileOverlaysTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.cache = os.path.join(self.tmp, "cache")
        self.toml = os.path.join(self.tmp, "game.toml")
        with open(self.toml, "w") as f:
            f.write('[game]\nid = "SLUS-00001"\nexe = "game.exe"\n[rovedeiler]\nseeds = "seeds.txt"\n'
                    '[widescreen.cull]\nbias_sites = ["0x80012340"]\n')

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def captures(self, text):
        p = os.path.join(self.tmp, "overlay_captures.json")
        with open(p, "w") as f:
            f.write(text)
        return p

    def run_compile(self, captures, *extra, env=None, flags=True):
        e = dict(os.environ, PSX_OVERLAY_LIVE_AUTOCOMPILE="1", PSX_OVERLAY_FLAVOR="0",
                 PSX_OVERLAY_ARCH_ABI="linux-x64")
        args = ["compile-overlays", "--game-toml", self.toml, "--runtime-include", INCLUDE, "--compiler", "gcc"]
        if flags:
            args += ["--captures", captures, "--out-dir", self.cache]
        else:
            e.update(PSX_OVERLAY_CAPTURES=captures, PSX_OVERLAY_CACHE_DIR=self.cache)
        e.update(env or {})
        p = subprocess.run([sys.executable, "-B", fx.GEN] + args + list(extra), capture_output=True, text=True,
                           env=e)
        self.assertNotIn("Traceback", p.stderr)
        lines = p.stdout.splitlines()
        for l in lines:
            self.assertLess(len(l), 1024, "every line fits the worker's line buffer")
        results = [RESULT.match(l) for l in lines if l.startswith("PSX_SHARD_RESULT")]
        self.assertEqual(len(results), 1, p.stdout)
        self.assertIsNotNone(results[0], "the result line carries only name=digits items: " + p.stdout)
        self.assertTrue(lines[-1].startswith("PSX_SHARD_RESULT"), "the result comes last")
        published = [l[len("PSX_SHARD_PUBLISHED "):] for l in lines if l.startswith("PSX_SHARD_PUBLISHED ")]
        return p, tuple(int(x) for x in results[0].groups()), published

    def tier(self, flavour=0):
        h = config_hash.config_hash(self.toml)
        return os.path.join(self.cache, "SLUS-00001", "gcc", "linux-x64", "cg18_0bea7895_gc%08x_f%d" % (h, flavour))

    @unittest.skipUnless(HAVE_CC, "no host C compiler")
    def test_the_precision_flavour_has_its_own_folder_and_the_hooks(self):
        cap = self.captures(capture_file([window(0x80100000, routine_page(0x80100000), 4, [0x80100000])]))
        p, counts, plain = self.run_compile(cap)
        self.assertEqual((p.returncode, counts), (0, (1, 0, 0)), p.stdout)
        for what, env, extra in (("environment", {"PSX_OVERLAY_FLAVOR": "1"}, ()),
                                 ("flag", {}, ("--precision",))):
            with self.subTest(what):
                shutil.rmtree(self.tier(1), ignore_errors=True)
                p, counts, published = self.run_compile(cap, *extra, env=env)
                self.assertEqual((p.returncode, counts), (0, (1, 0, 0)), p.stdout)
                self.assertEqual([os.path.dirname(x) for x in published], [self.tier(1)])
                self.assertEqual(os.path.basename(published[0]), os.path.basename(plain[0]), "the same code")
                with open(published[0], "rb") as a, open(plain[0], "rb") as b:
                    self.assertNotEqual(a.read(), b.read(), "built with the hooks")
        self.assertTrue(os.path.isfile(plain[0]), "the plain flavour's library stays")

    @unittest.skipUnless(HAVE_CC, "no host C compiler")
    def test_windows_become_published_shards_and_a_rerun_adds_nothing(self):
        page = routine_page(0x80100000)
        cap = self.captures(capture_file([window(0x80100000, page, 4, [0x80100000]),
                                          window(0x80120000, routine_page(0x80120000), 4, [0x00120000], "kuseg")]))
        for flags in (True, False):
            with self.subTest("flags" if flags else "environment"):
                shutil.rmtree(self.cache, ignore_errors=True)
                p, counts, published = self.run_compile(cap, flags=flags)
                self.assertEqual(p.returncode, 0, p.stdout)
                self.assertEqual(counts, (2, 0, 0))
                self.assertEqual(len(published), 2)
                tier = self.tier()
                kseg0 = [x for x in published if os.path.dirname(x) == tier]
                kuseg = [x for x in published if os.path.dirname(x) == os.path.join(tier, "seg-kuseg")]
                self.assertEqual(len(kseg0), 1, published)
                self.assertEqual(len(kuseg), 1, published)
                self.assertRegex(os.path.basename(kseg0[0]), r"^00100000_[0-9a-f]{8}\.so$")
                man = {}
                for lib in published:
                    self.assertTrue(os.path.isfile(lib))
                    with open(lib[:-3] + ".ranges") as f:
                        man[lib] = f.read()
                    self.assertRegex(man[lib], r"(?m)^P [0-9A-F]{16}$")
                self.assertIn("F 80100000 ", man[kseg0[0]])
                self.assertIn("S 0\n", man[kuseg[0]])
                self.assertIn("F 00120000 ", man[kuseg[0]])
        p, counts, published = self.run_compile(cap)
        self.assertEqual((p.returncode, counts, published), (0, (0, 0, 2), []), "the same code is there already")

    def test_an_empty_capture_compiles_nothing(self):
        p, counts, published = self.run_compile(self.captures("[\n\n]\n"))
        self.assertEqual((p.returncode, counts, published), (0, (0, 0, 0), []))

    def test_a_bad_capture_is_refused_in_one_sentence(self):
        page = routine_page(0x80100000)
        good = window(0x80100000, page, 4, [0x80100000])
        cases = [
            ("not JSON", "[\n  {\n", "is not a JSON array of windows"),
            ("another schema", capture_file([good.replace("capture v3", "capture v2")]), "has schema"),
            ("not whole pages", capture_file([good.replace('"size": 4100', '"size": 4004')]),
             "is not a run of whole 4 KiB pages"),
            ("bytes of another length", capture_file([window(0x80100000, page[:-8], 4, [0x80100000])
                                                      .replace('"size": 4092', '"size": 4100')]),
             "holds 4092 bytes, not its size 4100"),
            ("a seed outside the window", capture_file([good.replace('"seeds": ["0x80100000"]',
                                                                     '"seeds": ["0x80200000"]')]),
             "has seed 0x80200000 outside its bytes"),
            ("guard of another size", capture_file([good.replace('"guard_bytes": 4', '"guard_bytes": 2')]),
             "has guard_bytes 2, not 0 or 4"),
        ]
        for what, text, sentence in cases:
            with self.subTest(what):
                p, counts, published = self.run_compile(self.captures(text))
                self.assertEqual(p.returncode, 1)
                self.assertEqual(counts, (0, 1, 0))
                self.assertEqual(published, [])
                errors = [l for l in p.stdout.splitlines() if '"event":"error"' in l]
                self.assertEqual(len(errors), 1, p.stdout)
                self.assertIn(sentence, errors[0])
        p, counts, _ = self.run_compile(os.path.join(self.tmp, "missing.json"))
        self.assertEqual((p.returncode, counts), (1, (0, 1, 0)))
        self.assertIn("cannot read the capture file", p.stdout)

    def test_settings_it_cannot_serve_are_refused(self):
        cap = self.captures("[\n\n]\n")
        cases = [({"PSX_OVERLAY_ARCH_ABI": "win-x64"}, (), "builds linux-x64 libraries, not win-x64"),
                 ({"PSX_OVERLAY_FLAVOR": "2"}, (), "overlay flavour 2 is not one this generator builds"),
                 ({}, ("--runtime-include", self.tmp), "lacks psx_overlay_callbacks.h")]
        for env, extra, sentence in cases:
            with self.subTest(sentence):
                p, counts, _ = self.run_compile(cap, *extra, env=env)
                self.assertEqual((p.returncode, counts), (1, (0, 1, 0)))
                self.assertIn(sentence, p.stdout)

    def test_a_library_that_does_not_build_fails_its_shard(self):
        cap = self.captures(capture_file([window(0x80100000, routine_page(0x80100000), 4, [0x80100000])]))
        p, counts, published = self.run_compile(cap, "--gcc", "/bin/false")
        self.assertEqual((p.returncode, counts, published), (1, (0, 1, 0), []))
        self.assertIn("false exited 1", p.stdout)
        self.assertFalse(os.path.isdir(self.tier()) and os.listdir(self.tier()), "nothing half published")

    def test_a_window_without_buildable_code_is_skipped(self):
        # Every seed an instruction no shard translates: a long refusal, cut to fit a line.
        words = [fx.r_type(0x34), fx.jr(fx.RA), fx.nop(), fx.nop()] * 256
        data = struct.pack("<%dI" % len(words), *words) + bytes(4)
        seeds = [0x80100000 + 16 * k for k in range(256)]
        cap = self.captures(capture_file([window(0x80100000, data, 4, seeds)]))
        p, counts, published = self.run_compile(cap)
        self.assertEqual((p.returncode, counts, published), (0, (0, 0, 1), []))
        self.assertIn("stays interpreted", p.stdout)


class ConfigHashTest(unittest.TestCase):
    """The program's rule; config_hash_agree_test.cpp checks the program
    gives the same values for the same files."""

    def hash_of(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
            f.write(text)
        try:
            return config_hash.config_hash(f.name)
        finally:
            os.unlink(f.name)

    def test_order_and_repeats_of_sites_do_not_matter(self):
        a = self.hash_of('[widescreen.cull]\nbias_sites = ["0x3", "0x1", "0x2", "0x1"]\n')
        b = self.hash_of('[widescreen.cull]\nbias_sites = ["0x1", "0x2", "0x3"]\n')
        self.assertEqual(a, b)
        self.assertNotEqual(a, self.hash_of(""))

    def test_the_default_screen_constants_enter_the_hash(self):
        self.assertEqual(self.hash_of(""), self.hash_of('[widescreen.cull]\nscreen_w_imms = ["0x141", "0x140"]\n'))
        self.assertNotEqual(self.hash_of(""), self.hash_of('[widescreen.cull]\nscreen_w_imms = ["0x140"]\n'))

    def test_a_bad_value_is_refused_in_one_sentence(self):
        with self.assertRaisesRegex(ValueError, "expected hex string"):
            self.hash_of('[widescreen.cull]\nbias_sites = ["zz"]\n')
        with self.assertRaisesRegex(ValueError, "is not valid TOML"):
            self.hash_of("[widescreen\n")


if __name__ == "__main__":
    unittest.main()
