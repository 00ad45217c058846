// The render thread's executor and control: records replayed through a
// recording stand-in of the direct table (every opcode decoded back into its
// slot call, presents dropped when behind but never two in a row), and on
// OpenGL under Xvfb scenes drawn with the render thread on against the same
// scenes drawn directly: identical VRAM, the 24-bit display taken back once,
// an oversize upload falling back with its pixels, a stop under load that
// runs every record, and frame costs with and without GPU timer queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_fixture.h"
#include "gl/gl_rt_mock.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_exec.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"

namespace {

// ---- the executor over a recording stand-in of the direct table -------------

struct Call {
    // The slot label as written in the expected lists. For calls into the direct table NOTE makes
    // it from the token, so a typo shows up as a mismatch and not as a build error.
    std::string slot;
    // Widened to int64_t so that signed coordinates, 16-bit colours and 32-bit words compare by
    // value in one list: 0xFFF0 stays 65520 and -3 stays -3.
    std::vector<int64_t> args;
};
// Appended to on the render thread without a lock. The tests read it after finish() has stopped
// that thread, and SetUp clears it before the next one starts.
std::vector<Call> g_calls;
// Atomic because the test thread writes it while the render thread polls it in the semi slot. It
// has to be back at 1 before rt_stop, since a thread parked in that slot can't run the rest of its
// records.
std::atomic<int> g_gate{1};  // 0: the first state record waits

void note(const char* slot, std::initializer_list<int64_t> a) {
    g_calls.push_back({slot, a});
}

// The braces form an initializer_list of int64_t, which accepts integers but rejects floats as a
// narrowing conversion. That is why the float slots cast their arguments explicitly.
#define NOTE(slot, ...) note(#slot, {__VA_ARGS__})
// The entries are positional, so they have to follow the member order of GpuBackend. A member
// added in the middle of that struct shifts every later lambda here.
const GpuBackend kRecorder = {
    "recorder",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](int e, int m) {
        while (!g_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Recorded after the gate opens, so while g_gate is 0 the log has no trace of the call
        // that is waiting.
        NOTE(semi, e, m);
    },
    [](int s, int c) { NOTE(mask, s, c); },
    [](uint32_t w) { NOTE(twin, w); },
    [](int r, int g, int b, int raw) { NOTE(mod, r, g, b, raw); },
    [](int v, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
        NOTE(precise, v, a, b, c, d, e, f);
    },
    [](int v, float a, float b, float c) { NOTE(persp, v, int64_t(a * 4), int64_t(b * 4), int64_t(c * 4)); },
    [](int x, int y, int w, int h, uint16_t c) { NOTE(fill, x, y, w, h, c); },
    [](int a, int b, int c, int d, int e, int f) { NOTE(copy, a, b, c, d, e, f); },
    [](int a, int b, int c, int d, int e, int f, uint16_t col) { NOTE(flat_tri, a, b, c, d, e, f, col); },
    [](int a, int b, uint16_t c0, int c, int d, uint16_t c1, int e, int f, uint16_t c2) {
        NOTE(gouraud, a, b, c0, c, d, c1, e, f, c2);
    },
    [](int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, uint16_t cx,
       uint16_t cy, uint16_t tp) { NOTE(tex_tri, a, b, c, d, e, f, g, h, i, j, k, l, cx, cy, tp); },
    [](int a, int b, int c, int d, uint32_t c0, int e, int f, int g, int h, uint32_t c1, int i, int j, int k,
       int l, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp,
       int raw) { NOTE(shaded_tex_tri, a, b, c, d, c0, e, f, g, h, c1, i, j, k, l, c2, cx, cy, tp, raw); },
    [](int x, int y, int w, int h, uint16_t c) { NOTE(flat_rect, x, y, w, h, c); },
    [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
        NOTE(tex_rect, x, y, w, h, u, v, cx, cy, tp);
    },
    [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t tp) {
        NOTE(tex_rect_scaled, x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    },
    [](int a, int b, int c, int d, uint16_t col) { NOTE(line, a, b, c, d, col); },
    [](int a, int b, uint16_t c0, int c, int d, uint16_t c1) { NOTE(shaded_line, a, b, c0, c, d, c1); },
    nullptr,
    nullptr,
    [](int x, int y, uint16_t p) { NOTE(poke, x, y, p); },
    nullptr,
    [](int x, int y, int w, int h, const uint16_t* px) {
        // Logs just the first and last pixel, enough to show that the payload arrived whole: the 3
        // x 2 upload gives px[0] = 0x0101 and px[5] = 0x0606. A null pointer gives -1 for both,
        // and an empty rectangle never forms the index w * h - 1.
        NOTE(upload, x, y, w, h, px ? px[0] : -1, px && w > 0 && h > 0 ? px[w * h - 1] : -1);
    },
    nullptr,
    [](int l, int t, int r, int b) { NOTE(area, l, t, r, b); },
    nullptr,
    [](int x, int y) { NOTE(offset, x, y); },
    [](int w, int o) { NOTE(wide_cfg, w, o); },
    [](int e, int s, int l, int r) { NOTE(wide_view, e, s, l, r); },
    [](int k) { NOTE(wide_target, k); },
    [] { NOTE(wide_off); },
    [](int k, int y, int h, uint16_t c) { NOTE(wide_clear, k, y, h, c); },
    [](int k, int y, int h, uint16_t c, int f) { NOTE(wide_margins, k, y, h, c, f); },
    nullptr,
    nullptr,
    [](int v, float a, float b, float c) { NOTE(depth, v, int64_t(a), int64_t(b), int64_t(c)); },
    nullptr,
    nullptr,
};
#undef NOTE

// One row per present that was really shown. The first value tells the callbacks apart, 31 for
// present_vram and 32 for present_wide, and the callback's own arguments follow it, so index 1 is
// x or the key.
std::vector<std::vector<int32_t>> g_presents;
int g_refuse = 0;  // a render pass refuses fills and uploads

// Builds the callbacks the executor uses besides the direct table. The struct is value-initialised
// first, so a callback that isn't assigned below is null.
RtExecEnv recorder_env() {
    RtExecEnv e{};
    e.direct = &kRecorder;
    // Returning 1 means the write is refused. The refusal is logged under the kind with x alone,
    // so a refused fill is {"fill", {7}}, while one that reaches kRecorder carries five arguments.
    e.pass_refuse_write = [](const char* kind, int x, int, int, int) {
        if (!g_refuse) return 0;
        note(kind, {x});
        return 1;
    };
    e.present_vram = [](int x, int y, int w, int h, int aa, int force) {
        // The exposure is read from inside the callback because it is valid only while the present
        // runs. Slot 1 is the one the overlay test fills, and a missing image is logged as -1.
        const RtOverlayExposure* ov = rth_overlay_exposure();
        g_presents.push_back({31, x, y, w, h, aa, force, ov->active, ov->widths[1], ov->heights[1],
                              ov->pixels[1] ? int32_t(ov->pixels[1][0]) : -1});
    };
    e.present_wide = [](int key, int y, int rows, int aa) {
        g_presents.push_back({32, key, y, rows, aa});
        return 1;
    };
    e.hd_note = [](int code, int x, int y, int w, int h, int sx, int sy) {
        note("hd", {code, x, y, w, h, sx, sy});
    };
    // Writes a single cell, so it suits the 1 x 1 peek of the test. The value 0x1234 proves that
    // the result travelled back into the caller's buffer.
    e.fbo_peek = [](int x, int y, int w, int h, uint16_t* out) {
        note("peek", {x, y, w, h});
        out[0] = 0x1234;
        return 1;
    };
    // Samples a different element of each vertex: a[0] is x, b[3] is u and c[7] is b, as the
    // values set in the test show. Swapped vertices or shifted fields would therefore change the
    // logged numbers.
    e.projected_triangle = [](const double a[8], const double b[8], const double c[8], int tp, int cx, int cy,
                              int raw, int semi, int persp) {
        note("projected", {int64_t(a[0]), int64_t(b[3]), int64_t(c[7]), tp, cx, cy, raw, semi, persp});
        return 1;
    };
    e.wide_triangle_recovery = [](int f) { note("recovery", {f}); };
    e.interp_suspended = [](int on) { note("suspended", {on}); };
    e.scale_step = [](int scale, const int32_t d[5]) {
        note("scale", {scale, d[0], d[1], d[2], d[3], d[4]});
    };
    // Reports no GPU timer, so frames measured in these tests have CPU time alone.
    e.gpu_timer = [] { return 0; };
    return e;
}

// Runs the records `produce` makes through the executor on a real ring and
// render thread (the mock context), then stops.
class RtExec : public ::testing::Test {
protected:
    // The globals are reset and the executor is configured before rt_start, because from then on
    // the render thread may use both.
    void SetUp() override {
        g_calls.clear();
        g_presents.clear();
        g_refuse = 0;
        g_gate.store(1);
        rthf_reset_for_tests();
        const RtExecEnv env = recorder_env();
        rth_exec_configure(&env);
        RenderThreadConfig c{};
        c.ring_bytes = 4 * rtmock::kMiB;
        // Leaves room for the three frames that the present test finishes while the render thread
        // is parked at the gate.
        c.max_frames_in_flight = 8;
        c.exec = gl_rth_exec;
        // As the renderer's context callback: giving the context up mid-frame taints it.
        c.ctx = [](void*, int on) {
            if (!on && rt_on_render_thread()) rthf_taint_open();
        };
        ASSERT_TRUE(rt_start(&c));
    }
    // Also covers a test that left early through an ASSERT: the gate is opened first so that a
    // parked render thread can finish, and the thread is stopped before its executor configuration
    // is taken away. After finish() the thread is already down, hence the rt_running check.
    void TearDown() override {
        g_gate.store(1);
        if (rt_running()) rt_stop();
        rth_exec_configure(nullptr);
        gl_renderer_render_thread_measure(0);
        rthf_reset_for_tests();
    }
    // Stopping runs the records still queued and ends the thread, so the logs are complete and no
    // longer written when this returns. A test calls it before looking at g_calls or g_presents.
    static void finish() {
        g_gate.store(1);
        rt_stop();
    }
};

// Records one of each command with distinct arguments, so that a swapped, dropped or truncated
// field shows, then compares the log with the list below in order.
TEST_F(RtExec, each_record_calls_its_direct_slot_with_the_recorded_arguments) {
    ASSERT_TRUE(rtr_semi_transparency(1, 2));
    rtr_mask_bits(1, 0);
    // The mask keeps the low 20 bits, so the slot receives 0xABCDE.
    rtr_texture_window(0xE20ABCDEu & 0xFFFFF);
    rtr_color_modulation(10, 20, 30, 1);
    rtr_precise_triangle(1, 65536, -65536, 3, 4, 5, 6);
    rtr_perspective_triangle(1, 0.5f, 1.25f, 2.0f);
    rtr_fill(1, 2, 3, 4, 0x7FFF);
    rtr_copy(1, 2, 3, 4, 5, 6);
    // The leading 0 is the flags argument of the recording call, the place where RT_FLAG_WIDE goes
    // further down. The direct slot has no such parameter, so the expected list starts at -1.
    rtr_flat_triangle(0, -1, 2, 3, 4, 5, 6, 0x1234);
    rtr_gouraud_triangle(0, 1, 2, 0x11, 3, 4, 0x22, 5, 6, 0x33);
    // 0xFFF0 and 0xABCD have their top bit set and would come back negative if a 16-bit field were
    // sign-extended while being decoded.
    rtr_textured_triangle(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0, 0x1FF, 0xABCD);
    rtr_shaded_textured_triangle(0, 1, 2, 3, 4, 0xC0, 5, 6, 7, 8, 0xC1, 9, 10, 11, 12, 0xC2, 0x10, 0x20, 0x30,
                                 1);
    rtr_flat_rect(0, 1, 2, 3, 4, 0x5555);
    rtr_textured_rect(0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
    rtr_textured_rect_scaled(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    rtr_line(0, 1, 2, 3, 4, 0x8001);
    rtr_shaded_line(0, 1, 2, 0x1, 3, 4, 0x2);
    // Both coordinates lie outside the 1024 x 512 VRAM on purpose: the record has to carry them
    // unchanged, neither wrapped nor clamped.
    rtr_vram_write(1100, -3, 0xBEEF);
    const std::vector<uint16_t> px = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606};
    rtr_vram_upload(8, 9, 3, 2, px.data());
    // An empty upload without pixels still has to reach the slot, with a null pointer.
    rtr_vram_upload(8, 9, 0, 5, nullptr);
    rtr_draw_area(1, 2, 3, 4);
    rtr_draw_offset(-5, 6);
    rtr_wide_configure(427, 53);
    rtr_wide_view(1, 2, 3, 4);
    rtr_wide_target(0x140);
    rtr_wide_target_off();
    rtr_wide_clear(1, 2, 3, 0x44);
    rtr_wide_clear_margins(1, 2, 3, 0x44, 3);
    rtr_depth_triangle(1, 10.0f, 20.0f, 30.0f);
    // The codes are passed through as they are, including 0 and 7, which fall outside the run of 1
    // to 4.
    for (int code : {1, 2, 3, 4, 0, 7}) rtr_hd_texture_note(code, 1, 2, 3, 4, 5, 6);
    RtProjectedVertex pv[3] = {};
    pv[0].x = -7;
    pv[1].u = 250;
    pv[2].b = 31;
    // The -1 checks that a negative semi-transparency mode survives the record; a cast to an
    // unsigned field would turn it into a large number.
    rtr_projected_triangle(RT_FLAG_WIDE, pv, 0x8A1F, 0x3F0, 0x1FF, 1, -1, 1);
    rtr_wide_triangle_recovery(1);
    rtr_interp_suspended(1);
    rtr_scale_step(3, 0, 8, 16, 320, 240);
    finish();

    const std::vector<Call> want = {
        {"semi", {1, 2}},
        {"mask", {1, 0}},
        {"twin", {0xABCDE}},
        {"mod", {10, 20, 30, 1}},
        {"precise", {1, 65536, -65536, 3, 4, 5, 6}},
        {"persp", {1, 2, 5, 8}},
        {"fill", {1, 2, 3, 4, 0x7FFF}},
        {"copy", {1, 2, 3, 4, 5, 6}},
        {"flat_tri", {-1, 2, 3, 4, 5, 6, 0x1234}},
        {"gouraud", {1, 2, 0x11, 3, 4, 0x22, 5, 6, 0x33}},
        {"tex_tri", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0, 0x1FF, 0xABCD}},
        {"shaded_tex_tri", {1, 2, 3, 4, 0xC0, 5, 6, 7, 8, 0xC1, 9, 10, 11, 12, 0xC2, 0x10, 0x20, 0x30, 1}},
        {"flat_rect", {1, 2, 3, 4, 0x5555}},
        {"tex_rect", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"tex_rect_scaled", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"line", {1, 2, 3, 4, 0x8001}},
        {"shaded_line", {1, 2, 0x1, 3, 4, 0x2}},
        {"poke", {1100, -3, 0xBEEF}},
        {"upload", {8, 9, 3, 2, 0x0101, 0x0606}},
        {"upload", {8, 9, 0, 5, -1, -1}},
        {"area", {1, 2, 3, 4}},
        {"offset", {-5, 6}},
        {"wide_cfg", {427, 53}},
        {"wide_view", {1, 2, 3, 4}},
        {"wide_target", {0x140}},
        {"wide_off", {}},
        {"wide_clear", {1, 2, 3, 0x44}},
        {"wide_margins", {1, 2, 3, 0x44, 3}},
        {"depth", {1, 10, 20, 30}},
        {"hd", {1, 1, 2, 3, 4, 5, 6}},
        {"hd", {2, 1, 2, 3, 4, 5, 6}},
        {"hd", {3, 1, 2, 3, 4, 5, 6}},
        {"hd", {4, 1, 2, 3, 4, 5, 6}},
        {"hd", {0, 1, 2, 3, 4, 5, 6}},
        {"hd", {7, 1, 2, 3, 4, 5, 6}},
        {"projected", {-7, 250, 31, 0x8A1F, 0x3F0, 0x1FF, 1, -1, 1}},
        {"recovery", {1}},
        {"suspended", {1}},
        {"scale", {3, 0, 8, 16, 320, 240}},
    };
    // Checked with ASSERT because the loop indexes both vectors by the expected size.
    ASSERT_EQ(g_calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g_calls[i].slot, want[i].slot) << "call " << i;
        EXPECT_EQ(g_calls[i].args, want[i].args) << "call " << i << " (" << want[i].slot << ")";
    }
}

TEST_F(RtExec, a_refused_fill_or_upload_leaves_vram_alone_and_a_peek_outside_vram_reads_nothing) {
    // Set before anything is recorded, so both the fill and the upload below meet a refusal and
    // neither reaches the direct table.
    g_refuse = 1;
    rtr_fill(7, 0, 1, 1, 0);
    const uint16_t p = 1;
    rtr_vram_upload(9, 0, 1, 1, &p);
    uint16_t cells[2] = {0, 0};
    // 1020 + 8 is 1028, past the 1024 columns, so fbo_peek isn't called and the cell keeps its 0.
    // Peeks are deferred: the cells are written when the render thread runs the records, so they
    // are read after finish().
    rtr_deferred_peek(1020, 0, 8, 1, &cells[0]);  // runs past the right edge
    rtr_deferred_peek(0, 0, 1, 1, &cells[1]);
    finish();
    const std::vector<Call> want = {{"fill", {7}}, {"upload", {9}}, {"peek", {0, 0, 1, 1}}};
    ASSERT_EQ(g_calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g_calls[i].slot, want[i].slot);
        EXPECT_EQ(g_calls[i].args, want[i].args);
    }
    EXPECT_EQ(cells[0], 0) << "a peek past VRAM's edge wrote the buffer";
    EXPECT_EQ(cells[1], 0x1234);
}

