// Reverb: half-rate scheduling, one impulse through the reflection and
// all-pass structure, the write gate (control bit 7), work-area bounds and
// the interrupt inside the work area.
#include <gtest/gtest.h>

#include <random>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

constexpr uint32_t R(uint32_t off) {
    return 0x1F801C00u + off;
}
constexpr uint32_t kOutL = R(0x184), kBase = R(0x1A2), kIIR = R(0x1C4), kC1 = R(0x1C6), kAP1 = R(0x1D0);
constexpr uint32_t kSameL = R(0x1D4), kComb1L = R(0x1D8), kApf1L = R(0x1F4), kApf2L = R(0x1F8),
                   kInL = R(0x1FC);
constexpr uint32_t kWorkBase = 0x38000;

class SpuReverb : public SpuTest {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        w(kMainL, 0x3FFF);
        w(kMainR, 0x3FFF);
        w(kBase, kWorkBase / 8);
    }
    // Puts value v into the left input of the reverb through CD audio.
    void impulse(int16_t v) {
        w(0x1F801DB0, 0x8000);
        w(0x1F801DB2, 0x8000);
        int16_t f[2] = {int16_t(-v), 0};
        spu_cd_audio_push(f, 1);
    }
};

TEST_F(SpuReverb, same_side_reflection_of_an_impulse) {
    w(kInL, 0x4000);
    w(kIIR, 0x4000);
    w(kSameL, 0x10);
    w(kCtrl, 0x8000 | 0x80 | 0x05);  // CD into the mix and the reverb, writes on
    impulse(20000);
    run(1);  // even sample: the input is held
    EXPECT_EQ(ram16(kWorkBase + 0x80), 0);
    run(1);  // odd sample: runs on (0 + 20000) / 2 -> Lin 5000 -> 2500
    EXPECT_EQ(ram16(kWorkBase + 0x80), 2500);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.rev_cur, kWorkBase + 2);
    for (uint32_t a = 0x1000; a < SPU_RAM_BYTES; a += 2)
        if (a != kWorkBase + 0x80) {
            ASSERT_EQ(ram16(a), 0) << std::hex << a;
        }
}

TEST_F(SpuReverb, comb_and_all_pass_chain_with_dap1_zero) {
    put(kWorkBase + 0x100, {0x40, 0x1F});  // 8000 under the comb 1 tap
    w(kComb1L, 0x20);
    w(kC1, 0x4000);
    w(kApf1L, 0x40);
    w(kAP1, 0x4000);
    w(kApf2L, 0x60);
    w(kOutL, 0x4000);
    w(kCtrl, 0x8080);
    run(3);
    // comb 4000; all-pass 1 (DAP1 0) 4000 + 2000; all-pass 2 (AP2 0) passes 6000.
    EXPECT_EQ(ram16(kWorkBase + 0x200), 4000);
    EXPECT_EQ(ram16(kWorkBase + 0x300), 6000);
    std::vector<int16_t> o = pop_all();
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o[0], 0);     // even sample: last output (0)
    EXPECT_EQ(o[2], 1499);  // (0 + 3000) / 2, main volume 0x7FFE
    EXPECT_EQ(o[4], 2999);  // held 3000
    EXPECT_EQ(o[1], 0);
}

TEST_F(SpuReverb, write_gate_off_reads_the_work_area_but_writes_nothing) {
    for (uint32_t a = kWorkBase; a < SPU_RAM_BYTES; a += 2) put(a, {0xE8, 0x03});  // 1000 everywhere
    w(kC1, 0x4000);
    w(kComb1L, 0x20);
    w(kApf1L, 0x40);
    w(kApf2L, 0x60);
    w(kOutL, 0x4000);
    w(kInL, 0x7FFF);
    w(kIIR, 0x7FFF);
    w(kCtrl, 0x8005);  // CD into the reverb, writes off
    impulse(30000);
    std::vector<uint8_t> before(spu_get_ram_ptr() + kWorkBase, spu_get_ram_ptr() + SPU_RAM_BYTES);
    run(4);
    std::vector<uint8_t> after(spu_get_ram_ptr() + kWorkBase, spu_get_ram_ptr() + SPU_RAM_BYTES);
    EXPECT_EQ(before, after);
    std::vector<int16_t> o = pop_all();
    // The all-pass reads return 1000 -> reverb output 500; the first run
    // averages with 0. Main volume 0x7FFE.
    EXPECT_EQ(o[0], 29998);  // dry CD only
    EXPECT_EQ(o[2 * 1], 249);
    EXPECT_EQ(o[2 * 2], 499);
    EXPECT_EQ(o[2 * 3], 499);
}

TEST_F(SpuReverb, work_area_accesses_stay_inside_the_area_for_any_registers) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; trial++) {
        spu_init();
        spu_catch_up();
        uint16_t base = uint16_t(0xF000 + rng() % 0x0FFF);
        w(kBase, base);
        for (uint32_t a = 0x1C0; a <= 0x1FE; a += 2) w(R(a), uint16_t(rng()));
        w(kOutL, uint16_t(rng()));
        w(R(0x186), uint16_t(rng()));
        w(kCtrl, 0x8085);
        for (int k = 0; k < 50; k++) {
            int16_t f[2] = {int16_t(rng()), int16_t(rng())};
            spu_cd_audio_push(f, 1);
            run(1);
        }
        const uint8_t* ram = spu_get_ram_ptr();
        for (uint32_t a = 0x1000; a < uint32_t(base) * 8; a++)
            ASSERT_EQ(ram[a], 0) << std::hex << a << " " << base;
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_GE(g.rev_cur, uint32_t(base) * 8);
        EXPECT_LT(g.rev_cur, SPU_RAM_BYTES);
    }
}

TEST_F(SpuReverb, current_address_wraps_to_the_base) {
    w(kBase, 0xFFFE);  // 16-byte area
    w(kCtrl, 0x8000);
    SpuGlobalState g;
    run(16);  // 8 runs
    spu_get_global_state(&g);
    EXPECT_EQ(g.rev_cur, 0x7FFF0u);
    run(2);
    spu_get_global_state(&g);
    EXPECT_EQ(g.rev_cur, 0x7FFF2u);
}

TEST_F(SpuReverb, interrupt_inside_the_work_area) {
    w(kComb1L, 0x20);
    w(kIrqAddr, (kWorkBase + 0x100) / 8);
    w(kXferAddr, 0x0100);
    w(kCtrl, 0x8040);
    run(1);
    EXPECT_EQ(i_stat & 0x200, 0u);
    run(1);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    SpuEvent e[1];
    spu_event_get(e, 1);
    EXPECT_EQ(e[0].value, kWorkBase + 0x100);
}

}  // namespace
