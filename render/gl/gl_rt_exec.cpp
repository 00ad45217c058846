// Render-thread executor: each record the ring delivers becomes the direct
// GL backend call the emulator thread would have made. Payloads are read
// where they lie in the ring; nothing is copied again.
//
// Design notes:
// - Runs on the render thread only. The published facts (widescreen flags,
//   op 33 environment, overlay exposure) are read only there during the same
//   record.
// - A present is dropped only when the producer is two or more frames ahead
//   and the previous present was shown: never two drops in a row.
// - Cost counters are atomics written here and read by the emulator thread.
//   A frame whose context left the thread, or that needed a fifth query
//   segment, is tainted: counted as dropped, its cost discarded.
#include "render/gl/gl_rt_exec.h"

#include <GL/glcorearb.h>

#include <atomic>
#include <cstring>

#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"

namespace {

// Replays recorded commands: gl_rth_exec receives a ring record, publishes its widescreen flags,
// and then closes the cost frame, lets frame generation take the record, or passes it to run,
// which decodes the payload and calls the direct table. Presents go a longer way, through the drop
// decision and the overlay exposure, before they reach the backend. Around this, the cost code
// opens a frame at the first record seen while measuring and closes it at the boundary record; GPU
// results may be collected some frames later. rth_exec_configure has to come first, because
// without a direct table run does nothing.
RtExecEnv s_env{};
std::atomic<int> s_skipped_last{0};  // the previous present was dropped

int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
RtOverlayExposure s_rth_ov{};

// ---- payload reading --------------------------------------------------------
struct Reader {
    const uint8_t* p;
    uint32_t n;
    int32_t i(uint32_t at) const {
        int32_t v = 0;
        // An offset past the payload reads as zero instead of running over its end, so a short
        // record yields zeros for its missing fields. Going through memcpy also puts no alignment
        // demand on the payload.
        if (at + 4 <= n) std::memcpy(&v, p + at, 4);
        return v;
    }
    uint32_t u(uint32_t at) const { return uint32_t(i(at)); }
    // Keeps the low half of a full word, because 16-bit values are stored zero-extended in 32 bits
    // and still take four bytes of the payload.
    uint16_t h(uint32_t at) const { return uint16_t(u(at)); }
    float f(uint32_t at) const {
        float v = 0;
        if (at + 4 <= n) std::memcpy(&v, p + at, 4);
        return v;
    }
};

// ---- cost measurement -----------------------------------------------------
std::atomic<int> s_rthf_want{0};
std::atomic<uint64_t> s_cost[6];  // measured, total ns, CPU ns, GPU ns, GPU-timed, dropped
int s_rthf_qok = -1;              // -1 undecided
// Eight frame slots of four query segments each, addressed through slot_query. The two arrays
// below use the same slot numbers.
GLuint s_rthf_q[32];
int s_rthf_nseg[8];
uint64_t s_rthf_slot_cpu[8];
// Running frame numbers: frames from tail up to, but not including, head are closed and wait for
// GPU results, and head is the number of the open or next timed frame. The low three bits choose
// the slot; equal values mean that nothing waits.
uint64_t s_rthf_head = 0, s_rthf_tail = 0;
int s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_has_q = 0;
// Readings taken when the frame opens, which frame_close subtracts from the current totals.
// s_rthf_excl instead gathers the paused time inside the frame.
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0;
uint64_t s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
double s_fg_real_ema = 0, s_fg_real_gpu_ema = 0;

PFNGLGENQUERIESPROC q_gen = nullptr;
PFNGLBEGINQUERYPROC q_begin = nullptr;
PFNGLENDQUERYPROC q_end = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC q_get64 = nullptr;
PFNGLGETQUERYOBJECTUIVPROC q_get = nullptr;

uint64_t now_ns() {
    return rt_now_ns();
}

uint64_t swap_total() {
    return s_env.swap_ns ? s_env.swap_ns() : 0;
}

bool fg_on() {
    return s_env.fg_on && s_env.fg_on();
}

// Gives a new sample a weight of one tenth; an average of zero counts as not started and is
// replaced outright. With 0.010 s stored, a sample of 0.020 s gives 0.009 + 0.002 = 0.011 s.
void ema(double* avg, double sample) {
    *avg = *avg > 0 ? 0.9 * *avg + 0.1 * sample : sample;
}

void decide_timing() {
    if (s_rthf_qok >= 0) return;
    // Set before the checks, so an early return below leaves GPU timing off for later frames
    // instead of probing again. Only rthf_reset_for_tests makes it undecided again.
    s_rthf_qok = 0;
    if (s_env.gpu_timer && !s_env.gpu_timer()) return;
    if (!platform::env_switch("PSX_DYNRES_GPU_TIMER", platform::EnvRule::OnUnlessZero, true)) return;
    q_gen = reinterpret_cast<PFNGLGENQUERIESPROC>(psdl::GL_GetProcAddress("glGenQueries"));
    q_begin = reinterpret_cast<PFNGLBEGINQUERYPROC>(psdl::GL_GetProcAddress("glBeginQuery"));
    q_end = reinterpret_cast<PFNGLENDQUERYPROC>(psdl::GL_GetProcAddress("glEndQuery"));
    q_get64 =
        reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(psdl::GL_GetProcAddress("glGetQueryObjectui64v"));
    q_get = reinterpret_cast<PFNGLGETQUERYOBJECTUIVPROC>(psdl::GL_GetProcAddress("glGetQueryObjectuiv"));
    if (!q_gen || !q_begin || !q_end || !q_get64 || !q_get) return;
    q_gen(32, s_rthf_q);
    s_rthf_qok = 1;
}

// Maps a frame number and segment to a query name: frame 10, segment 3 gives (10 & 7) * 4 + 3 =
// 11. Frame 18 would get the same name, so a slot must be free before it is used again.
GLuint slot_query(uint64_t frame, int seg) {
    return s_rthf_q[(frame & 7) * 4 + uint64_t(seg)];
}

void frame_open() {
    decide_timing();
    s_rthf_open = 1;
    s_rthf_taint = s_rthf_paused = 0;
    s_rthf_excl = 0;
    s_rthf_t0 = now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = swap_total();
    s_rthf_has_q = 0;
    // Seven waiting frames plus this one fill the eight slots; with eight waiting, this frame
    // would overwrite the oldest one's queries, so it runs without GPU timing.
    if (s_rthf_qok == 1 && s_rthf_head - s_rthf_tail <= 7) {
        s_rthf_nseg[s_rthf_head & 7] = 1;
        q_begin(GL_TIME_ELAPSED, slot_query(s_rthf_head, 0));
        s_rthf_has_q = 1;
    }
}

// Collects finished GPU timings from the oldest frame on and stops at the first one that is not
// ready, so the render thread does not wait for the GPU here.
void harvest() {
    while (s_rthf_tail < s_rthf_head) {
        const int slot = int(s_rthf_tail & 7), nseg = s_rthf_nseg[slot];
        GLuint ready = 0;
        // Asking for the last segment is enough: queries of one type complete in the order they
        // were issued, so the earlier segments are ready too.
        q_get(slot_query(s_rthf_tail, nseg - 1), GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        uint64_t gpu = 0;
        for (int s = 0; s < nseg; ++s) {
            GLuint64 v = 0;
            q_get64(slot_query(s_rthf_tail, s), GL_QUERY_RESULT, &v);
            gpu += v;
        }
        const uint64_t cpu = s_rthf_slot_cpu[slot];
        s_cost[2].fetch_add(cpu);
        s_cost[3].fetch_add(gpu);
        s_cost[4].fetch_add(1);
        // The longer side stands for the frame, since CPU and GPU work overlap: 6 ms of CPU and 9
        // ms of GPU time add 9 ms.
        s_cost[1].fetch_add(cpu > gpu ? cpu : gpu);
        // The count goes up after the sums, and gl_renderer_render_thread_costs reads it first, so
        // a reader's total covers at least the frames it counted.
        s_cost[0].fetch_add(1);
        ema(&s_fg_real_ema, double(cpu) * 1e-9);
        ema(&s_fg_real_gpu_ema, double(gpu) * 1e-9);
        ++s_rthf_tail;
    }
}

void frame_close() {
    if (!s_rthf_open) return;
    // A frame closed while paused is resumed first, so that a query is running for the q_end
    // below. This can also taint the frame, so the taint is tested only afterwards.
    rthf_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            q_end(GL_TIME_ELAPSED);
            // Its segments and every frame still waiting are abandoned.
            s_rthf_tail = s_rthf_head = s_rthf_head + 1;
        }
        s_cost[5].fetch_add(1);
        return;
    }
    const uint64_t wall = now_ns() - s_rthf_t0;
    const uint64_t idle = rt_render_idle_ns() - s_rthf_idle0, swaps = swap_total() - s_rthf_swap0;
    const uint64_t skip = s_rthf_excl + swaps + idle;
    // Time spent paused, swapping or waiting for records is not work: 16 ms of wall time less 2 ms
    // paused, 3 ms of swaps and 5 ms idle leaves 6 ms. The comparison keeps the unsigned
    // subtraction from wrapping.
    const uint64_t cpu = wall > skip ? wall - skip : 0;
    // Without queries the CPU time alone is the cost and is final at once; the GPU sums and
    // average stay untouched.
    if (!s_rthf_has_q) {
        s_cost[2].fetch_add(cpu);
        s_cost[1].fetch_add(cpu);
        s_cost[0].fetch_add(1);
        ema(&s_fg_real_ema, double(cpu) * 1e-9);
        return;
    }
    q_end(GL_TIME_ELAPSED);
    // The CPU time waits in the slot until harvest can pair it with the GPU time of the same
    // frame, so it must be stored before head moves on.
    s_rthf_slot_cpu[s_rthf_head & 7] = cpu;
    ++s_rthf_head;
    harvest();
}

