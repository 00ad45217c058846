// Software rasterizer: pixel-exact checks on small fixtures in a private VRAM
// (triangles, rectangles, lines, fills, copies, transfers, clipping, the
// high-resolution buffer, wide surfaces and the display read-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/color_expand.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/gpu_vram_dirty.h"

namespace {
int g_backdrop = 0;  // backdrop class the fake below reports
}  // namespace

// Stands in for the query the rasterizer makes for the class of the current primitive; C linkage
// so that the names match at link time. A value of 1 makes rectangles on the wide surface stretch.
extern "C" int psx_ws_prim_in_backdrop(void) {
    return g_backdrop;
}

namespace {

uint16_t g_vram_fixture[1024 * 512];

class SwRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_set_faithful_authority(0);
        std::memset(g_vram_fixture, 0, sizeof g_vram_fixture);
        // Tests change the draw area and mask bits and do not undo them, so each test depends on
        // this call to bring them back to their defaults.
        sw_renderer_init(g_vram_fixture);
        // 128 is the neutral factor: a channel is multiplied by value / 128, so 64 halves it.
        sw_set_color_modulation(128, 128, 128, 0);
    }
    void TearDown() override {
        g_backdrop = 0;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
    // Returns a reference, so tests also plant pixels through it. It does not wrap: x has to be
    // 0..1023 and y 0..511.
    static uint16_t& px(int x, int y) { return g_vram_fixture[y * 1024 + x]; }
    // Coordinates of every non-zero pixel inside a window.
    static std::set<std::pair<int, int>> drawn(int x0, int y0, int x1, int y1) {
        // Window bounds are inclusive. Zero means not drawn here, so a shape drawn in colour 0
        // would go unseen; the tests that use this pick non-zero colours.
        std::set<std::pair<int, int>> s;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (px(x, y)) s.insert({x, y});
        return s;
    }
};

// Levels are 0 to 31 and are not masked, so a larger one would spill into the next channel. Red is
// lowest: kRgb(31, 0, 0) is 0x001F. Bit 15 stays clear.
constexpr uint16_t kRgb(int r, int g, int b) {
    return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

// 15-bit texture page at x 192 (page 3), y 0: texel (u, v) = 1 + u + 32*v (never 0).
constexpr uint16_t kPage15 = (2 << 7) | 3;
// Values run from 1 at (0, 0) to 1 + 31 + 32 * 31 = 1024 at (31, 31). None is 0, which would be
// transparent, and none has bit 15, which would allow blending.
void fill_page15() {
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u)
            g_vram_fixture[v * 1024 + 192 + u] = static_cast<uint16_t>(1 + u + 32 * v);
}
// Repeats the formula of fill_page15, so the two have to change together; holds for u and v below
// 32.
uint16_t texel15(int u, int v) {
    return static_cast<uint16_t>(1 + u + 32 * v);
}

// ---------------------------------------------------------------- triangles

TEST_F(SwRenderer, triangle_covers_top_left_and_skips_right_column_and_bottom_row) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1234);
    // Rows hold 4, 3, 2 and 1 pixels: column 4 and row 4 touch the vertices but stay empty, so
    // triangles sharing an edge do not draw it twice.
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4 - y; ++x) want.insert({x, y});
    EXPECT_EQ(drawn(0, 0, 8, 8), want);
    EXPECT_EQ(px(0, 0), 0x1234);
}

TEST_F(SwRenderer, triangle_with_right_edge_leaning_right_starts_spans_on_the_diagonal) {
    sw_draw_flat_triangle(0, 0, 4, 0, 4, 4, 0x7FFF);
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 4; ++y)
        for (int x = y; x < 4; ++x) want.insert({x, y});
    EXPECT_EQ(drawn(0, 0, 8, 8), want);
}

TEST_F(SwRenderer, degenerate_triangles_draw_nothing) {
    // First all three vertices on row 5, then three on one diagonal: both have no area and must
    // not leave a line of pixels.
    sw_draw_flat_triangle(0, 5, 9, 5, 3, 5, 0x7FFF);
    sw_draw_flat_triangle(0, 0, 2, 2, 4, 4, 0x7FFF);
    EXPECT_TRUE(drawn(0, 0, 16, 16).empty());
}

TEST_F(SwRenderer, triangle_left_of_column_zero_and_outside_draw_area) {
    sw_draw_flat_triangle(-4, 0, 4, 0, -4, 8, 0x0001);
    // row 0 spans -4..3, only 0..3 land; the row also never wraps to column 1023
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(3, 0), 1);
    // Columns -4 to -1 have to be dropped; masked to ten bits they would turn up at 1020 to 1023.
    EXPECT_EQ(px(1023, 0), 0);
    std::memset(g_vram_fixture, 0, sizeof g_vram_fixture);
    sw_set_draw_area(100, 100, 200, 200);
    sw_draw_flat_triangle(0, 0, 50, 0, 0, 50, 0x0001);
    EXPECT_TRUE(drawn(0, 0, 1023, 511).empty());
}

TEST_F(SwRenderer, huge_coordinates_never_touch_memory_outside_vram) {
    // Here the difference of two x values is 4000000000, beyond a 32-bit int, so the edge set-up
    // needs wider arithmetic or an earlier cut. Apart from the last check no result is compared;
    // the test passes when the calls return without a fault.
    sw_draw_flat_triangle(-2000000000, -2000000000, 2000000000, 0, 0, 2000000000, 0x0001);
    sw_draw_flat_rect(-2000000000, -5, 2100000000, 20, 0x0002);
    sw_draw_line(-100000, -100000, 100000, 100000, 0x0003);
    sw_draw_textured_rect_scaled(1000, 500, 300000, 300000, 0, 0, 255, 255, 0, 0, kPage15);
    sw_draw_textured_rect(2147483000, 3, 2000, 4, 2147483000, -2147483000, 0, 0, kPage15);
    // wide surface with extreme view values and key; the backdrop stretch on
    g_backdrop = 1;
    // Scale first, because a scale change drops the wide surfaces.
    sw_renderer_set_scale(4);
    sw_wide_configure(64, -2147483647);
    sw_wide_set_view(1, 2147483647, -2147483647, 2147483647);
    sw_wide_set_target(-2147483647);
    sw_draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x0001);
    sw_draw_flat_rect(-2000000000, 0, 2100000000, 20, 0x0002);
    sw_draw_textured_rect(10, 10, 16, 16, 0, 0, 0, 0, kPage15);
    sw_draw_textured_rect_scaled(10, 10, 16, 16, 0, 0, 255, 255, 0, 0, kPage15);
    sw_draw_line(0, 0, 50, 50, 0x0003);
    sw_set_precise_triangle(1, 2147483647, -2147483647, 0, 2147483647, -2147483647, 0);
    sw_draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x0001);
    sw_wide_clear(-2147483647, -2147483647, 2147483647, 0x7FFF);
    sw_wide_clear_margins(-2147483647, 2147483000, 2147483000, 0x7FFF, 3);
    sw_wide_emit_tile(2147483000, 2147483000, -2147483000, 0, 0, 0, 0, kPage15, 0x808080, 0, 0, 0);
    std::vector<uint32_t> out(64 * 4 * 8);
    sw_render_wide_display(out.data(), 64 * 4 * 4, -2147483647, 2147483000, 2);
    sw_render_display_hires(out.data(), 64 * 4, -2147483647, -2147483647, 8, 1);
    sw_fill_rect(-2147483647, 2147483647, 2147483647, 2147483647, 0x0004);
    uint16_t buf[4] = {1, 2, 3, 4};
    sw_vram_transfer_in(2147483647, 2147483647, 2, 2, buf);
    sw_vram_transfer_out(2147483647, -2147483647, 2, 2, buf);
    sw_copy_rect(2147483647, 2147483647, 2147483647, -2147483647, 2, 2);
    sw_render_display(out.data(), 64, 2147483647, 2147483647, 4, 2);
    sw_wide_configure(2147483647, 0);
    sw_wide_set_target(0);
    EXPECT_EQ(sw_wide_current(nullptr), nullptr);  // too wide to allocate
    SUCCEED();
}

