// Render passes on the OpenGL renderer: guest spans of the rpspan program
// draw through the GPU port inside stereo eye passes and frame passes, and
// afterwards the machine digest and VRAM (CPU copy and GPU surface) equal
// those before; each eye's and each phase's picture matches what the
// software renderer draws for the same commands; phase images sort by phase
// and a promoted generation presents them until it expires, its begin
// image taken again at the flip unless the rectangle was already shown;
// frame passes over a native-wide surface put its rows back exactly and
// capture them as software draws them; draws reaching past the pass
// rectangle (past its rows on a wide surface) are clipped, and the verified
// restore catches wide rows left unrestored; a frame pass captures the
// presentation crop and keeps the presenter's skip state; VRAM writes
// outside the pass rectangle are journaled and undone; device reads abort
// and the eighth fault disables passes; kept and declined local views;
// published pairs are dumped and logged; pair requests are refused, shed or
// failed with their reason; begins refuse with theirs; dump prefixes are
// checked before anything is written.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "include/psx_mod_api.h"
#include "include/psx_openxr.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/psx_mod_openxr.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/render_pass_internal.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/render_transaction.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "support/gp0_stream.h"
#include "xr/standin_runtime.h"
#include "support/gpu_scenes.h"
#include "support/interp_harness.h"
#include "support/rpspan_machine.h"

namespace karvo_gl {
// Most tests hand a probe to gl(), which runs it in a child process with the OpenGL renderer. The
// probe boots the guest machine in g_cpu, snapshots VRAM and the machine digest, runs passes
// through the mod entry points, and appends its findings to a byte buffer with put(). The test
// body then reads them back through Reader in the same order, so both lists must change together.
// Expected pictures come from sw(), where the software renderer draws the same GP0 words without a
// pass. Interpolation tests replace the presenter's clock by a counter to make phases exact.
extern "C" uint64_t s_frame_count;

namespace {

using gp0::Stream;
using gpu_scenes::rgb24;

// Entries of the table at the start of rpspan.
enum Span : uint32_t { kRam = 0, kScratch, kSpu, kCdStatus, kSpin, kStoreAt, kGte };
constexpr uint32_t kGp0 = 0x1F801810u;

struct Rect16 {
    uint16_t x, y, w, h;
};
// Covers x 16 to 79 and y 16 to 63. The drawing helpers rely on these edges: the eye rectangles
// lie inside them, and the clipping test places a block across the bottom-right corner.
constexpr Rect16 kPass = {16, 16, 64, 48};

CPUState g_cpu{};

void run_span(CPUState* cpu, uint32_t span, uint32_t a0, uint32_t a1) {
    // Table entries are 8 bytes apart, a jump and its delay slot, so entry 5 starts at 0x80010028.
    cpu->pc = 0x80010000u + 8 * span;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    // A return address of 0 makes the routine's final jump set pc to 0, which ends the loop below.
    cpu->gpr[31] = 0;
    // The bound keeps a routine that does not return from hanging the child. A dispatch that
    // reports 0 ends the run as well.
    for (int n = 0; cpu->pc != 0 && n < 1000000; ++n)
        if (!dirty_ram_dispatch(cpu, cpu->pc, 0)) break;
}

// GP0 words sent by the guest, one store per word.
void guest_gp0(CPUState* cpu, const std::vector<uint32_t>& words) {
    // Going through a guest store, not a direct call into the GPU, sends the words along the path
    // a game's own drawing takes during a pass.
    for (uint32_t w : words) run_span(cpu, kStoreAt, w, kGp0);
}

// What each eye draws: a rectangle shifted per eye, plus a RAM store.
std::vector<uint32_t> eye_words(int eye) {
    // Eye 0 covers x 24 to 53 and eye 1 x 30 to 59, so colour and position both tell the eyes
    // apart, and both rectangles stay inside kPass.
    return Stream()
        .flat_rect(eye ? rgb24(40, 96, 248) : rgb24(248, 64, 32), {24 + 6 * eye, 24}, 30, 20)
        .data();
}

// Sent from the host before a pass starts. The shapes overlap the pass rectangle, so an eye that
// begins from an empty or stale picture differs from the software reference around its own
// rectangle too.
void background() {
    Stream()
        .fill(rgb24(16, 80, 48), 0, 0, 256, 128)
        .flat_rect(rgb24(200, 200, 40), {40, 50}, 60, 30)
        .flat_triangle(rgb24(120, 24, 200), {10, 70}, {70, 20}, {90, 100})
        .send();
}

bool boot_machine(std::string* why) {
    interp_boot(&g_cpu);
    GuestExe exe;
    if (!install_rpspan(&g_cpu, exe, *why)) return false;
    if (!g_psx_vblank_cycles) g_psx_vblank_cycles = 564480;  // NTSC, as the video timing sets it at boot
    // One declined eye first: the digest covers the DMA copy only once it
    // exists, and the session reset keeps the copy buffers.
    const DAZOreRenderPass d{16, 1, 0, 0, 8, 8};
    psx_mod_render_stereo(
        &g_cpu, &d, [](CPUState*, void*, int) { return 0; }, nullptr);
    // Tests compare the pair, failure and abort counts with numbers that start from zero, so the
    // declined pair must not stay in them.
    render_pass_reset_session();
    return true;
}

// The RAM-store routine as a span window: from the table entry that jumps
// to it up to the word after its return's delay slot.
struct SpanWindow {
    uint32_t start = 0, stop = 0;
};
SpanWindow ram_window() {
    const uint32_t j = interp_peek(0x80010000u);
    // A MIPS jump holds a word address in its low 26 bits: the instruction 0x08004010 gives 0x4010
    // shifted left by 2, which is 0x80010040 in the cached segment.
    const uint32_t target = 0x80000000u | ((j & 0x03FFFFFFu) << 2);
    // Looks through 16 words for the return. With the return at a, its delay slot is a + 4 and the
    // window stops at a + 8.
    for (uint32_t a = target; a < target + 64; a += 4)
        if (interp_peek(a) == 0x03E00008u) return SpanWindow{0x80010000u, a + 8};  // jr ra
    // An empty window when no return was found; start and stop are both 0, and the span count
    // checked by the pair test then shows the problem.
    return {};
}

// The extra action of a mode comes after the eye's normal drawing, so a pass that is aborted has
// real changes to undo.
enum EyeMode { kDraw = 0, kDrawOutside = 1, kDeviceRead = 2 };
struct EyeCtx {
    int mode = kDraw;
    int spans = 0;        // guest spans that ran through the mod entry point
    int bad_view_ok = 0;  // a bad camera record accepted (must stay 0)
};
// Shared by the stereo tests: draws the eye, runs one guest span, tries two records that must be
// refused, sets the view offset, then performs the extra action of the mode. The counters live in
// EyeCtx on the host side, which the rollback of the guest machine does not touch.
int eye_cb(CPUState* cpu, void* user, int eye) {
    EyeCtx* c = static_cast<EyeCtx*>(user);
    guest_gp0(cpu, eye_words(eye));
    const SpanWindow w = ram_window();
    cpu->gpr[4] = 0xA5A50000u + uint32_t(eye);
    // The routine returns to the window's stop address, which is how the span is seen to have
    // finished.
    cpu->gpr[31] = w.stop;
    c->spans += psx_mod_run_guest_span(cpu, w.start, w.stop) != 0;
    DAZOreRenderView bad{};
    // Two records with one defect each: first a matrix entry of 4097, one step above 1.0, then a
    // size of 75, one byte less, with the entry back at 4096.
    bad.size = 76;
    bad.m[0] = 4097;
    c->bad_view_ok += psx_mod_render_view(&bad);
    bad.size = 75;
    bad.m[0] = 4096;
    c->bad_view_ok += psx_mod_render_view(&bad);
    // The sign follows the eye, -3 for the left and 3 for the right, so swapped eyes show up in
    // the recorded x offsets. The 7 in z gives the later check that the view was reset a second
    // non-zero component.
    psx_mod_render_view_offset(eye ? 3 : -3, 0, 7);
    if (c->mode == kDrawOutside) guest_gp0(cpu, Stream().fill(rgb24(255, 255, 255), 512, 256, 32, 16).data());
    if (c->mode == kDeviceRead) run_span(cpu, kCdStatus, 0, 0);
    // Accepts the picture even after a device read. The abort the fault test expects must
    // therefore come from the pass itself, not from this answer.
    return 1;
}

// Low byte first. Four bytes are kept unless the caller asks for another size, so a larger value
// loses its upper part and a negative one comes back as a large positive number; run_pairs adds
// 100 to its signed offsets for that reason.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes = 4) {
    for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// 320 x 240 shown at the VRAM origin.
void show_320x240() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    // The horizontal range runs from 0x200 to 0xC00, which is 2560 video clocks; at 8 clocks per
    // pixel in the 320 mode that is 320 pixels.
    gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u | 1u);
}

// The booted machine with the background drawn and presented whole (the
// presentation crop frame passes capture); a failed boot leaves 0xDEAD for
// the parent.
bool boot_scene(std::vector<uint8_t>& out) {
    std::string why;
    // The marker is the first word, in the place where the probe's first result would be, so the
    // parent tests that word before it trusts the rest.
    if (!boot_machine(&why)) {
        put(out, 0xDEAD);
        return false;
    }
    background();
    show_320x240();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    return true;
}

// The counterpart of put(). Reading past the end yields zeros and no error, so a probe that
// returned early shows up at the next value the parent expects to be non-zero.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    uint64_t get(int bytes = 4) {
        uint64_t v = 0;
        for (int k = 0; k < bytes && at < b.size(); ++k) v |= uint64_t(b[at++]) << (8 * k);
        return v;
    }
};

// 0xRRGGBB pixels, their count first; read back after the count.
void put_pixels(std::vector<uint8_t>& out, const std::vector<uint32_t>& px) {
    put(out, px.size());
    for (uint32_t p : px) put(out, p);
}
std::vector<uint32_t> get_pixels(Reader& rd, uint64_t n) {
    std::vector<uint32_t> px(n);
    for (uint32_t& p : px) p = uint32_t(rd.get());
    return px;
}

