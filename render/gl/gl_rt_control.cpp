// Render-thread control of the OpenGL renderer: start and stop, the frame
// boundary that lends the context back to the render thread, eligibility,
// the context callback of the ring, the two CPU copies of VRAM and the
// present recorder.
//
// Design notes:
// - The emulator thread calls everything here except gl_rth_ctx, which the
//   ring runs on whichever thread takes or gives up the context.
// - While the render thread owns the context its software shadow works on the
//   private copy; the public one (the GPU core's `vram`) is current whenever
//   the emulator thread holds the context. The GPU core writes uploads into
//   the public copy itself and the GL surfaces are the authority, so the
//   private copy goes over the public one only under HD-native authority
//   (where the CPU copy is the authority), and never over a savestate load.
// - A failed start undoes every step, so drawing goes on directly.
#include "render/gl/gl_rt_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include "platform/sdl/psx_sdl.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_exec.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_prim_tags.h"
#include "runtime/gpu/ws_split.h"

#include "host/host_osd.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" int psx_netplay_active(void);
extern "C" int g_ws_bd_stretch_on;
extern "C" int gl_renderer_pass_refuse_write(const char* kind, int x, int y, int w, int h)
    __attribute__((weak));
extern "C" int gl_renderer_frame_generation(void);

namespace {

constexpr size_t kVramBytes = 1024 * 512 * 2;
constexpr uint64_t kRingBytes = 0x2000000ull;  // 32 MiB

uint16_t* s_rth_vram_priv = nullptr;
uint16_t* s_rth_vram_pub = nullptr;
uint64_t s_ring_bytes = 0;  // 0: kRingBytes
int s_keep_public = 0;      // the next take-back leaves the public copy as it is

void point_vram(uint16_t* v) {
    *glr::rth_env().vram = v;
    sw_renderer_rebind_vram(v);
    gpu_hd_textures_bind_vram(v);
}

RtMirror mirror_snapshot() {
    const glr::RthEnv e = glr::rth_env();
    RtMirror m{};
    m.scale = *e.out_scale;
    for (int32_t& k : m.base) k = -1;  // no native-wide surface framebuffers here
    m.wide_w = *e.wide_w;
    m.wide_off = *e.wide_off;
    m.cur = *e.wide_cur ? 1 : 0;
    m.area[0] = *e.area_x1;
    m.area[1] = *e.area_y1;
    m.area[2] = *e.area_x2;
    m.area[3] = *e.area_y2;
    return m;
}

// ---- what the recorder asks --------------------------------------------------
int env_depth24() {
    return gpu_display_is_depth24() ? 1 : 0;
}
// What the native-wide surfaces read of the widescreen layer, snapshotted
// for the render thread.
void env_ws_environment(int out[3]) {
    out[0] = gpu_ws_nw_flat_backdrop_enabled();
    out[1] = gpu_ws_netplay_local_viewport_width();
    out[2] = gpu_ws_background_requires_full_composite();
}
int env_prim_backdrop() {
    return psx_ws_prim_in_backdrop();
}
int env_prim_tagged() {
    return psx_ws_prim_is_tagged();
}
int env_stretch_on() {
    return g_ws_bd_stretch_on;
}
int env_phase_mode() {
    return g_ws_bd_phase_mode;
}
int env_raster_ok() {
    return *glr::rth_env().raster_ok;
}
int env_max_dim() {
    return *glr::rth_env().max_dim;
}
int env_alloc_scale() {
    return *glr::rth_env().alloc_scale;
}
int env_ws_ablate() {
    return *glr::rth_env().ws_ablate;
}
int env_hd_native() {
    return *glr::rth_env().hd_native_authority;
}

// The context is on this thread now: work on the public copy.
void on_take_back() {
    const int keep = s_keep_public;
    s_keep_public = 0;
    if (!keep && *glr::rth_env().hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    point_vram(s_rth_vram_pub);
}

// The GPU core handed the renderer a (new) VRAM while the context is held
// here: it is the public copy from now on.
void on_init(uint16_t* vram) {
    if (vram) s_rth_vram_pub = vram;
}
uint16_t* public_vram() {
    return s_rth_vram_pub;
}

// ---- what the executor calls -------------------------------------------------
int exec_pass_refuse(const char* kind, int x, int y, int w, int h) {
    return gl_renderer_pass_refuse_write ? gl_renderer_pass_refuse_write(kind, x, y, w, h) : 0;
}
int exec_present_wide(int key, int y, int rows, int post_aa) {
    return gl_renderer_present_wide_fbo(key, y, rows, post_aa);
}
void exec_scale_step(int scale, const int32_t*) {
    gl_renderer_step_internal_scale_now(scale);
}
void exec_hd_note(int code, int x, int y, int w, int h, int sx, int sy) {
    switch (code) {
        case 1:
            gpu_hd_textures_track_upload(x, y, w, h);
            break;
        case 2:
            gpu_hd_textures_begin_upload(x, y, w, h);
            break;
        case 3:
            gpu_hd_textures_begin_copy(sx, sy, x, y, w, h);
            break;
        case 4:
            gpu_hd_textures_end_copy();
            break;
        default:
            gpu_hd_textures_invalidate(x, y, w, h);
            break;
    }
}
int exec_fg_on() {
    return gl_renderer_frame_generation();
}

void gl_flush() {
    static PFNGLFLUSHPROC flush = reinterpret_cast<PFNGLFLUSHPROC>(glr::gl_proc("glFlush"));
    if (flush) flush();
}

// The present thread swaps for whichever thread owns the rendering context;
// each way it cannot start leaves the swaps on the render thread.
int start_present_thread(const glr::RthEnv& e) {
    int slots = 3;
    if (!gl_renderer_present_thread_wanted(&slots) || glp::pt_gl_on() || !e.win || !e.ctx) return 0;
    SDL_Window* win = e.win;
    SDL_GLContext main_ctx = static_cast<SDL_GLContext>(e.ctx);
    int ok = 0;
    if (!glr::gl_proc("glFenceSync") || !glr::gl_proc("glWaitSync") || !glr::gl_proc("glDeleteSync")) {
        std::printf("karvo: present thread: no sync objects; swaps stay on the render thread\n");
    } else {
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GLContext present_ctx = SDL_GL_CreateContext(win);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        if (!present_ctx) {
            std::printf(
                "karvo: present thread: shared context failed (%s); swaps stay on the render thread\n",
                SDL_GetError());
            SDL_GL_MakeCurrent(win, main_ctx);
        } else {
            SDL_GL_MakeCurrent(win, nullptr);
            SDL_GL_MakeCurrent(win, main_ctx);
            if (glp::pt_gl_begin(win, main_ctx, present_ctx, slots, gl_renderer_get_swap_interval())) {
                std::printf("karvo: present thread on (%d slots)\n", slots);
                ok = 1;
            } else {
                std::printf("karvo: present thread: start failed; swaps stay on the render thread\n");
                SDL_GL_DeleteContext(present_ctx);
                SDL_GL_MakeCurrent(win, main_ctx);
            }
        }
    }
    std::fflush(stdout);
    return ok;
}

void release_private() {
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
}

}  // namespace

extern "C" {

int gl_rth_eligible(void) {
    const glr::RthEnv e = glr::rth_env();
    if (!*e.raster_ok || !e.ctx) return 0;
    if (*e.cpu_auth_dual || *e.depth24_skip_up) return 0;
    if (*e.hd_native_authority && (*e.a0_open || rth_upload_open())) return 0;
    if (glp::interp_switches().enabled || *e.pass_active || gpu_display_is_depth24()) return 0;
    if (psx_netplay_active()) return 0;
    return gr_backend() == 1 ? 1 : 0;
}

void gl_rth_ctx(void*, int on) {
    const glr::RthEnv e = glr::rth_env();
    if (on) {
        psdl::GL_MakeCurrent(e.win, static_cast<psdl::GLContext>(e.ctx));
        return;
    }
    if (rt_on_render_thread()) fg_context_leaving();  // a held real frame is shown first
    gl_flush();
    psdl::GL_MakeCurrent(e.win, nullptr);
    if (rt_on_render_thread()) rthf_taint_open();
}

int gl_renderer_render_thread_start(int frames_ahead) {
    if (rth_recording()) return 1;
    const glr::RthEnv e = glr::rth_env();
    uint16_t* pub = *e.vram;
    if (!e.ctx || !e.win || !*e.raster_ok || !pub) return 0;
    if (!gl_rth_eligible()) return 0;
    s_rth_vram_priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!s_rth_vram_priv) return 0;
    psdl::SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    e.flush_all();
    std::memcpy(s_rth_vram_priv, pub, kVramBytes);
    s_rth_vram_pub = pub;
    const RtMirror mirror = mirror_snapshot();

    static const RtBackendEnv benv = {
        &GL_BACKEND,    env_depth24,    env_ws_environment, env_prim_backdrop, env_prim_tagged,
        env_stretch_on, env_phase_mode, env_raster_ok,      env_max_dim,       env_alloc_scale,
        env_ws_ablate,  env_hd_native,  on_take_back,       on_init,           public_vram,
    };
    RtExecEnv xenv{};
    xenv.direct = &GL_BACKEND;
    xenv.pass_refuse_write = exec_pass_refuse;
    xenv.present_vram = gl_renderer_present_vram;
    xenv.present_wide = exec_present_wide;
    xenv.projected_triangle = gl_renderer_draw_projected_triangle;
    xenv.wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery;
    xenv.interp_suspended = gl_renderer_set_interpolation_suspended;
    xenv.fbo_peek = gl_renderer_fbo_peek;
    xenv.scale_step = exec_scale_step;
    xenv.hd_note = exec_hd_note;
    xenv.fg_on = exec_fg_on;
    rth_exec_configure(&xenv);
    rth_begin_recording(&benv, &mirror);
    point_vram(s_rth_vram_priv);

    const int pt_started = start_present_thread(e);

    int n = frames_ahead < 1 ? 1 : frames_ahead > 8 ? 8 : frames_ahead;
    RenderThreadConfig cfg{};
    cfg.ring_bytes = s_ring_bytes ? s_ring_bytes : kRingBytes;
    cfg.max_frames_in_flight = n;
    cfg.exec = gl_rth_exec;
    cfg.ctx = gl_rth_ctx;
    cfg.user = nullptr;
    cfg.tick = fg_tick;  // frame generation's generated frames
    // The ring lets go of the context here and takes it on its own thread
    // (and gives it back here when the thread cannot start).
    if (rt_start(&cfg)) {
        gr_refresh_backend();
        return 1;
    }
    if (pt_started) glp::pt_end();
    rth_end_recording();
    point_vram(pub);
    release_private();
    gr_refresh_backend();
    return 0;
}

void gl_renderer_render_thread_stop(void) {
    if (!rth_recording()) return;
    const int held = rt_held();
    // Drains (records made while held run here, after the join); the context
    // ends current on this thread.
    rt_stop();
    if (glp::pt_gl_on()) glp::pt_end();
    if (!held && *glr::rth_env().hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    rth_end_recording();
    point_vram(s_rth_vram_pub);
    release_private();
    gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) {
    return rth_recording();
}

void gl_renderer_render_thread_frame_boundary(void) {
    if (!rth_recording()) return;
    if (rt_held()) {
        if (gl_rth_eligible()) {
            // What this thread drew while holding becomes the render thread's copy.
            std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
            point_vram(s_rth_vram_priv);
            const RtMirror m = mirror_snapshot();
            rth_set_mirror(&m);
            rt_release();
        }
    } else if (!gl_rth_eligible()) {
        gl_renderer_render_thread_sync("ineligible");
    }
    fg_frame_boundary_note();
    if (!rt_held() && (rthf_wanted() || exec_fg_on())) rtr_frame_boundary();
    rt_frame_end();
}

void rth_sync_keep_public(const char* reason) {
    if (!rth_recording() || rt_on_render_thread() || rt_held()) return;
    s_keep_public = 1;
    gl_renderer_render_thread_sync(reason);
    s_keep_public = 0;
}

int rth_record_present(int opcode, int nargs, const int32_t* args) {
    if (!rth_should_record()) return 0;
    RtPresentImages im{};
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h) && px) im.pixels[0] = px, im.widths[0] = w, im.heights[0] = h;
    px = nullptr;
    if (host_osd_volume_image(&px, &w, &h) && px) im.pixels[1] = px, im.widths[1] = w, im.heights[1] = h;
    px = nullptr;
    if (psx_rewind_overlay_image(&px, &w, &h) && px) im.pixels[2] = px, im.widths[2] = w, im.heights[2] = h;
    px = nullptr;
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px)
        im.pixels[3] = px, im.widths[3] = w, im.heights[3] = h;
    if (!rtr_present(opcode, host_osd_needs_present(), &im, psx_rewind_slide(), args, nargs)) {
        gl_renderer_render_thread_sync("present_oversize");
        return 0;
    }
    host_osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    rth_count_present(0);
    return 1;
}

void rth_set_ring_bytes_for_tests(uint64_t bytes) {
    s_ring_bytes = bytes;
}

}  // extern "C"
