// The render-thread recording backend without GL: every slot of
// GL_RT_BACKEND over a fake direct table and a mock context, recording,
// executing or taking the context back with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_rt_mock.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"

namespace {

using namespace rtmock;

std::vector<int> g_direct;  // slots the direct table ran, in order

// Declared but not defined, so a table field that is not a plain function pointer fails to
// compile. The specialisation below splits the pointer type and yields a function of exactly that
// signature.
template <int S, class F>
struct Fake;
template <int S, class R, class... A>
struct Fake<S, R (*)(A...)> {
    static R fn(A...) {
        g_direct.push_back(S);
        // A zero value, or nothing for void. It keeps a direct answer apart from a mirrored one:
        // the fake scale() returns 0, the mirror's is 3.
        return R();
    }
};

// Builds the table that stands for direct GL execution. The slot numbers are this test's own and
// must agree with call_slot and kSlots: 14 is draw_flat_triangle in all three.
GpuBackend fake_backend() {
    GpuBackend b{};
    b.name = "fake";
// decltype takes the signature from the field itself, so a changed slot signature needs no edit
// here, only in call_slot.
#define SET(slot, field) b.field = &Fake<slot, decltype(b.field)>::fn
    SET(1, init); SET(2, set_scale); SET(3, scale); SET(4, set_texture_filter); SET(5, texture_filter);
    SET(6, set_semi_transparency); SET(7, set_mask_bits); SET(8, set_texture_window);
    SET(9, set_color_modulation); SET(10, set_precise_triangle); SET(11, set_perspective_triangle);
    SET(12, fill_rect); SET(13, copy_rect); SET(14, draw_flat_triangle); SET(15, draw_gouraud_triangle);
    SET(16, draw_textured_triangle); SET(17, draw_shaded_textured_triangle); SET(18, draw_flat_rect);
    SET(19, draw_textured_rect); SET(20, draw_textured_rect_scaled); SET(21, draw_line);
    SET(22, draw_shaded_line); SET(23, render_display); SET(24, render_display_hires); SET(25, vram_write);
    SET(26, vram_read); SET(27, vram_transfer_in); SET(28, vram_transfer_out); SET(29, set_draw_area);
    SET(30, get_draw_area); SET(31, set_draw_offset); SET(32, wide_configure); SET(33, wide_set_view);
    SET(34, wide_set_target); SET(35, wide_disable_target); SET(36, wide_clear); SET(37, wide_clear_margins);
    SET(38, render_wide_display); SET(39, wide_dump_full); SET(40, set_depth_triangle);
    SET(41, hd_texture_note); SET(42, vram_upload_open);
#undef SET
    return b;
}

// Sixteen elements cover the 4x4 transfers and displays that call_slot asks for.
uint16_t g_pixels[16];
uint32_t g_out[16];

// Calls one slot of a table with small arguments.
void call_slot(const GpuBackend& t, int slot) {
    // Destinations for the slots that answer through pointers. Their values are not looked at,
    // since the callers check only which path a slot took.
    int a = 0, b = 0, c = 0, d = 0;
    switch (slot) {
        case 1: t.init(nullptr); break;
        case 2: t.set_scale(2); break;
        case 3: t.scale(); break;
        case 4: t.set_texture_filter(1); break;
        case 5: t.texture_filter(); break;
        case 6: t.set_semi_transparency(1, 2); break;
        case 7: t.set_mask_bits(1, 1); break;
        case 8: t.set_texture_window(0xE2000000u); break;
        case 9: t.set_color_modulation(1, 2, 3, 0); break;
        case 10: t.set_precise_triangle(1, 1, 2, 3, 4, 5, 6); break;
        case 11: t.set_perspective_triangle(1, 1, 1, 1); break;
        case 12: t.fill_rect(0, 0, 4, 4, 0x8000); break;
        case 13: t.copy_rect(0, 0, 8, 8, 4, 4); break;
        case 14: t.draw_flat_triangle(0, 0, 4, 0, 0, 4, 1); break;
        case 15: t.draw_gouraud_triangle(0, 0, 1, 4, 0, 2, 0, 4, 3); break;
        case 16: t.draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 1, 2, 3); break;
        case 17: t.draw_shaded_textured_triangle(0, 0, 0, 0, 1, 4, 0, 4, 0, 2, 0, 4, 0, 4, 3, 1, 2, 3, 0); break;
        case 18: t.draw_flat_rect(0, 0, 4, 4, 1); break;
        case 19: t.draw_textured_rect(0, 0, 4, 4, 0, 0, 1, 2, 3); break;
        case 20: t.draw_textured_rect_scaled(0, 0, 4, 4, 0, 0, 8, 8, 1, 2, 3); break;
        case 21: t.draw_line(0, 0, 4, 4, 1); break;
        case 22: t.draw_shaded_line(0, 0, 1, 4, 4, 2); break;
        case 23: t.render_display(g_out, 4, 0, 0, 4, 4); break;
        case 24: t.render_display_hires(g_out, 4, 0, 0, 4, 4); break;
        case 25: t.vram_write(1, 2, 3); break;
        case 26: t.vram_read(1, 2); break;
        case 27: t.vram_transfer_in(0, 0, 4, 4, g_pixels); break;
        case 28: t.vram_transfer_out(0, 0, 4, 4, g_pixels); break;
        case 29: t.set_draw_area(1, 2, 300, 200); break;
        case 30: t.get_draw_area(&a, &b, &c, &d); break;
        case 31: t.set_draw_offset(5, 6); break;
        case 32: t.wide_configure(424, 52); break;
        case 33: t.wide_set_view(1, 0, 52, 52); break;
        case 34: t.wide_set_target(7); break;
        case 35: t.wide_disable_target(); break;
        case 36: t.wide_clear(7, 0, 240, 0); break;
        case 37: t.wide_clear_margins(7, 0, 240, 0, 3); break;
        case 38: t.render_wide_display(g_out, 4, 7, 0, 4); break;
        case 39: t.wide_dump_full(g_out, 16, &a, &b, 7); break;
        case 40: t.set_depth_triangle(1, 1, 2, 3); break;
        case 41: t.hd_texture_note(1, 0, 0, 4, 4, 0, 0); break;
        case 42: t.vram_upload_open(1); break;
    }
}