// The GPU's own pixels of the pass rectangle and of the area the outside fill hits.
std::vector<uint16_t> gpu_pixels() {
    std::vector<uint16_t> a(size_t(kPass.w) * kPass.h), b(32 * 16);
    // A failed read gives an empty vector. Two failed reads would compare equal, which is why
    // run_pairs also requires the first one to be non-empty.
    if (!gl_renderer_fbo_peek(kPass.x, kPass.y, kPass.w, kPass.h, a.data()) ||
        !gl_renderer_fbo_peek(512, 256, 32, 16, b.data()))
        return {};
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint16_t> cpu_vram() {
    // The GPU surface can be ahead of the copy in main memory, so the copy is brought up to date
    // before it is read. Callers get their own 1024 x 512 words, which later drawing does not
    // change.
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

// The eye's picture as VRAM words (every scale-th surface pixel).
std::vector<uint16_t> eye_words_native(int eye, int scale) {
    const int w = kPass.w * scale, h = kPass.h * scale;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    int32_t gw = 0, gh = 0;
    std::vector<uint16_t> out;
    // A missing eye or one of another size gives an empty result, which the parent reports as an
    // eye without a picture.
    if (gl_renderer_stereo_eye_pixels(eye, rgba.data(), rgba.size(), &gw, &gh) <= 0 || gw != w || gh != h)
        return out;
    out.resize(size_t(kPass.w) * kPass.h);
    // Skips whole surface rows as well as pixels. At scale 2 the eye is 128 x 96; native row 1
    // starts at byte 1 * 2 * 128 * 4 = 1024, and every second pixel from there gives the 64 words
    // of the row.
    for (int y = 0; y < kPass.h; ++y)
        glr::surface_to_native(rgba.data() + size_t(y) * scale * w * 4, scale, kPass.w,
                               out.data() + size_t(y) * kPass.w);
    return out;
}

// Declared for the parent only: the numbers are filled by read_outcome in the order in which
// run_pairs wrote them, which differs from the order of declaration here. A field added to one
// side needs its partner in the other.
struct PairOutcome {
    uint64_t result = 0, hash_same = 0, vram_same = 0, journaled = 0, pairs = 0, failed = 0, status_after = 0;
    uint64_t aborted = 0, disabled = 0;
    std::string reason;  // of the last failed pair
    uint64_t spans = 0, bad_view_ok = 0, view_restored = 0, offset_outside = 0, span_outside = 0,
             ram_restored = 0;
    int64_t eye_view_x[2] = {};
    std::vector<uint16_t> eye[2];
};

// Child side: background, then `pairs` stereo pairs, then what came out.
void run_pairs(std::vector<uint8_t>& out, int mode, int pairs, int scale, bool render_thread = false) {
    if (!boot_scene(out)) return;
    // Started after the scene is drawn, so the first pair meets a thread that is already
    // recording. 0xBEEF in the first word tells this failure from a failed boot.
    if (render_thread && !gl_renderer_render_thread_start(1)) {
        put(out, 0xBEEF);
        return;
    }
    // Everything to be compared is taken before the first pair: both copies of VRAM, the digest
    // and the RAM word the span overwrites.
    const std::vector<uint16_t> before = cpu_vram();
    const std::vector<uint16_t> gpu_before = gpu_pixels();
    const uint64_t hash0 = state_hash(&g_cpu);
    const uint32_t before_ram = interp_peek(0x80100000u);
    EyeCtx ctx;
    ctx.mode = mode;
    // The widest budget (8 frames): a slow software GL must not shed pairs here.
    const DAZOreRenderPass desc{16, 8, kPass.x, kPass.y, kPass.w, kPass.h};
    uint64_t ok = 0;
    if (render_thread) gl_renderer_render_thread_frame_boundary();  // the context goes back to the thread
    for (int i = 0; i < pairs; ++i) {
        render_pass_stereo_stats()->avg_pair_ms = 0;  // shedding has its own case: never here
        // Adds up the answers, so the first word of the probe is the number of pairs that were
        // published.
        ok += uint64_t(psx_mod_render_stereo(&g_cpu, &desc, eye_cb, &ctx));
    }
    const std::vector<uint16_t> gpu_after = gpu_pixels();
    const std::vector<uint16_t> after = cpu_vram();
    const uint64_t hash1 = state_hash(&g_cpu);
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    RenderPassStats ps{};
    render_pass_get_stats(&ps);
    put(out, ok);
    put(out, hash0 == hash1);
    // Three things are joined here: the CPU copy is unchanged, the GPU pixels could be read at
    // all, and they are unchanged too.
    put(out, before == after && !gpu_before.empty() && gpu_before == gpu_after);
    put(out, gl_renderer_pass_journaled());
    put(out, st.pairs);
    put(out, st.failed);
    put(out, psx_mod_render_stereo_status());
    put(out, ps.aborted);
    put(out, ps.disabled);
    put(out, uint64_t(ctx.spans));
    put(out, uint64_t(ctx.bad_view_ok));
    // The shift by 100 keeps the signed offset positive on its way through put(): -3 travels as
    // 97, and read_outcome subtracts 100 again.
    put(out, uint64_t(int64_t(st.eye_view[0][0]) + 100));
    put(out, uint64_t(int64_t(st.eye_view[1][0]) + 100));
    int32_t view_now[3] = {};
    // Read after the pairs have ended. The eyes set x to 3 or -3 and z to 7, so zeros mean that
    // the view from before the pass is back.
    gte_render_view_get(view_now);
    put(out, uint64_t(view_now[0] == 0 && view_now[2] == 0));
    put(out, uint64_t(psx_mod_render_view_offset(1, 2, 3)));  // outside a pass
    // No pass is running here, so both the offset and the span must be answered with 0; the parent
    // checks the two answers separately.
    put(out, uint64_t(psx_mod_run_guest_span(&g_cpu, 0x80010000u, 0x80010010u)));
    put(out, interp_peek(0x80100000u) == before_ram);
    // A null reason is sent as an empty string: its length 0 and no characters.
    const std::string reason = st.last_failed_reason ? st.last_failed_reason : "";
    put(out, reason.size());
    for (char ch : reason) put(out, uint8_t(ch), 1);
    for (int e = 0; e < 2; ++e) {
        const std::vector<uint16_t> px = eye_words_native(e, scale);
        put(out, px.size());
        for (uint16_t p : px) put(out, p, 2);
    }
}

// Mirrors the put() calls of run_pairs one for one, two-byte pixels and one-byte characters
// included. A mismatch shifts each later field without any error from Reader.
PairOutcome read_outcome(const std::vector<uint8_t>& b) {
    Reader r{b};
    PairOutcome o;
    o.result = r.get();
    o.hash_same = r.get();
    o.vram_same = r.get();
    o.journaled = r.get();
    o.pairs = r.get();
    o.failed = r.get();
    o.status_after = r.get();
    o.aborted = r.get();
    o.disabled = r.get();
    o.spans = r.get();
    o.bad_view_ok = r.get();
    o.eye_view_x[0] = int64_t(r.get()) - 100;
    o.eye_view_x[1] = int64_t(r.get()) - 100;
    o.view_restored = r.get();
    o.offset_outside = r.get();
    o.span_outside = r.get();
    o.ram_restored = r.get();
    for (uint64_t n = r.get(); n > 0; --n) o.reason.push_back(char(r.get(1)));
    for (auto& e : o.eye) {
        // Each eye is preceded by its own pixel count, so an eye without a picture takes up one
        // word and the next eye is still found.
        const uint64_t n = r.get();
        for (uint64_t i = 0; i < n; ++i) e.push_back(uint16_t(r.get(2)));
    }
    return o;
}

// The pass rectangle's words out of a VRAM image.
std::vector<uint16_t> pass_words(const std::vector<uint16_t>& vram) {
    std::vector<uint16_t> out;
    // A failed reference gives an empty result, and the size comparison in the test then fails
    // with a clear message.
    if (vram.size() != 1024 * 512) return out;
    // VRAM rows are 1024 words long, so the first pixel of the rectangle is word 16 * 1024 + 16 =
    // 16400.
    for (int y = 0; y < kPass.h; ++y)
        for (int x = 0; x < kPass.w; ++x) out.push_back(vram[size_t(kPass.y + y) * 1024 + kPass.x + x]);
    return out;
}

struct PairCase {
    int scale;
    bool render_thread;  // recording when the pair starts
};
// GoogleTest finds this by argument-dependent lookup and prints the parameter readably in place of
// raw bytes.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.scale << "x" << (c.render_thread ? " with the render thread" : "");
}

class RenderPassGl : public GlFixture, public ::testing::WithParamInterface<PairCase> {};

TEST_P(RenderPassGl, a_stereo_pair_rolls_the_machine_back_and_each_eye_matches_software) {
    const PairCase pc = GetParam();
    SceneRun run;
    run.env = {{"PSX_RENDER_PASS_VERIFY", "1"}};  // a restore that is not exact fails the pair
    // The case is captured by value because the lambda runs later, inside gl(). The scene argument
    // of gl() stays empty, as the probe draws everything itself.
    run.probe = [pc](std::vector<uint8_t>& out) { run_pairs(out, kDraw, 1, pc.scale, pc.render_thread); };
    const SceneResult r = gl({}, pc.scale, run);
    ASSERT_TRUE(r.ok);
    const PairOutcome o = read_outcome(r.probe);
    // Both markers share the word that normally holds the number of published pairs, here 1, so
    // they can't be mistaken for a result.
    ASSERT_NE(o.result, 0xDEADu) << "rpspan did not load";
    ASSERT_NE(o.result, 0xBEEFu) << "the render thread did not start";
    EXPECT_EQ(o.result, 1u) << r.log;
    EXPECT_EQ(o.hash_same, 1u);
    EXPECT_EQ(o.vram_same, 1u) << "the pass left VRAM changed";
    EXPECT_EQ(o.pairs, 1u);
    EXPECT_EQ(o.failed, 0u);
    for (int e = 0; e < 2; ++e) {
        // The reference draws straight into VRAM with no pass around it. An eye must equal it word
        // for word, since both renderers start from the same background and get the same commands.
        const SceneResult ref = sw([e] {
            background();
            for (uint32_t w : eye_words(e)) gpu_write_gp0(w);
        });
        const std::vector<uint16_t> want = pass_words(ref.vram);
        ASSERT_EQ(o.eye[e].size(), want.size()) << "eye " << e << " has no picture";
        int differ = 0;
        for (size_t i = 0; i < want.size(); ++i) differ += want[i] != o.eye[e][i];
        EXPECT_EQ(differ, 0) << "eye " << e;
    }
    // Guards against a comparison that would hold for the wrong reason, for instance when the
    // rollback between the eyes also replaced the first eye's picture.
    EXPECT_NE(o.eye[0], o.eye[1]) << "both eyes show the same picture";
    EXPECT_EQ(o.spans, 2u) << "the guest span of each eye";
    EXPECT_EQ(o.ram_restored, 1u) << "the span's RAM store stayed";
    EXPECT_EQ(o.bad_view_ok, 0u) << "a bad camera record was installed";
    EXPECT_EQ(o.eye_view_x[0], -3);
    EXPECT_EQ(o.eye_view_x[1], 3);
    EXPECT_EQ(o.view_restored, 1u) << "the view offset outlived the pass";
    EXPECT_EQ(o.offset_outside, 0u);
    EXPECT_EQ(o.span_outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderPassGl,
                         ::testing::Values(PairCase{1, false}, PairCase{2, false}, PairCase{1, true}));

using RenderPassGlFaults = GlFixture;

TEST_F(RenderPassGlFaults, writes_outside_the_rectangle_are_journaled_and_undone) {
    SceneRun run;
    // Two pairs, so the second one starts from VRAM that the first has already changed and
    // restored.
    run.probe = [](std::vector<uint8_t>& out) { run_pairs(out, kDrawOutside, 2, 1); };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    const PairOutcome o = read_outcome(r.probe);
    EXPECT_EQ(o.result, 2u) << o.reason << r.log;
    // The comparison includes the 32 x 16 area at (512, 256) where the fill lands, read from the
    // GPU as well as from the CPU copy.
    EXPECT_EQ(o.vram_same, 1u) << "the journaled fill stayed in VRAM";
    EXPECT_EQ(o.hash_same, 1u);
    // One fill in each of two eyes in each of two pairs: 2 * 2 = 4.
    EXPECT_EQ(o.journaled, 4u) << "one journaled write per eye";
}

// Draws during an eye reaching past the pass rectangle: one far outside,
// one across its bottom-right corner. The draw area spans all of VRAM, so
// only the pass itself keeps them inside.
std::vector<uint32_t> outside_draw_words() {
    // The second block covers x 70 to 89 and y 56 to 75. The pass ends at x 79 and y 63, so 10 x 8
    // pixels of it belong to the eye and the rest must disappear.
    return Stream()
        .flat_rect(rgb24(255, 255, 255), {512, 256}, 32, 16)
        .flat_rect(rgb24(255, 255, 255), {70, 56}, 20, 20)
        .data();
}

class RenderPassGlClip : public GlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RenderPassGlClip, eye_draws_outside_the_rectangle_are_clipped_and_leave_nothing_behind) {
    const int scale = GetParam();
    SceneRun run;
    run.env = {{"PSX_RENDER_PASS_VERIFY", "1"}};
    run.probe = [scale](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        // The bottom-right corner of the draw area is inclusive, hence 1023 and 511. Sent before
        // the snapshots, so the setting is part of the digest that must come back.
        Stream().draw_area_top_left(0, 0).draw_area_bottom_right(1023, 511).draw_offset(0, 0).send();
        std::vector<uint16_t> gpu_before(1024 * 512), gpu_after(1024 * 512);
        // Reads all of VRAM, not just the two areas of gpu_pixels, because a stray draw could land
        // anywhere.
        const int peek0 = gl_renderer_fbo_peek(0, 0, 1024, 512, gpu_before.data());
        const std::vector<uint16_t> before = cpu_vram();
        const uint64_t hash0 = state_hash(&g_cpu);
        const DAZOreRenderPass desc{16, 8, kPass.x, kPass.y, kPass.w, kPass.h};
        render_pass_stereo_stats()->avg_pair_ms = 0;
        const int ok = psx_mod_render_stereo(
            &g_cpu, &desc,
            [](CPUState* cpu, void*, int) {
                guest_gp0(cpu, outside_draw_words());
                return 1;
            },
            nullptr);
        const int peek1 = gl_renderer_fbo_peek(0, 0, 1024, 512, gpu_after.data());
        RenderPassStats ps{};
        render_pass_get_stats(&ps);
        put(out, uint64_t(ok));
        put(out, uint64_t(peek0 && peek1 && gpu_before == gpu_after));
        put(out, uint64_t(cpu_vram() == before));
        put(out, uint64_t(state_hash(&g_cpu) == hash0));
        put(out, ps.verify_mismatch);
        // Clipped draws must not be counted as leaks. Together with the mismatch count this tells
        // apart a pass that kept draws out from one that let them through and repaired VRAM later.
        put(out, gl_renderer_pass_leaks());
        // The corner rectangle's part inside the pass is in the eye; the rest of the eye is the scene.
        const std::vector<uint16_t> eye = eye_words_native(0, scale);
        uint64_t inside_white = 0, outside_kept = 0;
        if (eye.size() == size_t(kPass.w) * kPass.h) {
            inside_white = 1;
            // Walks the 10 x 8 pixels of the corner block that are visible, in eye coordinates.
            // Bit 15 is masked off because it is the mask bit and not part of the colour.
            for (int y = 56; y < kPass.y + kPass.h; ++y)
                for (int x = 70; x < kPass.x + kPass.w; ++x)
                    inside_white &= (eye[size_t(y - kPass.y) * kPass.w + (x - kPass.x)] & 0x7FFF) == 0x7FFF;
            // The eye's first pixel is VRAM pixel (16, 16), which neither block touches, so it
            // must still show the background.
            outside_kept = (eye[0] & 0x7FFF) == (gpu_before[size_t(kPass.y) * 1024 + kPass.x] & 0x7FFF);
        }
        put(out, inside_white);
        put(out, outside_kept);
    };
    const SceneResult r = gl({}, scale, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_NE(rd.get(), 0xDEADu) << "rpspan did not load";
    EXPECT_EQ(rd.get(), 1u) << "GPU VRAM changed outside the pass" << r.log;
    EXPECT_EQ(rd.get(), 1u) << "CPU VRAM changed";
    EXPECT_EQ(rd.get(), 1u) << "machine digest changed";
    EXPECT_EQ(rd.get(), 0u) << "the verified restore failed";
    EXPECT_EQ(rd.get(), 0u) << "draws are clipped, not refused";
    EXPECT_EQ(rd.get(), 1u) << "the corner rectangle is missing inside the pass";
    EXPECT_EQ(rd.get(), 1u) << "the eye does not show the scene";
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderPassGlClip, ::testing::Values(1, 2));

TEST_F(RenderPassGlFaults, device_reads_abort_the_eye_and_the_eighth_fault_disables_passes) {
    SceneRun run;
    // Nine pairs with a device read in each eye: eight to reach the limit and one to meet the
    // disabled state.
    run.probe = [](std::vector<uint8_t>& out) { run_pairs(out, kDeviceRead, 9, 1); };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    const PairOutcome o = read_outcome(r.probe);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.vram_same, 1u) << "an aborted eye left VRAM changed";
    EXPECT_EQ(o.hash_same, 1u);
    // An aborted eye ends its pair, so eight pairs give eight aborts and not sixteen.
    EXPECT_EQ(o.aborted, 8u);
    EXPECT_EQ(o.disabled, 1u);
    EXPECT_EQ(o.status_after, 3u);
    EXPECT_EQ(o.failed, 8u) << "the ninth pair is refused by status before it starts";
}

// ---- frame passes ------------------------------------------------------------

constexpr Rect16 kFrame = {0, 0, 320, 240};

// What a frame pass draws at phase alpha: a rectangle that moves with it.
std::vector<uint32_t> phase_words(uint32_t alpha) {
    // The block moves one pixel per 1024 steps of phase: 20000 / 1024 is 19, so it starts at x =
    // 39. Each tested phase gets another position, and an image stored under the wrong phase can
    // be told from the right one.
    return Stream().flat_rect(rgb24(250, 250, 250), {int(20 + alpha / 1024), 100}, 40, 30).data();
}

int frame_cb(CPUState* cpu, void*, uint32_t alpha) {
    guest_gp0(cpu, phase_words(alpha));
    run_span(cpu, kScratch, alpha, 0);
    // The result 1 asks for the picture to be kept; whether an image really enters the generation
    // is read from the pass's own return value.
    return 1;
}

// The generation slot holding images, or -1.
int written_slot() {
    // Checks the three slots in order and returns the first that is valid. The tests open one
    // generation at a time, so they need no choice between several.
    for (int i = 0; i < 3; ++i)
        if (rp::generation(i)->valid) return i;
    return -1;
}

TEST_F(RenderPassGlFaults, frame_passes_fill_a_generation_in_phase_order_and_roll_the_machine_back) {
    SceneRun run;
    run.env = {{"PSX_RENDER_PASS_VERIFY", "1"}};
    run.probe = [](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        // Interpolation between guest flips with one captured picture.
        glp::interp_set_switches(glp::InterpSwitches{1, 1, 0, 0, 0, 0, 120.0, 60.0});
        glp::interp_capture(glr::present_env().hr_fbo, 0, 0, kFrame.w, kFrame.h, 0, 0, 0, 0, 0, 1);
        // Asked for after the switches and the captured picture are in place; 0 means frame passes
        // are available.
        put(out, psx_mod_render_pass_status());
        const std::vector<uint16_t> before = cpu_vram();
        const std::vector<uint16_t> gpu_before = gpu_pixels();
        const uint64_t hash0 = state_hash(&g_cpu);
        // Without a plan no generation is open: refused.
        DAZOreRenderPass d{16, 30000, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        put(out, uint64_t(psx_mod_render_pass(&g_cpu, &d, frame_cb, nullptr)));
        const RenderPassAttempt* a = render_pass_last_attempt();
        // The refusal must carry its reason. The returned 0 alone would look the same for a wrong
        // size or missing interpolation.
        put(out, a->reason && std::string(a->reason) == "generation_state");
        // Opens a generation by hand, in place of the planner, so the test can choose its phases
        // freely.
        render_pass_note_plan(1);
        uint64_t kept = 0;
        // Deliberately out of order: the images must end up sorted as 0, 10000, 20000 and 30000,
        // where 0 is the begin image.
        for (uint32_t alpha : {30000u, 10000u, 20000u}) {
            d.alpha_q16 = alpha;
            kept += uint64_t(psx_mod_render_pass(&g_cpu, &d, frame_cb, nullptr));
        }
        put(out, kept);
        // The first pass of the plan takes the backup of VRAM and the two after it use it again,
        // hence 2.
        put(out, gl_renderer_pass_backups_reused());
        const std::vector<uint16_t> gpu_after = gpu_pixels();
        put(out, cpu_vram() == before && gpu_after == gpu_before);
        put(out, state_hash(&g_cpu) == hash0);
        const int slot = written_slot();
        put(out, uint64_t(int64_t(slot)));
        // Without a slot nothing more is written, so the parent reads zeros and stops at the image
        // count.
        if (slot < 0) return;
        const rp::Generation* g = rp::generation(slot);
        put(out, g->count);
        for (uint32_t i = 0; i < g->count; ++i) put(out, g->phases[i]);
        // Image of phase 20000 as VRAM words.
        const rp::Image* im = rp::generation_image(slot, 2);
        std::vector<uint8_t> rgba(size_t(im->w) * im->h * 4);
        std::vector<uint16_t> words(size_t(kFrame.w) * kFrame.h);
        const int read = rp::read_rgba(im->fbo, 0, 0, im->w, im->h, rgba.data());
        put(out, uint64_t(read && im->w == kFrame.w && im->h == kFrame.h));
        for (int y = 0; y < kFrame.h; ++y)
            glr::surface_to_native(rgba.data() + size_t(y) * im->w * 4, 1, kFrame.w,
                                   words.data() + size_t(y) * kFrame.w);
        for (uint16_t p : words) put(out, p, 2);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    EXPECT_EQ(rd.get(), 0u) << "frame pass status with interpolation on" << r.log;
    // The answer of the pass that was tried before any plan existed.
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u) << "refused as generation_state without a plan";
    EXPECT_EQ(rd.get(), 3u) << "every planned pass keeps its image" << r.log;
    EXPECT_EQ(rd.get(), 2u) << "the later passes of the plan reuse the backup";
    EXPECT_EQ(rd.get(), 1u) << "VRAM changed";
    EXPECT_EQ(rd.get(), 1u) << "machine digest changed";
    const int64_t slot = int64_t(rd.get());
    ASSERT_GE(slot, 0);
    ASSERT_EQ(rd.get(), 4u) << "the begin image and three phases";
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 10000u);
    EXPECT_EQ(rd.get(), 20000u);
    EXPECT_EQ(rd.get(), 30000u);
    ASSERT_EQ(rd.get(), 1u) << "the phase image cannot be read";
    std::vector<uint16_t> got(size_t(kFrame.w) * kFrame.h);
    for (uint16_t& p : got) p = uint16_t(rd.get(2));
    const SceneResult ref = sw([] {
        background();
        for (uint32_t w : phase_words(20000)) gpu_write_gp0(w);
    });
    ASSERT_EQ(ref.vram.size(), size_t(1024 * 512));
    int differ = 0;
    // The strides differ: the image has 320 words a row and VRAM has 1024. The whole picture is
    // compared, not only the block that moves.
    for (int y = 0; y < kFrame.h; ++y)
        for (int x = 0; x < kFrame.w; ++x)
            differ += got[size_t(y) * kFrame.w + x] != ref.vram[size_t(y) * 1024 + x];
    EXPECT_EQ(differ, 0) << "the phase image differs from software";
}

// The presenter's clock in the child: sleeping and reading move it.
uint64_t g_now = 1000000;
uint64_t fake_now() {
    return g_now += 10;
}  // a spinning wait still moves on
// One tick is one microsecond, so fake_sleep can add its argument to the clock without conversion.
uint64_t fake_freq() {
    return 1000000;
}
void fake_sleep(uint32_t us) {
    g_now += us;
}

// Interpolation at `rate` on the fake clock with one captured picture of
// the frame; the picture's framebuffer is returned for later captures.
uint32_t start_interp(double rate) {
    // The clock is replaced first, so the capture below is already timed by it. A probe that calls
    // this ends by setting three null pointers, which takes the fake clock out again.
    glp::interp_set_clock(fake_now, fake_freq, fake_sleep);
    glp::interp_set_switches(glp::InterpSwitches{1, 1, 0, 0, 0, 0, rate, 60.0});
    const uint32_t hr = glr::present_env().hr_fbo;
    glp::interp_capture(hr, 0, 0, kFrame.w, kFrame.h, 0, 0, 0, 0, 0, 1);
    return hr;
}

TEST_F(RenderPassGlFaults, a_promoted_generation_presents_its_phase_images_until_it_expires) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        const uint32_t hr = start_interp(120.0);
        render_pass_note_plan(1);
        DAZOreRenderPass d{16, 0, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        uint64_t kept = 0;
        // The phases are 0.5, 0.25 and 0.75 of the guest frame; with the begin image at 0 the
        // presenter later has an image at each quarter.
        for (uint32_t alpha : {32768u, 16384u, 49152u}) {
            d.alpha_q16 = alpha;
            kept += uint64_t(psx_mod_render_pass(&g_cpu, &d, frame_cb, nullptr));
        }
        put(out, kept);
        // The guest flips to the pass's rectangle: the interval promotes the generation.
        glp::interp_capture(hr, 0, 0, kFrame.w, kFrame.h, 0, 0, 0, 0, 0, 1);
        // The interval is the point at which the open generation becomes the one the presenter
        // uses. The capture before it must show the pass's rectangle, or the generation would not
        // fit the flip.
        glp::interp_present_source_interval();
        const int cur = glp::pass_generation_current();
        const glp::PassGeneration& pg = glp::pass_generations()[cur];
        put(out, uint64_t(pg.complete));
        // The passes wrote into one slot and the presenter now points at one; they have to be the
        // same.
        put(out, uint64_t(written_slot() == cur));
        // Counters run on from earlier presents, so the test looks at differences.
        const rp::PresentCounters c0 = rp::present_counters();
        const double start = pg.start, period = pg.period;
        struct At {
            double phase;
        };
        // In this order: 0.375 lies between the images at 0.25 and 0.5 and is blended, 0.5 has its
        // own image, 1.02 is past the end and holds the last image, 4.5 expires the generation.
        // The repeated 0.5 could be shown before and can't be shown now, so expiry is permanent.
        for (const At a : {At{0.375}, At{0.5}, At{1.02}, At{4.5}, At{0.5}}) {
            put(out, uint64_t(rp::gen_present(uint64_t(start + a.phase * period))));
        }
        const rp::PresentCounters c1 = rp::present_counters();
        put(out, c1.presents - c0.presents);
        put(out, c1.blends - c0.blends);
        put(out, c1.late - c0.late);
        put(out, c1.expired - c0.expired);
        glp::interp_set_clock(nullptr, nullptr, nullptr);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    EXPECT_EQ(rd.get(), 3u) << r.log;
    EXPECT_EQ(rd.get(), 1u) << "the flip did not promote the generation";
    EXPECT_EQ(rd.get(), 1u) << "the presenter shows another slot than the one written";
    EXPECT_EQ(rd.get(), 1u) << "phase 0.375 lies between two images";
    EXPECT_EQ(rd.get(), 1u) << "phase 0.5 is an image of its own";
    EXPECT_EQ(rd.get(), 1u) << "phase 1.02 holds the last image";
    EXPECT_EQ(rd.get(), 0u) << "phase 4.5 expires the generation";
    EXPECT_EQ(rd.get(), 0u) << "an expired generation presents nothing";
    EXPECT_EQ(rd.get(), 3u);
    EXPECT_EQ(rd.get(), 1u) << "only phase 0.375 blends two images";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u);
}

