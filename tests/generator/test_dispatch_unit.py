"""The game dispatch unit compiled and run: its five functions answer, for
every address around the text, what a table written out by hand from the
fixtures' layout says (function starts, alias entries, resume points, code
ranges). The runtime's side is a small C harness that records calls."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gen_fixtures as fx

HARNESS = r"""
#include <stdio.h>
#include <stdlib.h>
#include "psx_game_dispatch.h"
#include "psx_runtime.h"

static int g_ok = 1;
static const uint32_t* g_pairs;
static uint32_t g_count, g_checked, g_called, g_called_pc;

int dirty_ram_text_native_ok_ranges_from(const uint32_t* p, uint32_t n, uint32_t a) {
    (void)a;
    g_pairs = p;
    g_count = n;
    return g_ok;
}
int dirty_ram_text_native_ok_ranges(const uint32_t* p, uint32_t n) {
    g_pairs = p;
    g_count = n;
    return g_ok;
}
void psx_check_interrupts_dispatch_entry(CPUState* c, uint32_t a) {
    (void)c;
    g_checked = a;
}
%(fns)s

int main(int argc, char** argv) {
    g_ok = argc > 1 && argv[1][0] == '1';
    for (int k = 2; k < argc; k++) {
        const uint32_t a = (uint32_t)strtoul(argv[k], 0, 16);
        CPUState c = {0};
        g_pairs = 0;
        g_count = g_checked = g_called = g_called_pc = 0;
        const int in_text = psx_game_address_in_text(a);
        const int entry = psx_game_is_function_entry(a);
        const int ok = psx_game_text_native_ok(a);
        const uint32_t r0 = g_pairs ? g_pairs[0] : 0, r1 = g_pairs ? g_pairs[1] : 0;
        const int full = psx_game_text_native_ok_full(a);
        const int run = psx_dispatch_game_compiled(&c, a);
        printf("%%08X %%d %%d %%d %%d %%d %%08X %%08X %%08X %%X %%u\n", a, in_text, entry, ok, full, run,
               g_checked, g_called, g_called_pc, r0, r1);
    }
    return 0;
}
"""


def expected(a, text_lo, text_len, rows, ok):
    """rows: KSEG0 address -> (function called, pc preset, range start, range length)."""
    in_text = 1 if 0 <= (a & 0x1FFFFFFF) - (text_lo & 0x1FFFFFFF) < text_len else 0
    row = rows.get(a)
    if row is None:
        return (a, in_text, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    fn, pc, lo, n = row
    if not ok:
        return (a, in_text, 1, 0, 0, 0, 0, 0, 0, lo, n)
    return (a, in_text, 1, 1, 1, 1, a, fn, pc, lo, n)


@unittest.skipUnless(shutil.which("cc"), "no C compiler")
class DispatchUnitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def build(self, name, words, entries):
        exe = fx.psx_exe(os.path.join(self.tmp, name + ".exe"), fx.BASE, words)
        out = os.path.join(self.tmp, name)
        p = subprocess.run([sys.executable, fx.GEN, "exe", exe, "--out", out, "--name", name],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        fns = "\n".join("void func_%08X(CPUState* c) { g_called = 0x%08Xu; g_called_pc = c->pc; }" % (e, e)
                        for e in sorted(entries))
        src = os.path.join(out, "harness.c")
        with open(src, "w") as f:
            f.write(HARNESS % {"fns": fns})
        prog = os.path.join(out, "harness")
        c = subprocess.run(["cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(fx.ROOT, "include"),
                            "-I", fx.ROOT, os.path.join(out, name + "_dispatch.c"), src, "-o", prog],
                           capture_output=True, text=True)
        self.assertEqual(c.returncode, 0, c.stderr)
        return prog, 2048  # the fixture EXE pads its text to one sector

    def check(self, prog, text_len, rows):
        probe = sorted(set(range(fx.BASE - 8, fx.BASE + 0x100, 2)) | set(a + 0x20000000 for a in rows) |
                       {fx.BASE + text_len - 4, fx.BASE + text_len, 0x80000000, 0})
        for ok in (1, 0):
            p = subprocess.run([prog, str(ok)] + ["%X" % a for a in probe], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            for line, a in zip(p.stdout.splitlines(), probe):
                f = line.split()
                got = tuple([int(f[0], 16)] + [int(x) for x in f[1:6]] + [int(x, 16) for x in f[6:10]] + [int(f[10])])
                self.assertEqual(got, expected(a, fx.BASE, text_len, rows, ok), "ok=%d %s" % (ok, line))

    def test_sample_unit_matches_the_hand_table(self):
        words, at = fx.sample_words()
        e, f, g, h = at["entry"], at["f"], at["g"], at["h"]
        ranges = {e: 0x38, h: 4, f: 0x18, g: 0x40}
        resumes = {e: (0x10, 0x18, 0x20, 0x30), h: (), f: (0x04, 0x10), g: (0x0C, 0x28, 0x30, 0x38)}
        rows = {}
        for s, n in ranges.items():
            rows[s] = (s, 0, s, n)
            for r in resumes[s]:
                rows[s + r] = (s, s + r, s, n)
        prog, n = self.build("sample", words, ranges)
        self.check(prog, n, rows)

    def test_alias_entries_have_their_own_rows_over_the_shared_range(self):
        words, at = fx.alias_words()
        m, a, b, c = at["main"], at["a"], at["b"], at["c"]
        body = (a, 0x2C)
        rows = {m: (m, 0, m, 0x2C), a: (a, 0) + body, b: (b, 0) + body, c: (c, 0) + body}
        for r in (0x10, 0x18, 0x20):
            rows[m + r] = (m, m + r, m, 0x2C)
        for r in (at["loop"], at["test"], at["test"] + 8):
            rows[r] = (a, r) + body
        prog, n = self.build("alias", words, [m, a, b, c])
        self.check(prog, n, rows)


if __name__ == "__main__":
    unittest.main()
