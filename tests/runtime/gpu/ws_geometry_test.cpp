// Widescreen configuration, the native-wide offset and width formulas, and
// the 4:3 presentation decision with its scene evidence.
#include <gtest/gtest.h>

#include <cmath>

#include "ws_fixture.h"

namespace {

using WsGeometry = WsTest;

int veto_yes() {
    return 1;
}

// The scale is 4 * den / (3 * num) in lowest terms. Each part falls back on its own: {0, 0}
// becomes 4 and 3, and 12 / 12 gives 1 / 1.
TEST_F(WsGeometry, configure_reduces_the_squash_scale_and_defaults_bad_aspects_to_4_3) {
    struct Case {
        int num, den, mode;
        int want_num, want_den, xnum, xden;
    } cases[] = {
        {0, 0, 1, 4, 3, 1, 1},    // 4:3 squashes nothing
        {16, 9, 1, 16, 9, 3, 4},  // 36 / 48
        {21, 9, 1, 21, 9, 4, 7},  // 36 / 63
        {16, 9, 2, 16, 9, 1, 1},  // native-wide never squashes
        {-5, 9, 1, 4, 9, 1, 1},   // num <= 0 becomes 4: 36 / 12 = 3 / 1
    };
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_cfg_num, c.want_num) << c.num << ":" << c.den;
        EXPECT_EQ(ws_cfg_den, c.want_den) << c.num << ":" << c.den;
        // Only num was bad, so den stays 9 and the scale 36 / 12 rises above one: a stretch, not a
        // squash.
        if (c.num == -5) {
            EXPECT_EQ(ws_xnum, 3);
            EXPECT_EQ(ws_xden, 1);
        } else {
            EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
            EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
        }
    }
}

// The offset rounds to nearest, as 36 is half the divisor 72: at width 256, 3072 / 72 is 42.67 and
// becomes 43. The extra is two such margins, and the present width adds it to the display: 256 +
// 86 = 342.
TEST_F(WsGeometry, native_wide_offset_extra_and_present_width_follow_the_aspect) {
    gpu_ws_set_full_2d(1);  // gameplay shown: the decision widens
    struct Case {
        int num, den, mode, disp;
        int offset, extra, present;
    } cases[] = {
        {16, 9, 2, 320, 53, 106, 426},  // ((48-36)*320 + 36) / 72
        {16, 9, 2, 256, 43, 86, 342},   // ((48-36)*256 + 36) / 72
        {4, 3, 2, 320, 0, 0, 320},      // exactly 4:3 reveals nothing
        {16, 9, 1, 320, 0, 0, 320},     // x-squash has no wide surface
        {16, 9, 0, 320, 0, 0, 320},
    };
    for (const Case& c : cases) {
        ws_test_display(c.disp);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset) << c.num << ":" << c.den << " w" << c.disp;
        EXPECT_EQ(ws_nw_offset(), c.offset);
        EXPECT_EQ(ws_nw_extra(), c.extra);
        EXPECT_EQ(ws_nw_present_width(), c.present);
        EXPECT_EQ(gpu_ws_configured_x_reveal(), c.offset);
        EXPECT_EQ(gpu_ws_display_width(), c.disp);
    }
}

TEST_F(WsGeometry, a_native_scene_veto_hides_the_reveal_but_keeps_the_configured_offset) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_native_wide_active(), 1);
    // Set in the middle of a frame that has already answered wide, so that earlier answer must not
    // outlast the veto. The configured offset depends only on aspect, width and mode and keeps its
    // 53.
    gpu_ws_set_native_scene_predicate(veto_yes);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// The return value is the number of values kept. Slot 15 is the last one and holds v[15], which is
// 16; a negative count or a null pointer keeps none.
TEST_F(WsGeometry, gameplay_gate_keeps_at_most_16_values) {
    const uint32_t v[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x80010000u, v, 20), 16);
    EXPECT_EQ(ws_gameplay_state_values[15], 16u);
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x80010000u, v, -3), 0);
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x80010000u, nullptr, 5), 0);
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0, nullptr, 0), 0);
}

TEST_F(WsGeometry, setters_store_flags_as_zero_or_one_and_mask_the_packet_range) {
    // 0x80... and 0xA0... are the cached and uncached views of the same RAM. Dropping the segment
    // bits makes the range independent of the view it was given in.
    gpu_ws_set_nw_left_hud_packet_range(0x80012345u, 0xA0020000u);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00012345u);
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00020000u);
    gpu_ws_set_nw_flat_backdrop(7);
    EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 1);
    EXPECT_EQ(gpu_ws_set_nw_hud_tag_rects(-2), 1);
    gpu_ws_set_nw_textured_edges(5, 250);
    EXPECT_EQ(ws_nw_textured_edges, 1);
    EXPECT_EQ(g_ws_tex_edge_pct, 250);
    // Starts at 99 so that a call which leaves the count unwritten can't pass.
    uint64_t n = 99;
    psx_mod_set_native_wide_projection_correction(3);
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 1);
    EXPECT_EQ(n, 0u);
    // ws_test_defaults doesn't touch this switch, so it must be turned off here or it stays on for
    // later tests.
    psx_mod_set_native_wide_projection_correction(0);
}

// ---- the 4:3 decision -------------------------------------------------------