// The begin image shows the rectangle before the guest finished its frame:
// unless the rectangle was already on screen (flip shown), the promotion
// takes it again from what the flip shows.
TEST_F(RenderPassGlFaults, a_promoted_generation_retakes_its_begin_image_unless_the_flip_showed_it) {
    struct Case {
        int flip_shown;
        uint64_t want_finished;
    };
    // With flip shown at 0 the begin image is taken again and contains the finished frame; with 1
    // it stays as it was when the pass began.
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        SceneRun run;
        run.probe = [c](std::vector<uint8_t>& out) {
            if (!boot_scene(out)) return;
            const uint32_t hr = start_interp(120.0);
            put(out, uint64_t(psx_mod_set_render_pass_flip(uint32_t(c.flip_shown))));
            render_pass_note_plan(1);
            // A single pass at phase 0.5 is enough: the begin image at 0 and this one enclose the
            // phase 0.25 presented later.
            const DAZOreRenderPass d{16, 32768, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
            put(out, uint64_t(psx_mod_render_pass(&g_cpu, &d, frame_cb, nullptr)));
            // The guest finishes its frame in the rectangle, then the flip shows
            // it (a flip-shown generation matches a flip elsewhere).
            Stream().flat_rect(rgb24(0, 0, 248), {200, 180}, 40, 20).send();
            glp::interp_capture(hr, 0, 0, kFrame.w, kFrame.h, 0, 0, 0, 0, c.flip_shown ? 256 : 0, 1);
            glp::interp_present_source_interval();
            const int cur = glp::pass_generation_current();
            const glp::PassGeneration& pg = glp::pass_generations()[cur];
            put(out, uint64_t(pg.complete && written_slot() == cur));
            put(out, uint64_t(rp::gen_present(uint64_t(pg.start + 0.25 * pg.period))));
            uint8_t px[4] = {};
            const rp::Image* im = rp::generation_image(cur, 0);
            put(out, uint64_t(im && rp::read_rgba(im->fbo, 210, 190, 1, 1, px)));
            // The point (210, 190) lies inside the late blue rectangle and away from the block of
            // the pass, whose rows end at 129. The bounds leave room for the conversion to 5-bit
            // colour and back.
            put(out, uint64_t(px[0] < 8 && px[1] < 8 && px[2] >= 240));
            glp::interp_set_clock(nullptr, nullptr, nullptr);
        };
        const SceneResult r = gl({}, 1, run);
        ASSERT_TRUE(r.ok);
        Reader rd{r.probe};
        ASSERT_NE(rd.get(), 0xDEADu) << "rpspan did not load";
        EXPECT_EQ(rd.get(), 1u) << "flip shown " << c.flip_shown << r.log;
        EXPECT_EQ(rd.get(), 1u) << "flip shown " << c.flip_shown
                                << ": the flip did not promote the generation";
        EXPECT_EQ(rd.get(), 1u) << "flip shown " << c.flip_shown;
        EXPECT_EQ(rd.get(), 1u) << "flip shown " << c.flip_shown << ": the begin image cannot be read";
        EXPECT_EQ(rd.get(), c.want_finished) << "flip shown " << c.flip_shown << ": the begin image";
    }
}

