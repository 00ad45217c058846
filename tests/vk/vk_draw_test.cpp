// The Vulkan draw path against the software rasterizer: GP0 fixtures run
// through the renderer front end once on software and once on Vulkan
// (lavapipe under a private Xvfb) in the same process, and the VRAM words
// are compared. Fills, copies, transfers and read-backs must match exactly;
// drawing may differ by one step per 5-bit channel, and by more (or in the
// mask bit) only on edge pixels (3x3 neighbourhood not uniform), at most 2 %
// of the compared words. A machine without Xvfb or the driver skips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/sdl/psx_sdl.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_perf.h"
#include "render/vk/vk_wide.h"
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

// Edge words may differ by more than a step in at most 2 % of the compared
// words (the whole VRAM, as the OpenGL comparison counts them).
constexpr int kCompared = 1024 * 512;

// ---------------------------------------------------------------- fixtures

// A varied background over (0, 0)-(319, 239), every seventh pixel masked.
void background() {
    std::vector<uint16_t> px(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            px[y * 320 + x] = c15((x * 3 + y) & 31, (y * 2) & 31, (x ^ y) & 31, (x + y * 320) % 7 == 0);
    Stream().upload(0, 0, 320, 240, px).send();
}

void fills() {
    Stream s;
    s.fill(rgb24(10, 200, 30), 0, 0, 320, 240);
    s.fill(rgb24(255, 255, 255), 17, 9, 33, 21);
    s.fill(rgb24(200, 0, 90), 1000, 500, 100, 100);  // wraps into four pieces
    s.flat_rect(rgb24(20, 20, 250), {8, 100}, 200, 90);
    s.fill(rgb24(90, 90, 0), 96, 120, 64, 64);  // over drawing
    s.send();
}

void copies() {
    background();
    Stream s;
    s.copy(0, 0, 8, 4, 100, 80);          // overlapping, down and right
    s.copy(60, 60, 50, 55, 90, 70);       // overlapping, up and left
    s.copy(300, 200, 1000, 500, 48, 40);  // wraps at the VRAM edges
    s.copy(1000, 500, 200, 150, 48, 40);
    s.copy(10, 230, 11, 230, 200, 1);  // one row onto itself, shifted by one
    s.mask_bits(true, false);
    s.copy(0, 0, 120, 0, 60, 60);
    s.mask_bits(false, true);
    s.copy(20, 20, 140, 40, 100, 100);  // masked destination pixels stay
    s.mask_bits(true, true);
    s.copy(150, 100, 40, 120, 120, 100);
    s.mask_bits(false, false);
    s.send();
}

void transfers() {
    std::vector<uint16_t> a(37 * 23);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    std::vector<uint16_t> b(8 * 4);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint16_t>(0x8000 | i * 1111);
    Stream s;
    s.upload(3, 5, 37, 23, a);
    s.upload(1020, 510, 8, 4, b);  // wraps both ways
    s.mask_bits(true, false);      // uploads obey the mask settings
    s.upload(50, 5, 37, 23, a);
    s.mask_bits(false, true);
    s.upload(10, 10, 37, 23, a);
    s.mask_bits(false, false);
    s.flat_rect(rgb24(200, 100, 50), {0, 60}, 40, 20);
    s.copy(3, 5, 100, 100, 37, 23);
    s.send();
}

// A VRAM-to-CPU read over uploads and drawing.
void read_back(std::vector<uint16_t>& out) {
    Stream().read_header(0, 0, 100, 90).send();
    for (int i = 0; i < 100 * 90 / 2; ++i) {
        const uint32_t w = gpu_read_gpuread();
        out.push_back(uint16_t(w));
        out.push_back(uint16_t(w >> 16));
    }
}

// A 24-bit display: its frame stays in the CPU copy only, and a read-back
// after drawing elsewhere keeps it.
void depth24_frame_and_drawing() {
    gpu_write_gp1(0x05000000u);  // display start (0, 0)
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit colour
    std::vector<uint16_t> frame(480 * 240);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i * 40503u);
    Stream s;
    s.upload(0, 0, 480, 240, frame);
    s.flat_rect(rgb24(0, 0, 248), {600, 300}, 40, 30);
    s.send();
    std::vector<uint16_t> ignored;
    read_back(ignored);
    Stream().fill(rgb24(8, 8, 8), 600, 400, 32, 16).send();
}

void flat_in_all_blend_modes() {
    background();
    Stream s;
    for (int mode = 0; mode < 4; ++mode) {
        const int x = 8 + mode * 78;
        s.texpage(uint32_t(mode) << 5);
        s.flat_triangle(rgb24(200, 120, 40), {x, 4}, {x + 70, 20}, {x + 5, 70}, true);
        s.flat_quad(rgb24(60, 220, 250), {x, 80}, {x + 70, 84}, {x + 3, 140}, {x + 66, 150}, true);
        s.words({0x62000000u | rgb24(255, 255, 255), gp0::vertex(x, 160), 70u | 30u << 16});
        s.words({0x6A000000u | rgb24(128, 64, 32), gp0::vertex(x, 195)});
        s.words({0x72000000u | rgb24(16, 200, 100), gp0::vertex(x + 10, 200)});
        s.flat_rect(rgb24(0, 0, 0), {x + 50, 200}, 10, 30);  // opaque, every mode
    }
    s.texpage(0);
    s.send();
}

void gouraud_and_lines() {
    background();
    Stream s;
    s.words({0x30000000u | rgb24(255, 0, 0), gp0::vertex(4, 4), rgb24(0, 255, 0), gp0::vertex(150, 20),
             rgb24(0, 0, 255), gp0::vertex(30, 110)});
    s.shaded_quad({{rgb24(10, 20, 30), {160, 4}},
                   {rgb24(250, 200, 100), {316, 10}},
                   {rgb24(100, 250, 20), {170, 110}},
                   {rgb24(255, 255, 255), {300, 100}}});
    for (int mode = 0; mode < 4; ++mode) {
        s.texpage(uint32_t(mode) << 5);
        const int x = 4 + mode * 78;
        s.words({0x32000000u | rgb24(255, 255, 0), gp0::vertex(x, 120), rgb24(0, 255, 255),
                 gp0::vertex(x + 70, 130), rgb24(255, 0, 255), gp0::vertex(x + 20, 170)});
    }
    s.texpage(0);
    s.line(rgb24(250, 240, 20), {5, 200}, {300, 201});
    s.line(rgb24(20, 240, 250), {160, 180}, {161, 238});
    s.words({0x50000000u | rgb24(255, 0, 40), gp0::vertex(2, 230), rgb24(0, 80, 255), gp0::vertex(317, 180)});
    s.send();
}

