// Dynamic resolution on OpenGL: the switch, ceiling and requests without a
// context; then, in scene children on a private Xvfb, live scale steps that
// keep VRAM exact and the picture (the displayed rectangle rescaled at full
// detail, the rest up-sampled from 1x), surface allocation failures made by
// a wrapped GL entry point, and the request tables at a ceiling.
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "include/gpu_display_info.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "support/gp0_stream.h"
#include "support/fake_clock.h"
#include "support/gpu_scenes.h"

namespace karvo_gl {
namespace {

// ---- without a context ------------------------------------------------------

TEST(GlDynresTables, before_a_context_only_the_switch_is_stored) {
    // Without a context the return value just echoes the switch. Once a context exists the same
    // call returns the prepared ceiling, as the scene tests below expect.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);  // not ready
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);     // no ceiling
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    GlDynresStats st{};
    // Poisoned first, so the zero below proves that the call writes the structure instead of
    // leaving it alone.
    st.level = 7;
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 0);
    EXPECT_EQ(st.ceiling, 0);
    EXPECT_EQ(st.pending, 0);
    // A null destination must be tolerated here and in the ledger call below; the test passes by
    // not crashing.
    gl_renderer_dynres_stats(nullptr);
    GlHostLedger l{};
    // The sentinel shows that a copy took place without assuming the ledger starts at zero, since
    // its counters may already have moved in this process.
    l.swaps = ~0ull;
    gl_renderer_host_ledger(&l);
    EXPECT_NE(l.swaps, ~0ull);  // copied
    gl_renderer_host_ledger(nullptr);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 0);
}

TEST(GlDynresTables, the_ledger_counts_only_while_switched_on) {
    // The ledger accumulates for the whole process, so the checks compare snapshots: b less a for
    // the switched-on part, c against b for the switched-off part.
    GlHostLedger a{}, b{}, c{};
    gl_renderer_host_ledger(&a);
    gl_renderer_set_dynamic_resolution(1);
    // Two swaps of 5 and 7 ticks must read as 2 swaps and 12 ticks. The idle and pass calls add
    // ticks, with no count checked for them.
    glr::dyn_ledger_add_swap(5);
    glr::dyn_ledger_add_swap(7);
    glr::dyn_ledger_add_present(11);
    glr::dyn_ledger_add_idle(3);
    glr::dyn_ledger_add_pass(2);
    gl_renderer_host_ledger(&b);
    EXPECT_EQ(b.swaps - a.swaps, 2u);
    EXPECT_EQ(b.swap_ticks - a.swap_ticks, 12u);
    EXPECT_EQ(b.presents - a.presents, 1u);
    EXPECT_EQ(b.present_ticks - a.present_ticks, 11u);
    EXPECT_EQ(b.idle_ticks - a.idle_ticks, 3u);
    EXPECT_EQ(b.pass_ticks - a.pass_ticks, 2u);
    gl_renderer_set_dynamic_resolution(0);
    // This swap arrives with the switch off and must leave both the count and the ticks where
    // snapshot b found them.
    glr::dyn_ledger_add_swap(5);
    gl_renderer_host_ledger(&c);
    EXPECT_EQ(c.swaps, b.swaps);
    EXPECT_EQ(c.swap_ticks, b.swap_ticks);
}

