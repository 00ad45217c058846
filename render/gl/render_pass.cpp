// The GL side of render passes: the status of each kind, the backup of the
// pass rectangle (high-resolution surface, raw VRAM, CPU copy and the
// coherence state), the write guard with its journal, the restore with
// optional verification, the frame pass's generation images, and costs.
//
// Design notes:
// - Every GL object here is made once and grown: a second pass on the same
//   rectangle reuses the backup when the core says nothing changed since the
//   last discarding restore.
// - Framebuffer bindings and the scissor switch are put back after every
//   copy, so the renderer's own binding assumptions survive a pass.
// - Sizes are computed in 64 bits and checked before any allocation.
// - The backup holds the pass rows of every live native-wide surface: the
//   guest draws into whichever surface its frame buffer selects, and a
//   surface that went away or changed since is simply not written back.
// - A frame pass captures what the presenter shows of the rectangle: the
//   wide surface when the picture came from one, else the presentation crop.
// - While a pass runs its draws are clipped to the rectangle (to its rows
//   on the wide surfaces), so the restore always covers what was drawn.
// - Verification also compares each backed-up wide surface's rows (colour,
//   and depth with stencil where they can be read back) by hash.
#include "render/gl/gl_entry_points.h"
#include "render/gl/render_pass_internal.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/render_pass_gl.h"
#include "render/gl/render_pass_plan.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"