TEST_F(RtExec, presents_behind_the_producer_drop_one_and_show_the_next_never_two_in_a_row) {
    // The counter isn't reset by SetUp, so the test compares a difference and not an absolute
    // value.
    uint64_t stale0 = 0;
    rth_present_counts(nullptr, &stale0);
    // Closed before the first record, which must be a semi-transparency record because that slot
    // alone waits on the gate.
    g_gate.store(0);  // the render thread waits at the first record
    rtr_semi_transparency(0, 0);
    // Two presents, then three finished frames, all before the render thread
    // reaches the first present: both are behind when they run.
    const int32_t a[6] = {1, 0, 320, 240, 0, 1}, b[6] = {2, 0, 320, 240, 0, 1};
    // The x values 1, 2 and 3 serve as names for the presents and come back at index 1 of their
    // rows.
    for (const int32_t* args : {a, b}) ASSERT_TRUE(rtr_present(RT_OP_PRESENT_VRAM, 0, nullptr, 0, args, 6));
    // These run while both presents are still queued, which is what puts them behind the producer.
    for (int i = 0; i < 3; ++i) rt_frame_end();
    g_gate.store(1);
    // Caught up: a present now is shown.
    rt_drain();
    const int32_t c[6] = {3, 0, 320, 240, 0, 1};
    ASSERT_TRUE(rtr_present(RT_OP_PRESENT_VRAM, 0, nullptr, 0, c, 6));
    finish();
    uint64_t stale = 0;
    rth_present_counts(nullptr, &stale);
    // Present 1 is behind and dropped. Present 2 is behind too but is shown because the one before
    // it was dropped. Present 3 comes after the drain and is shown, which makes two rows and one
    // stale count.
    ASSERT_EQ(g_presents.size(), 2u);
    EXPECT_EQ(g_presents[0][1], 2) << "the first of two behind presents is dropped, the second shown";
    EXPECT_EQ(g_presents[1][1], 3);
    EXPECT_EQ(stale - stale0, 1u);
}