// What each slot does while recording: the opcode it records, or the reason
// it takes the context back with (then it runs directly), or neither.
struct SlotCase {
    int slot;
    // Zero means that nothing is recorded. Opcodes are not slot numbers: slot 14 records 9 and
    // slot 40 records 39.
    int op;
    // Null means that the context stays with the render thread.
    const char* reason;
    bool direct;
};
// Four outcomes occur: a record, a take-back followed by a direct call, an answer from the mirror
// (3 and 30), and a direct call without a take-back (5 and 42). Row 42 holds while g_env.hd is 0;
// with it set, opening an upload takes the context back.
const SlotCase kSlots[] = {
    {1, 0, "init", true},     {2, 0, "set_scale", true}, {3, 0, nullptr, false},
    {4, 0, "texture_filter", true}, {5, 0, nullptr, true},
    {6, 1, nullptr, false},   {7, 2, nullptr, false},   {8, 3, nullptr, false},   {9, 4, nullptr, false},
    {10, 5, nullptr, false},  {11, 6, nullptr, false},  {12, 7, nullptr, false},  {13, 8, nullptr, false},
    {14, 9, nullptr, false},  {15, 10, nullptr, false}, {16, 11, nullptr, false}, {17, 12, nullptr, false},
    {18, 13, nullptr, false}, {19, 14, nullptr, false}, {20, 15, nullptr, false}, {21, 16, nullptr, false},
    {22, 17, nullptr, false}, {23, 0, "render_display", true}, {24, 0, "render_display_hires", true},
    {25, 18, nullptr, false}, {26, 0, "vram_read", true}, {27, 19, nullptr, false},
    {28, 0, "vram_transfer_out", true}, {29, 20, nullptr, false}, {30, 0, nullptr, false},
    {31, 21, nullptr, false}, {32, 22, nullptr, false}, {33, 23, nullptr, false}, {34, 24, nullptr, false},
    {35, 25, nullptr, false}, {36, 26, nullptr, false}, {37, 27, nullptr, false},
    {38, 0, "render_wide_display", true}, {39, 0, "wide_dump_full", true}, {40, 39, nullptr, false},
    {41, 40, nullptr, false}, {42, 0, nullptr, true},
};