// Measurement was switched off with a frame open: no op 37 will close it,
// so it is given up without a count (its queries and the waiting ones too).
void frame_abandon() {
    if (!s_rthf_open) return;
    // rthf_pause has already ended the query of a paused frame, and ending it a second time would
    // be a GL error.
    if (s_rthf_has_q && !s_rthf_paused) q_end(GL_TIME_ELAPSED);
    if (s_rthf_has_q) s_rthf_tail = s_rthf_head = s_rthf_head + 1;
    s_rthf_open = s_rthf_paused = 0;
}

// ---- presents ----------------------------------------------------------------
void present_record(int op, const RtRecordHeader* h, const void* payload) {
    // With the producer staying three frames ahead, presents alternate: the first is dropped and
    // sets the flag, the second sees the flag, is shown and clears it, and the third may be
    // dropped again.
    const bool behind = rt_frames_ahead() >= 2 && !s_skipped_last.load();
    if (fg_on()) {
        // Frame generation decides: shown or held (1), stale (0), a dropped duplicate (-1).
        const int r = fg_exec_present(op, payload, h->payload_bytes, behind ? 1 : 0);
        if (r == 0) rth_count_present(1);
        // A result of -1 leaves the memory as it was, so a dropped duplicate counts neither as a
        // shown nor as a skipped present.
        if (r >= 0) s_skipped_last.store(r == 0 ? 1 : 0);
        return;
    }
    if (behind) {
        // Without frame generation a present behind the producer is dropped.
        rth_count_present(1);
        s_skipped_last.store(1);
        return;
    }
    s_skipped_last.store(0);
    rth_present_payload(op, payload, h->payload_bytes);
}