TEST_F(SwRenderer, gouraud_interpolates_truncating_without_dither) {
    sw_draw_gouraud_triangle(0, 0, kRgb(0, 0, 0), 32, 0, kRgb(31, 0, 0), 0, 32, kRgb(0, 0, 0));
    // 31 * 16 / 32 is 15.5 at column 16 in either row, yet row 0 wants 15 and row 1 wants 16.
    // These numbers pin the exact rounding of the spans, which a tidier formula would change.
    struct Case {
        int x, y, red;
    } cases[] = {{0, 0, 0}, {16, 0, 15}, {31, 0, 30}, {16, 1, 16}, {30, 1, 30}};
    for (const auto& c : cases) EXPECT_EQ(px(c.x, c.y) & 31, c.red) << c.x << "," << c.y;
    // equal vertex colours give that colour everywhere (no dither pattern)
    std::memset(g_vram_fixture, 0, sizeof g_vram_fixture);
    uint16_t c = kRgb(13, 7, 21);
    sw_draw_gouraud_triangle(0, 0, c, 20, 0, c, 0, 20, c);
    for (auto p : drawn(0, 0, 24, 24)) EXPECT_EQ(px(p.first, p.second), c);
    EXPECT_EQ(drawn(0, 0, 24, 24).size(), 210u);
}

TEST_F(SwRenderer, textured_triangle_maps_texels_one_to_one) {
    fill_page15();
    // Texture and screen both advance 16 over 16, so screen (x, 100 + y) shows texel (x, y). Row 3
    // ends at column 12, and 13 is the first untouched pixel.
    sw_draw_textured_triangle(0, 100, 0, 0, 16, 100, 16, 0, 0, 116, 0, 16, 0, 0, kPage15);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16 - y; ++x) ASSERT_EQ(px(x, 100 + y), texel15(x, y)) << x << "," << y;
    EXPECT_EQ(px(16 - 3, 103), 0);
}

TEST_F(SwRenderer, zero_area_textured_triangle_draws_nothing_and_consumes_precise_data) {
    fill_page15();
    sw_renderer_set_scale(2);
    // Coordinates are 16.16 fixed point, so 10 << 16 is 10.0. The values serve one triangle only
    // and have to be used up by the next textured draw even though it covers nothing; otherwise
    // the flat triangle after it would appear near the buffer's origin.
    sw_set_precise_triangle(1, 0, 0, 10 << 16, 0, 0, 10 << 16);
    sw_draw_textured_triangle(0, 100, 0, 0, 5, 105, 5, 5, 10, 110, 9, 9, 0, 0, kPage15);
    EXPECT_TRUE(drawn(0, 100, 20, 120).empty());
    // the next triangle uses integer vertices doubled, not the stale precise ones
    sw_draw_flat_triangle(100, 100, 104, 100, 100, 104, 0x0001);
    int w = 0, h = 0;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    ASSERT_NE(hr, nullptr);
    EXPECT_EQ(hr[200 * w + 200], 1);
    EXPECT_EQ(hr[0], 0);
}

TEST_F(SwRenderer, perspective_weights_of_one_equal_affine) {
    fill_page15();
    // Rows 100 to 115 are compared and cleared on their own, leaving the texture in rows 0 to 31
    // in place for the second draw.
    uint16_t* rows = g_vram_fixture + 100 * 1024;
    sw_draw_textured_triangle(0, 100, 0, 0, 12, 100, 12, 3, 0, 112, 5, 12, 0, 0, kPage15);
    std::vector<uint16_t> affine(rows, rows + 1024 * 16);
    // Guards against two empty pictures comparing equal.
    ASSERT_NE(px(3, 103), 0);
    std::memset(rows, 0, 1024 * 16 * 2);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 100, 0, 0, 12, 100, 12, 3, 0, 112, 5, 12, 0, 0, kPage15);
    EXPECT_TRUE(std::equal(affine.begin(), affine.end(), rows));
    EXPECT_GE(sw_perspective_triangle_count(), 1);
}

TEST_F(SwRenderer, shaded_textured_triangle_modulates_by_vertex_colour_unless_raw) {
    g_vram_fixture[192] = kRgb(20, 10, 30);  // texel (0, 0)
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) g_vram_fixture[v * 1024 + 192 + u] = kRgb(20, 10, 30);
    // 0x40 is 64, half of the neutral 128: (20, 10, 30) becomes (10, 5, 15). 0xF8 is 248, a factor
    // of 31/16: 10 becomes 19.375, cut to 19, while 20 and 30 pass 31 and stop there.
    uint32_t half = 0x404040, full = 0xF8F8F8;
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, half, 8, 0, 7, 0, half, 0, 8, 0, 7, half, 0, 0, kPage15, 0);
    EXPECT_EQ(px(1, 1), kRgb(10, 5, 15));
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, full, 8, 0, 7, 0, full, 0, 8, 0, 7, full, 0, 0, kPage15, 0);
    EXPECT_EQ(px(1, 1), kRgb(31, 19, 31));  // 31/16 saturating at 31
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, half, 8, 0, 7, 0, half, 0, 8, 0, 7, half, 0, 0, kPage15, 1);
    EXPECT_EQ(px(1, 1), kRgb(20, 10, 30));
}

// ---------------------------------------------------------------- texels

TEST_F(SwRenderer, four_and_eight_bit_texels_go_through_the_clut) {
    // 4-bit page at x 64: word (64,0) holds indices 0,1,2,3; word (65,0) holds 4,5,6,7
    g_vram_fixture[64] = 0x3210;
    g_vram_fixture[65] = 0x7654;
    uint16_t clut[8] = {0, 0x001F, 0x03E0, 0x7C00, 0x0011, 0x0022, 0x0033, 0x0044};
    for (int i = 0; i < 8; ++i) px(16 + i, 480) = clut[i];
    // Page number 1 puts the base at column 64 with 4-bit texels; the lowest nibble is the
    // leftmost texel. The CLUT row starts at (16, 480).
    sw_draw_textured_rect(100, 100, 8, 1, 0, 0, 16, 480, 1);
    EXPECT_EQ(px(100, 100), 0);  // index 0 -> CLUT entry 0x0000 -> transparent
    for (int i = 1; i < 8; ++i) EXPECT_EQ(px(100 + i, 100), clut[i]) << i;
    // 8-bit page at x 128: u = 3 reads the high byte of the word at base + 1
    g_vram_fixture[129] = 0x0605;
    for (int i = 0; i < 8; ++i) px(32 + i, 481) = static_cast<uint16_t>(0x100 + i);
    // Two texels to a word, low byte first: u = 2 reads index 5 and gets 0x105, u = 3 reads index
    // 6 and gets 0x106.
    sw_draw_textured_rect(100, 101, 4, 1, 0, 0, 32, 481, (1 << 7) | 2);
    EXPECT_EQ(px(102, 101), 0x105);
    EXPECT_EQ(px(103, 101), 0x106);
}

