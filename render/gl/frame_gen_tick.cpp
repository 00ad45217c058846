// Frame generation's driver on the render thread: the executor's recording
// of each guest frame into one of four lists, the plan made at a real
// present (flip detection, pair checks, trips, the camera fit, holding the
// real frame back), the idle tick that draws and presents each planned
// in-between frame into the generator's surface, and the control entry
// points, counters and statistics text the host and the debug server read.
// The pure arithmetic is frame_gen.h's; the GL pieces frame_gen_gl.cpp's.
//
// Design notes:
// - Everything but the setters, counters and the cost pair runs on the
//   render thread with the context current. Setters synchronise first (the
//   context comes back to the caller, so the render thread is parked).
// - Roles: `s_cur` records, `s_newer` and `s_older` are the last two closed
//   lists, `s_pa` and `s_pb` the pair of a running plan; a plan never has
//   its lists reopened under it (fg_next_record_list).
// - A generated frame borrows the pipeline: the generator's surface takes
//   the surface's place (for a wide frame its wide surface also takes the
//   wide slot's, so every wide operation finds it by the key), the raster
//   state is the source list's, and every piece of state a draw changes is
//   saved before and put back after, so the next real frame draws from
//   exactly the state it would have had.
// - The real frame of a plan is composed into the kept image instead of the
//   window; it is shown when the plan ends, whichever way it ends. The
//   image outlives the plan: it is made again only for another window size.
// - The generated-frame cost is published as a pair under a sequence
//   counter (odd while writing).
#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu_backend.h"
#include "platform/env.h"
#include "render/gl/frame_gen.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_pgxp_standins.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_exec.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"

// apply_raster and the two replay functions issue state changes and draws through this table, so
// replayed commands use the backend's ordinary entry points instead of drawing code of their own.
extern "C" const GpuBackend GL_BACKEND;

namespace glp {
// gl_present.cpp: the present quad and the bezel for a generated frame.
void fg_present_quad(GLuint tex, float tw, float th, float sx, float sy, float sw, float sh, int linear,
                     int dx, int dy, int dw, int dh, int S, int bezel);
}  // namespace glp

namespace {

// ---- state ---------------------------------------------------------------------
std::atomic<int> s_fg_on{0}, s_fg_force{0}, s_fg_method{0};

// One list records, two are the last closed, and a running plan may hold two more. With a plan on
// lists 0 and 1, and lists 2 and 3 closed since, none of the four is free to record; rotate() ends
// the plan when fg_next_record_list reports this.
FgList s_fg_l[4];
// Indices into s_fg_l. The pair starts at -1, which draw_one and prepare_reprojection test before
// indexing. Both keep their values after a plan ends, so s_pending, not these, tells whether a
// plan is running.
int s_cur = 2, s_newer = 1, s_older = 0, s_pa = -1, s_pb = -1;
// Set when the context left while a list was recording. That list holds only part of a frame, so
// rotate() closes it as invalid.
int s_partial = 0;
// The triangles of the list being recorded, with positions and keys. open_list() empties it
// together with the list, because each entry refers to its command by index in that list.
FgRawTris s_raw{};
// The last source note, in the layout note_triangle reads: words 0 to 2 are the vertex ids, 3 to 8
// the screen x, y pairs, 9 to 17 three signed coordinates per vertex and 18 to 20 one factor per
// vertex.
uint32_t s_src[21];
// True only between a complete source note and the next recorded triangle, which uses it up.
int s_src_valid = 0;
uint32_t s_src_count = 0;
int s_pc_valid = 0;
// The x, y pairs of a precise triangle command in 16.16 fixed point: 6553600 is pixel 100. They
// replace the whole-pixel positions of the next recorded triangle and are then dropped.
int32_t s_pc[6];
// The display rectangles seen so far. `current` is the index of the one being drawn into, or -1
// while no draw has told which; it decides when route() closes a list.
FgDisplayMemory s_mem{};
FgFlips s_flips{};

// Plan.
int s_pending = 0, s_n = 0, s_k = 0, s_src_older = 0;
// Render thread clock, in nanoseconds. s_t0 is when the plan's present arrived and the origin of
// every phase; s_due is when the next tick should act; s_bp_seen is the backpressure count that
// fg_tick compares with to notice new waiting.
uint64_t s_t0 = 0, s_flip_ns = 0, s_step_ns = 0, s_due = 0, s_bp_seen = 0;
std::atomic<uint64_t> s_last_gen_ns{0};
double s_guest_hz = 59.94, s_refresh_hz = 0;
FgCamFit s_fit{};
// Three marks per primitive of the plan's source list, at 3 * primitive + vertex. The fit fills
// them and the placement and the replay read them.
std::vector<FgMark> s_marks;
// Placed vertex positions, relative to the display and indexed like s_marks. They grow when a list
// needs more room and are not shrunk, so their size may exceed the current list's need.
std::vector<float> s_px, s_py;
// For each view, how far moving geometry has uncovered its left, top, right and bottom edges, in
// that order. copy_margins turns them into strips.
FgViewMargins s_margin{};
std::vector<uint8_t> s_kept;  // the held real present's payload
// s_swap_avg is a running mean in seconds that weighs a new swap by a tenth: an average of 2 ms
// and a swap of 12 ms give 3 ms. The first swap is taken as it is.
double s_match_ms = 0, s_swap_avg = 0;
double s_budget_s = 0;  // time left for generated frames in a flip, at the last plan
// Total queue waiting time at the last flip. Its growth since then is what the next flip judges.
uint64_t s_bp_ns_seen = 0;
// Raised at a guest frame boundary and taken down with an exchange at the next planned-for flip,
// so a late guest counts once, however many boundaries reported it.
std::atomic<int> s_fg_late{0};
FgPace s_pace{};

// Counters (read by other threads as plain loads).
std::atomic<uint64_t> s_generated{0}, s_real_presents{0};
uint64_t s_flip_count = 0, s_dups = 0, s_flushed = 0, s_not_planned = 0, s_rejected = 0;
// s_np splits the frames without a plan by cause: 0 breaker, 1 stale or behind, 2 held, 3 anything
// else. The s_end counters split the plans cut short: guest frames ahead, backpressure, or a phase
// of zero.
uint64_t s_np[4] = {}, s_end_ahead = 0, s_end_bp = 0, s_end_phase = 0, s_ignored_late = 0, s_ignored_bp = 0;
char s_reject_why[160] = "", s_noplan_why[160] = "";
FgHold s_hold{};
double s_gen_cpu_ms = 0, s_gen_gpu_ms = 0;

// Published cost: sequence, measured count, summed ns.
std::atomic<uint64_t> s_cost_seq{0}, s_cost_n{0}, s_cost_ns{0};

// Timer queries of generated frames: a ring of four.
int s_q_ok = -1;
// The ring's query objects. The CPU time of the same frame waits in s_q_cpu under the same slot
// until the GPU result arrives.
GLuint s_q[4];
uint64_t s_q_cpu[4];
// Running counts, not slots: the slot is the count & 3, and head minus tail is the number of
// queries still unread. With head 6 and tail 3, slots 3, 0 and 1 are waiting and slot 2 is free.
uint64_t s_q_head = 0, s_q_tail = 0;
PFNGLGENQUERIESPROC q_gen = nullptr;
PFNGLBEGINQUERYPROC q_begin = nullptr;
PFNGLENDQUERYPROC q_end = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC q_get64 = nullptr;
PFNGLGETQUERYOBJECTUIVPROC q_get = nullptr;

// s_presenting is 1 just around a generated frame's swap, so code running inside the swap can ask
// fg_presenting() which kind of frame is going out.
int s_presenting = 0, s_objects_only = 0;
int s_last_gen_rect[4] = {};

constexpr uint32_t kBasis = 0x811C9DC5u;

double now_s() {
    return double(rt_now_ns()) * 1e-9;
}

// Falls back to 59.94 for a rate of 1 or less, so callers can divide by the result before any rate
// has been configured.
double guest_rate() {
    return s_guest_hz > 1 ? s_guest_hz : 59.94;
}

// Copies the chosen method into the limits on every fetch. Code that reads `reproject` should come
// through here, or it may see the method of an earlier setting.
FgLimits* limits() {
    FgLimits* l = fg_limits();
    l->reproject = s_fg_method.load() == 1 ? 1 : 0;
    return l;
}

// ---- lists -------------------------------------------------------------------------
void snapshot(FgList* l) {
    // The order of these 27 words is a contract: 0 to 17 raster state, 18 and 19 the wide target,
    // 20 to 23 the wide view, 24 to 26 the widescreen environment. apply_raster, restore_state and
    // draw_one pick them out by number, so a change here must be made there too.
    const glr::FgEnv e = glr::fg_env();
    int32_t* r = l->raster;
    const int v[18] = {*e.semi_en,  *e.semi_mode, *e.mask_set, *e.mask_check, *e.tw_mask_x, *e.tw_mask_y,
                       *e.tw_off_x, *e.tw_off_y,  *e.mod_r,    *e.mod_g,      *e.mod_b,     *e.mod_raw,
                       *e.area_x1,  *e.area_y1,   *e.area_x2,  *e.area_y2,    *e.off_x,     *e.off_y};
    std::memcpy(r, v, sizeof v);
    r[18] = glr::g_wide_cur ? 1 : 0;
    r[19] = glr::g_wide_cur_base;
    const glr::WideView wv = glr::wide_view();
    r[20] = wv.enabled;
    r[21] = wv.shift;
    r[22] = wv.pad_left;
    r[23] = wv.pad_right;
    int env[3] = {};
    rth_exec_ws_environment(env);
    r[24] = env[0];
    r[25] = env[1];
    r[26] = env[2];
}

// Starts the current list with the state in force now. The list records only changes from here on,
// so a replay has to begin from this snapshot. Pending precise positions and source notes are
// dropped, since the triangle they belonged to is not in this list.
void open_list() {
    fg_list_open(&s_fg_l[s_cur]);
    snapshot(&s_fg_l[s_cur]);
    s_raw.count = 0;
    s_pc_valid = 0;
    s_src_valid = 0;
}

// Forgets every closed frame and every remembered flip, then starts recording afresh. Two complete
// frames have to be recorded again before a pair can pass the checks.
void reset_lists() {
    for (FgList& l : s_fg_l) l.valid = 0;
    fg_flips_reset(&s_flips);
    s_mem.current = -1;
    s_partial = 0;
    *glr::fg_env().fg_broken = 0;
    open_list();
}

void present_real();

// Clears the flag before presenting, so a nested call returns at once and the held frame is shown
// a single time. Without a plan it does nothing, which lets callers use it unconditionally.
void end_plan() {
    if (!s_pending) return;
    s_pending = 0;
    present_real();
}

// Closes the current list as the frame of display rectangle `rect`.
void rotate(const int32_t rect[4]) {
    FgList* l = &s_fg_l[s_cur];
    const glr::FgEnv e = glr::fg_env();
    // The list is valid until something below says otherwise: a conversion that fails, or a
    // recording that lost part of its frame. Either way the list still takes its place in the
    // rotation, and the pair check then turns the pair down.
    l->valid = 1;
    std::memcpy(l->rect, rect, sizeof l->rect);
    l->wide_width = glr::g_wide_w;
    l->wide_offset = glr::g_wide_off;
    l->out_scale = *e.hr_scale;
    // The primitives are made relative to this display rectangle, so frames from two different
    // buffers can be compared and placed alike.
    if (!fg_raw_to_prims(&s_raw, rect, l)) l->valid = 0;
    if (s_partial) {
        s_partial = 0;
        l->valid = 0;
    }
    // Shift the roles first: the next list to record is chosen against the new pair of closed
    // lists as well as against the plan's pair.
    s_older = s_newer;
    s_newer = s_cur;
    int end = 0;
    const int next = fg_next_record_list(s_newer, s_older, s_pending, s_pa, s_pb, &end);
    // No list is free unless the plan gives its pair up. The held real frame is shown before its
    // lists can be reopened; s_k <= s_n means generated frames were still owed, and the plan
    // counts as flushed.
    if (end) {
        if (s_k <= s_n) ++s_flushed;
        end_plan();
    }
    s_cur = next;
    // The new list records no buffer until a draw tells which.
    s_mem.current = -1;
    // Has to follow the change of s_cur, because it clears and snapshots whichever list that
    // names.
    open_list();
}

// A fill or primitive at (x, y): a draw into another remembered buffer ends
// the current list.
void route(int32_t x, int32_t y) {
    // Read before the routing call, which moves `current` to the buffer now being drawn. The list
    // to close belongs to the earlier one.
    const int had = s_mem.current;
    const int r = fg_display_route(&s_mem, x, y);
    if (r == FG_ROUTE_ROTATE && had >= 0) {
        int32_t rect[4];
        std::memcpy(rect, s_mem.rect[had], sizeof rect);
        // rotate() leaves no buffer current, but here the draw has already told which one it is.
        // Saving the index and putting it back keeps the next draw into the same buffer from being
        // taken for a change.
        const int now = s_mem.current;
        rotate(rect);
        s_mem.current = now;
    } else if (r == FG_ROUTE_REOPEN) {
        // The list starts again from nothing at this draw, so what an earlier break cost it no
        // longer matters and the partial flag goes too.
        const int now = s_mem.current;
        s_partial = 0;
        open_list();
        s_mem.current = now;
    }
}

// Reads a 32-bit word by byte offset, without needing alignment. A null payload, or a word that
// would pass the end, gives 0: offset 24 in a 24-byte payload reads as 0.
int32_t word(const void* p, uint32_t n, uint32_t at) {
    int32_t v = 0;
    if (p && at + 4 <= n) std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
    return v;
}

// The 8-byte counterpart of word(), with the same zero for a short or null payload. In a projected
// triangle a missing w therefore reads as 0, which triangle_of rejects.
double dword(const void* p, uint32_t n, uint32_t at) {
    double v = 0;
    if (p && at + 8 <= n) std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 8);
    return v;
}

