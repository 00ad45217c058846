// Dynamic resolution on the GL surfaces: switches the internal scale of the
// high-resolution surface while the game runs. A step drains pending
// drawing, keeps the picture as a 1x copy plus full-resolution copies of the
// displayed and drawn rectangles, reallocates the surface at the new scale
// (or keeps a larger one when that fails), re-seeds it from the 1x copy and
// puts the rectangles back rescaled. Also the host's interface to it: the
// switch, the ceiling, requests, immediate steps, statistics and the ledger.
//
// Design notes:
// - Everything here runs on the thread that owns the context, except the
//   statistics and ledger readers: the statistics sit under a byte spin
//   lock, the ledger words are relaxed atomics read without one.
// - The native-wide surfaces are stepped by gl_native_wide.cpp with this
//   file's rescale program.
// - Cost of a step: a fresh surface is mostly first-touched memory, so the
//   surface a step leaves is kept as the spare when the two scales are within
//   a factor of two, and a step to the spare's scale takes it. At most one
//   spare lives; an allocation that fails drops it and tries again. While
//   the old surface lives beside the new one the carried rectangles come
//   back straight from it (a nearest blit for whole multiples).
#include "render/gl/gl_dynres.h"

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/gpu_display_info.h"
#include "platform/clock.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"

namespace {

#define DYN_GL_LIST(X)                                           \
    X(PFNGLVIEWPORTPROC, glViewport)                             \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLSCISSORPROC, glScissor)                               \
    X(PFNGLCOLORMASKPROC, glColorMask)                           \
    X(PFNGLCLEARCOLORPROC, glClearColor)                         \
    X(PFNGLCLEARPROC, glClear)                                   \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)                     \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                         \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                       \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                       \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)               \
    X(PFNGLGETERRORPROC, glGetError)                             \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)             \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)       \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)             \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
    X(PFNGLFINISHPROC, glFinish)

struct DynGl {
#define DYN_DECLARE(type, name) type name = nullptr;
    DYN_GL_LIST(DYN_DECLARE)
#undef DYN_DECLARE
};
DynGl g;
bool g_loaded = false;

bool load_gl() {
    if (g_loaded) return true;
    bool ok = true;
#define DYN_LOAD(type, name) ok = glr::load_entry(g.name, glr::gl_proc, #name) && ok;
    DYN_GL_LIST(DYN_LOAD)
#undef DYN_LOAD
    g_loaded = ok;
    return ok;
}

void drain_errors() {
    for (int i = 0; i < 64 && g.glGetError() != GL_NO_ERROR; ++i) {
    }
}

const char* kFullVs = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// The lower-left texel of each s x s block.
const char* kDownFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";
// Pixel replication of the 1x copy.
// The integer quotients are taken in floats, floor((a + 0.5) / n), which is
// exact for these sizes and far cheaper than integer division on a CPU driver.
const char* kSeedFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / float(u_s))), 0); }
)";
// Nearest rescale of a rectangle from scale u_old to u_new.
const char* kRescaleFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_old, u_new;
uniform ivec2 u_off, u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    float n = float(u_new);
    ivec2 b = ivec2(floor((vec2(d) + 0.5) / n));
    ivec2 r = d - b * u_new;
    ivec2 t = ivec2(floor((vec2(r * u_old) + 0.5) / n));
    frag = texelFetch(u_src, u_src_off + b * u_old + t, 0);
}
)";
// The step as first built divides in integers (the bench's comparison).
const char* kSeedIntFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";
const char* kRescaleIntFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_old, u_new;
uniform ivec2 u_off, u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
int s_tl_uHr = -1, s_tl_uS = -1, s_seed_uSrc = -1, s_seed_uS = -1;
int s_rs_uSrc = -1, s_rs_uOld = -1, s_rs_uNew = -1, s_rs_uOff = -1, s_rs_uSrcOff = -1;
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
int s_dyn_on = 0;
int s_dyn_pending = 0;
int s_dyn_timing = -1;
int32_t s_dyn_rth_disp[5] = {};  // disabled, x, y, width, visible height
int s_dyn_rth_disp_valid = 0;
// The surface a step left, kept for the way back (a step to its scale takes
// it instead of allocating and first touching a new one).
GLuint s_spare_tex = 0, s_spare_rb = 0, s_spare_fbo = 0;
int s_spare_scale = 0;
int s_step_reuse = 1;  // 0: every step allocates and copies by blits (the bench's comparison)

