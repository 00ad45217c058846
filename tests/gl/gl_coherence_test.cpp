// VRAM coherence of the OpenGL renderer, seen through the GPU port and the
// renderer's event log: reads after draws see the GPU's pixels and a repeat
// read reads nothing back; draws sample uploads made after earlier draws; a
// drawn texture page is packed before it is sampled, and only then; copies
// over pending draws with the mask bits on; a fill that wraps around VRAM is
// logged as one rectangle; 24-bit display entry and exit; a restage after a
// state load leaves no difference; dual raster never reads back. Each case
// also runs on software and the VRAM words must match.
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"

namespace karvo_gl {
namespace {

using gp0::Stream;
using gpu_scenes::c15;
using gpu_scenes::rgb24;

enum CohKind { kFill = 2, kPack = 6, kReadback = 7 };

void put(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
std::vector<uint32_t> words(const std::vector<uint8_t>& b) {
    std::vector<uint32_t> w(b.size() / 4);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
               uint32_t(b[i * 4 + 3]) << 24;
    return w;
}

// Events of `kind` logged since sequence `from` (in the child).
std::vector<GlCohEvent> events(uint64_t from, int kind) {
    std::vector<GlCohEvent> out;
    for (uint64_t n = from; n < gl_renderer_coh_total(); ++n) {
        GlCohEvent e{};
        if (gl_renderer_coh_get(n, &e) && e.kind == kind) out.push_back(e);
    }
    return out;
}
uint32_t count(uint64_t from, int kind) { return uint32_t(events(from, kind).size()); }

// A VRAM-to-CPU read through GP0 C0 and GPUREAD; the words go to `out`.
void port_read(int x, int y, int w, int h, std::vector<uint8_t>& out) {
    Stream().read_header(x, y, w, h).send();
    for (int i = 0; i < (w * h + 1) / 2; ++i) put(out, gpu_read_gpuread());
}

void texture_at(int x, int y, int w, int h, int seed) {
    std::vector<uint16_t> t(size_t(w) * h);
    for (size_t i = 0; i < t.size(); ++i) t[i] = c15(int(i + seed) & 31, int(i * 3 + seed) & 31, seed & 31) | 1;
    Stream().upload(x, y, w, h, t).send();
}

// Raw 15-bit sprite from the page at (page_x, page_y), page_y 0 or 256.
void sprite(int page_x, int u, int v, int x, int y, int w, int h, int page_y = 0) {
    Stream s;
    s.texpage(uint32_t(page_x / 64) | uint32_t(page_y / 256) << 4 | 2u << 7);
    s.words({0x65000000u, gp0::vertex(x, y), gp0::texcoord(u, v, 0), uint32_t(w) | uint32_t(h) << 16});
    s.send();
}

using GlCoherence = GlFixture;

TEST_F(GlCoherence, reads_after_draws_see_the_gpus_pixels_and_a_repeat_read_reads_nothing_back) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Stream().flat_rect(rgb24(248, 120, 16), {40, 40}, 20, 10).send();
        const uint64_t t0 = gl_renderer_coh_total();
        port_read(40, 40, 20, 10, out);
        const uint64_t t1 = gl_renderer_coh_total();
        std::vector<uint8_t> again;
        port_read(40, 40, 20, 10, again);
        put(out, count(t0, kReadback));
        put(out, count(t1, kReadback));
        out.insert(out.end(), again.begin(), again.end());
    };
    const SceneResult r = gl(nullptr, 1, run);
    ASSERT_TRUE(r.ok);
    const std::vector<uint32_t> w = words(r.probe);
    ASSERT_EQ(w.size(), 100u + 2u + 100u);
    const uint32_t two = 0x1F | 15u << 5 | 2u << 10;  // (248, 120, 16) in 15 bits
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(w[i], two | two << 16) << "word " << i << " of the first read";
    EXPECT_GE(w[100], 1u) << "the first read did not bring the GPU's pixels back";
    EXPECT_EQ(w[101], 0u) << "the repeat read read back again";
    EXPECT_TRUE(std::equal(w.begin(), w.begin() + 100, w.begin() + 102));
}

TEST_F(GlCoherence, a_draw_samples_an_upload_made_after_earlier_draws) {
    auto draw = [] {
        texture_at(640, 0, 16, 16, 3);
        sprite(640, 0, 0, 0, 0, 16, 16);
        Stream().flat_rect(rgb24(0, 0, 200), {40, 0}, 16, 16).send();
        texture_at(640, 0, 16, 16, 17);  // replaces what the first sprite read
        sprite(640, 0, 0, 20, 0, 16, 16);
    };
    const SceneResult want = sw(draw), got = gl(draw);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
}

// A window tile made late is drawn again from what reached the 1x surface;
// a page rewritten after a draw sampled it cannot be drawn again that way,
// so the tile then starts from the 1x surface. With 1:1 sprites both give
// the full surface's picture, and a redraw with the new texels would not.
TEST_F(GlCoherence, a_late_window_tile_shows_the_texels_a_draw_sampled_before_they_changed) {
    auto draw = [] {
        texture_at(640, 0, 16, 16, 3);
        sprite(640, 0, 0, 0, 0, 16, 16);
        texture_at(640, 0, 16, 16, 17);
        sprite(640, 0, 0, 20, 0, 16, 16);
    };
    SceneRun run;
    run.hires_w = 64;
    run.hires_h = 16;
    const SceneResult full = gl(draw, 2, run);
    run.env = {{"PSX_GL_HIRES_WINDOW", "1"}};
    const SceneResult win = gl(draw, 2, run);
    ASSERT_TRUE(full.ok && win.ok);
    EXPECT_NE(win.log.find("(high-resolution window)"), std::string::npos) << win.log;
    ASSERT_EQ(full.hires.size(), size_t(128 * 32));
    EXPECT_TRUE(full.hires == win.hires) << "the window picture differs from the full surface's";
}

TEST_F(GlCoherence, a_drawn_texture_page_is_packed_before_it_is_sampled_and_only_then) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        texture_at(768, 0, 16, 16, 5);  // a page nothing draws into
        const uint64_t t0 = gl_renderer_coh_total();
        Stream().flat_rect(rgb24(200, 30, 90), {640, 0}, 16, 16).send();
        const uint64_t t1 = gl_renderer_coh_total();
        sprite(640, 0, 0, 0, 0, 16, 16);
        const uint64_t t2 = gl_renderer_coh_total();
        sprite(640, 0, 0, 20, 0, 16, 16);
        const uint64_t t3 = gl_renderer_coh_total();
        sprite(768, 0, 0, 40, 0, 16, 16);
        put(out, count(t0, kPack) - count(t1, kPack));  // by the draw itself
        put(out, count(t1, kPack) - count(t2, kPack));  // by the first sample
        put(out, count(t2, kPack) - count(t3, kPack));  // by the second sample
        put(out, count(t3, kPack));                     // by a page never drawn into
    };
    const SceneResult got = gl(nullptr, 1, run);
    SceneRun plain = run;
    plain.probe = [](std::vector<uint8_t>&) {
        texture_at(768, 0, 16, 16, 5);
        Stream().flat_rect(rgb24(200, 30, 90), {640, 0}, 16, 16).send();
        sprite(640, 0, 0, 0, 0, 16, 16);
        sprite(640, 0, 0, 20, 0, 16, 16);
        sprite(768, 0, 0, 40, 0, 16, 16);
    };
    const SceneResult want = sw(nullptr, plain);
    ASSERT_TRUE(got.ok && want.ok);
    const std::vector<uint32_t> w = words(got.probe);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], 0u) << "the draw packed before anything sampled it";
    EXPECT_GE(w[1], 1u) << "the drawn page was sampled without a pack";
    EXPECT_EQ(w[2], 0u) << "an unchanged page was packed again";
    EXPECT_EQ(w[3], 0u) << "a page nothing drew into was packed";
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
}

