// OpenGL against the software rasterizer at 1x: the shared GP0 scenes and
// micro-scenes run on both renderers and their VRAM words are compared. What
// may differ is stated per case: nothing for fills, copies, transfers, mask
// bits, flat untextured primitives in all blend modes (accurate blending on)
// and 1:1 sprites; at most one step per 5-bit channel for Gouraud shading
// and modulation; for lines only their end pixels; for textured triangles
// that are not 1:1 a small share of the pixels. After every run the GPU's
// VRAM and the CPU copy agree.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "runtime/gpu/gpu.h"
#include "support/gp0_stream.h"
#include "support/e2e_harness.h"
#include "support/gpu_scenes.h"
#include "support/test_paths.h"

namespace karvo_gl {
namespace {

using gp0::Stream;
using gpu_scenes::c15;
using gpu_scenes::page;
using gpu_scenes::rgb24;

// A varied background over (0, 0)-(319, 239), every seventh pixel masked:
// destinations for blending and mask tests that both renderers hold exactly.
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
    s.fill(rgb24(255, 255, 255), 17, 9, 33, 21);  // x and width round to 16
    s.fill(rgb24(200, 0, 90), 1000, 500, 100, 100);  // wraps into four pieces
    s.fill(rgb24(1, 2, 3), 64, 100, 0, 10);          // empty
    s.mask_bits(true, true);                          // fills ignore both
    s.fill(rgb24(90, 90, 0), 96, 120, 64, 64);
    s.send();
}

void copies() {
    background();
    Stream s;
    s.copy(0, 0, 8, 4, 100, 80);     // overlapping, down and right
    s.copy(60, 60, 50, 55, 90, 70);  // overlapping, up and left
    s.copy(300, 200, 1000, 500, 48, 40);  // wraps at the VRAM edges
    s.copy(1000, 500, 200, 150, 48, 40);
    s.copy(10, 230, 11, 230, 200, 1);     // one row onto itself, shifted by one
    s.send();
}

void copies_with_mask_bits() {
    background();
    Stream s;
    s.mask_bits(true, false);
    s.copy(0, 0, 120, 0, 100, 100);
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
    s.copy(3, 5, 100, 100, 37, 23);
    s.send();
}

// The probe of the transfer case: a VRAM-to-CPU read over the uploads.
void read_back(std::vector<uint8_t>& out) {
    Stream().read_header(0, 0, 100, 40).send();
    for (int i = 0; i < 100 * 40 / 2; ++i) {
        const uint32_t w = gpu_read_gpuread();
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(w >> (8 * k)));
    }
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
        s.words({0x7A000000u | rgb24(250, 10, 10), gp0::vertex(x + 30, 200)});
        s.flat_rect(rgb24(0, 0, 0), {x + 50, 200}, 10, 30);  // opaque, every mode
    }
    s.texpage(0);
    s.send();
}

// Raw (0x65) and neutral (colour 128) sprites from 4-, 8- and 15-bit pages,
// opaque and blended, with and without a texture window.
void sprites_one_to_one() {
    gpu_scenes::upload_textures();
    background();
    const uint16_t clut4 = gp0::clut(512, 480), clut8 = gp0::clut(512, 481);
    Stream s;
    struct Sp {
        int depth, x;
        uint16_t clut;
        int semi;
    } sprites[] = {{0, 512, clut4, 0}, {1, 576, clut8, 1}, {2, 640, 0, 2}, {0, 512, clut4, 3}};
    for (int i = 0; i < 4; ++i) {
        const Sp& sp = sprites[i];
        const int x = 4 + i * 78;
        s.texpage(page(sp.x, sp.semi, sp.depth) & ~(1u << 9));
        s.words({0x65000000u, gp0::vertex(x, 4), gp0::texcoord(0, 0, sp.clut), 32u | 32u << 16});
        s.words({0x64000000u | rgb24(128, 128, 128), gp0::vertex(x + 36, 4), gp0::texcoord(3, 5, sp.clut),
                 30u | 27u << 16});
        s.words({0x67000000u, gp0::vertex(x, 40), gp0::texcoord(0, 0, sp.clut), 64u | 64u << 16});
        s.words({0x66000000u | rgb24(128, 128, 128), gp0::vertex(x, 110), gp0::texcoord(8, 8, sp.clut)});
        s.words({0x7D000000u, gp0::vertex(x + 20, 110), gp0::texcoord(16, 16, sp.clut)});
        s.words({0x77000000u, gp0::vertex(x + 40, 110), gp0::texcoord(1, 2, sp.clut)});
        s.texture_window(1u | 1u << 5 | 2u << 10 | 2u << 15);
        s.words({0x65000000u, gp0::vertex(x, 140), gp0::texcoord(0, 0, sp.clut), 70u | 50u << 16});
        s.texture_window(0);
    }
    s.texpage(0);
    s.send();
}