namespace rp {

// Table of loaded GL entry points shared by the code below. Its ok flag is set once the whole set
// has loaded, and drain_errors, take_error and free_image test it before they touch GL.
Gl gl;

// Loads the entry points on first use and returns true at once afterwards. Without a context
// nothing is tried, and a failed load leaves ok false, so the next call tries again.
bool gl_ready() {
    if (gl.ok) return true;
    if (!glr::pass_env().has_ctx) return false;
    bool ok = true;
// The load stands left of the && so that each entry is still attempted after an earlier one
// failed. With the operands swapped, the first failure would skip the rest.
#define RP_LOAD(type, name) ok = glr::load_entry(gl.name, glr::gl_proc_direct, #name) && ok;
    RP_GL_ENTRY_POINTS(RP_LOAD)
#undef RP_LOAD
    gl.ok = ok;
    return ok;
}

// Clears the table so that the next gl_ready loads it again, which is needed once the context that
// supplied the pointers is gone.
void gl_forget() {
    gl = Gl{};
}

// Throws away pending GL errors, so that a later take_error reports what happened after this
// point.
void drain_errors() {
    if (!gl.ok) return;
    // The bound of 32 ends the loop even if glGetError never comes back with GL_NO_ERROR.
    for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Empties the error queue like drain_errors but returns the oldest error found, since that is
// closest to the cause. With the entry points not loaded it returns 0, the same value as
// GL_NO_ERROR.
uint32_t take_error() {
    if (!gl.ok) return 0;
    uint32_t first = GL_NO_ERROR;
    for (int i = 0; i < 32; ++i) {
        const GLenum e = gl.glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

// Saves the bindings a copy changes and puts them back on scope exit.
struct SavedBinds {
    GLint read = 0, draw = 0;
    GLboolean scissor = GL_FALSE;
    // Reads GL state, so an object of this type may be built only after the entry points are
    // loaded.
    SavedBinds() {
        gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
    }
    ~SavedBinds() {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
        // The scissor test is switched back on but never off, so code inside the scope may disable
        // it and must not enable it.
        if (scissor) gl.glEnable(GL_SCISSOR_TEST);
    }
};

// Makes a w by h colour texture, a depth-stencil renderbuffer when rb is given, and a framebuffer
// joining them. An existing set of the same size is returned untouched with its old pixels. Any
// other size deletes the old objects first. Returns 1 on success and 0 on failure, with the
// details left in begin_diag.
int make_color_fbo(uint32_t* tex, uint32_t* rb, uint32_t* fbo, int* cur_w, int* cur_h, int w, int h,
                   uint32_t internal, uint32_t format, uint32_t type) {
    if (*fbo && *cur_w == w && *cur_h == h) return 1;
    BeginDiag& d = begin_diag();
    // Reading the error here also clears it, so the gl_error taken at the end belongs to this
    // creation alone.
    d.gl_error_before = int32_t(take_error());
    if (*fbo) gl.glDeleteFramebuffers(1, fbo);
    if (*tex) gl.glDeleteTextures(1, tex);
    if (rb && *rb) gl.glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    *cur_w = *cur_h = 0;
    if (w <= 0 || h <= 0) return 0;
    // gl_renderer_pass_note_cost compares this counter with its value at begin to tell whether a
    // pass had to create images.
    counters().allocs += 1;
    gl.glGenTextures(1, tex);
    gl.glBindTexture(GL_TEXTURE_2D, *tex);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (rb) {
        gl.glGenRenderbuffers(1, rb);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    GLint prev = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
    gl.glGenFramebuffers(1, fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    if (rb) gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    d.fbo_status = int32_t(gl.glCheckFramebufferStatus(GL_FRAMEBUFFER));
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prev));
    d.gl_error = int32_t(take_error());
    // On failure the names stay in the caller's variables while the stored size is still 0 by 0.
    // The next call therefore misses the early return and deletes them before trying again.
    if (d.fbo_status != GL_FRAMEBUFFER_COMPLETE || d.gl_error != GL_NO_ERROR) return 0;
    *cur_w = w;
    *cur_h = h;
    return 1;
}

// Copies a rectangle at its own size between two framebuffers. Empty sizes are ignored, and
// bindings and scissor are restored on return.
void blit(uint32_t read_fbo, uint32_t draw_fbo, int sx, int sy, int dx, int dy, int w, int h, uint32_t mask) {
    if (w <= 0 || h <= 0) return;
    SavedBinds keep;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    // The scissor test also clips glBlitFramebuffer, so a scissor left on by the renderer would
    // cut off part of the copy.
    gl.glDisable(GL_SCISSOR_TEST);
    // Nearest filtering is required by GL when the mask has depth or stencil and when the colour
    // is integer, as in the raw surfaces.
    gl.glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
}

// Deletes whatever the image holds and resets it to empty. Without loaded entry points the names
// are dropped with no GL call.
void free_image(Image& im) {
    if (gl.ok) {
        if (im.fbo) gl.glDeleteFramebuffers(1, &im.fbo);
        if (im.tex) gl.glDeleteTextures(1, &im.tex);
        if (im.rb) gl.glDeleteRenderbuffers(1, &im.rb);
    }
    im = Image{};
}

// Reads a rectangle as tightly packed RGBA bytes. The caller's buffer must hold w * h * 4 bytes.
// Returns 1 when no GL error was pending afterwards, else 0.
int read_rgba(uint32_t fbo, int x, int y, int w, int h, uint8_t* out) {
    if (!gl_ready() || w <= 0 || h <= 0 || !out) return 0;
    SavedBinds keep;
    GLint pack = 4;
    gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // Alignment 1 removes row padding. With an alignment of 8 left set, a row of 3 pixels (12
    // bytes) would take 16 and run past the size the caller reserved.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, pack);
    return take_error() == GL_NO_ERROR;
}

}  // namespace rp

namespace {

using rp::gl;

constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
// Upper bound in bytes for the images of one generation slot, 268435456, which gen_reserve and
// gl_renderer_pass_end divide by 12 bytes a pixel.
constexpr uint64_t kImageBudget = 1ull << 28;
constexpr int kVramW = 1024, kVramH = 512;

// The pass rows of one native-wide slot; src 0 when the slot had none.
struct WideCopy {
    rp::Image img;
    uint32_t src = 0;
    // Identity of the copied surface. wide_slot_matches compares all of it, because an equal
    // framebuffer name alone does not prove that the surface is the same.
    int key = -1, scale = 0, width = 0;
};

// One rectangle's state before a pass. make_backup fills it and transaction_restore_ex writes it
// back. The images and the CPU buffer outlive the pass so that the next one can use them again.
struct Backup {
    rp::Image hr, raw;
    WideCopy wide[4];
    glp::PresentMemo present{};
    uint16_t* cpu = nullptr;
    uint64_t cpu_cap = 0;  // bytes
    glr::Rect cpu_dirty{}, pack_dirty{}, stencil_stale{};
    // One bit for each 16 by 16 cell of VRAM: 32 words for the rows and 64 bits for the columns of
    // 1024 by 512 pixels.
    uint64_t present_dirty[32] = {};
    int gpu_dirty = 0, stencil_valid = 0, last_path = -1;
    int x = 0, y = 0, w = 0, h = 0, scale = 0;
    // Cleared when make_backup starts and set by a discarding restore, so it is 1 only if the
    // surfaces were last put back to what this backup holds.
    int valid = 0;
};
Backup s_pb;
uint64_t s_pb_reused = 0;

// The GPU half of one journal entry. s_pj[i] belongs to entry i of s_pj_cpu, which keeps the
// rectangle and the CPU pixels, so both must use the same index.
struct JournalImage {
    rp::Image colour, raw;
};
RenderPassJournal s_pj_cpu = {};
JournalImage s_pj[RENDER_PASS_JOURNAL_SLOTS];
uint64_t s_pj_total = 0;

// Pass state.
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0, s_pass_kind = 0;
uint64_t s_allocs_at_begin = 0;
// Three states: -1 means the environment has not been read yet, 0 is off and 1 is on. s_verify
// works the same way.
int s_force_refuse = -1;
int s_verify = -1;
// Result of the last restore that was checked. It starts at 1, and a restore that discards with
// verification off leaves it alone.
int s_pv_ok = 1;
uint8_t* s_pv_hr = nullptr;
// Capacity in bytes. transaction_begin sets it to 0 after a failed read so that the comparison at
// the end cannot pass on stale data.
uint64_t s_pv_hr_cap = 0;
uint16_t* s_pv_raw = nullptr;
uint64_t s_pv_raw_cap = 0;
uint64_t s_pv_cpu_hash = 0;
uint8_t* s_pv_hr2 = nullptr;
uint64_t s_pv_hr2_cap = 0;
uint16_t* s_pv_raw2 = nullptr;
uint64_t s_pv_raw2_cap = 0;
// The wide surfaces' backed-up rows at begin, one hash a slot; 0 when the slot had none.
uint64_t s_pv_wide[4] = {};
int s_pv_wide_depth[4] = {};  // depth and stencil are in the hash
uint8_t* s_pv_wide_buf = nullptr;
uint64_t s_pv_wide_cap = 0;
int s_break_wide_restore = 0;

// Generation slots.
rp::Generation s_gen[3];
// Images of each slot, ordered by phase for the first count entries. Further reserved images may
// follow them.
rp::Image s_gen_img[3][rp::kGenImages];
// Size and number of the images that exist in each slot, which can be more than the generation
// currently uses.
int s_gen_alloc_w[3] = {}, s_gen_alloc_h[3] = {}, s_gen_alloc_n[3] = {};
// Slot that transaction_begin opened last and that later passes add images to. It is kept within 0
// to 2.
int s_gen_write = 0;
uint64_t s_gen_order = 0;
int s_flip_shown = 0;

// Cost.
RenderPassCost s_cost = {};
// Output size the cost samples belong to. Costs of another size are not comparable, so a change
// starts the samples afresh.
int s_cost_w = -1, s_cost_h = -1;
uint64_t s_cost_rewarms = 0, s_pass_ticks = 0;

rp::BeginDiag s_diag;
rp::Counters s_counters;

// Off the render thread while it records, the context comes back first.
void on_render_thread_sync(const char* reason) {
    gl_renderer_render_thread_sync(reason);
}

// May return null before the renderer has supplied its state, which is why pass_is_active tests
// the pointer as well as the value.
int* pass_active() {
    return glr::pass_env().pass_active;
}

// Reads the debug variable once and keeps the answer. Only the first character is looked at, so an
// empty value or one starting with 0 means off.
bool force_refused() {
    if (s_force_refuse < 0) {
        const char* v = platform::env_get("PSX_RENDER_PASS_REFUSE");
        s_force_refuse = v && *v && *v != '0' ? 1 : 0;
        if (s_force_refuse)
            std::fprintf(stderr,
                         "karvo: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_force_refuse == 1;
}

bool verify_switch() {
    if (s_verify < 0) {
        const char* v = platform::env_get("PSX_RENDER_PASS_VERIFY");
        s_verify = v && *v && *v != '0' ? 1 : 0;
    }
    return s_verify == 1;
}

// Makes sure that *buf holds at least bytes. The old block is freed before the new one is
// requested, so contents do not survive growth. After a failure the pointer is null and the
// capacity 0, which lets a later call start over.
bool grow(void** buf, uint64_t* cap, uint64_t bytes) {
    if (*buf && *cap >= bytes) return true;
    std::free(*buf);
    *buf = nullptr;
    *cap = 0;
    // The comparison with SIZE_MAX matters where size_t is 32 bits wide, since the cast below
    // would otherwise cut the size down silently.
    if (bytes == 0 || bytes > SIZE_MAX) return false;
    *buf = std::malloc(size_t(bytes));
    if (!*buf) return false;
    *cap = bytes;
    return true;
}

uint64_t cpu_vram_hash(const uint16_t* vram) {
    uint64_t h = kHashBasis;
    if (!vram) return h;
    // Takes four 16-bit pixels at a time, 131072 steps for the whole of VRAM. The memcpy avoids an
    // unaligned or aliasing read. Null VRAM gives the starting value.
    for (size_t i = 0; i < size_t(kVramW) * kVramH / 4; ++i) {
        uint64_t w;
        std::memcpy(&w, vram + i * 4, 8);
        h = (h ^ w) * kHashPrime;
    }
    return h;
}

// The pass rectangle of the high-resolution and raw surfaces into two buffers.
bool verify_read(uint8_t** hr, uint64_t* hr_cap, uint16_t** raw, uint64_t* raw_cap) {
    // PassEnv is a copy, but most of its members point at the renderer's live variables, so reads
    // through them after flush_all see the current values.
    const glr::PassEnv e = glr::pass_env();
    e.flush_all();
    const uint64_t r = uint64_t(*e.hr_scale);
    // The high-resolution side grows with the square of the scale. A 320 by 240 rectangle at scale
    // 4 needs 16 * 76800 * 4 = 4915200 bytes, while the raw side needs 153600.
    const uint64_t hr_bytes = r * r * uint64_t(s_pass_w) * uint64_t(s_pass_h) * 4;
    const uint64_t raw_bytes = uint64_t(s_pass_w) * uint64_t(s_pass_h) * 2;
    const bool a = grow(reinterpret_cast<void**>(hr), hr_cap, hr_bytes);
    const bool b = grow(reinterpret_cast<void**>(raw), raw_cap, raw_bytes);
    if (!a || !b) return false;
    rp::SavedBinds keep;
    GLint pack = 4;
    gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // The raw rows are two bytes a pixel, so with the default alignment of 4 an odd width would be
    // padded: 3 pixels take 6 bytes but would advance by 8 and overrun the buffer.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, *e.hr_fbo);
    gl.glReadPixels(int(s_pass_x * r), int(s_pass_y * r), int(s_pass_w * r), int(s_pass_h * r), GL_RGBA,
                    GL_UNSIGNED_BYTE, *hr);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, *e.raw_fbo);
    gl.glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, pack);
    return rp::take_error() == GL_NO_ERROR;
}

uint64_t bytes_hash(uint64_t h, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * kHashPrime;
    return h;
}

// Hash of the backed-up rows of wide slot i as they are now: colour, and
// depth with stencil when *depth asks (cleared when they cannot be read).
// 0 when the colour could not be read.
uint64_t wide_rows_hash(int i, int* depth) {
    const glr::WideSlots& ws = glr::wide_slots();
    const WideCopy& c = s_pb.wide[i];
    const uint64_t w = uint64_t(c.width) * uint64_t(c.scale), h = uint64_t(s_pass_h) * uint64_t(c.scale);
    const uint64_t bytes = w * h * 4;
    // The width and height are limited before their product is used for a buffer size, and again
    // because glReadPixels takes signed 32-bit sizes.
    if (!c.src || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || w * h > UINT64_MAX / 4 ||
        !grow(reinterpret_cast<void**>(&s_pv_wide_buf), &s_pv_wide_cap, bytes))
        return 0;
    glr::pass_env().flush_all();
    rp::SavedBinds keep;
    GLint pack = 4;
    gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, ws.fbo[i]);
    // Old errors are dropped first, otherwise one of them would be taken for a failed read and
    // turn the hash into 0.
    rp::drain_errors();
    const int y = s_pass_y * c.scale;
    gl.glReadPixels(0, y, int(w), int(h), GL_RGBA, GL_UNSIGNED_BYTE, s_pv_wide_buf);
    uint64_t hash = rp::take_error() == GL_NO_ERROR ? bytes_hash(kHashBasis, s_pv_wide_buf, bytes) : 0;
    if (hash && *depth) {
        // Depth and stencil packed as 24_8 also take four bytes a pixel, so the same buffer fits.
        // The colour is already in the hash and may be overwritten.
        gl.glReadPixels(0, y, int(w), int(h), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, s_pv_wide_buf);
        if (rp::take_error() == GL_NO_ERROR)
            hash = bytes_hash(hash, s_pv_wide_buf, bytes);
        else
            *depth = 0;
    }
    gl.glPixelStorei(GL_PACK_ALIGNMENT, pack);
    return hash;
}

// Records the state a begin attempt saw, so that a refusal can be explained afterwards. It is
// called before the status is acted on, when some renderer pointers may still be null.
void fill_begin_diag(int status) {
    const glr::PassEnv e = glr::pass_env();
    const glp::InterpCounts ic = glp::interp_counts();
    s_diag.status = status;
    s_diag.active = e.pass_active ? *e.pass_active : 0;
    s_diag.hr_scale = e.hr_scale ? *e.hr_scale : 0;
    s_diag.out_scale = e.out_scale ? *e.out_scale : 0;
    s_diag.capture_w = ic.w;
    s_diag.capture_h = ic.h;
    s_diag.generation = s_gen_write;
    s_diag.source_path = *e.last_present_path;
}

// Notes why a pass did not start and returns the 0 that transaction_begin hands to its caller.
int refuse_begin(const char* reason) {
    s_diag.reason = reason;
    return 0;
}

bool rect_ok(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The sums are made in 64 bits so they cannot wrap. With x = 0xFFFFFFFF and w = 2 a 32-bit sum
    // would be 1 and pass, while here it is 4294967297 and fails.
    return w > 0 && h > 0 && uint64_t(x) + w <= uint64_t(kVramW) && uint64_t(y) + h <= uint64_t(kVramH);
}

// Whether slot i still is the surface its backup was taken from.
bool wide_slot_matches(int i, const WideCopy& c) {
    const glr::WideSlots& ws = glr::wide_slots();
    const uint32_t live = glr::g_wide_w > 0 ? ws.fbo[i] : 0;
    // Both sides are 0 when the slot was empty at backup time and still is, which counts as a
    // match. A surface that appeared since then does not match, so the backup is not reused.
    if (live != c.src) return false;
    // GL may give a deleted framebuffer's name to a new one, so the remaining identity has to
    // agree too.
    return !live || (ws.base[i] == c.key && ws.as[i] == c.scale && glr::g_wide_w == c.width);
}

bool wide_same_as_backup() {
    for (int i = 0; i < 4; ++i)
        if (!wide_slot_matches(i, s_pb.wide[i])) return false;
    return true;
}

// The begin reference of every wide surface in the backup.
void verify_wide_begin() {
    for (int i = 0; i < 4; ++i) {
        // Asks for depth to be included. wide_rows_hash clears the flag when depth cannot be read,
        // and the end check then makes the same choice.
        s_pv_wide_depth[i] = 1;
        s_pv_wide[i] = s_pb.wide[i].src ? wide_rows_hash(i, &s_pv_wide_depth[i]) : 0;
    }
}

// 1 when every backed-up wide surface is still there with its rows as at begin.
bool verify_wide_end() {
    for (int i = 0; i < 4; ++i) {
        const WideCopy& c = s_pb.wide[i];
        if (!c.src) continue;
        // A begin hash of 0 means the rows could not be read, so there is nothing to compare with
        // and the check fails.
        if (!s_pv_wide[i] || !wide_slot_matches(i, c)) return false;
        int depth = s_pv_wide_depth[i];
        // The depth flag must come back unchanged as well, since a hash with depth and one without
        // cover different data.
        if (wide_rows_hash(i, &depth) != s_pv_wide[i] || depth != s_pv_wide_depth[i]) return false;
    }
    return true;
}

// The rows [y, y + h) of every live wide surface; 0 when an image could not be made.
bool backup_wide_rows(int y, int h) {
    const glr::WideSlots& ws = glr::wide_slots();
    for (int i = 0; i < 4; ++i) {
        WideCopy& c = s_pb.wide[i];
        // Cleared first and set again after the copy, so a slot that is skipped or fails is never
        // written back by restore_wide_rows.
        c.src = 0;
        if (glr::g_wide_w <= 0 || !ws.fbo[i] || ws.base[i] < 0) continue;
        const int scale = ws.as[i] > 0 ? ws.as[i] : *glr::pass_env().hr_scale;
        // Worked out in 64 bits and checked, because GL sizes and the casts below are limited to a
        // signed 32-bit int.
        const int64_t cw = int64_t(glr::g_wide_w) * scale, ch = int64_t(h) * scale;
        if (cw <= 0 || ch <= 0 || cw > INT32_MAX || ch > INT32_MAX) return false;
        if (!rp::make_color_fbo(&c.img.tex, &c.img.rb, &c.img.fbo, &c.img.w, &c.img.h, int(cw), int(ch),
                                GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return false;
        // Takes the full width of the surface but only the pass rows, and places them at the top
        // of the image. With y = 240 and scale 2, surface row 480 lands in image row 0.
        rp::blit(ws.fbo[i], c.img.fbo, 0, y * scale, 0, 0, int(cw), int(ch),
                 GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        c.src = ws.fbo[i];
        c.key = ws.base[i];
        c.scale = scale;
        c.width = glr::g_wide_w;
    }
    return true;
}

// The backup rows back into each wide surface that is still the one copied;
// committing keeps the pass's colour and depth.
void restore_wide_rows(int y, int h, int commit) {
    for (int i = 0; i < 4; ++i) {
        const WideCopy& c = s_pb.wide[i];
        // A surface that was replaced since the backup is left alone, as the saved rows describe a
        // different one.
        if (!c.src || !wide_slot_matches(i, c) || s_break_wide_restore) continue;
        rp::blit(c.img.fbo, c.src, 0, 0, 0, y * c.scale, c.img.w, h * c.scale,
                 commit ? GL_STENCIL_BUFFER_BIT
                        : (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
        glr::wst_add(i, 0, y, glr::g_wide_w, y + h);
    }
}

// The rectangle's surfaces and CPU pixels into the backup; 0 names the step.
const char* make_backup(int x, int y, int w, int h) {
    const glr::PassEnv e = glr::pass_env();
    const int r = *e.hr_scale;
    // Marked unusable before anything is overwritten, so a failure halfway cannot leave a mixed
    // backup that a later begin would reuse.
    s_pb.valid = 0;
    s_diag.resource = "backup_hr";
    if (!rp::make_color_fbo(&s_pb.hr.tex, &s_pb.hr.rb, &s_pb.hr.fbo, &s_pb.hr.w, &s_pb.hr.h, w * r, h * r,
                            GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
        return "backup_hr";
    s_diag.resource = "backup_raw";
    if (!rp::make_color_fbo(&s_pb.raw.tex, nullptr, &s_pb.raw.fbo, &s_pb.raw.w, &s_pb.raw.h, w, h, GL_R16UI,
                            GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return "backup_raw";
    // The caller has already flushed, so the surface holds the finished drawing. Stencil is copied
    // with the colour because a pass may change both.
    rp::blit(*e.hr_fbo, s_pb.hr.fbo, x * r, y * r, 0, 0, w * r, h * r,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Colour alone, as the raw backup is made without a depth-stencil attachment.
    rp::blit(*e.raw_fbo, s_pb.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    s_diag.resource = "backup_wide";
    if (!backup_wide_rows(y, h)) return "backup_wide";
    s_diag.resource = "backup_cpu";
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (!grow(reinterpret_cast<void**>(&s_pb.cpu), &s_pb.cpu_cap, pixels * 2)) return "backup_cpu";
    const uint16_t* vram = *e.vram;
    if (!vram) return "backup_cpu";
    // Packs the rows without gaps: buffer row n starts at n * w, while its source starts at (y +
    // n) * 1024 + x. For x = 320, y = 16 and n = 2 that is pixel 18752.
    for (int row = 0; row < h; ++row)
        std::memcpy(s_pb.cpu + size_t(row) * w, vram + size_t(y + row) * kVramW + x, size_t(w) * 2);
    // From here on the bookkeeping that describes which copy of VRAM is current is saved. It has
    // to go back together with the pixels, or the renderer would believe the pass's updates are
    // still there.
    s_pb.cpu_dirty = *e.cpu_dirty;
    s_pb.pack_dirty = *e.pack_dirty;
    s_pb.stencil_stale = *e.stencil_stale;
    std::memcpy(s_pb.present_dirty, e.present_dirty, sizeof s_pb.present_dirty);
    s_pb.gpu_dirty = *e.gpu_dirty;
    s_pb.stencil_valid = *e.stencil_valid;
    s_pb.last_path = *e.last_present_path;
    s_pb.present = glp::present_memo();
    s_pb.x = x;
    s_pb.y = y;
    s_pb.w = w;
    s_pb.h = h;
    s_pb.scale = r;
    s_diag.resource = nullptr;
    return nullptr;
}

}  // namespace

namespace rp {

BeginDiag& begin_diag() {
    return s_diag;
}
Counters& counters() {
    return s_counters;
}
int pass_x() {
    return s_pass_x;
}
int pass_y() {
    return s_pass_y;
}
int pass_w() {
    return s_pass_w;
}
int pass_h() {
    return s_pass_h;
}
int pass_is_active() {
    int* a = pass_active();
    return a && *a;
}
int pass_kind() {
    return s_pass_kind;
}
uint32_t pass_surface_fbo() {
    return *glr::pass_env().hr_fbo;
}
int pass_scale() {
    return *glr::pass_env().hr_scale;
}
void flush_pipeline() {
    glr::pass_env().flush_all();
}

// Returns 0 when a frame pass may start. 1 means something it needs is absent or switched off, 2
// means a mode or the debug switch excludes it, and 6 means the interpolation has no valid capture
// yet.
int status_pass() {
    const glr::PassEnv e = glr::pass_env();
    const glp::InterpSwitches sw = glp::interp_switches();
    // Written as a negated comparison so that a rate that is not a number is refused along with
    // zero and negative ones.
    if (!e.has_ctx || !*e.raster_ok || !sw.enabled || sw.suspended || sw.source != 1 || !(sw.source_hz > 0.0))
        return 1;
    // Dual CPU authority blocks a frame pass except with the netplay setting on. Local views
    // require that mode and stereo refuses it, so these status functions are not interchangeable.
    if (*e.hd_native_authority || (*e.cpu_auth_dual && !render_pass_netplay_enabled()) || force_refused() ||
        *e.hiw)
        return 2;
    if (glp::interp_counts().valid <= 0) return 6;
    return 0;
}

int status_local_view() {
    const glr::PassEnv e = glr::pass_env();
    if (!e.has_ctx || !*e.raster_ok || !*e.hr_fbo || gpu_display_is_depth24()) return 1;
    if (!*e.cpu_auth_dual || *e.hiw || force_refused()) return 2;
    return 0;
}

int status_stereo(int on_render_thread) {
    const glr::PassEnv e = glr::pass_env();
    if (!e.has_ctx || !*e.raster_ok || !*e.hr_fbo || (!on_render_thread && gpu_display_is_depth24()))
        return 1;
    if (*e.cpu_auth_dual || *e.hd_native_authority || *e.hiw || glr::g_wide_w > 0 || force_refused())
        return 2;
    return 0;
}

// kind 0 pass, 1 stereo eye, 2 local view.
int transaction_begin(int kind, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int generation, int period,
                      int reuse) {
    // Each attempt starts from an empty record, so the diagnostics describe the latest begin only.
    std::memset(&s_diag, 0, sizeof s_diag);
    const int status = kind == 0 ? status_pass() : kind == 1 ? status_stereo(0) : status_local_view();
    fill_begin_diag(status);
    s_diag.open_gen = generation;
    if (status) return refuse_begin("gl_status");
    if (pass_is_active()) return refuse_begin("gl_active");
    if (!rect_ok(x, y, w, h)) return refuse_begin("rect_range");
    if (!gl_ready()) return refuse_begin("gl_status");
    const glr::PassEnv e = glr::pass_env();
    const int r = *e.hr_scale;
    s_allocs_at_begin = s_counters.allocs;
    // Work still queued must reach the surfaces before they are captured or backed up, or it would
    // be missing from both.
    e.flush_all();

    // Capture geometry: the wide surface of the rectangle's key when the
    // picture came from one, else the presentation crop placed at the
    // rectangle's origin (or the whole rectangle), at scale.
    int crop[4] = {int(x), int(y), int(w), int(h)};
    int wide = 0;
    int64_t cap_w = int64_t(w) * r, cap_h = int64_t(h) * r;
    if (kind == 0) {
        if (*e.last_present_path == 1 && glr::wide_find_slot(int(x)) >= 0) {
            wide = 1;
            cap_w = int64_t(glr::g_wide_w) * r;
        } else {
            int dx = 0, dy = 0, pw = 0, ph = 0;
            glp::present_crop(&dx, &dy, &pw, &ph);
            if (pw > 0 && ph > 0) {
                // A crop that sticks out of the rectangle would capture pixels that the pass
                // neither redraws nor restores.
                if (dx < 0 || dy < 0 || int64_t(dx) + pw > int64_t(w) || int64_t(dy) + ph > int64_t(h))
                    return refuse_begin("present_crop");
                // The crop is relative to the rectangle. One at 320,0 with an offset of 0,8 and a
                // size of 320 by 224 becomes 320,8 in VRAM, and at scale 2 the capture is 640 by
                // 448.
                crop[0] = int(x) + dx;
                crop[1] = int(y) + dy;
                crop[2] = pw;
                crop[3] = ph;
                cap_w = int64_t(pw) * r;
                cap_h = int64_t(ph) * r;
            }
        }
    }
    s_diag.wide = wide;
    s_diag.requested_w = int32_t(cap_w);
    s_diag.requested_h = int32_t(cap_h);
    if (kind == 1) stereo_note_rect(int(x), int(y), int(w), int(h));

    if (kind == 0) {
        // Valid slots as bits and their opening order, from which render_pass_generation_write
        // picks the slot to overwrite, given the one the presenter is on.
        uint32_t mask = 0;
        uint64_t ages[3];
        for (int i = 0; i < 3; ++i) {
            if (s_gen[i].valid) mask |= 1u << i;
            ages[i] = s_gen[i].order;
        }
        // With the generation flag off the slot stays as it was, so the pass continues the
        // generation opened by an earlier begin.
        if (generation)
            s_gen_write =
                render_pass_generation_write(uint32_t(glp::pass_generation_current()), mask, ages, 3);
        if (s_gen_write < 0 || s_gen_write > 2) s_gen_write = 0;
        s_diag.generation = s_gen_write;
        Generation& g = s_gen[s_gen_write];
        // Taken over by the presenter: no image is added any more.
        if (g.valid && glp::pass_generations()[s_gen_write].complete) g.promoted = 1;
        if (generation) {
            const glp::InterpCounts ic = glp::interp_counts();
            // The images must have the size of the interpolation's own captures, so a mismatch is
            // refused before the slot's old contents are touched.
            if (cap_w != ic.w || cap_h != ic.h) return refuse_begin("capture_size");
            if (!gen_reserve(s_gen_write, 1, int(cap_w), int(cap_h)))
                return refuse_begin("generation_reserve");
            // Must run before the memset, which wipes the description of the generation being
            // replaced. One that holds just its first image is not dumped.
            if (g.valid && g.count > 1) dump_generation(s_gen_write);
            std::memset(&g, 0, sizeof g);
            // An increasing number that later serves as the slot's age.
            g.order = ++s_gen_order;
            g.guest_cycle = psx_get_cycle_count();
            for (int k = 0; k < 4; ++k) g.crop[k] = crop[k];
            g.rect[0] = int32_t(x);
            g.rect[1] = int32_t(y);
            g.rect[2] = int32_t(w);
            g.rect[3] = int32_t(h);
            g.capture_w = int32_t(cap_w);
            g.capture_h = int32_t(cap_h);
            g.wide = wide;
            g.period = period > 0 ? period : 1;
            g.flip_shown = s_flip_shown;
            s_pass_x = int(x);
            s_pass_y = int(y);
            s_pass_w = int(w);
            s_pass_h = int(h);
            // The first image is the picture as it stands before the pass draws anything, and it
            // gets phase 0. The fields above have to be filled first because capture_view reads
            // them.
            capture_view(s_gen_img[s_gen_write][0].fbo, g);
            g.count = 1;
            g.phases[0] = 0;
            g.valid = 1;
            mirror_generation(s_gen_write);
        } else if (!g.valid || g.promoted || g.rect[0] != int32_t(x) || g.rect[1] != int32_t(y) ||
                   g.rect[2] != int32_t(w) || g.rect[3] != int32_t(h)) {
            // A continuing pass needs an open generation that the presenter has not taken over,
            // for exactly the same rectangle. Otherwise its image would not belong with the
            // others.
            return refuse_begin("generation_state");
        }
        s_diag.valid = g.valid;
        s_diag.promoted = g.promoted;
        std::memcpy(s_diag.generation_rect, g.crop, sizeof g.crop);
    }

    // The rectangle, the scale and the wide surfaces must all equal those of the backup. The reuse
    // flag is the caller's word that the pixels did not change in between, which is not checked
    // here.
    const bool reusable = reuse && s_pb.valid && s_pb.x == int(x) && s_pb.y == int(y) && s_pb.w == int(w) &&
                          s_pb.h == int(h) && s_pb.scale == r && wide_same_as_backup();
    if (reusable) {
        ++s_pb_reused;
    } else if (const char* fail = make_backup(int(x), int(y), int(w), int(h))) {
        return refuse_begin(fail);
    }
    s_pass_x = int(x);
    s_pass_y = int(y);
    s_pass_w = int(w);
    s_pass_h = int(h);
    s_pass_kind = kind;
    if (verify_switch()) {
        // Taken before the pass draws, as the reference that transaction_restore_ex compares with.
        s_pv_cpu_hash = cpu_vram_hash(*e.vram);
        if (!verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap)) {
            // Zero capacities record the failed read: the size test at the end then fails, and
            // grow allocates afresh next time.
            s_pv_hr_cap = s_pv_raw_cap = 0;
        }
        verify_wide_begin();
    }
    // Empties the list of entries but keeps their images, which refuse_write can use again when
    // the size fits.
    s_pj_cpu.count = 0;
    *e.pass_active = 1;
    s_diag.active = 1;
    return 1;
}

// Ends the pass: the journal and the backup go back; commit keeps the pass's
// colour in the high-resolution surface (a local view that keeps its picture).
void transaction_restore_ex(int commit) {
    const glr::PassEnv e = glr::pass_env();
    // Makes a second end, or an end without a begin, harmless to the surfaces: nothing is written
    // unless a pass is open.
    if (!*e.pass_active) return;
    e.flush_all();
    const int r = *e.hr_scale;
    // Newest first, because a later entry may hold pixels an earlier write produced. If A was
    // overwritten by B and then C, entry 1 holds B and entry 0 holds A, so going backwards ends
    // with A.
    for (int i = s_pj_cpu.count - 1; i >= 0; --i) {
        const JournalImage& j = s_pj[i];
        const int x = s_pj_cpu.x[i], y = s_pj_cpu.y[i], w = s_pj_cpu.w[i], h = s_pj_cpu.h[i];
        blit(j.colour.fbo, *e.hr_fbo, 0, 0, x * r, y * r, w * r, h * r,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        blit(j.raw.fbo, *e.raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
        glr::raw_apart_mark(x, y, x + w - 1, y + h - 1);
    }
    // Follows the loop above, which still needs the journal's count and rectangles.
    render_pass_journal_rollback(&s_pj_cpu, *e.vram, kVramW);
    // Stencil goes back in both cases. On a commit the colour is left out, so the pass's picture
    // stays.
    blit(s_pb.hr.fbo, *e.hr_fbo, 0, 0, s_pass_x * r, s_pass_y * r, s_pass_w * r, s_pass_h * r,
         commit ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    blit(s_pb.raw.fbo, *e.raw_fbo, 0, 0, s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_COLOR_BUFFER_BIT);
    restore_wide_rows(s_pass_y, s_pass_h, commit);
    uint16_t* vram = *e.vram;
    if (vram)
        for (int row = 0; row < s_pass_h; ++row)
            std::memcpy(vram + size_t(s_pass_y + row) * kVramW + s_pass_x, s_pb.cpu + size_t(row) * s_pass_w,
                        size_t(s_pass_w) * 2);
    *e.cpu_dirty = s_pb.cpu_dirty;
    *e.pack_dirty = s_pb.pack_dirty;
    // A commit keeps the pass's colour over the restored native image.
    glr::raw_apart_mark(s_pass_x, s_pass_y, s_pass_x + s_pass_w - 1, s_pass_y + s_pass_h - 1);
    *e.stencil_stale = s_pb.stencil_stale;
    // Replaces the whole map, which drops the cells marked during the pass and brings back those
    // that were waiting before it.
    std::memcpy(e.present_dirty, s_pb.present_dirty, sizeof s_pb.present_dirty);
    glr::up_clear();
    *e.gpu_dirty = s_pb.gpu_dirty;
    *e.stencil_valid = s_pb.stencil_valid;
    *e.last_present_path = s_pb.last_path;
    glp::present_memo_set(s_pb.present);
    *e.pass_active = 0;
    // After a discarding restore the surfaces equal the backup and the next begin may reuse it.
    // After a commit the colour differs, so a new backup is needed.
    s_pb.valid = commit ? 0 : 1;
    if (commit) {
        const int x0 = std::max(s_pass_x, 0), y0 = std::max(s_pass_y, 0);
        const int x1 = std::min(s_pass_x + s_pass_w, kVramW) - 1,
                  y1 = std::min(s_pass_y + s_pass_h, kVramH) - 1;
        if (x0 <= x1 && y0 <= y1) {
            // Marks the cells under the kept picture as changed, since the map restored above
            // knows nothing of it. Columns 320 to 639 give bits 20 to 39, and rows 0 to 239 give
            // words 0 to 14.
            for (int cy = y0 >> 4; cy <= y1 >> 4; ++cy)
                for (int cx = x0 >> 4; cx <= x1 >> 4; ++cx) e.present_dirty[cy] |= 1ull << cx;
            ++*e.dirty_marks;
        }
        // A commit leaves the surface different on purpose, so the comparison is skipped and the
        // result counts as good.
        s_pv_ok = 1;
        return;
    }
    if (!verify_switch()) return;
    const bool read = verify_read(&s_pv_hr2, &s_pv_hr2_cap, &s_pv_raw2, &s_pv_raw2_cap);
    const uint64_t hr_bytes = uint64_t(r) * r * uint64_t(s_pass_w) * uint64_t(s_pass_h) * 4;
    const uint64_t raw_bytes = uint64_t(s_pass_w) * uint64_t(s_pass_h) * 2;
    // The capacities are tested before memcmp reads the begin buffers. They are 0 after a failed
    // begin read, and too small if the scale grew during the pass.
    s_pv_ok = read && s_pv_hr && s_pv_raw && s_pv_hr_cap >= hr_bytes && s_pv_raw_cap >= raw_bytes &&
              std::memcmp(s_pv_hr, s_pv_hr2, size_t(hr_bytes)) == 0 &&
              std::memcmp(s_pv_raw, s_pv_raw2, size_t(raw_bytes)) == 0 &&
              cpu_vram_hash(vram) == s_pv_cpu_hash && verify_wide_end();
}

// Decides about a VRAM write while a pass runs. Returns 0 when the write may go ahead and 1 when
// the caller must drop it. A write that the policy wants journaled has its old pixels saved here
// first, so the restore can undo it.
int refuse_write(const char* name, int x, int y, int w, int h) {
    const glr::PassEnv e = glr::pass_env();
    if (!e.pass_active || !*e.pass_active) return 0;
    // Copies, because the policy call gets their addresses and may adjust them. The journal and
    // the message use the values it leaves.
    int32_t wx = x, wy = y, ww = w, wh = h;
    const int policy = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, kVramW,
                                               kVramH, 1, &wx, &wy, &ww, &wh);
    if (policy == 0) return 0;
    if (policy == 1 && s_pj_cpu.count < RENDER_PASS_JOURNAL_SLOTS && gl_ready()) {
        const int i = s_pj_cpu.count;
        const int r = *e.hr_scale;
        JournalImage& j = s_pj[i];
        // Both images are made before the entry is added, so a failed allocation leaves the
        // journal as it was and the write is refused.
        const bool made = make_color_fbo(&j.colour.tex, &j.colour.rb, &j.colour.fbo, &j.colour.w, &j.colour.h,
                                         ww * r, wh * r, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) &&
                          make_color_fbo(&j.raw.tex, nullptr, &j.raw.fbo, &j.raw.w, &j.raw.h, ww, wh,
                                         GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
        if (made) {
            e.flush_all();
            // Saves the CPU pixels and must return the index whose images were just prepared. Any
            // other result falls through to the refusal.
            if (render_pass_journal_add(&s_pj_cpu, *e.vram, kVramW, wx, wy, ww, wh) == i) {
                blit(*e.hr_fbo, j.colour.fbo, wx * r, wy * r, 0, 0, ww * r, wh * r,
                     GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                blit(*e.raw_fbo, j.raw.fbo, wx, wy, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT);
                ++s_pj_total;
                return 0;
            }
        }
    }
    // Only the first eight refusals are printed, while the counter goes on for all of them.
    if (s_counters.leaks < 8)
        std::fprintf(stderr, "karvo: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n",
                     name ? name : "", wx, wy, ww, wh, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_counters.leaks;
    return 1;
}

void capture_into(uint32_t fbo) {
    const glr::PassEnv e = glr::pass_env();
    e.flush_all();
    const int r = *e.hr_scale;
    blit(*e.hr_fbo, fbo, s_pass_x * r, s_pass_y * r, 0, 0, s_pass_w * r, s_pass_h * r, GL_COLOR_BUFFER_BIT);
}

// Copies what the presenter would show for this generation into fbo. Without the wide flag that is
// the crop of the high-resolution surface, otherwise the full width of the wide surface over the
// rectangle's rows.
void capture_view(uint32_t fbo, const Generation& g) {
    const glr::PassEnv e = glr::pass_env();
    e.flush_all();
    const int r = *e.hr_scale;
    if (!g.wide) {
        blit(*e.hr_fbo, fbo, g.crop[0] * r, g.crop[1] * r, 0, 0, g.crop[2] * r, g.crop[3] * r,
             GL_COLOR_BUFFER_BIT);
        return;
    }
    const int slot = glr::wide_find_slot(g.rect[0]);
    // The wide surface for this x position may have gone since begin, and then fbo keeps its old
    // contents.
    if (slot < 0) return;
    const uint32_t surface = glr::wide_slots().fbo[slot];
    // Under the wide-fast mode the centre is the high-resolution picture's copy.
    {
        // The inner scope puts the framebuffer bindings back right after wide_blit_center, before
        // the copy below saves them again.
        SavedBinds keep;
        glr::wide_blit_center(surface, g.rect[0]);
    }
    blit(surface, fbo, 0, g.rect[1] * r, 0, 0, glr::g_wide_w * r, g.rect[3] * r, GL_COLOR_BUFFER_BIT);
}

// Makes sure that a slot has at least n images of w by h, and returns 1 if it does. Surplus images
// are kept when fewer are asked for.
int gen_reserve(int slot, int n, int w, int h) {
    if (slot < 0 || slot > 2 || n < 1 || w <= 0 || h <= 0) return 0;
    const uint64_t per = uint64_t(w) * uint64_t(h) * 12;
    // At 1280 by 960 one image counts as 14745600 bytes, so the budget allows 18 of them, or
    // kGenImages if that is less.
    if (std::min<uint64_t>(kImageBudget / per, kGenImages) < uint64_t(n)) {
        s_diag.reason = s_diag.resource = "generation_slot_cap";
        return 0;
    }
    if (s_gen_alloc_w[slot] == w && s_gen_alloc_h[slot] == h && s_gen_alloc_n[slot] >= n) return 1;
    // Images of another size are of no use, so the whole slot is emptied and its count starts from
    // 0.
    if (s_gen_alloc_w[slot] != w || s_gen_alloc_h[slot] != h) {
        for (Image& im : s_gen_img[slot]) free_image(im);
        s_gen_alloc_n[slot] = 0;
        s_gen_alloc_w[slot] = w;
        s_gen_alloc_h[slot] = h;
    }
    // The count rises after each image that was made, so a failure keeps the earlier ones and a
    // later call goes on from there.
    while (s_gen_alloc_n[slot] < n) {
        Image& im = s_gen_img[slot][s_gen_alloc_n[slot]];
        s_diag.resource = "generation_texture";
        if (!make_color_fbo(&im.tex, nullptr, &im.fbo, &im.w, &im.h, w, h, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE)) {
            s_diag.reason = "generation_texture";
            return 0;
        }
        ++s_gen_alloc_n[slot];
    }
    s_diag.resource = nullptr;
    return 1;
}

Generation* generation(int slot) {
    return slot >= 0 && slot < 3 ? &s_gen[slot] : nullptr;
}
const Image* generation_image(int slot, int i) {
    return slot >= 0 && slot < 3 && i >= 0 && i < kGenImages ? &s_gen_img[slot][i] : nullptr;
}

void release_all() {
    for (JournalImage& j : s_pj) {
        free_image(j.colour);
        free_image(j.raw);
    }
    // Frees the CPU side of the journal, which belongs to the plan code and not to GL.
    render_pass_journal_free(&s_pj_cpu);
    free_image(s_pb.hr);
    free_image(s_pb.raw);
    std::free(s_pb.cpu);
    s_pb = Backup{};
    for (int s = 0; s < 3; ++s) {
        for (Image& im : s_gen_img[s]) free_image(im);
        // Must be zeroed along with the images, or gen_reserve would report images that no longer
        // exist.
        s_gen_alloc_w[s] = s_gen_alloc_h[s] = s_gen_alloc_n[s] = 0;
        s_gen[s] = Generation{};
    }
    stereo_release();
}

// Returns the ticks spent in passes since the last call and starts again from 0, so it should have
// a single reader.
uint64_t take_pass_ticks() {
    const uint64_t t = s_pass_ticks;
    s_pass_ticks = 0;
    return t;
}
// Returns 0.0 for a size that has no samples, which callers must read as unknown and not as free.
double pass_cost_estimate(int w, int h) {
    return w == s_cost_w && h == s_cost_h ? render_pass_cost_estimate(&s_cost) : 0.0;
}
// Answers 0 for a size that is not being measured. Otherwise each call is counted as a plan by the
// cost record, so asking twice is not the same as asking once.
int pass_cost_needs_rewarm(int w, int h) {
    if (w != s_cost_w || h != s_cost_h || !render_pass_cost_note_plan(&s_cost)) return 0;
    ++s_cost_rewarms;
    return 1;
}

// Makes restore_wide_rows skip its work, so that a test can see verification report the
// difference.
void break_wide_restore_for_tests(int on) {
    s_break_wide_restore = on != 0;
}

// Back to the unread state, so the next query looks at the environment again.
void reset_switches_for_tests() {
    s_force_refuse = -1;
    s_verify = -1;
}

}  // namespace rp

namespace glr {
// Narrows a draw area with inclusive corners to the pass. For a pass at x 320 with width 320, an
// area from 300 to 700 becomes 320 to 639. One that lies outside, such as 0 to 100, ends with x1
// greater than x2, which means empty.
void pass_clip_area(int* x1, int* y1, int* x2, int* y2) {
    if (!rp::pass_is_active()) return;
    *x1 = std::max(*x1, s_pass_x);
    *x2 = std::min(*x2, s_pass_x + s_pass_w - 1);
    pass_clip_rows(y1, y2);
}
// The vertical half by itself, for surfaces whose columns do not correspond to those of VRAM.
void pass_clip_rows(int* y1, int* y2) {
    if (!rp::pass_is_active()) return;
    *y1 = std::max(*y1, s_pass_y);
    *y2 = std::min(*y2, s_pass_y + s_pass_h - 1);
}

void pass_release() {
    // Loads the entry points if that has not happened yet, as the deletions need them. The result
    // is ignored on purpose, and gl_forget comes last because release_all still uses the table.
    rp::gl_ready();
    rp::release_all();  // names are forgotten even when nothing could be deleted
    rp::gl_forget();
}
}  // namespace glr

extern "C" {

// The interpolation's clock: plans, costs and presents share one tick unit.
uint64_t gl_renderer_perf_ticks(void) {
    return glp::interp_clock_now();
}
uint64_t gl_renderer_perf_frequency(void) {
    return glp::interp_clock_frequency();
}

int gl_renderer_pass_unavailable(void) {
    on_render_thread_sync("pass_unavailable");
    return rp::status_pass();
}
int gl_renderer_pass_ready(void) {
    on_render_thread_sync("pass_ready");
    return rp::status_pass() == 0;
}
int gl_renderer_local_view_unavailable(void) {
    return rp::status_local_view();
}
int gl_renderer_stereo_unavailable(void) {
    on_render_thread_sync("stereo_unavailable");
    return rp::status_stereo(0);
}
int gl_renderer_pass_force_refuse(int on) {
    on_render_thread_sync("pass_force_refuse");
    // Overrides the environment setting until it is set again or reset_switches_for_tests runs.
    s_force_refuse = on != 0;
    return s_force_refuse;
}

int gl_renderer_pass_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int generation, int period,
                           int reuse) {
    on_render_thread_sync("pass_begin");
    return rp::transaction_begin(0, x, y, w, h, generation, period, reuse);
}
int gl_renderer_local_view_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    on_render_thread_sync("local_view_begin");
    // No generation and no reuse, so a local view makes a new backup each time.
    return rp::transaction_begin(2, x, y, w, h, 0, 1, 0);
}
int gl_renderer_stereo_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int reuse) {
    on_render_thread_sync("stereo_begin");
    return rp::transaction_begin(1, x, y, w, h, 0, 1, reuse);
}
void gl_renderer_pass_begin_diag(void* out) {
    on_render_thread_sync("pass_begin_diag");
    // The caller's buffer must have the layout and the full size of BeginDiag, since no size is
    // passed.
    if (out) std::memcpy(out, &s_diag, sizeof s_diag);
}

// Ends a pass and always puts the surfaces back. Here commit decides whether the drawn picture is
// kept as a generation image, not whether it stays in VRAM.
void gl_renderer_pass_end(uint32_t phase, int commit) {
    on_render_thread_sync("pass_end");
    if (!rp::pass_is_active()) return;
    rp::flush_pipeline();
    rp::Generation& g = s_gen[s_gen_write];
    // Phase 0 belongs to the image taken at begin. A generation the presenter has taken over gets
    // no more images, and the capture width must be positive before it is used as a divisor.
    if (commit && phase != 0 && g.valid && !g.promoted && g.count >= 1 && g.count <= 16 && g.capture_w > 0) {
        const uint64_t per = uint64_t(g.capture_w) * uint64_t(g.capture_h) * 12;
        const uint64_t limit = std::min<uint64_t>(kImageBudget / per, rp::kGenImages);
        if (g.count < limit && rp::gen_reserve(s_gen_write, int(g.count) + 1, g.capture_w, g.capture_h)) {
            // The new image goes after every image whose phase is not greater.
            uint32_t at = g.count;
            while (at > 1 && g.phases[at - 1] > phase) --at;
            // The reserved image beyond the last used one. Only the handles move in the shift
            // below, not the pixels. With phases 0, 30, 60 and a new 45, entry 2 moves to 3 and
            // the new image takes place 2, while place 0 never moves.
            rp::Image fresh = s_gen_img[s_gen_write][g.count];
            for (uint32_t i = g.count; i > at; --i) {
                s_gen_img[s_gen_write][i] = s_gen_img[s_gen_write][i - 1];
                g.phases[i] = g.phases[i - 1];
            }
            s_gen_img[s_gen_write][at] = fresh;
            g.phases[at] = phase;
            // Has to happen before the restore below, which removes the pass's drawing from the
            // surface.
            rp::capture_view(fresh.fbo, g);
            g.count += 1;
        }
    }
    rp::transaction_restore_ex(0);
}

int gl_renderer_local_view_end(int commit) {
    on_render_thread_sync("local_view_end");
    // Returns 0 for a pass of another kind and leaves it open for its own end function.
    if (!rp::pass_is_active() || rp::pass_kind() != 2) return 0;
    rp::transaction_restore_ex(commit);
    if (commit) rp::counters().local_commits += 1;
    return 1;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
    on_render_thread_sync("pass_note_cost");
    const glp::InterpCounts ic = glp::interp_counts();
    // A new output size discards the samples, so the estimate never mixes sizes.
    if (ic.w != s_cost_w || ic.h != s_cost_h) {
        s_cost = RenderPassCost{};
        s_cost_w = ic.w;
        s_cost_h = ic.h;
    }
    // The last argument tells the cost record that images were created during this pass, as that
    // makes the sample unlike a settled one.
    render_pass_cost_add(&s_cost, double(ticks), s_counters.allocs != s_allocs_at_begin);
    s_pass_ticks += ticks;
}

uint32_t gl_renderer_pass_leaks(void) {
    on_render_thread_sync("pass_leaks");
    return uint32_t(s_counters.leaks);
}
int gl_renderer_pass_verify_vram(void) {
    on_render_thread_sync("pass_verify_vram");
    return s_pv_ok;
}
uint64_t gl_renderer_pass_journaled(void) {
    on_render_thread_sync("pass_journaled");
    return s_pj_total;
}
uint64_t gl_renderer_pass_backups_reused(void) {
    on_render_thread_sync("pass_backups_reused");
    return s_pb_reused;
}
// Counts the images reserved in the three generation slots and their colour bytes at 4 a pixel.
// Backup and journal images are not included, and bytes may be null.
int gl_renderer_pass_image_textures(uint64_t* bytes) {
    on_render_thread_sync("pass_image_textures");
    int n = 0;
    uint64_t b = 0;
    for (int s = 0; s < 3; ++s) {
        n += s_gen_alloc_n[s];
        b += uint64_t(s_gen_alloc_n[s]) * uint64_t(s_gen_alloc_w[s]) * uint64_t(s_gen_alloc_h[s]) * 4;
    }
    if (bytes) *bytes = b;
    return n;
}
int gl_renderer_pass_set_flip_shown(int on) {
    on_render_thread_sync("pass_set_flip_shown");
    // Takes effect with the next generation that is opened, which copies the value.
    s_flip_shown = on != 0;
    return s_flip_shown;
}

// Presents due while passes run, on the interpolation's own clock.
void gl_renderer_pass_service_presents(void) {
    on_render_thread_sync("pass_service_presents");
    const glp::InterpSwitches sw = glp::interp_switches();
    if (!(sw.source_hz > 0.0)) return;
    // The second argument is the length of one source frame in ticks: a clock of 1000000 ticks a
    // second and 50 Hz give 20000. The check above keeps the divisor positive.
    rp::service_presents(glp::interp_clock_now(), double(glp::interp_clock_frequency()) / sw.source_hz);
}

void gl_renderer_pass_diag(void* out) {
    on_render_thread_sync("pass_diag");
    if (!out) return;
    const rp::Generation& g = s_gen[s_gen_write];
    const rp::PresentCounters& pc = rp::present_counters();
    // Ten 64-bit values, 80 bytes, in an order that the reader of out relies on. The cost is
    // turned from ticks into microseconds: 5000 ticks at 10000000 a second give 500.
    const uint64_t v[10] = {
        glp::pass_generation_promotions(),
        pc.presents,
        pc.blends,
        pc.expired,
        glp::pass_generation_unmatched(),
        pc.early,
        uint64_t(render_pass_cost_estimate(&s_cost) * 1e6 / double(gl_renderer_perf_frequency())),
        g.valid ? g.count : 0,
        pc.late,
        s_cost_rewarms};
    std::memcpy(out, v, sizeof v);
}

// Entry point for code about to write VRAM. It has to be asked before the write, since the journal
// saves the pixels as they are at this moment.
int gl_renderer_pass_refuse_write(const char* kind, int x, int y, int w, int h) {
    return rp::refuse_write(kind, x, y, w, h);
}

}  // extern "C"