// ---- native-wide surfaces and the presenter's state ----------------------------

// A 16:9 surface over the 320 x 240 picture (426 wide) as the widescreen
// layer sets it up, drawn into from here on.
constexpr int kWideW = 426;
// 240 rows at 16:9 make 426 columns, rounded down, so the surface has 106 more columns than the
// 320 pixel picture; these are the side margins. Both renderers are set up through this one
// function, which keeps the software reference comparable.
void wide_on() {
    show_320x240();
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_phase_backdrop(0);
    g_ws_bd_phase_mode = 1;  // classes from the widescreen layer, as the software renderer takes them
    gpu_ws_configure(16, 9, 0, 0, 2);
    Stream().draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).draw_offset(0, 0).send();
}

// The background over the whole picture, as a game clears a wide frame.
void wide_background() {
    Stream()
        .fill(rgb24(16, 80, 48), 0, 0, 320, 240)
        .flat_rect(rgb24(200, 200, 40), {40, 50}, 60, 30)
        .flat_triangle(rgb24(120, 24, 200), {10, 70}, {70, 20}, {90, 100})
        .send();
}

// What a frame pass draws over a wide surface: a block reaching into the
// left margin, moving with the phase.
std::vector<uint32_t> wide_phase_words(uint32_t alpha) {
    // Phase 10000 gives -40 + 4 = -36, so the block covers x -36 to 23 and 36 of its columns lie
    // in the left margin. Those columns have no place in the 320 pixel picture and can be checked
    // in the wide surface alone.
    const int x = -40 + int(alpha / 2048);
    return Stream().flat_quad(rgb24(250, 250, 250), {x, 100}, {x + 60, 100}, {x, 130}, {x + 60, 130}).data();
}
int wide_frame_cb(CPUState* cpu, void*, uint32_t alpha) {
    guest_gp0(cpu, wide_phase_words(alpha));
    run_span(cpu, kScratch, alpha, 0);
    return 1;
}

// The wide surface of key 0 as 0xRRGGBB, rows of kWideW (empty when none).
std::vector<uint32_t> wide_pixels() {
    // All 512 rows are fetched, not just the 240 shown, so a change below the pass rectangle is
    // noticed too.
    std::vector<uint32_t> px(size_t(kWideW) * 512);
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0 || w != kWideW || h != 512) return {};
    // Drops the top byte, which is not colour, so that comparisons look at red, green and blue.
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

// A generation image as 0xRRGGBB rows.
std::vector<uint32_t> image_pixels(const rp::Image* im) {
    std::vector<uint8_t> rgba(size_t(im->w) * im->h * 4);
    std::vector<uint32_t> px;
    if (!im->fbo || !rp::read_rgba(im->fbo, 0, 0, im->w, im->h, rgba.data())) return px;
    // Reorders the four bytes of each pixel to 0xRRGGBB and leaves the alpha out, the same form
    // wide_pixels returns.
    for (size_t i = 0; i < rgba.size(); i += 4)
        px.push_back(uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    return px;
}

// Pixels whose 5-bit channels differ by more than one step.
int beyond_one_step(uint32_t p, uint32_t q) {
    // The shift by 8 * c + 3 drops the three low bits of a channel. 250 gives 31 and 240 gives 30,
    // one step, which passes; 232 gives 29, two steps, which counts as a difference.
    int worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int((p >> (8 * c + 3)) & 31) - int((q >> (8 * c + 3)) & 31)));
    return worst > 1;
}

