// Native-wide surfaces of the OpenGL renderer: up to four render targets
// wider than 4:3, one per display frame buffer, whose centre shows the 4:3
// VRAM columns and whose margins receive geometry outside the 4:3 screen.
// Owns the GL_BACKEND wide slots, the surface lookup with its GPU-limit
// line, the draw bracket, the backdrop stretch, the wide-fast centre copy,
// the read-backs, the stencil-touched rectangles and the surfaces' part of a
// dynamic-resolution step. The batch flushers of gl_batches.cpp call in.
//
// Design notes:
// - GL context thread only. On the render thread the widescreen values are
//   the snapshots recorded with the commands (gl_rt_exec.cpp).
// - A slot is live while its framebuffer is nonzero; its base is the key.
// - Surfaces are g_wide_w * s by 512 * s at the scale of their allocation,
//   alpha and stencil bit 0 carry the mask bit as on the surface.
// - A touched rectangle is empty when x0 >= x1 or y0 >= y1.
// - Outside window mode the batch flushers queue their wide draws here
//   (PSX_GL_WIDE_QUEUE, default on): the records carry their surface,
//   translation, stretch, scissor and vertices, and the renderer's flush of
//   the draw queue replays them in order, so every reader of a surface
//   (read-backs, presents, stencil rebuilds, scale steps) sees them first.
// - A scale step keeps the surface it leaves as the slot's spare when the
//   scales are within a factor of two; a step back takes it.
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_native_wide.h"

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/gl/gl_rt_exec.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/render_pass_gl.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_split.h"

// The widescreen configuration sets these from game.toml; weak, so that
// its own definitions win once they exist.
extern "C" {
// 1: backdrop classes come from the widescreen layer, as the software and
// Vulkan renderers take them. 0 guesses (every untagged primitive inside the
// 4:3 picture is a backdrop), which stretched HUD sprites into the margins.
__attribute__((weak)) int g_ws_bd_phase_mode = 1;
// Slack in VRAM columns for the guess in bd_prim_gate: a primitive may overhang the 4:3 picture by
// this much on either side and still count as a backdrop. It is read only when g_ws_bd_phase_mode
// is 0.
__attribute__((weak)) int g_ws_bd_phase_thresh = 0;
}

namespace {

// One list feeds both the member declarations of NwGl and the lookups in load_gl, so an entry
// point added here is declared and loaded together.
#define NW_GL_LIST(X)                                      \
    X(PFNGLVIEWPORTPROC, glViewport)                       \
    X(PFNGLENABLEPROC, glEnable)                           \
    X(PFNGLDISABLEPROC, glDisable)                         \
    X(PFNGLSCISSORPROC, glScissor)                         \
    X(PFNGLCOLORMASKPROC, glColorMask)                     \
    X(PFNGLCLEARCOLORPROC, glClearColor)                   \
    X(PFNGLCLEARPROC, glClear)                             \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)               \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                   \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                 \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                   \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)   \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                 \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                 \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)             \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)             \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                   \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                 \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)   \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)         \
    X(PFNGLREADPIXELSPROC, glReadPixels)                   \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                 \
    X(PFNGLGETERRORPROC, glGetError)                       \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers) \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage) \
    X(PFNGLFINISHPROC, glFinish)

struct NwGl {
#define NW_DECLARE(type, name) type name = nullptr;
    NW_GL_LIST(NW_DECLARE)
#undef NW_DECLARE
};
NwGl g;
bool g_loaded = false;

// Looks up the whole list on the first call and answers from g_loaded afterwards. A partial
// failure leaves g_loaded false, so callers return early and the next call tries the whole list
// again.
bool load_gl() {
    if (g_loaded) return true;
    bool ok = true;
// The lookup stands left of the && so that it still runs after an earlier entry has failed.
#define NW_LOAD(type, name) ok = glr::load_entry(g.name, glr::gl_proc, #name) && ok;
    NW_GL_LIST(NW_LOAD)
#undef NW_LOAD
    g_loaded = ok;
    return ok;
}

// Empties the error queue before an allocation, so that the check after it sees only its own
// errors. The bound of 64 ends the loop when glGetError keeps reporting an error, as it can
// without a usable context.
void drain_errors() {
    for (int i = 0; i < 64 && g.glGetError() != GL_NO_ERROR; ++i) {
    }
}

glr::WideSlots s_slots = {{}, {}, {}, {-1, -1, -1, -1}, {}, {}, {}, {}, {}, {}, {}};
glr::WideCounters s_cnt = {};
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
// Backdrop class left by wide_set_gate for the next wide_set_bd_scale: 0 draws unstretched, 2
// stretches only the edges, other values stretch the whole primitive.
int s_bd_gate = 0;
int s_wide_refused_logged = 0;
// Here and in s_wide_queue, -1 means that the environment variable has not been read yet.
int s_wide_stencil_full = -1;
int s_wide_queue = -1;
// Per slot, the surface a scale step left, kept for the way back.
struct WideSpare {
    // An entry holds a spare when its fbo is nonzero; as is then the scale the spare was allocated
    // at. The objects belong to s_spare until wide_dyn_step moves them back into the slot or
    // spare_drop deletes them.
    uint32_t tex[4], fbo[4], rb[4];
    int32_t as[4];
};
WideSpare s_spare = {};
// Records and their vertex words, in draw order. A record finds its words by offset into s_wq_v,
// not by pointer, because the vector may move when it grows.
std::vector<glr::WideCmd> s_wq;
std::vector<float> s_wq_v;

uint64_t counter() {
    return SDL_GetPerformanceCounter();
}
// Counts the time of one wide operation into the total.
struct WideTimer {
    uint64_t t0 = counter();
    ~WideTimer() {
        const uint64_t f = SDL_GetPerformanceFrequency();
        if (f) s_cnt.ms += double(counter() - t0) * 1000.0 / double(f);
    }
};

// Width of the 4:3 part between two equal margins: 428 wide with an offset of 54 gives 428 - 108 =
// 320. Too large an offset makes it zero or negative, which callers test for before using it.
int centre_w() {
    return glr::g_wide_w - 2 * glr::g_wide_off;
}

bool on_rth() {
    return rt_on_render_thread() != 0;
}

// One of the three recorded widescreen values, i in 0..2. They stand in for the live queries on
// the render thread: 0 for the flat backdrop switch, 1 for the local viewport width, 2 for the
// full composite demand.
int ws_env(int i) {
    int v[3] = {0, 0, 0};
    rth_exec_ws_environment(v);
    return v[i];
}