void spare_drop() {
    if (s_spare_fbo) g.glDeleteFramebuffers(1, &s_spare_fbo);
    if (s_spare_tex) g.glDeleteTextures(1, &s_spare_tex);
    if (s_spare_rb) g.glDeleteRenderbuffers(1, &s_spare_rb);
    s_spare_tex = s_spare_rb = s_spare_fbo = 0;
    s_spare_scale = 0;
}

GlDynresStats s_dyn_stats = {};
std::atomic<uint8_t> s_dyn_stats_lock{0};
std::atomic<uint64_t> s_dyn_ledger[6];

void stats_lock() {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire) == 1) {
    }
}
void stats_unlock() {
    s_dyn_stats_lock.store(0, std::memory_order_release);
}

void ledger_add(int i, uint64_t v) {
    if (s_dyn_on) s_dyn_ledger[i].fetch_add(v, std::memory_order_relaxed);
}

uint64_t counter() {
    return SDL_GetPerformanceCounter();
}
double ms_between(uint64_t a, uint64_t b) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? double(b - a) * 1000.0 / double(f) : 0.0;
}

void make_staging(GLuint* tex) {
    g.glGenTextures(1, tex);
    g.glBindTexture(GL_TEXTURE_2D, *tex);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.glBindTexture(GL_TEXTURE_2D, 0);
}

void pass_begin(const glr::DynEnv& e, GLuint prog, GLuint fbo, int x, int y, int w, int h, GLuint tex) {
    e.bind_fb(GL_FRAMEBUFFER, fbo);
    g.glViewport(x, y, w, h);
    g.glDisable(GL_SCISSOR_TEST);
    g.glDisable(GL_BLEND);
    g.glDisable(GL_STENCIL_TEST);
    g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.glUseProgram(prog);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, tex);
    g.glBindVertexArray(e.empty_vao);
}

void pass_end(const glr::DynEnv& e) {
    g.glBindVertexArray(0);
    g.glUseProgram(0);
    e.bind_fb(GL_FRAMEBUFFER, 0);
}

void rescale_rect(const glr::DynEnv& e, GLuint src, int sx, int sy, int old_s, GLuint fbo, int x, int y, int w,
                  int h, int new_s) {
    pass_begin(e, s_dyn_rs_prog, fbo, x * new_s, y * new_s, w * new_s, h * new_s, src);
    g.glUniform1i(s_rs_uSrc, 0);
    g.glUniform1i(s_rs_uOld, old_s);
    g.glUniform1i(s_rs_uNew, new_s);
    g.glUniform2i(s_rs_uOff, x * new_s, y * new_s);
    g.glUniform2i(s_rs_uSrcOff, sx, sy);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
    pass_end(e);
}

