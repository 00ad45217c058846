// Presenting a native-wide surface on Vulkan (lavapipe under a private
// Xvfb): the window read back from the X server must hold software's wide
// picture with its columns fitted to the window at the surface's aspect,
// black outside. Taken back to the picture's grid, it meets the same rule
// as the VRAM comparisons. A present
// with nothing to show returns 0 and presents nothing. A machine without
// Xvfb or the driver skips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/sdl/psx_sdl.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_fit.h"
#include "render/vk/vk_perf.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"
#include "support/xvfb_display.h"
#include "vk/vk_judge.h"
#include "vk/vk_validation.h"
#include "vk/vk_window_suite.h"

namespace {

using gp0::Stream;
using gpu_scenes::c15;
using gpu_scenes::page;
using gpu_scenes::rgb24;

// The 16:9 shape: 320 columns of 4:3 picture and 54 more on each side.
constexpr int kWide = 428, kOffset = 54, kRows = 240;

// Frame buffer 0 widened: a background across the whole picture, geometry
// reaching into both margins, a sprite over the left edge and a cleared
// strip of the right margin.
void wide_scene() {
    Stream().full_draw_area().draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).send();
    gpu_scenes::upload_textures();
    gr_wide_configure(kWide, kOffset);  // a draw-area change would end the target: set first
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, kRows, c15(1, 2, 3));
    Stream s;
    s.flat_rect(rgb24(40, 80, 120), {0, 0}, 320, 240);
    s.flat_triangle(rgb24(250, 200, 0), {-50, 20}, {100, 40}, {-10, 200});
    s.words({0x30000000u | rgb24(255, 0, 0), gp0::vertex(250, 10), rgb24(0, 255, 0), gp0::vertex(370, 60),
             rgb24(0, 0, 255), gp0::vertex(280, 220)});
    s.texpage(page(640, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(-30, 150), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.texpage(0);
    s.send();
    gr_wide_clear_margins(0, 200, 40, c15(31, 0, 31), 2);
}

uint16_t word_of(uint32_t argb) {
    return uint16_t(((argb >> 19) & 31) | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31) << 10);
}

// The whole window as the X server holds it, in 15-bit words; empty when it
// cannot be read.
std::vector<uint16_t> window_words(SDL_Window* win, int w, int h) {
    const std::vector<uint32_t> rgb = karvo_vk::window_rgb(win, 0, 0, w, h);
    std::vector<uint16_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) out[i] = word_of(rgb[i]);
    return out;
}

// The window taken back to the picture's own kWide x kRows grid: each word
// read at the centre of the destination rectangle's share of that texel, so
// nearest or scaled sampling shows the texel itself.
std::vector<uint16_t> picture_grid(const std::vector<uint16_t>& win, int w, VkbFitRect d) {
    std::vector<uint16_t> out(size_t(kWide) * kRows);
    const int64_t dw = d.x1 - d.x0, dh = d.y1 - d.y0;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kWide; ++x) {
            const int wx = d.x0 + int((2 * int64_t(x) + 1) * dw / (2 * kWide));
            const int wy = d.y0 + int((2 * int64_t(y) + 1) * dh / (2 * kRows));
            out[size_t(y) * kWide + x] = win[size_t(wy) * w + wx];
        }
    return out;
}

class VkWidePresent : public karvo_vk::VkWindowSuite {
protected:
    void SetUp() override {
        VkWindowSuite::SetUp();
        if (no_display()) return;
        vk_backend_offer(1);
    }
    void TearDown() override {
        gr_wide_configure(0, 0);
        vk_renderer_shutdown();
        vk_renderer_set_present_mode(1);
        end_vulkan(&win_);
    }

    // Software's wide picture of the scene as 0xFFRRGGBB pixels.
    static std::vector<uint32_t> software_picture() {
        gr_set_backend(0);
        gpu_init();
        gr_set_scale(1);
        wide_scene();
        std::vector<uint32_t> pic(size_t(kWide) * kRows, 0);
        EXPECT_EQ(gr_render_wide_display(pic.data(), kWide * 4, 0, 0, kRows), kWide * kRows);
        gr_wide_configure(0, 0);
        return pic;
    }

    // A shown w x h window with a Vulkan context at `scale` that has drawn the scene.
    bool open(int w, int h, int scale) {
        win_ = psdl::CreateWindow("karvo-vk-wide-present", w, h, psdl::kWindowVulkan);
        EXPECT_NE(win_, nullptr) << psdl::GetError();
        if (!win_ || !start_vulkan(win_, scale, 0)) return false;
        wide_scene();
        return true;
    }

