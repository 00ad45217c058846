// Renderer front end: backend selection messages, forwarding to the software
// table, and the HD texture tracking calls (recorded by fakes below that take
// the place of the HD texture layer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/hdtex/gpu_hd_textures.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

// Row-major, 1024 pixels to a row: pixel (x, y) is index y * 1024 + x.
uint16_t g_fe_vram[1024 * 512];

struct HdCall {
    std::string what;
    std::vector<int> args;
};
// Log shared by the fakes and the tests, in call order. The fakes only append; SetUp empties it
// once gr_init has run, so a test sees only the calls it caused itself.
std::vector<HdCall> g_calls;
// Answers the two query fakes give. With g_dump alone set, the textured draws below log observe
// calls and no invalidate calls.
int g_active = 0, g_dump = 0;
uint16_t g_pixel_at_observe = 0xFFFF;  // destination pixel when a draw was observed

}  // namespace

extern "C" {
void gpu_hd_textures_set_vram(uint16_t*) {
    g_calls.push_back({"set_vram", {}});
}
int gpu_hd_textures_active(void) {
    return g_active;
}
int gpu_hd_textures_dump_enabled(void) {
    return g_dump;
}
void gpu_hd_textures_observe_draw(int tp, int cx, int cy, const int* box, uint32_t tw, int semi) {
    // Sampled inside the call, at pixel (100, 100), the corner the textured draws start from: this
    // tells whether the renderer reports a draw before or after writing its pixels.
    g_pixel_at_observe = g_fe_vram[100 * 1024 + 100];
    // Entries 3 to 6 hold the texel box as low u, low v, high u, high v, with the high ends
    // included; the tests pick them by these positions.
    g_calls.push_back({"observe", {tp, cx, cy, box[0], box[1], box[2], box[3], static_cast<int>(tw), semi}});
}
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    g_calls.push_back({"invalidate", {x, y, w, h}});
}
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    g_calls.push_back({"track", {x, y, w, h}});
}
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    g_calls.push_back({"begin_upload", {x, y, w, h}});
}
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    g_calls.push_back({"begin_copy", {sx, sy, dx, dy, w, h}});
}
void gpu_hd_textures_end_copy(void) {
    g_calls.push_back({"end_copy", {}});
}
}

namespace {

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        sw_renderer_set_scale(1);
        std::memset(g_fe_vram, 0, sizeof g_fe_vram);
        g_active = g_dump = 0;
        gr_init(g_fe_vram);
        g_calls.clear();
        g_pixel_at_observe = 0xFFFF;
    }
};

TEST_F(FrontEnd, software_selection_is_silent) {
    // Kind 0 is software itself; 3 and -1 select no other renderer and must leave software in
    // place without a word.
    for (int kind : {0, 3, -1}) {
        testing::internal::CaptureStdout();
        gr_set_backend(kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(gr_backend(), 0);
    }
}

// Vulkan has no table yet: software with a notice. OpenGL has one; before
// its context exists it draws into VRAM through the software rasterizer.
TEST_F(FrontEnd, gpu_renderers_without_a_table_fall_back_to_software_with_a_notice) {
    struct Case {
        int kind, backend;
        const char* line;
    } cases[] = {
        {1, 1, "karvo: renderer = opengl (opengl)\n"},
        {2, 0, "karvo: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"}};
    vk_backend_offer(0);  // the Vulkan table withheld, as on a build that lacks it
    for (auto c : cases) {
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(gr_backend(), c.backend);
        gr_refresh_backend();
        g_fe_vram[0] = 0;
        gr_draw_flat_rect(0, 0, 1, 1, 0x0005);
        EXPECT_EQ(g_fe_vram[0], 0x0005) << "kind " << c.kind;
        gr_set_backend(0);
    }
    vk_backend_offer(1);
}

TEST_F(FrontEnd, software_table_is_complete_where_mandatory) {
    EXPECT_STREQ(SW_BACKEND.name, "software");
    // The table is viewed as a plain array of pointers, so the slot numbers depend on member order
    // and on each member being one pointer wide. Adding or moving a member shifts them: 1 to 39
    // must be filled, 40 to 42 stay null for software.
    const void* const* slots = reinterpret_cast<const void* const*>(&SW_BACKEND);
    for (int i = 1; i <= 39; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    for (int i = 40; i <= 42; ++i) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(gr_set_depth_triangle(1, 1, 1, 1), 0);
    EXPECT_EQ(gr_wide_supported(), 1);
}

TEST_F(FrontEnd, init_publishes_vram_and_resets_drawing_state) {
    gr_set_draw_area(5, 5, 6, 6);
    g_active = 1;
    gr_init(g_fe_vram);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls[0].what, "set_vram");
    int l, t, r, b;
    gr_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 511);
}

