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
#ifdef __cplusplus
}
#endif
#endif