TEST_F(RtExec, a_present_exposes_its_overlay_images_while_it_runs) {
    std::vector<uint32_t> bar(4 * 3, 0xFF00FF00u);
    // Differs from the rest of the image, so the logged value shows that the pointer leads to the
    // start of the bar.
    bar[0] = 0xFF123456u;
    RtPresentImages im{};
    im.pixels[1] = bar.data();
    im.widths[1] = 4;
    im.heights[1] = 3;
    const int32_t args[6] = {0, 0, 256, 240, 1, 0};
    ASSERT_TRUE(rtr_present(RT_OP_PRESENT_VRAM, 1, &im, 0.5f, args, 6));
    const int32_t wide[4] = {0x140, 2, 200, 0};
    ASSERT_TRUE(rtr_present(RT_OP_PRESENT_WIDE, 0, nullptr, 0, wide, 4));
    finish();
    ASSERT_EQ(g_presents.size(), 2u);
    // After the tag come the six arguments, then active = 1, the 4 x 3 size of image 1 and its
    // first pixel.
    EXPECT_EQ(g_presents[0], (std::vector<int32_t>{31, 0, 0, 256, 240, 1, 0, 1, 4, 3, int32_t(0xFF123456u)}));
    EXPECT_EQ(g_presents[1], (std::vector<int32_t>{32, 0x140, 2, 200, 0}));
    EXPECT_EQ(rth_overlay_exposure()->active, 0) << "the exposure outlived its present";
}

