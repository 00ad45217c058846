// Render-thread recording backend: the GL_RT_BACKEND slots, the decision to
// record or execute, taking the context back with a reason, the producer
// mirror and the JSON report.
//
// Design notes:
// - Only the producer (emulator) thread runs the slots and writes the mirror
//   and the widescreen environment cache; recording is switched on and off
//   while it is the only thread looking at s_rth_on.
// - A refused drawing or state record is dropped; an upload that does not fit
//   takes the context back ("oversize_upload") and executes, so no pixels are
//   lost.
#include "render/gl/gl_rt_backend.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// Set to 1 by rth_begin_recording and to 0 by rth_end_recording. It stays 1 while this thread
// holds the context, so it alone does not mean that a command gets recorded; rth_should_record
// also asks the ring.
std::atomic<int> s_rth_on{0};
// Held by value, and empty outside recording, so every hook is then null and direct() falls back
// to GL_BACKEND.
RtBackendEnv s_env{};
// Starts with four free keys, native-wide off, scale 1 and the whole 1024x512 VRAM as draw area.
RtMirror s_rthm{{-1, -1, -1, -1}, 0, 0, 0, 1, {0, 0, 1023, 511}};
// The widescreen environment last put into the ring. The flat and full values are reduced to 0 or
// 1 before comparing, so -1 differs from both and forces a send.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
std::atomic<uint64_t> s_rth_presents{0}, s_rth_presents_stale{0};
int s_rth_a0_open = 0;

// Reads one hook of s_env; a null hook counts as 0, which the callers take as off, no limit or not
// ready.
int ask(int (*fn)(void)) {
    return fn ? fn() : 0;
}

const GpuBackend* direct() {
    return s_env.direct ? s_env.direct : &GL_BACKEND;
}

// Calls the direct slot when the table has one.
#define DIRECT(slot, ...)                                      \
    do {                                                       \
        if (direct()->slot) direct()->slot(__VA_ARGS__);       \
    } while (0)
// The fallback is the answer when the direct table leaves the slot null, so a query slot returns a
// defined value either way.
#define DIRECT_RET(slot, fallback, ...) (direct()->slot ? direct()->slot(__VA_ARGS__) : (fallback))

bool mirror_has(int key) {
    for (int k : s_rthm.base)
        if (k == key) return true;
    return false;
}

// Tells whether a native-wide surface fits the GPU limit at the largest scale it may reach: the
// dynamic-resolution ceiling or the mirrored scale, whichever is greater. With a limit of 4096 and
// wide_w 640, scale 4 needs 2560x2048 and fits, while scale 8 needs 5120 and does not. The
// products are 64-bit so that they cannot overflow an int.
bool size_limit_allows() {
    const int limit = ask(s_env.max_dim);
    if (limit <= 0) return true;
    const int scale = std::max(ask(s_env.alloc_scale), int(s_rthm.scale));
    return int64_t(limit) >= int64_t(s_rthm.wide_w) * scale && int64_t(limit) >= 512ll * scale;
}

// Puts an unknown key into the first free entry; false when full or too big.
bool mirror_register(int key) {
    // A known key succeeds before the size check and takes no second entry.
    if (mirror_has(key)) return true;
    if (!size_limit_allows()) return false;
    for (int32_t& k : s_rthm.base) {
        if (k == -1) {
            k = key;
            return true;
        }
    }
    // All four entries belong to other keys. Nothing is evicted; entries become free again through
    // mirror_clear_wide or when the whole mirror is replaced.
    return false;
}

// Forgets surfaces, offset and bound target together, since keys registered for one width mean
// nothing at another. Scale and draw area are independent of native-wide and stay.
void mirror_clear_wide() {
    s_rthm.wide_w = 0;
    s_rthm.wide_off = 0;
    s_rthm.cur = 0;
    for (int32_t& k : s_rthm.base) k = -1;
}

// ---- the slots ---------------------------------------------------------------

