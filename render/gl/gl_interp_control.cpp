// Control of the blended in-between presents: enabling them with their
// rates, the blend modes, suspension and the source mode, whether they pace
// presenting, their diagnostics; and the present thread's switch, start and
// report.
//
// Every setter runs on the thread that owns the rendering context: off the
// render thread it first takes the context back, except the suspension,
// which travels through the render thread's ring while recording applies.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gpu_gl_renderer.h"

namespace {

int s_interp_xr_gated = 0;      // the OpenXR session state seen last
double s_interp_host_hz = 0.0;  // given at the last enable call
int s_pt_want = 0, s_pt_slots = 3;

void sync_with_render_thread(const char* reason) {
    gl_renderer_render_thread_sync(reason);
}

// No OpenXR session is ever started by this program; tests stand one in.
int no_xr_session() {
    return 0;
}
int (*s_xr_probe)() = no_xr_session;
int xr_session_active() {
    return s_xr_probe() != 0;
}

bool diag_env() {
    const char* v = std::getenv("PSX_GL_INTERP_DIAG");
    return v && v[0] && v[0] != '0';
}

const char* blend_name(int mode) {
    if (mode == 2) return "hold, in-between frames from render passes";
    if (mode == 1) return "change-adaptive blend";
    return "linear blend";
}

}  // namespace

namespace glp {

void interp_set_xr_probe(int (*probe)()) {
    s_xr_probe = probe ? probe : no_xr_session;
}

bool interp_takes_presents() {
    const InterpSwitches s = interp_switches();
    if (!s.enabled) return false;
    const int xr = xr_session_active();
    if (xr != s_interp_xr_gated) {
        s_interp_xr_gated = xr;
        interp_reset();
    }
    return !xr && !s.suspended;
}

}  // namespace glp