// Both with the centre copied from the high-resolution surface (wide-fast)
// and drawn into the wide surface too.
class RenderPassGlWide : public GlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RenderPassGlWide, frame_passes_over_a_wide_surface_restore_it_and_capture_its_rows) {
    const int fast = GetParam();
    SceneRun run;
    run.env = {{"PSX_RENDER_PASS_VERIFY", "1"}};
    run.probe = [fast](std::vector<uint8_t>& out) {
        std::string why;
        if (!boot_machine(&why)) {
            put(out, 0xDEAD);
            return;
        }
        // Chosen before the wide surface is configured, so all drawing into the surface happens
        // under the same setting.
        gl_renderer_set_wide_fast(fast);
        wide_on();
        wide_background();
        const std::vector<uint32_t> wide0 = wide_pixels();
        // Sent first because the parent needs it as proof that a surface exists; without one
        // wide_pixels would be empty before and after, and the equality below would mean nothing.
        put(out, wide0.size());
        // The picture comes from the wide surface: the interpolation's images are its rows.
        start_interp(120.0);
        *glr::present_last_path() = 1;
        // Replaces the picture start_interp captured. It comes from the wide surface with 426
        // columns and 240 rows, so the generation takes its shape from this capture.
        glp::interp_capture(glr::wide_fbo_for(0), 0, 0, kWideW, kFrame.h, 0, 0, 1, 0, 0, 1);
        put(out, uint64_t(gl_renderer_stereo_unavailable()));
        const std::vector<uint16_t> before = cpu_vram();
        const std::vector<uint16_t> gpu_before = gpu_pixels();
        const uint64_t hash0 = state_hash(&g_cpu);
        render_pass_note_plan(1);
        DAZOreRenderPass d{16, 0, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        uint64_t kept = 0;
        for (uint32_t alpha : {30000u, 10000u}) {
            d.alpha_q16 = alpha;
            kept += uint64_t(psx_mod_render_pass(&g_cpu, &d, wide_frame_cb, nullptr));
        }
        put(out, kept);
        // The verification compares the restored state itself; the three comparisons that follow
        // do the same from outside, each for another copy.
        put(out, uint64_t(gl_renderer_pass_verify_vram()));
        put(out, uint64_t(wide_pixels() == wide0));
        put(out, uint64_t(cpu_vram() == before && gpu_pixels() == gpu_before));
        put(out, uint64_t(state_hash(&g_cpu) == hash0));
        const int slot = written_slot();
        const rp::Generation* g = slot >= 0 ? rp::generation(slot) : nullptr;
        // 9 stands for no generation at all, since 0 and 1 are both real answers here.
        put(out, g ? uint64_t(g->wide) : 9);
        put(out, g ? uint64_t(g->capture_w) : 0);
        put(out, g ? g->count : 0);
        // The image of phase 10000, rows of the wide surface.
        put_pixels(out, g ? image_pixels(rp::generation_image(slot, 1)) : std::vector<uint32_t>{});
        glp::interp_set_clock(nullptr, nullptr, nullptr);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_EQ(rd.get(), uint64_t(kWideW) * 512) << "no wide surface" << r.log;
    EXPECT_EQ(rd.get(), 2u) << "stereo eyes stay refused over wide surfaces";
    EXPECT_EQ(rd.get(), 2u) << "both passes keep their image" << r.log;
    EXPECT_EQ(rd.get(), 1u) << "the verified restore failed";
    EXPECT_EQ(rd.get(), 1u) << "the wide surface is not what it was before the passes";
    EXPECT_EQ(rd.get(), 1u) << "VRAM changed";
    EXPECT_EQ(rd.get(), 1u) << "machine digest changed";
    EXPECT_EQ(rd.get(), 1u) << "the generation is not a wide one";
    EXPECT_EQ(rd.get(), uint64_t(kWideW));
    EXPECT_EQ(rd.get(), 3u);
    const uint64_t n = rd.get();
    ASSERT_EQ(n, uint64_t(kWideW) * kFrame.h) << "the phase image cannot be read";
    const std::vector<uint32_t> got = get_pixels(rd, n);
    SceneRun ref_run;
    // The scene callback draws and this probe then reads the wide surface, since the plain VRAM
    // result of a reference run does not contain the margins.
    ref_run.probe = [](std::vector<uint8_t>& out) { put_pixels(out, wide_pixels()); };
    const SceneResult ref = sw(
        [] {
            wide_on();
            wide_background();
            for (uint32_t w : wide_phase_words(10000)) gpu_write_gp0(w);
        },
        ref_run);
    Reader rr{ref.probe};
    ASSERT_EQ(rr.get(), uint64_t(kWideW) * 512) << "the software renderer made no wide surface";
    const std::vector<uint32_t> want = get_pixels(rr, uint64_t(kWideW) * 512);
    int differ = 0;
    std::string first;
    // Both pictures have rows of 426 pixels, so one index serves both. The software surface has
    // 512 rows and the image 240; only the shared rows are compared.
    for (int y = 0; y < kFrame.h; ++y)
        for (int x = 0; x < kWideW; ++x) {
            const uint32_t a = want[size_t(y) * kWideW + x], b = got[size_t(y) * kWideW + x];
            // The count goes up just for pixels that are too far apart, and the first of them is
            // kept with its position for the failure message. One step per channel is allowed
            // here, unlike in the narrow tests.
            if (beyond_one_step(a, b) && differ++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + ": software " + std::to_string(a) +
                        ", OpenGL " + std::to_string(b);
        }
    EXPECT_EQ(differ, 0) << "the wide phase image differs from software, first at " << first;
}

INSTANTIATE_TEST_SUITE_P(Fast, RenderPassGlWide, ::testing::Values(0, 1));

// Frame passes over a wide surface whose draw area reaches below the pass
// rows: a block and a fill there must not reach the surface (the fill's
// VRAM part is journaled, its wide rows are clipped), and the verification
// catches a restore that leaves the pass's margin block in it.
struct WideVerifyCase {
    const char* name;
    int break_restore;  // the wide rows are not put back
};
void PrintTo(const WideVerifyCase& c, std::ostream* os) {
    *os << c.name;
}
class RenderPassGlWideVerify : public GlFixture, public ::testing::WithParamInterface<WideVerifyCase> {};

// Draws one block that belongs to the pass and two shapes below its 240 rows. The first gives the
// restore something to undo; the others must not reach the wide surface at all.
int wide_rows_cb(CPUState* cpu, void*, uint32_t alpha) {
    guest_gp0(cpu, wide_phase_words(alpha));
    guest_gp0(cpu,
              Stream().flat_quad(rgb24(250, 250, 250), {-30, 300}, {30, 300}, {-30, 330}, {30, 330}).data());
    // A GP0 fill does not obey the draw area, so the draw area alone could not keep its rows 340
    // to 359 out of the surface.
    guest_gp0(cpu, Stream().fill(rgb24(250, 40, 40), 0, 340, 320, 20).data());
    return 1;
}

TEST_P(RenderPassGlWideVerify, the_wide_rows_are_clipped_and_their_restore_verified) {
    const WideVerifyCase c = GetParam();
    SceneRun run;
    run.env = {{"PSX_RENDER_PASS_VERIFY", "1"}};
    run.probe = [c](std::vector<uint8_t>& out) {
        std::string why;
        if (!boot_machine(&why)) {
            put(out, 0xDEAD);
            return;
        }
        wide_on();
        wide_background();
        // Opens the draw area down to row 511. With the 239 set by wide_on, the quad at row 300
        // would be cut by the GPU's own clipping and the test would say nothing about the pass.
        Stream().draw_area_bottom_right(319, 511).send();
        const std::vector<uint32_t> wide0 = wide_pixels();
        put(out, wide0.size());
        start_interp(120.0);
        *glr::present_last_path() = 1;
        glp::interp_capture(glr::wide_fbo_for(0), 0, 0, kWideW, kFrame.h, 0, 0, 1, 0, 0, 1);
        render_pass_note_plan(1);
        rp::break_wide_restore_for_tests(c.break_restore);
        DAZOreRenderPass d{16, 0, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        d.alpha_q16 = 20000;
        psx_mod_render_pass(&g_cpu, &d, wide_rows_cb, nullptr);
        // Cleared directly after the pass, so neither the later comparison nor another pass runs
        // with the switch on.
        rp::break_wide_restore_for_tests(0);
        RenderPassStats ps{};
        render_pass_get_stats(&ps);
        // Read before the second pass, which would replace the result of the first.
        put(out, uint64_t(gl_renderer_pass_verify_vram()));
        put(out, ps.verify_mismatch);
        put(out, uint64_t(wide_pixels() == wide0));
        // A second pass, on the reused backup, verifies as well (after a
        // broken restore the backup no longer matches the surface).
        if (!c.break_restore) {
            d.alpha_q16 = 40000;
            psx_mod_render_pass(&g_cpu, &d, wide_rows_cb, nullptr);
            put(out, uint64_t(gl_renderer_pass_verify_vram()));
        }
        glp::interp_set_clock(nullptr, nullptr, nullptr);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_EQ(rd.get(), uint64_t(kWideW) * 512) << "no wide surface" << r.log;
    // The broken case writes one word less, because its probe skips the second pass; the parent
    // must therefore skip the last read as well.
    const bool broken = c.break_restore != 0;
    EXPECT_EQ(rd.get(), broken ? 0u : 1u) << "verification result" << r.log;
    EXPECT_EQ(rd.get(), broken ? 1u : 0u) << "verification mismatches counted";
    EXPECT_EQ(rd.get(), broken ? 0u : 1u) << "the wide surface after the pass equals the one before";
    if (!broken) {
        EXPECT_EQ(rd.get(), 1u) << "the second pass failed its verification";
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, RenderPassGlWideVerify,
                         ::testing::Values(WideVerifyCase{"exact", 0}, WideVerifyCase{"broken", 1}));

TEST_F(RenderPassGlFaults, frame_passes_capture_the_presentation_crop_and_keep_the_present_state) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        show_320x240();
        // The last present showed (8, 4) 256 x 200 of the display at the origin.
        gl_renderer_present_vram(8, 4, 256, 200, 0, 0);
        // Marks the presenter's state with values the test knows, three forced presents and the
        // crop just shown, so a loss of any field can be seen.
        glp::present_memo_set(glp::PresentMemo{3, 8, 4, 256, 200});
        start_interp(120.0);
        glp::interp_capture(glr::present_env().hr_fbo, 8, 4, 256, 200, 0, 0, 0, 0, 0, 1);
        const glp::PresentMemo m0 = glp::present_memo();
        render_pass_note_plan(1);
        DAZOreRenderPass d{16, 20000, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        // A present inside the pass moves the presenter's skip state.
        auto cb = [](CPUState* cpu, void* u, uint32_t alpha) {
            // All five fields get other values than before. A pass that restored just some of them
            // would fail the comparison.
            glp::present_memo_set(glp::PresentMemo{8, 1, 2, 3, 4});
            return frame_cb(cpu, u, alpha);
        };
        put(out, uint64_t(psx_mod_render_pass(&g_cpu, &d, cb, nullptr)));
        const glp::PresentMemo m1 = glp::present_memo();
        put(out, uint64_t(m1.forced == m0.forced && m1.dx == m0.dx && m1.dy == m0.dy && m1.dw == m0.dw &&
                          m1.dh == m0.dh));
        int forced = -1;
        // The pointers for the other results may be null; the probe is asked only for the forced
        // presents, which must still be 3.
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
        put(out, uint64_t(forced));
        const int slot = written_slot();
        const rp::Generation* g = slot >= 0 ? rp::generation(slot) : nullptr;
        for (int k = 0; k < 4; ++k) put(out, g ? uint64_t(g->crop[k]) : 0);
        // Width and height travel in one word, width in the upper half: 256 x 200 is 0x010000C8.
        put(out, g ? uint64_t(g->capture_w) << 16 | uint64_t(g->capture_h) : 0);
        put_pixels(out,
                   g && g->count > 1 ? image_pixels(rp::generation_image(slot, 1)) : std::vector<uint32_t>{});
        // A rectangle the crop does not fit in is refused.
        const DAZOreRenderPass narrow{16, 30000, 0, 0, 200, 240};
        // A new plan is needed because the earlier pass has taken the open generation. Without it
        // the request would be refused for that and the crop would not be reached.
        render_pass_note_plan(1);
        // The crop covers x 8 to 263, while the rectangle ends at x 199.
        put(out, uint64_t(psx_mod_render_pass(&g_cpu, &narrow, frame_cb, nullptr)));
        RenderPassGlBeginDiag bd{};
        gl_renderer_pass_begin_diag(&bd);
        const RenderPassAttempt* a = render_pass_last_attempt();
        // The reason must arrive in both places, the diagnostics of the GL begin and the record of
        // the attempt. The text that follows serves the failure message only.
        put(out, uint64_t(bd.reason && std::string(bd.reason) == "present_crop" && a->reason &&
                          std::string(a->reason) == "present_crop"));
        const std::string why =
            std::string(bd.reason ? bd.reason : "-") + "/" + (a->reason ? a->reason : "-");
        put(out, why.size());
        for (char ch : why) put(out, uint8_t(ch), 1);
        glp::interp_set_clock(nullptr, nullptr, nullptr);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_NE(rd.get(), 0xDEADu) << "rpspan did not load";
    EXPECT_EQ(rd.get(), 1u) << "the skip state of the presenter outlived the pass";
    EXPECT_EQ(rd.get(), 3u) << "forced presents left";
    EXPECT_EQ(rd.get(), 8u);
    EXPECT_EQ(rd.get(), 4u);
    EXPECT_EQ(rd.get(), 256u);
    EXPECT_EQ(rd.get(), 200u);
    EXPECT_EQ(rd.get(), uint64_t(256) << 16 | 200u) << "the capture is the crop at scale";
    const uint64_t n = rd.get();
    ASSERT_EQ(n, uint64_t(256) * 200) << "the phase image cannot be read";
    const std::vector<uint32_t> got = get_pixels(rd, n);
    EXPECT_EQ(rd.get(), 0u) << "a crop beyond the rectangle";
    const uint64_t refused_as = rd.get();
    std::string why;
    for (uint64_t k = rd.get(); k > 0; --k) why.push_back(char(rd.get(1)));
    EXPECT_EQ(refused_as, 1u) << "refused as present_crop, not " << why;
    const SceneResult ref = sw([] {
        background();
        for (uint32_t w : phase_words(20000)) gpu_write_gp0(w);
    });
    ASSERT_EQ(ref.vram.size(), size_t(1024 * 512));
    int differ = 0;
    // Image pixel (0, 0) is VRAM pixel (8, 4), hence the offsets in the index. Each pixel is
    // converted back to a VRAM word; bit 15 is ignored because the alpha it would come from was
    // dropped by image_pixels.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 256; ++x) {
            uint16_t word = 0;
            const uint32_t p = got[size_t(y) * 256 + x];
            const uint8_t rgba[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
            glr::surface_to_native(rgba, 1, 1, &word);
            differ += (word & 0x7FFF) != (ref.vram[size_t(4 + y) * 1024 + 8 + x] & 0x7FFF);
        }
    EXPECT_EQ(differ, 0) << "the cropped phase image differs from software";
}

// Reads the file header only: the 8 byte signature, then the length and type of the first chunk,
// then the width, high byte first, at bytes 16 to 19. A missing, short or foreign file gives 0,
// which matches no expected width.
uint32_t png_width(const std::filesystem::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return 0;
    uint8_t h[24] = {};
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n != sizeof h || std::memcmp(h + 1, "PNG", 3) != 0) return 0;
    return uint32_t(h[16]) << 24 | uint32_t(h[17]) << 16 | uint32_t(h[18]) << 8 | h[19];
}

TEST_F(RenderPassGlFaults, published_pairs_are_dumped_as_eyes_and_side_by_side_and_logged) {
    const std::filesystem::path dir = std::filesystem::absolute("stereo_dump");
    // Files left by an earlier run would satisfy the checks at the end, so the directory starts
    // empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    SceneRun run;
    run.probe = [dir](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        const DAZOreRenderPass desc{16, 8, kPass.x, kPass.y, kPass.w, kPass.h};
        EyeCtx ctx;
        // A refused prefix arms nothing.
        gl_renderer_stereo_dump_arm((dir.string() + "/../elsewhere").c_str(), 5);
        // This pair is published but not dumped, so it uses up id 1 and the dumped pairs are 2 and
        // 3.
        put(out, uint64_t(psx_mod_render_stereo(&g_cpu, &desc, eye_cb, &ctx)));
        gl_renderer_stereo_dump_arm(dir.c_str(), 500);
        for (int i = 0; i < 2; ++i) {
            render_pass_stereo_stats()->avg_pair_ms = 0;
            put(out, uint64_t(psx_mod_render_stereo(&g_cpu, &desc, eye_cb, &ctx)));
        }
        // The type is local to the probe, so the renderer can't know it: field order and sizes
        // must agree with the record layout it writes.
        struct Record {
            uint64_t pair_id, guest_cycle;
            uint32_t w, h;
            int32_t view[2][3];
        } recs[4] = {};
        // Room for four records is offered although two are expected, so a surplus record would be
        // noticed.
        const int n = gl_renderer_stereo_capture_records(recs, 4);
        put(out, uint64_t(n));
        for (int i = 0; i < n; ++i) {
            put(out, recs[i].pair_id);
            put(out, recs[i].w);
            put(out, recs[i].h);
        }
        GlStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        put(out, d.pair_id);
        put(out, d.valid);
        put(out, d.width);
        // The eye copied into a swapchain-like texture arrives bottom row first.
        rp::Image dst;
        put(out, uint64_t(rp::make_color_fbo(&dst.tex, nullptr, &dst.fbo, &dst.w, &dst.h, kPass.w, kPass.h,
                                             GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)));
        put(out, uint64_t(gl_renderer_stereo_copy_eye(1, dst.tex, kPass.w, kPass.h)));
        std::vector<uint8_t> copied(size_t(kPass.w) * kPass.h * 4), eye(copied.size());
        int32_t ew = 0, eh = 0;
        rp::read_rgba(dst.fbo, 0, 0, kPass.w, kPass.h, copied.data());
        gl_renderer_stereo_eye_pixels(1, eye.data(), eye.size(), &ew, &eh);
        // The sizes are tested first; with an eye of another size the row comparison would read
        // the wrong bytes.
        bool flipped = ew == kPass.w && eh == kPass.h;
        const size_t row = size_t(kPass.w) * 4;
        // Row 0 of the copy is compared with row 47 of the eye, and so on to the end; the loop
        // stops at the first row that differs.
        for (int y = 0; y < kPass.h && flipped; ++y)
            flipped = std::memcmp(copied.data() + size_t(y) * row, eye.data() + size_t(kPass.h - 1 - y) * row,
                                  row) == 0;
        put(out, uint64_t(flipped));
        rp::free_image(dst);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    EXPECT_EQ(rd.get(), 1u) << r.log;
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u);
    ASSERT_EQ(rd.get(), 2u) << "one capture record per dumped pair";
    for (uint64_t id : {2u, 3u}) {
        EXPECT_EQ(rd.get(), id);
        EXPECT_EQ(rd.get(), kPass.w);
        EXPECT_EQ(rd.get(), kPass.h);
    }
    EXPECT_EQ(rd.get(), 3u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), kPass.w);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "the eye copy failed";
    EXPECT_EQ(rd.get(), 1u) << "the copied eye is not the eye turned upside down";
    EXPECT_FALSE(std::filesystem::exists(dir / "p000001_left.png")) << "the refused prefix dumped";
    for (const char* id : {"000002", "000003"}) {
        const std::string p = std::string("p") + id;
        EXPECT_EQ(png_width(dir / (p + "_left.png")), kPass.w) << p;
        EXPECT_EQ(png_width(dir / (p + "_right.png")), kPass.w) << p;
        // Side by side, the file is two eyes wide: 2 * 64 = 128 pixels.
        EXPECT_EQ(png_width(dir / (p + "_sbs.png")), 2u * kPass.w) << p;
    }
    // The refused prefix pointed beside the dump directory, so nothing with its name may have been
    // created there.
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "elsewhere"));
}

#ifdef KARVO_XR_STANDIN
// An sRGB-encoded byte as the linear byte a colour conversion gives.
int srgb_to_linear_byte(uint8_t v) {
    // Two pieces, a straight line for dark values and a power curve above. For 128: 0.502 becomes
    // about 0.216, and times 255 that rounds to 55.
    const double c = v / 255.0;
    const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return int(std::lround(l * 255.0));
}

// A published pair reaches the OpenXR runtime: the mod's end copies each eye
// into the runtime's swapchain image, bottom row first, once per pair.
TEST_F(RenderPassGlFaults, a_published_pair_fills_the_runtime_swapchain_images) {
    const std::filesystem::path dir = std::filesystem::absolute("xr_pair");
    // Starts from an empty directory, so the manifest the loader finds belongs to this run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string manifest = (dir / "runtime.json").string();
    {
        FILE* f = std::fopen(manifest.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"name\": \"karvo stand-in\", "
                     "\"library_path\": \"%s\"}}\n",
                     KARVO_XR_STANDIN);
        // Closed before the probe runs, so the loader in the child sees the complete manifest.
        std::fclose(f);
    }
    SceneRun run;
    run.probe = [manifest](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        // Opening the same library again gives the same loaded copy, so the script set through
        // this handle is the one the OpenXR loader's runtime follows, and the log read here is its
        // log.
        void* lib = dlopen(KARVO_XR_STANDIN, RTLD_NOW | RTLD_LOCAL);
        auto script = lib ? reinterpret_cast<standin_xr_script_fn>(dlsym(lib, "standin_xr_script")) : nullptr;
        auto log = lib ? reinterpret_cast<standin_xr_log_fn>(dlsym(lib, "standin_xr_log")) : nullptr;
        auto image = lib ? reinterpret_cast<standin_xr_image_fn>(dlsym(lib, "standin_xr_image")) : nullptr;
        auto defaults =
            lib ? reinterpret_cast<void (*)(StandinXrScript*)>(dlsym(lib, "standin_xr_default_script"))
                : nullptr;
        put(out, uint64_t(script && log && image && defaults));
        // The parent stops at the single 0 written before this, so no later read goes out of step.
        if (!script || !log || !image || !defaults) return;
        // Has to be set before the session is enabled, since the loader looks at the variable when
        // it searches for a runtime.
        setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
        // An sRGB swapchain gets the eye's bytes as they are, a linear one
        // the same bytes decoded from sRGB.
        for (const int64_t format : {int64_t(GL_SRGB8_ALPHA8), int64_t(GL_RGBA8)}) {
            StandinXrScript sc{};
            defaults(&sc);
            // The runtime offers just this one format, so the session has no other to choose and
            // the loop covers both conversions.
            sc.formats[0] = format;
            sc.format_count = 1;
            sc.real_images = 1;
            script(&sc);
            auto submitted_total = [] {
                PsxOpenxrStats st{};
                psx_openxr_stats(&st);
                return st.submitted;
            };
            // The counter runs on from the first format to the second, so each round measures from
            // its own start.
            const uint64_t s0 = submitted_total();
            auto submitted = [&] { return submitted_total() - s0; };
            put(out, uint64_t(psx_mod_openxr_enable(1)));
            // No pair yet: the frame ends without a submission.
            put(out, uint64_t(psx_mod_openxr_begin(kPass.w, kPass.h, 1)));
            put(out, uint64_t(psx_mod_openxr_end(1)));
            put(out, submitted());
            // A pair published while the frame is open goes out at its end.
            const DAZOreRenderPass desc{16, 8, kPass.x, kPass.y, kPass.w, kPass.h};
            EyeCtx ctx;
            render_pass_stereo_stats()->avg_pair_ms = 0;
            put(out, uint64_t(psx_mod_openxr_begin(kPass.w, kPass.h, 1)));
            // Rendered between begin and end. The end can then find a pair newer than the one
            // known at begin, and that difference is what makes it submit.
            put(out, uint64_t(psx_mod_render_stereo(&g_cpu, &desc, eye_cb, &ctx)));
            put(out, uint64_t(psx_mod_openxr_end(1)));
            put(out, submitted());
            StandinXrLog l{};
            log(&l);
            put(out, l.last_layer_kind);
            const size_t row = size_t(kPass.w) * 4;
            std::vector<uint8_t> eye_px[2];
            for (int e = 0; e < 2; ++e) {
                std::vector<uint8_t> got(row * kPass.h), eye(got.size());
                int32_t ew = 0, eh = 0;
                // Returns the number of bytes written; any other count than the expected size
                // makes the comparison fail before pixels are looked at.
                const uint32_t n = image(l.projection_images[e], got.data(), uint32_t(got.size()));
                gl_renderer_stereo_eye_pixels(e, eye.data(), eye.size(), &ew, &eh);
                bool flipped = n == got.size() && ew == kPass.w && eh == kPass.h;
                for (int y = 0; y < kPass.h && flipped; ++y)
                    for (size_t b = 0; b < row && flipped; ++b) {
                        const uint8_t v = eye[size_t(kPass.h - 1 - y) * row + b];
                        // Alpha, each fourth byte, is not subject to the sRGB curve and must be
                        // unchanged in both formats. Converted colour may be off by one from
                        // rounding; unconverted bytes must be equal.
                        const bool as_is = format == GL_SRGB8_ALPHA8 || b % 4 == 3;
                        const int want = as_is ? v : srgb_to_linear_byte(v);
                        flipped = std::abs(int(got[size_t(y) * row + b]) - want) <= (as_is ? 0 : 1);
                    }
                put(out, uint64_t(flipped));
                eye_px[e] = eye;
            }
            // If both eyes had the same pixels, the two comparisons above could not notice swapped
            // eyes.
            put(out, uint64_t(eye_px[0] != eye_px[1]));
            // The pair already current at begin is not sent again.
            put(out, uint64_t(psx_mod_openxr_begin(kPass.w, kPass.h, 1)));
            put(out, uint64_t(psx_mod_openxr_end(1)));
            put(out, submitted());
            // Ends the session, so the next round begins a new one with the other format.
            put(out, uint64_t(psx_mod_openxr_enable(0)));
        }
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_EQ(rd.get(), 1u) << "the stand-in runtime could not be loaded";
    // The same order as the formats in the probe; the trace puts the name into each failure
    // message.
    for (const char* format : {"sRGB", "linear"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(rd.get(), 1u) << "no OpenXR session" << r.log;
        EXPECT_EQ(rd.get(), 1u) << "begin without a pair";
        EXPECT_EQ(rd.get(), 1u);
        EXPECT_EQ(rd.get(), 0u) << "a frame without a pair submitted";
        EXPECT_EQ(rd.get(), 1u) << "begin of the pair's frame";
        EXPECT_EQ(rd.get(), 1u) << "the stereo pair" << r.log;
        EXPECT_EQ(rd.get(), 1u);
        EXPECT_EQ(rd.get(), 1u) << "the pair was not submitted";
        EXPECT_EQ(rd.get(), 1u) << "the layer is not a projection";
        EXPECT_EQ(rd.get(), 1u) << "the left image is not the left eye turned upside down";
        EXPECT_EQ(rd.get(), 1u) << "the right image is not the right eye turned upside down";
        EXPECT_EQ(rd.get(), 1u) << "both eyes show the same picture";
        EXPECT_EQ(rd.get(), 1u);
        EXPECT_EQ(rd.get(), 1u);
        EXPECT_EQ(rd.get(), 1u) << "the same pair was submitted twice";
        EXPECT_EQ(rd.get(), 1u) << "the session did not end";
    }
    std::filesystem::remove_all(dir);
}

// The native surface: each present hands the picture just drawn to the
// runtime as one quad layer, before the overlays; a switched-off surface, an
// active pass or a rectangle outside the window sends nothing.
TEST_F(RenderPassGlFaults, presented_pictures_reach_the_runtime_as_one_quad_each) {
    const std::filesystem::path dir = std::filesystem::absolute("xr_native");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string manifest = (dir / "runtime.json").string();
    {
        FILE* f = std::fopen(manifest.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"name\": \"karvo stand-in\", "
                     "\"library_path\": \"%s\"}}\n",
                     KARVO_XR_STANDIN);
        std::fclose(f);
    }
    SceneRun run;
    run.probe = [manifest](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        void* lib = dlopen(KARVO_XR_STANDIN, RTLD_NOW | RTLD_LOCAL);
        auto script = lib ? reinterpret_cast<standin_xr_script_fn>(dlsym(lib, "standin_xr_script")) : nullptr;
        auto log = lib ? reinterpret_cast<standin_xr_log_fn>(dlsym(lib, "standin_xr_log")) : nullptr;
        auto image = lib ? reinterpret_cast<standin_xr_image_fn>(dlsym(lib, "standin_xr_image")) : nullptr;
        auto defaults =
            lib ? reinterpret_cast<void (*)(StandinXrScript*)>(dlsym(lib, "standin_xr_default_script"))
                : nullptr;
        put(out, uint64_t(script && log && image && defaults));
        // Returning here leaves the buffer with one word, a 0, at which the parent's first
        // assertion stops.
        if (!script || !log || !image || !defaults) return;
        StandinXrScript sc{};
        defaults(&sc);
        sc.formats[0] = GL_SRGB8_ALPHA8;  // sRGB bytes on both sides: compared byte for byte
        sc.format_count = 1;
        sc.real_images = 1;
        script(&sc);
        setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
        auto stats = [] {
            PsxOpenxrStats st{};
            psx_openxr_stats(&st);
            return st;
        };
        // The same unchanged picture is presented several times. Without the invalidation the
        // presenter could skip it as already shown, and nothing would reach the runtime.
        auto present = [] {
            gl_renderer_invalidate_present();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        };
        put(out, uint64_t(psx_mod_openxr_enable(1)));
        // All later counts are relative to this one: 0 after the present with the surface switched
        // off, then 1 up to the end of the first session.
        const uint64_t s0 = stats().submitted;
        // Switched off: the present sends nothing.
        put(out, uint64_t(psx_mod_openxr_native_surface(0, 99, 0)));
        present();
        put(out, stats().submitted - s0);
        put(out, uint64_t(psx_mod_openxr_native_surface(1.5, 2.0, 100)));
        present();
        const PsxOpenxrStats st = stats();
        put(out, st.submitted - s0);
        put(out, st.native_submitted);
        // Ties the submission to the host's own frame counter, so a picture counted under another
        // frame would be found.
        put(out, uint64_t(st.submitted_native_frame == s_frame_count));
        put(out, uint64_t(glr::native_surface().pending));
        GlPresentRecord rec{};
        // The newest record is at index total - 1. Its rectangle says where in the window the
        // picture was drawn, which both the quad's shape and the reference copy depend on.
        gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec);
        StandinXrLog l{};
        log(&l);
        put(out, l.last_layer_kind);
        put(out, uint64_t(l.quad_rect[0]) << 16 | uint64_t(l.quad_rect[1]));
        // The second argument of the surface call, 2.0, is the width of the quad. Its height
        // follows from the shape of the picture: a 4:3 picture gives 1.5.
        put(out, uint64_t(l.quad_size[0] == 2.0f));
        put(out, uint64_t(std::fabs(l.quad_size[1] - 2.0 * rec.dh / rec.dw) < 1e-5));
        // The same scaled copy of the window's picture (kept as the held
        // picture, window rows bottom first) is what the image must hold.
        std::vector<uint8_t> got(size_t(512) * 240 * 4), want(got.size());
        const uint32_t n = image(l.quad_image, got.data(), uint32_t(got.size()));
        rp::Image ref;
        // The checks run from left to right, so the reference framebuffer is not made when the
        // image has the wrong size or the present record has no area.
        int same = n == got.size() && rec.dw > 0 && rec.dh > 0 &&
                   rp::make_color_fbo(&ref.tex, nullptr, &ref.fbo, &ref.w, &ref.h, 512, 240, GL_RGBA8, GL_RGBA,
                                      GL_UNSIGNED_BYTE);
        if (same) {
            // The held picture is scaled to 512 x 240 with linear filtering. The comparison is
            // exact, so this copy has to use the same source rectangle, direction and filter as
            // the renderer's hand-off.
            rp::gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, glp::s_hold_fbo);
            rp::gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ref.fbo);
            rp::gl.glBlitFramebuffer(rec.dx, rec.dy, rec.dx + rec.dw, rec.dy + rec.dh, 0, 0, 512, 240,
                                     GL_COLOR_BUFFER_BIT, GL_LINEAR);
            // Puts the default framebuffer back before the pixels are read through the helper.
            rp::gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            same = rp::read_rgba(ref.fbo, 0, 0, 512, 240, want.data()) && got == want;
        }
        rp::free_image(ref);
        put(out, uint64_t(same));
        // Not a uniform picture: the background's shapes are in it.
        uint64_t colours = 0;
        // Counts pixels whose colour differs from the first one. More than 1000 of the 122880 must
        // do so; otherwise two blank pictures would also have passed the comparison above.
        for (size_t i = 4; i < got.size(); i += 4) colours += std::memcmp(&got[i], &got[0], 3) != 0;
        put(out, uint64_t(colours > 1000));
        int W = 0, H = 0;
        glp::window_size(&W, &H);
        // A pass running: the hand-off waits, the present stays pending.
        glr::native_surface_note(0, 0, 0, W / 2, H / 2);
        *glr::rth_env().pass_active = 1;
        // With the pass flag set the call must return without sending: the count stays at 1 and
        // the present remains pending for a later call.
        glr::native_surface_present(W, H);
        *glr::rth_env().pass_active = 0;
        put(out, stats().submitted - s0);
        put(out, uint64_t(glr::native_surface().pending));
        // Rectangles that leave the window: nothing sent, the present is consumed.
        struct Off {
            int x, y, w, h;
        };
        // One case for each edge of the window and one for each empty side. At x = W - 7 a width
        // of 8 ends at W + 1, a single pixel too far.
        for (const Off o : {Off{-1, 0, 8, 8}, Off{0, -1, 8, 8}, Off{W - 7, 0, 8, 8}, Off{0, H - 7, 8, 8},
                            Off{0, 0, 0, 8}, Off{0, 0, 8, 0}}) {
            glr::native_surface_note(0, o.x, o.y, o.w, o.h);
            glr::native_surface_present(W, H);
            // Two answers in one word: the count shifted left by one, and the pending flag in the
            // lowest bit. The expected 2 means still one submission and nothing pending.
            put(out, (stats().submitted - s0) << 1 | uint64_t(glr::native_surface().pending));
        }
        // Interpolated and stereo presents are not native pictures.
        glr::native_surface_note(4, 0, 0, 8, 8);
        // The note above carries path 4, so it must leave nothing pending, unlike the notes with
        // path 0 before it.
        put(out, uint64_t(glr::native_surface().pending));
        put(out, uint64_t(psx_mod_openxr_native_surface(0, 0, 0)));
        // The session ends before the runtime's formats are changed, and the next enable starts
        // one with the new format.
        put(out, uint64_t(psx_mod_openxr_enable(0)));
        // A linear swapchain: the same picture, decoded from sRGB.
        sc.formats[0] = GL_RGBA8;
        script(&sc);
        put(out, uint64_t(psx_mod_openxr_enable(1)));
        // The same settings as in the first session, so the image has the same size and can be
        // compared with the reference already in want.
        put(out, uint64_t(psx_mod_openxr_native_surface(1.5, 2.0, 100)));
        const uint64_t s1 = stats().submitted;
        present();
        put(out, stats().submitted - s1);
        log(&l);
        const uint32_t n2 = image(l.quad_image, got.data(), uint32_t(got.size()));
        // A wrong image size counts as the largest possible difference and the loop below is not
        // entered.
        int worst = n2 == got.size() ? 0 : 255;
        for (size_t i = 0; i < got.size() && n2 == got.size(); ++i) {
            // The reference holds sRGB bytes, so each colour byte is decoded before the
            // comparison; alpha is taken as it is. The parent accepts a difference of up to 3.
            const int w = i % 4 == 3 ? want[i] : srgb_to_linear_byte(want[i]);
            worst = std::max(worst, std::abs(int(got[i]) - w));
        }
        put(out, uint64_t(worst));
        put(out, uint64_t(psx_mod_openxr_native_surface(0, 0, 0)));
        put(out, uint64_t(psx_mod_openxr_enable(0)));
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    ASSERT_EQ(rd.get(), 1u) << "the stand-in runtime could not be loaded";
    ASSERT_EQ(rd.get(), 1u) << "no OpenXR session" << r.log;
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 0u) << "a switched-off surface submitted";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "the present was not submitted once" << r.log;
    EXPECT_EQ(rd.get(), 1u) << "not counted as a native picture";
    EXPECT_EQ(rd.get(), 1u) << "the native frame is not the host frame";
    EXPECT_EQ(rd.get(), 0u) << "still pending after the hand-off";
    EXPECT_EQ(rd.get(), 2u) << "not a quad layer";
    EXPECT_EQ(rd.get(), uint64_t(512) << 16 | 240u) << "the quad image size";
    EXPECT_EQ(rd.get(), 1u) << "the quad width";
    EXPECT_EQ(rd.get(), 1u) << "the quad height does not follow the picture's shape";
    EXPECT_EQ(rd.get(), 1u) << "the quad image is not the presented picture";
    EXPECT_EQ(rd.get(), 1u) << "the presented picture is blank";
    EXPECT_EQ(rd.get(), 1u) << "submitted during a pass";
    EXPECT_EQ(rd.get(), 1u) << "a pass consumed the pending present";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rd.get(), 2u) << "rectangle " << i;
    EXPECT_EQ(rd.get(), 0u) << "an interpolated present is pending";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "the session did not end";
    EXPECT_EQ(rd.get(), 1u) << "no second session";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "the present was not submitted to the linear swapchain";
    EXPECT_LE(rd.get(), 3u) << "the linear image is not the picture decoded from sRGB";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u);
    std::filesystem::remove_all(dir);
}
#endif

