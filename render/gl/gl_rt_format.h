/* Render-thread command format: the opcode numbers, each command's payload
 * layout and size, the writers that record one command into the ring
 * (gl_rt_ring.h), and the render thread's JSON report. Every payload field is
 * 32 bits little-endian; 16-bit arguments are zero-extended, never
 * sign-extended. Writers return 1 when recorded, 0 when the ring refused. */
#ifndef KARVO_RENDER_GL_GL_RT_FORMAT_H
#define KARVO_RENDER_GL_GL_RT_FORMAT_H

#include <stdint.h>

#include "render/gl/gl_rt_ring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RtOpcode {
    RT_OP_SEMI_TRANSPARENCY = 1,
    RT_OP_MASK_BITS = 2,
    RT_OP_TEXTURE_WINDOW = 3,
    RT_OP_COLOR_MODULATION = 4,
    RT_OP_PRECISE_TRIANGLE = 5,
    RT_OP_PERSPECTIVE_TRIANGLE = 6,
    RT_OP_FILL = 7,
    RT_OP_COPY = 8,
    RT_OP_FLAT_TRIANGLE = 9,
    RT_OP_GOURAUD_TRIANGLE = 10,
    RT_OP_TEXTURED_TRIANGLE = 11,
    RT_OP_SHADED_TEXTURED_TRIANGLE = 12,
    RT_OP_FLAT_RECT = 13,
    RT_OP_TEXTURED_RECT = 14,
    RT_OP_TEXTURED_RECT_SCALED = 15,
    RT_OP_LINE = 16,
    RT_OP_SHADED_LINE = 17,
    RT_OP_VRAM_WRITE = 18,
    RT_OP_VRAM_UPLOAD = 19,
    RT_OP_DRAW_AREA = 20,
    RT_OP_DRAW_OFFSET = 21,
    RT_OP_WIDE_CONFIGURE = 22,
    RT_OP_WIDE_VIEW = 23,
    RT_OP_WIDE_TARGET = 24,
    RT_OP_WIDE_TARGET_OFF = 25,
    RT_OP_WIDE_CLEAR = 26,
    RT_OP_WIDE_CLEAR_MARGINS = 27,
    RT_OP_PROJECTED_TRIANGLE = 28,
    RT_OP_WIDE_TRIANGLE_RECOVERY = 29,
    RT_OP_INTERP_SUSPENDED = 30,
    RT_OP_PRESENT_VRAM = 31,
    RT_OP_PRESENT_WIDE = 32,
    RT_OP_WS_ENVIRONMENT = 33,
    RT_OP_DEFERRED_PEEK = 34,
    RT_OP_RESERVED_35 = 35, /* never recorded */
    RT_OP_SCALE_STEP = 36,
    RT_OP_FRAME_BOUNDARY = 37,
    RT_OP_FG_SOURCE = 38,
    RT_OP_DEPTH_TRIANGLE = 39,
    RT_OP_HD_TEXTURE_NOTE = 40,
} RtOpcode;

#define RT_OP_LAST 40
#define RT_SIZE_VARIABLE (-1) /* ops 19, 31, 32 */
#define RT_SIZE_NONE (-2)     /* op 0, 35 and anything outside 1..40 */

/* Payload bytes of a fixed-size command, RT_SIZE_VARIABLE or RT_SIZE_NONE. */
int rt_op_payload_bytes(int op);
/* 1 for the opcodes a producer may record (1..40 without 35). */
int rt_op_recordable(int op);

/* Record flags of the drawing commands 9-17 and 28. */
#define RT_FLAG_WIDE 0x1
#define RT_FLAG_TAGGED 0x2
#define RT_FLAG_BACKDROP_SHIFT 2
/* The flags from the widescreen state at recording time. */
int rt_draw_flags(int mirror_wide_w, int stretch_on, int phase_mode, int backdrop_class, int tagged);

/* Upload (op 19): 16 + 2wh bytes in 64 bits, 16 when w or h <= 0; 0 when
 * w > 1024 or h > 512 (no such transfer is recorded). */
uint64_t rt_upload_bytes(int w, int h);

/* Projected vertex of op 28: eight doubles as the GPU core fills them. */
typedef struct RtProjectedVertex {
    double x, y, w, u, v, r, g, b;
} RtProjectedVertex;

/* Present header of ops 31 and 32, followed by the images of the set mask
 * bits, in bit order, w x h 32-bit pixels each. */
