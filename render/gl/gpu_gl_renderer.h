/* OpenGL renderer: context and pipeline set-up, the GL_BACKEND operation
 * table, VRAM coherence between the CPU copy and the GPU surfaces, quality
 * settings and diagnostics, presentation, dynamic resolution, the render
 * thread with its present thread, frame generation, and the backdrop-stretch
 * switches that the software rasterizer reads. */
#ifndef KARVO_RENDER_GL_GPU_GL_RENDERER_H
#define KARVO_RENDER_GL_GPU_GL_RENDERER_H

#include "gpu_backend.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_dynres_control.h" /* the controllers the host drives */

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

/* ---- context and pipeline ------------------------------------------------
 * The host sets a core 3.3 profile (psdl::GL_SetCoreContextAttributes) before
 * creating the window with kWindowOpenGL (plus kWindowHidden, 640 x 480, for
 * headless OpenGL), stores the scale (gr_set_scale) and the settings below,
 * then calls gl_renderer_init_context once; on 0 it falls back to software. */
int gl_renderer_init_context(struct SDL_Window* window); /* 1 ready, 0 failed (context destroyed, line printed) */
void gl_renderer_shutdown(void);   /* reads VRAM back, releases GL objects and the context; safe after a failure */
int gl_renderer_ready(void);       /* 1 while the pipeline is complete */
const GpuBackend* gl_backend_get(void); /* GL_BACKEND (never null) */
extern const GpuBackend GL_BACKEND;

/* ---- VRAM coherence ---------------------------------------------------- */
void gl_renderer_sync_cpu(void);  /* bring the CPU copy of VRAM up to date from the GPU */
void gl_renderer_set_cpu_auth_dual(int on); /* dual raster: software keeps VRAM exact, GPU only draws */
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int on); /* HD-native authority */
void gl_renderer_flush_cpu_uploads(void);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out); /* GPU pixels, rows of w; 1 ok */
/* Records only for callers that keep the buffer until the next gl_renderer_sync_cpu;
 * without a render thread it reads at once like gl_renderer_fbo_peek. */
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
/* Moves whenever what gl_renderer_fbo_peek would read can change; 0 while it
 * cannot be told (no pipeline, or a render thread drawing). Equal values mean
 * an earlier peek still holds. */
uint64_t gl_renderer_raw_generation(void);
/* 1 when the CPU copy of VRAM is exact as it stands, so a VRAM read would
 * touch nothing of the renderer's; plain memory reads. */
int gl_renderer_cpu_copy_exact(void);
typedef struct GlDiffRect {
    int32_t min_x, min_y, max_x, max_y; /* 1024, 512, -1, -1 when nothing differs */
} GlDiffRect;
typedef struct GlDiffSample {
    int32_t x, y;
} GlDiffSample;
/* Compares GPU VRAM with the CPU copy: count of differing pixels, their box,
 * up to 8 samples with values (cpu << 16 | gpu); returns samples + 1, 0 when not ready. */
int gl_renderer_vram_diff(uint32_t* count, GlDiffRect* rect, GlDiffSample samples[8], int32_t values[8]);
typedef struct GlUploadQueueDiag {
    int32_t count, x0, y0, x1, y1; /* queued rectangles and their bounding box */
} GlUploadQueueDiag;
typedef struct GlPackDiag {
    int32_t valid, x0, y0, x1, y1; /* pending pack rectangle */
} GlPackDiag;
void gl_renderer_diag(int32_t* gpu_dirty, GlUploadQueueDiag* uploads, GlPackDiag* pack);
typedef struct GlCohEvent {
    uint32_t frame;             /* GPU frame counter */
    uint8_t kind;               /* 1 upload flush .. 11 diff */
    uint8_t pad0;
    int16_t x0, y0, x1, y1;     /* inclusive */
    uint8_t pad1[2];
} GlCohEvent;
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out); /* 1 when the event is still in the ring */
int gl_renderer_present_rect_dirty(int x, int y, int w, int h); /* 1 when a 16x16 tile there changed since present */
void gl_renderer_present_dirty_clear(void);                     /* what a present does to the map */
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_hd_texture_cached(uint64_t key0, uint64_t key1, int32_t* texture, int32_t info[2]);
int gl_renderer_select_texture_bank_live_clut(int bank);
/* Full-size picture of a VRAM rectangle at the output scale (0xFFRRGGBB rows of
 * w*scale, top row first); returns pixels written, 0 on a bad rectangle or small buffer. */
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int32_t capacity, int32_t* out_w,
                                   int32_t* out_h);

