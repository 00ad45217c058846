// Primitive tags: lifetimes, slot choice, guards and the lookups that the
// GP0 path makes while a tagged packet executes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ws_fixture.h"

namespace {

// Each test tags at its own home slots: screen tags outlive the tests.
class WsTags : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        static uint32_t n;
        // The counter is static, so it survives from test to test, and the mask wraps it after 64
        // tests. A step of 0x40 bytes is 16 words, wider than the eight slots one packet probes,
        // so the slots of neighbouring tests do not overlap.
        kA = 0x80042000u + 0x40u * (n++ & 0x3F);  // home slots 0x800 on: no other test tags there
    }
    uint32_t kA = 0;  // header address of the packet under test
};

// The colour sits in the first command word, so two quads of different rgb differ in the words a
// guard compares but not in shape.
gp0::Stream quad(uint32_t rgb = 0x00FF00) {
    return gp0::Stream().flat_quad(rgb, {10, 10}, {20, 10}, {10, 20}, {20, 20});
}

// Places the packet at header address a and executes it from a + 4.
void run_at(uint32_t a, const gp0::Stream& s) {
    WsTest::place_packet(a, s);
    const std::vector<uint32_t>& w = s.data();
    for (size_t i = 0; i < w.size(); ++i) {
        // Word i of the packet lies at a + 4 + 4 * i, as the header takes the word at a. Lookups
        // made while the packet executes go by this address.
        gpu_set_gp0_source(a + 4 + 4u * (uint32_t)i);
        gpu_write_gp0(w[i]);
    }
    // Takes the source address back, so that words sent later without one do not count as part of
    // this packet.
    gpu_set_gp0_source(0xFFFFFFFFu);
}

TEST_F(WsTags, the_word_hash_of_no_words_is_the_fixed_value) {
    // A length of zero must not read through the pointer, which is why null is allowed here.
    EXPECT_EQ(ws_word_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
    const uint32_t one = 0x01000000u;
    EXPECT_NE(ws_word_hash(&one, 1), ws_word_hash(nullptr, 0));
}

TEST_F(WsTags, a_tag_is_found_in_its_frame_and_the_two_after_and_missed_in_the_third) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    place_packet(kA, quad());
    ASSERT_NE(gpu_ws_tag_screen_prim(kA, 160), nullptr);
    // The packet runs before the frame advances, so later = 0 is the tagging frame itself and
    // later = 3 the first frame past the lifetime. The same words are placed each time, which
    // leaves age as the only difference.
    for (uint32_t later = 0; later <= 3; ++later) {
        run_at(kA, quad());
        EXPECT_EQ(psx_ws_prim_is_tagged(), later <= 2 ? 1 : 0) << "F+" << later;
        next_frame();
    }
}

TEST_F(WsTags, the_ninth_packet_on_one_home_slot_in_one_frame_overwrites_the_home_slot) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Addresses 0x4000 apart share a home slot. Packets 0 to 7 fill the eight probed slots; packet
    // 8 finds neither a free nor a stale one and takes the home slot, which is packet 0's.
    for (uint32_t i = 0; i < 9; ++i) {
        place_packet(kA + i * 0x4000u, quad());
        ASSERT_NE(gpu_ws_tag_screen_prim(kA + i * 0x4000u, 0), nullptr) << i;
    }
    for (uint32_t i = 0; i < 9; ++i) {
        run_at(kA + i * 0x4000u, quad());
        EXPECT_EQ(psx_ws_prim_is_tagged(), i == 0 ? 0 : 1) << i;
    }
}

TEST_F(WsTags, a_stale_slot_is_the_victim_before_the_home_slot) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        place_packet(kA + i * 0x4000u, quad());
        gpu_ws_tag_screen_prim(kA + i * 0x4000u, 0);
        // Three frames put packets 0 to 4 past their lifetime of two, while packets 5 to 7 are
        // tagged afterwards and stay fresh. That leaves five stale candidates for the ninth
        // packet.
        if (i == 4) next_frame(3);  // packets 0..4 are now 3 frames old
    }
    place_packet(kA + 8 * 0x4000u, quad());
    gpu_ws_tag_screen_prim(kA + 8 * 0x4000u, 0);
    // The farthest old probed slot (packet 4's) was taken.
    run_at(kA + 4 * 0x4000u, quad());
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    run_at(kA + 8 * 0x4000u, quad());
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
}