TEST_F(FrontEnd, inactive_hd_textures_get_no_calls) {
    gr_fill_rect(0, 0, 4, 4, 1);
    gr_copy_rect(0, 0, 8, 8, 4, 4);
    gr_draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    gr_vram_upload_begin(0, 0, 2, 2);
    uint16_t px[4] = {1, 2, 3, 4};
    gr_vram_upload_commit(0, 0, 2, 2, px);
    EXPECT_TRUE(g_calls.empty());
    // The upload itself still lands: (1, 1) is the fourth pixel of the 2x2 block, value 4, over
    // the 1 left by the fill.
    EXPECT_EQ(gr_vram_read(1, 1), 4);
}

TEST_F(FrontEnd, drawn_boxes_invalidate_clipped_to_the_draw_area) {
    g_active = 1;
    gr_set_draw_area(10, 10, 20, 20);
    gr_draw_flat_rect(0, 0, 5, 5, 1);    // outside
    gr_draw_flat_rect(12, 12, 0, 4, 1);  // empty
    EXPECT_TRUE(g_calls.empty());
    // Spans columns and rows 15 to 24; the area ends at 20 inclusive, which leaves 20 - 15 + 1 = 6
    // each way.
    gr_draw_flat_rect(15, 15, 10, 10, 1);
    // The box of the end points is x 8..14, y 12..30, cut to 10..14 and 12..20: 5 by 9.
    gr_draw_line(8, 12, 14, 30, 1);
    // Lies wholly inside, so nothing is cut. The box counts both extremes, 11..13 by 11..14,
    // although the rasterizer leaves out the right column and bottom row.
    gr_draw_gouraud_triangle(11, 11, 1, 13, 11, 1, 11, 14, 1);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].args, (std::vector<int>{15, 15, 6, 6}));
    EXPECT_EQ(g_calls[1].args, (std::vector<int>{10, 12, 5, 9}));
    EXPECT_EQ(g_calls[2].args, (std::vector<int>{11, 11, 3, 4}));
}

TEST_F(FrontEnd, fills_writes_and_uploads_report_their_rectangles_unclipped) {
    g_active = 1;
    gr_set_draw_area(10, 10, 20, 20);
    // Runs past column 1023 and outside the draw area, yet is reported as given: neither wrapped,
    // split nor cut.
    gr_fill_rect(1020, 0, 8, 2, 1);
    gr_vram_write(3, 4, 9);
    gr_vram_upload_begin(1, 2, 2, 1);
    uint16_t px[2] = {7, 8};
    gr_vram_upload_commit(1, 2, 2, 1, px);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].what, "invalidate");
    EXPECT_EQ(g_calls[0].args, (std::vector<int>{1020, 0, 8, 2}));
    EXPECT_EQ(g_calls[1].args, (std::vector<int>{3, 4, 1, 1}));
    EXPECT_EQ(g_calls[2].what, "begin_upload");
    EXPECT_EQ(g_calls[3].what, "track");
    EXPECT_EQ(gr_vram_read(2, 2), 8);
}