void clear_rect_empty(int i) {
    s_slots.wst_x0[i] = s_slots.wst_y0[i] = s_slots.wst_x1[i] = s_slots.wst_y1[i] = 0;
}

// Deletes the objects and zeroes the names, which is what marks the slot as empty. Base and scale
// stay, because wide_dyn_step puts a new surface into the same slot under the same key.
void delete_slot_objects(int i) {
    if (s_slots.fbo[i]) g.glDeleteFramebuffers(1, &s_slots.fbo[i]);
    if (s_slots.tex[i]) g.glDeleteTextures(1, &s_slots.tex[i]);
    if (s_slots.rb[i]) g.glDeleteRenderbuffers(1, &s_slots.rb[i]);
    s_slots.fbo[i] = s_slots.tex[i] = s_slots.rb[i] = 0;
}

void spare_drop(int i) {
    if (s_spare.fbo[i]) g.glDeleteFramebuffers(1, &s_spare.fbo[i]);
    if (s_spare.tex[i]) g.glDeleteTextures(1, &s_spare.tex[i]);
    if (s_spare.rb[i]) g.glDeleteRenderbuffers(1, &s_spare.rb[i]);
    s_spare.fbo[i] = s_spare.tex[i] = s_spare.rb[i] = 0;
    s_spare.as[i] = 0;
}

void free_slot(int i) {
    // The current target is held as a framebuffer name, so it must be dropped with its slot or
    // later draws would bind a deleted name.
    if (glr::g_wide_cur && glr::g_wide_cur == int(s_slots.fbo[i])) glr::g_wide_cur = 0;
    delete_slot_objects(i);
    s_slots.base[i] = -1;
    s_slots.as[i] = 0;
    clear_rect_empty(i);
}

// Clears rows [y0, y1) x columns [c0, c1) of a surface (target pixels) to a
// 15-bit colour, the stencil to its mask bit.
void clear_surface_part(const glr::WideEnv& e, GLuint fbo, int c0, int c1, int y0, int y1, uint16_t c) {
    float rgba[4];
    glr::wide_clear_colour(c, *e.accurate_blend, rgba);
    e.bind_fb(GL_FRAMEBUFFER, fbo);
    g.glEnable(GL_SCISSOR_TEST);
    g.glScissor(c0, y0, c1 - c0, y1 - y0);
    // glClear obeys the colour and stencil masks, and the stencil rebuild draws with colour writes
    // off, so both masks are opened here first.
    g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    g.glStencilMask(255);
    // Bit 15 goes to the stencil as well as to alpha, so the two agree and the clear needs no
    // stencil rebuild: 0x8000 gives alpha 1.0 and stencil 1.
    g.glClearStencil((c >> 15) & 1);
    g.glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g.glDisable(GL_SCISSOR_TEST);
    e.bind_fb(GL_FRAMEBUFFER, 0);
}

// Surface rows of a clear: [first * s, (first + rows) * s) within the surface.
bool clear_rows(int first, int rows, int s, int* y0, int* y1) {
    // The last row is inclusive here because the clipping call takes it so. Rows 240 to 255 at
    // scale 2 become target rows [480, 512). A height of zero gives r1 = r0 - 1 and thus an empty
    // range.
    int r0 = first, r1 = first + rows - 1;
    glr::pass_clip_rows(&r0, &r1);  // a render pass clears only the rows its backup holds
    *y0 = std::max(r0 * s, 0);
    *y1 = std::min((r1 + 1) * s, 512 * s);
    return *y0 < *y1;
}