struct Box {
    int x, y, w, h;
};
Box clip_vram(int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + std::max(w, 0), 1024), y1 = std::min(y + std::max(h, 0), 512);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// The rectangles that keep full detail: the display area and a drawing area
// outside it, or the drawing area alone while nothing is displayed.
int carry_rects(const glr::DynEnv& e, int old_s, Box out[2]) {
    GpuDisplayInfo d{};
    if (rt_on_render_thread()) {
        // The GPU core has moved on by now (and is not ours to read): the
        // display is the one the step was recorded with, or none.
        d.disabled = 1;
        if (s_dyn_rth_disp_valid) {
            d.disabled = s_dyn_rth_disp[0] ? 1 : 0;
            d.display_x = uint32_t(std::max(s_dyn_rth_disp[1], 0));
            d.display_y = uint32_t(std::max(s_dyn_rth_disp[2], 0));
            d.width = uint32_t(std::max(s_dyn_rth_disp[3], 0));
            d.height = uint32_t(std::max(s_dyn_rth_disp[4], 0));
        }
    } else {
        gpu_get_display_info(&d);
    }
    const int aw = e.area_x2 - e.area_x1 + 1, ah = e.area_y2 - e.area_y1 + 1;
    const bool area_ok = aw > 0 && ah > 0;
    Box cand[2];
    int nc = 0;
    if (d.disabled || d.width == 0 || d.height == 0) {
        if (area_ok) cand[nc++] = {e.area_x1, e.area_y1, aw, ah};
    } else {
        const Box disp = {int(d.display_x), int(d.display_y), int(d.width), int(d.height)};
        cand[nc++] = disp;
        const bool inside = e.area_x1 >= disp.x && e.area_y1 >= disp.y && e.area_x1 + aw <= disp.x + disp.w &&
                            e.area_y1 + ah <= disp.y + disp.h;
        if (area_ok && !inside) cand[nc++] = {e.area_x1, e.area_y1, aw, ah};
    }
    const int lim = *e.gl_max_dim;
    int n = 0;
    for (int i = 0; i < nc; ++i) {
        const Box b = clip_vram(cand[i].x, cand[i].y, cand[i].w, cand[i].h);
        if (b.w <= 0 || b.h <= 0) continue;
        if (n == 0) {
            if (lim > 0 && std::max(b.w * old_s, b.h * old_s) > lim) continue;
        } else {
            if (lim > 0 && ((out[0].w + b.w) * old_s > lim || std::max(out[0].h, b.h) * old_s > lim)) continue;
        }
        out[n++] = b;
    }
    return n;
}

int timing_on() {
    if (s_dyn_timing < 0) {
        const char* v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_dyn_timing;
}

uint64_t phase_end() {
    if (timing_on()) g.glFinish();
    return counter();
}

GLuint build(const glr::DynEnv& e, const char* fs) {
    return e.build_program(kFullVs, fs);
}

}  // namespace