/* ---- quality settings and diagnostics (set before or after the context) -- */
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_pgxp_depth(int on);              /* switches are only stored here */
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_set_pgxp_seam(int level);            /* 0..2 */
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float value);
int gl_renderer_pgxp_render_wanted(void);
typedef struct GlDepthClearReasons {
    uint64_t counts[5];
} GlDepthClearReasons;
uint64_t gl_renderer_pgxp_depth_clear_reasons(GlDepthClearReasons* out);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
typedef struct GlBatchDiag {
    uint64_t total;      /* textured flushes */
    uint64_t reasons[8]; /* by break reason */
} GlBatchDiag;
uint64_t gl_renderer_batch_diag(GlBatchDiag* out);
/* table 0 textured, else flat; writes up to capacity used slots in slot order */
int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity);
void gl_renderer_set_texture_lod(int on, int anisotropy); /* anisotropy 1..16 */
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
typedef struct GlScaleInfo {
    int32_t requested, effective, max_scale, gpu_max_dim, clamp_reason, alloc_retries, budget_mib;
    int32_t surface_w, surface_h, window_px_w, window_px_h, hr_scale, hiwin, hiwin_x, hiwin_w;
    int32_t hiwin_w_px, hiwin_h_px, hiwin_grows, hiwin_tiles, hiwin_mib, dyn_alloc_scale;
} GlScaleInfo;
int gl_renderer_scale_info(GlScaleInfo* out); /* 0 for null; else fills and returns 1 when ready */
uint64_t gl_renderer_perf_prim_split(double* textured_share);
int gl_renderer_perf_aggregate(int ignored, void* record144);
int gl_renderer_set_ws_ablate(unsigned mode);
int gl_renderer_get_ws_ablate(void);
typedef struct GlUploadDiag {
    uint64_t flushes, rects, pixels, convert_ticks, upload_ticks, blit_ticks;
} GlUploadDiag;
void gl_renderer_runtime_diag(GlUploadDiag* out);
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
/* Backdrop-stretch diagnostics, read only: untextured primitives classified,
 * the wide surface drawn to, its frame-buffer key, width and margin. */
void gl_renderer_backdrop_diag(int out[5]);
int gl_renderer_projective_supported(void);
/* A vertex is eight doubles: clip x, clip y, w, u, v, r, g, b. */
int gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], int texpage,
                                        int clut_x, int clut_y, int raw, int semi, int perspective);
const char* gl_batch_policy_name(void); /* "LLE" */
void gl_renderer_set_swap_interval(int interval);
extern int g_ws_bd_stretch_on;  /* non-zero: backdrop primitives stretch on wide surfaces; initial 1 */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; 0: surface width / picture width */

/* State-load entry points. */
void psx_projection_reset_session(void);
void gl_renderer_restage_vram_after_savestate(void);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);

/* ---- presentation (gl_present.cpp) ---------------------------------------
 * Every present fits the picture into the window, records it in the present
 * ring, keeps a copy as the held picture, draws the overlays and swaps. */
typedef struct GlPresentRecord {
    uint32_t frame, ms;
    uint8_t kind;        /* 0 VRAM, 1 native-wide, 2 CPU picture, 3 blank, 4 interpolated, 5 stereo */
    uint8_t probe_rgb[3];
    uint16_t gl_error;
    int16_t sx, sy, sw, sh;
    int16_t dx, dy, dw, dh; /* window pixels, origin bottom-left */
    uint8_t src_rgb[3];
    uint8_t src_valid;
    uint8_t pad[2];
} GlPresentRecord;
void gl_renderer_present_vram(int x, int y, int w, int h, int post_aa, int force_4_3);
int gl_renderer_present_wide_fbo(int key, int y, int rows, int post_aa); /* 0: cannot present */
void gl_renderer_present(const uint32_t* pixels, int width, int height, int smooth, int force_4_3,
                         int visible_width);
void gl_renderer_present_blank(void);
int gl_renderer_present_hold_last(void); /* 1 when it presented */
void gl_renderer_invalidate_present(void);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out); /* 1 while still in the ring */
int gl_renderer_capture_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
int gl_renderer_get_swap_interval(void);
uint64_t gl_renderer_swaps_total(void);