void blit_colour(const glr::WideEnv& e, GLuint from, int sx0, int sy0, int sx1, int sy1, GLuint to, int dx0,
                 int dy0, int dx1, int dy1) {
    // The scissor test clips the destination of a blit, so callers turn it off first. Both
    // bindings are left set for the caller to reset.
    e.bind_fb(GL_READ_FRAMEBUFFER, from);
    e.bind_fb(GL_DRAW_FRAMEBUFFER, to);
    g.glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Reads rows [y0, y0 + n) of a surface as 0xFFRRGGBB into out (pitch in pixels).
bool read_rows(const glr::WideEnv& e, GLuint fbo, int w, int y0, int n, uint32_t* out, int pitch_px) {
    // The pixels are read tightly packed and then copied row by row, so that out may have a pitch
    // wider than the surface.
    std::vector<uint32_t> row(size_t(w) * size_t(n));
    e.bind_fb(GL_READ_FRAMEBUFFER, fbo);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.glReadPixels(0, y0, w, n, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, row.data());
    e.bind_fb(GL_READ_FRAMEBUFFER, 0);
    for (int i = 0; i < n; ++i) {
        const uint32_t* src = row.data() + size_t(i) * size_t(w);
        uint32_t* dst = out + size_t(i) * size_t(pitch_px);
        // Alpha holds the mask bit, not opacity, so it is forced to 255 for the reader.
        for (int x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return true;
}

// Brings the surfaces up to date before a read. The queue goes last because flushing the flat and
// textured batches may append wide draws to it.
void readback_prologue(const glr::WideEnv& e, int flat_code, int tex_code) {
    e.flush_flat(flat_code);
    e.flush_tex(tex_code);
    e.flush_uploads();
    e.flush_queue();
}

}  // namespace

namespace glr {

// g_wide_cur is the framebuffer name of the surface being drawn to, 0 for none. g_wide_cur_base is
// its key, the VRAM column where its 4:3 centre begins.
int g_wide_w = 0, g_wide_off = 0, g_wide_cur = 0, g_wide_cur_base = 0;

WideSlots& wide_slots() {
    return s_slots;
}
// Finds a live surface without making one, unlike wide_fbo_for. The fbo test comes first because
// empty slots carry base -1, which would otherwise match a key of -1.
int wide_find_slot(int key) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < 4; ++i)
        if (s_slots.fbo[i] && s_slots.base[i] == key) return i;
    return -1;
}
WideCounters& wide_counters() {
    return s_cnt;
}
WideView wide_view() {
    return WideView{view_enabled, view_shift, view_pad_left, view_pad_right};
}

// The environment is read once and the answer kept for the life of the process; wide_reset leaves
// it alone. Only the first character counts, and anything but '1' means off.
int wide_stencil_full() {
    if (s_wide_stencil_full < 0) {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_wide_stencil_full = (v && v[0] == '1') ? 1 : 0;
    }
    return s_wide_stencil_full;
}

// Tests a surface of w * f by 512 * f against the limit, in 64 bits so that the products cannot
// overflow. With w 428 and a limit of 4096, f 8 passes (3424 x 4096) and f 9 does not, as 512 * 9
// is 4608. An unknown limit, zero or less, refuses nothing.
int wide_exceeds_limit(int w, int f, int max_dim) {
    if (max_dim <= 0) return 0;
    return int64_t(max_dim) < int64_t(w) * f || int64_t(max_dim) < int64_t(512) * f;
}

void wide_clear_colour(uint16_t c, int accurate, float rgba[4]) {
    // Red sits in the low five bits, then green, then blue. A full component becomes 248 / 255,
    // about 0.973, with accurate blending and 31 / 31 = 1.0 without. Bit 15 becomes alpha.
    const int comp[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
    for (int i = 0; i < 3; ++i) rgba[i] = accurate ? float(comp[i] * 8) / 255.0f : float(comp[i]) / 31.0f;
    rgba[3] = (c & 0x8000) ? 1.0f : 0.0f;
}

int wide_slot_of(uint32_t fbo) {
    // Without this test a name of 0 would match the first empty slot.
    if (!fbo) return -1;
    for (int i = 0; i < 4; ++i)
        if (s_slots.fbo[i] == fbo) return i;
    return -1;
}

// Makes a cleared surface at the given scale and hands its three names to the caller, who then
// owns them. On any failure it deletes what it made and leaves all three at 0, so a slot passed in
// directly stays empty.
int wide_alloc_surface(int scale, uint32_t* tex, uint32_t* rb, uint32_t* fbo) {
    *tex = *rb = *fbo = 0;
    // Counts attempts, including those that fail.
    ++s_cnt.fbo_creates;
    if (!load_gl() || scale < 1 || g_wide_w <= 0) return 0;
    const WideEnv e = wide_env();
    const int w = g_wide_w * scale, h = 512 * scale;
    drain_errors();
    GLuint t = 0, r = 0, f = 0;
    g.glGenTextures(1, &t);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, t);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glGenRenderbuffers(1, &r);
    g.glBindRenderbuffer(GL_RENDERBUFFER, r);
    g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Storage that does not fit is reported through the error queue, not by the calls themselves,
    // so it is checked before the framebuffer is built on it.
    bool ok = g.glGetError() == GL_NO_ERROR;
    if (ok) ok = e.make_fbo(&f, t, r) != 0;
    if (ok) {
        e.bind_fb(GL_FRAMEBUFFER, f);
        // New storage has undefined contents. The scissor is turned off so the clear reaches every
        // pixel, and alpha 0 with stencil 0 means mask bit clear in both.
        g.glDisable(GL_SCISSOR_TEST);
        g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g.glClearColor(0, 0, 0, 0);
        g.glStencilMask(255);
        g.glClearStencil(0);
        g.glClearDepth(1.0);
        g.glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        e.bind_fb(GL_FRAMEBUFFER, 0);
        ok = g.glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        if (f) g.glDeleteFramebuffers(1, &f);
        g.glDeleteRenderbuffers(1, &r);
        g.glDeleteTextures(1, &t);
        return 0;
    }
    *tex = t;
    *rb = r;
    *fbo = f;
    return 1;
}

void wide_free_all() {
    const WideEnv e = wide_env();
    if (e.has_ctx && load_gl()) {
        // Queued records carry framebuffer names, so they are replayed while those surfaces still
        // exist.
        e.flush_queue();
        for (int i = 0; i < 4; ++i) {
            free_slot(i);
            spare_drop(i);
        }
    } else {
        // Without a context or its entry points nothing can be deleted, so the names are only
        // forgotten.
        s_spare = WideSpare{};
        for (int i = 0; i < 4; ++i) {
            s_slots.fbo[i] = s_slots.tex[i] = s_slots.rb[i] = 0;
            s_slots.base[i] = -1;
            s_slots.as[i] = 0;
            clear_rect_empty(i);
        }
    }
    g_wide_cur = 0;
}

// Returns the surface for a key and makes it on first use. 0 means there is none: width not
// configured, above the GPU limit, all four slots taken or allocation failed. A live slot is not
// evicted to make room.
uint32_t wide_fbo_for(int key) {
    if (g_wide_w <= 0) return 0;
    const int at = wide_find_slot(key);
    if (at >= 0) return s_slots.fbo[at];
    const WideEnv e = wide_env();
    // The limit is tested at the larger of the two scales although the surface is made at the
    // output scale, so one accepted at a low output scale also fits when the scale rises to the
    // allocation scale.
    const int f = std::max(*e.alloc_scale, *e.out_scale);
    if (wide_exceeds_limit(g_wide_w, f, *e.gl_max_dim)) {
        if (!s_wide_refused_logged) {
            std::printf(
                "karvo: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                g_wide_w * f, 512 * f, f, *e.gl_max_dim);
            std::fflush(stdout);
        }
        // One message per width: glb_wide_configure clears this when the width changes, and
        // wide_reset clears it too.
        s_wide_refused_logged = 1;
        return 0;
    }
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (!s_slots.fbo[i]) slot = i;
    if (slot < 0) return 0;
    const int s = *e.out_scale;
    if (!wide_alloc_surface(s, &s_slots.tex[slot], &s_slots.rb[slot], &s_slots.fbo[slot])) return 0;
    s_slots.as[slot] = s;
    s_slots.base[slot] = key;
    // An empty row band makes wide_dyn_step carry all 512 rows.
    s_slots.dyn_y0[slot] = s_slots.dyn_y1[slot] = 0;
    clear_rect_empty(slot);
    return s_slots.fbo[slot];
}

// ---- GL_BACKEND slots ----------------------------------------------------------

void glb_wide_configure(int width, int offset) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok) return;
    ++s_cnt.cfgs;
    const WideTimer timer;
    // Everything pending is drawn before the width or offset changes, because the replay takes its
    // viewport from g_wide_w.
    e.flush_line();
    e.flush_tex(6862);
    e.flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // Surfaces are sized by the width, so a new one frees them all and wide_fbo_for makes them
    // again on demand. A change of offset alone keeps them with their contents.
    if (width != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_wide_w = width;
    g_wide_off = offset;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    const int on = enabled ? 1 : 0;
    // A disabled view is stored as all zeros, so two calls that both disable it compare equal
    // below whatever their other arguments, and no flush is spent on them.
    const int sh = on ? shift : 0, pl = on ? pad_left : 0, pr = on ? pad_right : 0;
    if (on == view_enabled && sh == view_shift && pl == view_pad_left && pr == view_pad_right) return;
    const WideEnv e = wide_env();
    // The batches are flushed before the fields change, because wide_xoff and the scissor read
    // them at draw time and not when a primitive arrives.
    e.flush_flat(6851);
    e.flush_tex(6851);
    view_enabled = on;
    view_shift = sh;
    view_pad_left = pl;
    view_pad_right = pr;
}

void glb_wide_set_target(int key) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok) {
        g_wide_cur = 0;
        return;
    }
    ++s_cnt.sets;
    const WideTimer timer;
    // Batched primitives belong to the surface that was current when they came in, so they are
    // drawn before the switch.
    e.flush_flat(6875);
    e.flush_tex(6876);
    // May be 0 when no surface can be had; the base is stored all the same.
    g_wide_cur = int(wide_fbo_for(key));
    g_wide_cur_base = key;
}