// The pair procedure's refusals and its cost shedding, one table.
TEST_F(RenderPassGlFaults, pair_requests_are_refused_shed_or_failed_with_their_reason) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        EyeCtx ctx;
        RenderStereoStats* st = render_pass_stereo_stats();
        auto reason = [&] { return std::string(st->last_failure ? st->last_failure : ""); };
        struct Bad {
            DAZOreRenderPass d;
        };
        // Each request has one value out of range: a budget of 0, a budget of 9 where 8 is the
        // widest, a size of 15, a right edge at 1000 + 25 = 1025, and an empty width.
        for (const Bad b : {Bad{{16, 0, 0, 0, 8, 8}}, Bad{{16, 9, 0, 0, 8, 8}}, Bad{{15, 1, 0, 0, 8, 8}},
                            Bad{{16, 1, 1000, 0, 25, 8}}, Bad{{16, 1, 0, 0, 0, 8}}}) {
            put(out, uint64_t(psx_mod_render_stereo(&g_cpu, &b.d, eye_cb, &ctx)));
            // Read after each request, so the reason belongs to the request just refused.
            put(out, reason() == "arguments");
        }
        const DAZOreRenderPass ok{16, 1, kPass.x, kPass.y, kPass.w, kPass.h};
        // Pairs that took longer than the budget: 29 are shed, the 30th renders.
        st->avg_pair_ms = 1000.0;
        const uint64_t shed0 = st->shed;
        const uint64_t serial0 = render_pass_plan_serial();
        uint64_t zeros = 0;
        // The average of 1000 ms is far above a budget of one frame, so these are dropped. The
        // callback would add to ctx, but the test relies on the returned zeros and on the shed
        // count.
        for (int i = 0; i < 29; ++i) zeros += psx_mod_render_stereo(&g_cpu, &ok, eye_cb, &ctx) == 0;
        put(out, zeros);
        put(out, st->shed - shed0);
        put(out, render_pass_plan_serial() - serial0);
        // Still over the budget, yet rendered: after 29 dropped pairs one is let through, which
        // allows the average to be measured anew.
        put(out, uint64_t(psx_mod_render_stereo(&g_cpu, &ok, eye_cb, &ctx)));
        // The pair that reached its eye loop is a new plan: its first eye
        // starts from a fresh checkpoint, the second reuses the first's restore.
        put(out, render_pass_plan_serial() - serial0);
        // The record of the last attempt must carry the same serial, 1 above the start. An eye
        // that opened a plan of its own would show a higher one.
        put(out, render_pass_last_attempt()->plan - serial0);
        // An eye that declines its picture.
        st->avg_pair_ms = 0;
        // The callback answers with the eye's number, so the left eye, 0, declines and the pair
        // ends there.
        put(out, uint64_t(psx_mod_render_stereo(
                     &g_cpu, &ok, [](CPUState*, void*, int eye) { return eye; }, nullptr)));
        put(out,
            std::string(st->last_failed_reason ? st->last_failed_reason : "") == "eye_refused_or_discarded");
        // Eye numbers start at 0, so one is added: the expected 1 is the left eye, and 0 would
        // mean that no eye was recorded.
        put(out, uint64_t(int64_t(st->last_failed_eye) + 1));
        // The switches.
        put(out, uint64_t(psx_mod_set_render_pass_flip(2)));
        put(out, uint64_t(psx_mod_set_render_pass_flip(1)));
        put(out, uint64_t(psx_mod_set_stereo_presentation(2)));
        put(out, uint64_t(psx_mod_set_stereo_presentation(1)));
        // Room for the 16 phases that the first two requests name as their capacity.
        uint32_t phases[16];
        RenderPassStats ps0{}, ps1{};
        render_pass_get_stats(&ps0);
        uint64_t closed = 0;
        // Again one bad value each: 9 as the first argument, 9 as the second, and no room for
        // phases.
        for (const auto& p : {std::array<uint32_t, 3>{9, 0, 16}, std::array<uint32_t, 3>{1, 9, 16},
                              std::array<uint32_t, 3>{1, 0, 0}}) {
            render_pass_note_plan(1);  // a generation left open by an earlier plan
            put(out, uint64_t(psx_mod_render_pass_plan(p[0], p[1], phases, p[2])));
            // Counts the requests after which no generation is open. All three must close the one
            // opened above, although they are refused.
            closed += render_pass_open_generation() == 0;
        }
        render_pass_get_stats(&ps1);
        put(out, closed);
        // The three counters can only rise, so the sum of their differences is 0 just when none of
        // them moved.
        put(out, ps1.plans - ps0.plans + ps1.wanted - ps0.wanted + ps1.refused - ps0.refused);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rd.get(), 0u) << "bad request " << i;
        EXPECT_EQ(rd.get(), 1u) << "bad request " << i << " not refused as arguments";
    }
    EXPECT_EQ(rd.get(), 29u);
    EXPECT_EQ(rd.get(), 29u) << "shed pairs counted";
    EXPECT_EQ(rd.get(), 0u) << "a shed pair moved the plan serial";
    EXPECT_EQ(rd.get(), 1u) << "the 30th pair renders anyway" << r.log;
    EXPECT_EQ(rd.get(), 1u) << "a rendered pair moves the plan serial once";
    EXPECT_EQ(rd.get(), 1u) << "the eyes ran under the pair's serial";
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "the left eye declined";
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 3u) << "a refused plan must still close the open generation";
    EXPECT_EQ(rd.get(), 0u) << "refused plan requests were counted as plans";
}

