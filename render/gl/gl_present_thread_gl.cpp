// The present thread's OpenGL side: slot framebuffers on the rendering
// context, the present thread's own context, fences both ways, and the
// real-frame keep of frame generation.
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>

#include "platform/driver_wait.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"

// ---- the OpenGL side ---------------------------------------------------------
// The renderer draws a frame into the current slot's framebuffer (every bind
// of framebuffer 0 is redirected there), fences it and submits the slot; the
// present thread waits for that fence on its own context, copies the slot to
// the window, swaps and hands back a fence of its own, which the renderer
// waits for (on the GPU) before drawing into that slot again.

namespace {

// One list drives both the members of PtGl and the loader, so an entry point added here is
// declared and loaded together and the two cannot drift apart.
#define PTG_ENTRY_POINTS(X)                        \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
    X(PFNGLFENCESYNCPROC, glFenceSync)             \
    X(PFNGLWAITSYNCPROC, glWaitSync)               \
    X(PFNGLDELETESYNCPROC, glDeleteSync)           \
    X(PFNGLFLUSHPROC, glFlush)                     \
    X(PFNGLFINISHPROC, glFinish)                   \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)         \
    GLR_SURFACE_ENTRY_POINTS(X)                    \
    X(PFNGLVIEWPORTPROC, glViewport)               \
    X(PFNGLCLEARCOLORPROC, glClearColor)           \
    X(PFNGLCLEARPROC, glClear)                     \
    X(PFNGLDISABLEPROC, glDisable)

// Function pointers used by both threads. They are null until load_entry_points has run, and
// fg_keep_real_frame and fg_real_release test a member to find out whether it has.
struct PtGl {
#define PTG_DECLARE(type, name) type name = nullptr;
    PTG_ENTRY_POINTS(PTG_DECLARE)
#undef PTG_DECLARE
} g;

// Slots, on the rendering context.
GLuint s_pts_tex[4] = {}, s_pts_rb[4] = {}, s_pts_fbo[4] = {};
int s_pts_w[4] = {}, s_pts_h[4] = {};
// Raised each time a slot's texture is remade, and not reset by free_slot. The present thread
// compares it with s_ptp_gen, because GL may hand out a deleted texture's name again and the name
// alone would not show the change.
unsigned s_pts_gen[4] = {};
GLenum s_pt_format = GL_RGBA8;
// On the present thread's context: framebuffers are not shared between contexts.
GLuint s_ptp_fbo[4] = {};
unsigned s_ptp_gen[4] = {};
// No counter value reached by normal counting equals -1, so the first present after a context
// change sets the swap interval.
int s_ptp_interval_gen = -1;
// Shared.
SDL_Window* s_win = nullptr;
SDL_GLContext s_ctx = nullptr, s_pt_ctx = nullptr;
std::atomic<int> s_pt_on{0};
std::atomic<int> s_swap_interval{0}, s_pt_interval_gen{0};

bool load_entry_points() {
    bool ok = true;
// The load stands before "&& ok", so the remaining entry points are still tried after one has
// failed.
#define PTG_LOAD(type, name) ok = glr::load_entry(g.name, glr::gl_proc_direct, #name) && ok;
    PTG_ENTRY_POINTS(PTG_LOAD)
#undef PTG_LOAD
    return ok;
}

// Reports at least 1 x 1, even without a window, so slot storage is not requested with a zero size
// when a window is minimised.
void drawable_size(int* W, int* H) {
    *W = *H = 0;
    if (s_win) SDL_GL_GetDrawableSize(s_win, W, H);
    if (*W < 1) *W = 1;
    if (*H < 1) *H = 1;
}

// Framebuffer 0 becomes the current slot while the present thread is on; other names pass through
// unchanged. The lookup can create or resize the slot, so this needs the rendering context
// current.
void APIENTRY bind_redirect(GLenum target, GLuint fb) {
    if (fb == 0 && s_pt_on.load(std::memory_order_relaxed)) fb = glp::pt_target_fbo();
    g.glBindFramebuffer(target, fb);
}

// The real-frame keep of frame generation.
std::atomic<int> s_fg_capture_real{0}, s_fg_real_kept{0};
GLuint s_fg_real_tex = 0, s_fg_real_fbo = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;