void run(const RtRecordHeader* hd, const Reader& r) {
    const GpuBackend* d = s_env.direct;
    if (!d) return;
    const int op = hd->opcode;
// A slot the backend leaves null turns its command into a no-op. The byte offsets given below must
// match the word order of the rtr_ writers in gl_rt_format.cpp.
#define CALL(slot, ...)                    \
    do {                                   \
        if (d->slot) d->slot(__VA_ARGS__); \
    } while (0)
    switch (op) {
        case RT_OP_SEMI_TRANSPARENCY:
            CALL(set_semi_transparency, r.i(0), r.i(4));
            break;
        case RT_OP_MASK_BITS:
            CALL(set_mask_bits, r.i(0), r.i(4));
            break;
        case RT_OP_TEXTURE_WINDOW:
            CALL(set_texture_window, r.u(0));
            break;
        case RT_OP_COLOR_MODULATION:
            CALL(set_color_modulation, r.i(0), r.i(4), r.i(8), r.i(12));
            break;
        case RT_OP_PRECISE_TRIANGLE:
            CALL(set_precise_triangle, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.i(24));
            break;
        case RT_OP_PERSPECTIVE_TRIANGLE:
            CALL(set_perspective_triangle, r.i(0), r.f(4), r.f(8), r.f(12));
            break;
        case RT_OP_FILL:
            // A nonzero answer means the write is refused, and the fill is skipped; the upload
            // below asks the same question.
            if (s_env.pass_refuse_write && s_env.pass_refuse_write("fill", r.i(0), r.i(4), r.i(8), r.i(12)))
                break;
            CALL(fill_rect, r.i(0), r.i(4), r.i(8), r.i(12), r.h(16));
            break;
        case RT_OP_COPY:
            CALL(copy_rect, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20));
            break;
        case RT_OP_FLAT_TRIANGLE:
            CALL(draw_flat_triangle, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.h(24));
            break;
        case RT_OP_GOURAUD_TRIANGLE:
            CALL(draw_gouraud_triangle, r.i(0), r.i(4), r.h(8), r.i(12), r.i(16), r.h(20), r.i(24), r.i(28),
                 r.h(32));
            break;
        case RT_OP_TEXTURED_TRIANGLE:
            CALL(draw_textured_triangle, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.i(24), r.i(28),
                 r.i(32), r.i(36), r.i(40), r.i(44), r.h(48), r.h(52), r.h(56));
            break;
        case RT_OP_SHADED_TEXTURED_TRIANGLE:
            CALL(draw_shaded_textured_triangle, r.i(0), r.i(4), r.i(8), r.i(12), r.u(16), r.i(20), r.i(24),
                 r.i(28), r.i(32), r.u(36), r.i(40), r.i(44), r.i(48), r.i(52), r.u(56), r.h(60), r.h(64),
                 r.h(68), r.i(72));
            break;
        case RT_OP_FLAT_RECT:
            CALL(draw_flat_rect, r.i(0), r.i(4), r.i(8), r.i(12), r.h(16));
            break;
        case RT_OP_TEXTURED_RECT:
            CALL(draw_textured_rect, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.h(24), r.h(28),
                 r.h(32));
            break;
        case RT_OP_TEXTURED_RECT_SCALED:
            CALL(draw_textured_rect_scaled, r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.i(24),
                 r.i(28), r.h(32), r.h(36), r.h(40));
            break;
        case RT_OP_LINE:
            CALL(draw_line, r.i(0), r.i(4), r.i(8), r.i(12), r.h(16));
            break;
        case RT_OP_SHADED_LINE:
            CALL(draw_shaded_line, r.i(0), r.i(4), r.h(8), r.i(12), r.i(16), r.h(20));
            break;
        case RT_OP_VRAM_WRITE:
            CALL(vram_write, r.i(0), r.i(4), r.h(8));
            break;
        case RT_OP_VRAM_UPLOAD: {
            const int x = r.i(0), y = r.i(4), w = r.i(8), h = r.i(12);
            // The recorder wrote w x h pixels after the coordinates; a shorter
            // payload is not trusted with a read past its end.
            const uint64_t need = rt_upload_bytes(w, h);
            if (need == 0 || need > r.n) break;
            if (s_env.pass_refuse_write && s_env.pass_refuse_write("upload", x, y, w, h)) break;
            // An empty rectangle has nothing behind its 16 coordinate bytes, so the backend gets
            // null rather than a pointer to the payload's end.
            const uint16_t* px = w > 0 && h > 0 ? reinterpret_cast<const uint16_t*>(r.p + 16) : nullptr;
            CALL(vram_transfer_in, x, y, w, h, px);
            break;
        }
        case RT_OP_DRAW_AREA:
            CALL(set_draw_area, r.i(0), r.i(4), r.i(8), r.i(12));
            break;
        case RT_OP_DRAW_OFFSET:
            CALL(set_draw_offset, r.i(0), r.i(4));
            break;
        case RT_OP_WIDE_CONFIGURE:
            CALL(wide_configure, r.i(0), r.i(4));
            break;
        case RT_OP_WIDE_VIEW:
            CALL(wide_set_view, r.i(0), r.i(4), r.i(8), r.i(12));
            break;
        case RT_OP_WIDE_TARGET:
            // A backend without wide_set_target gets the target switched off instead, so that
            // later draws do not keep going to a previously selected one.
            if (d->wide_set_target)
                d->wide_set_target(r.i(0));
            else if (d->wide_disable_target)
                d->wide_disable_target();
            break;
        case RT_OP_WIDE_TARGET_OFF:
            CALL(wide_disable_target);
            break;
        case RT_OP_WIDE_CLEAR:
            CALL(wide_clear, r.i(0), r.i(4), r.i(8), r.h(12));
            break;
        case RT_OP_WIDE_CLEAR_MARGINS:
            CALL(wide_clear_margins, r.i(0), r.i(4), r.i(8), r.h(12), r.i(16));
            break;
        case RT_OP_PROJECTED_TRIANGLE:
            // Three vertices of eight doubles take 192 bytes and six words follow, 216 in all. The
            // vertices are copied to a local array, which gives the callee properly aligned
            // doubles.
            if (s_env.projected_triangle && r.n >= 216) {
                double v[3][8];
                std::memcpy(v, r.p, sizeof v);
                // The recorder zero-extends the 16-bit fields, as the core hands them over.
                s_env.projected_triangle(v[0], v[1], v[2], r.h(192), r.h(196), r.h(200), r.i(204), r.i(208),
                                         r.i(212));
            }
            break;
        case RT_OP_WIDE_TRIANGLE_RECOVERY:
            if (s_env.wide_triangle_recovery) s_env.wide_triangle_recovery(r.i(0));
            break;
        case RT_OP_INTERP_SUSPENDED:
            if (s_env.interp_suspended) s_env.interp_suspended(r.i(0));
            break;
        case RT_OP_PRESENT_VRAM:
        case RT_OP_PRESENT_WIDE:
            present_record(op, hd, r.p);
            break;
        case RT_OP_WS_ENVIRONMENT:
            s_rths_flat_bd = r.i(0);
            s_rths_vp_w = r.i(4);
            s_rths_bg_full = r.i(8);
            break;
        case RT_OP_DEFERRED_PEEK: {
            const int x = r.i(0), y = r.i(4), w = r.i(8), h = r.i(12);
            uint64_t dst = 0;
            // The address was stored as two words, low half first, which reads back as one 64-bit
            // value on a little-endian host. A payload that is too short leaves it null, and the
            // peek is skipped.
            if (r.n >= 24) std::memcpy(&dst, r.p + 16, 8);
            // Only a rectangle inside VRAM reaches the readback.
            if (!dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x > 1024 - w || y > 512 - h) break;
            // The bounds test subtracts instead of adding, so a huge x cannot overflow it: with w
            // = 24, x = 1000 still passes and x = 1001 does not.
            if (s_env.fbo_peek) s_env.fbo_peek(x, y, w, h, reinterpret_cast<uint16_t*>(uintptr_t(dst)));
            break;
        }
        case RT_OP_SCALE_STEP:
            if (s_env.scale_step) {
                // The step carries the display of the frame it was asked in,
                // not whatever the GPU core shows by the time it runs here.
                const int32_t disp[5] = {r.i(4), r.i(8), r.i(12), r.i(16), r.i(20)};
                glr::dyn_rth_display_set(disp);
                s_env.scale_step(r.i(0), disp);
                glr::dyn_rth_display_set(nullptr);
            }
            break;
        case RT_OP_FG_SOURCE:
            break;  // only frame generation reads it
        case RT_OP_DEPTH_TRIANGLE:
            CALL(set_depth_triangle, r.i(0), r.f(4), r.f(8), r.f(12));
            break;
        case RT_OP_HD_TEXTURE_NOTE:
            if (s_env.hd_note) s_env.hd_note(r.i(0), r.i(4), r.i(8), r.i(12), r.i(16), r.i(20), r.i(24));
            break;
        default:
            break;  // 35 and anything unknown
    }