// A local view that keeps its picture leaves it on the surface, and only there.
TEST_F(RenderPassGlFaults, a_kept_local_view_stays_on_the_surface_and_a_declined_one_leaves_nothing) {
    SceneRun run;
    run.dual_raster = true;  // local views need the software copy to stay exact
    run.probe = [](std::vector<uint8_t>& out) {
        background();
        // The kept view comes first, so the declined one starts from a surface that already
        // differs from the CPU copy and must leave that difference alone.
        for (int commit : {1, 0}) {
            const std::vector<uint16_t> cpu0 = cpu_vram();
            std::vector<uint16_t> gpu0(size_t(kPass.w) * kPass.h), gpu1(gpu0.size());
            gl_renderer_fbo_peek(kPass.x, kPass.y, kPass.w, kPass.h, gpu0.data());
            // Cleared before the view begins, so a dirty cell found at the end was marked by this
            // view.
            gl_renderer_present_dirty_clear();
            put(out, uint64_t(gl_renderer_local_view_unavailable()));
            put(out, uint64_t(gl_renderer_local_view_begin(kPass.x, kPass.y, kPass.w, kPass.h)));
            // The kept rectangle starts at x 30 and the declined one at x 20. They have the same
            // colour, so the shift makes sure that a declined view left on the surface would
            // change pixels.
            Stream().flat_rect(rgb24(0, 250, 250), {20 + 10 * commit, 30}, 25, 12).send();
            put(out, uint64_t(gl_renderer_local_view_end(commit)));
            put(out, uint64_t(gl_renderer_local_view_end(commit)));  // none active any more
            gl_renderer_fbo_peek(kPass.x, kPass.y, kPass.w, kPass.h, gpu1.data());
            put(out, uint64_t(gpu0 == gpu1));
            // True for both rounds: even a kept view belongs to the surface and does not enter the
            // CPU's VRAM.
            put(out, uint64_t(cpu_vram() == cpu0));
            put(out, uint64_t(gl_renderer_present_rect_dirty(kPass.x, kPass.y, kPass.w, kPass.h)));
        }
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    struct Want {
        const char* what;
        uint64_t surface_same, dirty;
    };
    for (const Want w : {Want{"kept", 0, 1}, Want{"declined", 1, 0}}) {
        EXPECT_EQ(rd.get(), 0u) << w.what << ": local view status" << r.log;
        EXPECT_EQ(rd.get(), 1u) << w.what;
        EXPECT_EQ(rd.get(), 1u) << w.what;
        EXPECT_EQ(rd.get(), 0u) << w.what << ": a second end";
        EXPECT_EQ(rd.get(), w.surface_same) << w.what << ": the surface";
        EXPECT_EQ(rd.get(), 1u) << w.what << ": the CPU copy";
        EXPECT_EQ(rd.get(), w.dirty) << w.what << ": the present cells";
    }
}

// The frame-rate entry point: after an interval of the interpolation the
// planner hands out phases of the next guest frame, one kept pass each.
TEST_F(RenderPassGlFaults, a_frame_request_plans_its_phases_and_runs_one_pass_per_phase) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        if (!boot_scene(out)) return;
        // A rate of 240 over 60 guest frames leaves room for several phases between two flips. How
        // many are planned is left open; the checks use the returned number.
        start_interp(240.0);
        glp::interp_present_source_interval();
        const DAZOreRenderPassFrame req{20, 1, 1, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        const DAZOreRenderPassFrame short_req{16, 1, 1, kFrame.x, kFrame.y, kFrame.w, kFrame.h};
        // Tried first, so a refused request that had used up the interval's phases would make the
        // next one fail.
        put(out, uint64_t(psx_mod_render_pass_frame(&g_cpu, &short_req, frame_cb, nullptr)));
        const uint32_t kept = psx_mod_render_pass_frame(&g_cpu, &req, frame_cb, nullptr);
        put(out, kept);
        const int slot = written_slot();
        const rp::Generation* g = slot >= 0 ? rp::generation(slot) : nullptr;
        put(out, g ? g->count : 0);
        // Each phase must be greater than the one before and below 65536, the end of the guest
        // frame. The begin image at index 0 is the start of the comparison.
        bool rising = g != nullptr;
        for (uint32_t i = 1; g && i < g->count; ++i)
            rising = rising && g->phases[i] > g->phases[i - 1] && g->phases[i] < 65536;
        put(out, uint64_t(rising));
        // The diagnostics arrive as 96 raw bytes. The two numbers at offsets 88 and 92 are copied
        // out with memcpy, which needs no alignment.
        uint8_t diag[96] = {};
        gl_renderer_pass_plan_diag(diag);
        uint32_t planned = 0, wanted = 0;
        std::memcpy(&wanted, diag + 88, 4);
        std::memcpy(&planned, diag + 92, 4);
        put(out, planned);
        RenderPassStats ps{};
        render_pass_get_stats(&ps);
        put(out, ps.plans);
        put(out, ps.planned == planned);
        // The planner may find more candidates than it hands out, but not fewer.
        put(out, ps.wanted == wanted && wanted >= planned);
        put(out, ps.refused);
        put(out, uint64_t(render_pass_open_generation()));
        glp::interp_set_clock(nullptr, nullptr, nullptr);
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    EXPECT_EQ(rd.get(), 0u) << "a request of 16 bytes";
    const uint64_t kept = rd.get();
    EXPECT_GE(kept, 1u) << "no phase planned" << r.log;
    EXPECT_EQ(rd.get(), kept + 1) << "the begin image and one image per kept pass";
    EXPECT_EQ(rd.get(), 1u) << "phases not rising inside the frame";
    EXPECT_EQ(rd.get(), kept) << "the plan diagnostics";
    EXPECT_EQ(rd.get(), 1u) << "plans counted";
    EXPECT_EQ(rd.get(), 1u) << "phases handed out";
    EXPECT_EQ(rd.get(), 1u) << "candidates found";
    EXPECT_EQ(rd.get(), 0u) << "a plan with phases counted as refused";
    EXPECT_EQ(rd.get(), 0u) << "the first pass must take the open generation";
}

// Begin refusals, each with its reason, and the dump prefix rules.
TEST_F(RenderPassGlFaults, begins_refuse_with_their_reason) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        struct Case {
            uint32_t x, y, w, h;
        };
        // VRAM is 1024 x 512: the first case ends at 1025 columns, the second at 513 rows, and the
        // third fills it exactly.
        const Case cases[] = {{1000, 0, 25, 8}, {0, 500, 8, 13}, {0, 0, 1024, 512}};
        for (const Case& c : cases) {
            const int begun = gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0);
            RenderPassGlBeginDiag d{};
            gl_renderer_pass_begin_diag(&d);
            put(out, uint64_t(begun));
            const std::string reason = d.reason ? d.reason : "";
            // The reason becomes a number: 1 for rect_range, 2 for none and 3 for any other, so a
            // refusal with the wrong reason can be told from one without a reason.
            put(out, reason == "rect_range" ? 1 : reason == "" ? 2 : 3);
            // A begin that succeeded has to be ended, or the next one would be refused because a
            // pass is active.
            if (begun) gl_renderer_stereo_end(0, 0);
        }
        // A second begin while one is active.
        put(out, uint64_t(gl_renderer_stereo_begin(0, 0, 8, 8, 0)));
        put(out, uint64_t(gl_renderer_stereo_begin(0, 0, 8, 8, 0)));
        RenderPassGlBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        put(out, d.reason && std::string(d.reason) == "gl_active");
        // Ends the first pass. The refused second begin opened nothing, so one end is enough.
        gl_renderer_stereo_end(0, 0);
        // Frame passes need interpolation: status 1 and "gl_status".
        put(out, uint64_t(gl_renderer_pass_unavailable()));
        put(out, uint64_t(gl_renderer_pass_begin(0, 0, 8, 8, 1, 1, 0)));
        // The reason is read directly after the begin it belongs to, since the next begin replaces
        // it.
        gl_renderer_pass_begin_diag(&d);
        put(out, d.reason && std::string(d.reason) == "gl_status");
        // The refusal switch.
        gl_renderer_pass_force_refuse(1);
        put(out, uint64_t(gl_renderer_stereo_unavailable()));
        // Taken back at once, and the status read again, to show that the switch leaves no lasting
        // effect.
        gl_renderer_pass_force_refuse(0);
        put(out, uint64_t(gl_renderer_stereo_unavailable()));
    };
    const SceneResult r = gl({}, 1, run);
    ASSERT_TRUE(r.ok);
    Reader rd{r.probe};
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u) << "x + w = 1025 is refused as rect_range";
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u) << "y + h = 513 is refused as rect_range";
    EXPECT_EQ(rd.get(), 1u) << "the whole of VRAM is a valid rectangle";
    EXPECT_EQ(rd.get(), 2u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 0u) << "a second begin while a pass is active";
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 1u) << "no interpolation: the frame pass status is 1";
    EXPECT_EQ(rd.get(), 0u);
    EXPECT_EQ(rd.get(), 1u);
    EXPECT_EQ(rd.get(), 2u) << "refused by the switch";
    EXPECT_EQ(rd.get(), 0u);
}