void free_keep() {
    if (s_fg_real_fbo) g.glDeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_fg_real_tex) g.glDeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
}

// Needs the rendering context current. The size is zeroed with the names, so the next
// pt_target_fbo call on this slot builds it afresh.
void free_slot(int i) {
    if (s_pts_fbo[i]) g.glDeleteFramebuffers(1, &s_pts_fbo[i]);
    if (s_pts_rb[i]) g.glDeleteRenderbuffers(1, &s_pts_rb[i]);
    if (s_pts_tex[i]) g.glDeleteTextures(1, &s_pts_tex[i]);
    s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
}

int pt_cb_ctx(void*, int on) {
    if (on) {
        if (SDL_GL_MakeCurrent(s_win, s_pt_ctx) != 0) return 0;
        s_ptp_interval_gen = -1;  // the interval is applied again on this context
        return 1;
    }
    // These framebuffers belong to the present thread's context, so they must be deleted here,
    // before it is released; the rendering context could not do it.
    for (int i = 0; i < 4; ++i) {
        if (s_ptp_fbo[i]) g.glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    // Waits until the last commands of this context are complete before it is detached.
    g.glFinish();
    SDL_GL_MakeCurrent(s_win, nullptr);
    // SDL keeps the current context in thread-local records it frees only for
    // threads it made itself; this one is ours.
    SDL_TLSCleanup();
    return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t payload) {
    // The counter is read before the interval, the reverse of the order in which
    // pt_gl_set_swap_interval writes them. A new counter value therefore comes with its interval
    // or a later one, and a change that lands in between is picked up at the next present.
    const int ig = s_pt_interval_gen.load();
    if (ig != s_ptp_interval_gen) {
        s_ptp_interval_gen = ig;
        const int iv = s_swap_interval.load();
        // A negative interval asks for adaptive sync, which a driver may refuse; plain sync with
        // interval 1 is used then.
        if (SDL_GL_SetSwapInterval(iv) != 0 && iv < 0) SDL_GL_SetSwapInterval(1);
    }
    if (payload) {
        GLsync f = reinterpret_cast<GLsync>(static_cast<uintptr_t>(payload));
        // This makes the GPU wait and does not block the thread. The fence belongs to this
        // callback once submitted, and GL puts off the actual deletion while a wait still uses it.
        g.glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
        g.glDeleteSync(f);
    }
    const bool fresh = !s_ptp_fbo[slot];
    if (fresh) g.glGenFramebuffers(1, &s_ptp_fbo[slot]);
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    // A remade slot has a new texture, and this context's framebuffer would keep reading the old
    // one until it is attached again.
    if (fresh || s_ptp_gen[slot] != s_pts_gen[slot]) {
        g.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot],
                                 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test also clips blits and clears, so a leftover rectangle would cut the picture.
    g.glDisable(GL_SCISSOR_TEST);
    int W = 0, H = 0;
    drawable_size(&W, &H);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // Equal sizes allow an exact pixel copy. A 1280 x 720 slot in a 1920 x 1080 window takes the
    // other branch and is scaled by 1.5 with linear filtering.
    if (sw == W && sh == H) {
        g.glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        // The window grew or shrank after the frame was drawn: stretch it over black.
        g.glViewport(0, 0, W, H);
        g.glClearColor(0.f, 0.f, 0.f, 1.f);
        g.glClear(GL_COLOR_BUFFER_BIT);
        if (sw > 0 && sh > 0) g.glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit, so once it signals the slot's texture is no longer being read and can
    // be drawn into again. It becomes the slot's result, and gl_present_swap takes it when that
    // slot comes round.
    GLsync done = g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    SDL_GL_SwapWindow(s_win);
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(done));
}

// Reached for fences still stored when the thread stops, since gl_present_swap takes the others
// itself. The present context is still current then, because disposal comes before the final
// init(0).
void pt_cb_dispose(void*, uint64_t result) {
    if (result) g.glDeleteSync(reinterpret_cast<GLsync>(static_cast<uintptr_t>(result)));
}

}  // namespace