TEST_F(WsTags, retagging_replaces_the_entry_in_place_after_the_guard_changed) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    place_packet(kA, quad(0x00FF00));
    gpu_ws_tag_screen_prim(kA, 0);
    // Same address, other colour: the second tag has to find the first entry by address and renew
    // its guard, or the new words would miss.
    place_packet(kA, quad(0x0000FF));
    gpu_ws_tag_screen_prim(kA, 0);
    run_at(kA, quad(0x0000FF));
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    run_at(kA, quad(0x00FF00));
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);  // the old words no longer match
}

TEST_F(WsTags, a_guarded_screen_tag_is_found_in_mode_1_and_ignored_in_mode_2) {
    for (int mode : {1, 2}) {
        gpu_ws_configure(16, 9, 0, 0, mode);
        // Ten frames outlast any tag, so the mode 2 pass cannot meet the one left by the mode 1
        // pass.
        next_frame(10);
        place_packet(kA, quad());
        ASSERT_NE(gpu_ws_tag_screen_prim(kA, 0), nullptr);
        run_at(kA, quad());
        EXPECT_EQ(psx_ws_prim_is_tagged(), mode == 1 ? 1 : 0) << mode;
    }
}

TEST_F(WsTags, nothing_is_tagged_in_mode_0_or_at_a_bad_address) {
    place_packet(kA, quad());
    EXPECT_EQ(gpu_ws_tag_screen_prim(kA, 0), nullptr);  // mode 0
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_tag_screen_prim(kA + 2, 0), nullptr);
    // This address is aligned, but the command word after it would be at 0xFFFFFFFC + 4, which
    // wraps to 0.
    EXPECT_EQ(gpu_ws_tag_screen_prim(0xFFFFFFFCu, 0), nullptr);
    psx_write_word(kA + 4, 0xE1000000u);  // not a drawing command
    EXPECT_EQ(gpu_ws_tag_screen_prim(kA, 0), nullptr);
    EXPECT_EQ(gpu_ws_tag_tiled_strip(kA, 0, 8, 0), nullptr);        // tile below 1
    EXPECT_EQ(gpu_ws_tag_tiled_strip(kA, 0, 8, 16), nullptr);       // span below tile
    EXPECT_EQ(gpu_ws_tag_stretched_prim(kA, 5, 5, 0, 0), nullptr);  // empty span
}

TEST_F(WsTags, the_sprite_tag_stores_the_anchor_word_as_a_signed_16_bit_value) {
    // The low half, 0xFFFF, is -1 as a signed 16-bit value. The high half holds 1 so that a
    // full-word read would give 131071 instead.
    psx_write_word(0x80050000u, 0x0001FFFFu);
    gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
    CPUState cpu{};
    // Register 4 is a0, the first argument of a MIPS call, and carries the header address. The tag
    // is made before run_at writes the packet.
    cpu.gpr[4] = kA;
    cpu.read_word = psx_read_word;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ((uint32_t)ws_last_tag_stamp, frame());
    run_at(kA, quad());
    int32_t a = 99;
    ASSERT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, -1);
}

TEST_F(WsTags, a_hud_anchor_tag_on_a_changed_packet_counts_a_guard_mismatch) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    place_packet(kA, quad(0x00FF00));
    // Only the sign of the anchor is kept: 5 reads back as 1 below.
    ASSERT_EQ(gpu_ws_tag_hud_prim(kA, 5), 1);
    WsTagStats h0;
    gpu_ws_get_tag_stats(&h0, nullptr);
    run_at(kA, quad(0x00FF00));
    int32_t a = 0;
    EXPECT_EQ(ws_explicit_hud_anchor(&a), 1);
    EXPECT_EQ(a, 1);
    // One changed colour bit is enough to fail the guard, and it counts as a mismatch, not as
    // stale.
    run_at(kA, quad(0x00FE00));
    EXPECT_EQ(ws_explicit_hud_anchor(&a), 0);
    WsTagStats h;
    gpu_ws_get_tag_stats(&h, nullptr);
    EXPECT_EQ(h.hits - h0.hits, 1u);
    EXPECT_EQ(h.mismatches - h0.mismatches, 1u);
    // The words match again here, so age alone makes this lookup fail, and it goes to the stale
    // counter.
    next_frame(3);
    run_at(kA, quad(0x00FF00));
    EXPECT_EQ(ws_explicit_hud_anchor(&a), 0);
    gpu_ws_get_tag_stats(&h, nullptr);
    EXPECT_EQ(h.stale - h0.stale, 1u);
}