/* Display settings of the presenter. */
int gl_renderer_set_post_aa(unsigned mode); /* above 2 stores 0; returns 1 */
unsigned gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
uint64_t gl_renderer_post_aa_gpu_us(void);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
int gl_renderer_note_present_depth24(int is_24bit);
void gl_renderer_set_fmv_filter(unsigned filter); /* above 3 ignored */
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
int gl_renderer_get_scanlines(float* strength);
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel(void);

/* Mod texture banks: makes a bank the texture source of the following draws
 * (0 = VRAM, always accepted); 0 when the bank has no texels or banks are
 * off (no pipeline, HD-native authority, dual raster outside netplay). */
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_texture_banks_supported(void);
/* Presentation switches of the host's menus and hotkeys. */
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_set_scanlines(int on, float strength); /* strength clamped to 0..1; returns on != 0 */
/* Display aspect (0 or less: 4:3) and the wide fitting to the GPU's size
 * limit (1 when it changed the aspect). */
void gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);
/* Blended in-between presents: on only when 1 <= guest <= target <= 1000
 * (target = presents, or host Hz without one, and at least guest). Blend mode
 * 0 linear, 1 change-adaptive, 2 hold; the blend setter returns the hold. */
void gl_renderer_set_interpolation(int enable, double host_hz, double presents, double guest, int mode);
int gl_renderer_set_interpolation_blend(int mode);
void gl_renderer_set_interpolation_source(int source); /* 1 follows guest frame flips */
int gl_renderer_interpolation_owns_cadence(void);      /* 1 while the blended presents pace presenting */
void gl_renderer_interpolation_source_diag(int32_t* flip_aware, int32_t* vblanks_per_frame, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* pair_valid, double* host_hz,
                                    double* presents_per_s, uint64_t* blended_swaps);
/* The present thread: wanted and its slots (2..4), started on the context's
 * thread while wanted, its JSON member (length written). */
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_wanted(int* slots);
int gl_renderer_present_thread_start(void);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, uint64_t size);

/* Dynamic resolution: the internal scale changes live between 1x and the
 * ceiling prepared when it was switched on. */
typedef struct GlDynresStats {
    int32_t level, ceiling, pending, spare0; /* filled by gl_renderer_dynres_stats */
    uint64_t steps, deferred, refused;       /* applied, deferred by a render pass, refused */
    int32_t last_from, last_to;              /* last step */
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms; /* its phase times */
    int32_t rects, spare1;                   /* rectangles carried at full resolution */
    uint64_t hr_reallocs, wide_reallocs;
} GlDynresStats;
/* Counter ticks and counts, accumulated only while dynamic resolution is on. */
typedef struct GlHostLedger {
    uint64_t idle_ticks;    /* waiting in interpolated presentation */
    uint64_t pass_ticks;    /* render passes */
    uint64_t present_ticks; /* presents without their swap */
    uint64_t swap_ticks;
    uint64_t presents, swaps;
} GlHostLedger;
int gl_renderer_set_dynamic_resolution(int on);  /* ceiling (ORed with window and dual-raster flags), or 0 */
int gl_renderer_dynamic_resolution_ceiling(void); /* 0 while off or not ready */
int gl_renderer_request_internal_scale(int scale);  /* applied at the next present; 0 without a ceiling */
int gl_renderer_step_internal_scale_now(int scale); /* 1 when the scale is now in effect */
void gl_renderer_dynres_stats(GlDynresStats* out);
void gl_renderer_host_ledger(GlHostLedger* out);
int gl_renderer_render_thread_active(void);
int gl_renderer_render_thread_measure(int on);      /* returns the previous value */
void gl_renderer_render_thread_costs(uint64_t out[6]); /* frames measured, cpu ns, cpu ms, gpu ms, gpu frames, dropped */
typedef RenderThreadStats RtStats; /* the render-thread ring's statistics (gl_rt_ring.h) */
/* Frame generation (frame_gen_tick.cpp): generated presents, and of them the
 * measured ones with their summed cost (read as one consistent pair). */
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation(void);
void gl_renderer_set_frame_generation_method(int method); /* 1 reprojection, 0 redraw */
int gl_renderer_frame_generation_method(void);
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
double gl_renderer_frame_gen_real_share(void);
int gl_renderer_frame_gen_json(char* buf, int size); /* would-be length; callers clamp */

#ifdef __cplusplus
}
#endif
#endif