extern "C" {

void gl_renderer_set_interpolation(int enable, double host_hz, double presents, double guest, int mode) {
    sync_with_render_thread("set_interpolation");
    double target = presents > 0 ? presents : host_hz;
    target = std::max(target, guest);
    // Written so that a NaN anywhere leaves blending off.
    const bool on = enable != 0 && guest >= 1.0 && guest <= 1000.0 && target >= guest && target <= 1000.0;
    glp::InterpSwitches s = glp::interp_switches();
    s.diag = diag_env() ? 1 : 0;
    const double new_target = on ? target : 0.0, new_guest = on ? guest : 0.0;
    // != is true for NaN, so a NaN rate counts as a change.
    if ((s.enabled != 0) != on || !(s.target_hz == new_target) || !(s.source_hz == new_guest)) glp::interp_reset();
    s.enabled = on ? 1 : 0;
    s.blend_mode = mode == 1 ? 1 : 0;
    s.hold = mode == 2 ? 1 : 0;
    s.target_hz = new_target;
    s.source_hz = new_guest;
    glp::interp_store_switches(s);
    s_interp_host_hz = host_hz;
    if (on)
        std::printf(
            "karvo: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
            "thread (%s; no motion vectors)\n",
            target, guest, blend_name(mode == 1 || mode == 2 ? mode : 0));
    else
        std::printf("karvo: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    std::fflush(stdout);
}

int gl_renderer_set_interpolation_blend(int mode) {
    sync_with_render_thread("set_interpolation_blend");
    glp::InterpSwitches s = glp::interp_switches();
    s.blend_mode = mode == 1 ? 1 : 0;
    s.hold = mode == 2 ? 1 : 0;
    glp::interp_store_switches(s);
    return s.hold;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    const int on = suspended != 0;
    if (rth_should_record()) {
        // The render thread applies it in order with the presents around it.
        if (rtr_interp_suspended(on)) return;
        // The ring refused the record: never lose a suspension, apply it here.
        sync_with_render_thread("set_interpolation_suspended");
    }
    glp::InterpSwitches s = glp::interp_switches();
    if (on != s.suspended) glp::interp_reset();
    s.suspended = on;
    glp::interp_store_switches(s);
}

void gl_renderer_set_interpolation_source(int source) {
    sync_with_render_thread("set_interpolation_source");
    glp::InterpSwitches s = glp::interp_switches();
    const int flip = source == 1;
    if (flip != s.source) glp::interp_reset();
    s.source = flip;
    glp::interp_store_switches(s);
    if (s.enabled && flip) {
        std::printf("karvo: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

int gl_renderer_interpolation_owns_cadence(void) {
    if (!glr::present_env().has_ctx) return 0;
    return glp::interp_takes_presents() ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(int32_t* flip_aware, int32_t* vblanks_per_frame, uint64_t* captures,
                                           uint64_t* duplicates) {
    sync_with_render_thread("interpolation_source_diag");
    const glp::InterpSwitches s = glp::interp_switches();
    const glp::InterpCounts c = glp::interp_counts();
    if (flip_aware) *flip_aware = s.source;
    if (vblanks_per_frame) *vblanks_per_frame = c.flip_vblanks;
    if (captures) *captures = c.captures;
    if (duplicates) *duplicates = c.duplicates;
}

void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* pair_valid, double* host_hz,
                                    double* presents_per_s, uint64_t* blended_swaps) {
    sync_with_render_thread("interpolation_diag");
    const glp::InterpSwitches s = glp::interp_switches();
    const glp::InterpCounts c = glp::interp_counts();
    if (enabled) *enabled = uint32_t(s.enabled);
    if (suspended) *suspended = uint32_t(s.suspended);
    if (pair_valid) *pair_valid = c.valid > 0 ? 1 : 0;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (presents_per_s) *presents_per_s = s.target_hz;
    if (blended_swaps) *blended_swaps = c.swaps;
}

void gl_renderer_set_present_thread(int want, int slots) {
    s_pt_want = want != 0;
    s_pt_slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_wanted(int* slots) {
    if (slots) *slots = s_pt_slots;
    return s_pt_want;
}

int gl_renderer_present_thread_start(void) {
    if (!s_pt_want) return 0;
    if (glp::pt_gl_on()) return 1;
    const glr::PresentEnv e = glr::present_env();
    SDL_GLContext main_ctx = SDL_GL_GetCurrentContext();
    if (!e.has_ctx || !e.win || !main_ctx) return 0;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext present_ctx = SDL_GL_CreateContext(e.win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!present_ctx) {
        SDL_GL_MakeCurrent(e.win, main_ctx);
        std::printf("karvo: present thread not started: %s\n", SDL_GetError());
        std::fflush(stdout);
        return 0;
    }
    SDL_GL_MakeCurrent(e.win, main_ctx);
    if (!glp::pt_gl_begin(e.win, main_ctx, present_ctx, s_pt_slots, gl_renderer_get_swap_interval())) {
        SDL_GL_DeleteContext(present_ctx);
        SDL_GL_MakeCurrent(e.win, main_ctx);
        std::printf("karvo: present thread not started\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("karvo: present thread on (%d slots)\n", s_pt_slots);
    std::fflush(stdout);
    return 1;
}

int gl_renderer_present_thread_active(void) {
    return glp::pt_gl_on();
}

int gl_renderer_present_thread_json(char* buf, uint64_t size) {
    PresentThreadStats st{};
    pt_get_stats(&st);
    const double avg = st.presents ? double(st.present_ns_total) / double(st.presents) / 1e6 : 0.0;
    // As snprintf: the full length, also when buf is short or null (then
    // nothing, or a cut and terminated start, is written).
    const int n = std::snprintf(buf && size ? buf : nullptr, buf ? size_t(size) : 0,
                                "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                                "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                                "\"queued_high\":%d}",
                                glp::pt_gl_on(), st.slots ? st.slots : s_pt_slots, (unsigned long long)st.submits,
                                (unsigned long long)st.presents, (unsigned long long)st.waits,
                                double(st.wait_ns) / 1e6, avg, double(st.present_ns_max) / 1e6, st.queue_high);
    return n < 0 ? 0 : n;
}

}  // extern "C"