void mask_bits_on_flat_primitives() {
    background();
    Stream s;
    for (int set = 0; set < 2; ++set)
        for (int check = 0; check < 2; ++check) {
            const int x = 10 + (set * 2 + check) * 75;
            s.mask_bits(set != 0, check != 0);
            s.flat_rect(rgb24(250, 60, 20), {x, 10}, 60, 50);
            s.flat_triangle(rgb24(20, 250, 60), {x, 70}, {x + 60, 80}, {x + 10, 130});
            s.texpage(1u << 5);
            s.flat_quad(rgb24(40, 40, 240), {x, 140}, {x + 60, 140}, {x, 200}, {x + 60, 200}, true);
            s.texpage(0);
        }
    s.mask_bits(false, false);
    s.send();
}

// Fills ignore the mask settings and write bit 15 clear, so mask-checked
// drawing afterwards lands on every filled pixel and on no masked one
// around them (untextured and textured batches alike).
void fill_over_masked_then_checked_draw() {
    gpu_scenes::upload_textures();
    background();
    Stream s;
    s.mask_bits(true, false);
    s.flat_rect(rgb24(200, 40, 40), {16, 16}, 160, 120);  // every pixel masked
    s.mask_bits(true, true);
    s.fill(rgb24(10, 120, 200), 32, 32, 64, 48);  // with set and check on
    s.fill(rgb24(60, 60, 60), 112, 40, 48, 80);
    s.flat_rect(rgb24(240, 240, 20), {24, 24}, 100, 70);
    s.mask_bits(false, true);
    s.flat_triangle(rgb24(20, 240, 240), {100, 30}, {170, 60}, {110, 130});
    s.texpage(page(640, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(120, 90), gp0::texcoord(0, 0, 0), 48u | 40u << 16});
    s.texpage(0);
    s.mask_bits(false, false);
    s.send();
}

