// Widescreen frames sent through the real DMA linked-list walker and checked
// on VRAM and on the native-wide surface against reviewed PNG goldens in
// tests/runtime/gpu/goldens: a backdrop, world polygons reaching past both
// screen edges, HUD sprites left, centre and right and a UI panel, in
// native-wide and x-squash modes. Mode 0 with every widescreen switch set
// must leave the plain scenes' goldens unchanged. KARVO_UPDATE_GOLDENS=1
// rewrites the goldens (review them before keeping them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/color_expand.h"
#include "support/e2e_harness.h"
#include "support/gpu_scenes.h"
#include "support/test_paths.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kList = 0x80080000u;

uint8_t widen5(uint32_t k) {
    return gpu_color::kExpand5.v[k & 31];
}

// Empty when the w x h RGB picture matches goldens/name.png, else a sentence.
std::string check(const std::string& name, int w, int h, const std::vector<uint8_t>& rgb) {
    karvo_e2e::Frame f;
    f.width = w;
    f.height = h;
    f.rgb = rgb;
    return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/runtime/gpu/goldens", name,
                                   karvo_test::binary_dir() / "golden_failures");
}

std::vector<uint8_t> vram_rgb(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    const uint16_t* v = gpu_get_vram();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t p = v[y * 1024 + x];
            uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) o[c] = widen5((p >> (5 * c)) & 31);
        }
    return rgb;
}

// The top 240 lines of the wide surface of the buffer at x 0; empty when
// there is none.
std::vector<uint8_t> wide_rgb(int* w) {
    std::vector<uint32_t> px(size_t(1024) * 512);
    int ww = 0, hh = 0;
    if (!sw_wide_dump_full(px.data(), (int)px.size(), &ww, &hh, 0)) return {};
    *w = ww;
    std::vector<uint8_t> rgb(size_t(ww) * 240 * 3);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < ww; ++x) {
            const uint32_t p = px[size_t(y) * ww + x];
            uint8_t* o = &rgb[(size_t(y) * ww + x) * 3];
            o[0] = (uint8_t)(p >> 16), o[1] = (uint8_t)(p >> 8), o[2] = (uint8_t)p;
        }
    return rgb;
}

// One frame as a game would order it: environment, backdrop, world, UI,
// each behind an empty ordering-table entry.
std::vector<gp0::Stream> frame_list() {
    gp0::Stream env, backdrop, world, ui;
    env.draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).draw_offset(0, 0);
    backdrop.flat_quad(0x402010, {0, 0}, {320, 0}, {0, 240}, {320, 240});
    world
        .shaded_quad(
            {{0x0000C0, {-40, 40}}, {0x00C000, {120, 60}}, {0xC00000, {-60, 180}}, {0xC0C000, {80, 200}}})
        .flat_triangle(0x00A0FF, {200, 30}, {365, 80}, {300, 220})
        .flat_quad(0x808080, {140, 100}, {180, 100}, {140, 140}, {180, 140});
    ui.flat_rect(0xE0E000, {100, 8}, 120, 14)
        .flat_sprite(0x78, 0xFF0000, {10, 200})
        .flat_sprite(0x78, 0x00FF00, {152, 200})
        .flat_sprite(0x78, 0x0000FF, {294, 200});
    return {env, gp0::Stream(), backdrop, gp0::Stream(), world, gp0::Stream(), ui};
}

using WsScene = WsTest;