    SDL_Window* win_ = nullptr;
};

struct Shape {
    const char* name;
    int w, h, scale;
};

// 856 x 480 is the surface's own shape (1712 : 960, within a pixel of
// 16:9) and is filled edge to edge; 960 x 540 is 16:9 itself (a row of bar
// above and below); 640 x 480 letterboxes it.
const Shape kShapes[] = {
    {"fills_856x480", 856, 480, 1},
    {"fills_16_9_960x540", 960, 540, 1},
    {"fills_16_9_960x540_at_2x", 960, 540, 2},
    {"letterboxed_640x480", 640, 480, 1},
};

class VkWidePresentShapes : public VkWidePresent, public ::testing::WithParamInterface<Shape> {};

TEST_P(VkWidePresentShapes, window_shows_the_software_wide_picture_fitted) {
    const Shape& c = GetParam();
    const std::vector<uint32_t> pic = software_picture();
    ASSERT_TRUE(open(c.w, c.h, c.scale));
    ASSERT_EQ(vk_renderer_present_wide(0, 0, kRows, 0), 1);
    ASSERT_EQ(vk_renderer_present_wide(0, 0, kRows, 0), 1);  // the first image may still be in flight
    const std::vector<uint16_t> got = window_words(win_, c.w, c.h);
    if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
    int num = 0, den = 0;
    vk_wide_aspect(kWide, kOffset, &num, &den);
    const VkbFitRect d = vk_fit_rect(c.w, c.h, num, den);
    EXPECT_EQ(d.x1 - d.x0, c.w) << "the wide picture takes the window's whole width";
    std::vector<uint16_t> want(pic.size());
    for (size_t i = 0; i < pic.size(); ++i) want[i] = word_of(pic[i]);
    EXPECT_EQ(vk_judge::judge(want, picture_grid(got, c.w, d), kWide, kRows, false, kWide * kRows), "");
    // Black exactly outside the rectangle, the picture up to its edges.
    int bar_lit = 0, edge_dark = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const bool inside = x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
            const bool edge = inside && (x == d.x0 || x == d.x1 - 1 || y == d.y0 || y == d.y1 - 1);
            const uint16_t v = got[size_t(y) * c.w + x];
            bar_lit += !inside && v != 0;
            edge_dark += edge && v == 0;
        }
    EXPECT_EQ(bar_lit, 0) << "lit pixels outside the fitted rectangle";
    EXPECT_EQ(edge_dark, 0) << "black pixels on the fitted rectangle's edges";
    const int mid = (d.y0 + d.y1) / 2;
    EXPECT_EQ(got[size_t(mid) * c.w + c.w * 10 / kWide], c15(5, 10, 15)) << "the left margin's background";
    EXPECT_EQ(got[size_t(d.y1 - 4) * c.w + c.w - 4], c15(31, 0, 31) & 0x7FFF) << "the right margin clear";
}

INSTANTIATE_TEST_SUITE_P(Shapes, VkWidePresentShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

// Nothing to show returns 0 and closes no statistics record: no surface for
// the key, no rows, rows past VRAM, the mode off, and no context at all.
TEST_F(VkWidePresent, nothing_to_show_returns_0_and_presents_nothing) {
    EXPECT_EQ(vk_renderer_present_wide(0, 0, kRows, 0), 0) << "without a context";
    ASSERT_TRUE(open(640, 480, 1));
    ASSERT_EQ(vk_renderer_present_wide(0, 0, kRows, 0), 1);
    char before[4096], after[4096];
    ASSERT_GT(vk_perf_json(before, sizeof before, 1000), 0);
    const struct {
        int key, first_row, rows;
        const char* what;
    } none[] = {
        {320, 0, kRows, "a key without a surface"},
        {0, 0, 0, "no rows"},
        {0, 100, -5, "a negative row count"},
        {0, 512, 20, "rows past VRAM"},
    };
    for (const auto& n : none)
        EXPECT_EQ(vk_renderer_present_wide(n.key, n.first_row, n.rows, 0), 0) << n.what;
    gr_wide_configure(0, 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, kRows, 0), 0) << "the mode off";
    ASSERT_GT(vk_perf_json(after, sizeof after, 1000), 0);
    EXPECT_STREQ(after, before) << "a present was recorded";
}

// Every test above again in a child with Khronos' validation layer on, its
// messages in a log file: any message fails.
TEST_F(VkWidePresent, presents_pass_under_the_validation_layer) {
    karvo_vk::expect_clean_under_validation_layer("VkWidePresent.*:Shapes/VkWidePresentShapes.*", "vkwide");
}

}  // namespace