// Opaque textured drawing whose texels carry bit 15 (the right half of the
// 15-bit page) masks exactly those pixels: checked drawing afterwards, flat,
// textured and copied, lands only on the left half.
void opaque_masked_texels_then_checked_draws() {
    gpu_scenes::upload_textures();
    background();
    Stream s;
    s.texpage(page(640, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(20, 20), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.textured_quad(rgb24(128, 128, 128), {100, 20}, {228, 20}, {100, 148}, {228, 148},
                    {{0, 0}, {63, 0}, {0, 63}, {63, 63}}, 0, static_cast<uint16_t>(page(640, 0, 2)));
    s.mask_bits(false, true);
    s.flat_rect(rgb24(240, 240, 20), {10, 30}, 230, 30);
    s.texpage(page(640, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(40, 70), gp0::texcoord(4, 40, 0), 190u | 20u << 16});
    s.texpage(0);
    s.copy(0, 160, 16, 100, 220, 30);
    s.mask_bits(false, false);
    s.send();
}

// A blended sprite and a blended flat quad drawn with the mask set over a
// uniform fill leave their pixels masked: checked drawing afterwards lands
// only around them (uniform areas, so no difference passes as an edge).
void blended_masked_drawing_then_checked_draws() {
    Stream s;
    s.fill(rgb24(40, 80, 120), 0, 0, 320, 240);
    s.upload(704, 0, 64, 64, std::vector<uint16_t>(64 * 64, c15(20, 10, 5, false)));
    s.mask_bits(true, false);
    s.texpage((page(704, 0, 2) & ~(1u << 9)) | (1u << 5));
    s.words({0x67000000u, gp0::vertex(20, 20), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.texpage(1u << 5);
    s.flat_quad(rgb24(200, 40, 40), {120, 20}, {220, 20}, {120, 100}, {220, 100}, true);
    s.texpage(0);
    s.mask_bits(false, true);
    s.flat_rect(rgb24(240, 240, 20), {10, 30}, 230, 30);
    s.mask_bits(false, false);
    s.send();
}

// Raw and neutral sprites from 4-, 8- and 15-bit pages, opaque and blended,
// with and without a texture window, and modulated ones.
void sprites() {
    gpu_scenes::upload_textures();
    background();
    const uint16_t clut4 = gp0::clut(512, 480), clut8 = gp0::clut(512, 481);
    Stream s;
    struct Sp {
        int depth, x;
        uint16_t clut;
        int semi;
    } list[] = {{0, 512, clut4, 0}, {1, 576, clut8, 1}, {2, 640, 0, 2}, {0, 512, clut4, 3}};
    for (int i = 0; i < 4; ++i) {
        const Sp& sp = list[i];
        const int x = 4 + i * 78;
        s.texpage(page(sp.x, sp.semi, sp.depth) & ~(1u << 9));
        s.words({0x65000000u, gp0::vertex(x, 4), gp0::texcoord(0, 0, sp.clut), 32u | 32u << 16});
        s.words({0x64000000u | rgb24(128, 128, 128), gp0::vertex(x + 36, 4), gp0::texcoord(3, 5, sp.clut),
                 30u | 27u << 16});
        s.words({0x67000000u, gp0::vertex(x, 40), gp0::texcoord(0, 0, sp.clut), 64u | 64u << 16});
        s.words({0x66000000u | rgb24(200, 90, 30), gp0::vertex(x, 110), gp0::texcoord(8, 8, sp.clut),
                 24u | 20u << 16});
        s.texture_window(1u | 1u << 5 | 2u << 10 | 2u << 15);
        s.words({0x65000000u, gp0::vertex(x, 140), gp0::texcoord(0, 0, sp.clut), 70u | 50u << 16});
        s.texture_window(0);
    }
    s.texpage(0);
    s.send();
}

void textured_triangles() {
    gpu_scenes::upload_textures();
    background();
    const uint16_t clut4 = gp0::clut(512, 480), clut8 = gp0::clut(512, 481);
    Stream s;
    s.textured_quad(rgb24(128, 128, 128), {4, 4}, {150, 10}, {10, 110}, {140, 118},
                    {{0, 0}, {31, 0}, {0, 31}, {31, 31}}, clut4, static_cast<uint16_t>(page(512, 0, 0)));
    s.textured_triangle(rgb24(100, 200, 128), {170, 4}, {316, 60}, {200, 116}, {{0, 0}, {63, 10}, {5, 63}},
                        clut8, static_cast<uint16_t>(page(576, 0, 1)));
    s.words({0x2D000000u, gp0::vertex(10, 124), gp0::texcoord(0, 0, 0), gp0::vertex(100, 130),
             gp0::texcoord(63, 0, static_cast<uint16_t>(page(640, 0, 2))), gp0::vertex(20, 236),
             gp0::texcoord(0, 63), gp0::vertex(110, 230), gp0::texcoord(63, 63)});
    s.textured_quad(rgb24(128, 128, 128), {130, 130}, {160, 130}, {130, 150}, {160, 150},
                    {{0, 0}, {63, 0}, {0, 63}, {63, 63}}, 0, static_cast<uint16_t>(page(640, 3, 2)));
    s.send();
}

// Drawing into a texture page, then a sprite reading it: the sprite sees it.
void sprite_reads_fresh_drawing() {
    background();
    Stream s;
    s.fill(rgb24(0, 0, 0), 768, 0, 64, 64);
    s.flat_triangle(rgb24(250, 30, 30), {768, 0}, {831, 0}, {768, 63});
    s.flat_rect(rgb24(30, 250, 30), {800, 30}, 20, 20);
    s.texpage(page(768, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(20, 20), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.flat_rect(rgb24(30, 30, 250), {768, 0}, 8, 8);  // after a sprite has read it
    s.words({0x65000000u, gp0::vertex(120, 20), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.texpage(0);
    s.send();
}

// ---------------------------------------------------------------- comparison

std::string judge(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, bool exact) {
    return vk_judge::judge(want, got, 1024, 512, exact, kCompared);
}

// ---------------------------------------------------------------- runs

class VkDraw : public karvo_vk::VkWindowSuite {
protected:
    void SetUp() override {
        VkWindowSuite::SetUp();
        if (no_display()) return;
        win_ = psdl::CreateWindow("karvo-vk-draw", 320, 240, psdl::kWindowVulkan | psdl::kWindowHidden);
        ASSERT_NE(win_, nullptr) << psdl::GetError();
        vk_backend_offer(1);
    }
    void TearDown() override {
        vk_renderer_shutdown();
        end_vulkan(&win_);
    }

    // Brings the GPU up on software (kind 0) or Vulkan (kind 2), draws, runs
    // the probe and makes the CPU copy current; answers VRAM.
    std::vector<uint16_t> run(int kind, void (*draw)(), int scale = 1,
                              void (*probe)(std::vector<uint16_t>&) = nullptr,
                              std::vector<uint16_t>* probed = nullptr) {
        testing::internal::CaptureStdout();
        gr_set_backend(kind);
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        gpu_init();
        gr_set_scale(kind == 2 ? scale : 1);
        int ok = 1;
        if (kind == 2) ok = vk_renderer_init_context(win_);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gr_backend(), kind) << out;
        EXPECT_EQ(ok, 1) << out;
        if (!ok || gr_backend() != kind) return {};
        Stream().full_draw_area().send();
        if (draw) draw();
        if (probe) probe(*probed);
        if (kind == 2) vk_renderer_sync_cpu();
        const uint16_t* v = gpu_get_vram();
        std::vector<uint16_t> vram(v, v + 1024 * 512);
        if (kind == 2) vk_renderer_shutdown();
        gr_set_backend(0);
        return vram;
    }

    SDL_Window* win_ = nullptr;
};

// Lines in all eight octants (flat and Gouraud, steep and shallow, and
// the axis-aligned ones), a polyline whose joints are drawn twice, and
// blended lines where a pixel covered twice would show.
void lines_in_all_octants_and_a_polyline() {
    background();
    Stream s;
    const int cx = 100, cy = 100;
    const int ends[][2] = {{60, 17}, {17, 60}, {-17, 60}, {-60, 17}, {-60, -17}, {-17, -60}, {17, -60},
                           {60, -17}, {70, 0},  {0, 70},  {-70, 0},  {0, -70},  {45, 45},  {-45, 45}};
    for (const auto& e : ends) s.line(rgb24(250, 240, 20), {cx, cy}, {cx + e[0], cy + e[1]});
    for (const auto& e : ends)
        s.words({0x50000000u | rgb24(255, 0, 40), gp0::vertex(230, 100), rgb24(0, 80, 255),
                 gp0::vertex(230 + e[0], 100 + e[1])});
    // A polyline (flat), then a shaded one, ended by the terminator word.
    s.words({0x48000000u | rgb24(40, 250, 90), gp0::vertex(10, 190), gp0::vertex(90, 175), gp0::vertex(95, 235),
             gp0::vertex(20, 210), gp0::vertex(60, 185), 0x55555555u});
    s.words({0x58000000u | rgb24(255, 255, 255), gp0::vertex(120, 180), rgb24(255, 0, 0), gp0::vertex(200, 230),
             rgb24(0, 0, 255), gp0::vertex(310, 190), rgb24(0, 255, 0), gp0::vertex(250, 236), 0x55555555u});
    // Blended: a polyline folding back over itself.
    s.words({0x4A000000u | rgb24(200, 100, 50), gp0::vertex(200, 10), gp0::vertex(310, 60), gp0::vertex(210, 40),
             gp0::vertex(300, 12), 0x55555555u});
    s.send();
}

// Four shaded quads meeting at one corner, each edge shared by two of them
// (pixels whose corners lie on a shared edge belong to exactly one quad).
void four_shaded_quads_sharing_edges() {
    background();
    Stream s;
    const int xs[3] = {64, 136, 208}, ys[3] = {96, 144, 200};
    const uint32_t col[4] = {rgb24(255, 0, 0), rgb24(0, 255, 0), rgb24(0, 0, 255), rgb24(255, 255, 255)};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int k = j * 2 + i;
            s.shaded_quad({{col[k], {xs[i], ys[j]}},
                           {col[(k + 1) & 3], {xs[i + 1], ys[j]}},
                           {col[(k + 2) & 3], {xs[i], ys[j + 1]}},
                           {col[(k + 3) & 3], {xs[i + 1], ys[j + 1]}}});
        }
    s.send();
}

// Quads and triangles whose shared edges are slanted and cross exact pixel
// corners (the top edge (10, 10)-(90, 14) meets (30, 11), (50, 12) ...), a
// fan around one shared vertex, and blended ones where a pixel drawn twice
// or left out shows.
void slanted_shapes_sharing_edges() {
    background();
    Stream s;
    s.shaded_quad({{rgb24(250, 10, 10), {10, 10}},
                   {rgb24(10, 250, 10), {90, 14}},
                   {rgb24(10, 10, 250), {6, 60}},
                   {rgb24(250, 250, 10), {86, 70}}});
    s.shaded_quad({{rgb24(10, 250, 250), {6, 60}},
                   {rgb24(250, 10, 250), {86, 70}},
                   {rgb24(120, 120, 120), {12, 110}},
                   {rgb24(250, 250, 250), {95, 100}}});
    s.flat_quad(rgb24(200, 80, 20), {90, 14}, {150, 8}, {86, 70}, {160, 64});
    const int cx = 230, cy = 60;
    const int ring[][2] = {{60, 0}, {40, 40}, {0, 50}, {-42, 21}, {-50, -20}, {-10, -48}, {30, -40}};
    for (int i = 0; i < 7; ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % 7];
        s.flat_triangle(rgb24(40 + i * 30, 250 - i * 30, 100), {cx, cy}, {cx + a[0], cy + a[1]},
                        {cx + b[0], cy + b[1]});
    }
    s.flat_quad(rgb24(250, 250, 250), {120, 130}, {200, 124}, {110, 190}, {196, 200}, true);
    s.flat_quad(rgb24(250, 250, 250), {200, 124}, {280, 140}, {196, 200}, {270, 230}, true);
    s.shaded_quad({{rgb24(250, 10, 10), {20, 140}},
                   {rgb24(10, 250, 10), {100, 150}},
                   {rgb24(10, 10, 250), {30, 230}},
                   {rgb24(250, 250, 10), {110, 225}}});
    s.send();
}

// A 15-bit page at (704, 256): red and green step once every eight texels
// (a texel taken one off changes a pixel by one step at most), blue is 16
// (neutral under modulation).
void upload_texel_ramp() {
    std::vector<uint16_t> px(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) px[size_t(y) * 256 + x] = c15(x / 8, y / 8, 16);
    Stream().upload(704, 256, 256, 256, px).send();
}
uint16_t ramp_page() {
    return static_cast<uint16_t>(page(704, 0, 2) | 1u << 4);
}

// The corners of four quads around one inner corner. The shared edges are
// slanted and cross exact pixel corners: the shallow ones falling to the
// right, where a sample just right of and below a corner lies on the other
// side from the one the native rule gives, every 4 and 6 pixels
// ((12, 120)-(112, 145) meets (16, 121), (20, 122) ...), the steep ones every
// 12 and 14 rows.
constexpr int kGridX[3][3] = {{16, 120, 230}, {12, 112, 226}, {20, 118, 236}};
constexpr int kGridY[3][3] = {{20, 46, 8}, {120, 145, 164}, {220, 212, 228}};

// Textured quads over every cell with texture coordinates one texel a
// pixel (turned on the right), modulated by a colour whose blue channel
// names the quad, one of them blended; the background's blue is 0. A
// pixel's blue channel tells which quad, if any, drew it.
void textured_quads_sharing_edges() {
    upload_texel_ramp();
    Stream s;
    s.fill(rgb24(96, 48, 0), 0, 0, 320, 240);
    const uint16_t tp = ramp_page();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int k = j * 2 + i;
            const gp0::Vtx a{kGridX[j][i], kGridY[j][i]}, b{kGridX[j][i + 1], kGridY[j][i + 1]},
                c{kGridX[j + 1][i], kGridY[j + 1][i]}, d{kGridX[j + 1][i + 1], kGridY[j + 1][i + 1]};
            const auto uv = [&](gp0::Vtx p) {
                return i == 0 ? std::pair<int, int>{p.x - 8, p.y - 8} : std::pair<int, int>{p.y - 4, p.x - 100};
            };
            const uint32_t col = rgb24(128, 128, 40 + 48 * k);
            const bool blend = k == 1;
            s.texpage(blend ? 1u << 5 : 0u);
            s.words({(blend ? 0x2E000000u : 0x2C000000u) | col, gp0::vertex(a.x, a.y),
                     gp0::texcoord(uv(a).first, uv(a).second, 0), gp0::vertex(b.x, b.y),
                     gp0::texcoord(uv(b).first, uv(b).second, uint16_t(tp | (blend ? 1u << 5 : 0u))),
                     gp0::vertex(c.x, c.y), gp0::texcoord(uv(c).first, uv(c).second), gp0::vertex(d.x, d.y),
                     gp0::texcoord(uv(d).first, uv(d).second)});
        }
    s.texpage(0);
    s.send();
}

// Shaded textured quads (0x3C, one blended 0x3E) over the same cells, red
// and green shading differently at every corner, blue naming the quad.
void shaded_textured_quads_sharing_edges() {
    upload_texel_ramp();
    Stream s;
    s.fill(rgb24(96, 48, 0), 0, 0, 320, 240);
    const uint16_t tp = ramp_page();
    const uint32_t rg[4] = {rgb24(255, 40, 0), rgb24(40, 255, 0), rgb24(200, 200, 0), rgb24(90, 30, 0)};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int q = j * 2 + i;
            const bool blend = q == 2;
            s.texpage(blend ? 1u << 5 : 0u);
            uint32_t w[12];
            for (int k = 0; k < 4; ++k) {
                const int x = kGridX[j + (k >> 1)][i + (k & 1)], y = kGridY[j + (k >> 1)][i + (k & 1)];
                w[k * 3] = (k == 0 ? (blend ? 0x3E000000u : 0x3C000000u) : 0u) | rg[(k + q) & 3] |
                           rgb24(0, 0, 40 + 48 * q);
                w[k * 3 + 1] = gp0::vertex(x, y);
                const uint16_t high = k == 1 ? uint16_t(tp | (blend ? 1u << 5 : 0u)) : 0;
                w[k * 3 + 2] = gp0::texcoord(x - 8, y - 8, high);
            }
            s.words({w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]});
        }
    s.texpage(0);
    s.send();
}

// The same cells textured with perspective weights (shared corners share
// them), blue naming the quad: the widened corners keep the weighted
// texture coordinates.
void perspective_textured_quads_sharing_edges() {
    upload_texel_ramp();
    Stream().fill(rgb24(96, 48, 0), 0, 0, 320, 240).send();
    const float qs[3][3] = {{1.0f, 0.8f, 0.6f}, {0.7f, 0.5f, 0.9f}, {0.4f, 1.2f, 0.75f}};
    const uint16_t tp = ramp_page();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int q = j * 2 + i;
            int x[4], y[4], u[4], v[4];
            float w[4];
            for (int k = 0; k < 4; ++k) {
                const int r = j + (k >> 1), c = i + (k & 1);
                x[k] = kGridX[r][c];
                y[k] = kGridY[r][c];
                u[k] = x[k] - 8;
                v[k] = y[k] - 8;
                w[k] = qs[r][c];
            }
            gr_set_color_modulation(128, 128, (5 + 7 * q) << 3, 0);
            for (int t = 0; t < 2; ++t) {
                gr_set_perspective_triangle(1, w[t], w[t + 1], w[t + 2]);
                gr_draw_textured_triangle(x[t], y[t], u[t], v[t], x[t + 1], y[t + 1], u[t + 1], v[t + 1], x[t + 2],
                                          y[t + 2], u[t + 2], v[t + 2], 0, 0, tp);
            }
        }
}

// Four quads over (0, 0)-(159, 119) on sub-pixel vertices, drawn through
// the front end with their precise positions (16.16) and the console's
// integer ones: flat, Gouraud, textured and shaded textured, each quad's
// blue channel naming it over a background whose blue is 0. The shared
// edges are shallow and steep, and cross scaled pixel corners at 2x and 4x.
void sub_pixel_quads() {
    upload_texel_ramp();
    Stream().fill(rgb24(96, 48, 0), 0, 0, 160, 120).send();
    const double gx[3][3] = {{8.25, 70.5, 150.75}, {6.5, 66.25, 152.5}, {10.75, 72.5, 148.25}};
    const double gy[3][3] = {{10.5, 22.75, 6.25}, {60.25, 75.5, 66.75}, {112.5, 108.25, 114.75}};
    const uint16_t tp = ramp_page();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int q = j * 2 + i;
            // Corners a, b, c, d; triangles a-b-c and b-c-d.
            double px[4], py[4];
            int ix[4], iy[4];
            for (int k = 0; k < 4; ++k) {
                px[k] = gx[j + (k >> 1)][i + (k & 1)];
                py[k] = gy[j + (k >> 1)][i + (k & 1)];
                ix[k] = int(std::lround(px[k]));
                iy[k] = int(std::lround(py[k]));
            }
            const uint16_t blue = uint16_t((5 + 7 * q) << 10);
            const uint16_t shade[4] = {uint16_t(blue | 31), uint16_t(blue | 31 << 5), uint16_t(blue | 20 | 20 << 5),
                                       uint16_t(blue | 8 | 3 << 5)};
            for (int t = 0; t < 2; ++t) {
                const int v[3] = {t, t + 1, t + 2};
                gr_set_precise_triangle(1, int32_t(px[v[0]] * 65536), int32_t(py[v[0]] * 65536),
                                        int32_t(px[v[1]] * 65536), int32_t(py[v[1]] * 65536),
                                        int32_t(px[v[2]] * 65536), int32_t(py[v[2]] * 65536));
                const auto U = [&](int k) { return std::max(ix[v[k]] - 4, 0); };
                const auto V = [&](int k) { return std::max(iy[v[k]] - 4, 0); };
                const auto c24 = [&](int k) {
                    const uint16_t c = shade[v[k]];
                    return uint32_t(c & 31) << 3 | uint32_t(c >> 5 & 31) << 11 | uint32_t(c >> 10 & 31) << 19;
                };
                if (q == 0) {
                    gr_draw_flat_triangle(ix[v[0]], iy[v[0]], ix[v[1]], iy[v[1]], ix[v[2]], iy[v[2]], blue | 12);
                } else if (q == 1) {
                    gr_draw_gouraud_triangle(ix[v[0]], iy[v[0]], shade[v[0]], ix[v[1]], iy[v[1]], shade[v[1]],
                                             ix[v[2]], iy[v[2]], shade[v[2]]);
                } else if (q == 2) {
                    gr_set_color_modulation(128, 128, (5 + 7 * q) << 3, 0);
                    gr_draw_textured_triangle(ix[v[0]], iy[v[0]], U(0), V(0), ix[v[1]], iy[v[1]], U(1), V(1),
                                              ix[v[2]], iy[v[2]], U(2), V(2), 0, 0, tp);
                } else {
                    gr_draw_shaded_textured_triangle(ix[v[0]], iy[v[0]], U(0), V(0), c24(0), ix[v[1]], iy[v[1]],
                                                     U(1), V(1), c24(1), ix[v[2]], iy[v[2]], U(2), V(2), c24(2),
                                                     0, 0, tp, 0);
                }
            }
        }
}