TEST_F(WsGeometry, mode_0_never_presents_natively_whatever_the_predicates_say) {
    gpu_ws_set_native_scene_predicate(veto_yes);
    psx_mod_set_world_scene_predicate(veto_yes);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsGeometry, without_gate_switches_or_tags_a_frame_is_native) {
    for (int mode : {1, 2}) {
        gpu_ws_configure(16, 9, 0, 0, mode);
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << mode;
    }
}

TEST_F(WsGeometry, a_24_bit_display_is_native_within_the_frame_and_cached_until_it_changes) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame();
    gpu_write_gp1(0x08000000u | 1u | 1u << 4);  // 24-bit
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_write_gp1(0x08000000u | 1u);  // back to 15-bit: the frame's answer stays
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// Four polygons far left of the screen in each of the given frames.
void overhang_frame() {
    // All vertices lie left of column 0. Evidence counts by frame, so callers step the clock
    // between two calls to get two frames of it.
    for (int i = 0; i < 4; ++i)
        gp0::Stream().flat_triangle(0x0000FF, {-120, 10}, {-100, 10}, {-110, 30}).send();
}

// Full 2D stays off, so the wide answer can come only from the polygons. With the second overhang
// in frame L, L and L + 6 are wide and L + 7 is native again.
TEST_F(WsGeometry, two_frames_of_overhang_latch_the_world_which_holds_for_6_frames) {
    psx_write_word(0x80010000u, 7);
    const uint32_t gate = 7;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gate, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    struct Case {
        uint32_t later;  // frames after the second overhang frame
        int want;
    } cases[] = {{0, 0}, {6, 0}, {7, 1}};
    for (const Case& c : cases) {
        gpu_init();
        // 100 frames is far beyond the 6-frame hold, so the previous case's evidence can't pair
        // with this case's first frame.
        next_frame(100);
        overhang_frame();
        EXPECT_EQ(gpu_ws_present_native_43(), 1);  // one frame is not enough
        next_frame();
        overhang_frame();
        EXPECT_EQ(gpu_ws_present_native_43(), 0);
        next_frame(c.later);
        EXPECT_EQ(gpu_ws_present_native_43(), c.want) << c.later;
    }
}

TEST_F(WsGeometry, a_failing_gameplay_gate_is_native_even_with_3d_evidence) {
    psx_write_word(0x80010000u, 3);
    const uint32_t gate = 7;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gate, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    overhang_frame();
    next_frame();
    overhang_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// With the last overhang in frame L, the questions are asked at L, L + 2, L + 1 and L - 19. The
// last one lies before the evidence itself, which must not be taken for recent.
TEST_F(WsGeometry, a_clock_that_went_back_clears_the_latch) {
    psx_write_word(0x80010000u, 7);
    const uint32_t gate = 7;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gate, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    overhang_frame();
    next_frame();
    overhang_frame();
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    next_frame(2);
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    s_frame_count -= 1;                        // a state load with an older frame counter
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // still within the overhang window
    s_frame_count -= 20;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// A global because the hook is a plain function without arguments. Set it before asking; it keeps
// its value between tests, but the fixture removes the hook.
int s_retained_answer;
int retained() {
    return s_retained_answer;
}

TEST_F(WsGeometry, a_retained_scene_keeps_its_answer_until_the_display_start_changes) {
    psx_write_word(0x80010000u, 7);
    const uint32_t gate = 7;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gate, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_retained_scene_predicate(retained);
    s_retained_answer = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // gate passes: wide, held
    s_retained_answer = 2;
    // The next answer, in the same frame, could still come from the frame's cache. The one after
    // next_frame shows the hold itself: the gate fails there and the scene stays wide.
    psx_write_word(0x80010000u, 3);  // the gate starts failing
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Moves the display start to x 320 without a frame step, so the change has to override this
    // frame's answer too.
    gpu_write_gp1(0x05000000u | 320u);  // a new display start ends the hold
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// A textured backdrop over the whole display that leaves the revealed
// columns empty, then four overhanging polygons (the world).
void short_backdrop_frame(bool backdrop) {
    // A texture page is 256 texels across, hence 256 + 64 = 320 columns. The backdrop must come
    // before the polygons, as the first polygon triggers its evaluation.
    gp0::Stream s;
    if (backdrop)
        s.textured_rect(0x808080, {0, 0}, 0, 0, 0, 256, 240)
            .textured_rect(0x808080, {256, 0}, 0, 0, 0, 64, 240);
    s.send();
    overhang_frame();
}

TEST_F(WsGeometry, a_sustained_short_backdrop_is_native_through_6_frames_after_it_was_last_seen) {
    psx_write_word(0x80010000u, 7);
    const uint32_t gate = 7;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gate, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    short_backdrop_frame(true);
    EXPECT_EQ(ws_bdx.short_frames, 1u);  // evaluated at the frame's first polygon
    EXPECT_EQ(ws_bdx.veto, 0);
    next_frame();
    short_backdrop_frame(true);
    EXPECT_EQ(ws_bdx.short_, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // the second short frame vetoes
    const uint32_t last = frame();
    EXPECT_EQ(ws_bdx.veto_frame, (int32_t)last);
    // These frames draw no backdrop but keep overhanging, so the world evidence stays fresh and
    // only the old veto makes them native.
    for (uint32_t k = 1; k <= 7; ++k) {
        next_frame();
        short_backdrop_frame(false);
        EXPECT_EQ(gpu_ws_present_native_43(), k <= 6 ? 1 : 0) << "L+" << k;
    }
}

}  // namespace