// Three undisturbed frames and one that loses the context midway should give three measured frames
// and one dropped.
TEST_F(RtExec, measured_frames_count_cpu_time_and_taint_drops_a_frame) {
    gl_renderer_render_thread_measure(1);
    for (int f = 0; f < 3; ++f) {
        rtr_mask_bits(0, 0);
        rtr_frame_boundary();
        rt_frame_end();
    }
    // A frame during which the context went to this thread and back.
    rtr_mask_bits(1, 0);
    // Taken between a record and the frame's boundary, so the frame is still open when the render
    // thread gives the context up and the callback from SetUp taints it.
    rt_acquire("test");
    rt_release();
    rtr_frame_boundary();
    rt_frame_end();
    finish();
    // Going by the checks here and in the GPU timing test: measured frames, total time, CPU time,
    // GPU time, frames timed on the GPU, and dropped frames.
    uint64_t c[6];
    gl_renderer_render_thread_costs(c);
    EXPECT_EQ(c[0], 3u) << "measured frames";
    EXPECT_EQ(c[1], c[2]) << "without GPU timing the total is the CPU time";
    EXPECT_EQ(c[3], 0u);
    EXPECT_EQ(c[4], 0u);
    EXPECT_EQ(c[5], 1u) << "the frame that lost its context is dropped";
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1) << "measure returns the previous switch";
    gl_renderer_render_thread_costs(nullptr);  // does nothing
}