TEST_F(SwRenderer, texture_window_folds_u) {
    fill_page15();
    // The fields count in steps of 8 texels: u becomes (u & ~8) | 8. So 0 reads 8, 1 reads 9, and
    // 9 keeps 9.
    sw_set_texture_window(1 | (1 << 10));  // mask x 1, offset x 1
    sw_draw_textured_rect(0, 0, 10, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), texel15(8, 0));
    EXPECT_EQ(px(9, 0), texel15(9, 0));
    EXPECT_EQ(px(1, 0), texel15(9, 0));
    sw_set_texture_window(0);
    sw_draw_textured_rect(0, 0, 10, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), texel15(0, 0));
}

TEST_F(SwRenderer, sprite_sizes_cover_exact_pixel_counts) {
    fill_page15();
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {8, 8}, {16, 16}, {5, 3}};
    for (auto c : cases) {
        // Clears only rows 200 to 263, so the texture at the top survives between cases.
        std::memset(g_vram_fixture + 200 * 1024, 0, 64 * 1024 * 2);
        sw_draw_textured_rect(300, 200, c.w, c.h, 2, 3, 0, 0, kPage15);
        EXPECT_EQ(drawn(290, 200, 340, 240).size(), size_t(c.w * c.h)) << c.w << "x" << c.h;
        EXPECT_EQ(px(300 + c.w - 1, 200 + c.h - 1), texel15(2 + c.w - 1, 3 + c.h - 1));
        std::memset(g_vram_fixture + 200 * 1024, 0, 64 * 1024 * 2);
        sw_draw_flat_rect(300, 200, c.w, c.h, 0x0042);
        EXPECT_EQ(drawn(290, 200, 340, 240).size(), size_t(c.w * c.h));
    }
    sw_draw_flat_rect(0, 0, 0, 5, 0x0042);
    EXPECT_TRUE(drawn(0, 0, 8, 8).empty());
}

TEST_F(SwRenderer, scaled_sprite_mirrors_when_texel_box_runs_backwards) {
    fill_page15();
    // Four columns from u 3 towards -1, the end excluded: 3, 2, 1, 0. In the next draw four texels
    // cover eight columns, so column 2 shows texel 1 and column 7 texel 3.
    sw_draw_textured_rect_scaled(0, 0, 4, 1, 3, 0, -1, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), texel15(3, 0));
    EXPECT_EQ(px(3, 0), texel15(0, 0));
    sw_draw_textured_rect_scaled(0, 1, 8, 2, 0, 0, 4, 1, 0, 0, kPage15);  // doubled width
    EXPECT_EQ(px(1, 1), texel15(0, 0));
    EXPECT_EQ(px(2, 1), texel15(1, 0));
    EXPECT_EQ(px(7, 2), texel15(3, 0));
}

TEST_F(SwRenderer, raw_texture_ignores_modulation) {
    g_vram_fixture[192] = kRgb(20, 10, 30);
    sw_set_color_modulation(64, 64, 64, 0);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), kRgb(10, 5, 15));
    sw_set_color_modulation(64, 64, 64, 1);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), kRgb(20, 10, 30));
}

TEST_F(SwRenderer, bilinear_filter_blends_neighbours_and_faithful_mode_turns_it_off) {
    g_vram_fixture[192] = kRgb(31, 0, 0);
    g_vram_fixture[193] = kRgb(0, 0, 31);
    sw_set_texture_filter(1);
    ASSERT_EQ(sw_texture_filter(), 1);
    // 31 * 252 / 256 is 30.5, cut to 30, and the neighbour's 31 * 4 / 256 is below 1 and vanishes:
    // each pixel loses one level.
    sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
    // weight 4/256 of the neighbour; at u = 0 the wrapped neighbour 255 clamps to u_max = 1
    EXPECT_EQ(px(0, 0), kRgb(30, 0, 0));
    EXPECT_EQ(px(1, 0), kRgb(0, 0, 30));
    // The filter setting outlives faithful mode: it reads 0 while the mode is on and 1 again
    // afterwards without a new call.
    sw_set_faithful_authority(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(1, 0), kRgb(0, 0, 31));
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
}

// ---------------------------------------------------------------- pipeline

TEST_F(SwRenderer, semi_transparency_modes_per_channel) {
    // Background b and drawn level f give: mode 0 the half sum, 1 the sum cut at 31, 2 background
    // minus drawn cut at 0, 3 background plus a quarter of the drawn. 20 and 20 give 20, 31, 0 and
    // 25; 31 and 0 in mode 0 give 15, the half dropped.
    struct Case {
        int mode;
        int b, f, want;
    } cases[] = {{0, 20, 20, 20}, {1, 20, 20, 31}, {2, 20, 20, 0},
                 {3, 20, 20, 25}, {2, 0, 9, 0},    {0, 31, 0, 15}};
    for (const auto& c : cases) {
        px(0, 0) = kRgb(c.b, c.b, c.b);
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(0, 0, 1, 1, kRgb(c.f, c.f, c.f));
        EXPECT_EQ(px(0, 0), kRgb(c.want, c.want, c.want)) << "mode " << c.mode;
    }
}

TEST_F(SwRenderer, textured_blending_only_for_texels_with_bit15) {
    g_vram_fixture[192] = static_cast<uint16_t>(kRgb(10, 10, 10) | 0x8000);
    g_vram_fixture[193] = kRgb(10, 10, 10);
    g_vram_fixture[194] = 0x8000;  // black with bit 15 is opaque
    px(0, 0) = px(1, 0) = px(2, 0) = kRgb(20, 20, 20);
    // Mode 1 adds, but only where the texel has bit 15: 20 + 10 = 30 for the first, a plain
    // overwrite for the second. The third is 0x8000, not 0x0000, so it counts as a drawn black and
    // not as transparent.
    sw_set_semi_transparency(1, 1);
    sw_draw_textured_rect(0, 0, 3, 1, 0, 0, 0, 0, kPage15);
    // The texel's bit 15 is written as the pixel's mask bit.
    EXPECT_EQ(px(0, 0), kRgb(30, 30, 30) | 0x8000);
    EXPECT_EQ(px(1, 0), kRgb(10, 10, 10));
    EXPECT_EQ(px(2, 0), kRgb(20, 20, 20) | 0x8000);  // added black
    sw_set_semi_transparency(0, 0);
    sw_draw_textured_rect(2, 0, 1, 1, 2, 0, 0, 0, kPage15);
    EXPECT_EQ(px(2, 0), 0x8000);  // drawn black, bit 15 from the texel
}