struct Case {
    const char* name;
    void (*draw)();
    bool exact;
    void (*probe)(std::vector<uint16_t>&) = nullptr;
    // The blue channels (which quad drew a pixel) must match exactly.
    bool exact_blue = false;
};

// Where the blue channels differ: empty, or the count and the first.
std::string blue_differs(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
    int n = 0;
    std::string first;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t a = want[size_t(y) * 1024 + x] >> 10 & 31, b = got[size_t(y) * 1024 + x] >> 10 & 31;
            if (a != b && !n++)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): want " + std::to_string(a) +
                        ", got " + std::to_string(b);
        }
    return n ? std::to_string(n) + " pixels were drawn by another quad, the first at " + first : "";
}

const Case kCases[] = {
    {"fills", fills, true},
    {"copies", copies, true},
    {"transfers_and_read_back", transfers, true, read_back},
    {"depth24_frame_survives_read_backs", depth24_frame_and_drawing, true},
    {"flat_in_all_blend_modes", flat_in_all_blend_modes, false},
    {"gouraud_and_lines", gouraud_and_lines, false},
    {"lines_in_all_octants_and_a_polyline", lines_in_all_octants_and_a_polyline, true},
    {"four_shaded_quads_sharing_edges", four_shaded_quads_sharing_edges, true},
    {"slanted_shapes_sharing_edges", slanted_shapes_sharing_edges, true},
    {"textured_quads_sharing_edges", textured_quads_sharing_edges, false, nullptr, true},
    {"shaded_textured_quads_sharing_edges", shaded_textured_quads_sharing_edges, false, nullptr, true},
    {"perspective_textured_quads_sharing_edges", perspective_textured_quads_sharing_edges, false, nullptr, true},
    {"mask_bits_on_flat_primitives", mask_bits_on_flat_primitives, false},
    {"fill_over_masked_then_checked_draw", fill_over_masked_then_checked_draw, false},
    {"opaque_masked_texels_then_checked_draws", opaque_masked_texels_then_checked_draws, false},
    {"blended_masked_drawing_then_checked_draws", blended_masked_drawing_then_checked_draws, false},
    {"sprites_4_8_15_bit_blended_and_windowed", sprites, false},
    {"textured_triangles", textured_triangles, false},
    {"sprite_reads_fresh_drawing", sprite_reads_fresh_drawing, false},
    {"scene_gouraud_blend_lines_and_rects", gpu_scenes::draw_gouraud_blend_lines_and_rects, false},
    {"scene_textures_cluts_window_and_textured_blending",
     gpu_scenes::draw_textures_cluts_window_and_textured_blending, false},
    {"scene_mask_bits_draw_area_offset_and_copy", gpu_scenes::draw_mask_bits_draw_area_offset_and_copy,
     false},
};

