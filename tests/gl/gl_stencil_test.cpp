// Mask stencils on OpenGL: the chunks a rectangle is rebuilt in and the
// split of a native-wide surface's touched columns, as tables; then, in
// scene children on a private Xvfb, mask-checked drawing after every way
// the mask bit reaches VRAM (masked uploads, opaque texels with their
// semi-transparency bit, fills, copies) against the software renderer at 1x
// and 4x, and the refusal of a scratch growth beyond the GPU limit.
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"

namespace karvo_gl {
namespace {

// Each row gives the target size, the asked rectangle and the expected chunks in order. In the 8x
// row, y 3000 plus 2000 passes the height of 4096, so 1096 rows remain; the width of 5000 is cut
// into 2048, 2048 and 904. With x -10 and width 100, only columns 0 to 89 are left.
TEST(GlStencilTables, rectangles_are_clipped_and_cut_into_chunks_of_at_most_2048) {
    struct Case {
        const char* name;
        int tw, th, x, y, w, h;
        std::vector<glr::StencilChunk> want;
    } const cases[] = {
        {"all of VRAM at 4x", 4096, 2048, 0, 0, 4096, 2048, {{0, 0, 2048, 2048}, {2048, 0, 2048, 2048}}},
        {"negative x clipped", 1024, 512, -10, 5, 100, 50, {{0, 5, 90, 50}}},
        {"outside", 1024, 512, 1024, 0, 10, 10, {}},
        {"above", 1024, 512, 0, -20, 10, 20, {}},
        {"empty", 1024, 512, 10, 10, 0, 5, {}},
        {"rows then columns at 8x",
         8192,
         4096,
         100,
         3000,
         5000,
         2000,
         {{100, 3000, 2048, 1096}, {2148, 3000, 2048, 1096}, {4196, 3000, 904, 1096}}},
        {"two rows", 2048, 4096, 0, 0, 2048, 4096, {{0, 0, 2048, 2048}, {0, 2048, 2048, 2048}}},
    };
    for (const Case& c : cases) {
        glr::StencilChunk out[16];
        const int n = glr::stencil_chunks(c.tw, c.th, c.x, c.y, c.w, c.h, out, 16);
        // Must stop the test on a mismatch: the loop below indexes the wanted list with n.
        ASSERT_EQ(n, int(c.want.size())) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].x, c.want[i].x) << c.name << " chunk " << i;
            EXPECT_EQ(out[i].y, c.want[i].y) << c.name << " chunk " << i;
            EXPECT_EQ(out[i].w, c.want[i].w) << c.name << " chunk " << i;
            EXPECT_EQ(out[i].h, c.want[i].h) << c.name << " chunk " << i;
        }
    }
}

// Columns x0 up to but not including x1 were touched on a surface w wide with a margin of m on
// each side. For w 592 and m 80 the centre runs from 80 to 512, so 40 to 560 gives the parts 40-80
// and 512-560 and defers 80-512. With margins_only 0, no margin, or margins that meet (2 x 296 =
// 592), the range stays in one piece.
TEST(GlStencilTables, wide_margins_are_rebuilt_and_the_centre_waits) {
    struct Case {
        const char* name;
        int x0, x1, w, m, margins_only;
        std::vector<std::pair<int, int>> parts;
        // The kept bounds are the touched part of the centre, and both are 0 when nothing is
        // deferred.
        int deferred, keep_x0, keep_x1;
    } const cases[] = {
        {"both margins and the centre", 40, 560, 592, 80, 1, {{40, 80}, {512, 560}}, 1, 80, 512},
        {"left margin alone", 0, 60, 592, 80, 1, {{0, 60}}, 0, 0, 0},
        {"right margin alone", 520, 592, 592, 80, 1, {{520, 592}}, 0, 0, 0},
        {"centre alone", 100, 400, 592, 80, 1, {}, 1, 100, 400},
        {"full rebuild", 40, 560, 592, 80, 0, {{40, 560}}, 0, 0, 0},
        {"no margins", 40, 560, 592, 0, 1, {{40, 560}}, 0, 0, 0},
        {"margins meet", 40, 560, 592, 296, 1, {{40, 560}}, 0, 0, 0},
        {"empty", 300, 300, 592, 80, 1, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const glr::WideStencilPlan p = glr::wst_plan(c.x0, c.x1, c.w, c.m, c.margins_only);
        ASSERT_EQ(p.parts, int(c.parts.size())) << c.name;
        for (int i = 0; i < p.parts; ++i) {
            EXPECT_EQ(p.part[i].x0, c.parts[size_t(i)].first) << c.name;
            EXPECT_EQ(p.part[i].x1, c.parts[size_t(i)].second) << c.name;
        }
        EXPECT_EQ(p.deferred, c.deferred) << c.name;
        EXPECT_EQ(p.keep_x0, c.keep_x0) << c.name;
        EXPECT_EQ(p.keep_x1, c.keep_x1) << c.name;
    }
}

// ---- against the software renderer -------------------------------------------

// Every way the mask bit reaches VRAM, then drawing with the mask checked.
void mask_sources_then_checked_draws() {
    using gpu_scenes::page;
    using gpu_scenes::rgb24;
    // The block goes straight to VRAM as a mask pattern; tex is the 15-bit texture that the later
    // quad and rectangles sample.
    std::vector<uint16_t> block(64 * 64), tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // An 8x8 checkerboard of the mask bit: (0, 0) gets 0x03E0 with bit 15 clear, (8, 0)
            // gets 0x801F with it set. Checked drawing may change only the first kind.
            block[size_t(y * 64 + x)] = ((x / 8 + y / 8) & 1) ? 0x801F : 0x03E0;
            // Semi-transparency bits in stripes, one transparent texel in 7.
            const int k = (x + y) % 7;
            // Along row 0, x = 0 is transparent, 1 to 3 are 0xFC00 with bit 15 set, and 4 to 6 are
            // 0x7C1F without it.
            tex[size_t(y * 64 + x)] = k == 0 ? 0x0000 : k < 4 ? 0xFC00 : 0x7C1F;
        }
    // The order matters. The fill comes before the first copy, so the copy also carries the hole
    // the fill made in the mask. All sources are in place before checking is turned on. Later a
    // rectangle is drawn with both setting and checking on, and the last blue one must leave alone
    // the pixels it has just marked.
    gp0::Stream()
        .full_draw_area()
        .mask_bits(false, false)
        .upload(0, 0, 64, 64, block)  // a masked upload
        .upload(640, 0, 64, 64, tex)
        // Opaque textured quad: its texels' semi-transparency bits become mask bits.
        .words({0x2D000000u | rgb24(128, 128, 128), gp0::vertex(100, 0), gp0::texcoord(0, 0, 0),
                gp0::vertex(164, 0), gp0::texcoord(15, 0, static_cast<uint16_t>(page(640, 0, 2))),
                gp0::vertex(100, 64), gp0::texcoord(0, 15), gp0::vertex(164, 64), gp0::texcoord(15, 15)})
        .texpage(page(640, 0, 2))
        .textured_rect(rgb24(128, 128, 128), {180, 0}, 0, 0, 0, 16, 16)
        .fill(rgb24(0, 0, 255), 16, 16, 24, 24)  // clears the mask bits it covers
        .copy(0, 0, 200, 64, 64, 64)             // carries them along
        .copy(100, 0, 300, 0, 64, 64)
        .mask_bits(false, true)
        .flat_rect(rgb24(0, 200, 0), {0, 0}, 400, 140)
        .textured_rect(rgb24(128, 128, 128), {0, 0}, 0, 0, 0, 64, 64)
        .textured_rect(rgb24(128, 128, 128), {100, 0}, 0, 0, 0, 64, 64)
        .textured_rect(rgb24(128, 128, 128), {200, 64}, 0, 0, 0, 64, 64)
        .textured_rect(rgb24(128, 128, 128), {300, 0}, 0, 0, 0, 64, 64)
        .mask_bits(true, true)
        .flat_rect(rgb24(200, 200, 0), {20, 30}, 300, 20)
        .mask_bits(false, true)
        .flat_rect(rgb24(0, 0, 200), {0, 0}, 400, 140)
        .mask_bits(false, false)
        .send();
}