// A present's cost is its span less the swap ticks counted inside it; a
// pass's likewise; both count only while switched on.
TEST(GlDynresTables, present_and_pass_marks_leave_out_the_swap) {
    // The expected values are exact tick counts, so time has to move by hand. The fake clock is
    // uninstalled at the end so that later tests do not inherit it.
    karvo_test::FakeClock clock(1000000, 5000);
    clock.install();
    gl_renderer_set_dynamic_resolution(1);
    GlHostLedger a{}, b{}, c{};
    gl_renderer_host_ledger(&a);
    // The marks nest: the present opens at tick 0, the pass runs from 100 to 140, and the present
    // closes at 160. The 30 swap ticks fall after the pass ended, so the pass keeps its full 40
    // while the present costs 160 - 30 = 130.
    const glr::LedgerMark present = glr::dyn_ledger_mark();
    clock.advance_ticks(100);
    const glr::LedgerMark pass = glr::dyn_ledger_mark();
    clock.advance_ticks(40);
    glr::dyn_ledger_pass_end(pass);
    glr::dyn_ledger_add_swap(30);  // the swap inside the present
    clock.advance_ticks(20);
    glr::dyn_ledger_present_end(present);
    gl_renderer_host_ledger(&b);
    EXPECT_EQ(b.present_ticks - a.present_ticks, 160u - 30u);
    EXPECT_EQ(b.presents - a.presents, 1u);
    EXPECT_EQ(b.pass_ticks - a.pass_ticks, 40u);
    EXPECT_EQ(b.swaps - a.swaps, 1u);
    // A swap longer than the span (a mark from before a clock change) costs 0.
    const glr::LedgerMark m = glr::dyn_ledger_mark();
    // With 1000 swap ticks inside a 5 tick span, a plain unsigned subtraction would wrap to a huge
    // cost. The ticks must stay unchanged while the present itself is still counted.
    glr::dyn_ledger_add_swap(1000);
    clock.advance_ticks(5);
    glr::dyn_ledger_present_end(m);
    gl_renderer_host_ledger(&c);
    EXPECT_EQ(c.present_ticks, b.present_ticks);
    EXPECT_EQ(c.presents, b.presents + 1);
    gl_renderer_set_dynamic_resolution(0);
    // A mark taken while off is still a valid argument to both end calls; neither may add ticks or
    // a present, even though 70 ticks have passed.
    const glr::LedgerMark off = glr::dyn_ledger_mark();
    clock.advance_ticks(70);
    glr::dyn_ledger_present_end(off);
    glr::dyn_ledger_pass_end(off);
    gl_renderer_host_ledger(&a);
    EXPECT_EQ(a.present_ticks, c.present_ticks);
    EXPECT_EQ(a.pass_ticks, c.pass_ticks);
    EXPECT_EQ(a.presents, c.presents);
    clock.uninstall();
}

// Inserting, resizing or reordering a field moves one of these offsets or sizes. Code that reads
// the structures by fixed layout would then have to change together with them.
TEST(GlDynresTables, statistics_keep_their_layout) {
    EXPECT_EQ(offsetof(GlDynresStats, steps), 16u);
    EXPECT_EQ(offsetof(GlDynresStats, refused), 32u);
    EXPECT_EQ(offsetof(GlDynresStats, last_from), 40u);
    EXPECT_EQ(offsetof(GlDynresStats, last_ms), 48u);
    EXPECT_EQ(offsetof(GlDynresStats, rects), 88u);
    EXPECT_EQ(offsetof(GlDynresStats, hr_reallocs), 96u);
    EXPECT_EQ(sizeof(GlDynresStats), 112u);
    EXPECT_EQ(sizeof(GlHostLedger), 48u);
}

// ---- in scene children --------------------------------------------------------

// Failures found in the child, one line each.
struct Notes {
    // The text goes back to the parent as the probe's bytes, where an empty string means that no
    // check failed. The child notes a failure and usually carries on, so one run can report
    // several.
    std::ostringstream os;
    void fail(const std::string& s) { os << s << "\n"; }
    void bytes(std::vector<uint8_t>& out) {
        const std::string s = os.str();
        out.assign(s.begin(), s.end());
    }
};

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

