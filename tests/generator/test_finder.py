"""Function finder: functions from the entry, symbols and JAL targets, block
leaders (branch targets, call continuations, jump-table targets), textual
fall-through, jump tables only where bounded, and symbol files."""

import os
import tempfile
import unittest

import gen_fixtures as fx
from mips import decode
from program import Image, Program, read_symbols


def image(words, entry=fx.BASE):
    import struct
    return Image(fx.BASE, b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words), entry)


class FinderTest(unittest.TestCase):
    def setUp(self):
        self.words, self.at = fx.sample_words()
        self.prog = Program(image(self.words), [fx.BASE])
        self.funcs = {f.start: f for f in self.prog.functions}

    def test_functions_are_the_entry_and_every_call_target(self):
        self.assertEqual(sorted(self.funcs), sorted([self.at["entry"], self.at["h"], self.at["f"], self.at["g"]]))

    def test_data_after_an_unconditional_jump_is_not_code(self):
        e = self.funcs[self.at["entry"]]
        self.assertNotIn(self.at["entry"] + 0x2C, e.insns)
        self.assertIsNone(e.bad)

    def test_leaders_are_branch_targets_and_call_continuations(self):
        e, f = self.funcs[self.at["entry"]], self.funcs[self.at["f"]]
        for cont in (0x10, 0x18, 0x20):
            self.assertIn(self.at["entry"] + cont, e.leaders)
        self.assertIn(self.at["entry"] + 0x30, e.leaders)  # j target
        self.assertIn(self.at["f"] + 0x04, f.leaders)      # loop head
        self.assertIn(self.at["f"] + 0x10, f.leaders)      # loop exit

    def test_a_function_running_into_a_call_target_falls_into_it(self):
        self.assertEqual(self.funcs[self.at["h"]].falls_into, self.at["f"])
        self.assertIsNone(self.funcs[self.at["f"]].falls_into)

    def test_bounded_jump_table_targets_become_blocks(self):
        g = self.funcs[self.at["g"]]
        jr_at = self.at["g"] + 0x20
        self.assertEqual(g.tables[jr_at], [self.at["g"] + 0x28, self.at["g"] + 0x30, self.at["g"] + 0x38])
        for t in g.tables[jr_at]:
            self.assertIn(t, g.leaders)

    def test_unbounded_register_jump_is_left_to_the_dispatcher(self):
        words = list(self.words)
        words[(self.at["g"] - fx.BASE) // 4] = fx.nop()  # drop the sltiu bound
        prog = Program(image(words), [fx.BASE])
        g = [f for f in prog.functions if f.start == self.at["g"]][0]
        self.assertEqual(g.tables, {})
        self.assertNotIn(self.at["g"] + 0x38, g.insns)

    def test_entries_branching_across_their_boundary_share_one_body(self):
        words, at = fx.alias_words()
        prog = Program(image(words), [fx.BASE])
        funcs = {f.start: f for f in prog.functions}
        self.assertEqual(sorted(funcs), [at["main"], at["a"]])
        body = funcs[at["a"]]
        self.assertEqual(body.aliases, [at["b"], at["c"]])
        for x in ("b", "c", "loop", "test"):
            self.assertIn(at[x], body.leaders, x)
        self.assertEqual(funcs[at["main"]].aliases, [])

    def test_a_function_that_only_runs_into_the_next_keeps_its_own_body(self):
        self.assertEqual(self.funcs[self.at["h"]].aliases, [])
        self.assertEqual(self.funcs[self.at["h"]].falls_into, self.at["f"])

    def test_blocks_end_with_the_delay_slot(self):
        f = self.funcs[self.at["f"]]
        blocks = dict(self.prog.blocks(f))
        loop = blocks[self.at["f"] + 0x04]
        self.assertEqual([i.addr for i in loop], [self.at["f"] + 0x04, self.at["f"] + 0x08, self.at["f"] + 0x0C])

    def test_a_jump_in_a_delay_slot_leaves_the_function_untranslated(self):
        words = [fx.jal(fx.BASE + 0x10), fx.j(fx.BASE + 0x10), fx.nop(), fx.nop(),
                 fx.jr(fx.RA), fx.nop()]
        prog = Program(image(words), [fx.BASE])
        self.assertIsNotNone(prog.functions[0].bad)
        self.assertIsNone(prog.functions[1].bad)

    def test_data_after_an_unconditional_b_is_not_code(self):
        spin = fx.BASE + 4
        words = [fx.nop(), fx.beq(fx.ZERO, fx.ZERO, spin, spin), fx.nop(), 0x4C554E3C]
        prog = Program(image(words), [fx.BASE])
        f = prog.functions[0]
        self.assertNotIn(fx.BASE + 12, f.insns)
        self.assertIsNone(f.bad)

    def test_symbols_add_functions_that_nothing_calls(self):
        words, at = fx.sample_words()
        extra = fx.BASE + 4 * len(words)
        words += [fx.jr(fx.RA), fx.nop()]
        with tempfile.TemporaryDirectory() as d:
            nm = os.path.join(d, "syms.txt")
            with open(nm, "w") as f:
                f.write("%08x T lonely\n%08x D data_thing\n%08x t local_fn\n" % (extra, extra + 8, at["g"]))
            syms = read_symbols(nm)
        self.assertEqual(syms, sorted([extra, at["g"]]))
        prog = Program(image(words), [fx.BASE] + syms)
        self.assertIn(extra, [f.start for f in prog.functions])

    def test_elf_symbol_table_gives_function_symbols(self):
        import struct
        # Minimal ELF32: one .symtab with a null symbol, a FUNC and an OBJECT.
        syms = struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)
        syms += struct.pack("<IIIBBH", 0, 0x80010040, 8, 0x12, 0, 1)
        syms += struct.pack("<IIIBBH", 0, 0x80020000, 4, 0x11, 0, 2)
        shoff = 52 + len(syms)
        hdr = bytearray(52)
        hdr[:7] = b"\x7fELF\x01\x01\x01"
        struct.pack_into("<I", hdr, 0x20, shoff)
        struct.pack_into("<HH", hdr, 0x2E, 40, 2)
        sh0 = bytes(40)
        sh1 = struct.pack("<IIIIIIIIII", 0, 2, 0, 0, 52, len(syms), 0, 0, 4, 16)
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "a.elf")
            with open(p, "wb") as f:
                f.write(bytes(hdr) + syms + sh0 + sh1)
            self.assertEqual(read_symbols(p), [0x80010040])


if __name__ == "__main__":
    unittest.main()