class GlStencil : public GlFixture {};

TEST_F(GlStencil, mask_checked_draws_match_software_after_every_mask_source) {
    // One software run is the reference for both scales, since the comparison is made on VRAM
    // pixels whatever the internal scale.
    const SceneResult want = sw(mask_sources_then_checked_draws);
    for (int scale : {1, 4}) {
        const SceneResult got = gl(mask_sources_then_checked_draws, scale);
        ASSERT_TRUE(want.ok && got.ok);
        // This area holds everything the checked draws touch: the furthest copies end at x 364 and
        // y 128. The texture page at x 640 lies outside.
        const VramDiff d = compare(want.vram, got.vram, Rect{0, 0, 400, 140});
        EXPECT_EQ(d.pixels, 0) << scale << "x: " << d;
        EXPECT_EQ(got.vram_diff, 0) << scale << "x";
    }
}

TEST_F(GlStencil, a_scratch_growth_beyond_the_gpu_limit_is_refused_once) {
    SceneRun run;
    // Lowers the limit to 2048, so the refusal does not depend on what the GPU at hand can do.
    run.env = {{"PSX_GL_MAX_DIM", "2048"}};
    // The probe gathers its complaints as text and hands them back as bytes; an empty result means
    // that every step held.
    run.probe = [](std::vector<uint8_t>& out) {
        std::string notes;
        if (glr::scratch_grow(2048, 2048) != 1) notes += "growing to 2048x2048 failed\n";
        if (glr::scratch_grow(3000, 100) != 0) notes += "3000x100 was not refused\n";
        if (glr::scratch_grow(100, 3000) != 0) notes += "100x3000 was not refused\n";
        // A refused growth must leave the old scratch as it was, not half changed in one
        // dimension.
        int w = 0, h = 0;
        glr::scratch_size(&w, &h);
        if (w != 2048 || h != 2048)
            notes += "the scratch changed: " + std::to_string(w) + "x" + std::to_string(h) + "\n";
        // After a refusal, a need that fits the present 2048x2048 still has to succeed.
        if (glr::scratch_grow(1000, 1000) != 1) notes += "a need the scratch covers was refused\n";
        out.assign(notes.begin(), notes.end());
    };
    // No scene is passed; only the probe matters here.
    const SceneResult r = gl(nullptr, 2, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.probe.begin(), r.probe.end()), "");
    // The first refusal asked for 3000x100, yet the line says 3000x2048: each side is the larger
    // of the present size and the need, so a growth never shrinks the other side.
    const std::string line =
        "karvo: GL copy/stencil scratch 3000x2048 refused (GPU limit 2048); kept at 2048x2048\n";
    const size_t at = r.log.find(line);
    EXPECT_NE(at, std::string::npos) << r.log;
    // Searches on from the end of the first message for the part that carries no sizes, so a
    // second line for the 100x3000 request would be caught as well.
    EXPECT_EQ(r.log.find("refused (GPU limit", at + line.size()), std::string::npos)
        << "printed more than once";
}

}  // namespace
}  // namespace karvo_gl