void glb_wide_disable_target() {
    const WideEnv e = wide_env();
    e.flush_flat(6883);
    e.flush_tex(6883);
    g_wide_cur = 0;
}

void glb_wide_clear(int key, int y, int h, uint16_t colour15) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok || *e.ws_ablate == 1 || !e.has_ctx || !load_gl()) return;
    ++s_cnt.clears;
    const WideTimer timer;
    // Pending flat draws go first: drawn after the clear they would land on it.
    e.flush_flat(6890);
    e.flush_tex(6891);
    e.flush_queue();
    const int s = *e.out_scale;
    int y0 = 0, y1 = 0;
    // The rows are checked before the surface is looked up, so a clear that comes out empty does
    // not create one.
    if (!clear_rows(y, h, s, &y0, &y1)) return;
    const GLuint fbo = wide_fbo_for(key);
    if (!fbo) return;
    clear_surface_part(e, fbo, 0, g_wide_w * s, y0, y1, colour15);
}

void glb_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok || *e.ws_ablate == 1 || !e.has_ctx || !load_gl()) return;
    ++s_cnt.clears;
    const WideTimer timer;
    e.flush_flat(6923);
    e.flush_tex(6924);
    e.flush_queue();
    const int s = *e.out_scale;
    if (g_wide_off <= 0) return;
    const int m = g_wide_off * s, W = g_wide_w * s;
    // Margins that meet or overlap leave no centre, so nothing is cleared.
    if (2 * m >= W) return;
    int y0 = 0, y1 = 0;
    if (!clear_rows(y, h, s, &y0, &y1)) return;
    const GLuint fbo = wide_fbo_for(key);
    if (!fbo) return;
    // Bit 0 of flags selects the left margin and bit 1 the right. With offset 54, width 428 and
    // scale 2 they are target columns [0, 108) and [748, 856).
    if (flags & 1) clear_surface_part(e, fbo, 0, m, y0, y1, colour15);
    if (flags & 2) clear_surface_part(e, fbo, W - m, W, y0, y1, colour15);
}

// Reads rows of a surface at the output scale and returns the number of pixels written, 0 when
// there is nothing to read. It does not create a missing surface. The pitch is in bytes and must
// hold a full scaled row.
int glb_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok || !e.has_ctx || g_wide_w < 1 || !out || pitch <= 0 || !load_gl()) return 0;
    const int slot = wide_find_slot(key);
    if (slot < 0) return 0;
    const int s = *e.out_scale;
    const int y0 = std::max(y * s, 0);
    const int n = std::min(h * s, 512 * s - y0);
    if (n <= 0) return 0;
    const int w = g_wide_w * s;
    if (int64_t(pitch) < int64_t(w) * 4) return 0;
    readback_prologue(e, 6987, 6988);
    // With wide-fast drawing the centre is filled by copy, so it is brought in before the pixels
    // are read. The call does nothing when that mode is off.
    wide_blit_center(s_slots.fbo[slot], key);
    g.glFinish();
    read_rows(e, s_slots.fbo[slot], w, y0, n, out, pitch / 4);
    return w * n;
}

int glb_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key) {
    const WideEnv e = wide_env();
    if (!*e.raster_ok || !e.has_ctx || g_wide_w < 1 || !out || !load_gl()) return 0;
    const int slot = wide_find_slot(key);
    if (slot < 0) return 0;
    const int s = *e.out_scale;
    const int w = g_wide_w * s;
    int h = 512 * s;
    // Capacity counts pixels, and zero or less means no limit. The dump is cut to whole rows: at
    // width 856, a capacity of 100000 gives 116 rows. Less than one row returns 0 below.
    if (capacity > 0 && int64_t(capacity) < int64_t(w) * h) h = capacity / w;
    if (h < 1) return 0;
    // Pending flat draws too, or the dump would miss them.
    readback_prologue(e, 7038, 7039);
    wide_blit_center(s_slots.fbo[slot], key);
    g.glFinish();
    read_rows(e, s_slots.fbo[slot], w, 0, h, out, w);
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return w * h;
}

// ---- draw path -------------------------------------------------------------------

float wide_xoff() {
    // The shift from VRAM x to surface x. With offset 54 and base 320, column 320 lands at 320 +
    // 54 - 320 = 54, the first column of the centre.
    return float(g_wide_off + view_shift - g_wide_cur_base);
}