TEST_F(GlCoherence, copies_overlap_pending_draws_with_the_mask_bits_on) {
    auto draw = [] {
        Stream s;
        s.fill(rgb24(30, 30, 30), 0, 0, 320, 240);
        s.mask_bits(true, false);
        s.flat_rect(rgb24(250, 250, 0), {10, 10}, 60, 40);  // masked pixels
        s.mask_bits(false, false);
        s.flat_triangle(rgb24(0, 200, 250), {50, 30}, {150, 40}, {70, 120});
        s.mask_bits(true, true);
        s.copy(20, 20, 60, 35, 100, 80);  // over the pending triangle and the masked rectangle
        s.flat_rect(rgb24(255, 0, 0), {100, 60}, 40, 40);
        s.copy(90, 50, 95, 55, 60, 60);
        s.mask_bits(false, false);
        s.send();
    };
    const SceneResult want = sw(draw), got = gl(draw);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
    EXPECT_EQ(got.vram_diff, 0);
}

TEST_F(GlCoherence, a_four_piece_fill_records_its_whole_rectangle) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        const uint64_t t0 = gl_renderer_coh_total();
        // Straight to the renderer: GP0 would round x to 992 and the width to 112.
        gr_fill_rect(1000, 500, 100, 100, c15(9, 19, 29));
        for (const GlCohEvent& e : events(t0, kFill)) {
            put(out, uint32_t(e.x0));
            put(out, uint32_t(e.y0));
            put(out, uint32_t(e.x1));
            put(out, uint32_t(e.y1));
        }
    };
    const SceneResult got = gl(nullptr, 1, run);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(words(got.probe), (std::vector<uint32_t>{1000, 500, 1099, 599}));
    SceneRun plain;
    plain.probe = [](std::vector<uint8_t>&) { gr_fill_rect(1000, 500, 100, 100, c15(9, 19, 29)); };
    const SceneResult want = sw(nullptr, plain);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
}