// ---- OpenGL: the render thread against direct drawing ------------------------

using gp0::Stream;
using karvo_gl::GlFixture;
using karvo_gl::SceneResult;
using karvo_gl::SceneRun;

// Packs red into the low byte, as GP0 colour words expect: (200, 10, 10) becomes 0x0A0AC8. Nothing
// is masked, so components must stay within 0 to 255; 8 * f in busy_scene reaches 152 in its
// longest run of 20 frames.
uint32_t rgb24(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// A scene of every kind of command the guest path records.
void busy_scene(int frames) {
    for (int f = 0; f < frames; ++f) {
        Stream s;
        s.full_draw_area();
        s.fill(rgb24(8 * f, 40, 90), 0, 0, 320, 240);
        std::vector<uint16_t> tex(16 * 16);
        // Bit 15 keeps every texel non-zero. A texel of 0x0000 is transparent on this GPU and
        // would leave holes in the textured rectangle.
        for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x8000 | ((i * 37 + f) & 0x7FFF));
        s.upload(640, 0, 16, 16, tex);
        // Page column 10 starts at x = 10 * 64 = 640, where the texture was just uploaded, and the
        // 2 in bits 7 and 8 selects 15-bit direct colour, so no palette is needed.
        s.texpage(10u | 2u << 7);
        s.words({0x65000000u, gp0::vertex(20 + f, 30), gp0::texcoord(0, 0, 0), 16u | 16u << 16});
        s.flat_triangle(rgb24(200, 10, 10), {10, 10}, {100 + f, 20}, {40, 120});
        s.shaded_quad({{rgb24(255, 0, 0), {120, 20}},
                       {rgb24(0, 255, 0), {220, 20}},
                       {rgb24(0, 0, 255), {120, 100}},
                       {rgb24(255, 255, 0), {220, 100 + f}}});
        s.line(rgb24(255, 255, 255), {0, 200}, {319, 150 - f});
        s.flat_rect(rgb24(10, 200, 30), {250, 150}, 40, 30);
        s.flat_triangle(rgb24(90, 90, 200), {30, 130}, {150, 140}, {60, 230}, true);
        // Reads back what this frame has just drawn, so a command that ran late or out of order
        // would also change the copied block.
        s.copy(0, 0, 400, 0, 64, 64);
        s.send();
        gl_renderer_render_thread_frame_boundary();
    }
}