void gouraud_and_modulation() {
    gpu_scenes::upload_textures();
    background();
    const uint16_t clut4 = gp0::clut(512, 480);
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
        s.words({0x32000000u | rgb24(255, 255, 0), gp0::vertex(x, 120), rgb24(0, 255, 255), gp0::vertex(x + 70, 130),
                 rgb24(255, 0, 255), gp0::vertex(x + 20, 170)});
    }
    // Modulated 1:1 sprites: the colour scales the texels.
    s.texpage(page(512, 0, 0) & ~(1u << 9));
    s.words({0x64000000u | rgb24(200, 90, 30), gp0::vertex(4, 180), gp0::texcoord(0, 0, clut4), 32u | 32u << 16});
    s.texpage(page(640, 1, 2) & ~(1u << 9));
    s.words({0x66000000u | rgb24(60, 220, 160), gp0::vertex(40, 180), gp0::texcoord(0, 0, 0), 64u | 50u << 16});
    s.texpage(0);
    s.send();
}

// Gouraud triangles reaching far off VRAM (left and top, then through a draw
// offset right and bottom), and one reaching across VRAM far past the shown
// columns: the edges keep the console's pixels there too.
void gouraud_reaching_off_vram() {
    background();
    Stream s;
    s.words({0x30000000u | rgb24(255, 0, 0), gp0::vertex(-200, -100), rgb24(0, 255, 0), gp0::vertex(300, 50),
             rgb24(0, 0, 255), gp0::vertex(50, 400)});
    s.words({0x30000000u | rgb24(40, 90, 250), gp0::vertex(10, 200), rgb24(250, 250, 0), gp0::vertex(1000, 230),
             rgb24(0, 250, 120), gp0::vertex(100, 239)});
    s.draw_offset(900, 400);
    s.words({0x30000000u | rgb24(255, 255, 0), gp0::vertex(0, 0), rgb24(0, 255, 255), gp0::vertex(500, 50),
             rgb24(255, 0, 255), gp0::vertex(100, 300)});
    s.draw_offset(0, 0);
    s.send();
}

const std::vector<std::pair<int, int>> kMonoLineEnds = {{0, 0},     {319, 239}, {5, 200},  {300, 201}, {160, 2},
                                                        {161, 230}, {40, 40},   {41, 41},  {100, 120}, {100, 120},
                                                        {250, 30},  {20, 180},  {300, 5},  {310, 6}};
void mono_lines() {
    background();
    Stream s;
    for (size_t i = 0; i + 1 < kMonoLineEnds.size(); i += 2) {
        const auto [ax, ay] = kMonoLineEnds[i];
        const auto [bx, by] = kMonoLineEnds[i + 1];
        s.texpage(uint32_t(i / 2 % 4) << 5);
        const uint32_t op = i % 4 == 2 ? 0x42000000u : 0x40000000u;  // every other line blended
        s.words({op | rgb24(250, 240, 20 + int(i) * 10), gp0::vertex(ax, ay), gp0::vertex(bx, by)});
    }
    s.texpage(0);
    s.send();
}

const std::vector<std::pair<int, int>> kShadedLineEnds = {{2, 3}, {317, 120}, {300, 230}, {10, 20},
                                                          {150, 0}, {170, 239}, {60, 200}, {62, 60}};
void shaded_lines() {
    background();
    Stream s;
    for (size_t i = 0; i + 1 < kShadedLineEnds.size(); i += 2) {
        const auto [ax, ay] = kShadedLineEnds[i];
        const auto [bx, by] = kShadedLineEnds[i + 1];
        s.words({0x50000000u | rgb24(255, 0, 40), gp0::vertex(ax, ay), rgb24(0, 80, 255), gp0::vertex(bx, by)});
    }
    s.send();
}