// The emulator state the backend asks for through RtBackendEnv. A test changes a field to change
// the next answer, and Recording puts the defaults back.
struct Env {
    int depth24 = 0, stretch = 0, phase = 0, backdrop = 0, tagged = 0, raster = 1, hd = 0;
    int ws[3] = {0, 0, 0};
    int take_backs = 0;
    std::vector<uint16_t> public_vram = std::vector<uint16_t>(1024 * 512, 0);
};
Env g_env;

// The lambdas capture nothing and read g_env when called, so a test can alter the environment
// after recording has begun. The direct table is passed as a pointer and must outlive the
// recording.
RtBackendEnv make_env(const GpuBackend* direct) {
    RtBackendEnv e{};
    e.direct = direct;
    e.depth24 = [] { return g_env.depth24; };
    // The size comes from g_env.ws, because the parameter out is really a pointer and its sizeof
    // would not be the array's.
    e.ws_environment = [](int out[3]) { std::memcpy(out, g_env.ws, sizeof g_env.ws); };
    e.prim_backdrop = [] { return g_env.backdrop; };
    e.prim_tagged = [] { return g_env.tagged; };
    e.stretch_on = [] { return g_env.stretch; };
    e.phase_mode = [] { return g_env.phase; };
    e.raster_ok = [] { return g_env.raster; };
    e.hd_native_authority = [] { return g_env.hd; };
    e.on_take_back = [] { g_env.take_backs++; };
    e.public_vram = [] { return g_env.public_vram.data(); };
    return e;
}

// The starting state: no wide keys known (-1), native-wide off, a scale of 3 and a draw area
// covering all of VRAM. The scale differs from the fake table's 0, so a query shows where its
// answer came from.
const RtMirror kMirror = {{-1, -1, -1, -1}, 0, 0, 0, 3, {0, 0, 1023, 511}};

// A running ring with recording on over the fake table.
struct Recording {
    Mock m;
    GpuBackend fake = fake_backend();
    Running run{m};
    explicit Recording(uint64_t ring = 4 * kMiB, const RtMirror& mirror = kMirror) {
        // Resets the shared state, so a test must set its g_env fields after constructing a
        // Recording, not before.
        g_env = Env{};
        g_direct.clear();
        // Keeps the record contents as well as the opcodes; the native-wide test reads an
        // environment payload back.
        m.keep_payload = true;
        RenderThreadConfig c = m.config(ring);
        EXPECT_EQ(rt_start(&c), 1);
        const RtBackendEnv e = make_env(&fake);
        rth_begin_recording(&e, &mirror);
    }
    ~Recording() { rth_end_recording(); }
    // Returns the opcodes executed since this Recording began, not just the new ones. Draining
    // first makes sure that what was recorded so far has reached m.recs before it is read.
    std::vector<uint16_t> ops() {
        rt_drain();
        std::vector<uint16_t> v;
        for (const Rec& r : m.recs) v.push_back(r.op);
        return v;
    }
    // Asks for a single take-back event and gives an empty string if there is none, so a
    // comparison with an expected reason fails cleanly.
    std::string last_reason() {
        RtAcquireEvent e[1];
        return rt_acquire_events(e, 1) ? e[0].reason : "";
    }
};

// Has no Recording of its own, so it also relies on earlier tests having ended theirs.
TEST(RenderThreadBackend, off_by_default) {
    EXPECT_EQ(rth_recording(), 0);
    EXPECT_EQ(rth_should_record(), 0);
    gl_renderer_render_thread_sync("nothing");  // off: nothing to take back
    EXPECT_EQ(rt_held(), 0);
}

TEST(RenderThreadBackend, each_slot_records_or_takes_the_context_back) {
    Recording r;
    g_env.raster = 0;  // native-wide stays off in the mirror: no environment records in between
    for (const SlotCase& c : kSlots) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        // The opcode list and the acquire count both grow over the whole loop, so each slot is
        // judged by the difference it makes.
        const size_t before = r.ops().size();
        const uint64_t acquires = stats().acquires;
        g_direct.clear();
        call_slot(GL_RT_BACKEND, c.slot);
        const std::vector<uint16_t> ops = r.ops();
        // Fatal on purpose: the check below reads ops.back(), which needs the new record to be
        // there.
        ASSERT_EQ(ops.size(), before + (c.op ? 1 : 0));
        if (c.op) {
            EXPECT_EQ(ops.back(), c.op);
        }
        EXPECT_EQ(stats().acquires, acquires + (c.reason ? 1 : 0));
        if (c.reason) {
            EXPECT_EQ(r.last_reason(), c.reason);
        }
        // Compares the whole list, so a second direct call or a call to the wrong slot fails too.
        EXPECT_EQ(g_direct, c.direct ? std::vector<int>{c.slot} : std::vector<int>{});
        EXPECT_EQ(rt_held(), c.reason ? 1 : 0);
        // Without this release a slot that took the context back would leave it held, and the
        // following ones would run directly instead of recording.
        rt_release();
    }
    EXPECT_EQ(r.m.faults.load(), 0);
}