namespace glp {

int pt_gl_begin(SDL_Window* win, void* main_ctx, void* present_ctx, int slots, int swap_interval) {
    if (s_pt_on.load() || !win || !main_ctx || !present_ctx || !load_entry_points()) return 0;
    s_win = win;
    s_ctx = static_cast<SDL_GLContext>(main_ctx);
    s_pt_ctx = static_cast<SDL_GLContext>(present_ctx);
    // Names are only zeroed here, not deleted: pt_end has freed the slots of an earlier run, and
    // pt_cb_ctx the present thread's framebuffers.
    for (int i = 0; i < 4; ++i) {
        s_pts_tex[i] = s_pts_rb[i] = s_pts_fbo[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
        s_pts_gen[i] = 0;
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    int alpha = 8;
    if (SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha) != 0) alpha = 8;
    // The slots get an alpha channel only if the window has one; a failed query counts as 8 bits
    // and so gives GL_RGBA8.
    s_pt_format = alpha > 0 ? GL_RGBA8 : GL_RGB8;
    s_swap_interval.store(swap_interval);
    s_pt_interval_gen.fetch_add(1);
    PresentThreadConfig c{};
    c.slots = slots;
    c.init = pt_cb_ctx;
    c.present = pt_cb_present;
    c.dispose = pt_cb_dispose;
    if (!pt_start(&c)) {
        // The present context may have been made current there: the caller keeps its own.
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return 0;
    }
    // Switched on only after the start succeeded, so bind_redirect never looks for a slot during a
    // start that may fail.
    s_pt_on.store(1);
    return 1;
}

int pt_gl_on(void) {
    return s_pt_on.load();
}

void pt_gl_set_swap_interval(int interval) {
    s_swap_interval.store(interval);
    s_pt_interval_gen.fetch_add(1);
}

// Builds the current slot on first use and again whenever the drawable size differs. Only the
// current slot is touched, which the present thread does not use while it is being drawn. A
// rebuild leaves the new framebuffer bound to GL_FRAMEBUFFER; the texture and renderbuffer
// bindings are put back.
unsigned pt_target_fbo(void) {
    const int c = pt_current();
    if (c < 0) return 0;
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (s_pts_fbo[c] && s_pts_w[c] == W && s_pts_h[c] == H) return s_pts_fbo[c];
    GLint tex = 0, rb = 0;
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    g.glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    free_slot(c);
    g.glGenTextures(1, &s_pts_tex[c]);
    g.glBindTexture(GL_TEXTURE_2D, s_pts_tex[c]);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.glGenRenderbuffers(1, &s_pts_rb[c]);
    g.glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[c]);
    g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    g.glGenFramebuffers(1, &s_pts_fbo[c]);
    g.glBindFramebuffer(GL_FRAMEBUFFER, s_pts_fbo[c]);
    g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[c], 0);
    g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[c]);
    if (g.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("karvo: present thread: slot FBO incomplete\n");
        std::fflush(stdout);
    }
    g.glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    g.glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    s_pts_w[c] = W;
    s_pts_h[c] = H;
    // Raised after the new texture is complete; the present thread sees it once the slot is
    // submitted, as the queue lock orders the two.
    ++s_pts_gen[c];
    return s_pts_fbo[c];
}

void gl_present_swap(void) {
    if (!s_pt_on.load()) {
        const glr::PresentEnv e = glr::present_env();
        if (e.win) {
            platform::DriverWait wait;
            SDL_GL_SwapWindow(e.win);
        }
        return;
    }
    // Makes sure the slot exists at the current size even if nothing bound framebuffer 0 during
    // this frame, since the present thread will read its texture.
    pt_target_fbo();
    GLsync f = g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to reach the GPU before another context waits for it; left in this context's
    // command buffer, it might never signal.
    g.glFlush();
    uint64_t res = 0;
    // From here the fence belongs to the present thread. The call may block until a slot is free,
    // and res receives the fence of the new slot's last present, or 0 if it has not been presented
    // yet.
    pt_submit(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f)), &res, nullptr);
    if (res) {
        GLsync r = reinterpret_cast<GLsync>(static_cast<uintptr_t>(res));
        g.glWaitSync(r, 0, GL_TIMEOUT_IGNORED);
        g.glDeleteSync(r);
    }
    // A slot left bound goes over to the new current slot.
    GLint draw = 0, read = 0;
    g.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    g.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    auto is_slot = [](GLint fb) {
        for (int i = 0; i < 4; ++i)
            if (fb != 0 && GLuint(fb) == s_pts_fbo[i]) return true;
        return false;
    };
    // Draw and read are checked apart, so a binding to some other framebuffer survives the
    // hand-over. Redirecting 0 now yields the new current slot, because pt_submit has already
    // moved on.
    const bool d = is_slot(draw), r = is_slot(read);
    if (d && r)
        bind_redirect(GL_FRAMEBUFFER, 0);
    else if (d)
        bind_redirect(GL_DRAW_FRAMEBUFFER, 0);
    else if (r)
        bind_redirect(GL_READ_FRAMEBUFFER, 0);
}

