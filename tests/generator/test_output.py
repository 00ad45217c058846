"""Generator output: byte-identical on repeated runs, JSON progress lines,
the contract shapes in the C text, C that compiles without warnings, and
the BIOS backend unit of the rom command."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gen_fixtures as fx


def run_gen(*args):
    return subprocess.run([sys.executable, fx.GEN] + list(args), capture_output=True, text=True)


def read_all(d):
    out = {}
    for n in sorted(os.listdir(d)):
        with open(os.path.join(d, n), "rb") as f:
            out[n] = f.read()
    return out


class OutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        words, cls.at = fx.sample_words()
        cls.exe = fx.psx_exe(os.path.join(cls.tmp, "t.exe"), fx.BASE, words)
        cls.out = os.path.join(cls.tmp, "out")
        cls.proc = run_gen("exe", cls.exe, "--out", cls.out, "--name", "unit", "--chunks", "2")
        cls.files = read_all(cls.out)
        cls.funcs = (cls.files["unit_funcs_0.c"] + cls.files["unit_funcs_1.c"]).decode()
        cls.dispatch = cls.files["unit_dispatch.c"].decode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_same_input_gives_byte_identical_output(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stdout + self.proc.stderr)
        again = os.path.join(self.tmp, "again")
        self.assertEqual(run_gen("exe", self.exe, "--out", again, "--name", "unit", "--chunks", "2").returncode, 0)
        self.assertEqual(read_all(again), self.files)

    def test_progress_is_one_compact_json_object_per_line(self):
        lines = self.proc.stdout.splitlines()
        events = [json.loads(l)["event"] for l in lines]
        self.assertEqual(events[-1], "result")
        self.assertIn("phase", events)
        for l in lines:
            self.assertTrue(l.startswith('{"event":"'), l)

    def test_a_missing_input_reports_an_error_line(self):
        p = run_gen("exe", os.path.join(self.tmp, "none.exe"), "--out", os.path.join(self.tmp, "x"))
        self.assertNotEqual(p.returncode, 0)
        self.assertIn('"event":"error"', p.stdout)

    def test_functions_follow_the_contract_shapes(self):
        f = self.funcs
        self.assertIn("void func_%08X(CPUState* c) {" % self.at["f"], f)
        self.assertIn("case 0x%08Xu: goto L_%08X;" % ((self.at["entry"] + 0x10,) * 2), f)
        self.assertIn("g_psx_last_fn_entry = 0x%08Xu;" % self.at["entry"], f)
        # lw ra, 4(sp): the timed load, its cycles counted in the function's local
        self.assertIn("kg_load_word(c, ea, 31u, 0x20000000u, &kp, &kok)", f)
        self.assertIn("g_debug_last_store_pc = 0x%08Xu;" % (self.at["entry"] + 4), f)
        self.assertIn("c->pc = 0x%08Xu;" % self.at["f"], f)  # the call continues through pc
        self.assertIn("if (psx_game_text_native_ok(0x%08Xu)) {" % self.at["f"], f)  # h runs into f
        self.assertIn("switch (t) {", f)  # the bounded jump table
        self.assertIn("psx_cyc_bb_defer_end();", f)

    def test_dispatch_rows_cover_starts_and_resume_points(self):
        d = self.dispatch
        self.assertIn("{0x%08Xu, 0x00000000u, " % self.at["f"], d)
        self.assertIn("{0x%08Xu, 0x%08Xu, " % ((self.at["entry"] + 0x10,) * 2), d)
        self.assertIn("int psx_dispatch_game_compiled(CPUState* c, uint32_t a)", d)

    # The interpreter runs a title page in blocks once the guard can accept
    # no function whose code takes in an address of the page: that covers
    # every row there only because each row's own ranges hold its address.
    def test_every_dispatch_row_lies_inside_its_own_code_ranges(self):
        import re
        d = self.dispatch
        body = re.search(r"k_psx_game_code_ranges\[\d+\] = \{(.*?)\};", d, re.S).group(1)
        nums = [int(x, 0) for x in re.findall(r"0x[0-9A-Fa-f]+|\d+", body.replace("u", ""))]
        pairs = list(zip(nums[0::2], nums[1::2]))
        rows = re.findall(r"\{(0x[0-9A-Fa-f]+)u, (0x[0-9A-Fa-f]+)u, (\d+)u?, (\d+)u?,", d)
        self.assertGreater(len(rows), 2)
        for entry, _, first, count in rows:
            a, first, count = int(entry, 16) & 0x1FFFFFFF, int(first), int(count)
            self.assertGreater(count, 0, entry)
            inside = [p for p in pairs[first:first + count] if (p[0] & 0x1FFFFFFF) <= a < (p[0] & 0x1FFFFFFF) + p[1]]
            self.assertTrue(inside, "row %s lies outside its ranges" % entry)

    @unittest.skipUnless(shutil.which("cc"), "no C compiler")
    def test_generated_c_compiles_without_warnings(self):
        inc = os.path.join(fx.ROOT, "include")
        for n in sorted(self.files):
            if n.endswith(".c"):
                p = subprocess.run(["cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                    "-I", inc, "-I", fx.ROOT, os.path.join(self.out, n)],
                                   capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, n + "\n" + p.stderr)

    def test_bios_naming_writes_a_dispatch_table_instead_of_the_game_unit(self):
        out = os.path.join(self.tmp, "bios_out")
        p = run_gen("exe", self.exe, "--out", out, "--name", "kern", "--bios")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(out, "kern_dispatch.c")) as f:
            d = f.read()
        with open(os.path.join(out, "kern_funcs_0.c")) as f:
            funcs = f.read()
        self.assertIn("void OpenBIOS_func_%08X(CPUState* c) {" % self.at["g"], funcs)
        self.assertIn("const PsxDispatchRow kern_dispatch_table[", d)
        self.assertIn("{0x%08Xu, OpenBIOS_func_%08X}," % (self.at["f"] & 0x1FFFFFFF, self.at["f"]), d)
        cont = self.at["entry"] + 0x10
        self.assertIn("static void OpenBIOS_func_%08X_cont_%08X(CPUState* c) { c->pc = 0x%08Xu;"
                      % (self.at["entry"], cont, cont), d)
        self.assertNotIn("k_psx_game_dispatch", d)

    def test_alias_entries_name_themselves_and_share_one_body(self):
        words, at = fx.alias_words()
        exe = fx.psx_exe(os.path.join(self.tmp, "alias.exe"), fx.BASE, words)
        out = os.path.join(self.tmp, "alias_out")
        p = run_gen("exe", exe, "--out", out, "--name", "al")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(out, "al_funcs_0.c")) as f:
            funcs = f.read()
        a, b, c = at["a"], at["b"], at["c"]
        self.assertIn("static void psx_alias_body_%08X(CPUState* c, uint32_t entry) {" % a, funcs)
        self.assertIn("void func_%08X(CPUState* c) { psx_alias_body_%08X(c, 0x%08Xu); }" % (a, a, a), funcs)
        for e in (b, c):
            self.assertIn("void func_%08X(CPUState* c) {\n    g_psx_last_fn_entry = 0x%08Xu;\n"
                          "    psx_alias_body_%08X(c, 0x%08Xu);\n}" % (e, e, a, e), funcs)
            self.assertIn("        case 0x%08Xu: goto L_%08X;" % (e, e), funcs)
        self.assertIn("    g_psx_last_fn_entry = entry;", funcs)
        # The branches across the entries stay inside the body.
        self.assertIn("goto L_%08X;" % at["test"], funcs)
        self.assertNotIn("c->pc = 0x%08Xu;" % at["test"], funcs)
        with open(os.path.join(out, "al_manifest.json")) as f:
            self.assertEqual(json.load(f)["aliases"], {"0x%08X" % a: ["0x%08X" % b, "0x%08X" % c]})
        bios = os.path.join(self.tmp, "alias_bios")
        p = run_gen("exe", exe, "--out", bios, "--name", "alk", "--bios")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(bios, "alk_dispatch.c")) as f:
            table = f.read()
        for e in (a, b, c):
            self.assertIn("{0x%08Xu, OpenBIOS_func_%08X}," % (e & 0x1FFFFFFF, e), table)
        self.assertIn("{0x%08Xu, OpenBIOS_func_%08X_cont_%08X}," % (at["loop"] & 0x1FFFFFFF, a, at["loop"]), table)
        if shutil.which("cc"):
            for d in (out, bios):
                for n in sorted(os.listdir(d)):
                    if n.endswith(".c"):
                        c2 = subprocess.run(["cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                             "-I", os.path.join(fx.ROOT, "include"), "-I", fx.ROOT,
                                             os.path.join(d, n)], capture_output=True, text=True)
                        self.assertEqual(c2.returncode, 0, n + "\n" + c2.stderr)

    def test_an_untranslatable_shared_body_leaves_a_stub_for_every_entry(self):
        words, at = fx.alias_words()
        words[(at["test"] + 4 - fx.BASE) // 4] = fx.j(at["main"])  # a jump in a delay slot
        exe = fx.psx_exe(os.path.join(self.tmp, "alias_bad.exe"), fx.BASE, words)
        out = os.path.join(self.tmp, "alias_bad")
        self.assertEqual(run_gen("exe", exe, "--out", out, "--name", "ab").returncode, 0)
        with open(os.path.join(out, "ab_funcs_0.c")) as f:
            funcs = f.read()
        for e in (at["a"], at["b"], at["c"]):
            self.assertIn("void func_%08X(CPUState* c) {\n    psx_unknown_dispatch(c, 0x%08Xu, 0x%08Xu);\n}"
                          % (e, e, e & 0x1FFFFFFF), funcs)
        self.assertNotIn("psx_alias_body_", funcs)
        with open(os.path.join(out, "ab_dispatch.c")) as f:
            self.assertNotIn("func_%08X" % at["b"], f.read())  # stubs get no rows

    def test_undefined_cop0_operations_are_no_ops_and_an_untranslatable_slot_word_crashes(self):
        words = [0x43E00000, 0x42000001,                       # COP0 encodings that do nothing
                 fx.jr(fx.RA), 0xFC000000]                    # undefined primary opcode in the slot
        exe = fx.psx_exe(os.path.join(self.tmp, "cop0.exe"), fx.BASE, words)
        out = os.path.join(self.tmp, "cop0")
        self.assertEqual(run_gen("exe", exe, "--out", out, "--name", "c0").returncode, 0)
        with open(os.path.join(out, "c0_funcs_0.c")) as f:
            funcs = f.read()
        self.assertIn("void func_%08X(CPUState* c) {" % fx.BASE, funcs)  # translated, not a stub
        self.assertNotIn("psx_unknown_dispatch(c, 0x%08Xu" % fx.BASE, funcs)
        self.assertIn('psx_unsupported_instruction(c, 0x%08Xu, 0xFC000000u, "primary opcode");'
                      % (fx.BASE + 12), funcs)

    def test_steps_of_register_only_runs_are_charged_together(self):
        f = self.funcs
        # f's loop body: addiu v0 / bne / addiu a0 (slot) charge as one run of three.
        self.assertIn("kg_charge(3u);", f)
        self.assertIn("if ((kq = KG_QUIET(c))) {", f)
        # The step-by-step path keeps each mask, in order, in one out-of-line call.
        self.assertIn("static const uint32_t km[3] = {0x00000004u, 0x00000011u, 0x00000010u};", f)
        self.assertIn("kp += kg_steps(c, km, 3u);", f)
        # After a load, where that path is the usual one, the steps stay in line.
        after_load = f[f.index("kg_load_word(c, ea, 2u"):]
        after_load = after_load[:after_load.index("KG_BLOCK_END")]
        self.assertIn("psx_cyc_step(c, 0x00000001u);", after_load)
        self.assertNotIn("kg_step", after_load)

    def test_calls_outside_the_image_make_no_functions(self):
        words = [fx.jal(0xBFC00000), fx.nop(), fx.jr(fx.RA), fx.nop()]
        exe = fx.psx_exe(os.path.join(self.tmp, "ext.exe"), fx.BASE, words)
        out = os.path.join(self.tmp, "ext_out")
        self.assertEqual(run_gen("exe", exe, "--out", out, "--name", "ext").returncode, 0)
        with open(os.path.join(out, "ext_manifest.json")) as f:
            self.assertEqual(json.load(f)["functions"], ["0x%08X" % fx.BASE])

    def test_rom_command_writes_a_backend_with_continuation_rows(self):
        words, at = fx.sample_words()
        rom_base = 0xBFC00000
        # Same code relinked at the ROM base: relocate jal/j targets and the table.
        delta = rom_base - fx.BASE
        reloc = []
        for k, w in enumerate(words):
            a = fx.BASE + 4 * k
            op = w >> 26
            if op in (2, 3):
                w = (op << 26) | ((((w & 0x3FFFFFF) << 2) + delta) >> 2 & 0x3FFFFFF)
            elif a >= at["tbl"]:
                w = (w + delta) & 0xFFFFFFFF
            elif op == 0x0F:
                w = (w & 0xFFFF0000) | (((w & 0xFFFF) + (delta >> 16)) & 0xFFFF)
            reloc.append(w)
        import struct
        rom = os.path.join(self.tmp, "t.rom")
        with open(rom, "wb") as f:
            f.write(b"".join(struct.pack("<I", w) for w in reloc))
        lay = os.path.join(self.tmp, "layout.json")
        with open(lay, "w") as f:
            json.dump({"base": "0xBFC00000", "entries": ["0xBFC00000"], "image_id": "TESTROM"}, f)
        out = os.path.join(self.tmp, "rom_out")
        p = run_gen("rom", rom, "--layout", lay, "--out", out, "--name", "TestBIOS")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(out, "TestBIOS_backend.c")) as f:
            text = f.read()
        self.assertIn("const PsxBiosBackend TestBIOS_psx_bios_backend", text)
        self.assertIn("TestBIOS_func_BFC00000_cont_BFC00010", text)
        self.assertIn("{0x1FC00000u, TestBIOS_func_BFC00000},", text)
        self.assertIn('"TESTROM"', text)
        with open(os.path.join(out, "TestBIOS_funcs_0_0.c")) as f:
            funcs = f.read()
        self.assertIn("void TestBIOS_func_BFC00040(CPUState* c)", funcs)
        self.assertNotIn("psx_game_text_native_ok", funcs)  # BIOS code never asks the game guard
        self.assertNotIn("psx_bios_builtin_registry", text)
        with open(os.path.join(out, "TestBIOS_funcs.c")) as f:
            umbrella = f.read()
        self.assertIn('#include "TestBIOS_funcs_0_0.c"', umbrella)
        # The build knows only the umbrella as an output: it must change
        # whenever an included file does, or its object would go stale.
        digest = hashlib.sha256()
        for n in sorted(x for x in os.listdir(out) if x.startswith("TestBIOS_funcs_")):
            with open(os.path.join(out, n), "rb") as f:
                digest.update(f.read())
        self.assertIn("/* contents %s */" % digest.hexdigest()[:16], umbrella)
        reg = os.path.join(self.tmp, "rom_reg")
        p = run_gen("rom", rom, "--layout", lay, "--out", reg, "--name", "TestBIOS", "--registry")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(reg, "TestBIOS_backend.c")) as f:
            text = f.read()
        self.assertIn("const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&TestBIOS_psx_bios_backend};",
                      text)
        self.assertIn("const uint32_t psx_bios_builtin_registry_count = 1u;", text)
        if shutil.which("cc"):
            for n in sorted(os.listdir(out)):
                c = subprocess.run(["cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                    "-I", os.path.join(fx.ROOT, "include"), "-I", fx.ROOT,
                                    os.path.join(out, n)], capture_output=True, text=True)
                self.assertEqual(c.returncode, 0, n + "\n" + c.stderr)


if __name__ == "__main__":
    unittest.main()