class VkDrawCases : public VkDraw, public ::testing::WithParamInterface<std::tuple<Case, int>> {};

TEST_P(VkDrawCases, vulkan_vram_matches_software_within_what_the_drawing_allows) {
    const auto& [c, scale] = GetParam();
    std::vector<uint16_t> want_probe, got_probe;
    const std::vector<uint16_t> want = run(0, c.draw, 1, c.probe, &want_probe);
    const std::vector<uint16_t> got = run(2, c.draw, scale, c.probe, &got_probe);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(judge(want, got, c.exact), "");
    if (c.exact_blue) {
        EXPECT_EQ(blue_differs(want, got), "");
    }
    EXPECT_EQ(got_probe == want_probe, true) << "the VRAM-to-CPU read differs from software's";
}

INSTANTIATE_TEST_SUITE_P(Cases, VkDrawCases,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1, 2, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, int>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::to_string(std::get<1>(i.param)) + "x";
                         });

// At 1x the integer vertices are drawn, as the software renderer draws
// them: the same pixels from the same quads.
TEST_F(VkDraw, sub_pixel_quads_at_1x_draw_the_pixels_of_their_integer_vertices) {
    const std::vector<uint16_t> want = run(0, sub_pixel_quads);
    const std::vector<uint16_t> got = run(2, sub_pixel_quads);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(judge(want, got, false), "");
    EXPECT_EQ(blue_differs(want, got), "");
}

