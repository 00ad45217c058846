/* The renderer operation table: a name and 42 operations in a fixed order.
 * Each renderer (software, OpenGL direct and render-thread, Vulkan) fills one;
 * the front end (runtime/gpu/gpu_render) is the only caller. Absent
 * operations are null. Coordinates are VRAM pixels, 15-bit colours are VRAM
 * pixel values, 24-bit colours 0xBBGGRR, precise values signed 16.16. */
#ifndef GPU_BACKEND_H
#define GPU_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives every renderer one C-compatible table of function pointers, so the front end can switch
   renderers by using another table. No operation takes a context argument, so a renderer keeps its
   state outside the table. Drawing works in two steps: the set_ operations put state such as
   blending, mask bits, texture window, draw area and offset in place, then a draw call supplies
   only geometry, colours and texture location. State must therefore be set before the draw that
   relies on it. The checks after the struct pin the slot order at compile time. */
typedef struct GpuBackend {
    const char* name;                                           /* 0: "software", "opengl", "vulkan" */
    /* The pointer carries no length: the buffer must hold all 524,288 pixels, which is 1,048,576
       bytes. */
    void (*init)(uint16_t* vram);                               /* 1: bind the 1024 x 512 CPU copy */
    void (*set_scale)(int scale);                               /* 2: internal resolution factor */
    /* set_scale returns nothing, so this is how a caller learns which factor is in force. */
    int (*scale)(void);                                         /* 3: current factor */
    void (*set_texture_filter)(int enable);                     /* 4: bilinear on/off */
    int (*texture_filter)(void);                                /* 5: effective filter */
    void (*set_semi_transparency)(int enabled, int mode);       /* 6: mode 0-3 */
    void (*set_mask_bits)(int set, int check);                  /* 7: force bit 15 / honour bit 15 */
    /* The word arrives still packed, so the renderer itself extracts the four 5-bit mask and
       offset fields, which count in steps of 8 texels. */
    void (*set_texture_window)(uint32_t word);                  /* 8: GP0 E2 layout */
    /* With 128 as neutral, a component of 64 halves a texel and 255 nearly doubles it, so the
       product needs clamping. */
    void (*set_color_modulation)(int r, int g, int b, int raw); /* 9: 8-bit, 128 neutral */
    /* Must come directly before the triangle it refines; a quad drawn as two triangles needs two
       calls. In 16.16, x = 10.5 is passed as 688128 (10.5 * 65536). */
    void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2); /* 10: 16.16, next triangle only */
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);                     /* 11 */
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour15);                              /* 12 */
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);                   /* 13 */
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15); /* 14 */
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2); /* 15 */
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                   int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t texpage); /* 16 */
    /* Vertex colours here are 24-bit with red in the low byte, so pure red is 0x0000FF, while
       draw_gouraud_triangle takes VRAM pixel values, where it is 0x001F. The compiler converts
       between the two integer types silently, so mixing them up shows only as wrong colours. */
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                          int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                                          int raw);                        /* 17: 24-bit colours */
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour15); /* 18 */
    /* One texel corner is enough because the size is shared: u = 32 with w = 16 covers texels 32
       to 47. Stretching needs the scaled variant, which takes both corners. */
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage); /* 19: 1:1 sprite */
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage); /* 20 */
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour15);                  /* 21 */
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);    /* 22 */
    /* No buffer capacity is passed, so the caller must size out for the whole picture beforehand. */
    int (*render_display)(uint32_t* out, int pitch, int x, int y, int w, int h);           /* 23: pixels */
    int (*render_display_hires)(uint32_t* out, int pitch, int x, int y, int w, int h);     /* 24 */
    void (*vram_write)(int x, int y, uint16_t pixel);                                      /* 25 */
    uint16_t (*vram_read)(int x, int y);                                                   /* 26 */
    /* There is no stride parameter: a 16 x 16 transfer is described entirely by its 256 pixels. */
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);          /* 27 */
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);                  /* 28 */
    /* Takes edges, not a size: a 320-pixel-wide area starting at 0 has right = 319, and all of
       VRAM is 0, 0, 1023, 511. */
    void (*set_draw_area)(int left, int top, int right, int bottom);                       /* 29: inclusive */
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);                   /* 30 */
    void (*set_draw_offset)(int x, int y);                                                 /* 31 */
    void (*wide_configure)(int width, int offset);                                         /* 32 */
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);            /* 33 */
    /* The key names a wide surface; the clear, render and dump operations take a key of their own,
       so they don't depend on the target selected here. */
    void (*wide_set_target)(int key);                                                      /* 34 */
    void (*wide_disable_target)(void);                                                     /* 35 */
    void (*wide_clear)(int key, int y, int h, uint16_t colour15);                          /* 36 */
    void (*wide_clear_margins)(int key, int y, int h, uint16_t colour15, int flags);       /* 37 */
    int (*render_wide_display)(uint32_t* out, int pitch, int key, int y, int h);           /* 38 */
    /* Capacity bounds the write and the dimensions come back through pointers. The key is last
       here but third in render_wide_display; both are plain ints, so a swapped argument still
       compiles. */
    int (*wide_dump_full)(uint32_t* out, int capacity, int* out_width, int* out_height, int key); /* 39 */
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);                          /* 40 */
    void (*hd_texture_note)(int code, int a, int b, int c, int d, int e, int f);                  /* 41 */
    void (*vram_upload_open)(int open);                                                           /* 42 */
} GpuBackend;

