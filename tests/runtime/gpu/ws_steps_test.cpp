// Widescreen steps inside primitive drawing: screen-mask pieces, the tiled
// screen strip, scaled textured rectangles, the repeat reveal, the UI size
// filter and proportional sizing, and the render-pass checkpoint of the
// tag tables.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kA = 0x80090000u;
constexpr uint32_t kList = 0x800A0000u;

class WsSteps : public WsTest {
protected:
    // Runs the packet placed at header address a from a + 4.
    static void run_at(uint32_t a, const gp0::Stream& s) {
        place_packet(a, s);
        const std::vector<uint32_t>& w = s.data();
        for (size_t i = 0; i < w.size(); ++i) {
            gpu_set_gp0_source(a + 4 + 4u * (uint32_t)i);
            gpu_write_gp0(w[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    // Pixel of the wide surface of the buffer at x 0, in packet x.
    static uint16_t wide_px(int x, int y) {
        static std::vector<uint32_t> px(size_t(1024) * 512 * 2);
        int w = 0, h = 0;
        if (!sw_wide_dump_full(px.data(), (int)px.size(), &w, &h, 0)) return 0xFFFF;
        const uint32_t p = px[size_t(y) * w + x + ws_nw_offset()];
        return (uint16_t)(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
    }
    // A 64 x 16 15-bit texture at VRAM (512, 0) whose texel is its u.
    static void stripes() {
        std::vector<uint16_t> t(64 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) t[y * 64 + x] = (uint16_t)x;
        gp0::Stream().upload(512, 0, 64, 16, t).texpage(8 | 2u << 7).send();
    }
};

TEST_F(WsSteps, a_tagged_top_bar_mask_gains_pieces_over_both_revealed_margins) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    const gp0::Stream bar = gp0::Stream().flat_quad(0x0000F8, {0, 0}, {320, 0}, {0, 20}, {320, 20});
    place_packet(kA, bar);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kA), 1);
    run_at(kA, bar);
    const uint16_t red = 0x1F;
    for (int x : {-53, -1, 320, 372}) {
        EXPECT_EQ(wide_px(x, 0), red) << x;
        EXPECT_EQ(wide_px(x, 19), red) << x;
        EXPECT_EQ(wide_px(x, 20), 0) << x;
    }
}

TEST_F(WsSteps, an_untagged_bar_leaves_the_margins_alone) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    run_at(kA, gp0::Stream().flat_quad(0x0000F8, {0, 0}, {320, 0}, {0, 20}, {320, 20}));
    EXPECT_EQ(wide_px(-53, 0), 0);
    EXPECT_EQ(wide_px(372, 0), 0);
    EXPECT_EQ(wide_px(0, 0), 0x1F);
}

TEST_F(WsSteps, a_rectangle_squashed_to_3_4_maps_its_whole_texture_onto_the_smaller_size) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 1, 1);  // hud_sprt: anchor untagged rectangles by thirds
    stripes();
    gp0::Stream().textured_rect(0x808080, {0, 40}, 0, 0, 0, 64, 16).send();
    // Anchored at 0: 0..64 becomes 0..48; texel 63 reaches the last column.
    EXPECT_EQ(px(0, 40) & 0x7FFF, 0);
    EXPECT_GE(px(47, 40) & 0x7FFF, 61);
    EXPECT_EQ(px(48, 40), 0);
    gpu_ws_configure(16, 9, 0, 0, 0);
    gp0::Stream().textured_rect(0x808080, {0, 80}, 0, 0, 0, 64, 16).send();
    EXPECT_EQ(px(63, 80) & 0x7FFF, 63);  // mode 0: drawn as decoded
}

TEST_F(WsSteps, a_tiled_strip_needing_more_than_129_tiles_draws_through_the_normal_path) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    const gp0::Stream strip = gp0::Stream().textured_rect(0x808080, {0, 40}, 0, 0, 0, 3, 8);
    // Squashed display about 160: -53 .. 373. Period 3: 144 tiles; period 4: 109.
    auto draw = [&](int span, int tile) {
        gpu_init();
        gp0::Stream().full_draw_area().send();
        stripes();
        ws_test_display();
        place_packet(kA, strip);
        if (span) {
            EXPECT_NE(gpu_ws_tag_tiled_strip(kA, 160, span, tile), nullptr);
        } else {
            EXPECT_NE(gpu_ws_tag_screen_prim(kA, 160), nullptr);
        }
        run_at(kA, strip);
        const uint16_t* v = gpu_get_vram();
        return std::vector<uint16_t>(v + 40 * 1024, v + 41 * 1024);
    };
    const std::vector<uint16_t> plain = draw(0, 0), many = draw(3, 3), tiled = draw(4, 3);
    EXPECT_TRUE(many == plain);
    EXPECT_FALSE(tiled == plain);
    // Tile k at 4k squashes about 160 to 160 + ((4k - 160)*3 - 2)/4: tile 0
    // covers 40..41, tile 1 starts at 43 (texel 0 is transparent).
    EXPECT_NE(tiled[41], 0);
    EXPECT_EQ(tiled[42], 0);
    EXPECT_NE(tiled[44], 0);
    EXPECT_EQ(plain[44], 0);
    EXPECT_NE(tiled[5], 0);  // tiles reach left of the packet, into the squashed margin
}