// ---------------------------------------------------------------- coherence

// The scene above on both renderers at (40, 40), filled and then drawn with
// the mask set, and (28, 28), masked before and never filled.
TEST_F(VkDraw, checked_drawing_lands_on_a_fill_over_masked_pixels) {
    const std::vector<uint16_t> want = run(0, fill_over_masked_then_checked_draw);
    const std::vector<uint16_t> got = run(2, fill_over_masked_then_checked_draw);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    for (const std::vector<uint16_t>* v : {&want, &got}) {
        const char* who = v == &want ? "software" : "vulkan";
        EXPECT_EQ((*v)[40 * 1024 + 40], c15(30, 30, 2, true)) << who;
        EXPECT_EQ((*v)[28 * 1024 + 28], c15(25, 5, 5, true)) << who;
    }
}

// The texture filter lives in pipelines of its own: a dark and a white
// texel stretched over 64 pixels blend across with it on and stay the two
// texel colours with it off.
int s_filter_for_draw = 0;
void two_texels_stretched() {
    gr_set_texture_filter(s_filter_for_draw);
    Stream s;
    s.upload(640, 0, 2, 1, {c15(2, 2, 2, false), c15(31, 31, 31, false)});
    s.textured_quad(rgb24(128, 128, 128), {100, 20}, {164, 20}, {100, 28}, {164, 28},
                    {{0, 0}, {2, 0}, {0, 1}, {2, 1}}, 0, static_cast<uint16_t>(page(640, 0, 2)));
    s.send();
}

TEST_F(VkDraw, texture_filter_blends_only_when_switched_on) {
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter ? "filter on" : "filter off");
        s_filter_for_draw = filter;
        const std::vector<uint16_t> v = run(2, two_texels_stretched, 2);
        ASSERT_FALSE(v.empty());
        std::vector<uint16_t> seen;
        for (int x = 100; x < 164; ++x) {
            const uint16_t c = v[24 * 1024 + x];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
        }
        if (filter) {
            EXPECT_GT(seen.size(), 4u) << "no blend between the two texels";
        } else {
            EXPECT_EQ(seen.size(), 2u);
            EXPECT_NE(std::find(seen.begin(), seen.end(), c15(2, 2, 2, false)), seen.end());
            EXPECT_NE(std::find(seen.begin(), seen.end(), c15(31, 31, 31, false)), seen.end());
        }
    }
    // The switch lives in the Vulkan backend: off again for the tests after this one.
    s_filter_for_draw = 0;
    EXPECT_FALSE(run(2, [] { gr_set_texture_filter(0); }).empty());
}

// A drawn pixel read through the table: packed to 15 bits with its mask bit,
// and a second read without drawing in between does no second read-back.
TEST_F(VkDraw, a_read_after_drawing_reads_back_once) {
    auto draw = [] {
        Stream s;
        s.mask_bits(true, false);
        s.flat_rect(rgb24(248, 8, 128), {10, 10}, 4, 4);
        s.mask_bits(false, false);
        s.send();
    };
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    gpu_init();
    const int ok = vk_renderer_init_context(win_);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << out;
    Stream().full_draw_area().send();
    draw();
    const GpuBackend* b = vk_backend_get();
    ASSERT_NE(b, nullptr);
    const uint32_t syncs = vk_perf_cur().sync;
    EXPECT_EQ(b->vram_read(11, 11), c15(31, 1, 16, true));
    const uint32_t after_first = vk_perf_cur().sync;
    EXPECT_GT(after_first, syncs);
    EXPECT_EQ(b->vram_read(12, 12), c15(31, 1, 16, true));
    EXPECT_EQ(vk_perf_cur().sync, after_first) << "the second read read back again";
    EXPECT_EQ(b->vram_read(12 + 1024, 12 + 512), c15(31, 1, 16, true)) << "coordinates wrap";
}