void textured_not_one_to_one() {
    gpu_scenes::upload_textures();
    background();
    const uint16_t clut4 = gp0::clut(512, 480), clut8 = gp0::clut(512, 481);
    Stream s;
    s.textured_quad(rgb24(128, 128, 128), {4, 4}, {150, 10}, {10, 110}, {140, 118},
                    {{0, 0}, {31, 0}, {0, 31}, {31, 31}}, clut4, static_cast<uint16_t>(page(512, 0, 0)));
    s.textured_triangle(rgb24(128, 128, 128), {170, 4}, {316, 60}, {200, 116}, {{0, 0}, {63, 10}, {5, 63}}, clut8,
                        static_cast<uint16_t>(page(576, 0, 1)));
    s.words({0x2D000000u, gp0::vertex(10, 124), gp0::texcoord(0, 0, 0), gp0::vertex(100, 130),
             gp0::texcoord(63, 0, static_cast<uint16_t>(page(640, 0, 2))), gp0::vertex(20, 236),
             gp0::texcoord(0, 63), gp0::vertex(110, 230), gp0::texcoord(63, 63)});
    s.textured_quad(rgb24(128, 128, 128), {130, 130}, {160, 130}, {130, 150}, {160, 150},
                    {{0, 0}, {63, 0}, {0, 63}, {63, 63}}, 0, static_cast<uint16_t>(page(640, 0, 2)));  // shrunk
    s.send();
}

using Seg = std::pair<std::pair<int, int>, std::pair<int, int>>;

// Consecutive pairs of points as segments.
std::vector<Seg> pairs(const std::vector<std::pair<int, int>>& p) {
    std::vector<Seg> out;
    for (size_t i = 0; i + 1 < p.size(); i += 2) out.push_back({p[i], p[i + 1]});
    return out;
}

struct Case {
    const char* name;
    void (*draw)();
    Allow allow;
    std::vector<std::pair<int, int>> line_ends;
    void (*probe)(std::vector<uint8_t>&) = nullptr;
    std::vector<Seg> lines = {};  // where two scales may differ
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> rgb_of(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> out(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        out[i * 3] = uint8_t(argb[i] >> 16);
        out[i * 3 + 1] = uint8_t(argb[i] >> 8);
        out[i * 3 + 2] = uint8_t(argb[i]);
    }
    return out;
}

// Line ends of the shared scenes (the mask scene's line is clipped away at both ends).
const std::vector<std::pair<int, int>> kSceneLineEnds = {{0, 239},   {319, 0},   {0, 5},    {319, 60},
                                                         {0, 200},   {319, 180}, {140, 10}, {180, 10},
                                                         {190, 40},  {160, 60},  {130, 40}};

const std::vector<Seg> kSceneLines = {{{0, 239}, {319, 0}},   {{0, 5}, {319, 60}},    {{0, 200}, {319, 180}},
                                      {{140, 10}, {180, 10}},  {{180, 10}, {190, 40}}, {{190, 40}, {160, 60}},
                                      {{160, 60}, {130, 40}},  {{130, 40}, {140, 10}}};
const std::vector<Seg> kMaskSceneLines = {{{50, 230}, {300, 110}}};

const Case kCases[] = {
    {"fills", fills, Allow::Nothing, {}, nullptr, {}},
    {"copies", copies, Allow::Nothing, {}, nullptr, {}},
    {"copies_with_mask_bits", copies_with_mask_bits, Allow::Nothing, {}, nullptr, {}},
    {"transfers", transfers, Allow::Nothing, {}, read_back, {}},
    {"mask_bits_on_flat_primitives", mask_bits_on_flat_primitives, Allow::Nothing, {}, nullptr, {}},
    {"flat_in_all_blend_modes", flat_in_all_blend_modes, Allow::Nothing, {}, nullptr, {}},
    {"sprites_one_to_one", sprites_one_to_one, Allow::Nothing, {}, nullptr, {}},
    {"gouraud_and_modulation", gouraud_and_modulation, Allow::OneStep, {}, nullptr, {}},
    {"gouraud_reaching_off_vram", gouraud_reaching_off_vram, Allow::OneStep, {}, nullptr, {}},
    {"mono_lines", mono_lines, Allow::LineEnds, kMonoLineEnds, nullptr, pairs(kMonoLineEnds)},
    {"shaded_lines", shaded_lines, Allow::LineEndsOneStep, kShadedLineEnds, nullptr, pairs(kShadedLineEnds)},
    {"textured_not_one_to_one", textured_not_one_to_one, Allow::SmallShare, {}, nullptr, {}},
    {"scene_gouraud_blend_lines_and_rects", gpu_scenes::draw_gouraud_blend_lines_and_rects, Allow::LineEndsOneStep,
     kSceneLineEnds, nullptr, kSceneLines},
    {"scene_textures_cluts_window_and_textured_blending", gpu_scenes::draw_textures_cluts_window_and_textured_blending,
     Allow::SmallShare, {}, nullptr, {}},
    {"scene_mask_bits_draw_area_offset_and_copy", gpu_scenes::draw_mask_bits_draw_area_offset_and_copy,
     Allow::OneStep, {}, nullptr, kMaskSceneLines},
};

class GlDifferential : public GlFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(GlDifferential, opengl_vram_matches_software_within_what_the_drawing_allows) {
    const Case& c = GetParam();
    SceneRun run;
    if (c.probe) run.probe = c.probe;
    const SceneResult want = sw(c.draw, run);
    const SceneResult got = gl(c.draw, 1, run);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(got.scale, 1);
    EXPECT_EQ(within(want.vram, got.vram, c.allow, Rect{}, c.line_ends), "");
    EXPECT_EQ(got.vram_diff, 0) << "the GPU's VRAM and the CPU copy disagree after the sync";
    EXPECT_EQ(got.probe, want.probe) << "the VRAM-to-CPU read differs";
}

// Above 1x the surface is drawn larger and packed down: VRAM read back at 2x
// and 4x is the 1x VRAM, except along lines (which are widened, not
// resampled, at higher scales). The displayed scenes also have reviewed
// goldens of their full-size pictures.
TEST_P(GlDifferential, vram_read_back_at_2x_and_4x_equals_1x_lines_excepted) {
    const Case& c = GetParam();
    SceneRun run;
    if (c.probe) run.probe = c.probe;
    run.hires_w = gpu_scenes::kW;
    run.hires_h = gpu_scenes::kH;
    const SceneResult one = gl(c.draw, 1, run);
    ASSERT_TRUE(one.ok);
    const std::vector<uint8_t> lines = line_mask(c.lines);
    const bool scene = std::string(c.name).rfind("scene_", 0) == 0;
    for (int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const SceneResult hi = gl(c.draw, scale, run);
        ASSERT_TRUE(hi.ok);
        EXPECT_EQ(hi.scale, scale);
        const VramDiff d = compare(one.vram, hi.vram, Rect{}, &lines);
        EXPECT_EQ(d.pixels, 0) << d;
        EXPECT_EQ(hi.vram_diff, 0) << "the GPU's VRAM and the CPU copy disagree after the sync";
        EXPECT_EQ(hi.probe, one.probe);
        ASSERT_EQ(hi.hires_w, uint32_t(gpu_scenes::kW * scale));
        ASSERT_EQ(hi.hires_h, uint32_t(gpu_scenes::kH * scale));
        if (!scene) continue;
        karvo_e2e::Frame f;
        f.width = hi.hires_w;
        f.height = hi.hires_h;
        f.rgb = rgb_of(hi.hires);
        const std::string name = std::string(c.name).substr(6) + "_" + std::to_string(scale) + "x";
        EXPECT_EQ(karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/gl/golden", name,
                                          karvo_test::binary_dir() / "golden_failures"),
                  "");
    }
}