TEST_F(SwRenderer, mask_set_and_check) {
    sw_set_mask_bits(1, 0);
    sw_set_semi_transparency(1, 0);
    sw_draw_flat_rect(0, 0, 2, 1, kRgb(4, 4, 4));
    EXPECT_EQ(px(0, 0), 0x8000 | kRgb(2, 2, 2));
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 1);
    // A pixel with bit 15 set refuses both the rectangle and the line, while its neighbours take
    // the rectangle's colour and then the line's.
    px(5, 0) = 0x8001;
    sw_draw_flat_rect(4, 0, 3, 1, 0x0077);
    sw_draw_line(4, 0, 6, 0, 0x0055);
    EXPECT_EQ(px(4, 0), 0x0055);
    EXPECT_EQ(px(5, 0), 0x8001);
    EXPECT_EQ(px(6, 0), 0x0055);
}

TEST_F(SwRenderer, draw_area_clamps_and_clips) {
    // The four edges are clamped one by one and not put in order, so top can end up below bottom:
    // 600 gives 511 and -1 gives 0.
    sw_set_draw_area(-5, 600, 2000, -1);
    int l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);
    sw_set_draw_area(10, 10, 20, 20);
    sw_set_draw_offset(100, 100);  // the core adds the offset; the rasterizer ignores it
    sw_draw_flat_rect(0, 0, 40, 40, 0x0001);
    auto d = drawn(0, 0, 50, 50);
    // Both edges of the area count: 10 to 20 is 11 columns by 11 rows.
    EXPECT_EQ(d.size(), 121u);
    EXPECT_TRUE(d.count({10, 10}) && d.count({20, 20}));
}

// ---------------------------------------------------------------- lines

TEST_F(SwRenderer, lines_include_both_end_points) {
    sw_draw_line(0, 0, 3, 1, 0x0009);
    // y is rounded to the nearest row: 1/3 at column 1 stays on row 0, 2/3 at column 2 goes to row
    // 1. A line of no length still draws its one pixel.
    std::set<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    EXPECT_EQ(drawn(0, 0, 8, 8), want);
    std::memset(g_vram_fixture, 0, sizeof g_vram_fixture);
    sw_draw_line(5, 5, 5, 5, 0x0009);
    EXPECT_EQ(drawn(0, 0, 8, 8), (std::set<std::pair<int, int>>{{5, 5}}));
}

TEST_F(SwRenderer, gouraud_line_steps_each_channel) {
    sw_draw_shaded_line(0, 10, kRgb(0, 31, 0), 31, 10, kRgb(31, 0, 0));
    for (int k = 0; k <= 31; ++k) ASSERT_EQ(px(k, 10), kRgb(k, 31 - k, 0)) << k;
    // polyline: segments share their joints
    sw_draw_shaded_line(0, 20, kRgb(0, 0, 0), 4, 24, kRgb(8, 0, 0));
    sw_draw_shaded_line(4, 24, kRgb(8, 0, 0), 8, 20, kRgb(0, 0, 0));
    EXPECT_EQ(px(2, 22), kRgb(4, 0, 0));
    EXPECT_EQ(px(4, 24), kRgb(8, 0, 0));
    EXPECT_EQ(px(8, 20), 0);
    EXPECT_EQ(px(6, 22), kRgb(4, 0, 0));
}

// ---------------------------------------------------------------- fills, copies, transfers

TEST_F(SwRenderer, fill_wraps_and_ignores_draw_area_and_mask) {
    sw_set_draw_area(0, 0, 10, 10);
    sw_set_mask_bits(1, 1);
    px(1021, 511) = 0x8000;
    // Covers columns 1020 to 1023 and 0 to 3 on rows 511 and 0. The protected pixel is overwritten
    // and the stored value has no bit 15, so neither mask setting takes part.
    sw_fill_rect(1020, 511, 8, 2, 0x1111);
    for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) {
        EXPECT_EQ(px(x, 511), 0x1111) << x;
        EXPECT_EQ(px(x, 0), 0x1111) << x;
    }
    EXPECT_EQ(px(4, 0), 0);
    EXPECT_EQ(px(1019, 511), 0);
}