void show_320x240() {
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x05000000u);  // origin (0, 0)
    gpu_write_gp1(0x08000001u);  // 320 wide, 240 lines
    // The horizontal range is in video clocks, 8 to a pixel at this width: 0x260 to 0x260 + 2560
    // gives 2560 / 8 = 320 pixels. The end goes in the bits from 12 up.
    gpu_write_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u);
    // The vertical range is in scanlines, from 16 to 256, which gives 240 lines; its end goes in
    // the bits from 10 up.
    gpu_write_gp1(0x07000000u | (16u + 240u) << 10 | 16u);
}

// The scene plus a shaded triangle outside the display, then a drawing area
// inside the display (so one rectangle is carried).
void draw_two_places() {
    // The quad and line at (600, 300) to (700, 380) lie clear of the 320 by 240 display, so a step
    // must treat them as not carried. The drawing area set last has inclusive corners and matches
    // the display exactly, which is why the tests expect one rectangle and not two.
    gpu_scenes::draw_gouraud_blend_lines_and_rects();
    gp0::Stream()
        .shaded_quad({{gpu_scenes::rgb24(250, 10, 10), {600, 300}},
                      {gpu_scenes::rgb24(10, 250, 10), {700, 300}},
                      {gpu_scenes::rgb24(10, 10, 250), {600, 380}},
                      {gpu_scenes::rgb24(250, 250, 10), {700, 380}}})
        .line(gpu_scenes::rgb24(255, 255, 255), {600, 300}, {700, 380})
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .send();
}

// The position and size are in 1x VRAM pixels, while px holds w*s by h*s pixels, row after row.
// The coordinates given to at() are scaled ones relative to the rectangle's corner, and they are
// not range checked.
struct Pic {
    int x, y, w, h, s;
    std::vector<uint32_t> px;
    uint32_t at(int gx, int gy) const { return px[size_t(gy) * size_t(w * s) + size_t(gx)]; }
};

Pic read_pic(int x, int y, int w, int h) {
    GlScaleInfo si{};
    gl_renderer_scale_info(&si);
    Pic p{x, y, w, h, si.effective, {}};
    // The buffer must be sized for the scale in effect now: 320 by 240 at 4x needs 1280 * 960 =
    // 1228800 pixels.
    p.px.resize(size_t(w * p.s) * size_t(h * p.s));
    int32_t ow = 0, oh = 0;
    // A failed read leaves px empty, which compare_step reports as an error before it indexes
    // anything.
    if (gl_renderer_read_display_hires(x, y, w, h, p.px.data(), int32_t(p.px.size()), &ow, &oh) <= 0) p.px.clear();
    return p;
}

int64_t vram_diff() {
    uint32_t n = 0;
    GlDiffRect r{};
    GlDiffSample s[8];
    int32_t v[8];
    // A failed comparison gives -1, so callers that test for a nonzero result treat it as a
    // failure and not as zero differences.
    return gl_renderer_vram_diff(&n, &r, s, v) > 0 ? int64_t(n) : -1;
}

// After a step from `a` to `b`: the carried rectangle is a nearest rescale of
// `a` (carried) or its 1x copy replicated (not carried).
std::string compare_step(const Pic& a, const Pic& b, bool carried) {
    // This has to come first, because at() would index an empty vector.
    if (a.px.empty() || b.px.empty()) return "a picture could not be read";
    const int O = a.s, N = b.s;
    for (int gy = 0; gy < b.h * N; ++gy)
        for (int gx = 0; gx < b.w * N; ++gx) {
            int sx, sy;
            if (carried) {
                // The whole 1x pixel and the position inside it are mapped separately, rounding
                // down. From 4x to 2x, gx = 5 is pixel 2, offset 1, and reads 2*4 + 1*4/2 = 10;
                // from 2x to 4x, gx = 7 reads 1*2 + 3*2/4 = 3.
                sx = (gx / N) * O + ((gx % N) * O) / N;
                sy = (gy / N) * O + ((gy % N) * O) / N;
            } else {
                // All samples of a 1x pixel take its first sample in the old picture. From 4x to
                // 2x, gx = 4 and gx = 5 both read column 8, so detail inside the pixel is lost.
                sx = (gx / N) * O;
                sy = (gy / N) * O;
            }
            // The first mismatch ends the comparison, in row order, so a failure is one line of
            // text instead of thousands.
            if (b.at(gx, gy) != a.at(sx, sy)) {
                std::ostringstream os;
                os << O << "x to " << N << "x: pixel (" << gx << ", " << gy << ") of (" << b.x << ", " << b.y
                   << ") is 0x" << std::hex << b.at(gx, gy) << ", want 0x" << a.at(sx, sy);
                return os.str();
            }
        }
    return "";
}