// CPU writes queued after a read-back reach the GPU before later drawing and
// survive the next read-back; the CPU copy then equals software's exactly.
TEST_F(VkDraw, cpu_writes_survive_later_drawing_and_read_backs) {
    auto draw = [] {
        std::vector<uint16_t> px(16 * 16);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 977u);
        Stream().flat_rect(rgb24(100, 100, 100), {0, 0}, 64, 64).send();
        std::vector<uint16_t> ignored;
        read_back(ignored);  // the mirror is current
        Stream s;
        s.upload(8, 8, 16, 16, px);
        s.upload(1020, 510, 16, 16, px);  // four pieces
        s.flat_rect(rgb24(0, 200, 0), {40, 40}, 10, 10);
        s.texpage(page(0, 0, 2) & ~(1u << 9));  // a sprite reading the upload
        s.words({0x65000000u, gp0::vertex(100, 100), gp0::texcoord(8, 8, 0), 16u | 16u << 16});
        s.texpage(0);
        s.send();
        read_back(ignored);
        Stream().fill(rgb24(9, 9, 9), 200, 200, 32, 32).send();
    };
    const std::vector<uint16_t> want = run(0, +draw);
    const std::vector<uint16_t> got = run(2, +draw);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(judge(want, got, true), "");
}

// A transfer out of VRAM with coordinates past the edges wraps instead of
// reading outside the CPU copy.
TEST_F(VkDraw, transfer_out_wraps_its_coordinates) {
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    gpu_init();
    const int ok = vk_renderer_init_context(win_);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << out;
    Stream().full_draw_area().fill(rgb24(255, 0, 0), 1008, 0, 16, 2).send();
    const GpuBackend* b = vk_backend_get();
    uint16_t px[4] = {1, 1, 1, 1};
    b->vram_transfer_out(1022 + 1024, 511, 2, 2, px);  // rows 511 and 0
    EXPECT_EQ(px[0], b->vram_read(1022, 511));
    EXPECT_EQ(px[2], c15(31, 0, 0));
    EXPECT_EQ(px[3], c15(31, 0, 0));
}

TEST_F(VkDraw, table_is_offered_only_when_switched_on) {
    EXPECT_EQ(vk_backend_get(), &VK_BACKEND);
    vk_backend_offer(0);
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_STREQ(VK_BACKEND.name, "vulkan");
    EXPECT_EQ(VK_BACKEND.wide_dump_full, nullptr);
    EXPECT_EQ(VK_BACKEND.hd_texture_note, nullptr);
}

// ---------------------------------------------------------------- wide surfaces

// The wide picture (428 columns, 54 each side) of frame buffer 0 after a
// full-frame background, geometry reaching into both margins and a sprite,
// in 15-bit words (the 0xFFRRGGBB read-out taken back to 5-bit channels).
std::vector<uint16_t> wide_picture(int kind, SDL_Window* win) {
    testing::internal::CaptureStdout();
    gr_set_backend(kind);
    gpu_init();
    int ok = 1;
    if (kind == 2) ok = vk_renderer_init_context(win);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 1) << out;
    if (!ok) return {};
    Stream().full_draw_area().draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).send();
    gpu_scenes::upload_textures();
    gr_wide_configure(428, 54);  // a draw-area change would end the target: set first
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 240, c15(1, 2, 3));
    Stream s;
    s.flat_rect(rgb24(40, 80, 120), {0, 0}, 320, 240);  // the whole 4:3 picture
    s.flat_triangle(rgb24(250, 200, 0), {-50, 20}, {100, 40}, {-10, 200});
    s.words({0x30000000u | rgb24(255, 0, 0), gp0::vertex(250, 10), rgb24(0, 255, 0), gp0::vertex(370, 60),
             rgb24(0, 0, 255), gp0::vertex(280, 220)});
    s.texpage(page(640, 0, 2) & ~(1u << 9));
    s.words({0x65000000u, gp0::vertex(-30, 150), gp0::texcoord(0, 0, 0), 64u | 64u << 16});
    s.texpage(0);
    s.send();
    gr_wide_clear_margins(0, 230, 10, c15(31, 0, 31), 2);  // right margin, bottom rows
    std::vector<uint32_t> argb(428 * 240, 0);
    const int n = gr_render_wide_display(argb.data(), 428 * 4, 0, 0, 240);
    EXPECT_EQ(n, 428 * 240);
    gr_wide_configure(0, 0);
    if (kind == 2) vk_renderer_shutdown();
    gr_set_backend(0);
    // Into a VRAM-shaped image so the comparison rules apply unchanged.
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 428; ++x) {
            const uint32_t p = argb[size_t(y) * 428 + x];
            v[size_t(y) * 1024 + x] =
                uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
        }
    return v;
}

TEST_F(VkDraw, wide_surface_matches_software_in_picture_and_margins) {
    const std::vector<uint16_t> want = wide_picture(0, win_);
    const std::vector<uint16_t> got = wide_picture(2, win_);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(judge(want, got, false), "");
    EXPECT_EQ(got[100 * 1024 + 10], c15(5, 10, 15)) << "the left margin holds the full-width background";
    EXPECT_EQ(got[60 * 1024 + 24], c15(31, 25, 0)) << "the triangle reaches into the left margin";
    EXPECT_EQ(got[235 * 1024 + 420], c15(31, 0, 31) & 0x7FFF) << "the right margin clear";
}

TEST_F(VkDraw, wide_targets_beyond_four_surfaces_draw_into_vram_only) {
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    gpu_init();
    const int ok = vk_renderer_init_context(win_);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << out;
    gr_wide_configure(428, 54);
    for (int key : {0, 320, 640, 960}) gr_wide_set_target(key);
    EXPECT_EQ(vk_wide_current(), 3);
    gr_wide_set_target(100);  // a fifth key
    EXPECT_EQ(vk_wide_current(), -1);
    uint32_t px[428];
    EXPECT_EQ(gr_render_wide_display(px, sizeof px, 100, 0, 1), 0) << "no surface for the fifth key";
    gr_wide_configure(428, 60);  // the offset alone keeps the surfaces
    EXPECT_GT(gr_render_wide_display(px, sizeof px, 640, 0, 1), 0);
    gr_wide_configure(440, 54);  // a new width frees them
    EXPECT_EQ(gr_render_wide_display(px, sizeof px, 640, 0, 1), 0);
}

// ---------------------------------------------------------------- presents

// What a shown window holds at (x, y), read back from the X server; -1s
// when it cannot be read.
std::vector<int> window_px(SDL_Window* win, int x, int y) {
    const std::vector<uint32_t> px = karvo_vk::window_rgb(win, x, y, 1, 1);
    if (px.empty()) return {-1, -1, -1};
    return {int(px[0] >> 16 & 0xFF), int(px[0] >> 8 & 0xFF), int(px[0] & 0xFF)};
}