TEST_F(WsSteps, a_repeat_tag_fills_both_revealed_strips_with_shifted_tiles) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    stripes();
    gp0::Stream().draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).send();
    const gp0::Stream tile = gp0::Stream().textured_rect(0x808080, {0, 40}, 0, 0, 0, 32, 8);
    place_packet(kA, tile);
    ASSERT_EQ(gpu_ws_tag_repeat_rect(kA, 32), 1);
    run_at(kA, tile);
    struct Case {
        int x, u;
    } cases[] = {{-53, 11}, {-33, 31}, {-32, 0}, {-1, 31}, {320, 0}, {351, 31}, {352, 0}, {372, 20}};
    for (const Case& c : cases) EXPECT_EQ(wide_px(c.x, 40) & 0x7FFF, c.u) << c.x;
    EXPECT_EQ(wide_px(-53, 48), 0);  // rows below the rectangle stay empty
}

TEST_F(WsSteps, large_ui_rectangles_keep_their_size_and_small_ones_are_squashed) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
    const std::vector<uint32_t> at = gp0::place_linked_list(
        {gp0::Stream(),
         gp0::Stream().flat_rect(0xFFFFFF, {0, 0}, 200, 100).flat_rect(0x00FF00, {0, 120}, 200, 40)},
        kList);
    gp0::send_linked_list(at[0]);
    EXPECT_NE(px(199, 50), 0);   // 200 x 100: wider than 160 and taller than 60
    EXPECT_NE(px(149, 130), 0);  // 200 x 40: squashed to 150 about the left edge
    EXPECT_EQ(px(150, 130), 0);
}

TEST_F(WsSteps, proportional_sizing_shrinks_ui_in_both_directions_beyond_16_9) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_auto_ui_proportional(1);
    struct Case {
        int num, den, w, h;
    } cases[] = {
        {16, 9, 30, 20},  // s = 1: only x is squashed, 40 * 3/4
        {21, 9, 20, 17},  // 4/7, g = sqrt(16/21): 40 * 4/7 * g = 19.95, 20 * g = 17.46
    };
    for (const Case& c : cases) {
        gpu_init();
        gp0::Stream().full_draw_area().send();
        ws_test_display();
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        const std::vector<uint32_t> at =
            gp0::place_linked_list({gp0::Stream(), gp0::Stream().flat_rect(0xFFFFFF, {0, 0}, 40, 20)}, kList);
        gp0::send_linked_list(at[0]);
        EXPECT_NE(px(c.w - 1, 0), 0) << c.num;
        EXPECT_EQ(px(c.w, 0), 0) << c.num;
        EXPECT_NE(px(0, c.h - 1), 0) << c.num;
        EXPECT_EQ(px(0, c.h), 0) << c.num;
    }
}

TEST_F(WsSteps, projective_drawing_never_takes_a_primitive_on_the_software_backend) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_native_wide_projection_correction(1);
    stripes();
    const gp0::Stream tri = gp0::Stream().textured_triangle(0x808080, {10, 100}, {60, 100}, {10, 140},
                                                            {{1, 0}, {50, 0}, {1, 15}}, 0, 8 | 2u << 7);
    run_at(kA, tri);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_NE(px(12, 101), 0);  // drawn by the normal path
}

// The UI step and both halves of the HUD shift ask for the anchor of one
// packet: it moves once and its tag counts one hit.
TEST_F(WsSteps, a_hud_tagged_quad_moves_once_and_counts_one_hit) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    const gp0::Stream q = gp0::Stream().flat_quad(0x00FF00, {100, 10}, {110, 10}, {100, 20}, {110, 20});
    place_packet(kA, q);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kA, -1), 1);
    WsTagStats h0, h;
    gpu_ws_get_tag_stats(&h0, nullptr);
    run_at(kA, q);
    gpu_ws_get_tag_stats(&h, nullptr);
    EXPECT_EQ(h.hits - h0.hits, 1u);
    ASSERT_EQ(ws_nw_offset(), 53);
    const uint16_t green = 0x1F << 5;
    EXPECT_EQ(wide_px(100 - 53, 15), green);  // moved left by the offset once
    EXPECT_EQ(wide_px(100 - 2 * 53, 15), 0);
    EXPECT_EQ(wide_px(105, 15), 0);
}

TEST_F(WsSteps, a_render_pass_restore_puts_the_tag_tables_back) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    const gp0::Stream q = gp0::Stream().flat_quad(0xFF, {1, 1}, {5, 1}, {1, 5}, {5, 5});
    place_packet(kA, q);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kA, 1), 1);
    run_at(kA, q);
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 1);
    gpu_pass_checkpoint_restore();
    run_at(kA, q);
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0);  // the tag came after the checkpoint
}

}  // namespace