class GlDynres : public GlFixture {};

TEST_F(GlDynres, steps_keep_vram_exact_and_the_picture_at_the_new_scale) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        show_320x240();
        draw_two_places();
        if (gl_renderer_set_dynamic_resolution(1) != 4) n.fail("switching on did not prepare ceiling 4");
        if (gl_renderer_dynamic_resolution_ceiling() != 4) n.fail("the ceiling is not 4");
        gl_renderer_sync_cpu();
        int from = 4;
        // Starting from 4x, this goes down, back up, down to 1x and up again, so both directions
        // are covered and a step is also taken from a surface without extra detail.
        for (int to : {2, 4, 1, 2}) {
            // Both pictures must be read before the step, which replaces their source. The far
            // rectangle holds the 100 by 80 shape with a margin of 4 pixels.
            const Pic disp = read_pic(0, 0, 320, 240), far = read_pic(600, 300, 104, 84);
            if (gl_renderer_step_internal_scale_now(to) != 1) n.fail("the step to " + std::to_string(to) + " failed");
            GlDynresStats st{};
            gl_renderer_dynres_stats(&st);
            // One rectangle is expected because the display and the drawing area coincide. The
            // previous and new levels are checked as well as the current one, so a step that was
            // skipped shows up.
            if (st.level != to || st.last_from != from || st.last_to != to || st.rects != 1)
                n.fail("statistics after the step to " + std::to_string(to) + ": level " + std::to_string(st.level) +
                       ", rects " + std::to_string(st.rects));
            if (const int64_t d = vram_diff(); d != 0) n.fail("VRAM differs in " + std::to_string(d) + " pixels");
            const std::string a = compare_step(disp, read_pic(0, 0, 320, 240), true);
            const std::string b = compare_step(far, read_pic(600, 300, 104, 84), false);
            if (!a.empty()) n.fail("display: " + a);
            if (!b.empty()) n.fail("outside: " + b);
            from = to;
        }
        // The same scale again changes nothing.
        GlDynresStats before{}, after{};
        gl_renderer_dynres_stats(&before);
        // Asking for the current scale is a success, not a refusal, but it must not add to the
        // step count.
        if (gl_renderer_step_internal_scale_now(2) != 1) n.fail("a step to the current scale failed");
        gl_renderer_dynres_stats(&after);
        if (after.steps != before.steps) n.fail("a step to the current scale counted");
        // The loop made four real steps, and each one took a new surface; the repeated 2x step
        // adds nothing to either count.
        if (before.steps != 4 || before.hr_reallocs != 4) n.fail("four steps, four surfaces were not counted");
        // Nothing displayed and an empty drawing area: only the 1x copy.
        gpu_write_gp1(0x03000001u);
        // The top left corner lies beyond the bottom right one, so the area holds no pixels and
        // gives the step nothing to carry.
        gp0::Stream().draw_area_top_left(10, 10).draw_area_bottom_right(5, 5).send();
        const Pic all = read_pic(0, 0, 320, 240);
        // Going from 2x to 3x is not a whole ratio. With nothing carried, columns 3, 4 and 5 of
        // the new picture must all equal column 2 of the old one.
        if (gl_renderer_step_internal_scale_now(3) != 1) n.fail("the step to 3 failed");
        gl_renderer_dynres_stats(&after);
        if (after.rects != 0) n.fail("a rectangle was carried with nothing displayed or drawn");
        const std::string c = compare_step(all, read_pic(0, 0, 320, 240), false);
        if (!c.empty()) n.fail("no display: " + c);
        if (const int64_t d = vram_diff(); d != 0) n.fail("VRAM differs after the 3x step");
        n.bytes(out);
    };
    // No scene function is passed because the probe does its own drawing, between switching states
    // that a separate scene could not interleave.
    const SceneResult r = gl(nullptr, 4, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(as_text(r.probe), "") << r.log;
    EXPECT_EQ(r.vram_diff, 0);
}