// Uses the host's byte order. word() reads the bytes back on the same machine, so no conversion is
// needed.
std::vector<uint8_t> words_of(uint64_t v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Reads the i-th 8-byte value of a probe's output. An index past the end gives 0 and not an
// out-of-bounds read.
uint64_t word(const std::vector<uint8_t>& b, size_t i) {
    uint64_t v = 0;
    if (b.size() >= (i + 1) * 8) std::memcpy(&v, b.data() + i * 8, 8);
    return v;
}

// The acquire reasons of the run, newest first, one per line.
std::string reasons() {
    // Holds the 16 newest events at most; older ones aren't reported. A null reason is written as
    // "?" to keep one line per event.
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(ev[i].reason ? ev[i].reason : "?") + "\n";
    return s;
}

void put_text(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Searches for the text with its newline and then steps past both, so matches don't overlap:
// "a\nb\na\n" holds "a" twice.
size_t count_lines(const std::string& text, const std::string& line) {
    size_t n = 0, at = 0;
    while ((at = text.find(line + "\n", at)) != std::string::npos) {
        ++n;
        at += line.size() + 1;
    }
    return n;
}

using RtOnGl = GlFixture;

TEST_F(RtOnGl, scenes_draw_the_same_vram_with_the_render_thread_on) {
    const SceneResult direct = gl([] { busy_scene(6); });
    ASSERT_TRUE(direct.ok);
    // One frame ahead keeps the producer close to the render thread, while eight exceeds the six
    // frames of the scene and lets a backlog build up.
    for (int ahead : {1, 8}) {
        SceneRun run;
        // Identical VRAM would also result if the render thread had never been used, so the probe
        // reports the record count and the active flag as words 0 and 1.
        run.probe = [](std::vector<uint8_t>& out) {
            RenderThreadStats st{};
            rt_get_stats(&st);
            const std::vector<uint8_t> a = words_of(st.records),
                                       b = words_of(gl_renderer_render_thread_active());
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
        };
        const SceneResult got = gl(
            [ahead] {
                ASSERT_TRUE(gl_renderer_render_thread_start(ahead)) << "the render thread did not start";
                busy_scene(6);
            },
            1, run);
        ASSERT_TRUE(got.ok);
        EXPECT_GT(word(got.probe, 0), 6u * 8u) << "the commands were not recorded (" << ahead << " ahead)";
        EXPECT_EQ(word(got.probe, 1), 1u);
        EXPECT_TRUE(got.vram == direct.vram) << ahead << " frame(s) ahead: VRAM differs from direct drawing";
        EXPECT_EQ(got.vram_diff, 0);
    }
}

TEST_F(RtOnGl, a_24_bit_display_takes_the_context_back_once_until_a_boundary_finds_it_gone) {
    SceneRun run;
    // The whole scenario runs inside the probe, with no scene function, because it has to sample
    // the state at several points along the way and not just at the end.
    run.probe = [](std::vector<uint8_t>& out) {
        ASSERT_TRUE(gl_renderer_render_thread_start(2));
        // Bit 4 of the GP1(08h) display mode word selects 24-bit colour.
        gpu_write_gp1(0x08000010u);  // 24-bit display
        for (int i = 0; i < 3; ++i) {
            Stream().flat_rect(rgb24(200, 0, 0), {10 + i, 10}, 8, 8).send();
            gl_renderer_render_thread_frame_boundary();
        }
        // Sampled before the display mode changes back, while the context should still be with
        // this thread.
        const std::vector<uint8_t> held = words_of(rt_held());
        gpu_write_gp1(0x08000000u);                      // 15-bit again
        Stream().upload(600, 0, 1, 1, {0x1234}).send();  // the 24-bit upload policy ends at an upload
        gl_renderer_render_thread_frame_boundary();
        // The two snapshots enclose a single rectangle, so their difference shows whether that
        // draw was recorded or went directly to OpenGL.
        RenderThreadStats before{}, after{};
        rt_get_stats(&before);
        Stream().flat_rect(rgb24(0, 200, 0), {40, 10}, 8, 8).send();
        rt_get_stats(&after);
        out.insert(out.end(), held.begin(), held.end());
        const std::vector<uint8_t> released = words_of(rt_held()),
                                   recorded = words_of(after.records - before.records);
        out.insert(out.end(), released.begin(), released.end());
        out.insert(out.end(), recorded.begin(), recorded.end());
        put_text(out, reasons());
    };
    const SceneResult r = gl(nullptr, 1, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r.probe, 0), 1u) << "the context was not held through the 24-bit frames";
    EXPECT_EQ(word(r.probe, 1), 0u) << "the boundary after the 24-bit display did not hand the context back";
    EXPECT_GE(word(r.probe, 2), 1u) << "drawing did not record again";
    // Skips the three 8-byte words (held, released, recorded) in front of the text. Three 24-bit
    // frames must leave one "depth24" line, which shows that the context was taken once and kept.
    const std::string text(r.probe.begin() + 24, r.probe.end());
    EXPECT_EQ(count_lines(text, "depth24"), 1u) << text;
}

TEST_F(RtOnGl, an_upload_too_big_for_a_small_ring_falls_back_and_keeps_its_pixels) {
    std::vector<uint16_t> px(1024 * 256);
    // A scattered pattern makes lost, repeated or shifted rows visible. The final mask leaves bit
    // 15 clear.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 2654435761u) >> 17) & 0x7FFF;
    auto draw = [px] { Stream().upload(0, 128, 1024, 256, px).send(); };
    const SceneResult direct = gl(draw);
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        RenderThreadStats st{};
        rt_get_stats(&st);
        const std::vector<uint8_t> w = words_of(st.oversize);
        out.insert(out.end(), w.begin(), w.end());
        put_text(out, reasons());
    };
    const SceneResult got = gl(
        [draw] {
            // The pixels take 2 x 1024 x 256 = 524288 bytes, exactly half of the 1 MiB ring, and
            // the 16 further bytes push the record over that half.
            rth_set_ring_bytes_for_tests(1ull << 20);  // half of it is less than 16 + 2 x 1024 x 256
            // Kept in a variable so that the ring size override is cleared before the ASSERT,
            // which would otherwise return from the lambda with it still in force.
            const int on = gl_renderer_render_thread_start(1);
            rth_set_ring_bytes_for_tests(0);
            ASSERT_TRUE(on);
            draw();
        },
        1, run);
    ASSERT_TRUE(direct.ok && got.ok);
    EXPECT_GE(word(got.probe, 0), 1u) << "the ring did not refuse the record";
    const std::string text(got.probe.begin() + 8, got.probe.end());
    EXPECT_EQ(count_lines(text, "oversize_upload"), 1u) << text;
    EXPECT_TRUE(got.vram == direct.vram) << "the upload's pixels did not reach VRAM";
}