TEST_F(GlCoherence, a_24_bit_display_is_entered_and_left_with_vram_intact) {
    auto draw = [] {
        gpu_write_gp1(0x03000000u);  // display on
        gpu_write_gp1(0x05000000u);  // display origin (0, 0)
        gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
        std::vector<uint16_t> raw(480 * 100);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i * 40503u);
        Stream s;
        s.upload(0, 0, 480, 100, raw);
        s.flat_rect(rgb24(250, 0, 250), {600, 300}, 30, 30);  // off the picture
        s.copy(0, 0, 0, 200, 64, 32);
        s.send();
        gpu_write_gp1(0x08000001u);  // back to 15-bit
        Stream t;
        t.flat_rect(rgb24(0, 250, 0), {10, 120}, 50, 50);
        t.copy(600, 300, 100, 120, 30, 30);
        t.send();
    };
    const SceneResult want = sw(draw), got = gl(draw);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
    EXPECT_EQ(got.vram_diff, 0);
}

TEST_F(GlCoherence, a_restage_after_a_state_load_leaves_no_difference) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Stream().flat_rect(rgb24(100, 100, 250), {0, 0}, 80, 80).send();
        gl_renderer_sync_cpu();
        // What a state load does: the CPU copy is replaced, then restaged.
        uint16_t* v = gpu_get_vram();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) v[(300 + y) * 1024 + 700 + x] = c15(x & 31, y & 31, (x + y) & 31);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) v[y * 1024 + x] = 0x1234;
        gl_renderer_restage_vram_after_savestate();
        uint32_t n = 0;
        GlDiffRect box{};
        GlDiffSample samples[8] = {};
        int32_t values[8] = {};
        put(out, uint32_t(gl_renderer_vram_diff(&n, &box, samples, values)));
        put(out, n);
        sprite(640, 60, 44, 100, 100, 64, 64, 256);  // samples the restaged block
    };
    const SceneResult got = gl(nullptr, 1, run);
    ASSERT_TRUE(got.ok);
    const std::vector<uint32_t> w = words(got.probe);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 1u) << "the comparison did not run";
    EXPECT_EQ(w[1], 0u) << "pixels differ between the GPU and the restaged CPU copy";
    EXPECT_EQ(got.vram_diff, 0);
    SceneRun plain;
    plain.probe = [](std::vector<uint8_t>&) {
        Stream().flat_rect(rgb24(100, 100, 250), {0, 0}, 80, 80).send();
        uint16_t* v = gpu_get_vram();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) v[(300 + y) * 1024 + 700 + x] = c15(x & 31, y & 31, (x + y) & 31);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) v[y * 1024 + x] = 0x1234;
        sprite(640, 60, 44, 100, 100, 64, 64, 256);
    };
    const SceneResult want = sw(nullptr, plain);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "");
}

TEST_F(GlCoherence, dual_raster_keeps_software_vram_and_never_reads_back) {
    SceneRun run;
    run.dual_raster = true;
    run.draw = gpu_scenes::draw_textures_cluts_window_and_textured_blending;
    run.probe = [](std::vector<uint8_t>& out) {
        std::vector<uint8_t> ignored;
        port_read(0, 0, 64, 64, ignored);
        gl_renderer_sync_cpu();
        put(out, count(0, kReadback));
        uint32_t n = 0;
        GlDiffRect box{};
        GlDiffSample samples[8] = {};
        int32_t values[8] = {};
        put(out, uint32_t(gl_renderer_vram_diff(&n, &box, samples, values)));
        put(out, n);
    };
    const SceneResult got = gl(run.draw, 1, run);
    SceneRun plain;
    const SceneResult want = sw(gpu_scenes::draw_textures_cluts_window_and_textured_blending, plain);
    ASSERT_TRUE(got.ok && want.ok);
    const std::vector<uint32_t> w = words(got.probe);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], 0u) << "dual raster read VRAM back from the GPU";
    EXPECT_GE(w[1], 1u) << "the comparison did not run";
    // The GPU draws the same scene: it differs from software only where
    // textured triangles that are not 1:1 may.
    EXPECT_LE(double(w[2]), kTexturedShare * gpu_scenes::kW * gpu_scenes::kH) << w[2] << " pixels differ";
    EXPECT_EQ(within(want.vram, got.vram, Allow::Nothing), "") << "software is the authority under dual raster";
}

}  // namespace
}  // namespace karvo_gl