// The opcodes that triangle_of decodes and that get an entry in s_raw. The recorder and the replay
// both use this test, so they agree on which commands are placed by primitive.
bool is_triangle(int op) {
    return (op >= 9 && op <= 12) || op == 28;
}

// Screen positions and appearance hash of a triangle command.
bool triangle_of(int op, const void* p, uint32_t n, float x[3], float y[3], uint32_t* key) {
    // The hash input, starting with the opcode so that different kinds of triangle differ. A
    // shaded textured triangle fills all eight words: opcode, three texture coordinate pairs and
    // four trailing words. A kind that adds more needs a larger array.
    uint32_t w[8] = {uint32_t(op)};
    int nw = 1;
    auto vtx = [&](int i, uint32_t xo, uint32_t yo) {
        x[i] = float(word(p, n, xo));
        y[i] = float(word(p, n, yo));
    };
    switch (op) {
        case RT_OP_FLAT_TRIANGLE:
            vtx(0, 0, 4), vtx(1, 8, 12), vtx(2, 16, 20);
            w[nw++] = uint32_t(word(p, n, 24));
            break;
        // The key is the opcode alone. The vertex colours at 8, 20 and 32 stay out of it, so a
        // change of lighting between two frames does not change the key.
        case RT_OP_GOURAUD_TRIANGLE:
            vtx(0, 0, 4), vtx(1, 12, 16), vtx(2, 24, 28);
            break;
        case RT_OP_TEXTURED_TRIANGLE:
            vtx(0, 0, 4), vtx(1, 16, 20), vtx(2, 32, 36);
            // Each vertex's two texture coordinates share a word, the first in the low half: 5 and
            // 2 give 0x00020005. Positions stay out of the key, so a triangle that moves keeps it.
            for (uint32_t o : {8u, 24u, 40u})
                w[nw++] = uint32_t(word(p, n, o)) | uint32_t(word(p, n, o + 4)) << 16;
            for (uint32_t o : {48u, 52u, 56u}) w[nw++] = uint32_t(word(p, n, o));
            break;
        case RT_OP_SHADED_TEXTURED_TRIANGLE:
            // The per-vertex words at 16, 36 and 56 are passed on when drawing but are not hashed,
            // so shading may change while the key stays the same.
            vtx(0, 0, 4), vtx(1, 20, 24), vtx(2, 40, 44);
            for (uint32_t o : {8u, 28u, 48u})
                w[nw++] = uint32_t(word(p, n, o)) | uint32_t(word(p, n, o + 4)) << 16;
            for (uint32_t o : {60u, 64u, 68u, 72u}) w[nw++] = uint32_t(word(p, n, o));
            break;
        // Three vertices of eight doubles, 64 bytes each, take bytes 0 to 191, and six words
        // follow up to 216. A shorter payload is refused as a whole rather than decoded with
        // zeros.
        case RT_OP_PROJECTED_TRIANGLE: {
            if (n < 216) return false;
            for (int i = 0; i < 3; ++i) {
                const double vw = dword(p, n, uint32_t(64 * i + 16));
                if (!(vw != 0)) return false;
                // x and y are stored multiplied by w, so they are divided here: a stored 640 with
                // w = 2 is pixel 320. The test above keeps a w of zero out of the division.
                x[i] = float(dword(p, n, uint32_t(64 * i)) / vw);
                y[i] = float(dword(p, n, uint32_t(64 * i + 8)) / vw);
                // Texture coordinates are hashed in sixteenths, 10.5 becoming 168, so differences
                // too small to change the rounded value do not change the key.
                const uint32_t u = uint32_t(std::lround(dword(p, n, uint32_t(64 * i + 24)) * 16.0)) & 0xFFFF;
                const uint32_t v = uint32_t(std::lround(dword(p, n, uint32_t(64 * i + 32)) * 16.0)) & 0xFFFF;
                w[nw++] = u | v << 16;
            }
            w[nw++] = uint32_t(word(p, n, 192));
            w[nw++] = uint32_t(word(p, n, 196)) | uint32_t(word(p, n, 200)) << 16;
            w[nw++] =
                uint32_t(word(p, n, 204)) | uint32_t(word(p, n, 208)) << 8 | uint32_t(word(p, n, 212)) << 16;
            break;
        }
        default:
            return false;
    }
    *key = fg_hash(kBasis, w, nw);
    return true;
}

void note_triangle(int op, const void* p, uint32_t n) {
    FgRawTri t{};
    if (!triangle_of(op, p, n, t.x, t.y, &t.key)) return;
    const glr::FgEnv e = glr::fg_env();
    // The command was appended just before this call, so the last index is its own. fg_exec_record
    // does not get here when the append fails, which keeps the index right.
    t.cmd = s_fg_l[s_cur].count - 1;
    // Precise positions win over the whole-pixel ones. A projected triangle is left alone because
    // its own doubles already carry fractions.
    if (s_pc_valid && op != RT_OP_PROJECTED_TRIANGLE)
        for (int i = 0; i < 3; ++i) {
            t.x[i] = float(s_pc[2 * i]) / 65536.0f;
            t.y[i] = float(s_pc[2 * i + 1]) / 65536.0f;
        }
    // A source note counts only if all three of its screen positions lie within 1.5 pixels of the
    // triangle's. Against x = 100, a vertex at 101.5 still matches and one at 101.6 does not. One
    // miss leaves the ids at zero, and the triangle is recorded without a source.
    if (s_src_valid) {
        bool near = true;
        for (int i = 0; i < 3; ++i) {
            const float sx = float(int32_t(s_src[3 + 2 * i])), sy = float(int32_t(s_src[4 + 2 * i]));
            if (std::fabs(sx - t.x[i]) > 1.5f || std::fabs(sy - t.y[i]) > 1.5f) near = false;
        }
        if (near)
            for (int i = 0; i < 3; ++i) {
                t.src_id[i] = s_src[i];
                for (int k = 0; k < 3; ++k) t.src_pos[i][k] = float(int32_t(s_src[9 + 3 * i + k]));
                t.h[i] = float(s_src[18 + i]);
            }
    }
    // The clip in force at this triangle is kept with it, since later commands in the same list
    // may change the draw area.
    t.area[0] = *e.area_x1;
    t.area[1] = *e.area_y1;
    t.area[2] = *e.area_x2;
    t.area[3] = *e.area_y2;
    fg_raw_add(&s_raw, &t);
}

// The opcodes worth keeping: state, fills and shapes that a replay must reproduce. Others pass
// through fg_exec_record without touching the list.
bool captured(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39;
}

// ---- timer queries of generated frames -----------------------------------------
void decide_queries() {
    // Runs once per context: -1 is undecided, 0 unavailable, 1 ready. The state is set to 0 before
    // the lookups, so one missing entry point turns the queries off for good, and draw_one then
    // measures with the CPU clock.
    if (s_q_ok >= 0) return;
    s_q_ok = 0;
    q_gen = reinterpret_cast<PFNGLGENQUERIESPROC>(glr::gl_proc("glGenQueries"));
    q_begin = reinterpret_cast<PFNGLBEGINQUERYPROC>(glr::gl_proc("glBeginQuery"));
    q_end = reinterpret_cast<PFNGLENDQUERYPROC>(glr::gl_proc("glEndQuery"));
    q_get64 = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(glr::gl_proc("glGetQueryObjectui64v"));
    q_get = reinterpret_cast<PFNGLGETQUERYOBJECTUIVPROC>(glr::gl_proc("glGetQueryObjectuiv"));
    if (!q_gen || !q_begin || !q_end || !q_get64 || !q_get) return;
    q_gen(4, s_q);
    s_q_ok = 1;
}