// Fills of widths around the store sizes, wrapping and not, with and
// without sixteen-pixel stores: exactly the box changes, nothing beside it.
TEST_F(SwRenderer, fills_of_every_width_write_exactly_their_box) {
    struct Case {
        int x, y, w, h;
    } cases[] = {{3, 2, 1, 2},     {3, 2, 15, 2},  {3, 2, 16, 2},   {3, 2, 17, 2},  {5, 9, 31, 3},
                 {5, 9, 33, 3},    {0, 0, 320, 4}, {1010, 7, 16, 2}, {1010, 7, 30, 2}, {1000, 510, 100, 5},
                 {700, 40, 1024, 2}, {0, 100, 2000, 1}};
    for (int wide : {0, 1})
        for (const auto& c : cases) {
            // Multiplying the index scatters the values, so a stray or misplaced store very likely
            // differs from what was there and is found.
            for (int i = 0; i < 1024 * 512; ++i) g_vram_fixture[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
            std::vector<uint16_t> want(g_vram_fixture, g_vram_fixture + 1024 * 512);
            // The reference box is cut to 512 rows and 1024 columns before wrapping, which matters
            // for the case of width 2000.
            for (int r = 0; r < std::min(c.h, 512); ++r)
                for (int k = 0; k < std::min(c.w, 1024); ++k)
                    want[((c.y + r) & 511) * 1024 + ((c.x + k) & 1023)] = 0x2D6B;
            sw_set_wide_rows(wide);
            sw_fill_rect(c.x, c.y, c.w, c.h, 0x2D6B);
            sw_set_wide_rows(1);
            // Index of the first wrong pixel, -1 for none; the low ten bits are its column and the
            // rest its row.
            long bad = -1;
            for (int i = 0; i < 1024 * 512 && bad < 0; ++i)
                if (g_vram_fixture[i] != want[i]) bad = i;
            EXPECT_EQ(bad, -1) << "fill " << c.x << "," << c.y << " " << c.w << "x" << c.h << " wide " << wide
                               << " pixel (" << (bad & 1023) << ", " << (bad >> 10) << ")";
        }
}

TEST_F(SwRenderer, copy_reads_a_row_before_writing_and_walks_rows_down) {
    for (int i = 0; i < 4; ++i) px(i, 0) = static_cast<uint16_t>(i + 1);
    // Source and target overlap by three pixels. Copying pixel by pixel from the left would smear
    // the 1 across; holding the row first gives 1, 2, 3, 4.
    sw_copy_rect(0, 0, 1, 0, 4, 1);
    EXPECT_EQ(px(0, 0), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px(1 + i, 0), i + 1);
    std::memset(g_vram_fixture, 0, sizeof g_vram_fixture);
    px(0, 0) = 7;
    px(0, 1) = 8;
    sw_copy_rect(0, 0, 0, 1, 1, 2);
    EXPECT_EQ(px(0, 1), 7);
    EXPECT_EQ(px(0, 2), 7);  // row 1 was already overwritten when it was read
}

TEST_F(SwRenderer, copy_wraps_and_honours_mask_bits) {
    px(1023, 511) = 0x0123;
    px(0, 0) = 0x0456;
    // The 2x2 source starts at the last pixel of VRAM, so its lower right pixel is (0, 0), which
    // lands at (11, 11).
    sw_copy_rect(1023, 511, 10, 10, 2, 2);
    EXPECT_EQ(px(10, 10), 0x0123);
    EXPECT_EQ(px(11, 11), 0x0456);
    px(20, 0) = 0x8001;
    px(30, 0) = 0x0005;
    px(31, 0) = 0x0006;
    sw_set_mask_bits(1, 1);
    sw_copy_rect(30, 0, 20, 0, 2, 1);
    EXPECT_EQ(px(20, 0), 0x8001);
    EXPECT_EQ(px(21, 0), 0x8006);
    sw_copy_rect(0, 0, 0, 0, 5000, 5000);  // cut to VRAM size, no overrun
}

TEST_F(SwRenderer, transfers_wrap_and_round_trip) {
    uint16_t in[16], out[16];
    for (int i = 0; i < 16; ++i) in[i] = static_cast<uint16_t>(0x100 + i);
    // The set-mask setting is on, yet the data is stored and read back unaltered: transfers at
    // this level do not add bit 15.
    sw_set_mask_bits(1, 1);
    sw_vram_transfer_in(1022, 510, 4, 4, in);
    EXPECT_EQ(px(1022, 510), 0x100);
    EXPECT_EQ(px(0, 510), 0x102);
    EXPECT_EQ(px(1023, 511), 0x105);
    EXPECT_EQ(px(1, 1), 0x10F);
    sw_vram_transfer_out(1022, 510, 4, 4, out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
    // Coordinates are masked to 1023 and 511: 1025 and -1023 both mean column 1, 513 and -511 both
    // mean row 1.
    sw_vram_write(1025, 513, 0xABCD);
    EXPECT_EQ(sw_vram_read(1, 1), 0xABCD);
    EXPECT_EQ(sw_vram_read(-1023, -511), 0xABCD);
}

// ---------------------------------------------------------------- high resolution

TEST_F(SwRenderer, scale_is_clamped_and_sizes_the_buffer) {
    int w, h;
    // Out-of-range requests go to the nearest limit: 9 becomes 4, 0 becomes 1. At 1 there is no
    // separate buffer, yet the plain VRAM width is still reported.
    sw_renderer_set_scale(9);
    EXPECT_EQ(sw_renderer_scale(), 4);
    ASSERT_NE(sw_hires_buffer(&w, &h), nullptr);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 2048);
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(sw_hires_buffer(&w, &h), nullptr);
    EXPECT_EQ(w, 1024);
}

TEST_F(SwRenderer, scale_two_doubles_vertices_and_rounds_precise_ones) {
    sw_renderer_set_scale(2);
    int w, h;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x0001);
    int count = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) count += hr[y * w + x] != 0;
    EXPECT_EQ(count, 36);  // rows 0..7 of the doubled triangle: 8+7+...+1
    EXPECT_TRUE(hr[0] && hr[7] && !hr[8] && !hr[8 * w]);
    // precise (201.5, 200.25) doubles to (403, 401) with halves away from zero
    int32_t px16 = 201 * 65536 + 32768, py16 = 200 * 65536 + 16384;
    // The first vertex is 400.5 rows down after doubling and rounds to 401, so row 400 stays
    // empty. VRAM and the buffer get the triangle in different places from the same draw call.
    sw_set_precise_triangle(1, px16, py16, px16 + (8 << 16), py16, px16, py16 + (8 << 16));
    sw_draw_flat_triangle(100, 100, 108, 100, 100, 108, 0x0002);
    EXPECT_EQ(hr[401 * w + 403], 2);
    EXPECT_EQ(hr[400 * w + 403], 0);
    EXPECT_EQ(hr[401 * w + 402], 0);
    EXPECT_EQ(hr[200 * w + 200], 0);  // not drawn from the integer vertices
    EXPECT_EQ(px(100, 100), 2);       // VRAM uses the integer vertices
}

TEST_F(SwRenderer, whole_vram_upload_rebuilds_the_buffer) {
    sw_renderer_set_scale(2);
    std::vector<uint16_t> src(1024 * 512);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    // Each VRAM pixel has to appear as a 2x2 block, checked below by halving the buffer
    // coordinates.
    sw_vram_transfer_in(0, 0, 1024, 512, src.data());
    int w, h;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    bool all = true;
    for (int y = 0; y < h && all; ++y)
        for (int x = 0; x < w; ++x)
            if (hr[y * w + x] != src[(y / 2) * 1024 + x / 2]) all = false;
    EXPECT_TRUE(all);
    std::vector<uint32_t> out(8 * 8);
    EXPECT_EQ(sw_render_display_hires(out.data(), 8 * 4, 1022, 0, 4, 4), 64);
    uint16_t p = src[1022];
    auto e = [](uint32_t c) { return c << 3; };
    EXPECT_EQ(out[0], 0xFF000000u | e(p & 31) << 16 | e((p >> 5) & 31) << 8 | e((p >> 10) & 31));
    // output row 4, column 7 is buffer row 4, column (2044 + 7) % 2048 = 3: VRAM (1, 2)
    uint16_t q = src[2 * 1024 + 1];
    EXPECT_EQ(out[8 * 4 + 7], 0xFF000000u | e(q & 31) << 16 | e((q >> 5) & 31) << 8 | e((q >> 10) & 31));
}

TEST_F(SwRenderer, fill_and_copy_with_mask_reach_the_buffer) {
    sw_renderer_set_scale(2);
    int w, h;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    sw_fill_rect(1023, 0, 2, 1, 0x0033);
    EXPECT_EQ(hr[2046], 0x0033);
    EXPECT_EQ(hr[w + 2047], 0x0033);
    EXPECT_EQ(hr[1], 0x0033);  // wrapped to column 0
    sw_vram_write(50, 0, 0x8000);
    sw_set_mask_bits(0, 1);
    // Copies to columns 49 and 50, buffer columns 98 to 101. The pixel at 50 is protected, so its
    // whole block keeps 0x8000 while 49 takes the fill colour.
    sw_copy_rect(1023, 0, 49, 0, 2, 1);
    EXPECT_EQ(hr[98], 0x0033);
    EXPECT_EQ(hr[100], 0x8000);
    EXPECT_EQ(hr[w + 101], 0x8000);
}

// ---------------------------------------------------------------- display read-out

TEST_F(SwRenderer, display_readout_expands_channels_and_wraps) {
    px(1023, 5) = 0x7FFF;
    px(0, 5) = 0x8000;
    px(1, 5) = 0x001F;
    px(2, 5) = kRgb(0, 31, 0);
    uint32_t out[2][8] = {};
    EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 1023, 5, 4, 2), 8);
    EXPECT_EQ(out[0][0], 0xFFF8F8F8u);
    EXPECT_EQ(out[0][1], 0xFF000000u);
    EXPECT_EQ(out[0][2], 0xFFF80000u);
    EXPECT_EQ(out[0][3], 0xFF00F800u);
    EXPECT_EQ(out[1][0], 0xFF000000u);
    EXPECT_EQ(out[0][4], 0u);  // nothing past w
    uint32_t untouched = 0x12345678;
    EXPECT_EQ(sw_render_display(&untouched, 4, 0, 0, 0, 1), 0);
    EXPECT_EQ(untouched, 0x12345678u);
}