// Points the current program and the GL state at the wide surface. The program that owns the two
// locations must already be in use, because glUniform writes to the current one. Pair it with
// wide_target_end, which puts the uniforms and framebuffer back but not the viewport or scissor.
void wide_target_begin(float xoff, int loc_xoff, int loc_xhalf) {
    const WideEnv e = wide_env();
    if (!load_gl()) return;
    const int s = *e.out_scale;
    if (*e.ws_ablate != 3) e.bind_fb(GL_FRAMEBUFFER, GLuint(g_wide_cur));
    if (*e.hiw) {
        GLint prog = 0;
        g.glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
        if (prog) g.glUniform1f(g.glGetUniformLocation(GLuint(prog), "u_shift"), e.shift_hi);
    }
    g.glViewport(0, 0, g_wide_w * s, 512 * s);
    // The drawing area's last row is inclusive, hence the + 1: rows 0 to 239 become [0, 240). An
    // inverted area gives height 0 below, since a negative scissor size is a GL error.
    const int y0 = std::clamp(e.area_y1, 0, 512), y1 = std::clamp(e.area_y2 + 1, 0, 512);
    g.glEnable(GL_SCISSOR_TEST);
    g.glScissor(view_pad_left * s, y0 * s, std::max(g_wide_w - view_pad_left - view_pad_right, 0) * s,
                std::max(y1 - y0, 0) * s);
    g.glUniform1f(loc_xoff, xoff);
    g.glUniform1f(loc_xhalf, float(g_wide_w) * 0.5f);
}

void wide_target_end(int loc_xoff, int loc_xhalf) {
    const WideEnv e = wide_env();
    if (!load_gl()) return;
    if (*e.hiw) {
        GLint prog = 0;
        g.glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
        if (prog) g.glUniform1f(g.glGetUniformLocation(GLuint(prog), "u_shift"), e.shift_hr);
    }
    g.glUniform1f(loc_xoff, 0.0f);
    // 512 is half of the 1024 VRAM columns, as the wide surface used half of its own width.
    g.glUniform1f(loc_xhalf, 512.0f);
    if (*e.ws_ablate != 3) e.bind_fb(GL_FRAMEBUFFER, e.hr_fbo);
}

// Chooses the stretch that carries a 4:3 backdrop out to the surface's edges. Without a class,
// with stretching off or with no centre it stays at scale 1, which changes nothing. The centre is
// in VRAM columns, the middle of the 4:3 picture.
void wide_bd_scale(int cls, float* scale, float* centre) {
    *scale = 1.0f;
    *centre = 0.0f;
    const int cw = centre_w();
    if (!cls || !g_ws_bd_stretch_on || g_wide_w <= 0 || cw <= 0) return;
    // A configured percentage wins over the computed ratio, which is 428 / 320 = 1.3375 for a
    // surface 428 wide with a 320 centre.
    const float k =
        g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(cw);
    *scale = k;
    *centre = float(g_wide_cur_base) + float(cw) * 0.5f;
    // The sign is a signal, not a mirror: wide_stretch_x takes a negative scale as stretching only
    // what lies beyond the edges, with its magnitude as the factor.
    if (cls == 2) *scale = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : k);
}

void wide_set_gate(int cls) {
    s_bd_gate = cls;
}

void wide_set_bd_scale(int loc_xscale, int loc_xcenter) {
    if (!load_gl()) return;
    float k = 1.0f, c = 0.0f;
    wide_bd_scale(s_bd_gate, &k, &c);
    g.glUniform1f(loc_xscale, k);
    g.glUniform1f(loc_xcenter, c);
}

// With centre 160 and scale 1.3375, x = 0 goes to -54, which the offset of 54 puts on the
// surface's left edge.
float wide_stretch_x(float x, float scale, float centre, float xhalf) {
    if (scale < 0.0f) {
        // Edge mode. With xhalf 214 and s 1.3375, h is 160, so [0, 320] stays put; x = 330 goes to
        // 320 + 10 * 1.3375 = 333.375. Both branches meet at lo and hi, so no gap opens there.
        const float s = -scale, h = xhalf / s, lo = centre - h, hi = centre + h;
        if (x < lo) return lo - (lo - x) * s;
        if (x > hi) return hi + (x - hi) * s;
        return x;
    }
    return (x - centre) * scale + centre;
}

// Picks the backdrop class of a primitive, 0 for none. The flat backdrop switch wins, then the
// class from the widescreen layer, and the guess from position comes last.
int bd_prim_gate(const float* xs, int n) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on || n < 2) return 0;
    const bool rth = on_rth();
    // The render thread runs behind the thread that recorded the commands, so it must use the
    // values recorded with them and not the live ones.
    if (rth ? ws_env(0) : gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (g_ws_bd_phase_mode) {
        if (rth) return rth_exec_prim() ? (rth_exec_backdrop() & 3) : 0;
        return std::clamp(psx_ws_prim_in_backdrop(), 0, 2);
    }
    const int cw = centre_w();
    if (cw <= 0) return 0;
    if (rth ? (rth_exec_prim() && rth_exec_tagged()) : psx_ws_prim_is_tagged()) return 0;
    float lo = xs[0], hi = xs[0];
    // At most the first three vertices are looked at, even when n is larger.
    for (int i = 1; i < n && i < 3; ++i) {
        lo = std::min(lo, xs[i]);
        hi = std::max(hi, xs[i]);
    }
    const float t = float(g_ws_bd_phase_thresh);
    // With base 0, a 320 centre and no slack, a primitive spanning 0 to 320 is a backdrop and one
    // reaching 321 is not.
    return lo >= float(g_wide_cur_base) - t && hi <= float(g_wide_cur_base + cw) + t ? 1 : 0;
}

// Says whether the centre may be copied from VRAM instead of drawn. That needs the option on, no
// enlarged view, no local viewport and no demand for a full composite. Drawing, stencil and
// read-back code all ask here, so they agree on who fills the centre.
int wide_fast_test() {
    const WideEnv e = wide_env();
    if (*e.wide_fast != 1 || view_enabled) return 0;
    if (on_rth()) return ws_env(1) <= 0 && !ws_env(2);
    return gpu_ws_netplay_local_viewport_width() <= 0 && !gpu_ws_background_requires_full_composite();
}

// Cuts the columns of a draw to what the centre copy will not cover. It returns -1 when no split
// applies, otherwise the number of pieces, 0 to 2. The columns a to b and the scissor sx, sw are
// in unscaled surface pixels.
int wide_margin_pieces(int sx, int sw, float a, float b, int px[2], int pw[2]) {
    if (!wide_fast_test()) return -1;
    const int cw = centre_w();
    if (cw <= 0) return -1;
    // Only the columns the centre copy really writes (VRAM ends at 1024).
    const int key = g_wide_cur_base;
    // With offset 54 and a 320 centre, key 0 gives [54, 374). Key 800 gives [54, 278), as only 224
    // columns remain up to 1024; the rest of the centre must then be drawn.
    const int c0 = g_wide_off + std::max(0, -key), c1 = g_wide_off + std::min(cw, 1024 - key);
    if (c0 >= c1) return -1;
    // The span is rounded outwards with a few spare columns, then cut to the scissor. For a 40.5
    // and b 60.2 it is [38, 64), and with a centre starting at 54 the left piece is column 38, 16
    // wide.
    const int lo = std::max(sx, int(std::floor(a)) - 2), hi = std::min(sx + sw, int(std::ceil(b)) + 3);
    int n = 0;
    const auto piece = [&](int x0, int x1) {
        if (x0 < x1) px[n] = x0, pw[n] = x1 - x0, ++n;
    };
    piece(lo, std::min(hi, c0));
    piece(std::max(lo, c1), hi);
    return n;
}