// Mask bits survive a step: the stencils are rebuilt from the surface before
// the next mask-checked draw, so a masked draw after 4x -> 2x gives the VRAM
// and picture of the same drawing at 2x from the start. With
// PSX_DYNRES_TIMING each step prints its phases.
TEST_F(GlDynres, masked_drawing_after_a_step_matches_a_surface_made_at_that_scale) {
    // This leaves a red block from (20, 20) to (119, 99) with its mask bit set. Mask setting is
    // turned off again so that it does not leak into later drawing.
    const auto before = [] {
        draw_two_places();
        gp0::Stream()
            .full_draw_area()
            .mask_bits(true, false)
            .flat_rect(gpu_scenes::rgb24(200, 0, 0), {20, 20}, 100, 80)
            .mask_bits(false, false)
            .send();
    };
    // The green rectangle covers the whole red block with mask checking on, so the block survives
    // only if the mask information is still right after the step.
    const auto after = [] {
        gp0::Stream()
            .mask_bits(false, true)
            .flat_rect(gpu_scenes::rgb24(0, 200, 0), {0, 0}, 200, 150)
            .mask_bits(false, false)
            .send();
    };
    SceneRun run;
    run.hires_w = gpu_scenes::kW;
    run.hires_h = gpu_scenes::kH;
    // The reference draws both halves at 2x without any step. The same run settings are reused
    // below, with the environment and probe added only after this call so that they do not affect
    // it.
    const SceneResult want = gl(
        [&] {
            before();
            after();
        },
        2, run);
    run.env = {{"PSX_DYNRES_TIMING", "1"}};
    run.probe = [&](std::vector<uint8_t>& out) {
        Notes n;
        before();
        gl_renderer_set_dynamic_resolution(1);
        // The step sits between the masked and the checked drawing; placed anywhere else, the
        // rebuilt stencils would not be put to use.
        if (gl_renderer_step_internal_scale_now(2) != 1) n.fail("the step to 2x failed");
        after();
        n.bytes(out);
    };
    const SceneResult got = gl(nullptr, 4, run);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(as_text(got.probe), "");
    EXPECT_NE(got.log.find("karvo: dynamic resolution 4x -> 2x in "), std::string::npos) << got.log;
    EXPECT_NE(got.log.find(" (drain "), std::string::npos);
    EXPECT_EQ(got.vram_diff, 0);
    // Rows are 1024 pixels wide, so this is pixel (50, 50), inside both rectangles. Red 200
    // becomes 200 >> 3 = 25 = 0x19 in 15-bit colour, and the mask bit adds 0x8000.
    EXPECT_EQ(got.vram[50 * 1024 + 50], 0x8019u) << "the masked pixel was drawn over";
    const VramDiff d = compare(want.vram, got.vram, Rect{0, 0, 320, 240});
    EXPECT_EQ(d.pixels, 0) << d;
    // The sizes must match before the loop, which indexes both pictures by the length of the
    // reference.
    ASSERT_EQ(got.hires.size(), want.hires.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.hires.size(); ++i) differ += got.hires[i] != want.hires[i];
    EXPECT_EQ(differ, 0u);
}

// ---- allocation failures -------------------------------------------------------