// ---------------------------------------------------------------- wide surfaces

TEST_F(SwRenderer, wide_targets_are_looked_up_or_allocated_up_to_four) {
    sw_wide_configure(400, 40);
    int key = 0;
    for (int k : {0, 320, 640, 100}) {
        sw_wide_set_target(k);
        EXPECT_NE(sw_wide_current(&key), nullptr);
    }
    // Four keys already hold surfaces, so a fifth gets none; the key is recorded all the same.
    sw_wide_set_target(700);
    EXPECT_EQ(sw_wide_current(&key), nullptr);
    EXPECT_EQ(key, 700);
    sw_wide_set_target(320);
    const uint16_t* s320 = sw_wide_current(&key);
    ASSERT_NE(s320, nullptr);
    // An equal width keeps the storage, so the pointer stays valid; width 0 leaves no target.
    sw_wide_configure(400, 50);  // same width: contents and target stay
    EXPECT_EQ(sw_wide_current(&key), s320);
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_current(&key), nullptr);
}

TEST_F(SwRenderer, primitives_reach_the_wide_surface_shifted_by_offset) {
    sw_wide_configure(400, 40);
    sw_wide_set_target(320);
    sw_draw_flat_rect(330, 10, 2, 1, 0x0007);  // column 330 -> 330 - 320 + 40 = 50
    std::vector<uint32_t> out(400 * 1);
    ASSERT_EQ(sw_render_wide_display(out.data(), 400 * 4, 320, 10, 1), 400);
    EXPECT_EQ(out[49], 0xFF000000u);
    EXPECT_NE(out[50], 0xFF000000u);
    EXPECT_NE(out[51], 0xFF000000u);
    EXPECT_EQ(out[52], 0xFF000000u);
    // a rectangle covering the whole 4:3 picture fills the whole surface row
    sw_draw_flat_rect(320, 20, 320, 1, 0x0007);
    ASSERT_EQ(sw_render_wide_display(out.data(), 400 * 4, 320, 20, 1), 400);
    EXPECT_EQ(out[0], out[399]);
    EXPECT_NE(out[0], 0xFF000000u);
    EXPECT_EQ(px(330, 10), 0x0007);  // VRAM still drawn
}

TEST_F(SwRenderer, wide_readout_clamps_rows_and_dump_checks_capacity) {
    sw_wide_configure(16, 2);
    sw_wide_clear(0, 0, 1, 0x7FFF);
    std::vector<uint32_t> out(16 * 3);
    ASSERT_EQ(sw_render_wide_display(out.data(), 16 * 4, 0, -2, 3), 48);
    EXPECT_EQ(out[0], 0xFFF8F8F8u);
    EXPECT_EQ(out[16], 0xFFF8F8F8u);
    EXPECT_EQ(out[32], 0xFFF8F8F8u);  // rows -2, -1 clamp to row 0, then row 0
    EXPECT_EQ(sw_render_wide_display(out.data(), 64, 99, 0, 1), 0);
    std::vector<uint32_t> dump(16 * 512);
    int w = 0, h = 0;
    // One pixel short of the surface: the call returns 0 and leaves w alone.
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 16 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 16 * 512, &w, &h, 0), 16 * 512);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(dump[15], 0xFFF8F8F8u);
    EXPECT_EQ(dump[16], 0xFF000000u);
}

TEST_F(SwRenderer, wide_margin_clear_respects_flags) {
    sw_wide_configure(16, 0);
    // Each margin is as wide as the offset, so with offset 0 there is none to clear even with both
    // flags given.
    sw_wide_clear_margins(0, 0, 1, 0x7FFF, 3);
    std::vector<uint32_t> dump(16 * 512);
    ASSERT_EQ(sw_wide_dump_full(dump.data(), 16 * 512, nullptr, nullptr, 0), 16 * 512);
    EXPECT_EQ(dump[0], 0xFF000000u);  // offset 0: nothing to clear
    sw_wide_configure(16, 3);
    // Flag 2 alone selects the right margin: 16 - 3 = 13, so columns 13 to 15 of row 0 change and
    // the left ones stay black.
    sw_wide_clear_margins(0, 0, 1, 0x7FFF, 2);
    ASSERT_EQ(sw_wide_dump_full(dump.data(), 16 * 512, nullptr, nullptr, 0), 16 * 512);
    EXPECT_EQ(dump[0], 0xFF000000u);
    EXPECT_EQ(dump[12], 0xFF000000u);
    EXPECT_EQ(dump[13], 0xFFF8F8F8u);
    EXPECT_EQ(dump[15], 0xFFF8F8F8u);
    EXPECT_EQ(dump[16 + 15], 0xFF000000u);
}