// Draws inside the area that busy_scene fills at the start of each frame. Were it to run before
// the last queued frame, that fill would erase it and the VRAM comparison would fail.
void extra_draw() {
    Stream().flat_rect(rgb24(250, 250, 0), {5, 5}, 30, 30).line(rgb24(0, 0, 0), {0, 0}, {300, 220}).send();
}

TEST_F(RtOnGl, stopping_under_load_or_while_held_runs_every_record_in_order) {
    const SceneResult direct = gl([] {
        busy_scene(12);
        extra_draw();
    });
    for (int held : {0, 1}) {
        SceneRun run;
        run.probe = [](std::vector<uint8_t>& out) {
            const std::vector<uint8_t> w = words_of(gl_renderer_render_thread_active());
            out.insert(out.end(), w.begin(), w.end());
        };
        const SceneResult got = gl(
            [held] {
                // A limit of eight frames lets records pile up, so that the stop has a backlog to
                // work through.
                ASSERT_TRUE(gl_renderer_render_thread_start(8));
                busy_scene(12);
                // Brings the context to this thread, so extra_draw goes straight to OpenGL and the
                // stop then begins from the held state.
                if (held) gl_renderer_render_thread_sync("test_hold");
                extra_draw();  // recorded, or drawn directly while held
                gl_renderer_render_thread_stop();
            },
            1, run);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(word(got.probe, 0), 0u) << "still on after the stop";
        EXPECT_TRUE(got.vram == direct.vram)
            << (held ? "stop while held" : "stop under load") << ": VRAM differs";
    }
}

TEST_F(RtOnGl, frame_costs_are_gpu_timed_unless_the_timer_is_switched_off) {
    for (const char* timer : {"1", "0"}) {
        SceneRun run;
        run.env = {{"PSX_DYNRES_GPU_TIMER", timer}};
        run.probe = [](std::vector<uint8_t>& out) {
            uint64_t c[6];
            // Comes before the costs are read, because frames still queued would be missing from
            // the totals.
            gl_renderer_render_thread_stop();  // every measured frame has run
            gl_renderer_render_thread_costs(c);
            for (uint64_t v : c) {
                const std::vector<uint8_t> w = words_of(v);
                out.insert(out.end(), w.begin(), w.end());
            }
        };
        const SceneResult r = gl(
            [] {
                // Clears whatever the earlier tests of this process had counted; the exact count
                // of 20 below depends on it.
                rthf_reset_for_tests();  // the child is a fork of this test program
                ASSERT_TRUE(gl_renderer_render_thread_start(2));
                // Switched on before the first frame of the scene, so that all 20 are measured.
                gl_renderer_render_thread_measure(1);
                busy_scene(20);
            },
            1, run);
        ASSERT_TRUE(r.ok);
        const bool on = timer[0] == '1';
        EXPECT_EQ(word(r.probe, 5), 0u) << "no frame lost its context, none should drop";
        if (on) {
            EXPECT_GE(word(r.probe, 0), 1u) << "measured frames";
            EXPECT_GE(word(r.probe, 4), 1u) << "no frame was GPU-timed on a driver with timer queries";
            EXPECT_GE(word(r.probe, 1), word(r.probe, 2)) << "the total is the larger of CPU and GPU time";
        } else {
            EXPECT_EQ(word(r.probe, 0), 20u) << "every frame is measured on the CPU";
            EXPECT_EQ(word(r.probe, 3), 0u) << "GPU time with the timer switched off";
            EXPECT_EQ(word(r.probe, 4), 0u);
            EXPECT_EQ(word(r.probe, 1), word(r.probe, 2));
        }
    }
}

}  // namespace