PFNGLRENDERBUFFERSTORAGEPROC g_real_storage = nullptr;
PFNGLGETERRORPROC g_real_error = nullptr;
// At 0 the wrapper lets ordinary allocations through, so a test can create its context normally
// and arm the failure later.
int g_fail_width = 0;  // renderbuffers of this width fail
GLenum g_fake_error = GL_NO_ERROR;

void APIENTRY failing_storage(GLenum target, GLenum format, GLsizei w, GLsizei h) {
    // The real call is skipped and an error is left pending, which is how a driver reports that
    // storage could not be had. The caller learns of it through failing_error.
    if (w == g_fail_width) {
        g_fake_error = GL_OUT_OF_MEMORY;
        return;
    }
    g_real_storage(target, format, w, h);
}
GLenum APIENTRY failing_error() {
    const GLenum e = g_fake_error;
    // The invented error is handed out once and then cleared, like a real GL error flag. A real
    // error is not lost, since the driver is not asked until the next call.
    g_fake_error = GL_NO_ERROR;
    return e != GL_NO_ERROR ? e : g_real_error();
}
// Both entry points have to be replaced together: the storage wrapper only records its failure,
// and without the error wrapper nobody would see it. Other names pass through unchanged.
void* failing_loader(const char* name) {
    void* p = SDL_GL_GetProcAddress(name);
    if (std::strcmp(name, "glRenderbufferStorage") == 0) {
        g_real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(p);
        return reinterpret_cast<void*>(failing_storage);
    }
    if (std::strcmp(name, "glGetError") == 0) {
        g_real_error = reinterpret_cast<PFNGLGETERRORPROC>(p);
        return reinterpret_cast<void*>(failing_error);
    }
    return p;
}

// A new context with dynamic resolution switched on before it, through the
// failing loader; its lines go to the child's output.
bool restart_with_failing_loader() {
    // The window is fetched before the shutdown, while its context is still current; afterwards
    // SDL may have no current window to return.
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    gl_renderer_shutdown();
    // The loader and the switch must both be set before the new context is initialised, because
    // function pointers are looked up then and the ceiling is prepared then.
    glr::set_proc_loader(failing_loader);
    gl_renderer_set_dynamic_resolution(1);
    return w && gl_renderer_init_context(w) == 1;
}

void fill_and_scene() {
    // Clearing the display area first means that both runs compare freshly drawn 2x pixels there,
    // not ones rescaled from 4x.
    gp0::Stream().full_draw_area().fill(0, 0, 0, 320, 240).send();
    gpu_scenes::draw_gouraud_blend_lines_and_rects();
}