TEST_F(SwRenderer, backdrop_sprites_stretch_about_the_picture_centre_on_the_wide_surface) {
    fill_page15();
    sw_wide_configure(400, 40);  // 4:3 picture 320 wide, factor 400 / 320 = 1.25
    sw_wide_set_target(320);
    int key = 0;
    const uint16_t* surf = sw_wide_current(&key);
    ASSERT_NE(surf, nullptr);
    const uint16_t* row = surf + 50 * 400;
    g_backdrop = 1;
    // x 400..416 stretches to 380..400 about 480, i.e. surface columns 100..119
    sw_draw_textured_rect(400, 50, 16, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(row[99], 0);
    EXPECT_EQ(row[100], texel15(0, 0));
    EXPECT_EQ(row[119], texel15(15, 0));
    EXPECT_EQ(row[120], 0);
    EXPECT_EQ(px(400, 50), texel15(0, 0));  // VRAM is never stretched
    EXPECT_EQ(px(415, 50), texel15(15, 0));
    sw_draw_flat_rect(400, 51, 16, 1, 0x0011);
    EXPECT_EQ(surf[51 * 400 + 100], 0x0011);
    EXPECT_EQ(surf[51 * 400 + 119], 0x0011);
    EXPECT_EQ(surf[51 * 400 + 120], 0);
    // stretch switched off: the sprite keeps its width at column 120
    g_ws_bd_stretch_on = 0;
    sw_draw_textured_rect(400, 52, 16, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(surf[52 * 400 + 119], 0);
    EXPECT_EQ(surf[52 * 400 + 120], texel15(0, 0));
    EXPECT_EQ(surf[52 * 400 + 135], texel15(15, 0));
    // lines never stretch
    g_ws_bd_stretch_on = 1;
    sw_draw_line(400, 53, 401, 53, 0x0022);
    EXPECT_EQ(surf[53 * 400 + 120], 0x0022);
}

TEST_F(SwRenderer, view_pads_and_shift_limit_wide_drawing) {
    sw_wide_configure(64, 8);
    // Shift 4 with 10 columns kept empty at each side, which leaves 10 to 53 of the 64 columns for
    // drawing.
    sw_wide_set_view(1, 4, 10, 10);
    sw_wide_set_target(0);
    int key;
    const uint16_t* surf = sw_wide_current(&key);
    ASSERT_NE(surf, nullptr);
    sw_draw_flat_rect(-20, 0, 100, 1, 0x0033);  // covers the picture: the whole row, then pads clip
    EXPECT_EQ(surf[9], 0);
    EXPECT_EQ(surf[10], 0x0033);
    EXPECT_EQ(surf[53], 0x0033);
    EXPECT_EQ(surf[54], 0);
    sw_draw_flat_triangle(0, 10, 8, 10, 0, 18, 0x0044);  // column 0 -> 0 + 4 + 8 = 12
    EXPECT_EQ(surf[10 * 64 + 11], 0);
    EXPECT_EQ(surf[10 * 64 + 12], 0x0044);
    EXPECT_EQ(surf[10 * 64 + 19], 0x0044);
    EXPECT_EQ(surf[10 * 64 + 20], 0);
}

// A small scripted scene; the hash pins the whole picture, the pixel checks
// below were worked out by hand.
TEST_F(SwRenderer, scripted_scene_is_stable) {
    g_vram_fixture[64] = 0x3210;  // 4-bit texels 0..3 at page 1
    px(0, 480) = 0;
    px(1, 480) = kRgb(31, 0, 0) | 0x8000;
    px(2, 480) = kRgb(0, 31, 0);
    px(3, 480) = kRgb(0, 0, 31);
    sw_fill_rect(0, 0, 64, 64, kRgb(8, 8, 8));
    sw_set_draw_area(0, 0, 63, 63);
    sw_draw_gouraud_triangle(2, 2, kRgb(31, 0, 0), 40, 2, kRgb(0, 31, 0), 2, 40, kRgb(0, 0, 31));
    sw_set_semi_transparency(1, 1);
    // At (31, 30) the gradient no longer reaches, as 31 + 30 is beyond its long edge at 42, so the
    // red texel is added to the grey fill: 8 + 31 stops at 31 and the other channels stay 8.
    sw_draw_textured_rect(30, 30, 4, 4, 0, 0, 0, 480, 1);
    sw_set_semi_transparency(0, 0);
    sw_draw_line(0, 63, 63, 0, kRgb(31, 31, 31));
    sw_copy_rect(0, 0, 100, 0, 64, 64);
    EXPECT_EQ(px(2, 2), kRgb(31, 0, 0));
    EXPECT_EQ(px(30, 30), kRgb(8, 8, 8));    // transparent texel
    EXPECT_EQ(px(31, 30), kRgb(31, 8, 8) | 0x8000);  // red with bit 15, added, bit 15 kept
    EXPECT_EQ(px(32, 30), kRgb(0, 31, 0));   // opaque green
    EXPECT_EQ(px(63, 0), kRgb(31, 31, 31));  // line end points
    EXPECT_EQ(px(0, 63), kRgb(31, 31, 31));
    EXPECT_EQ(px(64, 10), 0);            // outside the draw area
    EXPECT_EQ(px(131, 30), px(31, 30));  // the copy
    // FNV-style hash, taken in reading order over 192 columns, so the copy and the empty strip
    // before it count as well. If it fails alone, some pixel without its own check has changed.
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 192; ++x) h = (h ^ px(x, y)) * 1099511628211ull;
    EXPECT_EQ(h, 9406097858381492987ull);
}

TEST_F(SwRenderer, vram_writers_mark_exactly_the_rows_they_change) {
    gpu_vram_dirty_set_tracking(1);
    struct Case {
        const char* what;
        void (*draw)();
        std::vector<int> rows;
    } cases[] = {
        {"rect", [] { sw_draw_flat_rect(0, 5, 4, 2, 1); }, {5, 6}},
        {"triangle", [] { sw_draw_flat_triangle(0, 9, 4, 9, 0, 11, 1); }, {9, 10}},
        {"line", [] { sw_draw_line(0, 20, 1, 21, 1); }, {20, 21}},
        {"fill", [] { sw_fill_rect(0, 510, 4, 3, 1); }, {510, 511, 0}},
        {"copy", [] { sw_copy_rect(0, 0, 8, 40, 2, 2); }, {40, 41}},
        {"write", [] { sw_vram_write(3, 600, 1); }, {88}},
        {"upload",
         [] {
             uint16_t p[2] = {1, 2};
             sw_vram_transfer_in(1023, 7, 1, 2, p);
         },
         {7, 8}},
        {"clipped",
         [] {
             // This case stands last because it narrows the draw area and nothing widens it again
             // in this test.
             sw_set_draw_area(0, 0, 10, 10);
             sw_draw_flat_rect(0, 20, 4, 4, 1);
         },
         {}},
    };
    for (const auto& c : cases) {
        gpu_vram_dirty_clear();
        c.draw();
        // An exact count as well as the listed rows, so a row marked without being drawn fails
        // too. The triangle marks 9 and 10 only, since its bottom row 11 is not drawn, and the
        // write to row 600 lands on 600 - 512 = 88.
        EXPECT_EQ(gpu_vram_dirty_row_count(), static_cast<int>(c.rows.size())) << c.what;
        const uint64_t* m = gpu_vram_dirty_mask();
        for (int r : c.rows) EXPECT_TRUE((m[r >> 6] >> (r & 63)) & 1) << c.what << " row " << r;
    }
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(SwRenderer, wide_tile_is_drawn_at_the_mapped_column_and_sets_lasting_state) {
    fill_page15();
    sw_wide_configure(64, 8);
    sw_wide_set_target(0);
    int key;
    const uint16_t* surf = sw_wide_current(&key);
    ASSERT_NE(surf, nullptr);
    // A tile of 16 by 16 with its left edge at column 0 + 8. From row 230 it would reach 245, but
    // only rows up to 239 are drawn.
    sw_wide_emit_tile(0, 0, 230, 0, 0, 0, 0, kPage15, 0x808080, 0, 0, 0);
    EXPECT_EQ(surf[230 * 64 + 7], 0);
    EXPECT_EQ(surf[230 * 64 + 8], texel15(0, 0));
    EXPECT_EQ(surf[239 * 64 + 23], texel15(15, 9));
    EXPECT_EQ(surf[240 * 64 + 8], 0);  // rows stop at top + 240
    sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, kPage15, 0x404040, 1, 1, 0);
    sw_draw_textured_rect(0, 300, 1, 1, 0, 0, 0, 0, kPage15);  // modulation and blending stay
    uint16_t t = texel15(0, 0);
    EXPECT_EQ(px(0, 300), kRgb((t & 31) / 2, ((t >> 5) & 31) / 2, 0));
}

TEST_F(SwRenderer, wide_surface_at_scale_two_gets_pixel_blocks) {
    sw_renderer_set_scale(2);
    sw_wide_configure(16, 0);
    sw_wide_set_target(0);
    int key;
    const uint16_t* surf = sw_wide_current(&key);
    ASSERT_NE(surf, nullptr);
    // One VRAM pixel becomes a 2x2 block, rows and columns 2 to 3; the surface row is 16 * 2 = 32
    // wide.
    sw_draw_line(1, 1, 1, 1, 0x0055);
    EXPECT_EQ(surf[2 * 32 + 2], 0x0055);
    EXPECT_EQ(surf[3 * 32 + 3], 0x0055);
    EXPECT_EQ(surf[1 * 32 + 1], 0);
    EXPECT_EQ(surf[4 * 32 + 4], 0);
    // Setting the same scale again drops them as well, so surf must not be read after this call.
    sw_renderer_set_scale(2);  // a scale change drops every surface
    EXPECT_EQ(sw_wide_current(&key), nullptr);
    EXPECT_EQ(sw_render_wide_display(nullptr, 0, 0, 0, 1), 0);
}

TEST_F(SwRenderer, clipping_keeps_the_colours_of_the_remaining_pixels) {
    fill_page15();
    // The three calls are repeated one by one further down, each under its own draw area; the
    // coordinates have to be kept equal in both places.
    auto scene = [] {
        sw_draw_gouraud_triangle(3, 100, kRgb(31, 0, 7), 97, 121, kRgb(0, 31, 19), 40, 170, kRgb(5, 9, 31));
        sw_draw_textured_triangle(103, 100, 0, 0, 190, 130, 31, 10, 120, 170, 5, 31, 0, 0, kPage15);
        sw_draw_shaded_textured_triangle(203, 100, 0, 0, 0x102030, 290, 130, 31, 10, 0xF0E0D0, 220, 170, 5,
                                         31, 0x808080, 0, 0, kPage15, 0);
    };
    scene();
    std::vector<uint16_t> full(g_vram_fixture + 100 * 1024, g_vram_fixture + 171 * 1024);
    std::memset(g_vram_fixture + 100 * 1024, 0, 71 * 1024 * 2);
    // Clipping on the left has to advance colour and texel by the skipped columns. Starting the
    // interpolation at the clip edge would shift the picture and fail the comparison.
    sw_set_draw_area(37, 0, 1023, 511);
    sw_draw_gouraud_triangle(3, 100, kRgb(31, 0, 7), 97, 121, kRgb(0, 31, 19), 40, 170, kRgb(5, 9, 31));
    sw_set_draw_area(137, 0, 1023, 511);
    sw_draw_textured_triangle(103, 100, 0, 0, 190, 130, 31, 10, 120, 170, 5, 31, 0, 0, kPage15);
    sw_set_draw_area(241, 0, 1023, 511);
    sw_draw_shaded_textured_triangle(203, 100, 0, 0, 0x102030, 290, 130, 31, 10, 0xF0E0D0, 220, 170, 5, 31,
                                     0x808080, 0, 0, kPage15, 0);
    int compared = 0;
    for (int y = 100; y <= 170; ++y)
        for (int x = 0; x < 300; ++x) {
            // The shapes lie in separate bands of 100 columns, so the column tells which clip edge
            // applied.
            int left = x < 100 ? 37 : (x < 200 ? 137 : 241);
            uint16_t want = x >= left ? full[(y - 100) * 1024 + x] : 0;
            ASSERT_EQ(px(x, y), want) << x << "," << y;
            compared += want != 0;
        }
    // The comparison would also hold for two blank pictures; this makes sure many drawn pixels
    // were compared.
    EXPECT_GT(compared, 3000);
}

TEST_F(SwRenderer, faithful_mode_ignores_precise_vertices_and_rebind_moves_vram) {
    sw_renderer_set_scale(2);
    int w, h;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    sw_set_faithful_authority(1);
    // These vertices lie at 300, which doubles to 600; in faithful mode they are dropped and the
    // integer ones at 10 draw at 20.
    sw_set_precise_triangle(1, 300 << 16, 300 << 16, 308 << 16, 300 << 16, 300 << 16, 308 << 16);
    sw_draw_flat_triangle(10, 10, 14, 10, 10, 14, 0x0006);
    EXPECT_EQ(hr[20 * w + 20], 0x0006);  // integer vertices doubled
    EXPECT_EQ(hr[600 * w + 600], 0);
    sw_set_faithful_authority(0);
    static uint16_t other[1024 * 512];
    sw_renderer_rebind_vram(other);
    sw_vram_write(5, 5, 0x0123);
    EXPECT_EQ(other[5 * 1024 + 5], 0x0123);
    EXPECT_EQ(px(5, 5), 0);
    sw_renderer_rebind_vram(g_vram_fixture);
}

}  // namespace