TEST_F(WsScene, native_wide_frame_reveals_426_columns_with_the_hud_at_the_wide_edges) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    const std::vector<uint32_t> at_node = gp0::place_linked_list(frame_list(), kList);
    // Only the UI node's packets are HUD: the world keeps its place.
    gpu_ws_set_nw_left_hud_packet_range(at_node[6], at_node[6] + 0x100);
    gp0::send_linked_list(at_node[0]);
    int w = 0;
    const std::vector<uint8_t> wide = wide_rgb(&w);
    ASSERT_EQ(w, 426);
    EXPECT_EQ(check("ws_native_wide_16_9_wide", w, 240, wide), "");
    EXPECT_EQ(check("ws_native_wide_16_9_vram", 320, 240, vram_rgb(320, 240)), "");
    // Hand-worked spots of the wide surface (x + 53): the left sprite moved
    // to -43..-28, the right one to 347..362, the backdrop spans 0..425.
    auto at = [&](int x, int y) {
        const uint8_t* p = &wide[(size_t(y) * w + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(10, 205), 0x0000F8u);    // -43 + 53 (GP0 colours are 0xBBGGRR)
    EXPECT_EQ(at(400, 205), 0xF80000u);   // 347 + 53
    EXPECT_EQ(at(205, 205), 0x00F800u);   // the centre sprite stays at 152
    EXPECT_EQ(at(0, 120), at(425, 120));  // backdrop in both revealed margins
    EXPECT_NE(at(0, 120), 0u);
}

TEST_F(WsScene, x_squash_frame_anchors_the_hud_and_leaves_the_world_alone) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gp0::send_linked_list(gp0::place_linked_list(frame_list(), kList)[0]);
    EXPECT_EQ(check("ws_x_squash_16_9_vram", 320, 240, vram_rgb(320, 240)), "");
    // Right sprite 294..310 anchored at 320: 320 + (-26*3 - 2)/4 = 300, 12 wide.
    EXPECT_EQ(px(300, 205), 0x001F);
    EXPECT_EQ(px(311, 205), 0x001F);
    EXPECT_EQ(px(312, 205), px(319, 205));
    // Left sprite 10..26 anchored at 0: (30 + 2)/4 = 8.
    EXPECT_EQ(px(8, 205), 0x001F << 10);
    EXPECT_EQ(px(19, 205), 0x001F << 10);
    EXPECT_EQ(px(20, 205), px(0, 235));
}

// The plain scenes are checked against their goldens elsewhere; here each
// is drawn again in mode 0 with every widescreen switch set and must come
// out the same, pixel for pixel.
void set_every_switch() {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_clear_reveal(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_auto_ui_in_place(1);
    gpu_ws_set_auto_ui_proportional(1);
    gpu_ws_set_nw_hud_corners(1);
    gpu_ws_set_nw_left_hud_packet_range(0, 0x200000);
    gpu_ws_set_nw_backdrop(1);
    gpu_ws_set_nw_flat_backdrop(1);
    gpu_ws_set_nw_phase_backdrop(1);
    gpu_ws_set_nw_textured_edges(1, 200);
    gpu_ws_set_nw_hud_tag_rects(1);
    gpu_ws_configure(16, 9, 0x80050000u, 1, 0);
}

TEST_F(WsScene, mode_0_with_every_switch_set_draws_the_plain_scenes_unchanged) {
    using Scene = void (*)();
    const struct {
        const char* name;
        Scene draw;
    } scenes[] = {
        {"gouraud_blend_lines_and_rects", gpu_scenes::draw_gouraud_blend_lines_and_rects},
        {"textures_cluts_window_and_textured_blending",
         gpu_scenes::draw_textures_cluts_window_and_textured_blending},
        {"mask_bits_draw_area_offset_and_copy", gpu_scenes::draw_mask_bits_draw_area_offset_and_copy},
    };
    for (const auto& s : scenes) {
        std::vector<uint16_t> plain, configured;
        for (int pass = 0; pass < 2; ++pass) {
            ws_test_defaults();
            if (pass == 1) set_every_switch();
            gpu_init();
            gp0::Stream().full_draw_area().send();
            s.draw();
            const uint16_t* v = gpu_get_vram();
            (pass == 0 ? plain : configured).assign(v, v + 1024 * 512);
        }
        EXPECT_TRUE(plain == configured) << s.name;
    }
}

TEST_F(WsScene, mode_0_draws_the_frame_exactly_as_without_widescreen) {
    gp0::send_linked_list(gp0::place_linked_list(frame_list(), kList)[0]);
    const std::vector<uint8_t> plain = vram_rgb(320, 240);
    gpu_init();
    ws_test_display();
    set_every_switch();
    gp0::send_linked_list(gp0::place_linked_list(frame_list(), kList)[0]);
    EXPECT_EQ(vram_rgb(320, 240), plain);
}

}  // namespace
