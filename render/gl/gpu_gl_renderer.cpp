// OpenGL renderer. Stand-in until the OpenGL renderer lands: it offers no
// table, so the front end falls back to software; the backdrop-stretch
// switches keep their initial values (read by the software rasterizer).
#include "render/gl/gpu_gl_renderer.h"

extern "C" {

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

void psx_projection_reset_session(void) {}
int gl_renderer_select_texture_bank(int) {
    return 0;
}
int gl_renderer_texture_banks_supported(void) {
    return 0;
}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_present_hold_last(void) {}
void gl_renderer_set_scanlines(int, double) {}
void gl_renderer_set_display_aspect(int, int) {}
int gl_renderer_fit_wide_aspect(int, int*, int*) {
    return 0;
}
void gl_renderer_set_interpolation_blend(int) {}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    *out = GlDynresStats{};
    out->level = out->ceiling = 1;
}
int gl_renderer_step_internal_scale_now(int) {
    return 0;
}
void gl_renderer_host_ledger(uint64_t out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = 0;
}
int gl_renderer_render_thread_active(void) {
    return 0;
}
int gl_renderer_render_thread_measure(int) {
    return 0;
}
void gl_renderer_render_thread_costs(uint64_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
void rt_get_stats(RtStats* out) {
    if (out) *out = RtStats{};
}
void gl_renderer_frame_gen_costs(uint64_t* count, double* cost_s, double* real_frames) {
    if (count) *count = 0;
    if (cost_s) *cost_s = 0;
    if (real_frames) *real_frames = 0;
}
void gl_renderer_frame_gen_hold(int, double) {}

}  // extern "C"

namespace {

int32_t clamp_scale(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Window bookkeeping shared by both stand-in controllers.
template <class S>
void window_reset(S* st) {
    if (st->win_samples) ++st->held_windows;
    st->win_periods = st->win_intervals = 0;
    st->win_samples = 0;
}

template <class S>
void window_add(S* st, double period, double interval) {
    st->win_periods += period;
    st->win_intervals += interval;
    ++st->win_samples;
}

template <class S>
void hold(S* st, double now, double seconds) {
    const double until = now + (seconds > 0 ? seconds : 0);
    if (until > st->hold_until) st->hold_until = until;
    window_reset(st);
}

template <class S>
int32_t force(S* st, int32_t scale) {
    if (scale > 0) {
        st->forced = st->level = clamp_scale(scale, st->floor, st->ceiling);
        st->last_reason = "forced";
    } else {
        st->forced = 0;
        st->last_reason = "force released";
    }
    window_reset(st);
    return st->level;
}

}  // namespace

extern "C" {

const char* dynres_init(DynresState* st, const DynresParams* params, int32_t floor, int32_t ceiling, int32_t start) {
    *st = DynresState{};
    st->params = params ? *params : DynresParams{0.5, 1.1};
    st->ceiling = clamp_scale(ceiling, 1, 32);
    st->floor = clamp_scale(floor, 1, st->ceiling);
    st->level = clamp_scale(start, st->floor, st->ceiling);
    st->scaled_share = 0.6;
    st->step_cost_s = 0.004;
    st->last_reason = "start";
    return st->last_reason;
}
int32_t dynres_sample(DynresState* st, double now, const DynresSample* s) {
    if (st->forced) return st->level;
    if (s->skip || now < st->hold_until) {
        window_reset(st);
        return st->level;
    }
    window_add(st, s->period, s->interval);
    if (st->win_periods >= st->params.window_s) {
        st->vblank_hz = st->win_intervals > 0 ? st->win_samples / st->win_intervals : 0;
        ++st->windows;
        st->win_periods = st->win_intervals = 0;
        st->win_samples = 0;
    }
    return st->level;
}
void dynres_hold(DynresState* st, double now, double seconds) {
    hold(st, now, seconds);
}
int32_t dynres_force(DynresState* st, int32_t scale) {
    return force(st, scale);
}
double dynres_note_step_cost(DynresState* st, double seconds) {
    const double before = st->step_cost_s;
    if (seconds > 0) st->step_cost_s += (seconds - st->step_cost_s) * 0.3;
    return seconds > 0 ? before : 0;
}
double dynres_up_blocked_s(const DynresState*, uint32_t, double) {
    return 0;
}

const char* dynrt_init(DynrtState* st, const DynrtParams* params, int32_t floor, int32_t ceiling, int32_t start) {
    *st = DynrtState{};
    st->params = params ? *params : DynrtParams{0.25, 0.15};
    st->ceiling = clamp_scale(ceiling, 1, 32);
    st->floor = clamp_scale(floor, 1, st->ceiling);
    st->level = clamp_scale(start, st->floor, st->ceiling);
    st->scaled_share = 0.8;
    st->descent_armed = 1;
    st->last_reason = "start";
    return st->last_reason;
}
int32_t dynrt_sample(DynrtState* st, double now, const DynrtSample* s) {
    if (st->forced) return st->level;
    if (s->skip || now < st->hold_until) {
        window_reset(st);
        return st->level;
    }
    window_add(st, s->period, s->interval);
    if (st->win_periods >= st->params.window_s) {
        ++st->windows;
        st->win_periods = st->win_intervals = 0;
        st->win_samples = 0;
    }
    return st->level;
}
void dynrt_hold(DynrtState* st, double now, double seconds) {
    hold(st, now, seconds);
}
int32_t dynrt_force(DynrtState* st, int32_t scale) {
    return force(st, scale);
}
void dynrt_arm_descent(DynrtState* st) {
    st->descent_armed = 1;
}
double dynrt_up_blocked_s(const DynrtState*, uint32_t, double) {
    return 0;
}
void gl_renderer_restage_vram_after_savestate(void) {}
void gl_renderer_invalidate_present(void) {}
void gl_renderer_present_probe_reset(void) {}
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
    if (skipped) *skipped = 0;
    if (swaps) *swaps = 0;
    if (dirty_marks) *dirty_marks = 0;
    if (forced) *forced = 0;
}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = 0;
    if (real) *real = 0;
}

const GpuBackend* gl_backend_get(void) {
    return nullptr;
}

}  // extern "C"