#undef CALL
}

}  // namespace

extern "C" {

// Copies the table by value, so the caller's struct need not outlive the call; null clears it. The
// GL context must be current here, because an open query may have to be ended.
void rth_exec_configure(const RtExecEnv* env) {
    s_env = env ? *env : RtExecEnv{};
    s_skipped_last.store(0);
    s_rthx_prim = s_rthx_tagged = s_rthx_backdrop = 0;
    s_rths_flat_bd = s_rths_vp_w = s_rths_bg_full = 0;
    s_rth_ov = RtOverlayExposure{};
    // A frame left open by the last stop still runs its query on this
    // context (current on the caller now).
    frame_abandon();
}

void gl_rth_exec(void*, const RtRecordHeader* header, const void* payload) {
    if (!header) return;
    // A null payload gets length zero, so each field read from it is zero.
    const Reader r{static_cast<const uint8_t*>(payload), payload ? header->payload_bytes : 0};
    s_rthx_prim = header->flags & RT_FLAG_WIDE;
    s_rthx_tagged = (header->flags & RT_FLAG_TAGGED) ? 1 : 0;
    s_rthx_backdrop = (header->flags >> RT_FLAG_BACKDROP_SHIFT) & 3;
    // The boundary record only closes the frame: it neither opens one nor reaches frame generation
    // or the backend. The next record starts the new frame if measuring is wanted.
    if (header->opcode == RT_OP_FRAME_BOUNDARY) {
        frame_close();
        s_rthx_prim = 0;
        return;
    }
    const bool measuring = s_rthf_want.load() || fg_on();
    if (!s_rthf_open && measuring) frame_open();
    if (s_rthf_open && !measuring) frame_abandon();
    // Frame generation sees the record first; a nonzero answer means it took the record over, and
    // running it here as well would execute it twice.
    if (fg_on() && fg_exec_record(header, payload)) {
        s_rthx_prim = 0;
        return;
    }
    run(header, r);
    s_rthx_prim = 0;
}

void rth_present_payload(int opcode, const void* payload, uint32_t payload_bytes) {
    if (!payload || payload_bytes < sizeof(RtPresentHeader)) return;
    RtPresentHeader h;
    std::memcpy(&h, payload, sizeof h);
    // The overlays must be exposed before the backend call, which can read them through
    // rth_overlay_exposure while it draws. They are marked inactive again only after after_present
    // has run.
    rth_overlay_expose(payload, payload_bytes);
    if (opcode == RT_OP_PRESENT_VRAM) {
        if (s_env.present_vram)
            s_env.present_vram(h.args[0], h.args[1], h.args[2], h.args[3], h.args[4], h.args[5]);
    } else if (opcode == RT_OP_PRESENT_WIDE) {
        if (s_env.present_wide) s_env.present_wide(h.args[0], h.args[1], h.args[2], h.args[3]);
    }
    if (s_env.after_present) s_env.after_present();
    s_rth_ov.active = 0;
}

void rth_overlay_expose(const void* payload, uint32_t payload_bytes) {
    s_rth_ov = RtOverlayExposure{};
    if (!payload || payload_bytes < sizeof(RtPresentHeader)) return;
    RtPresentHeader h;
    std::memcpy(&h, payload, sizeof h);
    s_rth_ov.active = 1;
    s_rth_ov.osd_needs_present = h.osd_needs_present;
    s_rth_ov.rewind_slide = h.rewind_slide;
    // Images follow the header in mask-bit order; each must lie inside the payload.
    uint64_t at = sizeof h;
    for (int i = 0; i < 4; ++i) {
        if (!(h.mask & (1 << i)) || h.widths[i] < 1 || h.heights[i] < 1) continue;
        const uint64_t bytes = uint64_t(h.widths[i]) * uint64_t(h.heights[i]) * 4;
        if (at + bytes > payload_bytes) break;
        // Points into the ring payload without a copy, so the pointer is good only while this
        // payload stays in place. Absent images keep the null set by the reset above and do not
        // advance the offset.
        s_rth_ov.pixels[i] = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(payload) + at);
        s_rth_ov.widths[i] = h.widths[i];
        s_rth_ov.heights[i] = h.heights[i];
        at += bytes;
    }
}