// Tells whether a primitive lies wholly in the 4:3 centre while that is filled by copy. The right
// bound is exclusive: with base 0 and a 320 centre, xmax 319 qualifies and 320 does not.
int mirror_x_center_only(float xmin, float xmax) {
    if (!wide_fast_test()) return 0;
    const int cw = centre_w();
    if (cw <= 0 || xmin < float(g_wide_cur_base)) return 0;
    return xmax < float(g_wide_cur_base + cw) ? 1 : 0;
}

void wide_blit_center(uint32_t fbo, int key) {
    const int cw = centre_w();
    if (!fbo || g_wide_w < 1 || cw <= 0 || !wide_fast_test() || !load_gl()) return;
    const WideEnv e = wide_env();
    const int s = *e.out_scale;
    const int slot = wide_slot_of(fbo);
    // The copy brings colour and alpha but not stencil, so the centre is marked as touched and a
    // later rebuild takes bit 0 from the new alpha.
    if (slot >= 0) wst_add(slot, g_wide_off, 0, g_wide_w - g_wide_off, 512);
    // Columns [key, key + cw) of VRAM land at [g_wide_off, g_wide_off + cw).
    const int a = std::max(key, 0), b = std::min(key + cw, 1024);
    if (a >= b) return;
    // A key left of VRAM shifts the landing point: key -16 with offset 54 gives a = 0 and d0 = 70.
    const int d0 = g_wide_off + (a - key);
    g.glDisable(GL_SCISSOR_TEST);
    auto from_tile = [&](const Tile& t) {
        // Copies the overlap of the wanted columns with one tile; its pixels start at t.x0, so the
        // source is relative to that.
        const int ta = std::max(a, t.x0), tb = std::min(b, t.x1);
        if (ta >= tb) return;
        const int dx = g_wide_off + (ta - key);
        blit_colour(e, t.fbo, (ta - t.x0) * s, 0, (tb - t.x0) * s, 512 * s, fbo, dx * s, 0,
                    (dx + tb - ta) * s, 512 * s);
    };
    if (*e.hiw) {
        const Tile* t = *e.raster_ok ? e.hiw_ensure(a, b) : nullptr;
        if (t) {
            from_tile(*t);
        } else {
            const int r = *e.hr_scale;
            // No single tile serves the range, so the base surface is scaled up from its own scale
            // first and the tiles are laid over it. The other order would cover the sharper tile
            // pixels.
            blit_colour(e, e.hr_fbo, a * r, 0, b * r, 512 * r, fbo, d0 * s, 0, (d0 + b - a) * s, 512 * s);
            const WideEnv now = wide_env();  // the lookup may have made tiles
            for (int i = 0; i < now.ntiles; ++i) from_tile(now.tiles[i]);
        }
    } else {
        blit_colour(e, e.hr_fbo, a * s, 0, b * s, 512 * s, fbo, d0 * s, 0, (d0 + b - a) * s, 512 * s);
    }
    e.bind_fb(GL_FRAMEBUFFER, 0);
}

// ---- deferred wide drawing ---------------------------------------------------------

int wide_queue_enabled() {
    if (s_wide_queue < 0) {
        const char* v = std::getenv("PSX_GL_WIDE_QUEUE");
        s_wide_queue = (v && v[0] == '0') ? 0 : 1;
    }
    return s_wide_queue;
}

// Stores target, translation, stretch and scissor in the record, because the view, drawing area
// and target may have changed by the time it is replayed. The scissor stays unscaled;
// wide_queue_flush multiplies it.
void wide_cmd_target(WideCmd* c, int gate) {
    const WideEnv e = wide_env();
    c->fbo = uint32_t(g_wide_cur);
    c->gate = gate;
    c->xoff = wide_xoff();
    wide_bd_scale(gate, &c->xscale, &c->xcenter);
    const int y0 = std::clamp(e.area_y1, 0, 512), y1 = std::clamp(e.area_y2 + 1, 0, 512);
    c->sx = view_pad_left;
    c->sw = std::max(g_wide_w - view_pad_left - view_pad_right, 0);
    c->sy = y0;
    c->sh = std::max(y1 - y0, 0);
}

// Appends a record and a copy of its count * words floats. It returns 1 on success; on 0 the queue
// is as it was before, and the draw has not been taken over.
int wide_queue_push(const WideCmd& c, const float* v, int words) {
    WideCmd r = c;
    r.first = s_wq_v.size();
    try {
        s_wq_v.insert(s_wq_v.end(), v, v + size_t(c.count) * size_t(words));
        s_wq.push_back(r);
        return 1;
    } catch (...) {
        s_wq_v.resize(size_t(r.first));  // the words of a record that did not make it
        return 0;
    }
}

int wide_queue_size() {
    return int(s_wq.size());
}

void wide_queue_flush() {
    if (s_wq.empty()) return;
    const WideEnv e = wide_env();
    if (e.has_ctx && load_gl()) {
        // Replay uses the output scale of the moment, so the queue must be empty before that scale
        // changes.
        const int s = *e.out_scale;
        uint32_t bound = 0;
        for (const WideCmd& c : s_wq) {
            if (!c.fbo || c.count <= 0) continue;
            if (c.fbo != bound) {
                e.bind_fb(GL_FRAMEBUFFER, c.fbo);
                bound = c.fbo;
            }
            // A draw through an enlarged view moves the viewport: set per record.
            g.glViewport(0, 0, g_wide_w * s, 512 * s);
            g.glEnable(GL_SCISSOR_TEST);
            g.glScissor(c.sx * s, c.sy * s, c.sw * s, c.sh * s);
            wide_cmd_draw(c, s_wq_v.data() + c.first);
            // A record may have a second column range, as when a draw is split into two margins.
            // The same vertices are drawn again with the same rows and the other columns.
            if (c.sw2 > 0) {
                g.glViewport(0, 0, g_wide_w * s, 512 * s);
                g.glEnable(GL_SCISSOR_TEST);
                g.glScissor(c.sx2 * s, c.sy * s, c.sw2 * s, c.sh * s);
                wide_cmd_draw(c, s_wq_v.data() + c.first);
            }
        }
        e.bind_fb(GL_FRAMEBUFFER, 0);
    }
    // Cleared even when no context allowed a replay. Both vectors go together, since the offsets
    // count from the start of s_wq_v.
    s_wq.clear();
    s_wq_v.clear();
}

