// Guest cycle scale: the multiplier of each scale, the mod gate, RAM
// conditions and their refusals, and the snapshot a freeze restores.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "runtime/core/psx_guest_cycle_scale.h"

namespace {

// The RAM reader is a global callback, so it is removed after each test and cannot be called by a
// later one.
class ScaleTest : public ::testing::Test {
protected:
    void SetUp() override { coreb_reset_clock(); }
    void TearDown() override {
        psx_guest_cycle_scale_set_ram_reader(nullptr);
        coreb_reset_clock();
    }
};

TEST_F(ScaleTest, configured_scale_and_its_multiplier) {
    // Scales are held within 1..64, and the multiplier is 65536 / scale rounded down. For 3 that
    // is 21845, so three cycles add up to 65535, one unit short of a whole cycle.
    struct Case {
        uint32_t n, scale, recip;
    } cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {3, 3, 21845},
                 {4, 4, 16384},   {100, 64, 1024}, {64, 64, 1024}};
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.n);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale) << c.n;
        EXPECT_EQ(psx_guest_cycle_scale(), c.scale) << c.n;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.n;
    }
}

TEST_F(ScaleTest, gated_scale_waits_for_the_mod_gate) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    // A nonzero remainder shows that opening the gate clears it. A fraction gathered under the old
    // multiplier would not fit the new one.
    g_psx_gcs_frac = 123;
    EXPECT_EQ(psx_guest_cycle_scale_gate_open(1), 32768u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_mod_set_guest_cycle_scale_gate(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

// Stands in for guest RAM: the reader ignores the address, and a 2-byte read gets the low half.
uint32_t g_word;
uint32_t read_word(uint32_t, uint32_t width) {
    return width == 2 ? (g_word & 0xFFFF) : g_word;
}

TEST_F(ScaleTest, ram_conditions_force_scale_1_until_a_vblank_finds_them_true) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(read_word);
    // At width 2 only the low halves count, and both arguments become 0x5678. The scale drops to 1
    // as soon as the condition is added, before RAM has been read.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000u, 2, 0x12345678u, 0xFFFF5678u), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    g_word = 0x0000;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    g_word = 0x5678;  // mask kept to 16 bits: 0x5678
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(ScaleTest, ram_condition_refusals) {
    // The refusals in turn: a 4-byte read at an address not divisible by 4, an address outside
    // main RAM, and a width of 3.
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000002u, 4, 1, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000u, 4, 1, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000u, 3, 1, 1), 0);
    // Eight conditions fit and the ninth is refused. This relies on no condition being left over
    // from another test.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000u + 4 * i, 4, 1, 1), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000100u, 4, 1, 1), 0);
}

TEST_F(ScaleTest, restore_keeps_the_remainder_only_while_scaled) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(2);
    // The remainder is cut to its low 16 bits, 0x12345 to 0x2345. It survives because the snapshot
    // also opens the gate and so brings back scale 2. With the gate closed the scale is 1, and
    // 0x777 is dropped.
    PsxGcsSnapshot snap{0x12345u, 1, 0};
    psx_guest_cycle_scale_restore(&snap);
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    EXPECT_EQ(g_psx_gcs_frac, 0x2345u);
    PsxGcsSnapshot closed{0x777u, 0, 0};
    psx_guest_cycle_scale_restore(&closed);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    PsxGcsSnapshot out{};
    psx_guest_cycle_scale_snapshot(&out);
    EXPECT_EQ(out.mod_gate_open, 0u);
}

}  // namespace