namespace {

TEST_F(RtOnGl, a_wanted_present_thread_starts_with_the_render_thread_and_stops_with_it) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        // The wish has to be set before the render thread starts, since that start is what brings
        // the present thread up. The clamped count of 4 is checked through the log line at the
        // end.
        gl_renderer_set_present_thread(1, 7);  // slots clamp to 4
        const int on = gl_renderer_render_thread_start(2);
        const int pt_on = gl_renderer_present_thread_active();
        for (int f = 0; f < 4; ++f) {
            busy_scene(1);
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        }
        gl_renderer_render_thread_stop();
        // The first two values were saved while the threads ran; the last is queried here, after
        // the stop, and must be 0.
        for (uint64_t v : {uint64_t(on), uint64_t(pt_on), uint64_t(gl_renderer_present_thread_active())}) {
            const std::vector<uint8_t> w = words_of(v);
            out.insert(out.end(), w.begin(), w.end());
        }
        uint64_t presents = 0;
        rth_present_counts(&presents, nullptr);
        const std::vector<uint8_t> w = words_of(presents);
        out.insert(out.end(), w.begin(), w.end());
        gl_renderer_set_present_thread(0, 3);
    };
    const SceneResult r = gl(nullptr, 1, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r.probe, 0), 1u) << r.log;
    EXPECT_EQ(word(r.probe, 1), 1u) << "the present thread did not start: " << r.log;
    EXPECT_EQ(word(r.probe, 2), 0u) << "the present thread outlived the render thread";
    EXPECT_EQ(word(r.probe, 3), 4u) << "the presents were not recorded";
    EXPECT_NE(r.log.find("karvo: present thread on (4 slots)"), std::string::npos) << r.log;
}

}  // namespace

namespace {

// The render thread's shadow writes uploads into its own copy of VRAM; the
// context coming back must bring them along, or the queued GPU upload is
// made from the stale copy and both copies lose the pixels.
TEST_F(RtOnGl, an_upload_just_before_the_context_comes_back_reaches_both_copies) {
    std::vector<uint16_t> px(8 * 8);
    // Runs from 0x1000 to 0x1000 + 63 * 97 = 0x27DF with no value repeated, so a stale or
    // misplaced pixel can't pass for the right one.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(0x1000 + i * 97);
    // A frame whose only command is the upload: the CPU copy was current
    // (nothing drawn since the last read) when the context came back.
    auto draw = [px] {
        Stream s;
        s.full_draw_area();
        s.flat_rect(rgb24(100, 100, 100), {0, 0}, 16, 16);
        s.send();
        // Makes the CPU copy current before the boundary. The upload then follows as the only
        // command of its frame, the case in which nothing drawn would call for a read back.
        gl_renderer_sync_cpu();
        gl_renderer_render_thread_frame_boundary();
        Stream().upload(900, 400, 8, 8, px).send();
    };
    const SceneResult direct = gl(draw);
    const SceneResult got = gl([draw] {
        ASSERT_TRUE(gl_renderer_render_thread_start(1));
        draw();
    });
    ASSERT_TRUE(direct.ok && got.ok);
    // VRAM is stored as rows of 1024 pixels, so this is row 400, column 900. The three checks
    // cover the corner pixel, the whole CPU copy, and the GPU's copy against it.
    EXPECT_EQ(got.vram[400 * 1024 + 900], px[0]);
    EXPECT_TRUE(got.vram == direct.vram) << "the upload did not reach the CPU copy";
    EXPECT_EQ(got.vram_diff, 0) << "the GPU's VRAM differs from the CPU copy";
}

}  // namespace

namespace {

// With the mask check on, the GPU core reads VRAM pixel by pixel while it
// writes an upload into its own copy: the context comes back in the middle
// of the upload and what the core has written so far must survive.
TEST_F(RtOnGl, a_mask_checked_upload_taking_the_context_back_midway_keeps_its_pixels) {
    std::vector<uint16_t> px(16 * 4);
    // The largest value is 0x0421 * 30 + 1 = 0x7BDF, so bit 15, the mask bit, stays clear, and the
    // + 1 keeps the first pixel different from empty VRAM.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(0x0421 * (i % 31) + 1);
    auto draw = [px] {
        Stream s;
        s.full_draw_area();
        s.flat_rect(rgb24(10, 20, 30), {0, 0}, 32, 32);
        // Leaves mask setting off and turns mask checking on, which makes the core look at each
        // destination pixel before writing it. The check is switched off again right after the
        // upload.
        s.mask_bits(false, true);
        s.upload(500, 300, 16, 4, px);
        s.mask_bits(false, false);
        s.send();
    };
    const SceneResult direct = gl(draw);
    const SceneResult got = gl([draw] {
        ASSERT_TRUE(gl_renderer_render_thread_start(2));
        draw();
    });
    ASSERT_TRUE(direct.ok && got.ok);
    // Row 300, column 500 is the upload's first pixel, among the first to be lost if taking the
    // context back replaced the core's copy with an older one.
    EXPECT_EQ(got.vram[300 * 1024 + 500], px[0]);
    EXPECT_TRUE(got.vram == direct.vram);
}

}  // namespace