// ---- stencil-touched rectangles ----------------------------------------------------

void wst_add(int slot, int x0, int y0, int x1, int y1) {
    if (slot < 0 || slot > 3) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w);
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    int& ax0 = s_slots.wst_x0[slot];
    int& ay0 = s_slots.wst_y0[slot];
    int& ax1 = s_slots.wst_x1[slot];
    int& ay1 = s_slots.wst_y1[slot];
    // An empty rectangle is replaced, not joined; its zeros would otherwise pull the box to the
    // origin.
    if (ax0 >= ax1 || ay0 >= ay1) {
        ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
        return;
    }
    ax0 = std::min(ax0, x0);
    ay0 = std::min(ay0, y0);
    ax1 = std::max(ax1, x1);
    ay1 = std::max(ay1, y1);
}

// Rebuilds stencil bit 0 from alpha inside the touched rectangle and then empties it. With
// margins_only the centre columns can be put off: for [0, 428) and margins of 54, [0, 54) and
// [374, 428) are rebuilt and [54, 374) stays marked.
void wst_rebuild(int slot, int margins_only) {
    if (slot < 0 || slot > 3 || !s_slots.fbo[slot]) return;
    const int x0 = s_slots.wst_x0[slot], y0 = s_slots.wst_y0[slot];
    const int x1 = s_slots.wst_x1[slot], y1 = s_slots.wst_y1[slot];
    if (x0 >= x1 || y0 >= y1) return;
    const WideEnv e = wide_env();
    const int s = *e.out_scale, w = g_wide_w;
    const WideStencilPlan p = wst_plan(x0, x1, w, g_wide_off, margins_only);
    for (int i = 0; i < p.parts; ++i) {
        e.rebuild_tiled(s_slots.fbo[slot], w * s, 512 * s, p.part[i].x0 * s, y0 * s,
                        (p.part[i].x1 - p.part[i].x0) * s, (y1 - y0) * s);
        ++s_cnt.wst_rebuilds;
        // Counted in unscaled pixels, so the figure does not depend on the scale.
        s_cnt.wst_px += uint64_t(p.part[i].x1 - p.part[i].x0) * uint64_t(y1 - y0);
    }
    if (p.deferred) ++s_cnt.wst_deferred;
    if (p.keep_x0 < p.keep_x1) {
        // Only the columns shrink; the rows stay as they were and still apply to the part put off.
        s_slots.wst_x0[slot] = p.keep_x0;
        s_slots.wst_x1[slot] = p.keep_x1;
    } else {
        clear_rect_empty(slot);
    }
}

// Brings the current surface's stencil up to date before a draw that tests the mask bit. The cheap
// tests come first, so that the queue is flushed only when a rebuild follows.
void wide_stencil_ready() {
    const WideEnv e = wide_env();
    if (!g_wide_cur || !*e.mask_check || *e.out_scale <= 1) return;
    if (wide_stencil_full()) return;
    const int slot = wide_slot_of(uint32_t(g_wide_cur));
    if (slot < 0) return;
    if (s_slots.wst_x0[slot] >= s_slots.wst_x1[slot] || s_slots.wst_y0[slot] >= s_slots.wst_y1[slot]) return;
    if (wide_fast_test()) return;
    // The rebuild reads alpha from the surface, so queued draws have to land on it first.
    e.flush_queue();
    wst_rebuild(slot, 0);
}

// Rebuilds every live surface, whole or within its touched rectangle. With wide-fast drawing only
// the margins are done and the centre stays marked, unless the full-stencil switch widens the
// rectangle to the whole surface.
void wide_rebuild_mask_stencils(int whole) {
    const WideEnv e = wide_env();
    const int s = *e.out_scale;
    for (int i = 0; i < 4; ++i) {
        if (!s_slots.fbo[i]) continue;
        if (whole) {
            e.rebuild_whole(s_slots.fbo[i], g_wide_w * s, 512 * *e.hr_scale);
            clear_rect_empty(i);
            continue;
        }
        if (wide_fast_test()) {
            if (wide_stencil_full()) {
                wst_add(i, 0, 0, g_wide_w, 512);
                wst_rebuild(i, 0);
            } else {
                wst_rebuild(i, 1);
            }
        } else {
            if (wide_stencil_full()) wst_add(i, 0, 0, g_wide_w, 512);
            wst_rebuild(i, 0);
        }
    }
}

// ---- a scale step ------------------------------------------------------------------

int wide_spare_scale(int slot) {
    return slot >= 0 && slot < 4 && s_spare.fbo[slot] ? s_spare.as[slot] : 0;
}

void wide_spares_drop() {
    if (!load_gl()) return;
    for (int i = 0; i < 4; ++i) spare_drop(i);
}

