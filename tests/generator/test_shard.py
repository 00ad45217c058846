"""The shard flavour: the manifest in the loader's grammar (segment, pair id,
one F line per entry with the CRC of its code, R lines of KSEG0 runs), the
cache name, functions the loader would refuse left out, clear errors for
bad input, C that builds into a library needing nothing of the runtime and
exporting only the library interface, the cache layout of a publish, and
the widescreen and precision hooks of a shard built for a configuration."""

import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import gen_fixtures as fx

INCLUDE = os.path.join(fx.ROOT, "include")


def run_gen(*args):
    return subprocess.run([sys.executable, "-B", fx.GEN] + list(args), capture_output=True, text=True)


def raw(path, words):
    with open(path, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))
    return path


def routine(base):
    """An entry that calls a helper (jal) and returns, then the helper."""
    helper = base + 0x20
    w = [fx.addiu(fx.SP, fx.SP, -8), fx.sw(fx.RA, 4, fx.SP), fx.jal(helper), fx.addiu(fx.A0, fx.A0, 1),
         fx.lw(fx.RA, 4, fx.SP), fx.jr(fx.RA), fx.addiu(fx.SP, fx.SP, 8), fx.nop(),
         fx.addu(fx.V0, fx.A0, fx.A0), fx.jr(fx.RA), fx.nop()]
    return w, helper


class ShardTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shard(self, words, base, entries, *extra):
        img = raw(os.path.join(self.tmp, "ram.bin"), words)
        out = os.path.join(self.tmp, "out")
        args = ["shard", img, "--base", hex(base), "--out", out, "--name", "s"]
        for e in entries:
            args += ["--entry", hex(e)]
        return run_gen(*(args + list(extra))), out

    def read(self, out, suffix):
        with open(os.path.join(out, "s" + suffix)) as f:
            return f.read()

    def test_manifest_names_each_function_with_the_crc_of_its_code(self):
        base = 0x80100000
        words, helper = routine(base)
        p, out = self.shard(words, base, [base])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        man = self.read(out, ".ranges")
        recs = [l.split() for l in man.splitlines() if l and l[0] in "SPFR"]
        self.assertEqual(recs[0], ["S", "80000000"])
        self.assertEqual(recs[1][0], "P")
        code = struct.pack("<%dI" % len(words), *words)
        self.assertEqual(recs[2:], [
            ["F", "80100000", "%08X" % zlib.crc32(code[:0x1C])], ["R", "80100000", "1C"],
            ["F", "80100020", "%08X" % zlib.crc32(code[0x20:0x2C])], ["R", "80100020", "C"]])
        key = zlib.crc32(code[0x20:0x2C], zlib.crc32(code[:0x1C]))
        self.assertEqual(self.read(out, ".libname"), "00100000_%08x .\n" % key)
        c = self.read(out, ".c")
        self.assertIn("return 0x%sull;" % recs[1][1], c, "the library exports the manifest's pair id")
        self.assertIn("KG_EXPORT void func_80100020(CPUState* c)", c)
        self.assertIn("switch (overlay_direct_call ? kg_back(overlay_direct_call(c, 0x80100020u)) : 0)", c,
                      "a call of the library's own helper is offered to the loader in place")
        self.assertIn("case 2: c->pc = 0; goto L_80100010;", c, "and goes on at the return block")

    def test_kuseg_entries_go_to_their_segment_folder_with_kseg0_ranges(self):
        base = 0x00100000
        words, _ = routine(base)
        p, out = self.shard(words, base, [base])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        man = self.read(out, ".ranges")
        self.assertIn("S 0\n", man)
        self.assertIn("F 00100000 ", man)
        self.assertIn("R 80100000 1C\n", man)
        self.assertTrue(self.read(out, ".libname").endswith(" seg-kuseg\n"))

    def test_a_function_the_loader_would_refuse_stays_interpreted(self):
        base = 0x80100000
        # The second function's branch has a jump in its delay slot.
        bad = base + 0x10
        words = [fx.jal(bad), fx.nop(), fx.jr(fx.RA), fx.nop(),
                 fx.beq(0, 0, bad, bad + 12), fx.j(base), fx.nop(), fx.jr(fx.RA), fx.nop()]
        p, out = self.shard(words, base, [base])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn('"event":"skipped"', p.stdout)
        self.assertIn("0x80100010 stays interpreted", p.stdout)
        man = self.read(out, ".ranges")
        self.assertIn("F 80100000 ", man)
        self.assertNotIn("F 80100010", man)
        c = self.read(out, ".c")
        self.assertNotIn("func_80100010(CPUState* c) {", c)
        self.assertNotIn("overlay_direct_call(c, 0x80100010u)", c, "a call out of the library exits")

    def test_bad_input_is_refused_with_one_sentence(self):
        base = 0x80100000
        words, _ = routine(base)
        img = raw(os.path.join(self.tmp, "ram.bin"), words)
        out = os.path.join(self.tmp, "o")
        cases = [
            ("raw image without a base", ["--entry", hex(base)], "give the guest address of its first byte"),
            ("entry outside the image", ["--base", hex(base), "--entry", "0x80200000"],
             "entry 0x80200000 lies outside the image"),
            ("misaligned base", ["--base", "0x80100002", "--entry", "0x80100002"], "not word aligned"),
        ]
        for what, args, text in cases:
            with self.subTest(what):
                p = run_gen("shard", img, "--out", out, *args)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn('"event":"error"', p.stdout)
                self.assertIn(text, p.stdout)
                self.assertNotIn("Traceback", p.stderr)
        # Nothing translatable at all.
        p, _ = self.shard([fx.r_type(0x34)] * 4, base, [base])
        self.assertEqual(p.returncode, 1)
        self.assertIn("no function of the image can be built as a shard", p.stdout)

    def test_library_needs_nothing_of_the_runtime_and_exports_the_interface(self):
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc or not shutil.which("nm"):
            self.skipTest("no host C compiler")
        base = 0x80100000
        words, helper = routine(base)
        p, out = self.shard(words, base, [base])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lib = os.path.join(self.tmp, "s.so")
        b = subprocess.run([cc, "-std=gnu17", "-O1", "-fPIC", "-shared", "-fvisibility=hidden", "-Wall",
                            "-Wextra", "-Werror", "-Wl,-z,defs", "-I" + INCLUDE, os.path.join(out, "s.c"),
                            "-o", lib], capture_output=True, text=True)
        self.assertEqual(b.returncode, 0, b.stderr)
        nm = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True).stdout
        names = sorted(l.split()[-1] for l in nm.splitlines() if re.match(r"^[0-9a-f]+ T ", l))
        self.assertEqual(names, ["func_80100000", "func_80100020", "overlay_abi", "overlay_fast_abi",
                                 "overlay_fast_init", "overlay_flush_cycles", "overlay_init", "overlay_pair_id"])
        self.assertRegex(nm, r"(?m) B overlay_direct_call$", "the loader's in-place call is set by name")
        undef = subprocess.run(["nm", "-D", "--undefined-only", lib], capture_output=True, text=True).stdout
        self.assertNotRegex(undef, r"\b(psx|gte|g)_\w+", "no runtime symbol is linked")

    def test_multiply_latency_matches_the_runtime_table_for_every_operand_width(self):
        # The runtime looks the latency up by the leading zeros of rs | 0x400
        # (14 for 0-11 of them, 10 for 12-20, 7 past): the shard's compares
        # must give the same at every width, at both ends of each.
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc:
            self.skipTest("no host C compiler")
        sys.path.insert(0, os.path.dirname(fx.GEN))
        import emit_shard
        values = sorted({v & 0xFFFFFFFF for k in range(33) for v in ((1 << k) - 1, 1 << k, (1 << k) + 1)})
        src = os.path.join(self.tmp, "lat.c")
        with open(src, "w") as f:
            f.write(emit_shard.PRELUDE)
            f.write("#include <stdio.h>\nint main(void) {\n    static const uint32_t v[] = {%s};\n"
                    "    for (unsigned i = 0; i < sizeof v / sizeof v[0]; ++i)\n"
                    "        printf(\"%%u %%u %%u\\n\", v[i], psx_mult_latency_u(v[i]), psx_mult_latency_s(v[i]));\n"
                    "    return 0;\n}\n" % ", ".join("0x%Xu" % v for v in values))
        exe = os.path.join(self.tmp, "lat")
        b = subprocess.run([cc, "-std=gnu17", "-O1", "-w", "-I" + INCLUDE, src, "-o", exe],
                           capture_output=True, text=True)
        self.assertEqual(b.returncode, 0, b.stderr)
        out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout.split("\n")

        def table(x):
            x |= 0x400
            z = 32 - x.bit_length()
            return 14 if z <= 11 else 10 if z <= 20 else 7

        for line in filter(None, out):
            v, u, sg = map(int, line.split())
            self.assertEqual(u, table(v), "unsigned 0x%X" % v)
            self.assertEqual(sg, table(v ^ (0xFFFFFFFF if v >> 31 else 0)), "signed 0x%X" % v)
        self.assertEqual(len(list(filter(None, out))), len(values))

    def test_stores_go_in_line_unless_the_bus_guards_their_pc(self):
        # sw, sh, sb at each base: above 64 KiB they become the in-line store
        # with the bus behind it; below, the bus stores (it guards some
        # stores there by their pc).
        words = [fx.sw(fx.A0, 0, fx.A1), fx.i_type(0x29, fx.A1, fx.A0, 4), fx.i_type(0x28, fx.A1, fx.A0, 6),
                 fx.lw(fx.V0, 0, fx.A1), fx.jr(fx.RA), fx.nop()]
        for base, inline in ((0x80100000, True), (0x00001000, False)):
            with self.subTest(hex(base)):
                p, out = self.shard(words, base, [base])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                c = self.read(out, ".c")
                self.assertIn("return %du;" % 1, c.split("overlay_fast_abi(void) {")[1].split("}")[0])
                pc = (base & 0x1FFFFFFF) | (base & 0xE0000000)
                stores = [("word", 4, 0), ("half", 2, 4), ("byte", 1, 8)]
                for fn, w, off in stores:
                    fast = "KG_STORE(c, ea, %s, 0x%08Xu, %du, write_%s);" % (
                        {"word": "kr4", "half": "kr4 & 0xFFFFu", "byte": "kr4 & 0xFFu"}[fn], pc + off, w, fn)
                    if inline:
                        self.assertIn(fast, c)
                    else:
                        self.assertNotIn("KG_STORE(c, ea", c)
                        self.assertIn("g_debug_last_store_pc = 0x%08Xu;" % (pc + off), c)
                self.assertIn("psx_cyc_load_word(c, ea, 2u,", c, "loads read through the in-line load")

    def test_a_function_with_a_ram_load_and_a_status_write_gets_the_code_of_both(self):
        # The steps after a RAM load are written out in constants (if (kl))
        # and a status write that lets a software interrupt through is taken
        # right after it; each alone, and both in one function.
        mtc0_sr = (0x10 << 26) | (4 << 21) | (fx.A0 << 16) | (12 << 11)
        load = [fx.lw(fx.V0, 0, fx.A1), fx.addu(fx.V1, fx.A0, fx.A0), fx.addu(fx.V1, fx.V1, fx.A0)]
        status = [mtc0_sr, fx.nop()]
        tail = [fx.jr(fx.RA), fx.nop()]
        for name, words, known, soft in (("load", load + tail, True, False),
                                         ("status", status + tail, False, True),
                                         ("both", load + status + tail, True, True)):
            with self.subTest(name):
                p, out = self.shard(words, 0x80100000, [0x80100000])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                body = self.read(out, ".c").split("static void kg_fn_80100000(CPUState* c, int kg_in) {")[-1]
                self.assertEqual("if (kl) {" in body, known)
                self.assertEqual("KG_SOFT_IRQ(c) && (c->cop0[12] & 1u)" in body, soft)

    def test_publish_lays_the_files_out_as_the_loader_reads_them(self):
        base = 0x00100000
        words, _ = routine(base)
        p, out = self.shard(words, base, [base])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lib = raw(os.path.join(self.tmp, "built.so"), [1, 2])
        root = os.path.join(self.tmp, "cache")
        q = run_gen("shard-publish", "--lib", lib, "--meta", os.path.join(out, "s"), "--cache-root", root,
                    "--game", "GAME", "--config-hash", "0x1A2B", "--tier", "tcc")
        self.assertEqual(q.returncode, 0, q.stdout + q.stderr)
        name = self.read(out, ".libname").split()[0]
        folder = os.path.join(root, "GAME", "tcc", "linux-x64", "cg18_0bea7895_gc00001a2b_f0", "seg-kuseg")
        self.assertEqual(sorted(os.listdir(folder)), [name + ".ranges", name + ".so"])
        self.assertEqual(len(name + ".so"), 20, "the loader's short cache name")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, name + ".so")).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, name + ".ranges")).st_mode), 0o644)
        with open(os.path.join(folder, name + ".ranges")) as f:
            self.assertEqual(f.read(), self.read(out, ".ranges"))
        # Changed code gets a new cache name; the build's earlier library
        # must not stay beside it as a second shard of the same code.
        with open(os.path.join(out, "s.libname"), "w") as f:
            f.write("00100000_0badc0de seg-kuseg\n")
        q = run_gen("shard-publish", "--lib", lib, "--meta", os.path.join(out, "s"), "--cache-root", root,
                    "--game", "GAME", "--config-hash", "0x1A2B", "--tier", "tcc")
        self.assertEqual(q.returncode, 0, q.stdout + q.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["00100000_0badc0de.ranges", "00100000_0badc0de.so"])

    # ---- widescreen sites and precision hooks ----

    def hooked(self, words, base, toml, *extra):
        cfg = os.path.join(self.tmp, "game.toml")
        with open(cfg, "w") as f:
            f.write(toml)
        return self.shard(words, base, [base], "--config", cfg, *extra)

    def test_configured_sites_get_their_hook_and_nothing_else_does(self):
        base = 0x80100000
        words = [fx.i_type(0x0A, fx.A1, fx.T0, 320),      # slti t0, a1, 320: slti site
                 fx.i_type(0x0A, fx.A1, fx.T1, 320),      # the same compare, no site
                 fx.addiu(fx.T0, fx.A1, 5),               # bias site
                 fx.lw(fx.T2, 0, fx.A0),                  # plane_nx site
                 fx.i_type(0x01, fx.A1, 0, 2),            # bltz a1: bltz site
                 fx.nop(),
                 fx.r_type(0x2A, fx.A1, fx.A0, fx.T0),    # slt t0, a1, a0: aspect-cone site
                 fx.jr(fx.RA), fx.nop()]
        toml = ('[widescreen]\nprecise_nclip = true\n[widescreen.cull]\nactivation_guard_pixels = 6\n'
                'slti_sites = ["0x%08X"]\nbias_sites = ["0x%08X"]\nplane_nx_sites = ["0x%08X"]\n'
                'bltz_sites = ["0x%08X"]\n' % (base, base + 8, base + 12, base + 16) +
                '[widescreen.cull.aspect_cone]\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n'
                '[[widescreen.cull.aspect_cone.sites]]\naddress = "0x%08X"\nexpected = "0x%08X"\n'
                'cosine_threshold = 900\ny_reg = 2\n' % (base + 24, words[6]))
        p, out = self.hooked(words, base, toml)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        c = self.read(out, ".c")
        cases = [
            ("slti site", "(int32_t)vs < (int32_t)(KG_SEXT16(0x140u) + (uint32_t)kg_ws_m()) ? 1u : 0u", 1),
            ("bias site with its activation guard", "v += kg_ws_act(6);", 1),
            ("plane_nx site through its slot", "v = kg_ws_u32(kg_t->ws_plane_nx, v);", 1),
            ("bltz site, then the NCLIP hook of precise_nclip",
             "kg_ws_nclip(0x80100010u, 0x04A00002u, kr5, (int32_t)kr5 < (int32_t)(0u - (uint32_t)kg_ws_m()))", 1),
            ("aspect-cone site with its registers, the site's own y",
             "v = kg_ws_cone(0x80100018u, v, kr4, (int16_t)kr5, (int16_t)kr6, (int16_t)kr2);", 1),
            ("the compare without a site stays plain", "kr9 = (int32_t)kr5 < (int32_t)KG_SEXT16(0x140u) ? 1u : 0u;", 1),
            ("no precision hooks unless asked", "KG_PGXP_", 0),
        ]
        for what, text, n in cases:
            with self.subTest(what):
                self.assertEqual(c.count(text), n, text)
        self.build(out)

    def test_precision_hooks_follow_every_value_move(self):
        base = 0x80100000
        words = [fx.lw(fx.T0, 0, fx.A0), fx.addu(fx.T1, fx.T0, fx.ZERO), fx.sw(fx.T1, 4, fx.A0),
                 fx.r_type(0x18, fx.T0, fx.T1),             # mult t0, t1
                 fx.i_type(0x12, 0, fx.T2, 14 << 11),       # mfc2 t2, $14
                 fx.i_type(0x3A, fx.A0, 14, 8),             # swc2 $14, 8(a0)
                 fx.jr(fx.RA), fx.nop()]
        p, out = self.shard(words, base, [base], "--precision")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        c = self.read(out, ".c")
        for text in ("KG_PGXP_LOAD(c, 0x8C880000u, ea, v);", "KG_PGXP_ALU(c, 0x01004821u, v, vs, vt);",
                     "KG_PGXP_STORE(c, 0xAC890004u, ea, kr9);",
                     "KG_PGXP_MULDIV(c, 0x01090018u, c->hi, c->lo, x, y);",
                     "KG_PGXP_COP2(c, 0x480A7000u, v, 0u);", "KG_PGXP_COP2(c, 0xE88E0008u, v, ea);",
                     "kg_pgxp = t->pgxp_hooks;"):
            with self.subTest(text):
                self.assertIn(text, c)
        self.assertNotIn("kg_ws_", c, "no widescreen hooks without a configuration")
        self.build(out)
        # Without either option the code is the plain shard's.
        p, plain = self.shard(words, base, [base])
        self.assertNotIn("KG_PGXP", self.read(plain, ".c"))

    def test_sites_the_table_cannot_serve_keep_their_function_interpreted(self):
        base = 0x80100000
        body = [fx.addiu(fx.T0, fx.ZERO, 600), fx.r_type(0x2A, fx.A1, fx.A0, fx.T0),
                fx.lw(fx.T1, 0, fx.A0), fx.i_type(0x0A, fx.A1, fx.T0, 320), fx.jr(fx.RA), fx.nop()]
        cases = [
            ("angle site", '[[widescreen.cull.angle]]\naddress = "0x%08X"\nexpected = "0x%08X"\n'
             % (base, body[0]), "an angle site at 0x80100000"),
            ("local-viewport width", '[netplay]\nlocal_viewport_width_sites = ["0x%08X"]\n' % (base + 8),
             "a local-viewport width site"),
            ("automatic screen-x cull", "[widescreen.cull]\nauto_screen_x = true\n", "the automatic screen-x cull"),
            ("automatic backdrop", "[widescreen.cull]\nauto_backdrop = true\n", "the automatic backdrop hook"),
        ]
        for what, toml, why in cases:
            with self.subTest(what):
                p, _ = self.hooked(body, base, toml)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn(why, p.stdout)
        p, _ = self.hooked(body, base, "[widescreen.cull]\nslti_sites = []\n")
        self.assertEqual(p.returncode, 0, "without such sites it is built")

    def test_a_bad_configuration_is_refused_with_one_sentence(self):
        base = 0x80100000
        words, _ = routine(base)
        cases = [("not TOML", "[widescreen\n", "is not valid TOML"),
                 ("a site that is no number", '[widescreen.cull]\nslti_sites = ["0xZZ"]\n',
                  "is not a hexadecimal number"),
                 ("a result of the wrong type", '[[widescreen.cull.keep]]\naddress = "0x80100000"\n'
                  'expected = "0x0"\nresult = [1]\n', "has the wrong type")]
        for what, toml, text in cases:
            with self.subTest(what):
                p, _ = self.hooked(words, base, toml)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn('"event":"error"', p.stdout)
                self.assertIn(text, p.stdout)
                self.assertNotIn("Traceback", p.stderr)
        p = run_gen("shard", raw(os.path.join(self.tmp, "r.bin"), words), "--base", hex(base), "--entry", hex(base),
                    "--out", os.path.join(self.tmp, "o"), "--config", os.path.join(self.tmp, "missing.toml"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot read", p.stdout)

    def build(self, out):
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc:
            return
        b = subprocess.run([cc, "-std=gnu17", "-O1", "-fPIC", "-shared", "-fvisibility=hidden", "-Wall",
                            "-Wextra", "-Werror", "-Wl,-z,defs", "-I" + INCLUDE, os.path.join(out, "s.c"),
                            "-o", os.path.join(self.tmp, "h.so")], capture_output=True, text=True)
        self.assertEqual(b.returncode, 0, b.stderr)


if __name__ == "__main__":
    unittest.main()