TEST_F(FrontEnd, copy_is_bracketed_when_hd_textures_are_active) {
    g_active = 1;
    g_fe_vram[0] = 0x1234;
    gr_copy_rect(0, 0, 5, 6, 1, 1);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].what, "begin_copy");
    EXPECT_EQ(g_calls[0].args, (std::vector<int>{0, 0, 5, 6, 1, 1}));
    EXPECT_EQ(g_calls[1].what, "end_copy");
    EXPECT_EQ(g_fe_vram[6 * 1024 + 5], 0x1234);
}

TEST_F(FrontEnd, sprite_texel_ranges_follow_the_page_rule) {
    g_dump = 1;
    // Texel (0, 0) of the 15-bit page 3, whose left edge is column 3 * 64 = 192. It is the only
    // non-zero texel, so the others draw nothing.
    g_fe_vram[192] = 0x7FFF;
    gr_set_texture_window(0x21);
    gr_set_semi_transparency(1, 2);
    // u runs from 250 to 259 and passes 255, so the range widens to the whole 0..255.
    gr_draw_textured_rect(100, 100, 10, 1, 250, 0, 0, 0, (2 << 7) | 3);
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, (2 << 7) | 3);
    // u goes from 20 down towards 10 with 10 itself not reached: texels 11 to 20. v starts and
    // ends at 30 and keeps that single row.
    gr_draw_textured_rect_scaled(100, 100, 8, 8, 20, 30, 10, 30, 0, 0, (2 << 7) | 3);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].args, (std::vector<int>{(2 << 7) | 3, 0, 0, 0, 0, 255, 0, 0x21, 1}));
    EXPECT_EQ(g_calls[1].args[3], 0);
    EXPECT_EQ(g_calls[1].args[5], 15);
    EXPECT_EQ(g_calls[1].args[6], 15);
    EXPECT_EQ(g_calls[2].args[3], 11);  // backwards range: the low end moves up
    EXPECT_EQ(g_calls[2].args[5], 20);
    EXPECT_EQ(g_calls[2].args[4], 30);
    EXPECT_EQ(g_calls[2].args[6], 30);
    EXPECT_EQ(g_pixel_at_observe, 0x7FFF);  // the third draw was observed after the second had drawn
}

TEST_F(FrontEnd, triangle_texel_range_drops_the_undrawn_edge_unless_perspective) {
    g_dump = 1;
    for (int persp : {0, 1}) {
        g_calls.clear();
        std::memset(g_fe_vram, 0, sizeof g_fe_vram);
        // The wipe took the texture with it, so the corner texel is written again on each pass.
        g_fe_vram[192] = 0x7FFF;
        // With perspective the box keeps the far corner, 0..16; the plain triangle stops at 15
        // because the column and row at 16 are not drawn.
        if (persp) gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        gr_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, (2 << 7) | 3);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_pixel_at_observe, 0);  // observed before the draw
        EXPECT_EQ(g_fe_vram[100 * 1024 + 100], 0x7FFF);
        std::vector<int> box(g_calls[0].args.begin() + 3, g_calls[0].args.begin() + 7);
        EXPECT_EQ(box, persp ? (std::vector<int>{0, 0, 16, 16}) : (std::vector<int>{0, 0, 15, 15})) << persp;
    }
}

TEST_F(FrontEnd, upload_open_and_wide_calls_are_safe_without_optional_slots) {
    gr_vram_upload_set_open(1);
    gr_vram_upload_set_open(0);
    gr_wide_configure(16, 0);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0x7FFF);
    std::vector<uint32_t> out(16 * 512);
    int w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(out.data(), 16 * 512, &w, &h, 0), 16 * 512);
    EXPECT_EQ(out[0], 0xFFF8F8F8u);
    EXPECT_EQ(gr_render_wide_display(out.data(), 64, 0, 0, 1), 16);
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    EXPECT_EQ(gr_render_wide_display(out.data(), 64, 0, 0, 1), 0);
}

}  // namespace