TEST(RenderThreadBackend, while_held_or_on_a_24_bit_display_slots_run_directly) {
    {
        Recording r;
        // Held by hand before the loop, so this is the one acquire counted below: slots that would
        // take the context back find it already held.
        rt_acquire("held");
        for (const SlotCase& c : kSlots) {
            g_direct.clear();
            call_slot(GL_RT_BACKEND, c.slot);
            // Answers from the mirror (3, 30) stay off the direct table only while recording.
            EXPECT_EQ(g_direct, std::vector<int>{c.slot}) << "slot " << c.slot;
        }
        EXPECT_TRUE(r.ops().empty());
        EXPECT_EQ(stats().acquires, 1u);
        rt_release();
    }
    {
        Recording r;
        // A 24-bit display sends even the draws that are normally recorded to the direct table.
        g_env.depth24 = 1;
        call_slot(GL_RT_BACKEND, 14);
        call_slot(GL_RT_BACKEND, 21);
        EXPECT_EQ(g_direct, (std::vector<int>{14, 21}));
        EXPECT_TRUE(r.ops().empty());
        EXPECT_EQ(stats().acquires, 1u);  // taken once; the second draw finds it held
        EXPECT_EQ(r.last_reason(), "depth24");
        EXPECT_EQ(rt_held(), 1);
        EXPECT_EQ(g_env.take_backs, 1);
        // Both steps are needed to record again: the context must be released and the display must
        // no longer be 24-bit. Slot 14 then gives its usual opcode 9.
        rt_release();
        g_env.depth24 = 0;
        call_slot(GL_RT_BACKEND, 14);
        EXPECT_EQ(r.ops(), std::vector<uint16_t>{9});
    }
}

TEST(RenderThreadBackend, oversize_upload_takes_the_context_back_and_keeps_the_pixels) {
    Recording r(kMiB);
    // 1024 x 512 pixels of two bytes are exactly 1 MiB, the size of the whole ring.
    std::vector<uint16_t> big(1024 * 512, 0x8001);
    GL_RT_BACKEND.vram_transfer_in(0, 0, 1024, 512, big.data());  // 16 + 1 MiB: more than half the ring
    EXPECT_EQ(g_direct, std::vector<int>{27});
    EXPECT_EQ(r.last_reason(), "oversize_upload");
    EXPECT_EQ(stats().oversize, 1u);
    rt_release();
    g_direct.clear();
    // Only 2050 bytes, so size is not the issue: a width of 1025 exceeds VRAM's 1024 columns and
    // takes the same path with the same reason.
    GL_RT_BACKEND.vram_transfer_in(0, 0, 1025, 1, big.data());  // not a VRAM transfer at all
    EXPECT_EQ(g_direct, std::vector<int>{27});
    EXPECT_EQ(r.last_reason(), "oversize_upload");
    rt_release();
    g_direct.clear();
    // The other side of the limit: 512 x 511 x 2 is 523264 bytes, and with the 16 extra it is
    // 523280, below half the ring (524288). One more row would go over.
    GL_RT_BACKEND.vram_transfer_in(0, 0, 512, 511, big.data());
    EXPECT_TRUE(g_direct.empty());
    EXPECT_EQ(r.ops(), std::vector<uint16_t>{19});
}