TEST_F(WsTags, hud_and_background_refusals_count_as_rejected) {
    WsTagStats h0, b0;
    // The counters run on from earlier calls, so the test compares differences from this point.
    gpu_ws_get_tag_stats(&h0, &b0);
    place_packet(kA, quad());
    EXPECT_EQ(gpu_ws_tag_hud_prim(kA, 1), 0);  // mode 0: neither wide nor squashed
    gpu_ws_configure(16, 9, 0, 0, 2);
    place_packet(kA, gp0::Stream().flat_quad(0xFF, {0, 0}, {1, 0}, {0, 1}, {1, 1}, true));
    EXPECT_EQ(gpu_ws_tag_background_prim(kA), 0);  // semi-transparent
    place_packet(kA, quad());
    EXPECT_EQ(gpu_ws_tag_background_prim(kA), 1);
    WsTagStats h, b;
    gpu_ws_get_tag_stats(&h, &b);
    EXPECT_EQ(h.calls - h0.calls, 1u);
    EXPECT_EQ(h.rejected - h0.rejected, 1u);
    // A refused call counts both as a call and as rejected: two background calls, one of them
    // refused.
    EXPECT_EQ(b.calls - b0.calls, 2u);
    EXPECT_EQ(b.rejected - b0.rejected, 1u);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
}

TEST_F(WsTags, radial_masks_take_only_finite_radii_from_1_to_64) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    place_packet(kA, quad());
    const struct {
        float r;
        // Both ends of the range are accepted. NaN needs its own row because it compares false
        // with either bound, so a check for "below 1 or above 64" would let it through.
        int want;
    } cases[] = {{0.5f, 0},
                 {65.0f, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 0},
                 {1.0f, 1},
                 {64.0f, 1}};
    for (const auto& c : cases) EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kA, c.r), c.want) << c.r;
}

TEST_F(WsTags, repeat_rects_check_their_size_and_texture_span) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    struct Case {
        int u, w, h, repeat, want;
    } cases[] = {
        {0, 32, 16, 32, 1},  {0, 32, 16, 0, 0}, {0, 32, 16, 4097, 0}, {240, 32, 16, 32, 0},  // u + w past 256
        {0, 257, 16, 32, 0}, {0, 32, 0, 32, 0},
    };
    for (const Case& c : cases) {
        place_packet(kA, gp0::Stream().textured_rect(0x808080, {0, 0}, c.u, 0, 0, c.w, c.h));
        EXPECT_EQ(gpu_ws_tag_repeat_rect(kA, c.repeat), c.want) << c.u << " " << c.w << " " << c.h;
    }
}

TEST_F(WsTags, roles_keep_the_other_field_only_within_one_frame) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_tag_world_primitive(kA, 1), 1);
    // As with the anchor, only the sign survives: -7 reads back as -1.
    EXPECT_EQ(gpu_ws_tag_hud_primitive(kA, -7), 1);  // same frame: world survives
    run_at(kA, quad());
    int32_t hud = 0, world = 0;
    ASSERT_EQ(ws_primitive_role(&hud, &world), 1);
    EXPECT_EQ(hud, -1);
    EXPECT_EQ(world, 1);
    next_frame();
    gpu_ws_tag_hud_primitive(kA, 1);  // a new frame clears the world flag
    run_at(kA, quad());
    ASSERT_EQ(ws_primitive_role(&hud, &world), 1);
    EXPECT_EQ(hud, 1);
    EXPECT_EQ(world, 0);
    next_frame(3);
    EXPECT_EQ(ws_primitive_role(&hud, &world), 0);
}

TEST_F(WsTags, a_gpu_reset_clears_hud_tags_but_keeps_screen_tags) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    place_packet(kA, quad());
    gpu_ws_tag_screen_prim(kA, 0);
    gpu_ws_tag_hud_prim(kA, 1);
    gpu_write_gp1(0);  // GP1 00
    // The GP1 reset also sets the drawing area to zero, so it is opened again before the packet
    // runs.
    gp0::Stream().full_draw_area().send();
    run_at(kA, quad());
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0);
}

}  // namespace