// Moves each live surface from scale old_s to N: it takes the spare or allocates, rescales the
// carried columns and rows, then keeps or deletes the old objects. If no new surface can be had, a
// slot whose storage is large enough is rescaled in place and a smaller one is freed.
void wide_dyn_step(int old_s, int N, WideStepIo* io) {
    // Set before the early return, so the caller reads zeros when nothing is done.
    io->reallocs = 0;
    io->reused = 0;
    if (g_wide_w <= 0 || !load_gl()) return;
    if (!io->reuse) wide_spares_drop();
    const WideEnv e = wide_env();
    const int cw = centre_w();
    // Columns carried: the margins when the centre is copied again at the next present.
    int cols[2][2] = {{0, g_wide_w}, {0, 0}};
    int ncols = 1;
    if (*e.wide_fast == 1 && !view_enabled && g_wide_off > 0 && cw > 0) {
        cols[0][0] = 0;
        cols[0][1] = g_wide_off;
        cols[1][0] = g_wide_w - g_wide_off;
        cols[1][1] = g_wide_w;
        ncols = 2;
    }
    for (int i = 0; i < 4; ++i) {
        if (!s_slots.fbo[i]) continue;
        int y0 = 0, y1 = 512;
        // A non-empty band limits the rows carried over; otherwise all 512 go.
        if (s_slots.dyn_y0[i] < s_slots.dyn_y1[i]) {
            y0 = std::max(s_slots.dyn_y0[i], 0);
            y1 = std::min(s_slots.dyn_y1[i], 512);
        }
        GLuint nt = 0, nrb = 0, nf = 0;
        bool got = false;
        if (io->reuse && s_spare.fbo[i] && s_spare.as[i] == N) {
            // Its stencil is rebuilt from the touched rectangle below; its
            // depth is another scale's, so it starts from the far plane.
            nt = s_spare.tex[i], nrb = s_spare.rb[i], nf = s_spare.fbo[i];
            s_spare.tex[i] = s_spare.rb[i] = s_spare.fbo[i] = 0;
            s_spare.as[i] = 0;
            e.bind_fb(GL_FRAMEBUFFER, nf);
            g.glDisable(GL_SCISSOR_TEST);
            g.glClearDepth(1.0);
            g.glClear(GL_DEPTH_BUFFER_BIT);
            e.bind_fb(GL_FRAMEBUFFER, 0);
            got = true;
            ++io->reused;
        } else {
            got = wide_alloc_surface(N, &nt, &nrb, &nf) != 0;
            if (!got && s_spare.fbo[i]) {  // the spare's memory first
                spare_drop(i);
                got = wide_alloc_surface(N, &nt, &nrb, &nf) != 0;
            }
        }
        if (got) {
            for (int c = 0; c < ncols; ++c)
                if (y0 < y1 && cols[c][0] < cols[c][1])
                    io->rescale(s_slots.tex[i], cols[c][0] * old_s, y0 * old_s, old_s, nf, cols[c][0], y0,
                                cols[c][1] - cols[c][0], y1 - y0, N);
            // The current target is a framebuffer name, so it has to follow the slot to its new
            // surface.
            if (g_wide_cur == int(s_slots.fbo[i])) g_wide_cur = int(nf);
            // Within a factor of two, both ways: 4 to 2 and 2 to 4 qualify, 4 to 1 and 2 to 5 do
            // not.
            const bool near = N < old_s ? N * 2 >= old_s : old_s * 2 >= N;
            // The storage scale must match too; a surface rescaled in place earlier has larger
            // storage than old_s says and would be a wrong spare.
            if (io->reuse && near && s_slots.as[i] == old_s) {
                spare_drop(i);
                s_spare.tex[i] = s_slots.tex[i], s_spare.rb[i] = s_slots.rb[i],
                s_spare.fbo[i] = s_slots.fbo[i];
                s_spare.as[i] = old_s;
                // The spare owns these objects now. The names are zeroed so that the slot holds no
                // second claim to them before the new ones go in.
                s_slots.tex[i] = s_slots.rb[i] = s_slots.fbo[i] = 0;
            } else {
                delete_slot_objects(i);
            }
            s_slots.tex[i] = nt;
            s_slots.rb[i] = nrb;
            s_slots.fbo[i] = nf;
            s_slots.as[i] = N;
            ++io->reallocs;
        } else if (s_slots.as[i] < N) {
            // The old storage is too small for scale N and no other could be had. The key is given
            // up, and wide_fbo_for starts a fresh surface when it is next asked for.
            free_slot(i);
            continue;
        } else if (io->grow(g_wide_w * old_s, 64 * old_s)) {
            // In place through the scratch, 64 rows at a time, in the order
            // that never overwrites rows not yet read.
            const int bands = (y1 - y0 + 63) / 64;
            for (int k = 0; k < bands; ++k) {
                // Shrinking from 4 to 2, band 1 writes target rows 128 to 255, which held unscaled
                // rows 32 to 63, already read. Growing from 2 to 4 it writes rows 256 to 511,
                // which held unscaled rows 128 to 255, so the later bands must go first.
                const int j = N < old_s ? k : bands - 1 - k;
                const int b0 = y0 + 64 * j, b1 = std::min(b0 + 64, y1);
                g.glDisable(GL_SCISSOR_TEST);
                blit_colour(e, s_slots.fbo[i], 0, b0 * old_s, g_wide_w * old_s, b1 * old_s, io->scratch_fbo,
                            0, 0, g_wide_w * old_s, (b1 - b0) * old_s);
                e.bind_fb(GL_FRAMEBUFFER, 0);
                for (int c = 0; c < ncols; ++c)
                    if (cols[c][0] < cols[c][1])
                        io->rescale(io->scratch_tex, cols[c][0] * old_s, 0, old_s, s_slots.fbo[i], cols[c][0],
                                    b0, cols[c][1] - cols[c][0], b1 - b0, N);
            }
        }
        // Whatever way the pixels came over, the stencil no longer matches them, so the whole
        // surface is marked for a rebuild from alpha.
        wst_add(i, 0, 0, g_wide_w, 512);
    }
}

void wide_release() {
    if (load_gl())
        for (int i = 0; i < 4; ++i) {
            delete_slot_objects(i);
            spare_drop(i);
        }
    // Comes last because it zeroes the names that the deletions above need.
    wide_reset();
}

// Forgets all state without a GL call, so it also works when the context is gone. The objects are
// not deleted here; wide_release does that first. The cached environment switches and the counters
// are kept.
void wide_reset() {
    for (int i = 0; i < 4; ++i) {
        s_slots.fbo[i] = s_slots.tex[i] = s_slots.rb[i] = 0;
        s_slots.base[i] = -1;
        s_slots.as[i] = 0;
        s_slots.dyn_y0[i] = s_slots.dyn_y1[i] = 0;
        clear_rect_empty(i);
    }
    // Waiting records name framebuffers that are being forgotten, so they are dropped and not
    // replayed.
    s_wq.clear();
    s_wq_v.clear();
    s_spare = WideSpare{};
    g_wide_w = g_wide_off = g_wide_cur = g_wide_cur_base = 0;
    view_enabled = view_shift = view_pad_left = view_pad_right = 0;
    s_bd_gate = 0;
    s_wide_refused_logged = 0;
    g_loaded = false;  // the next context's entry points are looked up again
}

}  // namespace glr