int rth_exec_prim(void) {
    return s_rthx_prim;
}
int rth_exec_tagged(void) {
    return s_rthx_tagged;
}
int rth_exec_backdrop(void) {
    return s_rthx_backdrop;
}
void rth_exec_ws_environment(int out[3]) {
    out[0] = s_rths_flat_bd;
    out[1] = s_rths_vp_w;
    out[2] = s_rths_bg_full;
}

void rth_exec_set_ws_environment(const int in[3]) {
    s_rths_flat_bd = in[0];
    s_rths_vp_w = in[1];
    s_rths_bg_full = in[2];
}

const RtOverlayExposure* rth_overlay_exposure(void) {
    return &s_rth_ov;
}

// Only flips the switch; the render thread acts on it at its next record other than a boundary,
// where it opens or abandons a frame.
int gl_renderer_render_thread_measure(int on) {
    return s_rthf_want.exchange(on != 0 ? 1 : 0);
}

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; ++i) out[i] = s_cost[i].load();
}

int rthf_wanted(void) {
    return s_rthf_want.load();
}

void rthf_pause(void) {
    if (!s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = now_ns();
    s_rthf_pause_swap = swap_total();
    // Ends the running segment, so the generated frame's GPU work stays out of the sum;
    // rthf_resume starts the next segment.
    if (s_rthf_has_q) q_end(GL_TIME_ELAPSED);
}

void rthf_resume(void) {
    if (!s_rthf_open || !s_rthf_paused) return;
    s_rthf_paused = 0;
    s_rthf_excl += now_ns() - s_rthf_pause_t0;
    // The paused stretch's swaps belong to the generated frame, not this one.
    s_rthf_swap0 += swap_total() - s_rthf_pause_swap;
    if (!s_rthf_has_q) return;
    // A frame has four query names. Three pauses use them up; a fourth resume reuses the last
    // name, which loses that segment's time, so the frame is tainted and its cost thrown away.
    int& nseg = s_rthf_nseg[s_rthf_head & 7];
    if (nseg < 4) {
        q_begin(GL_TIME_ELAPSED, slot_query(s_rthf_head, nseg));
        ++nseg;
    } else {
        q_begin(GL_TIME_ELAPSED, slot_query(s_rthf_head, 3));
        s_rthf_taint = 1;
    }
}

// Marks the frame only; its queries are ended and its cost discarded when frame_close runs.
void rthf_taint_open(void) {
    if (s_rthf_open) s_rthf_taint = 1;
}

// Either pointer may be null. The GPU average stays at zero until a frame with finished queries
// has been harvested.
void rthf_averages(double* cpu_s, double* gpu_s) {
    if (cpu_s) *cpu_s = s_fg_real_ema;
    if (gpu_s) *gpu_s = s_fg_real_gpu_ema;
}

void rthf_reset_for_tests(void) {
    s_rthf_qok = -1;
    s_rthf_head = s_rthf_tail = 0;
    s_rthf_open = s_rthf_taint = s_rthf_paused = s_rthf_has_q = 0;
    for (auto& c : s_cost) c.store(0);
    s_fg_real_ema = s_fg_real_gpu_ema = 0;
}

}  // extern "C"