// A recorded upload also lands in the emulator thread's copy, wrapping at
// VRAM's edges as the GPU does: a savestate load's VRAM goes nowhere else.
TEST(RenderThreadBackend, recorded_uploads_write_the_emulator_threads_copy_too) {
    const struct {
        const char* name;
        int x, y, w, h;
    } rows[] = {
        {"all of VRAM", 0, 0, 1024, 512},
        {"a rectangle", 100, 200, 37, 5},
        {"across the right edge", 1000, 10, 40, 3},
        {"across the bottom edge", 8, 510, 4, 4},
        {"across both", 1022, 511, 5, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new Recording for each row gives a zeroed public_vram, so nothing from the previous
        // rectangle can hide a missing write.
        Recording r(4 * kMiB);
        std::vector<uint16_t> px(size_t(row.w) * size_t(row.h));
        // Bit 15 keeps each pixel nonzero and so distinct from the cleared background. The step of
        // 31 makes neighbours differ (0x8007, 0x8026, ...), which exposes shifted rows or columns.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(0x8000u | (i * 31u + 7u));
        GL_RT_BACKEND.vram_transfer_in(row.x, row.y, row.w, row.h, px.data());
        EXPECT_TRUE(g_direct.empty()) << "recorded, not run here";
        EXPECT_EQ(r.ops(), std::vector<uint16_t>{19});
        std::vector<uint16_t> want(1024 * 512, 0);
        // The masks wrap each coordinate separately. For "across both", columns run 1022, 1023, 0,
        // 1, 2 and rows 511, 0.
        for (int j = 0; j < row.h; ++j)
            for (int i = 0; i < row.w; ++i)
                want[size_t((row.y + j) & 511) * 1024 + size_t((row.x + i) & 1023)] = px[size_t(j) * row.w + i];
        // The whole of VRAM is compared, so a stray write outside the rectangle fails as well.
        // EXPECT_TRUE avoids printing half a million values on a mismatch.
        EXPECT_TRUE(g_env.public_vram == want);
    }
}

TEST(RenderThreadBackend, queries_answer_from_the_mirror) {
    Recording r;
    EXPECT_EQ(GL_RT_BACKEND.scale(), 3);
    // The mirror must change when the call is recorded, not when it is executed: get_draw_area
    // follows at once, with no drain in between.
    GL_RT_BACKEND.set_draw_area(4, 5, 300, 200);
    int a = 0, b = 0, c = 0, d = 0;
    GL_RT_BACKEND.get_draw_area(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{4, 5, 300, 200}));
    EXPECT_TRUE(g_direct.empty());
    // Just the setter left a record; the two queries added none.
    EXPECT_EQ(r.ops(), std::vector<uint16_t>{20});
}

