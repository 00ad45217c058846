// The OpenGL renderer's drawing core: upload-queue merging, line quads,
// blend constants, the flush-site table, the batching policy, the scale plan
// with its log lines and the quality setters without a context; then, in
// this process on a private Xvfb (skipped when Xvfb is not installed), one-
// pixel renders through the shaders, the flush sites of textured batches,
// context-creation lines with small limits, the pipeline-failure line and the
// window tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_window_suite.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_batch_policy.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "support/xvfb_display.h"

namespace {

// Copies the float's bytes into an integer so a test can compare exact bit patterns; a constant
// off by its last bit then fails. memcpy is the defined way to do this, where reading through a
// cast pointer would break the aliasing rules.
uint32_t bits_of(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- without a context ------------------------------------------------------

TEST(GlCoreTables, up_add_merges_rows_and_columns_and_drops_what_lies_outside) {
    // Corners are inclusive on both ends, so 5,7,5,7 is a single pixel and an x1 below x0 means
    // empty.
    struct Op {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<glr::Rect> want;
    } cases[] = {
        {"neighbours on a row merge", {{5, 7, 5, 7}, {6, 7, 6, 7}}, {{5, 7, 6, 7, 1}}},
        {"a row between keeps two", {{5, 7, 5, 7}, {5, 9, 5, 9}}, {{5, 7, 5, 7, 1}, {5, 9, 5, 9, 1}}},
        {"touching rows merge", {{5, 7, 5, 7}, {5, 8, 5, 8}}, {{5, 7, 5, 8, 1}}},
        {"inside changes nothing", {{0, 0, 9, 9}, {2, 2, 3, 3}}, {{0, 0, 9, 9, 1}}},
        {"containing replaces", {{2, 2, 3, 3}, {0, 0, 9, 9}}, {{0, 0, 9, 9, 1}}},
        {"negative corners clamp at 0", {{-5, -3, 4, 2}}, {{0, 0, 4, 2, 1}}},
        {"far corners clamp to VRAM", {{1000, 500, 1100, 600}}, {{1000, 500, 1023, 511, 1}}},
        {"an empty rectangle is dropped", {{10, 10, 9, 10}, {-20, 0, -1, 5}, {3, 600, 4, 700}}, {}},
    };
    // The queue is global, so it is cleared before each case and once more at the end to leave
    // nothing for the next test. The count is asserted before the loop because the loop indexes
    // want with it.
    for (const Case& c : cases) {
        glr::up_clear();
        for (const Op& o : c.ops) glr::up_add(o.x0, o.y0, o.x1, o.y1);
        ASSERT_EQ(glr::up_count(), int(c.want.size())) << c.name;
        for (int i = 0; i < glr::up_count(); ++i) {
            const glr::Rect r = glr::up_rect(i);
            EXPECT_EQ(r.x0, c.want[size_t(i)].x0) << c.name;
            EXPECT_EQ(r.y0, c.want[size_t(i)].y0) << c.name;
            EXPECT_EQ(r.x1, c.want[size_t(i)].x1) << c.name;
            EXPECT_EQ(r.y1, c.want[size_t(i)].y1) << c.name;
        }
    }
    glr::up_clear();
}

TEST(GlCoreTables, a_full_queue_collapses_into_its_bounding_box_without_a_pipeline) {
    glr::up_clear();
    // The points step 3 columns and 2 rows, so a free column and a free row lie between neighbours
    // and none of the sixteen can merge. A tighter step could merge them and the queue would never
    // fill.
    for (int i = 0; i < 16; ++i) glr::up_add(i * 3, i * 2, i * 3, i * 2);
    EXPECT_EQ(glr::up_count(), 16);
    // The seventeenth rectangle finds the queue full. The sixteen points span 0..45 by 0..30, and
    // the union with (100, 200) gives the one box 0..100 by 0..200 checked below.
    glr::up_add(100, 200, 100, 200);
    ASSERT_EQ(glr::up_count(), 1);
    const glr::Rect r = glr::up_rect(0);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 100);
    EXPECT_EQ(r.y1, 200);
    glr::up_clear();
}

TEST(GlCoreTables, a_transfer_across_the_right_edge_queues_two_pieces) {
    glr::up_clear();
    // Columns 1000..1023 take 24 of the 100, and the other 76 wrap round to 0..75. Rows 20..29
    // stay whole, hence y1 = 29 for the second piece.
    glr::up_add_transfer(1000, 20, 100, 10);
    ASSERT_EQ(glr::up_count(), 2);
    EXPECT_EQ(glr::up_rect(0).x0, 1000);
    EXPECT_EQ(glr::up_rect(0).x1, 1023);
    EXPECT_EQ(glr::up_rect(1).x0, 0);
    EXPECT_EQ(glr::up_rect(1).x1, 75);
    EXPECT_EQ(glr::up_rect(1).y1, 29);
    glr::up_clear();
    // Rows wrap as well: 500..511 hold 12 and 0..87 the other 88, so two column ranges times two
    // row ranges make four rectangles, none of which may merge with another.
    glr::up_add_transfer(1000, 500, 100, 100);  // both ways: four pieces
    EXPECT_EQ(glr::up_count(), 4);
    glr::up_clear();
}

// Each 8-bit channel loses its low three bits and alpha contributes bit 15 from 128 upwards. For
// {248, 15, 130, 200} that is red 31, green 1 (0x0020), blue 16 (0x4000) and 0x8000, together
// 0xC03F.
TEST(GlCoreTables, surface_pixels_become_native_by_their_top_five_bits_and_alpha_128) {
    struct Case {
        uint8_t r, g, b, a;
        uint16_t native;
    } cases[] = {
        {0, 0, 0, 0, 0x0000},         {7, 7, 7, 127, 0x0000},      {8, 0, 0, 0, 0x0001},
        {0, 8, 0, 0, 0x0020},         {0, 0, 8, 0, 0x0400},        {0, 0, 0, 128, 0x8000},
        {255, 255, 255, 255, 0xFFFF}, {248, 15, 130, 200, 0xC03F}, {17, 250, 3, 1, 0x03E2},
    };
    const int count = int(sizeof cases / sizeof cases[0]);
    // Row lengths below, at and past the eight pixels a step; every pixel
    // (step 1) and every second one, as a 2x surface row is read.
    for (const int step : {1, 2})
        for (const int n : {1, 8, 13, 17}) {
            // With step 2 the skipped pixels keep the filler 0x5A. Reading one by mistake would
            // give 11 in each channel, 0x2D6B, which is not among the expected words, so the error
            // would show.
            std::vector<uint8_t> src(size_t(n) * size_t(step) * 4, 0x5A);
            for (int i = 0; i < n; ++i) {
                const Case& c = cases[i % count];
                uint8_t* px = &src[size_t(i) * size_t(step) * 4];
                px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = c.a;
            }
            // One element more than the row needs, holding a marker. A conversion that works in
            // blocks of eight and overruns a row of 13 would change it.
            std::vector<uint16_t> dst(size_t(n) + 1, 0x1234);
            glr::surface_to_native(src.data(), step, n, dst.data());
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(dst[size_t(i)], cases[i % count].native) << step << " " << n << " " << i;
            EXPECT_EQ(dst[size_t(n)], 0x1234) << "wrote past the row";
        }
}

// The expected boxes follow from pixel centres. For (0,0)-(10,3) the centres are (0.5, 0.5) and
// (10.5, 3.5); half a pixel more in x gives 0 and 11, where the slope 0.3 moves y by 0.15, and
// half the thickness adds 0.5, so y runs from -0.15 to 4.15.
TEST(GlCoreTables, line_to_quad_is_one_pixel_thick_and_half_a_pixel_longer_at_each_end) {
    struct Case {
        float x0, y0, x1, y1;
        float min_x, max_x, min_y, max_y;
    } cases[] = {
        {4, 6, 4, 6, 4, 5, 6, 7},     // zero length: the unit square of its pixel
        {0, 0, 10, 3, 0, 11, -0.15f, 4.15f},  // x-major: ends at x 0 and 11
        {2, 1, 3, 9, 1.9f, 4.1f, 1, 10},       // y-major: ends at y 1 and 10
    };
    for (const Case& c : cases) {
        // Two vertices of six floats: x, y and four attributes. Attribute 2 is 1 at the first end
        // and 0 at the second, attribute 5 the reverse, so the output shows which end a vertex was
        // copied from.
        const float in[12] = {c.x0, c.y0, 1, 0, 0, 0, c.x1, c.y1, 0, 1, 0, 1};
        float out[36];
        glr::line_to_quad(in, out);
        // The bounding box of the six output vertices is compared instead of their order, so the
        // two triangles may be wound or split differently without failing here.
        float mnx = 1e9f, mxx = -1e9f, mny = 1e9f, mxy = -1e9f;
        for (int i = 0; i < 6; ++i) {
            mnx = std::min(mnx, out[i * 6]);
            mxx = std::max(mxx, out[i * 6]);
            mny = std::min(mny, out[i * 6 + 1]);
            mxy = std::max(mxy, out[i * 6 + 1]);
        }
        if (c.x0 == c.x1 && c.y0 == c.y1) {
            EXPECT_FLOAT_EQ(mnx, c.min_x);
            EXPECT_FLOAT_EQ(mxx, c.max_x);
            EXPECT_FLOAT_EQ(mny, c.min_y);
            EXPECT_FLOAT_EQ(mxy, c.max_y);
        } else if (std::abs(c.x1 - c.x0) >= std::abs(c.y1 - c.y0)) {
            EXPECT_FLOAT_EQ(mnx, c.min_x);
            EXPECT_FLOAT_EQ(mxx, c.max_x);
            EXPECT_FLOAT_EQ(mny, c.min_y);
            EXPECT_FLOAT_EQ(mxy, c.max_y);
        } else {
            // For a y-major line the ends in y are exact, while x is only bounded: (2,1)-(3,9)
            // spans 1.9375 to 4.0625, and the table holds the looser 1.9 and 4.1.
            EXPECT_FLOAT_EQ(mny, c.min_y);
            EXPECT_FLOAT_EQ(mxy, c.max_y);
            EXPECT_GE(mnx, c.min_x);
            EXPECT_LE(mxx, c.max_x);
        }
        // Colours travel per end: vertices 0, 2, 4 from the first end.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i * 6 + 2], (i % 2 == 0) ? 1.0f : 0.0f) << i;
        // Vertex 5 is odd and so comes from the second end, whose last attribute is 1. This checks
        // that attributes past the first colour channel travel too.
        EXPECT_EQ(out[5 * 6 + 5], 1.0f);
    }
}

// Accurate mode wants the floats nearest 128/255 (about 0.50196) and 64/255 (about 0.25098),
// compared bit for bit because the difference from 0.5 and 0.25 is small. The other mode uses
// exactly 0.5 and 0.25.
TEST(GlCoreTables, blend_constants_follow_accurate_blending) {
    float h = 0, q = 0;
    glr::blend_constants(1, &h, &q);
    EXPECT_EQ(bits_of(h), 0x3F008081u);
    EXPECT_EQ(bits_of(q), 0x3E808081u);
    glr::blend_constants(0, &h, &q);
    EXPECT_EQ(h, 0.5f);
    EXPECT_EQ(q, 0.25f);
}

// The table pins how the three inputs choose a key. Value 3 keeps its own key 3 with check set but
// falls to 4 without it, and of these cases only the non-batchable value 1 must split the batch.
TEST(GlCoreTables, batch_policy_keys) {
    struct Case {
        int semi, check, batchable, key, split;
    } cases[] = {{-1, 0, 0, -1, 0}, {-1, 1, 1, -1, 0}, {1, 0, 0, 4, 1}, {2, 0, 1, 2, 0},
                 {3, 1, 1, 3, 0},   {0, 0, 1, 4, 0},   {3, 0, 1, 4, 0}};
    for (const Case& c : cases) {
        const GlBatchKey k = gl_batch_policy_lle(c.semi, c.check, c.batchable);
        EXPECT_EQ(k.key, c.key) << c.semi << " " << c.check << " " << c.batchable;
        EXPECT_EQ(k.must_split, c.split) << c.semi << " " << c.check << " " << c.batchable;
        // The packed form carries the key in its low 32 bits and the split flag in the high 32. A
        // key of -1 must be packed without sign extension, or the high half would read -1 instead
        // of 0.
        const int64_t packed = gl_batch_classify(c.semi, c.check, c.batchable);
        EXPECT_EQ(int32_t(uint32_t(packed)), c.key);
        EXPECT_EQ(int32_t(packed >> 32), c.split);
    }
    // The HLE policy differs from LLE for -1: it gives key 4 where LLE gives -1. The name check
    // shows that LLE is the policy in effect here.
    EXPECT_EQ(gl_batch_policy_hle(1, 0, 0).key, 4);
    EXPECT_EQ(gl_batch_policy_hle(-1, 0, 0).key, 4);
    EXPECT_EQ(gl_batch_policy_hle(2, 0, 0).key, 2);
    EXPECT_STREQ(gl_batch_policy_name(), "LLE");
}

TEST(GlCoreTables, flush_sites_count_probe_and_stop_when_full) {
    glr::sites_reset();
    // A code starts at slot code modulo 128: 4714 and 4714 + 128 both give 106, so the second one
    // is probed on into the next slot and is listed after the first.
    glr::site_note(0, 4714);
    glr::site_note(0, 4714);
    glr::site_note(0, 4714 + 128);  // same slot: the next one
    int32_t codes[4] = {};
    uint64_t counts[4] = {};
    EXPECT_EQ(gl_renderer_batch_sites(0, codes, counts, 0), 0);
    ASSERT_EQ(gl_renderer_batch_sites(0, codes, counts, 4), 2);
    EXPECT_EQ(codes[0], 4714);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(codes[1], 4714 + 128);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(gl_renderer_batch_sites(1, codes, counts, 4), 0);  // the flat table is apart
    glr::sites_reset();
    // Codes 1..128 fill every slot of table 1. Probing for code 1000 then finds neither its code
    // nor a free slot and has to end, leaving the count at 128.
    for (int i = 1; i <= 128; ++i) glr::site_note(1, i);
    glr::site_note(1, 1000);  // a 129th code is not counted
    std::vector<int32_t> all(200);
    std::vector<uint64_t> n(200);
    EXPECT_EQ(gl_renderer_batch_sites(1, all.data(), n.data(), 200), 128);
    // The capacity argument limits what is copied and returned, so a caller with room for three
    // entries gets three even though the table holds more.
    EXPECT_EQ(gl_renderer_batch_sites(1, all.data(), n.data(), 3), 3);
    EXPECT_EQ(all[0], 128);  // slot 0 holds code 128; slot order, not code order
    EXPECT_EQ(all[1], 1);
    glr::sites_reset();
}

// The numbers fit 8 bytes per pixel: 1024 by 512 takes 4 MiB at 1x, growing with the square of the
// scale. A 16 MiB budget therefore stops at 2x, and 2 GiB at 22x (1936 MiB), since 23x needs 2116
// MiB. The texture limit divides by 1024, so 8192 allows 8x.
TEST(GlCoreTables, scale_plan_clamps_and_chooses_the_window_with_its_lines) {
    const uint64_t gib2 = 0x80000000ull;
    char line[512];
    // A window value of 0 leaves the choice to the plan, -1 rules the window out so the request is
    // clamped, and 1 forces it. In reason, bit 0 stands for the texture limit and bit 1 for the
    // memory budget; 3 means both.
    struct Case {
        int req, max_dim;
        uint64_t budget;
        int window;
        int hr, out, hiw, reason;
        const char* text;
    } cases[] = {
        {1, 8192, gib2, 0, 1, 1, 0, 0, ""},
        {16, 8192, gib2, 0, 1, 16, 1, 0,
         "karvo: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture 8192, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)\n"},
        {16, 8192, gib2, -1, 8, 8, 0, 1,
         "karvo: GL internal scale 16x clamped to 8x (texture limit ; GPU max texture 8192, budget 2048 MiB)\n"},
        {8, 4096, gib2, -1, 4, 4, 0, 1,
         "karvo: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)\n"},
        {4, 0, 16ull << 20, -1, 2, 2, 0, 2,
         "karvo: GL internal scale 4x clamped to 2x (memory budget ; GPU max texture 0, budget 16 MiB)\n"},
        {4, 2048, 4ull << 20, -1, 1, 1, 0, 3,
         "karvo: GL internal scale 4x clamped to 1x (texture limit memory budget ; GPU max texture 2048, budget 4 "
         "MiB)\n"},
        {2, 16384, gib2, 1, 1, 2, 1, 0,  // forced: used even when it equals the full scale
         "karvo: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture 16384, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution window)\n"},
        {32, 0, 0, 0, 32, 32, 0, 0, ""},  // no limit, no budget
        {32, 0, gib2, 0, 1, 32, 1, 0,
         "karvo: GL internal scale 32x: the full-VRAM surface stops at 22x here (GPU max texture 0, budget 2048 MiB); "
         "keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
    };
    // The same buffer serves all cases, so a plan with nothing to report must still write an empty
    // string. The 32x case without limits follows one with a long line and would otherwise see
    // that text.
    for (const Case& c : cases) {
        const glr::ScalePlan p = glr::plan_scale(c.req, c.max_dim, c.budget, c.window, line, sizeof line);
        EXPECT_EQ(p.hr_scale, c.hr) << c.req << "/" << c.max_dim;
        EXPECT_EQ(p.out_scale, c.out) << c.req << "/" << c.max_dim;
        EXPECT_EQ(p.hiw, c.hiw) << c.req << "/" << c.max_dim;
        EXPECT_EQ(p.clamp_reason, c.reason) << c.req << "/" << c.max_dim;
        EXPECT_STREQ(line, c.text);
    }
}

TEST(GlCoreTables, setters_clamp_and_store_without_a_context) {
    // The setter returns whether the feature is on, not the stored value: 5 returns 1 but is
    // stored as 2, and -1 returns 0 and is stored as 0.
    EXPECT_EQ(gl_renderer_set_pgxp_seam(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    // The seam setting is back at 0 by now, so this shows that depth alone is enough for the PGXP
    // render to be wanted.
    EXPECT_EQ(gl_renderer_set_pgxp_depth(1), 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_set_pgxp_depth(0), 0);
    // The second argument is kept within 1..16: 0 becomes 1 and 64 becomes 16. Both settings are
    // put back afterwards because they are process-wide.
    gl_renderer_set_texture_lod(1, 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
    gl_renderer_set_texture_lod(1, 64);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    gl_renderer_set_texture_lod(0, 1);
    EXPECT_EQ(gl_renderer_set_ws_ablate(unsigned(-1)), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    gl_renderer_set_ws_ablate(3);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
    gl_renderer_set_ws_ablate(0);
    // A null pointer is accepted. With a real struct the call also reports 0, yet the fields must
    // still read 0, so a caller that ignores the result sees no stale scale.
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.effective, 0);
    EXPECT_EQ(info.surface_w, 0);
    EXPECT_EQ(info.hr_scale, 0);
    EXPECT_EQ(info.dyn_alloc_scale, 0);
    uint16_t px[4];
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 2, 2, px), 0);  // no context
    EXPECT_EQ(gl_renderer_vram_diff(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_STREQ(GL_BACKEND.name, "opengl");
    // Reads the backend table as an array of pointers, which depends on its members being
    // pointer-sized and in declaration order. Inserting an entry shifts the slot numbers here, and
    // the two slots expected to be null must move with it.
    const void* const* slots = reinterpret_cast<const void* const*>(&GL_BACKEND);
    for (int i = 1; i <= 40; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;  // 32-39: native-wide
    EXPECT_EQ(slots[41], nullptr);
    EXPECT_EQ(slots[42], nullptr);
}

// ---- with a context ----------------------------------------------------------

uint16_t g_vram[1024 * 512];

// The window lives for the whole suite, while the GL pipeline is built by start() and torn down
// after each test. Drawing goes through GL_BACKEND into GPU surfaces; g_vram is the CPU copy and
// catches up when gl_renderer_sync_cpu() reads the result back.
class GlCore : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() { open_window("640x480x24", 600, "karvo gl core test", 64, 64, psdl::kWindowOpenGL | psdl::kWindowHidden); }
    static void TearDownTestSuite() { close_window(); }
    // The three variables are removed so that values from the caller's environment cannot change
    // the limits a test expects. They are read while a pipeline starts, so a test sets its own
    // before calling start().
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        for (const char* e : {"PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW"}) unsetenv(e);
        // The software GL driver keeps blocks it allocates while drawing past
        // the context's end; what a test with a context allocates is not
        // leak-checked.
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
    }
    // Runs after a skipped SetUp or a failed assertion too, so it must work with no pipeline
    // present. It also undoes a test's loader and variables, which would otherwise carry over, and
    // ends the leak pause last so the shutdown still falls inside it.
    void TearDown() override {
        gl_renderer_shutdown();
        glr::set_proc_loader(nullptr);
        for (const char* e : {"PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW"}) unsetenv(e);
        pause_.reset();
    }
    // A fresh pipeline at `scale` over a cleared VRAM; returns its log.
    std::string start(int scale, bool* ok = nullptr) {
        // The memory is cleared and handed to the backend first, and the scale is set before the
        // context exists because the surface is sized from it. The remaining setters undo state
        // that an earlier test may have left in the global backend.
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(scale);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_texture_window(0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 0);
        GL_BACKEND.set_texture_filter(0);
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        // A caller that passes ok expects that the start may fail and checks it itself. For the
        // others a failed start is a test failure, with the captured log as its message.
        if (ok) *ok = r == 1;
        else EXPECT_EQ(r, 1) << log;
        return log;
    }
    // Reads the CPU copy only and starts no readback, so GPU results show here after
    // gl_renderer_sync_cpu().
    static uint16_t at(int x, int y) { return g_vram[y * 1024 + x]; }

};

TEST_F(GlCore, the_ready_pipeline_says_so_and_takes_over_from_software) {
    const std::string log = start(1);
    EXPECT_NE(log.find("karvo: OpenGL context created ("), std::string::npos) << log;
    EXPECT_NE(log.find("karvo: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("karvo: GL textured batching = LLE\n"), std::string::npos);
    EXPECT_EQ(gl_renderer_ready(), 1);
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.effective, 1);
    EXPECT_EQ(info.surface_w, 1024);
}

// One pixel through each program path, read back through pack and readback.
TEST_F(GlCore, one_pixel_renders_follow_the_shader_rules) {
    start(1);
    // A 4-bit page at (64, 0), CLUT at (0, 500): word 1 of row 0 holds u 4..7.
    g_vram[0 * 1024 + 64 + 1] = 0x00A0;  // u = 5 -> index 0xA, u = 4 -> 0
    // Entry 0xA becomes 0x040A, the value expected at (0, 300): u = 5 is the second nibble of word
    // 65, which holds 0xA because texels are stored low nibble first.
    for (int i = 0; i < 16; ++i) g_vram[500 * 1024 + i] = uint16_t(0x0400 + i);  // blue 1 + red i
    g_vram[500 * 1024 + 0] = 0;  // index 0 transparent
    // A 15-bit page at (128, 0): raw 0 is transparent, 0x8000 (black, STP) draws.
    g_vram[0 * 1024 + 128] = 0x0000;
    g_vram[0 * 1024 + 129] = 0x8000;
    g_vram[1 * 1024 + 130] = 0x7FFF;
    g_vram[0 * 1024 + 128 + 8] = 0x0155;  // where a window with offset 1 sends u = 0
    GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, g_vram);
    const uint16_t tp4 = uint16_t(1 | (0 << 7)), tp15 = uint16_t(2 | (2 << 7));
    const uint16_t clut_y = 500;
    // A marker that is on both the CPU and the GPU side before drawing. A discarded texel must
    // leave 0x1234, which tells it apart from a pixel drawn as black.
    for (int i = 0; i < 8; ++i) g_vram[300 * 1024 + i] = 0x1234;  // what the GPU must overwrite
    GL_BACKEND.vram_transfer_in(0, 300, 8, 1, g_vram + 300 * 1024);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.draw_textured_rect(0, 300, 1, 1, 5, 0, 0, clut_y, tp4);  // 4-bit texel at u = 5
    GL_BACKEND.draw_textured_rect(1, 300, 1, 1, 4, 0, 0, clut_y, tp4);  // index 0: discarded
    GL_BACKEND.draw_textured_rect(2, 300, 1, 1, 0, 0, 0, 0, tp15);      // raw 0: discarded
    GL_BACKEND.draw_textured_rect(3, 300, 1, 1, 1, 0, 0, 0, tp15);      // 0x8000: drawn
    // Window masks 0: coordinates clamp to the primitive's texels (here u 2, v 1).
    GL_BACKEND.draw_textured_rect(4, 300, 1, 1, 2, 1, 0, 0, tp15);
    // Window mask x 1 with offset 1: u = (u AND NOT 8) OR 8.
    GL_BACKEND.set_texture_window(1u | 1u << 10);
    // The window turns u = 0 into 8, so the texel comes from x = 128 + 8, where 0x0155 was stored.
    // Without the window it would be the transparent word at 128 and the marker would remain.
    GL_BACKEND.draw_textured_rect(6, 300, 1, 1, 0, 0, 0, 0, tp15);
    GL_BACKEND.set_texture_window(0);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    // Untextured red with the mask bit forced: packs to 0x801F.
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_flat_rect(5, 300, 1, 1, 0x001F);
    GL_BACKEND.set_mask_bits(0, 0);
    // The draws so far exist on the GPU; without this readback the checks below would see the
    // markers instead.
    gl_renderer_sync_cpu();
    EXPECT_EQ(at(0, 300), 0x040A);
    EXPECT_EQ(at(1, 300), 0x1234);
    EXPECT_EQ(at(2, 300), 0x1234);
    EXPECT_EQ(at(3, 300), 0x8000);
    EXPECT_EQ(at(4, 300), 0x7FFF);
    EXPECT_EQ(at(5, 300), 0x801F);
    EXPECT_EQ(at(6, 300), 0x0155);
    // After the readback both copies agree. The box for no difference is inverted, with its
    // minimum at 1024 and its maximum at -1, so callers must look at the count before using it.
    uint32_t n = 0;
    GlDiffRect box;
    EXPECT_EQ(gl_renderer_vram_diff(&n, &box, nullptr, nullptr), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(box.min_x, 1024);
    EXPECT_EQ(box.max_y, -1);
}

// Shaded triangles, lines that pass between pixel centres and modulated
// sprites give the native rasterizer's exact words at 1x; at 2x the packed
// triangles and sprites still do (lines are widened there).
TEST_F(GlCore, shading_lines_and_modulation_match_the_native_rasterizer) {
    // Pairs the same draw on both renderers. The lambdas capture nothing, which is what lets them
    // convert to plain function pointers; a draw that needs local data would not fit this table.
    struct Draw {
        const char* name;
        bool line;
        void (*gl)();
        void (*sw)();
        bool one_x_only = false;
    } draws[] = {
        {"gouraud triangle", false,
         [] { GL_BACKEND.draw_gouraud_triangle(4, 4, 0x001F, 150, 20, 0x03E0, 30, 110, 0x7C00); },
         [] { sw_draw_gouraud_triangle(4, 4, 0x001F, 150, 20, 0x03E0, 30, 110, 0x7C00); }},
        {"gouraud triangle, uneven colours", false,
         [] { GL_BACKEND.draw_gouraud_triangle(316, 10, 0x1234, 160, 4, 0x7FFF, 170, 110, 0x0421); },
         [] { sw_draw_gouraud_triangle(316, 10, 0x1234, 160, 4, 0x7FFF, 170, 110, 0x0421); }},
        // Long edges: quotients up to the VRAM width, corners off the surface
        // (at 2x its left edge covers a pixel more near x 1, so 1x only).
        {"gouraud triangle across VRAM", false,
         [] { GL_BACKEND.draw_gouraud_triangle(0, 0, 0x7C1F, 1023, 200, 0x03E0, 300, 511, 0x2D6B); },
         [] { sw_draw_gouraud_triangle(0, 0, 0x7C1F, 1023, 200, 0x03E0, 300, 511, 0x2D6B); }},
        {"gouraud triangle with corners off VRAM", false,
         [] { GL_BACKEND.draw_gouraud_triangle(-200, -100, 0x001F, 800, 50, 0x7FE0, 100, 400, 0x4210); },
         [] { sw_draw_gouraud_triangle(-200, -100, 0x001F, 800, 50, 0x7FE0, 100, 400, 0x4210); }, true},
        {"modulated sprite", false,
         [] {
             // Modulation is persistent state in both renderers, so each side returns to the
             // neutral 128 after its sprite. Otherwise the tint could reach later draws.
             GL_BACKEND.set_color_modulation(200, 90, 30, 0);
             GL_BACKEND.draw_textured_rect(4, 180, 40, 30, 0, 0, 0, 0, uint16_t(8 | (2 << 7)));
             GL_BACKEND.set_color_modulation(128, 128, 128, 0);
         },
         [] {
             sw_set_color_modulation(200, 90, 30, 0);
             sw_draw_textured_rect(4, 180, 40, 30, 0, 0, 0, 0, uint16_t(8 | (2 << 7)));
             sw_set_color_modulation(128, 128, 128, 0);
         }},
        {"line between pixel centres", true, [] { GL_BACKEND.draw_line(300, 5, 310, 6, 0x5158); },
         [] { sw_draw_line(300, 5, 310, 6, 0x5158); }},
        {"steep line", true, [] { GL_BACKEND.draw_line(250, 30, 20, 180, 0x7FFF); },
         [] { sw_draw_line(250, 30, 20, 180, 0x7FFF); }},
        {"shaded line", true, [] { GL_BACKEND.draw_shaded_line(2, 3, 0x001F, 317, 120, 0x7C1F); },
         [] { sw_draw_shaded_line(2, 3, 0x001F, 317, 120, 0x7C1F); }},
    };
    // A 15-bit texture at (512, 0) under everything.
    std::vector<uint16_t> base(1024 * 512, 0);
    // The final "| 1" keeps the lowest red bit set, so no texel is 0. A zero word is transparent
    // and would leave holes that hide modulation errors. Page number 8 in the sprite's draw is x =
    // 512.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) base[y * 1024 + 512 + x] = uint16_t(((x * 5) & 31) | ((y * 3) & 31) << 5 | ((x ^ y) & 31) << 10 | 1);
    for (int scale : {1, 2}) {
        for (const Draw& d : draws) {
            if (scale > 1 && (d.line || d.one_x_only)) continue;
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(scale) + "x");
            start(scale);
            GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, base.data());
            d.gl();
            gl_renderer_sync_cpu();
            // The result is copied out before the shutdown and the next start(), which clears
            // g_vram.
            std::vector<uint16_t> got(g_vram, g_vram + 1024 * 512);
            gl_renderer_shutdown();
            // The software renderer draws over a fresh copy of the same starting picture, so the
            // comparison covers all of VRAM and also catches pixels the GL side touched outside
            // the shape.
            std::vector<uint16_t> want = base;
            sw_renderer_init(want.data());
            d.sw();
            int differ = 0, fx = -1, fy = -1;
            // The counter goes up only for pixels that differ, and the first of them records its
            // position: index 5130 would be reported as (10, 5).
            for (int i = 0; i < 1024 * 512; ++i)
                if (got[size_t(i)] != want[size_t(i)] && differ++ == 0) fx = i % 1024, fy = i / 1024;
            EXPECT_EQ(differ, 0) << "first at (" << fx << ", " << fy << ")";
        }
    }
}

TEST_F(GlCore, accurate_blending_chooses_the_colour_basis_of_fills) {
    struct Case {
        int accurate;
        uint32_t want;
    } cases[] = {{1, 0xFFF8F8F8u}, {0, 0xFFFFFFFFu}};
    // White 0x7FFF has 31 in each channel. Accurate blending expands it as 31 * 8 = 248 (0xF8),
    // the other mode to the full 255. The setting is made before start() so that the fill already
    // uses it.
    for (const Case& c : cases) {
        gl_renderer_set_accurate_blending(c.accurate);
        start(1);
        GL_BACKEND.fill_rect(16, 16, 16, 1, 0x7FFF);
        uint32_t px[16] = {};
        int32_t w = 0, h = 0;
        // The read is refused as a whole when the buffer is one pixel short, returning 0 instead
        // of a partial row.
        EXPECT_EQ(gl_renderer_read_display_hires(16, 16, 16, 1, px, 15, &w, &h), 0);  // one pixel short
        ASSERT_EQ(gl_renderer_read_display_hires(16, 16, 16, 1, px, 16, &w, &h), 16);
        EXPECT_EQ(px[0], c.want) << c.accurate;
        gl_renderer_sync_cpu();
        // Both bases return to the same word, since 248 and 255 each give 31 once the low three
        // bits are dropped.
        EXPECT_EQ(at(16, 16), 0x7FFF);
        gl_renderer_shutdown();
    }
    // The setting outlives the pipeline, so it is set to 1 for the tests that follow.
    gl_renderer_set_accurate_blending(1);
}

TEST_F(GlCore, textured_batches_count_their_flush_sites) {
    start(1);
    // The counters are process-wide and keep what earlier tests drew, so exact counts below need
    // this reset.
    glr::sites_reset();
    const uint16_t tp15 = uint16_t(2 | (2 << 7));
    // Drawn below the page they sample, so no pack interrupts the batch.
    auto tri = [&](int x) {
        GL_BACKEND.draw_textured_triangle(x, 300, 0, 0, x + 8, 300, 8, 0, x, 308, 0, 8, 0, 0, tp15);
    };
    GL_BACKEND.draw_flat_triangle(0, 300, 10, 300, 0, 310, 0x1F);
    tri(200);  // flat vertices pending: 4684
    GL_BACKEND.set_semi_transparency(1, 2);
    tri(210);  // semi-transparent, not batchable: key differs (4714), then drawn alone (4773)
    GL_BACKEND.set_semi_transparency(0, 0);
    // 2800 triangles are 8400 vertices, enough to pass the batch limit once. The x positions
    // repeat every 64 triangles, which keeps them all within VRAM.
    for (int i = 0; i < 2800; ++i) tri(300 + (i & 63));  // past 8,187 vertices: 4716
    gl_renderer_sync_cpu();
    int32_t codes[16];
    uint64_t counts[16];
    // Returns how often a code was noted in one table, or 0 if it is absent. The final return is
    // written as uint64_t because both returns of the lambda must deduce the same type.
    auto has = [&](int table, int code) {
        const int n = gl_renderer_batch_sites(table, codes, counts, 16);
        for (int i = 0; i < n; ++i)
            if (codes[i] == code) return counts[i];
        return uint64_t(0);
    };
    EXPECT_EQ(has(1, 4684), 1u);
    EXPECT_EQ(has(0, 4714), 1u);
    EXPECT_EQ(has(0, 4773), 1u);
    EXPECT_GE(has(0, 4716), 1u);
    GlBatchDiag d;
    EXPECT_GE(gl_renderer_batch_diag(&d), 3u);
    EXPECT_EQ(d.reasons[0], 1u);  // the drawn-alone primitive broke the batch
    EXPECT_GE(d.reasons[6], 1u);
}

TEST_F(GlCore, small_limits_clamp_the_surface_and_print_the_line) {
    // 2048 texels over 1024 VRAM columns allow 2x. Turning the window off is needed too: otherwise
    // a request the full surface cannot hold may switch to the high-resolution window instead of
    // being clamped.
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    std::string log = start(4);
    EXPECT_NE(log.find("karvo: GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget 2048 "
                       "MiB)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(GL_BACKEND.scale(), 2);
    // The limits take effect when a pipeline starts, so the old one is shut down before the
    // variables change and start() runs again.
    gl_renderer_shutdown();
    setenv("PSX_GL_VRAM_BUDGET_MB", "0", 1);  // 0: no budget
    unsetenv("PSX_GL_MAX_DIM");
    log = start(4);
    EXPECT_EQ(log.find("clamped"), std::string::npos) << log;
    EXPECT_EQ(GL_BACKEND.scale(), 4);
    gl_renderer_shutdown();
    setenv("PSX_GL_VRAM_BUDGET_MB", "64MB", 1);  // a unit suffix keeps the 2 GiB default
    log = start(1);
    GlScaleInfo info;
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.budget_mib, 2048);
}

TEST_F(GlCore, a_missing_entry_point_ends_in_the_pipeline_failure_line) {
    // Hides one entry point and passes the other names on, so context creation gets through and
    // the failure comes from the pipeline. TearDown puts the default loader back.
    glr::set_proc_loader([](const char* name) -> void* {
        if (std::strcmp(name, "glBlendColor") == 0) return nullptr;
        return psdl::GL_GetProcAddress(name);
    });
    bool ok = true;
    const std::string log = start(1, &ok);
    EXPECT_FALSE(ok);
    // The three escaped bytes are the UTF-8 form of the dash in the message. The space after them
    // matters: a hex escape would swallow a following hex digit.
    EXPECT_NE(log.find("karvo: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(gl_renderer_ready(), 0);
    // Without the pipeline the software copy is drawn.
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x03E0);
    // No sync is needed, because the software path writes straight into g_vram.
    EXPECT_EQ(at(1, 1), 0x03E0);
}

TEST_F(GlCore, window_tiles_are_aligned_reused_and_refused_with_one_line) {
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    std::string log = start(2);
    EXPECT_NE(log.find("(high-resolution window)"), std::string::npos) << log;
    EXPECT_NE(log.find("pipeline ready (internal scale 2x windowed"), std::string::npos) << log;
    testing::internal::CaptureStdout();
    // The range is widened to multiples of 64: 100 goes down to 64 and 200 up to 256. At 2x those
    // 192 columns and 512 rows make 384x1024 texels, which at 8 bytes each is the 3 MiB in the log
    // line.
    const glr::Tile* t = glr::hiw_ensure(100, 200);
    log = testing::internal::GetCapturedStdout();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x0, 64);
    EXPECT_EQ(t->x1, 256);
    EXPECT_NE(log.find("karvo: GL high-resolution window x=[64,256) at 2x: 384x1024 (3 MiB; 1 tile)\n"),
              std::string::npos)
        << log;
    // 70..250 lies inside the existing tile, so the same pointer comes back and the tile count
    // stays at 1.
    EXPECT_EQ(glr::hiw_ensure(70, 250), t);
    EXPECT_EQ(glr::hiw_tile_count(), 1);
    // Draws after the tile exists reach it: the full-size read shows them.
    GL_BACKEND.fill_rect(128, 16, 16, 8, 0x001F);
    GL_BACKEND.draw_flat_rect(130, 30, 4, 4, 0x7C00);
    std::vector<uint32_t> px(64 * 64);
    int32_t w = 0, h = 0;
    ASSERT_EQ(gl_renderer_read_display_hires(128, 16, 32, 32, px.data(), int32_t(px.size()), &w, &h), 64 * 64);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(px[0], 0xFFF80000u);                  // the fill, red
    // The rectangle at (130, 30) lies 2 columns and 14 rows into the area read, which at 2x is
    // column 4 of row 28. The extra 1 picks the second of the two output columns covering that
    // VRAM pixel.
    EXPECT_EQ(px[size_t(14 * 2) * 64 + 4 + 1], 0xFF0000F8u);  // the rectangle, blue
    gl_renderer_shutdown();
    // A GPU limit too small for any tile at 8x: refused once, the display stays at 1x.
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    log = start(8);
    EXPECT_NE(log.find("(high-resolution window)"), std::string::npos) << log;
    testing::internal::CaptureStdout();
    // 1024 columns at 8x need 8192 texels, twice the limit set above. The same range is asked for
    // twice, and the exact log comparison shows that the second refusal prints nothing.
    EXPECT_EQ(glr::hiw_ensure(0, 1024), nullptr);
    EXPECT_EQ(glr::hiw_ensure(0, 1024), nullptr);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "karvo: GL high-resolution window [0,1024) at 8x does not fit beside 0 tiles (GPU limit 4096, 2048 MiB "
              "budget); that display presents at 1x\n");
}

// The window tile, once it exists, receives every draw the full surface
// does: the full-size pictures of both modes agree.
TEST_F(GlCore, a_window_tile_matches_the_full_surface_for_later_draws) {
    // One scene for both modes, mixing the paths a tile must mirror: upload, fill, triangles,
    // blending, textures, mask bits and an overlapping copy. It restores blending and mask state
    // as it goes, so the second run starts like the first.
    auto scene = [] {
        std::vector<uint16_t> tex(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) tex[size_t(y) * 64 + size_t(x)] = uint16_t((x / 2) | (y / 2) << 5 | 0x4000);
        GL_BACKEND.vram_transfer_in(512, 0, 64, 64, tex.data());
        GL_BACKEND.fill_rect(0, 0, 256, 128, 0x0842);
        GL_BACKEND.draw_flat_triangle(10, 10, 120, 30, 30, 100, 0x001F);
        GL_BACKEND.draw_gouraud_triangle(130, 5, 0x7C00, 250, 60, 0x03E0, 140, 120, 0x001F);
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.draw_flat_rect(40, 40, 100, 30, 0x3DEF);
        GL_BACKEND.set_semi_transparency(0, 0);
        const uint16_t tp15 = uint16_t(8 | (2 << 7));
        GL_BACKEND.draw_textured_triangle(150, 70, 0, 0, 240, 80, 63, 0, 160, 125, 0, 63, 0, 0, tp15);
        GL_BACKEND.draw_textured_rect(5, 100, 32, 20, 4, 4, 0, 0, tp15);
        GL_BACKEND.set_mask_bits(1, 0);
        GL_BACKEND.draw_line(0, 127, 255, 64, 0x7FFF);
        GL_BACKEND.set_mask_bits(0, 1);
        GL_BACKEND.copy_rect(100, 20, 110, 25, 60, 60);
        GL_BACKEND.set_mask_bits(0, 0);
    };
    std::vector<uint32_t> full(512 * 256), win(512 * 256);
    int32_t w = 0, h = 0;
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    start(2);
    scene();
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 256, 128, full.data(), int32_t(full.size()), &w, &h), 512 * 256);
    gl_renderer_sync_cpu();
    std::vector<uint16_t> vram_full(g_vram, g_vram + 1024 * 512);
    gl_renderer_shutdown();
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    start(2);
    // The tile must exist before the scene is drawn, because the test compares what later draws
    // put into it.
    ASSERT_NE(glr::hiw_ensure(0, 256), nullptr);
    scene();
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 256, 128, win.data(), int32_t(win.size()), &w, &h), 512 * 256);
    int differ = 0, first = -1;
    for (size_t i = 0; i < full.size(); ++i)
        if (full[i] != win[i]) {
            // Pixels on the slanted line may round either way on the two
            // targets (their x transforms round differently).
            const double x = (double(i % 512) + 0.5) / 2, y = (double(i / 512) + 0.5) / 2;
            // The scene's line runs from (0, 127) to (255, 64), falling 63 rows over 255 columns.
            // At x = 127.75 it is near y = 95.44, so differences from about 93.94 to 96.94 are
            // ignored there and counted elsewhere.
            const double line_y = 127.0 - 63.0 * x / 255.0;
            if (std::abs(y - line_y) < 1.5) continue;
            if (first < 0) first = int(i);
            ++differ;
        }
    EXPECT_EQ(differ, 0) << "first at (" << (first % 512) << ", " << (first / 512) << ")";
    // The 1x VRAM of window mode is the VRAM a 1x run draws; lines aside it
    // equals the full surface's packed VRAM except where sub-pixels differ.
    gl_renderer_sync_cpu();
    // This compares the CPU copy with the GPU's VRAM after the readback within window mode, not
    // with the full-surface run.
    uint32_t n = 0;
    EXPECT_EQ(gl_renderer_vram_diff(&n, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(n, 0u);
}

// Batches of flat triangles and of point-sampled textures draw with lean
// programs; a shaded or filtered neighbour in the same batch switches to
// the full ones. Both must give the same pixels, at 1x and 2x.
TEST_F(GlCore, lean_and_full_programs_draw_the_same_pixels) {
    struct Neighbour {
        const char* name;
        bool shaded, filtered;
    };
    const Neighbour cases[] = {{"alone", false, false}, {"shaded neighbour", true, false},
                               {"filtered neighbour", false, true}, {"both", true, true}};
    // Page 8 is x = 512 read as 4-bit and page 9 is x = 576 read as 15-bit. The same words are
    // uploaded to both, so each texture format has its own copy.
    const uint16_t tp4 = uint16_t(8 | (0 << 7)), tp15 = uint16_t(9 | (2 << 7));
    for (const int scale : {1, 2}) {
        // Declared inside the scale loop, so the first case, with no neighbour, becomes the
        // reference for its own scale and 1x is never compared with 2x.
        std::vector<uint32_t> first_pic;
        std::vector<uint16_t> first_vram;
        for (const Neighbour& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            start(scale);
            std::vector<uint16_t> tex(64 * 64);
            // Bit 15 is set along the diagonal, so the textured draws meet texels with and without
            // it, including under the blended sprite below. It also makes texel (0, 0) 0x8000,
            // which draws, instead of the transparent 0.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    tex[size_t(y) * 64 + size_t(x)] = uint16_t(((x * 5 + y * 3) & 0x7FFF) | (x == y ? 0x8000 : 0));
            GL_BACKEND.vram_transfer_in(512, 0, 64, 64, tex.data());
            GL_BACKEND.vram_transfer_in(576, 0, 64, 64, tex.data());
            std::vector<uint16_t> clut(16);
            for (int i = 0; i < 16; ++i) clut[size_t(i)] = uint16_t(i ? (i * 2) | (31 - i) << 10 : 0);
            GL_BACKEND.vram_transfer_in(0, 500, 16, 1, clut.data());
            GL_BACKEND.fill_rect(0, 0, 200, 100, 0x0421);
            // The neighbours lie outside the read rectangle, in the batch of
            // the primitives drawn just before them.
            GL_BACKEND.draw_flat_triangle(3, 4, 90, 20, 20, 95, 0x03FF);
            if (c.shaded) GL_BACKEND.draw_gouraud_triangle(300, 200, 0x7C00, 400, 220, 0x03E0, 320, 300, 0x001F);
            GL_BACKEND.set_semi_transparency(1, 0);
            GL_BACKEND.draw_flat_rect(50, 10, 40, 30, 0x7C1F);
            GL_BACKEND.set_semi_transparency(0, 0);
            GL_BACKEND.draw_textured_triangle(100, 5, 0, 0, 190, 15, 63, 0, 110, 90, 0, 63, 0, 0, tp15);
            GL_BACKEND.draw_textured_rect(120, 60, 40, 30, 2, 3, 0, 500, tp4);
            if (c.filtered) {
                // The filter is on for this one triangle and then off again, so the blended sprite
                // after it is still point-sampled and only the neighbour is filtered.
                GL_BACKEND.set_texture_filter(1);
                GL_BACKEND.draw_textured_triangle(300, 350, 0, 0, 420, 360, 63, 0, 310, 450, 0, 63, 0, 0, tp15);
                GL_BACKEND.set_texture_filter(0);
            }
            GL_BACKEND.set_semi_transparency(1, 1);
            GL_BACKEND.draw_textured_rect(20, 60, 30, 30, 0, 0, 0, 0, tp15);
            GL_BACKEND.set_semi_transparency(0, 0);
            std::vector<uint32_t> pic(size_t(200 * scale) * size_t(100 * scale));
            int32_t w = 0, h = 0;
            ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 200, 100, pic.data(), int32_t(pic.size()), &w, &h),
                      int(pic.size()));
            gl_renderer_sync_cpu();
            std::vector<uint16_t> vram(size_t(200) * 100);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x) vram[size_t(y) * 200 + size_t(x)] = at(x, y);
            // Without these two checks, four runs that drew nothing would agree with each other
            // and the test would pass.
            EXPECT_NE(at(40, 30), 0x0421);  // the flat triangle drew
            EXPECT_NE(at(130, 70), 0x0421);  // and the 4-bit sprite
            gl_renderer_shutdown();
            if (first_pic.empty()) {
                first_pic = pic;
                first_vram = vram;
                continue;
            }
            size_t differ = 0, where = 0;
            for (size_t i = 0; i < pic.size(); ++i)
                if (pic[i] != first_pic[i] && differ++ == 0) where = i;
            EXPECT_EQ(differ, 0u) << "first at (" << where % size_t(w) << ", " << where / size_t(w) << ")";
            EXPECT_TRUE(vram == first_vram);
        }
    }
}

