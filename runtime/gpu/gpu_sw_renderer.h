/* Software rasterizer: the operations of the software renderer table. Draws
 * into the CPU copy of VRAM, an optional high-resolution buffer (scale 2-4)
 * and the current wide surface. Called through the renderer front end, and
 * directly by the OpenGL and Vulkan renderers to keep their CPU copy. */
#ifndef KARVO_RUNTIME_GPU_GPU_SW_RENDERER_H
#define KARVO_RUNTIME_GPU_GPU_SW_RENDERER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State, draw targets and pixel pipeline. */
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int s);
int sw_renderer_scale(void);
void sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count(void);
/* The weights last handed over (for tests and diagnostics). */
void sw_last_perspective_weights(float q[3]);
void sw_set_texture_filter(int enable);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);

/* Sampled texel ranges ({u_min, v_min, u_max, v_max}, 0-255 inclusive): the
 * texels a draw can reach given that its right column and bottom row are not
 * drawn. Rectangles: texel range c0..c1 per axis. */
void sw_rect_uv_limits(int u0, int v0, int u1, int v1, int out[4]);
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3], int perspective,
                      int out[4]);

/* Triangles. */
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw);

/* Rectangles, lines, fills, copies and transfers. */
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void sw_fill_rect(int x, int y, int w, int h, uint16_t value);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

/* Display read-out (0xFFRRGGBB) and wide surfaces. */
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int key);
void sw_wide_disable_target(void);
void sw_wide_clear(int key, int y, int h, uint16_t colour15);
void sw_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags);
int sw_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key);
int sw_wide_width(void);
void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour24, int semi, int mode, int raw);

/* Tests and tools: the current wide target (null when none) and its key,
 * and the high-resolution buffer (null below scale 2). */
const uint16_t* sw_wide_current(int* key);
const uint16_t* sw_hires_buffer(int* width, int* height);
/* Tests: 1 draws every primitive through the per-pixel code only, the
 * reference the whole-span paths are compared with; 0 (default) uses them. */
void sw_set_reference_paths(int on);
/* Tests: 0 keeps the textured span paths on four-lane arithmetic; 1
 * (default) lets them use eight lanes where the CPU has AVX2. */
void sw_set_wide_rows(int on);
/* Tests: 0 draws every primitive into the wide surface; 1 (default) lets
 * untextured triangles that land identically in VRAM and the wide surface
 * be copied there from VRAM after one draw. */
void sw_set_wide_mirror(int on);
/* Tests: triangles that reached the wide surface by copy so far. */
uint64_t sw_wide_mirror_copies(void);

#ifdef __cplusplus
}
#endif
#endif