class VkPresent : public VkDraw {
protected:
    // A shown window of the given size with a Vulkan context drawing through the front end.
    void open(int w, int h) {
        if (win_) psdl::DestroyWindow(win_);
        win_ = psdl::CreateWindow("karvo-vk-present", w, h, psdl::kWindowVulkan);
        ASSERT_NE(win_, nullptr) << psdl::GetError();
        ASSERT_TRUE(start_vulkan(win_, 0, 0));
        Stream().full_draw_area().send();
    }
    void TearDown() override {
        vk_renderer_set_present_mode(1);
        vk_renderer_set_display_aspect(4, 3);
        VkDraw::TearDown();
    }
    static bool near(const std::vector<int>& c, int r, int g, int b) {
        return std::abs(c[0] - r) <= 8 && std::abs(c[1] - g) <= 8 && std::abs(c[2] - b) <= 8;
    }
};

// The displayed VRAM rectangle fills a 4:3 window; a wider window gets black
// bars left and right (1600 x 900 style pillarbox at 960 x 480: 640 wide at 160).
TEST_F(VkPresent, vram_picture_is_fitted_with_black_bars) {
    open(960, 480);
    Stream s;
    s.fill(rgb24(248, 0, 0), 0, 0, 160, 240);
    s.flat_rect(rgb24(0, 248, 0), {160, 0}, 160, 240);  // drawn, not uploaded
    s.send();
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // the first image may still be in flight
    if (window_px(win_, 0, 0)[0] < 0) GTEST_SKIP() << "the X server cannot be read";
    EXPECT_TRUE(near(window_px(win_, 80, 240), 0, 0, 0)) << "left bar";
    EXPECT_TRUE(near(window_px(win_, 880, 240), 0, 0, 0)) << "right bar";
    EXPECT_TRUE(near(window_px(win_, 200, 240), 248, 0, 0)) << "the uploaded half";
    EXPECT_TRUE(near(window_px(win_, 700, 240), 0, 248, 0)) << "the drawn half";
    char json[4096];
    ASSERT_GT(vk_perf_json(json, sizeof json, 1), 0);
    EXPECT_NE(std::string(json).find("\"f\":1"), std::string::npos) << json;
}

// A CPU picture 224 rows tall in a 640 x 480 window: 448 rows, 16 below the top.
TEST_F(VkPresent, short_cpu_picture_is_centred_in_its_rows) {
    open(640, 480);
    std::vector<uint32_t> pic(320 * 224, 0xFF2080F0u);
    vk_renderer_present_cpu(pic.data(), 320, 224, 0, 1);
    vk_renderer_present_cpu(pic.data(), 320, 224, 0, 1);
    if (window_px(win_, 0, 0)[0] < 0) GTEST_SKIP() << "the X server cannot be read";
    EXPECT_TRUE(near(window_px(win_, 320, 8), 0, 0, 0));
    EXPECT_TRUE(near(window_px(win_, 320, 20), 0x20, 0x80, 0xF0));
    EXPECT_TRUE(near(window_px(win_, 320, 460), 0x20, 0x80, 0xF0));
    EXPECT_TRUE(near(window_px(win_, 320, 470), 0, 0, 0));
    vk_renderer_present_blank();
    vk_renderer_present_blank();
    EXPECT_TRUE(near(window_px(win_, 320, 240), 0, 0, 0));
}

// The software renderer's picture at `scale` of (0, 0)-(159, 119) after
// draw, in 15-bit words.
std::vector<uint16_t> software_picture(void (*draw)(), int scale) {
    gr_set_backend(0);
    gpu_init();
    gr_set_scale(scale);
    Stream().full_draw_area().send();
    draw();
    const int w = 160 * scale, h = 120 * scale;
    std::vector<uint32_t> argb(size_t(w) * h);
    const int n = gr_render_display_hires(argb.data(), w * 4, 0, 0, 160, 120);
    gr_set_scale(1);
    std::vector<uint16_t> out;
    if (n != w * h) return out;
    for (uint32_t p : argb) out.push_back(uint16_t((p >> 19 & 31) | (p >> 11 & 31) << 5 | (p >> 3 & 31) << 10));
    return out;
}

// Sub-pixel quads in the scaled picture, shown 1:1 in a window: the pixels
// and the quads that own them are those of the software renderer's picture
// at that scale, which rounds the precise vertices to its pixels. (Only the
// owners: Gouraud colours are interpolated there, not stepped per row.)
TEST_F(VkPresent, sub_pixel_quads_own_the_pixels_of_the_software_picture_at_every_scale) {
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const std::vector<uint16_t> want = software_picture(sub_pixel_quads, scale);
        ASSERT_FALSE(want.empty());
        const int w = 160 * scale, h = 120 * scale;
        vk_renderer_shutdown();
        if (win_) psdl::DestroyWindow(win_);
        win_ = psdl::CreateWindow("karvo-vk-present", w, h, psdl::kWindowVulkan);
        ASSERT_NE(win_, nullptr) << psdl::GetError();
        ASSERT_TRUE(start_vulkan(win_, scale, 0));
        Stream().full_draw_area().send();
        sub_pixel_quads();
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 160, 120, 0, 0), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 160, 120, 0, 0), 1);  // the first may still be in flight
        const std::vector<uint32_t> rgb = karvo_vk::window_rgb(win_, 0, 0, w, h);
        if (rgb.empty()) GTEST_SKIP() << "the X server cannot be read";
        std::vector<uint16_t> got;
        for (uint32_t p : rgb) got.push_back(uint16_t((p >> 19 & 31) | (p >> 11 & 31) << 5 | (p >> 3 & 31) << 10));
        int owners = 0;
        std::string first;
        for (size_t k = 0; k < got.size(); ++k)
            if ((want[k] >> 10) != (got[k] >> 10) && !owners++)
                first = "(" + std::to_string(k % size_t(w)) + ", " + std::to_string(k / size_t(w)) + ")";
        EXPECT_EQ(owners, 0) << "pixels drawn by another quad, the first at " << first;
    }
}

TEST_F(VkPresent, presents_without_a_context_do_nothing) {
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    vk_renderer_present_blank();
}

// ---------------------------------------------------------------- validation

// Every draw test again in a child with Khronos' validation layer on, its
// messages in a log file: any message fails.
TEST_F(VkDraw, draw_tests_pass_under_the_validation_layer) {
    karvo_vk::expect_clean_under_validation_layer("VkDraw.*:VkPresent.*:Cases/VkDrawCases.*", "vkdraw");
}

}  // namespace
