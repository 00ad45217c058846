/* Renderer front end: the gr_* calls through which the GPU core changes
 * drawing state, draws, touches VRAM and reads the display. Forwards to the
 * selected renderer table and keeps HD texture tracking informed. Called by
 * the GPU core, start-up, savestates and the widescreen code; main thread. */
#ifndef KARVO_RUNTIME_GPU_GPU_RENDER_H
#define KARVO_RUNTIME_GPU_GPU_RENDER_H

#include <stdint.h>

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GpuBackend SW_BACKEND; /* the software rasterizer, "software" */

/* Selection and set-up. kind: 0 software, 1 OpenGL, 2 Vulkan. */
void gr_set_backend(int kind);
int gr_backend(void);
void gr_refresh_backend(void);
void gr_init(uint16_t* vram);
/* An HD texture note (0 invalidate, 1 track upload, 2 begin upload, 3 begin
 * copy, 4 end copy) handed to the session, for tables with no note slot. */
void gr_hd_note_to_session(int code, int a, int b, int c, int d, int e, int f);
/* 1 while the GPU core commits one of its own uploads: the pixels come from
 * its VRAM, so a renderer keeping a second copy of that VRAM need not write
 * them there again. */
int gr_vram_upload_from_core(void);

/* State. */
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int enable);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
/* 1 when the renderer took the depths, 0 when it has no such operation. */
int gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);

/* Drawing (vertices include the drawing offset). */
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

/* VRAM access and uploads. */
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int open);

/* Display read-out (0xFFRRGGBB, pitch in bytes); pixels written. */
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

/* Wide surfaces (native-wide widescreen); nothing / 0 when absent. */
int gr_wide_supported(void);
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int key);
void gr_wide_disable_target(void);
void gr_wide_clear(int key, int y, int h, uint16_t colour15);
void gr_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags);
int gr_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key);

#ifdef __cplusplus
}
#endif
#endif