TEST(RenderThreadBackend, native_wide_mirror_environment_and_flags) {
    Recording r;
    GL_RT_BACKEND.wide_configure(424, 52);
    RtMirror mm;
    rth_get_mirror(&mm);
    EXPECT_EQ(mm.wide_w, 424);
    EXPECT_EQ(mm.wide_off, 52);
    // The first draw with native-wide on is preceded by the environment.
    g_env.ws[0] = 5;  // any nonzero flat backdrop is sent as 1
    g_env.ws[1] = 213;
    g_env.stretch = 1;
    g_env.tagged = 1;
    GL_RT_BACKEND.draw_flat_rect(0, 0, 4, 4, 1);
    GL_RT_BACKEND.draw_line(0, 0, 4, 4, 1);  // unchanged: no second environment
    // The changed backdrop state makes the next draw send a second environment record. stretch and
    // tagged stay set, yet with the phase mode on the line's flags are 9, not the 3 seen before.
    g_env.ws[2] = 1;
    g_env.phase = 1;
    g_env.backdrop = 2;
    GL_RT_BACKEND.draw_line(0, 0, 4, 4, 1);
    const std::vector<uint16_t> ops = r.ops();
    // In order: configure, environment, rectangle, line, changed environment, line.
    EXPECT_EQ(ops, (std::vector<uint16_t>{22, 33, 13, 16, 33, 16}));
    // Fatal, because the checks below index records 1, 2 and 5.
    ASSERT_EQ(r.m.recs.size(), 6u);
    std::vector<uint32_t> env(3);
    // Twelve bytes are the three 32-bit environment values. The 5 set above arrives as 1, while
    // 213 passes unchanged.
    std::memcpy(env.data(), r.m.recs[1].payload.data(), 12);
    EXPECT_EQ(env, (std::vector<uint32_t>{1, 213, 0}));
    EXPECT_EQ(r.m.recs[2].flags, 3);  // tag mode, tagged
    EXPECT_EQ(r.m.recs[5].flags, 9);  // phase mode, class 2
    // Targets: a known or registrable key is current; a full table is not.
    GL_RT_BACKEND.wide_set_target(100);
    rth_get_mirror(&mm);
    // cur counts from 1: key 100 sits in base[0] and gives 1, and 0 means no target.
    EXPECT_EQ(mm.cur, 1);
    EXPECT_EQ(mm.base[0], 100);
    // Clearing an unknown key registers it too, so these three calls fill the remaining places of
    // the table.
    GL_RT_BACKEND.wide_clear(101, 0, 240, 0);
    GL_RT_BACKEND.wide_clear_margins(102, 0, 240, 0, 3);
    GL_RT_BACKEND.wide_clear(103, 0, 240, 0);
    rth_get_mirror(&mm);
    EXPECT_EQ((std::vector<int>(mm.base, mm.base + 4)), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(mm.cur, 1);  // clears do not change the target
    // A fifth key finds the four places taken. The target becomes none rather than staying on key
    // 100.
    GL_RT_BACKEND.wide_set_target(104);
    rth_get_mirror(&mm);
    EXPECT_EQ(mm.cur, 0);
    GL_RT_BACKEND.wide_set_target(102);
    // Key 102 is known and could be the target, so the 0 below comes from the disable call.
    GL_RT_BACKEND.wide_disable_target();
    rth_get_mirror(&mm);
    EXPECT_EQ(mm.cur, 0);
    // A new width forgets the keys; width 0 turns native-wide off.
    GL_RT_BACKEND.wide_configure(400, 40);
    rth_get_mirror(&mm);
    EXPECT_EQ((std::vector<int>(mm.base, mm.base + 4)), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(mm.wide_w, 400);
    // The offset of 40 is not kept either: with width 0 the mirror stores 0 for both.
    GL_RT_BACKEND.wide_configure(0, 40);
    rth_get_mirror(&mm);
    EXPECT_EQ(mm.wide_w, 0);
    EXPECT_EQ(mm.wide_off, 0);
}

TEST(RenderThreadBackend, hd_upload_opening_takes_the_context_back) {
    Recording r;
    // Set after the Recording, whose constructor resets it to 0. This is what makes opening an
    // upload take the context back here, unlike in kSlots.
    g_env.hd = 1;
    GL_RT_BACKEND.vram_upload_open(1);
    EXPECT_EQ(rth_upload_open(), 1);
    EXPECT_EQ(r.last_reason(), "hd_upload");
    EXPECT_EQ(rt_held(), 1);
    rt_release();
    // Closing the upload clears the flag without another take-back, so the acquire count stays at
    // one.
    GL_RT_BACKEND.vram_upload_open(0);
    EXPECT_EQ(rth_upload_open(), 0);
    EXPECT_EQ(stats().acquires, 1u);
}

TEST(RenderThreadBackend, json_reports_the_ring_and_clamps_nothing_itself) {
    Recording r;
    GL_RT_BACKEND.draw_line(0, 0, 4, 4, 1);
    // Adds the one take-back that the recent_acquires list must show. The release after it gives
    // "held":0 and the drain gives "records":1.
    gl_renderer_render_thread_sync("vram_read");
    rt_release();
    rt_drain();
    char buf[2048];
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof buf));
    const std::string s(buf);
    // rfind with position 0 matches only at the start, so this fixes the order of the first fields
    // as well as their values.
    EXPECT_EQ(s.rfind("\"active\":1,\"held\":0,\"max_frames\":2,\"records\":1,\"bytes\":48,", 0), 0u) << s;
    EXPECT_NE(s.find("\"recent_acquires\":[{\"frame\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"reason\":\"vram_read\"}],\"present_thread\":{"), std::string::npos) << s;
    // A cut text says how long its first piece would be. The busy and idle
    // times keep growing between the two calls, so their digits may differ.
    char small[16];
    const int cut = gl_renderer_render_thread_json(small, sizeof small);
    // Sixteen bytes hold fifteen characters and the terminating zero.
    EXPECT_EQ(std::string(small), s.substr(0, 15));
    // The 19 is the length of "recent_acquires":[ with its quotes, so the first piece ends just
    // after the bracket. The margin of 4 allows for times that gain digits.
    EXPECT_NEAR(cut, int(s.find("\"recent_acquires\":[") + 19), 4);
}

}  // namespace