TEST_F(GlDynres, failed_allocations_keep_a_larger_surface_or_refuse_going_up) {
    SceneRun fresh;
    fresh.hires_w = gpu_scenes::kW;
    fresh.hires_h = gpu_scenes::kH;
    const SceneResult want = gl(
        [] {
            draw_two_places();
            fill_and_scene();
        },
        2, fresh);  // the same drawing at 2x from the start

    SceneRun run;
    run.hires_w = gpu_scenes::kW;
    run.hires_h = gpu_scenes::kH;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        if (!restart_with_failing_loader()) {
            n.fail("no context through the failing loader");
            n.bytes(out);
            return;
        }
        if (gl_renderer_dynamic_resolution_ceiling() != 4) n.fail("initialisation did not prepare ceiling 4");
        show_320x240();
        draw_two_places();
        gl_renderer_sync_cpu();
        // VRAM is 1024 pixels wide, so a 2x surface is 2048 wide. It is armed after the restart so
        // that the initial 4x surface, 4096 wide, is unaffected.
        g_fail_width = 2048;  // the 2x surface cannot be had
        if (gl_renderer_step_internal_scale_now(2) != 1) n.fail("going down did not keep the 4x surface");
        GlScaleInfo si{};
        gl_renderer_scale_info(&si);
        // The surface keeps its 4x width while the drawing scale and the effective scale both drop
        // to 2, so surface size and scale must not be derived from each other.
        if (si.surface_w != 4096 || si.hr_scale != 2 || si.effective != 2)
            n.fail("after going down: surface " + std::to_string(si.surface_w) + " wide, scale " +
                   std::to_string(si.hr_scale));
        if (vram_diff() != 0) n.fail("VRAM differs after going down into the larger surface");
        fill_and_scene();  // drawn at 2x in the lower-left part; the final read shows it
        n.bytes(out);
    };
    const SceneResult got = gl(nullptr, 4, run);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(as_text(got.probe), "") << got.log;
    EXPECT_NE(got.log.find("karvo: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, ceiling 4x)"),
              std::string::npos)
        << got.log;
    EXPECT_EQ(got.scale, 2);
    EXPECT_EQ(got.vram_diff, 0);
    ASSERT_EQ(got.hires.size(), want.hires.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.hires.size(); ++i) differ += got.hires[i] != want.hires[i];
    // Equal pictures show that drawing and reading use the 2x scale and not the size of the
    // surface underneath.
    EXPECT_EQ(differ, 0u) << "the 2x picture in the 4x surface differs from a 2x surface's";
    const VramDiff d = compare(want.vram, got.vram, Rect{0, 0, 320, 240});
    EXPECT_EQ(d.pixels, 0) << d;

    SceneRun up;
    up.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        if (!restart_with_failing_loader()) {
            n.fail("no context through the failing loader");
            n.bytes(out);
            return;
        }
        show_320x240();
        draw_two_places();
        gl_renderer_sync_cpu();
        if (gl_renderer_step_internal_scale_now(1) != 1) n.fail("the step to 1x failed");
        g_fail_width = 4096;
        // Unlike going down, going up has no larger surface to fall back on, so the step must
        // answer 0 and leave the 1x surface in use.
        if (gl_renderer_step_internal_scale_now(4) != 0) n.fail("going up to an impossible surface succeeded");
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        // The single counted step is the earlier one to 1x; a refusal has its own counter and does
        // not count as a step.
        if (st.level != 1 || st.refused != 1 || st.steps != 1)
            n.fail("after the refusal: level " + std::to_string(st.level) + ", refused " + std::to_string(st.refused));
        g_fail_width = 0;
        if (vram_diff() != 0) n.fail("VRAM differs after the refusal");
        // A refusal is not remembered: the same step must succeed as soon as the allocation does.
        if (gl_renderer_step_internal_scale_now(4) != 1) n.fail("going up failed once the surface can be had");
        n.bytes(out);
    };
    const SceneResult r = gl(nullptr, 4, up);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(as_text(r.probe), "") << r.log;
    EXPECT_NE(r.log.find("karvo: dynamic resolution 1x -> 4x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.vram_diff, 0);
}

// ---- requests at a ceiling -------------------------------------------------------

TEST_F(GlDynres, requests_clamp_to_the_ceiling_and_switching_off_steps_back) {
    struct Case {
        int scale, start;
        // At scale 4 starting from 2, a request for 8 is cut to 4, 0 is raised to 1, 2 is the
        // current scale and leaves nothing pending, and 4 stays 4. In the second case -5 is
        // likewise raised to 1.
        std::vector<std::pair<int, int>> requests;  // request, pending after it
        int off_pending;
    } cases[] = {
        {4, 2, {{8, 4}, {0, 1}, {2, 0}, {4, 4}}, 4},  // the current scale clears what was pending
        {3, 3, {{1, 1}, {3, 0}, {-5, 1}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + "x");
        SceneRun run;
        run.probe = [c](std::vector<uint8_t>& out) {
            Notes n;
            if (gl_renderer_dynamic_resolution_ceiling() != 0) n.fail("a ceiling before switching on");
            if (gl_renderer_set_dynamic_resolution(1) != c.scale) n.fail("switching on did not give the scale");
            // In the second case the start equals the scale already in use, so this step succeeds
            // without changing anything.
            if (gl_renderer_step_internal_scale_now(c.start) != 1) n.fail("the first step failed");
            for (const auto& [req, pending] : c.requests) {
                // A clamped request still answers 1. The level is not stepped between requests, so
                // each one replaces what the last left pending.
                if (gl_renderer_request_internal_scale(req) != 1) n.fail("request refused");
                GlDynresStats st{};
                gl_renderer_dynres_stats(&st);
                if (st.pending != pending)
                    n.fail("request " + std::to_string(req) + " left " + std::to_string(st.pending) + " pending");
            }
            // Dropping to 1x first gives switching off something to undo, so the way back to the
            // full scale shows up as a pending step.
            gl_renderer_step_internal_scale_now(1);
            if (gl_renderer_set_dynamic_resolution(0) != c.scale) n.fail("switching off did not answer the ceiling");
            GlDynresStats st{};
            gl_renderer_dynres_stats(&st);
            // The ceiling reads 0 at once, yet the step back to the original scale stays pending,
            // so being switched off does not mean that the level has already returned.
            if (st.pending != c.off_pending || st.ceiling != 0)
                n.fail("off: pending " + std::to_string(st.pending) + ", ceiling " + std::to_string(st.ceiling));
            if (gl_renderer_dynamic_resolution_ceiling() != 0) n.fail("a ceiling while off");
            n.bytes(out);
        };
        const SceneResult r = gl(nullptr, c.scale, run);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(as_text(r.probe), "") << r.log;
    }
}

// On the render thread a step carries the display it was recorded with: by
// the time it runs, the GPU core may show something else.
TEST_F(GlDynres, a_render_thread_step_carries_the_display_it_was_recorded_with) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        show_320x240();
        draw_two_places();
        if (gl_renderer_set_dynamic_resolution(1) != 4) n.fail("switching on did not prepare ceiling 4");
        if (!gl_renderer_render_thread_start(1)) {
            n.fail("the render thread did not start");
            n.bytes(out);
            return;
        }
        // An empty drawing area: only the display can be carried.
        gp0::Stream().draw_area_top_left(10, 10).draw_area_bottom_right(5, 5).send();
        // The first two cases make the live switch and the recorded flag disagree. A step that
        // looked at the live state would carry 1 rectangle instead of 0, then 0 instead of 1. The
        // levels go 4, 2, 3, 1, so no case is a step to the current scale.
        struct Case {
            const char* what;
            uint32_t live;         // GP1 display switch when the step runs
            int32_t recorded_off;  // the step's own display flag
            int to;
            int rects;
        } cases[] = {
            {"recorded off, shown on", 0x03000000u, 1, 2, 0},
            {"recorded on, shown off", 0x03000001u, 0, 3, 1},
            {"recorded on, shown on", 0x03000000u, 0, 1, 1},
        };
        for (const Case& c : cases) {
            gpu_write_gp1(c.live);
            if (!rtr_scale_step(c.to, c.recorded_off, 0, 0, 320, 240)) n.fail(std::string(c.what) + ": not recorded");
            // The step runs on the other thread, so the queue must be drained before its
            // statistics are read and before the next case changes the display switch.
            rt_drain();
            GlDynresStats st{};
            gl_renderer_dynres_stats(&st);
            if (st.level != c.to || st.last_to != c.to || int(st.rects) != c.rects)
                n.fail(std::string(c.what) + ": level " + std::to_string(st.level) + ", rects " +
                       std::to_string(st.rects) + ", want " + std::to_string(c.to) + " and " +
                       std::to_string(c.rects));
        }
        gl_renderer_render_thread_stop();
        n.bytes(out);
    };
    const SceneResult r = gl(nullptr, 4, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(as_text(r.probe), "") << r.log;
}

}  // namespace
}  // namespace karvo_gl