namespace {

// The shared 5-to-8-bit table: c << 3, so white is 248 and level 8 is 64.
TEST(ColorExpand, five_bit_levels_widen_by_three_bits) {
    const struct {
        int c;
        uint8_t want;
    } cases[] = {{0, 0}, {1, 8}, {8, 64}, {16, 128}, {30, 240}, {31, 248}};
    for (const auto& k : cases) EXPECT_EQ(gpu_color::kExpand5.v[k.c], k.want) << "level " << k.c;
    for (int c = 1; c < 32; ++c) EXPECT_EQ(gpu_color::kExpand5.v[c] - gpu_color::kExpand5.v[c - 1], 8) << c;
    EXPECT_EQ(gpu_color::argb_of_555(0x7FFF), 0xFFF8F8F8u);
    EXPECT_EQ(gpu_color::argb_of_555(0x8000), 0xFF000000u);  // the mask bit is not colour
    EXPECT_EQ(gpu_color::argb_of_555(0x001F), 0xFFF80000u);
    EXPECT_EQ(gpu_color::argb_of_555(0x7C00), 0xFF0000F8u);
}

}  // namespace

// Every level of every channel reads out the same at 1x, 2x and 4x, so a
// scale change keeps the picture's colours.
TEST_F(SwRenderer, display_read_outs_expand_colour_the_same_at_every_scale) {
    std::vector<uint16_t> ramp(96);
    // Three runs of 32: red alone, green with bit 15 set, which must not show in the colour, and a
    // mix where green falls while red and blue rise.
    for (int c = 0; c < 32; ++c) {
        ramp[c] = kRgb(c, 0, 0);
        ramp[32 + c] = uint16_t(kRgb(0, c, 0) | 0x8000);
        ramp[64 + c] = kRgb(c, 31 - c, c);
    }
    for (int s : {1, 2, 4}) {
        SCOPED_TRACE(s);
        sw_renderer_set_scale(s);
        sw_vram_transfer_in(0, 10, 96, 1, ramp.data());
        // Each VRAM pixel turns into s by s output pixels, so the one row read gives s rows of 96
        // * s; x / s finds the source.
        std::vector<uint32_t> out(size_t(96) * s * s);
        ASSERT_EQ(sw_render_display_hires(out.data(), 96 * s * 4, 0, 10, 96, 1), 96 * s * s);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < 96 * s; ++x)
                ASSERT_EQ(out[size_t(y) * 96 * s + x], gpu_color::argb_of_555(ramp[x / s])) << x << "," << y;
        // The plain read-out stays 96 wide at any scale and has to match the scaled one in colour.
        std::vector<uint32_t> native(96);
        ASSERT_EQ(sw_render_display(native.data(), 96 * 4, 0, 10, 96, 1), 96);
        for (int x = 0; x < 96; ++x) ASSERT_EQ(native[x], gpu_color::argb_of_555(ramp[x])) << x;
    }
}