void pt_end(void) {
    if (!s_pt_on.load()) return;
    g.glFlush();
    // Must come first: it joins the present thread, which releases its context on the way out.
    // Only then can that context be deleted below and the slot textures freed with no reader left.
    pt_stop();
    s_pt_on.store(0);
    SDL_GL_MakeCurrent(s_win, s_ctx);
    for (int i = 0; i < 4; ++i) free_slot(i);
    SDL_GL_DeleteContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Frame generation keeps a finished real frame instead of showing it; it
// shows the kept frame later.
bool fg_keep_real_frame() {
    if (!s_fg_capture_real.load()) return false;
    const glr::PresentEnv e = glr::present_env();
    int W = 0, H = 0;
    if (e.win) SDL_GL_GetDrawableSize(e.win, &W, &H);
    // Frame generation can run without the present thread, so the entry points may have to be
    // loaded here. Returning false tells the caller that no frame was kept.
    if (W <= 0 || H <= 0 || (!g.glBindFramebuffer && !load_entry_points())) return false;
    if (!s_fg_real_fbo || s_fg_real_w != W || s_fg_real_h != H) {
        free_keep();
        GLint tex = 0;
        g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
        g.glGenTextures(1, &s_fg_real_tex);
        g.glBindTexture(GL_TEXTURE_2D, s_fg_real_tex);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g.glBindTexture(GL_TEXTURE_2D, GLuint(tex));
        g.glGenFramebuffers(1, &s_fg_real_fbo);
        g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
        g.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fg_real_tex, 0);
        const bool complete = g.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (!complete) {  // the frame is shown instead
            free_keep();
            return false;
        }
        s_fg_real_w = W;
        s_fg_real_h = H;
    }
    // The source is the current slot when the present thread is on, otherwise the window's own
    // framebuffer.
    bind_redirect(GL_READ_FRAMEBUFFER, 0);
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    g.glDisable(GL_SCISSOR_TEST);
    g.glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both bindings return to the frame target, so later drawing does not land in the kept image.
    bind_redirect(GL_FRAMEBUFFER, 0);
    s_fg_real_kept.store(1);
    return true;
}

void fg_set_capture_real(int on) {
    s_fg_capture_real.store(on != 0);
}

// The outputs are filled even when no frame is waiting, with zeros if there is no image; the
// return value alone says whether a kept frame is still to be shown.
int fg_real_frame(unsigned* fbo, int* w, int* h) {
    if (fbo) *fbo = s_fg_real_fbo;
    if (w) *w = s_fg_real_w;
    if (h) *h = s_fg_real_h;
    return s_fg_real_kept.load();
}

void fg_real_shown() {
    s_fg_real_kept.store(0);
}

void fg_real_release() {
    // A null pointer means the entry points were never loaded, so no image can exist and there is
    // nothing to delete.
    if (g.glDeleteFramebuffers) free_keep();
    s_fg_real_kept.store(0);
}

void pt_slot_info(int slot, int* w, int* h, unsigned* gen) {
    const bool in = slot >= 0 && slot < 4;
    if (w) *w = in ? s_pts_w[slot] : 0;
    if (h) *h = in ? s_pts_h[slot] : 0;
    // The count is 1 after a slot is first made and 2 after its first resize; a slot number
    // outside 0..3 reports zeros.
    if (gen) *gen = in ? s_pts_gen[slot] : 0;
}

}  // namespace glp