/* Turns a byte offset into a slot index. With 8-byte pointers fill_rect lies at byte 96, and 96 /
   8 = 12; with 4-byte pointers it is 48 / 4 = 12, so the checks hold for both. */
#define GPU_BACKEND_SLOT(field) (offsetof(GpuBackend, field) / sizeof(void*))

#ifdef __cplusplus
#define GPU_BACKEND_ASSERT static_assert
#else
#define GPU_BACKEND_ASSERT _Static_assert
#endif
/* 43 is the name plus 42 operations. The size catches an added or removed slot but not two swapped
   ones, which is why individual positions are checked too. */
GPU_BACKEND_ASSERT(sizeof(GpuBackend) == 43 * sizeof(void*), "GpuBackend: 43 pointer slots");
/* Only selected slots are pinned. A swap between pins, for example within slots 2 to 5, still
   compiles, so order there has to be kept by hand. */
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(init) == 1, "GpuBackend.init");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(set_semi_transparency) == 6, "GpuBackend.set_semi_transparency");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(set_precise_triangle) == 10, "GpuBackend.set_precise_triangle");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(fill_rect) == 12, "GpuBackend.fill_rect");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(draw_flat_triangle) == 14, "GpuBackend.draw_flat_triangle");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(draw_flat_rect) == 18, "GpuBackend.draw_flat_rect");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(draw_line) == 21, "GpuBackend.draw_line");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(render_display) == 23, "GpuBackend.render_display");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(vram_write) == 25, "GpuBackend.vram_write");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(vram_transfer_in) == 27, "GpuBackend.vram_transfer_in");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(set_draw_area) == 29, "GpuBackend.set_draw_area");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(wide_configure) == 32, "GpuBackend.wide_configure");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(render_wide_display) == 38, "GpuBackend.render_wide_display");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(set_depth_triangle) == 40, "GpuBackend.set_depth_triangle");
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(hd_texture_note) == 41, "GpuBackend.hd_texture_note");
/* Slot 42 of 43 is the last one. A new operation goes after it, with the total raised and a check
   of its own. */
GPU_BACKEND_ASSERT(GPU_BACKEND_SLOT(vram_upload_open) == 42, "GpuBackend.vram_upload_open");

#ifdef __cplusplus
}
#endif
#endif
