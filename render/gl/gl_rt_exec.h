/* Render-thread executor: runs one command record of the ring on the render
 * thread, with the GL context current there, by calling the direct GL
 * backend as the emulator thread would have; drops presents that fall
 * behind, publishes the per-record widescreen facts and the overlay images
 * of a present, and measures each frame's cost (CPU time, and GPU time
 * through GL_TIME_ELAPSED queries when the driver has them). */
#ifndef KARVO_RENDER_GL_GL_RT_EXEC_H
#define KARVO_RENDER_GL_GL_RT_EXEC_H

#include <stdint.h>

#include "gpu_backend.h"
#include "render/gl/gl_rt_ring.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the executor calls besides the direct table; null entries do nothing
 * (and answer 0). */
typedef struct RtExecEnv {
    const GpuBackend* direct; /* GL_BACKEND */
    int (*pass_refuse_write)(const char* kind, int x, int y, int w, int h);
    void (*present_vram)(int x, int y, int w, int h, int post_aa, int force_4_3);
    int (*present_wide)(int key, int y, int rows, int post_aa);
    void (*after_present)(void); /* a pending internal-scale step */
    int (*projected_triangle)(const double v0[8], const double v1[8], const double v2[8], int texpage,
                              int clut_x, int clut_y, int raw, int semi_mode, int perspective);
    void (*wide_triangle_recovery)(int flag);
    void (*interp_suspended)(int on);
    int (*fbo_peek)(int x, int y, int w, int h, uint16_t* out);
    void (*scale_step)(int scale, const int32_t disp[5]); /* disp: disabled, x, y, w, h */
    void (*hd_note)(int code, int x, int y, int w, int h, int src_x, int src_y);
    uint64_t (*swap_ns)(void); /* swap-time total, ns */
    int (*fg_on)(void);        /* frame generation on */
    int (*gpu_timer)(void);    /* 1 when the four query entry points exist */
} RtExecEnv;

/* Installed before the ring starts; resets the skip memory and the widescreen
 * facts (the cost counters run on over starts). */
void rth_exec_configure(const RtExecEnv* env);

/* The ring's executor callback (render thread only). */
void gl_rth_exec(void* user, const RtRecordHeader* header, const void* payload);
/* Presents one present record (ops 31 and 32). */
void rth_present_payload(int opcode, const void* payload, uint32_t payload_bytes);

/* Per-record widescreen facts and the widescreen environment of op 33. */
int rth_exec_prim(void);
int rth_exec_tagged(void);
int rth_exec_backdrop(void);
void rth_exec_ws_environment(int out[3]);
/* Frame generation replays a recorded environment and puts the live one back. */
void rth_exec_set_ws_environment(const int in[3]);

/* The overlays of the present being executed; active 0 outside one. */
typedef struct RtOverlayExposure {
    int32_t active;
    int32_t osd_needs_present;
    const uint32_t* pixels[4]; /* OSD, volume bar, rewind panel, save-state menu; null when absent */
    int32_t widths[4], heights[4];
    float rewind_slide;
} RtOverlayExposure;
const RtOverlayExposure* rth_overlay_exposure(void);
/* Exposes a present payload's overlays without presenting (null: none). */
void rth_overlay_expose(const void* payload, uint32_t payload_bytes);

/* Frame cost measurement. */
int gl_renderer_render_thread_measure(int on); /* returns the previous switch */
void gl_renderer_render_thread_costs(uint64_t out[6]);
int rthf_wanted(void);
void rthf_pause(void); /* render thread: a generated frame is drawn next */
void rthf_resume(void);
void rthf_taint_open(void); /* the context leaves the render thread mid-frame */
/* Averages of the real frame's CPU and GPU time, seconds. */
void rthf_averages(double* cpu_s, double* gpu_s);
/* Tests: forgets the query names (context gone) and zeroes the counters. */
void rthf_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
