"""Decoder: fields, targets, links, the cycle-step register masks and the
instruction classes the translator relies on."""

import unittest

import gen_fixtures as fx
from mips import decode, mnemonic


class DecoderTest(unittest.TestCase):
    def test_negative_branch_offset_targets_backwards(self):
        i = decode(0x80010048, fx.bne(fx.A0, fx.ZERO, 0x80010048, 0x80010044))
        self.assertTrue(i.is_cond_branch())
        self.assertEqual(i.simm, -2)
        self.assertEqual(i.branch_target(), 0x80010044)

    def test_jump_keeps_the_segment_of_the_delay_slot(self):
        i = decode(0x8001FFF8, fx.jal(0x00012340))
        self.assertEqual(i.jump_target(), 0x80012340)
        self.assertEqual(i.links(), 31)
        self.assertTrue(i.is_call())

    def test_links_of_bltzal_and_jalr(self):
        self.assertEqual(decode(0, fx.i_type(1, fx.A0, 0x10, 4)).links(), 31)
        self.assertEqual(decode(0, fx.i_type(1, fx.A0, 0x01, 4)).links(), 0)
        self.assertEqual(decode(0, fx.jalr(fx.T9, fx.T0)).links(), fx.T0)

    def test_step_masks_name_the_registers_the_instruction_uses(self):
        cases = [
            (fx.addu(fx.V0, fx.A0, fx.A1), (1 << 2) | (1 << 4) | (1 << 5)),
            (fx.sw(fx.RA, 4, fx.SP), (1 << 31) | (1 << 29)),
            (fx.lui(fx.V1, 0x8001), 1 << 3),
            (fx.jal(0x80010000), 1 << 31),
            (fx.i_type(1, fx.A0, 0x11, 4), (1 << 4) | (1 << 31)),  # bgezal
            (fx.r_type(0x10, rd=fx.T0), 1 << 8),  # mfhi
            (fx.r_type(0x18, fx.A0, fx.A1), (1 << 4) | (1 << 5)),  # mult
            (fx.syscall(), 0),
        ]
        for word, mask in cases:
            with self.subTest(mnemonic(decode(0, word))):
                self.assertEqual(decode(0, word).step_mask(), mask)

    def test_only_gpr_loads_skip_the_step(self):
        self.assertFalse(decode(0, fx.lw(fx.V0, 0, fx.A0)).charged_by_step())
        self.assertFalse(decode(0, fx.i_type(0x22, fx.A0, fx.V0, 0)).charged_by_step())  # lwl
        self.assertTrue(decode(0, fx.i_type(0x32, fx.A0, 1, 0)).charged_by_step())  # lwc2
        self.assertTrue(decode(0, fx.sw(fx.V0, 0, fx.A0)).charged_by_step())

    def test_validity_of_special_and_coprocessor_forms(self):
        self.assertFalse(decode(0, fx.r_type(0x01)).valid())  # undefined SPECIAL function
        self.assertFalse(decode(0, 0xFFFFFFFF).valid())
        self.assertTrue(decode(0, 0x42000010).valid())  # rfe
        self.assertTrue(decode(0, 0x43E00000).valid())  # undefined COP0 operation: a no-op
        self.assertTrue(decode(0, 0x42000001).valid())  # tlbr, likewise
        self.assertTrue(decode(0, 0x40026000).valid())  # mfc0 v0, sr
        self.assertTrue(decode(0, 0x4A180001).valid())  # gte command
        self.assertFalse(decode(0, 0x46000000).valid())  # cop1

    def test_branches_that_are_always_taken(self):
        self.assertTrue(decode(0, fx.beq(fx.T0, fx.T0, 0, 8)).always_taken())
        self.assertFalse(decode(0, fx.beq(fx.T0, fx.T1, 0, 8)).always_taken())
        self.assertTrue(decode(0, fx.i_type(1, 0, 0x01, 4)).always_taken())  # bgez $zero
        self.assertFalse(decode(0, fx.i_type(1, 0, 0x11, 4)).always_taken())  # bal returns to a+8

    def test_flow_ends_after_j_jr_b_and_break_only(self):
        self.assertTrue(decode(0, fx.j(0)).ends_flow())
        self.assertTrue(decode(0, fx.jr(fx.RA)).ends_flow())
        self.assertTrue(decode(0, 0x0D).ends_flow())
        self.assertFalse(decode(0, fx.jal(0)).ends_flow())
        self.assertFalse(decode(0, fx.jalr(fx.T9)).ends_flow())
        self.assertFalse(decode(0, fx.syscall()).ends_flow())


if __name__ == "__main__":
    unittest.main()