namespace glr {

int hr_alloc_surface(int scale, uint32_t* tex, uint32_t* rb, uint32_t* fbo) {
    *tex = *rb = *fbo = 0;
    if (!load_gl() || scale < 1) return 0;
    const DynEnv e = dyn_env();
    const int w = 1024 * scale, h = 512 * scale;
    drain_errors();
    GLuint t = 0, r = 0, f = 0;
    g.glGenTextures(1, &t);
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
    bool ok = g.glGetError() == GL_NO_ERROR;
    if (ok) ok = e.make_fbo(&f, t, r) != 0;
    if (ok) {
        e.bind_fb(GL_FRAMEBUFFER, f);
        g.glDisable(GL_SCISSOR_TEST);
        g.glStencilMask(255);
        g.glClearStencil(0);
        g.glClearDepth(1.0);
        g.glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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

int dyn_resources() {
    if (!load_gl()) return 0;
    const DynEnv e = dyn_env();
    auto uniform = [](GLuint p, const char* n) { return g.glGetUniformLocation(p, n); };
    if (!s_dyn_tl_prog) {
        s_dyn_tl_prog = build(e, kDownFs);
        if (!s_dyn_tl_prog) return 0;
        s_tl_uHr = uniform(s_dyn_tl_prog, "u_hr");
        s_tl_uS = uniform(s_dyn_tl_prog, "u_s");
    }
    if (!s_dyn_seed_prog) {
        s_dyn_seed_prog = build(e, s_step_reuse ? kSeedFs : kSeedIntFs);
        if (!s_dyn_seed_prog) return 0;
        s_seed_uSrc = uniform(s_dyn_seed_prog, "u_src");
        s_seed_uS = uniform(s_dyn_seed_prog, "u_s");
    }
    if (!s_dyn_rs_prog) {
        s_dyn_rs_prog = build(e, s_step_reuse ? kRescaleFs : kRescaleIntFs);
        if (!s_dyn_rs_prog) return 0;
        s_rs_uSrc = uniform(s_dyn_rs_prog, "u_src");
        s_rs_uOld = uniform(s_dyn_rs_prog, "u_old");
        s_rs_uNew = uniform(s_dyn_rs_prog, "u_new");
        s_rs_uOff = uniform(s_dyn_rs_prog, "u_off");
        s_rs_uSrcOff = uniform(s_dyn_rs_prog, "u_src_off");
    }
    if (!s_dyn_tl_fbo) {
        make_staging(&s_dyn_tl_tex);
        GLuint f = 0;
        if (!e.make_fbo(&f, s_dyn_tl_tex, 0)) {
            if (f) g.glDeleteFramebuffers(1, &f);
            g.glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_tex = 0;
            e.bind_fb(GL_FRAMEBUFFER, 0);
            return 0;
        }
        s_dyn_tl_fbo = f;
        e.bind_fb(GL_FRAMEBUFFER, s_dyn_tl_fbo);
        g.glDisable(GL_SCISSOR_TEST);
        g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g.glClearColor(0, 0, 0, 0);
        g.glClear(GL_COLOR_BUFFER_BIT);
        e.bind_fb(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

void dyn_rth_display_set(const int32_t* disp) {
    if (disp) std::memcpy(s_dyn_rth_disp, disp, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = disp ? 1 : 0;
}

int dyn_apply(int req) {
    DynEnv e = dyn_env();
    const int old_s = *e.hr_scale;
    // 1. Refusals without a message.
    if (*e.alloc_scale == 0 || !*e.raster_ok || !e.has_ctx || *e.hiw || !load_gl()) {
        stats_lock();
        ++s_dyn_stats.refused;
        stats_unlock();
        return 0;
    }
    // 2. The target.
    const int N = std::min(*e.alloc_scale, std::max(req, 1));
    if (N == old_s) return 1;
    // 3. A render pass defers the change.
    if (*e.pass_active) {
        stats_lock();
        ++s_dyn_stats.deferred;
        stats_unlock();
        s_dyn_pending = N;
        return 0;
    }
    timing_on();
    const uint64_t t0 = counter();
    // 5. Drain.
    e.flush_flat(10322);
    e.flush_tex(10323);
    e.flush_uploads();
    e.flush_queue();
    if (e.pack_dirty->valid && !*e.fg_drawing) e.pack_flush();
    glr::raw_apart_mark(0, 0, 1023, 511);  // the rescaled surface is no exact pack source
    const uint64_t t1 = phase_end();
    // 6. The 1x copy.
    pass_begin(e, s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, *e.hr_tex);
    g.glUniform1i(s_tl_uHr, 0);
    g.glUniform1i(s_tl_uS, old_s);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
    pass_end(e);
    // 7-8. The rectangles that keep full detail, and the new surface. The
    // surface goes first: while the old one lives on beside it, the
    // rectangles come back straight from it; only a surface kept in place
    // (or the step as first built) copies them aside before the re-seed.
    Box rects[2];
    int nr = carry_rects(e, old_s, rects);
    GLuint nt = 0, nrb = 0, nf = 0;
    bool got = false;
    if (s_step_reuse && s_spare_fbo && s_spare_scale == N) {
        // Its stencil is rebuilt below and its depth cleared before the next depth test.
        nt = s_spare_tex, nrb = s_spare_rb, nf = s_spare_fbo;
        s_spare_tex = s_spare_rb = s_spare_fbo = 0;
        s_spare_scale = 0;
        got = true;
    } else {
        got = hr_alloc_surface(N, &nt, &nrb, &nf) != 0;
        if (!got && s_spare_fbo) {  // the spare's memory first
            spare_drop();
            got = hr_alloc_surface(N, &nt, &nrb, &nf) != 0;
        }
    }
    if (!got && *e.hr_alloc < N) {
        stats_lock();
        ++s_dyn_stats.refused;
        stats_unlock();
        std::printf("karvo: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s, N);
        std::fflush(stdout);
        return 0;
    }
    const bool aside = !got || !s_step_reuse;
    if (aside && nr > 0) {
        int sum_w = 0, max_h = 0;
        for (int i = 0; i < nr; ++i) {
            sum_w += rects[i].w;
            max_h = std::max(max_h, rects[i].h);
        }
        if (!e.stage_tex_grow(e.scratch_tex, e.scratch_fbo, e.scratch_w, e.scratch_h, sum_w * old_s, max_h * old_s,
                              "copy/stencil scratch", e.scratch_logged))
            nr = 0;
    }
    int at = 0;
    for (int i = 0; aside && i < nr; ++i) {
        const Box& b = rects[i];
        if (s_step_reuse) {
            // A one-to-one draw: the driver shades it on all its threads.
            rescale_rect(e, *e.hr_tex, b.x * old_s, b.y * old_s, 1, *e.scratch_fbo, at, 0, b.w * old_s, b.h * old_s,
                         1);
        } else {
            e.bind_fb(GL_READ_FRAMEBUFFER, *e.hr_fbo);
            e.bind_fb(GL_DRAW_FRAMEBUFFER, *e.scratch_fbo);
            g.glDisable(GL_SCISSOR_TEST);
            g.glBlitFramebuffer(b.x * old_s, b.y * old_s, (b.x + b.w) * old_s, (b.y + b.h) * old_s, at, 0,
                                at + b.w * old_s, b.h * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        at += b.w * old_s;
    }
    e.bind_fb(GL_FRAMEBUFFER, 0);
    const uint64_t t2 = phase_end();
    GLuint old_tex = *e.hr_tex, old_rb = *e.hr_rb, old_fbo = *e.hr_fbo;
    const int old_alloc = *e.hr_alloc;
    if (got) {
        *e.hr_tex = nt;
        *e.hr_rb = nrb;
        *e.hr_fbo = nf;
        *e.hr_alloc = N;
        stats_lock();
        ++s_dyn_stats.hr_reallocs;
        stats_unlock();
    }
    // 9-10. Re-seed from the 1x copy, then the rectangles back at the new
    // scale. While the surface stays bound the rectangles of whole-multiple
    // steps are drawn in the same pass: for k = N / old, pixel q takes texel
    // q / k of the old surface (the seed's program); for k = old / N, texel
    // q * k (the 1x copy's program).
    const bool same_pass = !aside && (N % old_s == 0 || old_s % N == 0);
    pass_begin(e, s_dyn_seed_prog, *e.hr_fbo, 0, 0, 1024 * N, 512 * N, s_dyn_tl_tex);
    g.glUniform1i(s_seed_uSrc, 0);
    g.glUniform1i(s_seed_uS, N);
    if (nr > 0 && s_step_reuse) {
        // The first rectangle is drawn over below: the seed goes around it
        // (a CPU driver pays dearly for drawing the same pixels twice).
        const int W = 1024 * N, H = 512 * N;
        const int x0 = rects[0].x * N, y0 = rects[0].y * N;
        const int x1 = x0 + rects[0].w * N, y1 = y0 + rects[0].h * N;
        const int band[4][4] = {{0, 0, W, y0}, {0, y1, W, H - y1}, {0, y0, x0, y1 - y0}, {x1, y0, W - x1, y1 - y0}};
        g.glEnable(GL_SCISSOR_TEST);
        for (const auto& r : band) {
            if (r[2] <= 0 || r[3] <= 0) continue;
            g.glScissor(r[0], r[1], r[2], r[3]);
            g.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        g.glDisable(GL_SCISSOR_TEST);
    } else {
        g.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    if (same_pass) {
        g.glBindTexture(GL_TEXTURE_2D, old_tex);
        if (N < old_s) {
            g.glUseProgram(s_dyn_tl_prog);
            g.glUniform1i(s_tl_uHr, 0);
            g.glUniform1i(s_tl_uS, old_s / N);
        } else {
            g.glUniform1i(s_seed_uS, N / old_s);
        }
        for (int i = 0; i < nr; ++i) {
            g.glViewport(rects[i].x * N, rects[i].y * N, rects[i].w * N, rects[i].h * N);
            g.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    pass_end(e);
    const uint64_t t3 = phase_end();
    at = 0;
    for (int i = 0; i < nr && !same_pass; ++i) {
        const Box& b = rects[i];
        if (aside)
            rescale_rect(e, *e.scratch_tex, at, 0, old_s, *e.hr_fbo, b.x, b.y, b.w, b.h, N);
        else
            rescale_rect(e, old_tex, b.x * old_s, b.y * old_s, old_s, *e.hr_fbo, b.x, b.y, b.w, b.h, N);
        at += b.w * old_s;
    }
    // The old surface goes, or waits as the spare when a step within a
    // factor of two may come back to it.
    if (got) {
        const bool near = N < old_s ? N * 2 >= old_s : old_s * 2 >= N;
        if (s_step_reuse && near && old_alloc == old_s && s_dyn_on) {
            spare_drop();
            s_spare_tex = old_tex, s_spare_rb = old_rb, s_spare_fbo = old_fbo;
            s_spare_scale = old_s;
        } else {
            g.glDeleteFramebuffers(1, &old_fbo);
            g.glDeleteTextures(1, &old_tex);
            g.glDeleteRenderbuffers(1, &old_rb);
        }
    }
    if (!s_dyn_on) spare_drop();  // switched off: no way back to keep a surface for
    const uint64_t t4 = phase_end();
    // 11. Native-wide surfaces: rescaled, dropped or banded in place.
    {
        glr::WideStepIo io{};
        io.rescale = [](uint32_t src, int sx, int sy, int o, uint32_t fbo, int x, int y, int w, int h, int n) {
            rescale_rect(dyn_env(), src, sx, sy, o, fbo, x, y, w, h, n);
        };
        io.grow = [](int w, int h) {
            const DynEnv d = dyn_env();
            return d.stage_tex_grow(d.scratch_tex, d.scratch_fbo, d.scratch_w, d.scratch_h, w, h,
                                    "copy/stencil scratch", d.scratch_logged);
        };
        io.scratch_tex = *e.scratch_tex;
        io.scratch_fbo = *e.scratch_fbo;
        io.reuse = s_step_reuse && s_dyn_on ? 1 : 0;
        glr::wide_dyn_step(old_s, N, &io);
        if (io.reallocs) {
            stats_lock();
            s_dyn_stats.wide_reallocs += io.reallocs;
            stats_unlock();
        }
    }
    // 12. Trim the scratch to what the new scale needs.
    const int want_w = N < 3 ? 1024 * N : 2048, want_h = N < 3 ? 512 * N : std::min(512 * N, 2048);
    if (*e.scratch_w > want_w || *e.scratch_h > want_h) {
        g.glBindTexture(GL_TEXTURE_2D, *e.scratch_tex);
        g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, want_w, want_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g.glBindTexture(GL_TEXTURE_2D, 0);
        *e.scratch_w = want_w;
        *e.scratch_h = want_h;
    }
    const uint64_t t5 = phase_end();
    // 13. Scale state.
    *e.out_scale = *e.hr_scale = N;
    e.set_scale_uniforms(N);
    // 14. Stencils over all of VRAM.
    *e.stencil_valid = 0;
    glr::Rect& st = *e.stencil_stale;
    if (st.valid) {
        st.x0 = std::min(st.x0, 0);
        st.y0 = std::min(st.y0, 0);
        st.x1 = std::max(st.x1, 1023);
        st.y1 = std::max(st.y1, 511);
    } else {
        st = {0, 0, 1023, 511, 1};
    }
    if (*e.mask_check && *e.raster_ok) e.rebuild_mask_stencils();
    // 15. What was made at the old scale (depths included: a kept larger
    // surface still holds the old scale's).
    for (int i = 0; i < 32; ++i) e.present_dirty[i] = ~0ull;
    depth_note_present();
    // 16. Statistics.
    const uint64_t end = counter();
    stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.last_from = old_s;
    s_dyn_stats.last_to = N;
    s_dyn_stats.last_ms = ms_between(t0, end);
    s_dyn_stats.last_prep_ms = ms_between(t0, t1);
    s_dyn_stats.last_seed_ms = ms_between(t1, t3);
    s_dyn_stats.last_rects_ms = ms_between(t3, t4);
    s_dyn_stats.last_wide_ms = ms_between(t4, t5);
    s_dyn_stats.rects = nr;
    const GlDynresStats snap = s_dyn_stats;
    stats_unlock();
    if (s_dyn_timing == 1) {
        std::printf(
            "karvo: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
            "%.2f, wide %.2f)\n",
            old_s, N, snap.last_ms, ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3), ms_between(t3, t4),
            ms_between(t4, t5));
        std::fflush(stdout);
    }
    return 1;
}

void dyn_set_step_reuse(int on) {
    s_step_reuse = on ? 1 : 0;
    if (!g_loaded) return;
    spare_drop();
    // The programs of the chosen step, built again while a context exists.
    if (s_dyn_seed_prog) g.glDeleteProgram(s_dyn_seed_prog);
    if (s_dyn_rs_prog) g.glDeleteProgram(s_dyn_rs_prog);
    s_dyn_seed_prog = s_dyn_rs_prog = 0;
    dyn_resources();
}

void dyn_release() {
    if (g_loaded) {
        spare_drop();
        if (s_dyn_tl_fbo) g.glDeleteFramebuffers(1, &s_dyn_tl_fbo);
        if (s_dyn_tl_tex) g.glDeleteTextures(1, &s_dyn_tl_tex);
    }
    dyn_reset();
}

void dyn_reset() {
    s_spare_tex = s_spare_rb = s_spare_fbo = 0;
    s_spare_scale = 0;
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_fbo = s_dyn_tl_tex = 0;
    s_dyn_pending = 0;
    g_loaded = false;
}

int dyn_on() {
    return s_dyn_on;
}
int* dyn_pending() {
    return &s_dyn_pending;
}

void dyn_present_done() {
    // A new frame is up: its depth-tested drawing starts from a clear buffer.
    depth_note_present();
    if (!s_dyn_pending) return;
    const int n = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(n);
}

void dyn_ledger_add_idle(uint64_t ticks) {
    ledger_add(0, ticks);
}
void dyn_ledger_add_pass(uint64_t ticks) {
    ledger_add(1, ticks);
}
void dyn_ledger_add_present(uint64_t ticks) {
    ledger_add(2, ticks);
    ledger_add(4, 1);
}
void dyn_ledger_add_swap(uint64_t ticks) {
    ledger_add(3, ticks);
    ledger_add(5, 1);
}

uint64_t dyn_ledger_ticks() {
    const platform::HostClock& c = platform::host_clock();
    if (c.counter && c.frequency && c.frequency(c.user)) return c.counter(c.user);
    return platform::mono_ns();
}
LedgerMark dyn_ledger_mark() {
    return LedgerMark{dyn_ledger_ticks(), s_dyn_ledger[3].load(std::memory_order_relaxed)};
}
// The cost since the mark, less the swap ticks added meanwhile (the swap has
// its own word); never below 0 when the clock or the switch changed between.
static uint64_t cost_since(const LedgerMark& m) {
    const uint64_t now = dyn_ledger_ticks(), swaps = s_dyn_ledger[3].load(std::memory_order_relaxed);
    const uint64_t span = now > m.t0 ? now - m.t0 : 0, swapped = swaps > m.swap0 ? swaps - m.swap0 : 0;
    return span > swapped ? span - swapped : 0;
}
void dyn_ledger_present_end(const LedgerMark& m) {
    dyn_ledger_add_present(cost_since(m));
}
void dyn_ledger_pass_end(const LedgerMark& m) {
    dyn_ledger_add_pass(cost_since(m));
}

}  // namespace glr

namespace {
// The render thread takes the step when it reaches the record; the
// producer's mirror follows at once.
int record_scale_step(int target) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!rtr_scale_step(target, d.disabled ? 1 : 0, int(d.display_x), int(d.display_y), int(d.width),
                        int(d.height)))
        return 0;
    RtMirror m{};
    rth_get_mirror(&m);
    m.scale = target;
    rth_set_mirror(&m);
    return 1;
}
}  // namespace

extern "C" {

int gl_renderer_set_dynamic_resolution(int on) {
    const glr::DynEnv e = glr::dyn_env();
    s_dyn_on = on != 0;
    if (!e.has_ctx) return s_dyn_on;
    if (!*e.raster_ok) return 0;
    if (s_dyn_on) {
        if (*e.alloc_scale == 0 && !*e.hiw && !*e.cpu_auth_dual && *e.hr_scale >= 2 && glr::dyn_resources())
            *e.alloc_scale = *e.hr_scale;
        return *e.alloc_scale | *e.hiw | *e.cpu_auth_dual;
    }
    if (*e.alloc_scale) {
        s_dyn_pending = *e.alloc_scale;
        return *e.alloc_scale;
    }
    return 0;
}

int gl_renderer_dynamic_resolution_ceiling(void) {
    const glr::DynEnv e = glr::dyn_env();
    if (!s_dyn_on || !*e.raster_ok) return 0;
    return *e.alloc_scale;
}

int gl_renderer_request_internal_scale(int scale) {
    const glr::DynEnv e = glr::dyn_env();
    if (*e.alloc_scale == 0 || !*e.raster_ok) return 0;
    const int target = std::min(std::max(scale, 1), *e.alloc_scale);
    if (rth_should_record()) return record_scale_step(target);
    s_dyn_pending = target == *e.hr_scale ? 0 : target;
    return 1;
}

int gl_renderer_step_internal_scale_now(int scale) {
    const glr::DynEnv e = glr::dyn_env();
    if (*e.alloc_scale == 0 || !*e.raster_ok) return 0;
    const int target = std::min(std::max(scale, 1), *e.alloc_scale);
    if (rth_should_record()) return record_scale_step(target);
    s_dyn_pending = 0;
    const int ok = glr::dyn_apply(target);
    return ok && *glr::dyn_env().hr_scale == target ? 1 : 0;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    stats_lock();
    *out = s_dyn_stats;
    stats_unlock();
    const glr::DynEnv e = glr::dyn_env();
    const int ready = *e.raster_ok;
    out->level = ready ? *e.hr_scale : 0;
    out->ceiling = ready && s_dyn_on ? *e.alloc_scale : 0;
    out->pending = s_dyn_pending;
}

void gl_renderer_host_ledger(GlHostLedger* out) {
    if (!out) return;
    out->idle_ticks = s_dyn_ledger[0].load(std::memory_order_relaxed);
    out->pass_ticks = s_dyn_ledger[1].load(std::memory_order_relaxed);
    out->present_ticks = s_dyn_ledger[2].load(std::memory_order_relaxed);
    out->swap_ticks = s_dyn_ledger[3].load(std::memory_order_relaxed);
    out->presents = s_dyn_ledger[4].load(std::memory_order_relaxed);
    out->swaps = s_dyn_ledger[5].load(std::memory_order_relaxed);
}

}  // extern "C"
