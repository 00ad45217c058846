/* OpenGL renderer: the operation-table getter and the backdrop-stretch
 * switches that the software rasterizer reads.
 * Stand-in until the OpenGL renderer lands: only these names. */
#ifndef KARVO_RENDER_GL_GPU_GL_RENDERER_H
#define KARVO_RENDER_GL_GPU_GL_RENDERER_H

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

const GpuBackend* gl_backend_get(void);
extern int g_ws_bd_stretch_on;  /* non-zero: backdrop primitives stretch on wide surfaces; initial 1 */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; 0: surface width / picture width */

/* State-load and present-probe entry points. Stand-ins until the OpenGL
 * renderer lands: nothing to restage, counters stay 0. */
void psx_projection_reset_session(void);
void gl_renderer_restage_vram_after_savestate(void);
void gl_renderer_invalidate_present(void);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);

/* Mod texture banks: none is offered, so no bank can be selected. */
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_texture_banks_supported(void);
/* Presentation switches of the host's menus and hotkeys. */
void gl_renderer_set_interpolation_suspended(int on);
void gl_renderer_present_hold_last(void);
void gl_renderer_set_scanlines(int on, double strength);
/* Display aspect, wide fitting and interpolation blend of the presenter
 * (stand-ins: nothing is presented by OpenGL, every aspect fits). */
void gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);
void gl_renderer_set_interpolation_blend(int mode);

/* Dynamic resolution as the host's tick sees it. Stand-ins until the
 * renderer lands: the scale stays where it is, the ledger and the render
 * thread's counters stay 0, and the controllers keep their level (they hold,
 * force and count windows, but never step). */
typedef struct GlDynresStats {
    int32_t level, ceiling;           /* current and highest internal scale */
    uint64_t steps, deferred;         /* applied and queued scale steps */
    int32_t last_from, last_to;       /* last step */
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms; /* its phase times */
    uint64_t hr_reallocs, wide_reallocs;
} GlDynresStats;
void gl_renderer_dynres_stats(GlDynresStats* out);
int gl_renderer_step_internal_scale_now(int scale); /* 0 refused, 1 applied or queued */
void gl_renderer_host_ledger(uint64_t out[5]);      /* interp present, render pass, pair swap, swap ticks; pairs */
int gl_renderer_render_thread_active(void);
int gl_renderer_render_thread_measure(int on);      /* returns the previous value */
void gl_renderer_render_thread_costs(uint64_t out[6]); /* frames measured, cpu ns, cpu ms, gpu ms, gpu frames, dropped */
typedef struct RtStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t frame_ahead_waits, ring_full_waits, frame_ahead_wait_ns, ring_full_wait_ns, acquire_ns;
    uint64_t render_busy_ns, render_idle_ns, ring_high_water, max_frames, running;
} RtStats;
void rt_get_stats(RtStats* out);
void gl_renderer_frame_gen_costs(uint64_t* count, double* cost_s, double* real_frames);
void gl_renderer_frame_gen_hold(int kind, double seconds);

typedef struct DynresParams {
    double window_s;    /* a window closes when the periods sum to this */
    double late_factor; /* late when interval > period x this */
} DynresParams;
typedef struct DynresSample {
    double period, interval, busy; /* seconds */
    uint32_t skip;                 /* not representative */
} DynresSample;
typedef struct DynresState {
    DynresParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share, load, vblank_hz;
    uint32_t late;
    double hold_until, down_blocked_until, step_cost_s;
    double win_periods, win_intervals;
    uint32_t win_samples;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_t;
} DynresState;
const char* dynres_init(DynresState* st, const DynresParams* params, int32_t floor, int32_t ceiling, int32_t start);
int32_t dynres_sample(DynresState* st, double now, const DynresSample* sample);
void dynres_hold(DynresState* st, double now, double seconds);
int32_t dynres_force(DynresState* st, int32_t scale);
double dynres_note_step_cost(DynresState* st, double seconds);
double dynres_up_blocked_s(const DynresState* st, uint32_t scale, double now);

typedef struct DynrtParams {
    double window_s, reserve;
} DynrtParams;
typedef struct DynrtSample {
    double period, interval;
    int32_t frames;
    double cost, wait;
    uint32_t skip;
    double frame_generation_cost;
} DynrtSample;
typedef struct DynrtState {
    DynrtParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share, load, bp_share, guest_hz;
    uint32_t guest_bound, over, over_count, descent_armed;
    double hold_until, down_blocked_until;
    double win_periods, win_intervals;
    uint32_t win_samples;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_t;
} DynrtState;
const char* dynrt_init(DynrtState* st, const DynrtParams* params, int32_t floor, int32_t ceiling, int32_t start);
int32_t dynrt_sample(DynrtState* st, double now, const DynrtSample* sample);
void dynrt_hold(DynrtState* st, double now, double seconds);
int32_t dynrt_force(DynrtState* st, int32_t scale);
void dynrt_arm_descent(DynrtState* st);
double dynrt_up_blocked_s(const DynrtState* st, uint32_t scale, double now);
#ifdef __cplusplus
}
#endif
#endif