void rtb_init(uint16_t* vram) {
    // The direct init runs on this thread and needs the context. Taking it back also points the
    // renderer at the previous public VRAM, so this has to come before init receives the new one.
    if (s_rth_on.load() && !rt_on_render_thread() && !rt_held()) gl_renderer_render_thread_sync("init");
    s_rth_a0_open = 0;
    DIRECT(init, vram);
    // Tells the controller about the new VRAM after the direct init, also when the context was
    // already held. Later take-backs then return to this buffer and not to the old one.
    if (s_rth_on.load() && s_env.on_init) s_env.on_init(vram);
}
// Executes at once instead of recording, and leaves s_rthm.scale alone; the mirror gets the new
// scale from the snapshot set when the context is handed back.
void rtb_set_scale(int scale) {
    gl_renderer_render_thread_sync("set_scale");
    DIRECT(set_scale, scale);
}
// Answered from the mirror while recording, so a frequent query does not stall on a take-back.
int rtb_scale(void) {
    if (rth_should_record()) return s_rthm.scale;
    return DIRECT_RET(scale, 1);
}
void rtb_set_texture_filter(int enable) {
    gl_renderer_render_thread_sync("texture_filter");
    DIRECT(set_texture_filter, enable);
}
// Needs no take-back: the setter executes on the spot and is never recorded, so no change of this
// setting can be waiting in the ring.
int rtb_texture_filter(void) {
    return DIRECT_RET(texture_filter, 0);
}
// The pattern of the recording slots. rth_should_record is asked once per call because it may
// itself take the context back or send an environment record. When it answers 0, recording is off,
// this is the render thread, or the context is held here, so the direct call runs on the thread
// that may use it.
void rtb_set_semi_transparency(int enabled, int mode) {
    if (rth_should_record()) {
        rtr_semi_transparency(enabled, mode);
        return;
    }
    DIRECT(set_semi_transparency, enabled, mode);
}
void rtb_set_mask_bits(int set, int check) {
    if (rth_should_record()) {
        rtr_mask_bits(set, check);
        return;
    }
    DIRECT(set_mask_bits, set, check);
}
void rtb_set_texture_window(uint32_t word) {
    if (rth_should_record()) {
        rtr_texture_window(word);
        return;
    }
    DIRECT(set_texture_window, word);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (rth_should_record()) {
        rtr_color_modulation(r, g, b, raw);
        return;
    }
    DIRECT(set_color_modulation, r, g, b, raw);
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (rth_should_record()) {
        rtr_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
        return;
    }
    DIRECT(set_precise_triangle, valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    if (rth_should_record()) {
        rtr_perspective_triangle(valid, q0, q1, q2);
        return;
    }
    DIRECT(set_perspective_triangle, valid, q0, q1, q2);
}
// Fills and copies carry no draw flags, unlike the triangle, rectangle and line commands below.
void rtb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (rth_should_record()) {
        rtr_fill(x, y, w, h, colour);
        return;
    }
    DIRECT(fill_rect, x, y, w, h, colour);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (rth_should_record()) {
        rtr_copy(sx, sy, dx, dy, w, h);
        return;
    }
    DIRECT(copy_rect, sx, sy, dx, dy, w, h);
}
// The flags are computed now and stored with the command, because they describe the packet the
// emulator thread is executing; by the time the render thread replays it, that state has moved on.
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (rth_should_record()) {
        rtr_flat_triangle(rth_draw_flags(), x0, y0, x1, y1, x2, y2, c);
        return;
    }
    DIRECT(draw_flat_triangle, x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    if (rth_should_record()) {
        rtr_gouraud_triangle(rth_draw_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
        return;
    }
    DIRECT(draw_gouraud_triangle, x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (rth_should_record()) {
        rtr_textured_triangle(rth_draw_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
        return;
    }
    DIRECT(draw_textured_triangle, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
    if (rth_should_record()) {
        rtr_shaded_textured_triangle(rth_draw_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     cx, cy, tp, raw);
        return;
    }
    DIRECT(draw_shaded_textured_triangle, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
           raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (rth_should_record()) {
        rtr_flat_rect(rth_draw_flags(), x, y, w, h, c);
        return;
    }
    DIRECT(draw_flat_rect, x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (rth_should_record()) {
        rtr_textured_rect(rth_draw_flags(), x, y, w, h, u, v, cx, cy, tp);
        return;
    }
    DIRECT(draw_textured_rect, x, y, w, h, u, v, cx, cy, tp);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t tp) {
    if (rth_should_record()) {
        rtr_textured_rect_scaled(rth_draw_flags(), x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
        return;
    }
    DIRECT(draw_textured_rect_scaled, x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    if (rth_should_record()) {
        rtr_line(rth_draw_flags(), x0, y0, x1, y1, c);
        return;
    }
    DIRECT(draw_line, x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (rth_should_record()) {
        rtr_shaded_line(rth_draw_flags(), x0, y0, c0, x1, y1, c1);
        return;
    }
    DIRECT(draw_shaded_line, x0, y0, c0, x1, y1, c1);
}
// The result goes into the caller's buffer and has to be there on return, so the display readbacks
// take the context back instead of recording.
int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_renderer_render_thread_sync("render_display");
    return DIRECT_RET(render_display, 0, out, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_renderer_render_thread_sync("render_display_hires");
    return DIRECT_RET(render_display_hires, 0, out, pitch, x, y, w, h);
}
void rtb_vram_write(int x, int y, uint16_t pixel) {
    if (rth_should_record()) {
        rtr_vram_write(x, y, pixel);
        return;
    }
    DIRECT(vram_write, x, y, pixel);
}
// The pixel must reflect the commands recorded before it, which is why a single read costs a full
// take-back.
uint16_t rtb_vram_read(int x, int y) {
    gl_renderer_render_thread_sync("vram_read");
    return DIRECT_RET(vram_read, uint16_t(0), x, y);
}
// While the render thread draws into its own copy, the emulator thread's
// copy gets an upload's pixels here: the GPU core writes its own uploads
// there first (so those skip it), but a savestate load (or any other caller)
// hands over pixels nothing else puts there, and a later take-back keeps
// that copy.
void write_public(int x, int y, int w, int h, const uint16_t* pixels) {
    uint16_t* v = s_env.public_vram ? s_env.public_vram() : nullptr;
    // The size limits guarantee that a row wraps at most once and that no VRAM row is written
    // twice.
    if (!v || !pixels || w <= 0 || h <= 0 || w > 1024 || h > 512) return;
    // Splits a row at the right edge of VRAM. For x = 1000 and w = 100, vx is 1000 and first is
    // 24, so 24 pixels go to columns 1000 to 1023 and the other 76 start at column 0.
    const int vx = x & 1023, first = std::min(w, 1024 - vx);
    for (int r = 0; r < h; ++r) {
        // Rows wrap from 511 to 0: with y = 510, the fourth row (r = 3) lands on row 1.
        uint16_t* row = v + size_t((y + r) & 511) * 1024;
        const uint16_t* src = pixels + size_t(r) * size_t(w);
        // memmove, because it stays correct even if the source pixels overlap the destination row.
        std::memmove(row + vx, src, sizeof(uint16_t) * size_t(first));
        if (first < w) std::memmove(row, src + first, sizeof(uint16_t) * size_t(w - first));
    }
}

// The public copy is brought up to date first, then the upload is recorded. If the ring refuses
// it, the take-back comes before the direct upload, because under HD-native authority the
// take-back copies the private VRAM over the public one and would otherwise wipe out the new
// pixels.
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    if (rth_should_record()) {
        if (!gr_vram_upload_from_core()) write_public(x, y, w, h, pixels);
        if (rtr_vram_upload(x, y, w, h, pixels)) return;
        gl_renderer_render_thread_sync("oversize_upload");
    }
    DIRECT(vram_transfer_in, x, y, w, h, pixels);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    gl_renderer_render_thread_sync("vram_transfer_out");
    DIRECT(vram_transfer_out, x, y, w, h, dst);
}
// The mirror is written before the branch, so it follows the draw area on the recording and the
// direct path alike.
void rtb_set_draw_area(int left, int top, int right, int bottom) {
    s_rthm.area[0] = left;
    s_rthm.area[1] = top;
    s_rthm.area[2] = right;
    s_rthm.area[3] = bottom;
    if (rth_should_record()) {
        rtr_draw_area(left, top, right, bottom);
        return;
    }
    DIRECT(set_draw_area, left, top, right, bottom);
}
// While recording, the answer is the area last set by the producer, even if the render thread has
// not reached that command yet. Null outputs are skipped on this path.
void rtb_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (rth_should_record()) {
        if (left) *left = s_rthm.area[0];
        if (top) *top = s_rthm.area[1];
        if (right) *right = s_rthm.area[2];
        if (bottom) *bottom = s_rthm.area[3];
        return;
    }
    DIRECT(get_draw_area, left, top, right, bottom);
}
void rtb_set_draw_offset(int x, int y) {
    if (rth_should_record()) {
        rtr_draw_offset(x, y);
        return;
    }
    DIRECT(set_draw_offset, x, y);
}
// Advances the mirror at record time, so the next commands get their flags from the new width. A
// width below 1 turns native-wide off; a changed width, say 512 to 640, drops the keys and the
// bound target; the same width updates the offset and keeps both. The command is recorded even
// when the pipeline is not ready and the mirror stays put.
void rtb_wide_configure(int width, int offset) {
    if (rth_should_record()) {
        if (ask(s_env.raster_ok)) {
            if (width < 1) {
                mirror_clear_wide();
            } else if (width != s_rthm.wide_w) {
                mirror_clear_wide();
                s_rthm.wide_w = width;
                s_rthm.wide_off = offset;
            } else {
                s_rthm.wide_off = offset;
            }
        }
        rtr_wide_configure(width, offset);
        return;
    }
    DIRECT(wide_configure, width, offset);
}
void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (rth_should_record()) {
        rtr_wide_view(enabled, shift, pad_left, pad_right);
        return;
    }
    DIRECT(wide_set_view, enabled, shift, pad_left, pad_right);
}
void rtb_wide_set_target(int key) {
    if (rth_should_record()) {
        // The order of the tests matters: mirror_register may take an entry, so it runs last,
        // after the pipeline is known to be ready and native-wide on. A key that finds no room, or
        // is too big, leaves cur at 0, but the command is still recorded.
        s_rthm.cur = ask(s_env.raster_ok) && s_rthm.wide_w >= 1 && mirror_register(key) ? 1 : 0;
        rtr_wide_target(key);
        return;
    }
    DIRECT(wide_set_target, key);
}
void rtb_wide_disable_target(void) {
    // Cleared ahead of the branch, so no path leaves a stale bound target in the mirror.
    s_rthm.cur = 0;
    if (rth_should_record()) {
        rtr_wide_target_off();
        return;
    }
    DIRECT(wide_disable_target);
}
void rtb_wide_clear(int key, int y, int h, uint16_t colour) {
    if (rth_should_record()) {
        // A clear can register a surface without binding it, so the key takes an entry while cur
        // keeps its value. Ablation level 1 takes none.
        if (ask(s_env.raster_ok) && ask(s_env.ws_ablate) != 1) mirror_register(key);
        rtr_wide_clear(key, y, h, colour);
        return;
    }
    DIRECT(wide_clear, key, y, h, colour);
}
void rtb_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags) {
    if (rth_should_record()) {
        // Margins take an entry only with a positive offset; at 0 the command is recorded but the
        // mirror stays unchanged.
        if (ask(s_env.raster_ok) && ask(s_env.ws_ablate) != 1 && s_rthm.wide_off > 0) mirror_register(key);
        rtr_wide_clear_margins(key, y, h, colour, flags);
        return;
    }
    DIRECT(wide_clear_margins, key, y, h, colour, flags);
}
int rtb_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    gl_renderer_render_thread_sync("render_wide_display");
    return DIRECT_RET(render_wide_display, 0, out, pitch, key, y, h);
}
int rtb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int key) {
    gl_renderer_render_thread_sync("wide_dump_full");
    return DIRECT_RET(wide_dump_full, 0, out, capacity, out_w, out_h, key);
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (rth_should_record()) {
        rtr_depth_triangle(valid, z0, z1, z2);
        return;
    }
    DIRECT(set_depth_triangle, valid, z0, z1, z2);
}
// Notes travel through the ring so that they keep their place among the recorded uploads and
// copies; some codes open or close a copy and would be wrong out of order.
void rtb_hd_texture_note(int code, int a, int b, int c, int d, int e, int f) {
    if (rth_should_record()) {
        rtr_hd_texture_note(code, a, b, c, d, e, f);
        return;
    }
    if (direct()->hd_texture_note) return direct()->hd_texture_note(code, a, b, c, d, e, f);
    // The direct table has no note slot: the session takes the note by code,
    // or an HD-native upload (which holds the context) would go untracked.
    gr_hd_note_to_session(code, a, b, c, d, e, f);
}
void rtb_vram_upload_open(int open) {
    // Stored on both paths, because rth_upload_open feeds the eligibility test: under HD-native
    // authority the context is not lent out again until the upload closes.
    s_rth_a0_open = open;
    // HD-native uploads and the draws after them run on this thread.
    if (open && ask(s_env.hd_native_authority) && s_rth_on.load() && !rt_on_render_thread() && !rt_held())
        gl_renderer_render_thread_sync("hd_upload");
    DIRECT(vram_upload_open, open);
}

#undef DIRECT
#undef DIRECT_RET

}  // namespace

extern "C" {

// The initialiser is positional, so the order must match the fields of GpuBackend. Swapping two
// slots of the same signature, such as rtb_set_scale and rtb_set_texture_filter, would still
// compile and call the wrong operation.
const GpuBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
};

// Environment and mirror are in place before the flag goes up, so the first slot that records
// finds both ready. A null mirror keeps the present one; a null environment answers 0 everywhere
// and executes through GL_BACKEND.
void rth_begin_recording(const RtBackendEnv* env, const RtMirror* mirror) {
    s_env = env ? *env : RtBackendEnv{};
    if (mirror) s_rthm = *mirror;
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;  // the first draw sends the environment
    s_rth_on.store(1);
}

// The flag drops first, then the hooks are emptied. The mirror is kept and is not consulted by the
// slots until recording starts again.
void rth_end_recording(void) {
    s_rth_on.store(0);
    s_env = RtBackendEnv{};
}

int rth_recording(void) {
    return s_rth_on.load();
}

void rth_get_mirror(RtMirror* out) {
    if (out) *out = s_rthm;
}

// Replaces the whole mirror, including the surface keys. The controller does this before releasing
// the context, so the first command recorded afterwards already sees the state this thread left
// behind.
void rth_set_mirror(const RtMirror* mirror) {
    if (mirror) s_rthm = *mirror;
}

// More than a query: it may take the context back or write an environment record. As it runs
// before the slot writes its own record, a changed environment precedes the command that depends
// on it.
int rth_record_mode(void) {
    if (ask(s_env.depth24)) {
        // 24-bit pictures are always drawn on this thread.
        gl_renderer_render_thread_sync("depth24");
        return 0;
    }
    // With native-wide off the environment is neither asked for nor sent. The cache keeps the last
    // values sent, so a change made meanwhile is noticed at the first command after it is turned
    // on.
    if (s_rthm.wide_w > 0) {
        int env[3] = {0, 0, 0};
        if (s_env.ws_environment) s_env.ws_environment(env);
        // Reduced to 0 or 1 so that a hook going from 1 to 2 does not count as a change. The
        // viewport width is compared as it is: going from 0 to 320 sends one record, and repeating
        // 320 sends none.
        const int flat = env[0] ? 1 : 0, full = env[2] ? 1 : 0;
        if (flat != s_rthe_flat_bd || env[1] != s_rthe_vp_w || full != s_rthe_bg_full) {
            s_rthe_flat_bd = flat;
            s_rthe_vp_w = env[1];
            s_rthe_bg_full = full;
            rtr_ws_environment(flat, env[1], full);
        }
    }
    return 1;
}

// rth_record_mode comes last because it has side effects; the tests before it keep it from running
// when recording is off, on the render thread or while the context is held. The render thread test
// also makes a slot called during replay execute instead of queueing itself again.
int rth_should_record(void) {
    return s_rth_on.load() && !rt_on_render_thread() && !rt_held() && rth_record_mode();
}

// The width comes from the mirror and not from the renderer, whose own value may lag behind the
// commands still in the ring.
int rth_draw_flags(void) {
    return rt_draw_flags(s_rthm.wide_w, ask(s_env.stretch_on), ask(s_env.phase_mode), ask(s_env.prim_backdrop),
                         ask(s_env.prim_tagged));
}

void gl_renderer_render_thread_sync(const char* reason) {
    // Returning early keeps on_take_back to one run per actual take-back. A second run while the
    // context is held could copy the private VRAM over what this thread has drawn into the public
    // one since.
    if (!s_rth_on.load() || rt_on_render_thread() || rt_held()) return;
    rt_acquire(reason);
    // Runs after rt_acquire, when the render thread has let go of the context and the VRAM copies
    // can be switched.
    if (s_env.on_take_back) s_env.on_take_back();
}

int gl_renderer_render_thread_json(char* buf, uint64_t size) {
    RenderThreadStats st{};
    rt_get_stats(&st);
    RtAcquireEvent ev[16];
    // The limit passed here must equal the size of ev; n is the number of events the JSON writer
    // may read.
    const int n = rt_acquire_events(ev, 16);
    return rt_render_thread_json(buf, size, s_rth_on.load(), &st, s_rth_presents.load(), s_rth_presents_stale.load(),
                                 ev, n, gl_renderer_present_thread_json);
}

// Either pointer may be null. The two counters are loaded separately, so the pair is not one
// consistent snapshot if a present is counted in between.
void rth_present_counts(uint64_t* presents, uint64_t* stale) {
    if (presents) *presents = s_rth_presents.load();
    if (stale) *stale = s_rth_presents_stale.load();
}

// Each call raises exactly one counter, so presents does not include the stale ones. Starting and
// ending recording do not reset them.
void rth_count_present(int stale) {
    (stale ? s_rth_presents_stale : s_rth_presents).fetch_add(1);
}

int rth_upload_open(void) {
    return s_rth_a0_open;
}

}  // extern "C"