// The first increment makes the sequence odd and the last makes it even again. A reader that sees
// an odd or changed sequence tries again, so the count and the sum always belong together. Render
// thread callers are the sole writers.
void publish_cost(uint64_t ns) {
    s_cost_seq.fetch_add(1);
    s_cost_n.fetch_add(1);
    s_cost_ns.fetch_add(ns);
    s_cost_seq.fetch_add(1);
}

// Completed generated frames, in ring order, feed the estimator.
void harvest(double budget_s) {
    FgLimits* l = limits();
    fg_limits_ensure(l);
    l->cost.clip_outliers = l->reproject;
    // Takes finished results from the oldest on and stops at the first that is not ready. Nothing
    // waits on the GPU, and the estimator sees the samples in the order they were drawn.
    while (s_q_ok == 1 && s_q_tail < s_q_head) {
        const int slot = int(s_q_tail & 3);
        GLuint ready = 0;
        q_get(s_q[slot], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        GLuint64 gpu = 0;
        q_get64(s_q[slot], GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_q_cpu[slot];
        // A frame costs as much as its slower side: 3 ms on the CPU and 5 ms on the GPU count as 5
        // ms, since the two run side by side.
        const uint64_t ns = gpu > cpu ? gpu : cpu;
        fg_cost_add(&l->cost, double(ns) * 1e-9, budget_s);
        publish_cost(ns);
        s_gen_gpu_ms = double(gpu) / 1e6;
        s_gen_cpu_ms = double(cpu) / 1e6;
        ++s_q_tail;
    }
}

// ---- the held real frame -----------------------------------------------------------
void present_real() {
    unsigned fbo = 0;
    int w = 0, h = 0;
    // Returns with nothing shown when no image is kept, as at the end of a plan whose image has
    // already gone.
    if (!glp::fg_real_frame(&fbo, &w, &h) || !fbo) return;
    int W = 0, H = 0;
    glp::window_size(&W, &H);
    glp::bind_window(W, H);
    // The image is copied at its own size, not scaled. If the window was resized since it was
    // made, black covers whatever the copy leaves bare.
    if (W != w || H != h) glp::clear_black();
    fg_blit2(fbo, 0, 0, 0, 0, 0, w, h);
    // The held picture already carries its overlays: swap it as it is. Its
    // screenshots were held with it, so bursts keep the order of the window.
    glp::gl_swap_kept_shots();
    const uint64_t t0 = rt_now_ns();
    glp::gl_present_swap();
    const double sw = double(rt_now_ns() - t0) * 1e-9;
    s_swap_avg = s_swap_avg > 0 ? 0.9 * s_swap_avg + 0.1 * sw : sw;
    // The image stays for the next plan's real frame.
    glp::fg_real_shown();
    s_real_presents.fetch_add(1);
    // Moves the pace on from this swap, so the first generated frame of the next plan can keep the
    // same rhythm.
    s_due = fg_next_due(s_due, rt_now_ns(), s_step_ns);
}

// ---- drawing one generated frame ------------------------------------------------------
struct SavedState {
    // Same layout as FgList::raster, so one snapshot routine serves both recording and saving.
    int raster[27];
    uint32_t hr_tex, hr_fbo, hr_rb;
    int depth_need_clear, depth_need_reason, depth_used;
    int pc, pq, pz, uv;
    glr::Rect pack, cpu, stale;
    int gpu_dirty, stencil_valid;
    // A copy of the whole present_dirty table. The marks a generated frame makes there are undone
    // with it, since it leaves the real surface untouched.
    uint64_t present_dirty[32];
    int wide_cur, wide_cur_base;  // the native-wide surface draws also go to
    // The wide slot a wide frame borrows (-1 none) and what it held.
    int wide_slot;
    uint32_t wide_tex, wide_fbo, wide_rb;
    int32_t wide_as, wst[4];
};

// Must run before draw_one changes any of this state. The wide slot starts as -1, meaning none
// borrowed; borrow_wide_slot fills in the rest afterwards, so calling it first would lose what it
// saved.
void save_state(const glr::FgEnv& e, SavedState& s) {
    FgList tmp{};
    snapshot(&tmp);
    std::memcpy(s.raster, tmp.raster, sizeof s.raster);
    s.hr_tex = *e.hr_tex;
    s.hr_fbo = *e.hr_fbo;
    s.hr_rb = *e.hr_rb;
    s.depth_need_clear = *e.depth_need_clear;
    s.depth_need_reason = *e.depth_need_reason;
    s.depth_used = *e.depth_used;
    s.pc = *e.pc_valid;
    s.pq = *e.pq_valid;
    s.pz = *e.pz_valid;
    s.uv = *e.projected_uv_valid;
    s.pack = *e.pack_dirty;
    s.cpu = *e.cpu_dirty;
    s.stale = *e.stencil_stale;
    s.gpu_dirty = *e.gpu_dirty;
    s.stencil_valid = *e.stencil_valid;
    std::memcpy(s.present_dirty, e.present_dirty, sizeof s.present_dirty);
    s.wide_cur = glr::g_wide_cur;
    s.wide_cur_base = glr::g_wide_cur_base;
    s.wide_slot = -1;
}

// A wide frame draws into the generator's wide surface in place of the
// slot's: every wide operation finds the slot by its key.
void borrow_wide_slot(SavedState& s, int slot, uint32_t tex, uint32_t fbo, uint32_t rb, int S) {
    glr::WideSlots& ws = glr::wide_slots();
    s.wide_slot = slot;
    s.wide_tex = ws.tex[slot];
    s.wide_fbo = ws.fbo[slot];
    s.wide_rb = ws.rb[slot];
    s.wide_as = ws.as[slot];
    // These four extents are saved too, because draw_one grows them with wst_add after the slot
    // has been borrowed.
    s.wst[0] = ws.wst_x0[slot];
    s.wst[1] = ws.wst_y0[slot];
    s.wst[2] = ws.wst_x1[slot];
    s.wst[3] = ws.wst_y1[slot];
    ws.tex[slot] = tex;
    ws.fbo[slot] = fbo;
    ws.rb[slot] = rb;
    ws.as[slot] = S;
}

// Puts a raster snapshot into the pipeline (and the software rasterizer).
void apply_raster(const int32_t* r) {
    const GpuBackend& d = GL_BACKEND;
    d.set_semi_transparency(r[0], r[1]);
    d.set_mask_bits(r[2], r[3]);
    // Packs four 5-bit fields into one word, mask x lowest. Values 1, 2, 3 and 4 give 1 + 64 +
    // 3072 + 131072 = 134209.
    d.set_texture_window(uint32_t(r[4] & 31) | uint32_t(r[5] & 31) << 5 | uint32_t(r[6] & 31) << 10 |
                         uint32_t(r[7] & 31) << 15);
    d.set_color_modulation(r[8], r[9], r[10], r[11]);
    d.set_draw_area(r[12], r[13], r[14], r[15]);
    d.set_draw_offset(r[16], r[17]);
    // Words 18 to 23, the wide target and view, are not applied here. Both callers set them
    // separately, because a generated frame may use the target only when its own wide surface
    // stands in.
    rth_exec_set_ws_environment(r + 24);
}

// Marks the extra per-triangle inputs as unset, so a value armed for the triangle just drawn, or
// before the replay began, does not reach a later one.
void clear_inputs(const glr::FgEnv& e) {
    *e.pc_valid = *e.pq_valid = *e.pz_valid = *e.projected_uv_valid = 0;
}

void restore_state(const glr::FgEnv& e, const SavedState& s) {
    // Batched draws have to land in the generator's surface, so they are flushed while it is still
    // bound. Only after that do the real handles and the wide slot come back.
    e.flush_all();
    *e.hr_tex = s.hr_tex;
    *e.hr_fbo = s.hr_fbo;
    *e.hr_rb = s.hr_rb;
    *e.fg_drawing = 0;
    if (s.wide_slot >= 0) {
        glr::WideSlots& ws = glr::wide_slots();
        const int i = s.wide_slot;
        ws.tex[i] = s.wide_tex;
        ws.fbo[i] = s.wide_fbo;
        ws.rb[i] = s.wide_rb;
        ws.as[i] = s.wide_as;
        ws.wst_x0[i] = s.wst[0];
        ws.wst_y0[i] = s.wst[1];
        ws.wst_x1[i] = s.wst[2];
        ws.wst_y1[i] = s.wst[3];
    }
    glr::g_wide_cur = s.wide_cur;
    glr::g_wide_cur_base = s.wide_cur_base;
    glr::glb_wide_set_view(s.raster[20], s.raster[21], s.raster[22], s.raster[23]);
    apply_raster(s.raster);
    // The setters above can leave work or marks behind, so there is a second flush, and the depth,
    // dirty and stencil fields are written after it. Written earlier, the saved values could be
    // overwritten.
    e.flush_all();
    *e.depth_need_clear = s.depth_need_clear;
    *e.depth_need_reason = s.depth_need_reason;
    *e.depth_used = s.depth_used;
    *e.pc_valid = s.pc;
    *e.pq_valid = s.pq;
    *e.pz_valid = s.pz;
    *e.projected_uv_valid = s.uv;
    *e.pack_dirty = s.pack;
    *e.cpu_dirty = s.cpu;
    *e.stencil_stale = s.stale;
    *e.gpu_dirty = s.gpu_dirty;
    *e.stencil_valid = s.stencil_valid;
    std::memcpy(e.present_dirty, s.present_dirty, sizeof s.present_dirty);
}

// Extends the rectangle to cover the new corners: 0 to 10 joined with 5 to 20 gives 0 to 20. An
// invalid rectangle holds no usable corners and is simply replaced.
void rect_grow(glr::Rect* r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = glr::Rect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

// The draw area's corners are inclusive while the rectangle is x, y, width, height, hence the -1.
// A rectangle at row 240 with 240 rows ends at row 479, and an area ending at row 239 misses it.
bool overlaps(const glr::FgEnv& e, const int32_t rect[4]) {
    return *e.area_x1 <= rect[0] + rect[2] - 1 && *e.area_x2 >= rect[0] &&
           *e.area_y1 <= rect[1] + rect[3] - 1 && *e.area_y2 >= rect[1];
}

// Rounds halves upward on both sides of zero: 2.5 becomes 3 and -2.5 becomes -2.
int32_t round_px(float v) {
    return int32_t(std::floor(v + 0.5f));
}

// Replays one triangle at positions (x, y) (display-relative floats).
void replay_triangle(int op, const uint8_t* p, uint32_t n, const float fx[3], const float fy[3],
                     const int32_t org[2]) {
    const GpuBackend& d = GL_BACKEND;
    const glr::FgEnv e = glr::fg_env();
    int32_t X[3], Y[3];
    bool exact = true;
    for (int i = 0; i < 3; ++i) {
        // `org` is the source display's corner; adding it turns display-relative positions into
        // the coordinates the backend draws at. `exact` notes whether rounding lost a fraction.
        const float ax = fx[i] + float(org[0]), ay = fy[i] + float(org[1]);
        X[i] = round_px(ax);
        Y[i] = round_px(ay);
        if (float(X[i]) != ax || float(Y[i]) != ay) exact = false;
    }
    if (op == RT_OP_PROJECTED_TRIANGLE) {
        double v[3][8];
        std::memcpy(v, p, sizeof v);
        for (int i = 0; i < 3; ++i) {
            // Only x and y are rewritten, multiplied by the vertex's own w again: position 100
            // with origin 320 and w = 2 is stored as 840. The other doubles stay as recorded.
            v[i][0] = (double(fx[i]) + org[0]) * v[i][2];
            v[i][1] = (double(fy[i]) + org[1]) * v[i][2];
        }
        gl_renderer_draw_projected_triangle(v[0], v[1], v[2], word(p, n, 192) & 0xFFFF,
                                            word(p, n, 196) & 0xFFFF, word(p, n, 200) & 0xFFFF,
                                            word(p, n, 204), word(p, n, 208), word(p, n, 212));
        clear_inputs(e);
        return;
    }
    // The integer draw calls cannot carry a fraction, so a placed triangle also gets its position
    // in 16.16: 100.25 becomes 6569984. Without this, slow motion would snap to whole pixels
    // between frames. A pending depth input also asks for the precise form.
    if (!exact || *e.pz_valid) {
        int32_t q[6];
        for (int i = 0; i < 3; ++i) {
            q[2 * i] = int32_t(std::lround(double(fx[i] + float(org[0])) * 65536.0));
            q[2 * i + 1] = int32_t(std::lround(double(fy[i] + float(org[1])) * 65536.0));
        }
        d.set_precise_triangle(1, q[0], q[1], q[2], q[3], q[4], q[5]);
    }
    auto w = [&](uint32_t at) { return word(p, n, at); };
    // Payload fields are 32 bits wide; this keeps the low half for the arguments the backend takes
    // as 16 bits.
    auto h16 = [&](uint32_t at) { return uint16_t(word(p, n, at)); };
    switch (op) {
        case RT_OP_FLAT_TRIANGLE:
            d.draw_flat_triangle(X[0], Y[0], X[1], Y[1], X[2], Y[2], h16(24));
            break;
        case RT_OP_GOURAUD_TRIANGLE:
            d.draw_gouraud_triangle(X[0], Y[0], h16(8), X[1], Y[1], h16(20), X[2], Y[2], h16(32));
            break;
        case RT_OP_TEXTURED_TRIANGLE:
            d.draw_textured_triangle(X[0], Y[0], w(8), w(12), X[1], Y[1], w(24), w(28), X[2], Y[2], w(40),
                                     w(44), h16(48), h16(52), h16(56));
            break;
        case RT_OP_SHADED_TEXTURED_TRIANGLE:
            d.draw_shaded_textured_triangle(X[0], Y[0], w(8), w(12), uint32_t(w(16)), X[1], Y[1], w(28),
                                            w(32), uint32_t(w(36)), X[2], Y[2], w(48), w(52), uint32_t(w(56)),
                                            h16(60), h16(64), h16(68), w(72));
            break;
        default:
            break;
    }
    clear_inputs(e);
}

// Replays the source list's commands into the borrowed target.
void replay(const FgList* src, const FgList* other, int full, int placement, double f, int wide) {
    const GpuBackend& d = GL_BACKEND;
    const glr::FgEnv e = glr::fg_env();
    // The source's display corner, handed to replay_triangle because the stored primitives are
    // relative to it.
    const int32_t org[2] = {src->rect[0], src->rect[1]};
    int drawn = 0;
    // One flag per view 0 to 3, and entry 4 for primitives without a usable view. In the
    // objects-only pass it tells whether the view's first camera-matched primitive has gone by.
    int group_marked[5] = {};
    for (uint32_t i = 0; i < src->count; ++i) {
        uint16_t op = 0;
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        fg_list_command(src, i, &op, nullptr, &p, &n);
        auto w = [&](uint32_t at) { return word(p, n, at); };
        // Worked out anew for every command, since the replay itself moves the draw area and `e`
        // points at the live values. Rectangles and lines are drawn only in a full replay and only
        // when that area touches the source display.
        const bool shapes = full && overlaps(e, src->rect);
        switch (op) {
            case RT_OP_SEMI_TRANSPARENCY:
                d.set_semi_transparency(w(0), w(4));
                break;
            case RT_OP_MASK_BITS:
                d.set_mask_bits(w(0), w(4));
                break;
            case RT_OP_TEXTURE_WINDOW:
                d.set_texture_window(uint32_t(w(0)));
                break;
            case RT_OP_COLOR_MODULATION:
                d.set_color_modulation(w(0), w(4), w(8), w(12));
                break;
            case RT_OP_PERSPECTIVE_TRIANGLE: {
                float q[3];
                for (int k = 0; k < 3; ++k) std::memcpy(&q[k], p + 4 + 4 * k, 4);
                d.set_perspective_triangle(w(0), q[0], q[1], q[2]);
                break;
            }
            case RT_OP_FILL: {
                const int32_t r[4] = {w(0), w(4), w(8), w(12)};
                const bool hit = r[0] < src->rect[0] + src->rect[2] && r[0] + r[2] > src->rect[0] &&
                                 r[1] < src->rect[1] + src->rect[3] && r[1] + r[3] > src->rect[1];
                // A fill that comes before anything was drawn is skipped. The target already holds
                // a copy of the newer picture, and clearing it would turn gaps left by moved
                // geometry into the fill colour.
                if (full && drawn && hit) d.fill_rect(r[0], r[1], r[2], r[3], uint16_t(w(16)));
                break;
            }
            case RT_OP_FLAT_RECT:
                if (shapes) d.draw_flat_rect(w(0), w(4), w(8), w(12), uint16_t(w(16))), drawn = 1;
                break;
            case RT_OP_TEXTURED_RECT:
                if (shapes)
                    d.draw_textured_rect(w(0), w(4), w(8), w(12), w(16), w(20), uint16_t(w(24)),
                                         uint16_t(w(28)), uint16_t(w(32))),
                        drawn = 1;
                break;
            case RT_OP_TEXTURED_RECT_SCALED:
                if (shapes)
                    d.draw_textured_rect_scaled(w(0), w(4), w(8), w(12), w(16), w(20), w(24), w(28),
                                                uint16_t(w(32)), uint16_t(w(36)), uint16_t(w(40))),
                        drawn = 1;
                break;
            case RT_OP_LINE:
                if (shapes) d.draw_line(w(0), w(4), w(8), w(12), uint16_t(w(16))), drawn = 1;
                break;
            case RT_OP_SHADED_LINE:
                if (shapes)
                    d.draw_shaded_line(w(0), w(4), uint16_t(w(8)), w(12), w(16), uint16_t(w(20))), drawn = 1;
                break;
            case RT_OP_DRAW_AREA:
                d.set_draw_area(w(0), w(4), w(8), w(12));
                break;
            case RT_OP_DRAW_OFFSET:
                d.set_draw_offset(w(0), w(4));
                break;
            case RT_OP_WIDE_VIEW:
                glr::glb_wide_set_view(w(0), w(4), w(8), w(12));
                break;
            case RT_OP_WIDE_TARGET:
                // Only the frame's own surface (now the generator's) is drawn.
                if (wide && w(0) == src->rect[0])
                    glr::glb_wide_set_target(w(0));
                else
                    glr::glb_wide_disable_target();
                break;
            case RT_OP_WIDE_TARGET_OFF:
                glr::glb_wide_disable_target();
                break;
            case RT_OP_WIDE_CLEAR:
                // The wide clears need a full replay and the frame's own key; in the objects-only
                // pass they would wipe the warped picture.
                if (full && wide && w(0) == src->rect[0])
                    glr::glb_wide_clear(w(0), w(4), w(8), uint16_t(w(12)));
                break;
            case RT_OP_WIDE_CLEAR_MARGINS:
                if (full && wide && w(0) == src->rect[0])
                    glr::glb_wide_clear_margins(w(0), w(4), w(8), uint16_t(w(12)), w(16));
                break;
            case RT_OP_WS_ENVIRONMENT: {
                const int env[3] = {int(w(0)), int(w(4)), int(w(8))};
                rth_exec_set_ws_environment(env);
                break;
            }
            case RT_OP_DEPTH_TRIANGLE: {
                float z[3];
                for (int k = 0; k < 3; ++k) std::memcpy(&z[k], p + 4 + 4 * k, 4);
                if (d.set_depth_triangle) d.set_depth_triangle(w(0), z[0], z[1], z[2]);
                break;
            }
            default:
                // Triangles are drawn from their primitive, not from the recorded positions. A
                // command without one, through a missing index table or an index of -1, is not
                // drawn.
                if (!is_triangle(op)) break;
                if (!src->prim_index || i >= src->prim_index_cap) break;
                {
                    const int32_t pi = src->prim_index[i];
                    if (pi < 0 || uint32_t(pi) >= src->prims.count) break;
                    const FgPrim& q = src->prims.items[pi];
                    float fx[3], fy[3];
                    // A full replay draws every primitive, at its placed position if there is one
                    // and otherwise where it was recorded.
                    if (full) {
                        for (int k = 0; k < 3; ++k) {
                            fx[k] = placement ? s_px[3 * pi + k] : q.x[k];
                            fy[k] = placement ? s_py[3 * pi + k] : q.y[k];
                        }
                        bool finite = true;
                        // A placement can yield an infinite or undefined coordinate. Such a
                        // triangle is left out, as it cannot be turned into pixels.
                        for (int k = 0; k < 3; ++k)
                            if (!std::isfinite(fx[k]) || !std::isfinite(fy[k])) finite = false;
                        if (!finite) break;
                    } else {
                        // Objects only: HUD primitives move with the HUD
                        // placement; moving objects are redrawn on the warp.
                        const bool two_d = !q.src_id[0] && !q.src_id[1] && !q.src_id[2];
                        if (two_d) {
                            if (!placement) break;
                            for (int k = 0; k < 3; ++k) fx[k] = s_px[3 * pi + k], fy[k] = s_py[3 * pi + k];
                        } else {
                            const FgMark* m = &s_marks[3 * size_t(pi)];
                            // The first vertex with a view of 0 or more decides the group. With
                            // none, or with a number above 4, the primitive falls into group 4,
                            // which keeps the index inside group_marked.
                            int grp = m[2].view;
                            for (int k = 0; k < 3; ++k)
                                if (m[k].view >= 0) {
                                    grp = m[k].view;
                                    break;
                                }
                            if (grp < 0 || grp > 4) grp = 4;
                            const bool any_cam = m[0].kind == 1 || m[1].kind == 1 || m[2].kind == 1;
                            // Within a group, everything up to and including the first primitive
                            // with a camera-matched vertex is passed over. Only later ones can be
                            // redrawn as objects on top of the warp.
                            if (!group_marked[grp]) {
                                if (any_cam) group_marked[grp] = 1;
                                break;
                            }
                            if (any_cam) group_marked[grp] = 1;
                            if (op != RT_OP_TEXTURED_TRIANGLE && op != RT_OP_SHADED_TEXTURED_TRIANGLE &&
                                op != RT_OP_PROJECTED_TRIANGLE)
                                break;
                            if (!rp_is_car(&src->prims, s_marks.data(), &s_fit, uint32_t(pi))) break;
                            float x0 = q.x[0], x1 = q.x[0], y0 = q.y[0], y1 = q.y[0];
                            for (int k = 1; k < 3; ++k) {
                                x0 = std::fmin(x0, q.x[k]), x1 = std::fmax(x1, q.x[k]);
                                y0 = std::fmin(y0, q.y[k]), y1 = std::fmax(y1, q.y[k]);
                            }
                            // Judged by the bounding box at the recorded position: wider than 96
                            // or taller than 64 pixels is not redrawn and stays as the warp shows
                            // it.
                            if (x1 - x0 > 96 || y1 - y0 > 64) break;
                            bool ok = true;
                            for (int k = 0; k < 3; ++k) {
                                // The vertex goes from its earlier source position to its present
                                // one by `f`, and the change in projection is added to its
                                // recorded pixel. With x from 0 to 100, depth 1000, h = 300 and f
                                // = 0.5, the shift is (0.05 - 0.10) * 300 = -15 pixels. At f = 1
                                // it is zero.
                                const float* a = m[k].prev;
                                const float* b = q.src_pos[k];
                                const float ix = a[0] + (b[0] - a[0]) * float(f),
                                            iz = a[2] + (b[2] - a[2]) * float(f);
                                const float iy = a[1] + (b[1] - a[1]) * float(f);
                                // A depth below 1, now or on the way, makes the division
                                // meaningless, so the whole triangle is dropped.
                                if (iz < 1 || b[2] < 1) ok = false;
                                fx[k] = (ix / iz - b[0] / b[2]) * q.h[k] + q.x[k];
                                fy[k] = (iy / iz - b[1] / b[2]) * q.h[k] + q.y[k];
                            }
                            if (!ok) break;
                        }
                    }
                    replay_triangle(op, p, n, fx, fy, org);
                    drawn = 1;
                }
                break;
        }
    }
    (void)other;
}

// The strips moving geometry uncovered keep the real frame's pixels. A
// view's x lands at `base` + x in the surface, within [lo, hi).
void copy_margins(const FgList* src, const FgList* newer, uint32_t real_fbo, uint32_t gen_fbo, int S,
                  int base, int lo, int hi) {
    for (uint32_t j = 0; j < s_fit.view_count && j < 4; ++j) {
        const float* r = s_fit.views[j].rect;
        const float* m = s_margin.m[j];
        // The view's edges are widened outward to whole pixels and then clipped to the limits
        // given, so no strip reaches beyond the displayed part of the surface.
        const int left = std::max(int(std::floor(r[0])) + base, lo);
        const int right = std::min(int(std::ceil(r[2])) + base + 1, hi);
        const int top = std::max(int(r[1]) + src->rect[1], src->rect[1]);
        const int bottom = std::min(int(r[3]) + src->rect[1] + 1, src->rect[1] + src->rect[3]);
        const int vw = right - left, vh = bottom - top;
        if (vw <= 0 || vh <= 0) continue;
        // Strip width in pixels: nothing for 0 or less, otherwise rounded up with one pixel to
        // spare, but no more than the view. A margin of 2.3 gives 4.
        auto px = [](float v, int cap) { return v > 0 ? std::min(int(std::ceil(v)) + 1, cap) : 0; };
        const int ml = px(m[0], vw), mt = px(m[1], vh), mr = px(m[2], vw), mb = px(m[3], vh);
        // The real picture lies in the newer display's rows, which may be another buffer than the
        // source's. With the source at row 0 and the newer at 240, the strips are read 240 rows
        // further down.
        const int dy = newer->rect[1] - src->rect[1];
        auto strip = [&](int x, int y, int w, int h) {
            if (w > 0 && h > 0) fg_blit2(real_fbo, gen_fbo, x * S, (y + dy) * S, x * S, y * S, w * S, h * S);
        };
        // Left, right, top, bottom. The corners are copied twice from the same pixels, which
        // changes nothing.
        strip(left, top, ml, vh);
        strip(right - mr, top, mr, vh);
        strip(left, top, vw, mt);
        strip(left, bottom - mb, vw, mb);
    }
}

// The warp's input for the kept pair with newer as its source: a wide frame
// is warped whole on the wide surface.
FgReprojectIn reproject_in(const FgList* older, const FgList* newer, int wide, int x, int y, int w, int h,
                           int S) {
    // Used both for preparing and for drawing, so the two describe the pair in the same way. The
    // caller that draws still has to add the fraction and the target.
    FgReprojectIn in{};
    in.src = newer;
    in.other = older;
    in.src_index = s_pb;
    in.other_index = s_pa;
    in.fit = &s_fit;
    in.marks = s_marks.data();
    in.x = wide ? 0 : x;
    in.y = y;
    in.w = wide ? glr::g_wide_w : w;
    in.h = h;
    in.x_origin = float(wide ? newer->wide_offset : 0);
    in.S = S;
    in.flips = s_flip_count;
    return in;
}

// The kept real frame's depth-class buffer, made now for all of its
// generated frames, with the rectangle draw_one warps.
void prepare_reprojection() {
    // Nothing to prepare when the older list is the source or the fit failed: draw_one then takes
    // the copy and replay path and has no use for the buffer.
    if (s_src_older || !s_fit.ok || s_pa < 0 || s_pb < 0) return;
    const glr::FgEnv e = glr::fg_env();
    const FgList* older = &s_fg_l[s_pa];
    const FgList* newer = &s_fg_l[s_pb];
    if (!older->valid || !newer->valid) return;
    const int wide = newer->wide_present ? 1 : 0;
    if (wide && (glr::g_wide_w < 1 || glr::g_wide_w != newer->wide_width)) return;
    // The rectangle is cut to the 1024 by 512 surface exactly as draw_one does it. A difference
    // between the two would prepare another area than the one that is warped.
    const int top = std::max(newer->rect[1], 0), bottom = std::min(newer->rect[1] + newer->rect[3], 512);
    const int x = std::max(newer->rect[0], 0), w = std::min(newer->rect[0] + newer->rect[2], 1024) - x;
    if (bottom <= top || w <= 0 || newer->rect[2] <= 0) return;
    const FgReprojectIn in =
        reproject_in(older, newer, wide, x, top, w, bottom - top, std::max(*e.hr_scale, 1));
    rp_prepare(&in);
}

// Draws and presents one generated frame at `phase`; false when skipped.
bool draw_one(double phase) {
    const glr::FgEnv e = glr::fg_env();
    // Matched by rthf_resume() at the end. The checks below leave by `break`, not by return, so a
    // skipped frame passes through the resume as well.
    rthf_pause();
    const uint64_t cpu0 = rt_now_ns();
    decide_queries();
    int query = 0;
    // With four results unread the frame is drawn without a query and adds no cost sample, rather
    // than waiting for a slot.
    if (s_q_ok == 1 && s_q_head - s_q_tail < 4) {
        q_begin(GL_TIME_ELAPSED, s_q[s_q_head & 3]);
        query = 1;
    }
    bool drawn = false;
    // B. Generated frames carry the held real frame's overlays.
    if (!s_kept.empty()) rth_overlay_expose(s_kept.data(), uint32_t(s_kept.size()));
    do {
        // C. Pair checks.
        if (s_pa < 0 || s_pb < 0) break;
        const FgList* older = &s_fg_l[s_pa];
        const FgList* newer = &s_fg_l[s_pb];
        if (!older->valid || !newer->valid || *e.hiw_n > 0 || *e.hiw) break;
        // A wide frame: the surface of the newer display's key, at this width.
        const int wide = newer->wide_present ? 1 : 0;
        int wslot = -1;
        if (wide) {
            const glr::WideSlots& ws = glr::wide_slots();
            // The wide surface may have been remade at another width since the list was closed.
            // The recorded coordinates would not fit it, so the frame is skipped.
            if (glr::g_wide_w < 1 || glr::g_wide_w != newer->wide_width) break;
            for (int i = 0; i < 4 && wslot < 0; ++i)
                if (ws.fbo[i] && ws.base[i] == newer->rect[0]) wslot = i;
            if (wslot < 0) break;
        }
        // Draws still batched for the real frame must reach the real surface before any target is
        // exchanged.
        e.flush_all();
        if (!fg_surfaces_ensure(wide)) break;
        if (limits()->reproject) rp_resources();
        uint32_t gtex = 0, gfbo = 0, grb = 0, wtex = 0, wfbo = 0, wrb = 0;
        int ww = 0;
        fg_surface_get(&gtex, &gfbo, &grb);
        if (wide) fg_wide_surface_get(&wtex, &wfbo, &wrb, &ww);
        // E. Source and fraction.
        const FgList* src = s_src_older ? older : newer;
        const FgList* other = s_src_older ? newer : older;
        // `phase` runs from the older frame to the newer; `f` measures closeness to the source, 1
        // being its recorded positions. A phase of 0.25 gives f = 0.25 from the newer list and
        // 0.75 from the older.
        const double f = s_src_older ? 1.0 - phase : phase;
        const int top = std::max(src->rect[1], 0), bottom = std::min(src->rect[1] + src->rect[3], 512);
        const int ntop = std::max(newer->rect[1], 0),
                  nbottom = std::min(newer->rect[1] + newer->rect[3], 512);
        // The two displays must share column, width and visible height, since the newer picture is
        // copied row for row into the source's place. Only the starting row may differ.
        if (src->rect[0] != newer->rect[0] || src->rect[2] != newer->rect[2] ||
            bottom - top != nbottom - ntop || bottom <= top || src->rect[2] <= 0)
            break;
        const int S = std::max(*e.hr_scale, 1);
        const int x = std::max(src->rect[0], 0), w = std::min(src->rect[0] + src->rect[2], 1024) - x;
        const int h = bottom - top;
        if (w <= 0) break;
        if (wide && (ww != glr::g_wide_w || glr::wide_slots().as[wslot] != S)) break;
        const int woff = wide ? newer->wide_offset : 0;
        // D. Save what drawing changes.
        SavedState sv;
        // Comes after the last check that can skip the frame, so every saved state is also
        // restored. The lines below begin to change what it holds.
        save_state(e, sv);
        *e.depth_need_clear = 1;
        // F, G. Target: the warped last scene, or a copy of the newer picture.
        FgLimits* l = limits();
        int objects_only = 0;
        // The warp starts from the newer real picture, so it needs the newer list as source and a
        // camera fit. In other cases, or when fg_reproject returns 0, the copy below is used.
        const bool shortcut = l->reproject && !s_src_older && s_fit.ok;
        if (shortcut) {
            FgReprojectIn in = reproject_in(older, newer, wide, x, top, w, h, S);
            in.t = f;
            in.target_fbo = wide ? wfbo : gfbo;
            in.dbg = int(platform::env_int("PSX_RP_DEBUG", 0));
            in.noprev = platform::env_switch("PSX_RP_NOPREV", platform::EnvRule::OnUnlessZero, false) ? 1 : 0;
            objects_only = fg_reproject(&in);
        }
        // The newer real picture is the base to draw over. It comes from its own rows, `ntop`, and
        // goes to the source's rows, `top`, because the replay draws at the source's coordinates.
        if (!objects_only) {
            fg_blit2(sv.hr_fbo, gfbo, x * S, ntop * S, x * S, top * S, w * S, h * S);
            if (wide) fg_blit2(glr::wide_slots().fbo[wslot], wfbo, 0, ntop * S, 0, top * S, ww * S, h * S);
        }
        *e.hr_tex = gtex;
        *e.hr_fbo = gfbo;
        *e.hr_rb = grb;
        *e.stencil_valid = 0;
        rect_grow(e.stencil_stale, x, top, std::min(x + w - 1, 1023), std::min(bottom - 1, 511));
        *e.fg_drawing = 1;
        // Nothing may reach a real wide surface: a wide frame draws into the
        // generator's, which stands in for its slot.
        glr::g_wide_cur = 0;
        if (wide) {
            borrow_wide_slot(sv, wslot, wtex, wfbo, wrb, S);
            // Has to follow the borrowing, which saved the slot's real extents first.
            glr::wst_add(wslot, 0, top, ww, bottom);
        }
        s_objects_only = objects_only;
        // H. Placement.
        const size_t need = size_t(src->prims.count) * 3;
        int placement = 0;
        std::memset(&s_margin, 0, sizeof s_margin);
        try {
            if (s_px.size() < need) s_px.resize(need), s_py.resize(need);
        } catch (...) {
            // Placement stays off: the recorded positions are drawn.
        }
        // Without room for all three vertices of every primitive, the placement stays off for the
        // whole frame rather than for part of it.
        const bool room = s_px.size() >= need && s_marks.size() >= need;
        if (room && objects_only) {
            // On the warped picture the camera motion is already done. Positions start as
            // recorded, and only the HUD interpolation moves some of them.
            for (uint32_t i = 0; i < src->prims.count; ++i)
                for (int k = 0; k < 3; ++k) {
                    s_px[3 * i + k] = src->prims.items[i].x[k];
                    s_py[3 * i + k] = src->prims.items[i].y[k];
                }
            fg_hud_lerp(&src->prims, &other->prims, 1.0 - f, s_px.data(), s_py.data(), 24.0f);
            placement = 1;
        } else if (room && s_fit.prim_count == src->prims.count) {
            // The camera places every primitive first; the HUD interpolation then works on the
            // same arrays, so its positions win where both apply. The fit must have been made for
            // this very list, hence the comparison of counts.
            fg_cam_place(&src->prims, &s_fit, s_marks.data(), f, s_px.data(), s_py.data(), &s_margin);
            fg_hud_lerp(&src->prims, &other->prims, 1.0 - f, s_px.data(), s_py.data(), 24.0f);
            placement = 1;
        }
        // I. The source's raster state, then J. the replay.
        apply_raster(src->raster);
        glr::glb_wide_set_view(src->raster[20], src->raster[21], src->raster[22], src->raster[23]);
        // Wide drawing is on from the start only if the source list opened with its own wide
        // target set. Otherwise a recorded target command switches it on.
        if (wide && src->raster[18] && src->raster[19] == src->rect[0]) {
            glr::g_wide_cur = int(wfbo);
            glr::g_wide_cur_base = src->rect[0];
        }
        clear_inputs(e);
        // A replay draws textures the real frame has drawn before, so texture dumps are held off
        // until its batches are flushed.
        gpu_hd_textures_suppress_dumps(1);
        replay(src, other, !objects_only, placement, f, wide);
        // K. After the replay.
        e.flush_all();
        gpu_hd_textures_suppress_dumps(0);
        s_objects_only = 0;
        // The real picture fills the uncovered edges after a replay only; the warped picture was
        // made for the whole rectangle.
        if (!objects_only) {
            if (wide)
                copy_margins(src, newer, sv.wide_fbo, wfbo, S, woff, 0, ww);
            else
                copy_margins(src, newer, sv.hr_fbo, gfbo, S, src->rect[0], src->rect[0],
                             src->rect[0] + src->rect[2]);
        }
        // L. Present from the generator's surface.
        int W = 0, H = 0;
        glp::window_size(&W, &H);
        int num = 4, den = 3;
        if (wide || !src->present_flags[1]) glp::display_aspect(&num, &den);
        const glr::FitRect fr = glr::fit_picture(W, H, num, den);
        // A replayed wide frame drew its centre where the real one did.
        if (wide && !objects_only) glr::wide_blit_center(wfbo, src->rect[0]);
        glp::bind_window(W, H);
        const bool covers = fr.x == 0 && fr.y == 0 && fr.w == W && fr.h == H;
        if (!covers) glp::clear_black();
        if (wide) {
            glp::fg_present_quad(wtex, float(ww), 512.f, 0.f, float(top), float(ww), float(h),
                                 src->present_flags[0] != 0, fr.x, fr.y, fr.w, fr.h, S, 0);
        } else {
            // The texture may be allocated for a larger scale than the one in use, and its size is
            // given in unscaled pixels: allocated for 4 at scale 2, it counts as 2048 by 1024.
            const int alloc = std::max(*e.hr_alloc, S);
            glp::fg_present_quad(gtex, 1024.f * float(alloc) / float(S), 512.f * float(alloc) / float(S),
                                 float(x), float(top), float(w), float(h), src->present_flags[0] != 0, fr.x,
                                 fr.y, fr.w, fr.h, S, covers ? 0 : 1);
        }
        // Done before the swap, so the overlay drawing there already finds the real frame's
        // targets and raster state.
        restore_state(e, sv);
        s_last_gen_rect[0] = x;
        s_last_gen_rect[1] = top;
        s_last_gen_rect[2] = w;
        s_last_gen_rect[3] = h;
        drawn = true;
    } while (false);
    // M. Timing and swap.
    if (query) {
        // The query is ended on every path, including a skipped frame, because OpenGL allows one
        // active query per target. The CPU time beside it stops before the swap, whose time is
        // averaged separately.
        q_end(GL_TIME_ELAPSED);
        const uint64_t t = rt_now_ns() - cpu0;
        s_q_cpu[s_q_head & 3] = t;
        ++s_q_head;
    } else if (drawn && s_q_ok != 1) {
        // No timer queries: the CPU time is the sample.
        const uint64_t ns = rt_now_ns() - cpu0;
        FgLimits* l = limits();
        fg_limits_ensure(l);
        l->cost.clip_outliers = l->reproject;
        fg_cost_add(&l->cost, double(ns) * 1e-9, s_budget_s);
        publish_cost(ns);
        s_gen_cpu_ms = double(ns) / 1e6;
    }
    if (drawn) {
        // The flag brackets the swap and nothing else; the time around the same call feeds the
        // swap average.
        s_presenting = 1;
        const uint64_t t0 = rt_now_ns();
        glp::gl_swap_with_osd();
        const double sw = double(rt_now_ns() - t0) * 1e-9;
        s_presenting = 0;
        s_swap_avg = s_swap_avg > 0 ? 0.9 * s_swap_avg + 0.1 * sw : sw;
        s_generated.fetch_add(1);
        s_last_gen_ns.store(rt_now_ns());
    }
    // Takes back the held frame's overlays that were exposed for this drawing, so later code does
    // not see them.
    rth_overlay_expose(nullptr, 0);
    rthf_resume();
    return drawn;
}

// Copies the plan's state into the limits first, since fg_trip is given no more than the reason.
void trip(const char* reason) {
    FgLimits* l = limits();
    l->pending = s_pending;
    l->plan_n = s_n;
    fg_trip(reason);
}

// True within half a second of the last generated frame. A stored time of 0 means there has been
// none, and then no slowdown is blamed on frame generation.
bool recent(uint64_t now) {
    const uint64_t last = s_last_gen_ns.load();
    return last && now - last < 500000000ull;
}

}  // namespace

extern "C" {

// ---- executor hooks ---------------------------------------------------------------
int fg_exec_record(const RtRecordHeader* h, const void* payload) {
    if (!h) return 0;
    const int op = h->opcode;
    // A null payload counts as empty, whatever the header says, so the readers below get zeros.
    const uint32_t n = payload ? h->payload_bytes : 0;
    if (op == RT_OP_FG_SOURCE) {
        std::memset(s_src, 0, sizeof s_src);
        std::memcpy(s_src, payload, n < sizeof s_src ? n : sizeof s_src);
        // A short note is copied as far as it goes but not marked valid, so the next triangle
        // ignores it.
        s_src_valid = n >= sizeof s_src ? 1 : 0;
        ++s_src_count;
        return 1;
    }
    if (!captured(op)) return 0;
    const glr::FgEnv e = glr::fg_env();
    // Routing comes before the append: the draw that first touches another buffer closes the old
    // list and has to become part of the new one. A fill is judged by its own corner, a primitive
    // by the corner of the draw area.
    if (op == RT_OP_FILL)
        route(word(payload, n, 0), word(payload, n, 4));
    else if ((op >= 9 && op <= 17) || op == 28)
        route(*e.area_x1, *e.area_y1);
    if (op == RT_OP_PRECISE_TRIANGLE) {
        s_pc_valid = word(payload, n, 0) != 0;
        for (int i = 0; i < 6; ++i) s_pc[i] = word(payload, n, uint32_t(4 + 4 * i));
    }
    if (!fg_list_append(&s_fg_l[s_cur], uint16_t(op), h->flags, payload, n)) return 0;
    // Precise positions and source notes serve one triangle. Both are dropped afterwards so that a
    // later triangle without its own does not inherit them.
    if (is_triangle(op)) {
        note_triangle(op, payload, n);
        s_pc_valid = 0;
        s_src_valid = 0;
    }
    return 0;
}

// Handles a real present: closes the frame's list, weighs the trips, asks for a plan, fits the
// pair, holds the picture back and runs the first tick. Returns 1 when the present was dealt with,
// 0 when it was dropped for being behind, and -1 for a repeat of the same flip while a plan is
// running.
int fg_exec_present(int op, const void* payload, uint32_t bytes, int behind) {
    const uint64_t t_begin = rt_now_ns();
    const glr::FgEnv e = glr::fg_env();
    RtPresentHeader hd{};
    if (!payload || bytes < sizeof hd) return 1;
    std::memcpy(&hd, payload, sizeof hd);
    // The way out without a plan: the frame is shown as usual, or left out and counted when the
    // renderer is behind.
    auto plain = [&]() {
        if (behind) {
            ++s_np[1];
            return 0;
        }
        rth_present_payload(op, payload, bytes);
        return 1;
    };
    // Other kinds of present are not interpolated. The held frame goes out first, so the order on
    // screen stays the guest's.
    if (op != RT_OP_PRESENT_VRAM && op != RT_OP_PRESENT_WIDE) {
        end_plan();
        return plain();
    }
    const int wide = op == RT_OP_PRESENT_WIDE ? 1 : 0;
    // A wide present (key, first row, rows, post-AA) shows the display of
    // the 4:3 centre's width.
    const int cw = glr::g_wide_w - 2 * glr::g_wide_off;
    // A wide present has its row count in the third argument and no width. With a wide width of
    // 428 and an offset of 54, the centre is 428 - 108 = 320 pixels.
    const int32_t rect[4] = {hd.args[0], hd.args[1], wide ? (cw > 0 ? cw : 320) : hd.args[2],
                             wide ? hd.args[2] : hd.args[3]};
    if (*e.fg_broken) {
        // What was recorded before the context left can no longer be paired. The current list goes
        // on recording but is marked partial, so it closes as invalid.
        for (int i = 0; i < 4; ++i)
            if (i != s_cur) s_fg_l[i].valid = 0;
        fg_flips_reset(&s_flips);
        s_partial = 1;
        *e.fg_broken = 0;
    }
    fg_display_enter(&s_mem, rect);
    // The same buffer shown again is no new frame. During a plan its held picture must not be
    // overtaken, so the repeat is not drawn.
    if (!fg_flips_note(&s_flips, rect[0], rect[1])) {
        ++s_dups;
        if (s_pending) return -1;
        return plain();
    }
    // A new flip ends the old plan, and its real frame is shown before this one is looked at.
    if (s_pending) {
        if (s_k <= s_n) ++s_flushed;
        end_plan();
    }
    ++s_flip_count;
    // If the guest already draws into another buffer, route() has closed this frame's list.
    // Rotating again would close the next frame half drawn.
    if (s_mem.current >= 0 && s_mem.rect[s_mem.current][0] == rect[0] &&
        s_mem.rect[s_mem.current][1] == rect[1])
        rotate(rect);
    // Taken after the rotation, which changes the roles; pointers from before it would name the
    // wrong lists.
    FgList* newer = &s_fg_l[s_newer];
    FgList* older = &s_fg_l[s_older];
    if (newer->valid && (newer->rect[0] != rect[0] || newer->rect[1] != rect[1])) {
        std::snprintf(s_noplan_why, sizeof s_noplan_why, "newer list is another buffer");
        ++s_not_planned;
        return plain();
    }
    newer->wide_present = wide;
    newer->present_flags[0] = wide ? hd.args[3] : hd.args[4];
    newer->present_flags[1] = wide ? 0 : hd.args[5];

    // Trips.
    FgLimits* l = limits();
    const uint64_t now = rt_now_ns();
    const bool rec = recent(now);
    // The report is consumed either way. It is held against frame generation only when a frame was
    // generated lately and, with the warp, only when that frame took at least 3 ms of CPU time.
    if (s_fg_late.exchange(0)) {
        if (!rec || (l->reproject && s_gen_cpu_ms < 3.0))
            ++s_ignored_late;
        else
            trip("guest late");
    }
    RenderThreadStats st{};
    rt_get_stats(&st);
    const uint64_t bp_ns = st.frame_ahead_wait_ns + st.ring_full_wait_ns;
    const double grown = double(bp_ns - s_bp_ns_seen) * 1e-9;
    s_bp_ns_seen = bp_ns;
    if (grown > 0) {
        // Waiting trips the limit when it grew by more than a quarter of a flip. At two guest
        // frames per flip and 60 Hz that is 2 * 0.25 / 60, about 8.3 ms.
        if (grown > s_flips.per_flip * 0.25 / guest_rate() && rec)
            trip("queue backed up");
        else
            ++s_ignored_bp;
    }
    if (rec && behind) {
        ++l->trip_behind;
        fg_ceiling_trip(&l->ceil, s_pending ? s_n : l->last_n, now_s());
    }

    FgTiming t{};
    double real_cpu = 0, real_gpu = 0;
    rthf_averages(&real_cpu, &real_gpu);
    fg_timing(s_flips.per_flip, s_guest_hz, s_refresh_hz, real_cpu, s_swap_avg, &t);
    s_budget_s = t.budget_s;
    // Collected before the plan is decided, so the decision uses every cost sample that has
    // arrived.
    harvest(t.budget_s);

    if (!fg_pair_check(older, newer, s_noplan_why, sizeof s_noplan_why)) {
        ++s_not_planned;
        return plain();
    }
    if (!*e.hiw_n && !fg_surfaces_ensure(wide)) {
        std::snprintf(s_noplan_why, sizeof s_noplan_why, "no surface");
        ++s_not_planned;
        return plain();
    }
    FgPlanInput in{};
    in.forced = s_fg_force.load();
    in.behind = behind;
    in.hold_passed = now_s() >= s_hold.until_s;
    in.now_s = now_s();
    in.refresh_hz = s_refresh_hz;
    in.swap_s = s_swap_avg;
    in.timing = t;
    int n = 0;
    const int outcome = fg_plan_decide(l, &in, &n);
    if (outcome != FG_PLAN_RUN || n <= 0) {
        ++s_not_planned;
        switch (outcome) {
            case FG_PLAN_NP_BREAKER:
                ++s_np[0];
                return plain();
            // A stale frame is dropped without being shown, unlike the other outcomes, which go
            // through plain().
            case FG_PLAN_NP_STALE:
                ++s_np[1];
                return 0;
            case FG_PLAN_NP_HELD:
                ++s_np[2];
                break;
            default:
                ++s_np[3];
                break;
        }
        return plain();
    }

    // The fit.
    const size_t need = 3 * size_t(std::max(older->prims.count, newer->prims.count));
    // All arrays get their full size before the fit writes to them. If memory runs out, the frame
    // is shown normally and no plan is made.
    try {
        if (s_marks.size() < need) s_marks.resize(need);
        if (s_px.size() < need) s_px.resize(need), s_py.resize(need);
    } catch (...) {
        return plain();
    }
    const uint64_t f0 = rt_now_ns();
    const int ok = fg_fit_pair(&older->prims, &newer->prims, l->reproject, n, &s_fit, s_marks.data(),
                               s_px.data(), s_py.data(), &s_src_older);
    // A wide source's views that span the whole 4:3 picture reach into the margins.
    if (wide && ok)
        for (uint32_t j = 0; j < s_fit.view_count && j < 4; ++j) {
            float* vr = s_fit.views[j].rect;
            // A view from 0 to 319 covers the whole 320-pixel centre. With an offset of 54 it
            // becomes -54 to 373, so it takes in both margins; narrower views stay as they are.
            if (vr[0] <= 0.f && vr[2] >= float(rect[2] - 1)) {
                vr[0] -= float(newer->wide_offset);
                vr[2] += float(newer->wide_offset);
            }
        }
    s_match_ms = double(rt_now_ns() - f0) / 1e6;
    if (!ok) {
        ++s_rejected;
        std::snprintf(s_reject_why, sizeof s_reject_why, "%s", s_fit.reason ? s_fit.reason : "");
        // A forced run goes on without a usable fit. draw_one and prepare_reprojection check
        // s_fit.ok themselves before the warp.
        if (!in.forced) return plain();
    }
    if (behind && !in.forced) return plain();

    // Hold the real frame back.
    try {
        // The payload is copied because the plan outlives this call: draw_one still needs the
        // overlays in it at later ticks.
        s_kept.assign(static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + bytes);
    } catch (...) {
        return plain();
    }
    // Between these two calls the normal present draws into the kept image instead of the window.
    // The switch goes back at once, so no later present is captured by accident.
    glp::fg_set_capture_real(1);
    rth_present_payload(op, s_kept.data(), uint32_t(s_kept.size()));
    glp::fg_set_capture_real(0);
    if (!glp::fg_real_frame(nullptr, nullptr, nullptr)) return 1;  // shown (or skipped) as it was
    if (l->reproject) {
        const int y0 = std::max(rect[1], 0), rows = std::min(rect[1] + rect[3], 512) - y0;
        const int S = std::max(*e.hr_scale, 1);
        uint32_t wfbo = 0;
        if (wide) {
            // The presented wide surface already holds its centre.
            const glr::WideSlots& ws = glr::wide_slots();
            // The slot must match in key and in scale. If none does, no scene is saved for a wide
            // frame.
            for (int i = 0; i < 4 && !wfbo; ++i)
                if (ws.fbo[i] && ws.base[i] == rect[0] && ws.as[i] == S) wfbo = ws.fbo[i];
        }
        if (wfbo)
            rp_save_scene(s_newer, wfbo, 0, y0, glr::g_wide_w, rows, S, s_flip_count);
        else if (!wide)
            rp_save_scene(s_newer, 0, std::max(rect[0], 0), y0, rect[2], rows, S, s_flip_count);
    }

    // The plan.
    s_k = 1;
    // Fixes the pair for the plan's whole length. s_older and s_newer move on with the next
    // rotation, while these two stay.
    s_pa = s_older;
    s_pb = s_newer;
    s_n = n;
    // The time this present arrived, not the time now, so the fit and the capture count as part of
    // the interval and do not delay the phases.
    s_t0 = t_begin;
    s_flip_ns = uint64_t(t.flip_s * 1e9);
    s_step_ns = uint64_t(fg_step_s(t.flip_s, s_refresh_hz, n) * 1e9);
    // A due time between the arrival and one step later carries the earlier rhythm on. Anything
    // outside would act late or bunch frames together, so the plan then starts right away.
    if (s_due < s_t0 || s_due > s_t0 + s_step_ns) s_due = s_t0;
    s_pending = 1;
    s_bp_seen = rt_backpressure_events();
    if (l->reproject) prepare_reprojection();
    // The first tick runs here instead of waiting for an idle moment. It returns the time of the
    // next one, or 0 if the plan has already ended.
    const uint64_t next = fg_tick(nullptr, rt_now_ns());
    if (next) rt_tick_at(next);
    return 1;
}

// The held frame is shown while the context is still here. The flag then tells the next present
// that commands may be missing from the lists.
void fg_context_leaving(void) {
    if (!s_fg_on.load()) return;
    end_plan();
    *glr::fg_env().fg_broken = 1;
}

// One step of the plan. Returns the time of the next call, or 0 when no plan is left. With two
// generated frames, s_k = 1 and 2 draw one each, and the tick at s_k = 3 shows the held real
// frame.
uint64_t fg_tick(void*, uint64_t now) {
    if (!s_pending) return 0;
    // A forced run skips these checks and keeps to the clock, even with guest frames waiting.
    if (!s_fg_force.load()) {
        const uint64_t bp = rt_backpressure_events();
        const int64_t ahead = rt_frames_ahead();
        FgLimits* l = limits();
        // Guest frames are already waiting, so the rest of the plan is given up and the real frame
        // shown at once. It counts as flushed only if generated frames were still owed.
        if (ahead > 0) {
            if (bp == s_bp_seen && ahead != 1 && recent(now)) {
                ++l->trip_behind;
                fg_ceiling_trip(&l->ceil, s_n, now_s());
            }
            if (s_k <= s_n) {
                if (bp == s_bp_seen)
                    ++s_end_ahead;
                else
                    ++s_end_bp;
                s_bp_seen = bp;
                ++s_flushed;
            }
            end_plan();
            return 0;
        }
        // The guest had to wait since the plan began, even though nothing is queued now. The plan
        // ends so that the queue can drain.
        if (bp != s_bp_seen) {
            if (s_k <= s_n) {
                ++s_end_bp;
                s_bp_seen = bp;
                ++s_flushed;
            }
            end_plan();
            return 0;
        }
    }
    if (now < s_due) return s_due;
    if (s_k > s_n) {
        end_plan();
        return 0;
    }
    // The phase follows the clock rather than the count of frames, so a frame drawn late shows the
    // scene further along. Zero or less leaves nothing to show between the pair.
    const double phase = fg_clock_phase(now - s_t0, s_step_ns, s_flip_ns);
    if (phase <= 0) {
        ++s_flushed;
        ++s_end_phase;
        end_plan();
        return 0;
    }
    draw_one(phase);
    // Advances even when draw_one skipped the frame, so the plan moves on to its real frame
    // instead of trying again.
    ++s_k;
    s_due = fg_next_due(s_due, now, s_step_ns);
    return s_due;
}

// Watches the guest's pace against its nominal frame time and twice that time. It only raises a
// flag; the render thread decides at the next flip what it means.
void fg_frame_boundary_note(void) {
    if (!s_fg_on.load() || !(s_guest_hz > 1)) return;
    if (fg_pace_note(&s_pace, now_s(), 1.0 / s_guest_hz, 2.0 / s_guest_hz)) s_fg_late.store(1);
}

int fg_presenting(void) {
    return s_presenting;
}

uint64_t fg_flip_count(void) {
    return s_flip_count;
}

// Fills `out` in either case and returns 0 until a first frame has been generated, when the
// rectangle is still zero.
int fg_last_generated_rect(int out[4]) {
    std::memcpy(out, s_last_gen_rect, sizeof s_last_gen_rect);
    return s_generated.load() ? 1 : 0;
}

// For a context about to go. The queries are looked up again in the next one, and a running plan
// is dropped without showing its frame. Both ring counts go to zero together, so no old slot is
// read as pending.
void fg_tick_release_gl(void) {
    PFNGLDELETEQUERIESPROC del = reinterpret_cast<PFNGLDELETEQUERIESPROC>(glr::gl_proc("glDeleteQueries"));
    if (s_q_ok == 1 && del) del(4, s_q);
    s_q_ok = -1;
    s_q_head = s_q_tail = 0;
    s_pending = 0;
    s_kept.clear();
}

void fg_reset_for_tests(void) {
    for (FgList& l : s_fg_l) fg_list_free(&l);
    fg_raw_free(&s_raw);
    s_cur = 2, s_newer = 1, s_older = 0, s_pa = s_pb = -1;
    s_pending = s_n = s_k = 0;
    s_mem = FgDisplayMemory{};
    s_mem.current = -1;
    fg_flips_reset(&s_flips);
    s_generated.store(0);
    s_real_presents.store(0);
    s_flip_count = s_dups = s_flushed = s_not_planned = s_rejected = 0;
    s_q_ok = -1;
    s_q_head = s_q_tail = 0;
}

// ---- control ---------------------------------------------------------------------------
void gl_renderer_set_frame_generation(int on) {
    // The state below belongs to the render thread. A call from another thread synchronises first,
    // unless nothing is being recorded or the render thread is already held.
    if (rth_recording() && !rt_on_render_thread() && !rt_held())
        gl_renderer_render_thread_sync("frame_generation");
    const int was = s_fg_on.exchange(on != 0 ? 1 : 0);
    const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
    s_fg_force.store(force && force[0] == '1' ? 1 : 0);
    const glr::FgEnv e = glr::fg_env();
    // Turning off shows the held frame first and only then frees the image and the surfaces it
    // needs. Without a context nothing can be drawn, and the plan is just cancelled below.
    if (!on && e.has_ctx) {
        end_plan();
        fg_gl_free();
        glp::fg_real_release();
    }
    if (!on) s_pending = 0;
    (void)was;
    if (s_mem.count == 0) s_mem.current = -1;
    reset_lists();
}

int gl_renderer_frame_generation(void) {
    return s_fg_on.load();
}

void gl_renderer_set_frame_generation_method(int method) {
    if (rth_recording() && !rt_on_render_thread() && !rt_held())
        gl_renderer_render_thread_sync("frame_generation_method");
    const int m = method == 1 ? 1 : 0;
    // Setting the same method again returns here, so it does not throw the recorded frames away.
    if (s_fg_method.exchange(m) == m) return;
    if (!m && glr::fg_env().has_ctx) rp_free();
    end_plan();
    s_pending = 0;
    reset_lists();
}

void gl_renderer_fg_source(const uint32_t sources[3], const uint32_t references[3][3],
                           const uint32_t finals[3], const int32_t x[3], const int32_t y[3]) {
    // Notes go into the ring from the recording side alone. On the render thread, or while it is
    // held or recording is off, the call does nothing.
    if (!s_fg_on.load() || !rth_recording() || rt_on_render_thread() || rt_held() || !rth_should_record())
        return;
    if (!sources || !references || !finals || !x || !y) return;
    uint32_t refs[9];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) refs[3 * i + k] = references[i][k];
    rtr_fg_source(sources, refs, finals, x, y);
}

int gl_renderer_frame_generation_method(void) {
    return s_fg_method.load();
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    fg_configure(refresh_hz, guest_hz, &s_refresh_hz, &s_guest_hz);
}

// Returns 1.0, the whole time for real frames, when generation is off or nothing is being recorded
// here. Otherwise the mean measured cost goes in; it is 0 until there is a sample, which avoids
// dividing by zero.
double gl_renderer_frame_gen_real_share(void) {
    if (!s_fg_on.load() || !rth_recording() || rt_on_render_thread() || !rth_should_record()) return 1.0;
    const uint64_t n = s_cost_n.load();
    const double c = n ? double(s_cost_ns.load()) * 1e-9 / double(n) : 0;
    return fg_real_share(s_flips.per_flip, s_guest_hz, s_refresh_hz, c, s_swap_avg);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    fg_hold_note(&s_hold, s_fg_on.load(), s_fg_method.load() == 1, kind, seconds, now_s());
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = s_generated.load();
    if (real) *real = s_real_presents.load();
}

// Reads the pair without a lock: it retries while the sequence is odd or has changed between the
// two reads. The generated count stands outside that pair and may be slightly newer. Null outputs
// are skipped.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    uint64_t seq = 0, n = 0, ns = 0;
    for (;;) {
        seq = s_cost_seq.load();
        if (seq & 1) continue;
        n = s_cost_n.load();
        ns = s_cost_ns.load();
        if (s_cost_seq.load() == seq) break;
    }
    if (generated) *generated = s_generated.load();
    if (measured) *measured = n;
    if (cost_ns) *cost_ns = ns;
}

int gl_renderer_frame_gen_json(char* buf, int size) {
    FgLimits* l = limits();
    FgStats s{};
    s.enabled = s_fg_on.load();
    s.forced = s_fg_force.load();
    s.now_s = now_s();
    // Enabled is the setting; active also needs a recording render thread and a breaker that lets
    // frames through, or one not yet set up.
    s.active = s.enabled && rth_recording() && (!l->brk_init || fg_breaker_open(&l->brk, s.now_s));
    s.generated = s_generated.load();
    s.real = s_real_presents.load();
    s.flips = s_flip_count;
    s.dups = s_dups;
    s.flushed = s_flushed;
    s.not_planned = s_not_planned;
    s.last_n = l->last_n;
    s.slots = fg_slots(s_flips.per_flip / guest_rate(), s_refresh_hz);
    s.flip_vblanks = s_flips.per_flip;
    s.refresh_hz = s_refresh_hz;
    rthf_averages(&s.real_s, &s.real_gpu_s);
    s.gen_cpu_ms = s_gen_cpu_ms;
    s.gen_gpu_ms = s_gen_gpu_ms;
    s.swap_s = s_swap_avg;
    s.match_ms = s_match_ms;
    s.src_triangles = s_src_count;
    // Seconds of the hold still to run; a hold already over reads as 0 rather than as a negative
    // time.
    s.held_s = s_hold.until_s > s.now_s ? s_hold.until_s - s.now_s : 0;
    s.last_hold = s_hold.reason;
    s.swaps = gl_renderer_swaps_total();
    s.ignored_late = s_ignored_late;
    s.ignored_bp = s_ignored_bp;
    s.rejected = s_rejected;
    s.reject_why = s_reject_why;
    s.noplan_why = s_noplan_why;
    const FgReprojectStats* rp = rp_stats();
    s.rp_ms[0] = rp->t_z_ms;
    s.rp_ms[1] = rp->t_w_ms;
    s.rp_zn = rp->zn;
    s.reprojected = rp->frames;
    s.reproject_fallback = rp->fallback;
    s.reproject = l->reproject;
    for (int i = 0; i < 4; ++i) s.np[i] = s_np[i];
    s.end_ahead = s_end_ahead;
    s.end_bp = s_end_bp;
    s.end_phase = s_end_phase;
    return fg_stats_json(&s, &s_fit, l, buf, size);
}

}  // extern "C"