TEST(RenderPassDumpPrefix, long_prefixes_and_parent_components_are_refused_never_cut) {
    // One character on each side of the limit: 399 are accepted, 400 refused.
    const std::string long_ok(399, 'a'), too_long(400, 'a');
    struct Case {
        std::string prefix;
        int ok;
    };
    // The last row separates parent components from names that merely contain dots. A component
    // that is exactly ".." is refused at the start, middle or end, while "..b" and "..." are
    // ordinary names.
    const Case cases[] = {
        {"/tmp/dumps", 1}, {"dumps/left", 1}, {long_ok, 1}, {too_long, 0}, {"", 0},
        {"../x", 0},       {"a/../b", 0},     {"a/..", 0},  {"a/..b", 1},  {"a/.../b", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rp::dump_prefix_ok(c.prefix.c_str()), c.ok) << c.prefix.substr(0, 40);
    EXPECT_EQ(rp::dump_prefix_ok(nullptr), 0);
}

// Three slots of RGBA8 images stay within 256 MiB, at most 17 images a slot;
// the cap is checked before anything is allocated.
TEST(RenderPassGenerationCap, slots_beyond_the_image_budget_are_refused_with_their_reason) {
    struct Case {
        int n, w, h;
    };
    // 18 images of 640 x 480 need about 21 MiB a slot and fail by number alone. Three of 4096 x
    // 2048 take 32 MiB each, 96 a slot and 288 for three slots, just over the budget. Two of 8192
    // x 4096 already take 256 MiB in one slot.
    for (const Case c : {Case{18, 640, 480}, Case{3, 4096, 2048}, Case{2, 8192, 4096}}) {
        // The reason stays from one call to the next, so it is cleared to make sure that this call
        // set it.
        rp::begin_diag() = {};
        EXPECT_EQ(rp::gen_reserve(0, c.n, c.w, c.h), 0) << c.n << " of " << c.w << "x" << c.h;
        ASSERT_NE(rp::begin_diag().reason, nullptr);
        EXPECT_STREQ(rp::begin_diag().reason, "generation_slot_cap");
    }
    // No images, no width and a negative height: refused as well, but without a reason, so a
    // caller can tell an empty request from one that is too large.
    for (const Case c : {Case{0, 640, 480}, Case{1, 0, 480}, Case{1, 640, -1}}) {
        rp::begin_diag() = {};
        EXPECT_EQ(rp::gen_reserve(0, c.n, c.w, c.h), 0);
        EXPECT_EQ(rp::begin_diag().reason, nullptr) << "an empty request is no cap refusal";
    }
}

}  // namespace
}  // namespace karvo_gl
