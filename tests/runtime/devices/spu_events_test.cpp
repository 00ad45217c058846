// Event ring and debug queries.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Drives the sound unit through register writes, then checks what its event ring and state queries
// report. Key-ons add events numbered from 0, and a query returns the newest ones in ascending
// order. Voice and global queries are checked after a short render, so the expected figures follow
// from the registers and the sample count.
class SpuEvents : public SpuTest {};

TEST_F(SpuEvents, most_recent_events_come_oldest_first) {
    w(vreg(0, 0x4), 0x1234);
    w(vreg(0, 0x8), 0xABCD);
    w(vreg(0, 0xA), 0x5678);
    w(vreg(0, 0x0), 0x1111);
    w(vreg(0, 0x2), 0x2222);
    // The start address must be written before the key-on that records it. Registers count 8-byte
    // units, so pass i gives 2 * i * 8 = 16 * i, and the newest three are passes 2 to 4.
    for (int i = 0; i < 5; i++) w(vreg(0, 0x6), uint16_t(2 * i)), w(kKonLo, 1);
    SpuEvent e[4] = {};
    ASSERT_EQ(spu_event_get(e, 3), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e[i].seq, uint64_t(2 + i));
        EXPECT_EQ(e[i].kind, 1);
        EXPECT_EQ(e[i].value, uint32_t(2 + i) * 16);
    }
    EXPECT_EQ(e[0].pitch, 0x1234);
    EXPECT_EQ(e[0].adsr, 0x5678ABCDu);
    EXPECT_EQ(e[0].vol_l, 0x1111);
    EXPECT_EQ(e[0].vol_r, 0x2222);
    EXPECT_EQ(spu_event_get(nullptr, 3), 0u);
    EXPECT_EQ(spu_event_get(e, 0), 0u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(e, 3), 0u);
}

TEST_F(SpuEvents, the_ring_wraps_and_keeps_the_newest) {
    for (uint32_t i = 0; i < SPU_EVENT_RING_SIZE + 1; i++) w(kKonLo, 1);
    EXPECT_EQ(spu_event_total(), uint64_t(SPU_EVENT_RING_SIZE) + 1);
    std::vector<SpuEvent> out(SPU_EVENT_RING_SIZE);
    // The oversized request is cut to the ring size. One event too many was added, so number 0 is
    // gone and 1 is the oldest.
    ASSERT_EQ(spu_event_get(out.data(), 2000000), SPU_EVENT_RING_SIZE);
    EXPECT_EQ(out.front().seq, 1u);
    EXPECT_EQ(out.back().seq, uint64_t(SPU_EVENT_RING_SIZE));
}

TEST_F(SpuEvents, voice_and_global_records) {
    put(0x1000, flat_block(0x0C, 0x02, 1));
    voice_setup(3, 0x1000, 0x0800);
    // Bit 15 selects a sweep, so voice 3 appears in the left sweep mask but not the right.
    w(vreg(3, 0x0), 0x8010);
    w(0x1F801D98, 0x0008);
    w(0x1F801D94, 0x0001);
    w(kMainR, 0x8000);
    w(kKonLo, 1u << 3);
    run(3);
    SpuVoiceState v;
    ASSERT_EQ(spu_get_voice_state(3, &v), &v);
    EXPECT_EQ(v.active, 1u);
    EXPECT_EQ(v.reg_pitch, 0x0800);
    EXPECT_EQ(v.reg_start, 0x1000 / 8);
    EXPECT_EQ(v.current_addr, 0x1010u);
    EXPECT_EQ(v.block_flags, 0x02);
    // Three steps of 0x800 make 0x1800: one whole sample of 0x1000, with 0x800 left in the
    // counter.
    EXPECT_EQ(v.position, 1);
    EXPECT_EQ(v.pitch_counter, 0x800);
    EXPECT_EQ(v.env_level, 0x7FFF);
    EXPECT_EQ(v.cur_vol_r, 0x7FFE);
    // Voices run from 0 to 23. An index past them still returns the caller's record, with active
    // cleared from the earlier 1; null comes back for a null record.
    EXPECT_EQ(spu_get_voice_state(24, &v)->active, 0u);
    EXPECT_EQ(spu_get_voice_state(0, nullptr), nullptr);

    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.control, 0x8000);
    EXPECT_EQ(g.active_mask, 1u << 3);
    EXPECT_EQ(g.reverb_mask, 8u);
    EXPECT_EQ(g.noise_mask, 1u);
    EXPECT_EQ(g.sweep_l_mask, 1u << 3);
    EXPECT_EQ(g.sweep_r_mask, 0u);
    EXPECT_EQ(g.main_sweep, 2u);
    EXPECT_EQ(g.kon_latch, 8u);
    // Capture advances 2 bytes per sample, so 3 samples give 6.
    EXPECT_EQ(g.capture_pos, 6u);

    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.control, 0x8000);
    EXPECT_EQ(d.active_mask, 1u << 3);
    EXPECT_EQ(d.main_vol_l, 0x3FFF);
    EXPECT_EQ(d.render_frames, 3u);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);
}

}  // namespace