typedef struct RtPresentHeader {
    int32_t osd_needs_present;
    int32_t mask;       /* bit 0 OSD, 1 volume bar, 2 rewind panel, 3 save-state menu */
    int32_t widths[4];  /* 0 when absent */
    int32_t heights[4]; /* 0 when absent */
    float rewind_slide; /* 0..1 */
    int32_t args[8];    /* 6 for op 31, 4 for op 32, the rest 0 */
    int32_t nargs;
} RtPresentHeader;

typedef struct RtPresentImages {
    const uint32_t* pixels[4]; /* null when absent */
    int32_t widths[4];
    int32_t heights[4];
} RtPresentImages;

/* Fills the header (an image counts when it has pixels and w, h >= 1) and
 * returns the payload bytes in 64 bits; UINT64_MAX for an image side above
 * 65536 or more than 8 argument words. */
uint64_t rt_present_prepare(RtPresentHeader* out, int osd_needs_present, const RtPresentImages* images,
                            float rewind_slide, const int32_t* args, int nargs);

/* Opens a record of a 64-bit payload size: null (counted as oversize by the
 * ring) when it cannot fit; null without counting for ops that are never
 * recorded. */
void* rt_record_begin(int op, int flags, uint64_t payload_bytes);

/* One writer per command; the arguments are those of the backend slot. */
int rtr_semi_transparency(int enabled, int mode);
int rtr_mask_bits(int set, int check);
int rtr_texture_window(uint32_t word);
int rtr_color_modulation(int r, int g, int b, int raw);
int rtr_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int rtr_perspective_triangle(int valid, float q0, float q1, float q2);
int rtr_fill(int x, int y, int w, int h, uint16_t colour15);
int rtr_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
int rtr_flat_triangle(int flags, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
int rtr_gouraud_triangle(int flags, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                         uint16_t c2);
int rtr_textured_triangle(int flags, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                          int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
int rtr_shaded_textured_triangle(int flags, int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                 int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t texpage, int raw);
int rtr_flat_rect(int flags, int x, int y, int w, int h, uint16_t colour15);
int rtr_textured_rect(int flags, int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                      uint16_t texpage);
int rtr_textured_rect_scaled(int flags, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                             uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
int rtr_line(int flags, int x0, int y0, int x1, int y1, uint16_t colour15);
int rtr_shaded_line(int flags, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int rtr_vram_write(int x, int y, uint16_t pixel);
/* 0 also when w > 1024 or h > 512; the caller then executes directly. */
int rtr_vram_upload(int x, int y, int w, int h, const uint16_t* pixels);
int rtr_draw_area(int left, int top, int right, int bottom);
int rtr_draw_offset(int x, int y);
int rtr_wide_configure(int width, int offset);
int rtr_wide_view(int enabled, int shift, int pad_left, int pad_right);
int rtr_wide_target(int key);
int rtr_wide_target_off(void);
int rtr_wide_clear(int key, int y, int h, uint16_t colour15);
int rtr_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags);
int rtr_projected_triangle(int flags, const RtProjectedVertex v[3], uint16_t texpage, uint16_t clut_x,
                           uint16_t clut_y, int raw, int semi_mode, int perspective);
int rtr_wide_triangle_recovery(int recovered);
int rtr_interp_suspended(int suspended);
/* op is RT_OP_PRESENT_VRAM (6 args) or RT_OP_PRESENT_WIDE (4 args). */
int rtr_present(int op, int osd_needs_present, const RtPresentImages* images, float rewind_slide,
                const int32_t* args, int nargs);
int rtr_ws_environment(int flat_backdrop, int viewport_w, int full_composite);
int rtr_deferred_peek(int x, int y, int w, int h, void* dst);
int rtr_scale_step(int scale, int disabled, int x, int y, int w, int h);
int rtr_frame_boundary(void);
/* first, third: one word per vertex; second: three per vertex; xs, ys: screen x and y. */
int rtr_fg_source(const uint32_t first[3], const uint32_t second[9], const uint32_t third[3],
                  const int32_t xs[3], const int32_t ys[3]);
int rtr_depth_triangle(int valid, float z0, float z1, float z2);
int rtr_hd_texture_note(int code, int x, int y, int w, int h, int src_x, int src_y);

/* The render thread's JSON members (no braces around the whole). Returns the
 * length the prints reported, which may exceed size - 1: callers clamp.
 * present_member appends the present thread's member the same way. */
int rt_render_thread_json(char* buf, uint64_t size, int active, const RenderThreadStats* stats,
                          uint64_t presents, uint64_t presents_stale, const RtAcquireEvent* events, int nevents,
                          int (*present_member)(char* buf, uint64_t size));

#ifdef __cplusplus
}
#endif

#endif