TEST_F(GlCore, peeks_check_their_rectangle_and_read_gpu_pixels) {
    start(1);
    GL_BACKEND.fill_rect(32, 8, 16, 2, 0x1234 & 0x7FFF);
    uint16_t px[32] = {};
    // 1000 + 30 reaches 1030, past the 1024 columns, and the whole peek is refused; it does not
    // wrap the way a transfer does.
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 30, 1, px), 0);  // x + w beyond 1024
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, px), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(32, 8, 4, 2, px), 1);
    EXPECT_EQ(px[0], 0x1234 & 0x7FFF);
    // A 4 by 2 peek is packed without gaps, so index 7 is the last pixel of the second row.
    EXPECT_EQ(px[7], 0x1234 & 0x7FFF);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(32, 8, 1, 1, px), 1);
    // The CPU copy is stale until a sync reads it back.
    EXPECT_EQ(at(32, 8), 0);
    int32_t dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    gl_renderer_sync_cpu();
    EXPECT_EQ(at(32, 8), 0x1234 & 0x7FFF);
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    // Events are numbered from 0, so the newest is total - 1 and asking for total itself fails.
    // The kind is checked right after the sync, before another operation can add an event.
    const uint64_t total = gl_renderer_coh_total();
    GlCohEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, 7);  // the readback
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
}

}  // namespace