// Forced window mode keeps VRAM at 1x and draws the displayed area into
// window tiles at the scale: what it shows equals the full surface's picture.
TEST_P(GlDifferential, forced_window_mode_matches_the_full_surface_in_the_shown_columns) {
    const Case& c = GetParam();
    SceneRun run;
    if (c.probe) run.probe = c.probe;
    run.hires_w = gpu_scenes::kW;
    run.hires_h = gpu_scenes::kH;
    const SceneResult full = gl(c.draw, 2, run);
    run.env = {{"PSX_GL_HIRES_WINDOW", "1"}};
    const SceneResult win = gl(c.draw, 2, run);
    ASSERT_TRUE(full.ok && win.ok);
    EXPECT_NE(win.log.find("(high-resolution window)"), std::string::npos) << win.log;
    ASSERT_EQ(win.hires_w, full.hires_w);
    ASSERT_EQ(win.hires_h, full.hires_h);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < full.hires.size(); ++i)
        if (full.hires[i] != win.hires[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "pixels of the window picture differ from the full surface's, the first at ("
                          << first % full.hires_w << ", " << first / full.hires_w << "): 0x" << std::hex
                          << full.hires[first] << " against 0x" << win.hires[first];
    const std::vector<uint8_t> lines = line_mask(c.lines);
    const VramDiff d = compare(full.vram, win.vram, Rect{}, &lines);
    EXPECT_EQ(d.pixels, 0) << d;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlDifferential, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace karvo_gl
