// Renderer front end: owns the current renderer table (`g_b`), registers the
// software table, forwards every gr_* call to it and brackets drawing and
// VRAM writes with the HD texture layer's tracking calls. Called by the GPU
// core, start-up, savestates and widescreen code on the main thread.
//
// Design notes: `gr_set_backend` is the only switch of `g_b` (besides
// `gr_refresh_backend` for the OpenGL render thread); the core never asks
// which renderer runs. Optional slots (10, 11, 32-42) are tested for null.
#include "runtime/gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>

#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/gpu/gpu_sw_renderer.h"

// Every drawing call runs in a fixed order: a textured draw first reports the texels it will
// sample, then the current table draws, then the touched box is reported to the HD layer as
// overwritten. The state setters pass their values on and keep a copy of the few that these
// reports need. Reports go through hd_note, which hands them to the table's own hook or straight
// to the HD session. Uploads and copies are bracketed by a begin and an end report instead. The
// table below is filled by position, so its entries must stay in the order of the GpuBackend
// fields.
extern "C" const GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
};

namespace {

// Starts on the software table, so it is never null and gr_* calls can use it before
// gr_set_backend has run.
const GpuBackend* g_b = &SW_BACKEND;  // the current table
// Holds the renderer actually in use, which is 0 when a requested one was unavailable.
int g_effective = 0;                  // 0 software, 1 OpenGL, 2 Vulkan
// One-shot: set by gr_set_perspective_triangle and cleared by the next triangle of any kind.
// Rectangles and lines leave it alone.
int g_hd_perspective = 0;             // next triangle has valid perspective weights
int g_hd_semi = 0;                    // last semi-transparency enabled flag
uint32_t g_hd_texture_window = 0;     // last texture-window word

// A table with its own hook takes the note in place of the session, so nothing reaches the HD
// layer directly from here. The meaning of a to f depends on the code; gr_hd_note_to_session is
// the key to them.
void hd_note(int code, int a, int b, int c, int d, int e, int f) {
    if (g_b->hd_texture_note) return g_b->hd_texture_note(code, a, b, c, d, e, f);
    gr_hd_note_to_session(code, a, b, c, d, e, f);
}

}  // namespace

// Turns a numbered note back into the matching HD layer call. Codes 0 to 3 carry a rectangle as x,
// y, width, height in a to d; code 4 uses no arguments, and unknown codes are ignored.
extern "C" void gr_hd_note_to_session(int code, int a, int b, int c, int d, int e, int f) {
    switch (code) {
        case 0:
            gpu_hd_textures_invalidate(a, b, c, d);
            break;
        case 1:
            gpu_hd_textures_track_upload(a, b, c, d);
            break;
        case 2:
            gpu_hd_textures_begin_upload(a, b, c, d);
            break;
        case 3:
            // The note carries the destination first and the source in e and f, while the HD call
            // wants the source first. A 64 x 32 copy from (0, 0) to (640, 256) arrives as 640,
            // 256, 64, 32, 0, 0 and leaves as 0, 0, 640, 256, 64, 32.
            gpu_hd_textures_begin_copy(e, f, a, b, c, d);
            break;
        case 4:
            gpu_hd_textures_end_copy();
            break;
        default:
            break;
    }
}

namespace {

// Inclusive box of what was drawn, clipped to the drawing area.
void hd_invalidate_draw(int x1, int y1, int x2, int y2) {
    if (!gpu_hd_textures_active()) return;
    int l = 0, t = 0, r = 0, b = 0;
    g_b->get_draw_area(&l, &t, &r, &b);
    // No draw offset is added here, so the box must already be in the same coordinates as the
    // drawing area.
    x1 = std::max(x1, l);
    y1 = std::max(y1, t);
    x2 = std::min(x2, r);
    y2 = std::min(y2, b);
    // The +1 turns inclusive corners into a size. With an area of 0..319 by 0..239, a box from
    // (-10, 230) to (20, 250) clips to (0, 230)..(20, 239) and is noted as 21 x 10. A box wholly
    // outside the area ends up inverted and is dropped.
    if (x2 >= x1 && y2 >= y1) hd_note(0, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
}

// Uses the bounding box of the points, so a triangle also invalidates pixels in the box that it
// does not cover. n must be at least 1, since the minimum and maximum are dereferenced.
void hd_invalidate_vertices(int n, const int* x, const int* y) {
    hd_invalidate_draw(*std::min_element(x, x + n), *std::min_element(y, y + n), *std::max_element(x, x + n),
                       *std::max_element(y, y + n));
}

// Converts a size to inclusive corners: x = 100 with w = 16 covers 100..115. Zero or negative
// sizes note nothing.
void hd_invalidate_rect(int x, int y, int w, int h) {
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

// Draws are observed here only while texture dumping is on, and not when OpenGL is the renderer in
// use.
bool hd_observing() {
    return g_effective != 1 && gpu_hd_textures_dump_enabled();
}

// The texture window and blend flag come from the remembered state, so their setters must have run
// before the draw being observed.
void hd_observe(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int box[4]) {
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, box, g_hd_texture_window, g_hd_semi);
}

// The pixel read is thrown away; the call is made for its effect on the CPU copy of VRAM, which
// the HD layer was given in gr_init. Other renderers skip it.
void vk_sync_cpu_copy() {
    if (g_effective == 2) (void)g_b->vram_read(0, 0);
}

// Must run before the draw: the triangle may overwrite its own texture, and the draw call clears
// g_hd_perspective afterwards, which the texel limits depend on.
void hd_observe_triangle(const int x[3], const int y[3], const int u[3], const int v[3], uint16_t cx,
                         uint16_t cy, uint16_t tp) {
    if (!hd_observing()) return;
    vk_sync_cpu_copy();
    int box[4];
    sw_tri_uv_limits(x, y, u, v, g_hd_perspective, box);
    hd_observe(tp, cx, cy, box);
}

void hd_observe_rect(int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (!hd_observing()) return;
    vk_sync_cpu_copy();
    int box[4];
    sw_rect_uv_limits(u0, v0, u1, v1, box);
    hd_observe(tp, cx, cy, box);
}

}  // namespace

extern "C" {

// Only swaps the table. It neither calls init nor replays scale, drawing area or other state to
// the new renderer; init is called by gr_init. Any kind other than 1 or 2 selects software without
// a message.
void gr_set_backend(int kind) {
    if (kind != 1 && kind != 2) {
        g_b = &SW_BACKEND;
        g_effective = 0;
        return;
    }
    const char* what = kind == 1 ? "opengl" : "vulkan";
    const GpuBackend* t = kind == 1 ? gl_backend_get() : vk_backend_get();
    if (t) {
        g_b = t;
        g_effective = kind;
        std::printf("karvo: renderer = %s (%s)\n", what, t->name);
    } else {
        std::printf("karvo: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    what);
        g_b = &SW_BACKEND;
        g_effective = 0;
    }
    std::fflush(stdout);
}

int gr_backend(void) {
    return g_effective;
}

// Fetches the OpenGL table again. If none is returned, the current one stays in place, so g_b
// cannot become null.
void gr_refresh_backend(void) {
    if (g_effective != 1) return;
    if (const GpuBackend* t = gl_backend_get()) g_b = t;
}

// The HD layer and the renderer get the same VRAM pointer. The remembered state returns to zero so
// that values from before the call do not affect later observations.
void gr_init(uint16_t* vram) {
    gpu_hd_textures_set_vram(vram);
    g_b->init(vram);
    g_hd_perspective = 0;
    g_hd_semi = 0;
    g_hd_texture_window = 0;
}

void gr_set_scale(int scale) {
    g_b->set_scale(scale);
}
int gr_scale(void) {
    return g_b->scale();
}
void gr_set_texture_filter(int enable) {
    g_b->set_texture_filter(enable);
}
int gr_texture_filter(void) {
    return g_b->texture_filter();
}

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    // Only the enabled flag is remembered; the blend mode goes to the renderer alone.
    g_hd_semi = enabled;
}

void gr_set_mask_bits(int set, int check) {
    g_b->set_mask_bits(set, check);
}

void gr_set_texture_window(uint32_t word) {
    g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

void gr_set_color_modulation(int r, int g, int b, int raw) {
    g_b->set_color_modulation(r, g, b, raw);
}

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // All three weights must be above zero: 1, 0.5, 0 counts as no perspective for the HD layer,
    // though the renderer still receives the caller's own valid flag.
    g_hd_perspective = valid && q0 > 0 && q1 > 0 && q2 > 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

// The result tells whether the table takes depth at all, not whether these depths are valid. With
// the software table it is 0 and the values are dropped.
int gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (!g_b->set_depth_triangle) return 0;
    g_b->set_depth_triangle(valid, z0, z1, z2);
    return 1;
}

void gr_set_draw_area(int left, int top, int right, int bottom) {
    g_b->set_draw_area(left, top, right, bottom);
}
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
    g_b->get_draw_area(left, top, right, bottom);
}
void gr_set_draw_offset(int x, int y) {
    g_b->set_draw_offset(x, y);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15) {
    g_b->fill_rect(x, y, w, h, colour15);
    // Noted unclipped, because a VRAM fill ignores the drawing area, unlike the primitives below.
    if (gpu_hd_textures_active()) hd_note(0, x, y, w, h, 0, 0);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!gpu_hd_textures_active()) return g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    if (g_b->hd_texture_note) {
        // With a hook, begin and end travel the same route as notes, so they enclose the copy in
        // call order.
        hd_note(3, dst_x, dst_y, w, h, src_x, src_y);
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        hd_note(4, 0, 0, 0, 0, 0, 0);
        return;
    }
    // The first sync brings the CPU copy up to date before the HD layer looks at the source; the
    // second does so after the copy, before the end call. Both do nothing unless Vulkan is in use.
    vk_sync_cpu_copy();
    gpu_hd_textures_begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    vk_sync_cpu_copy();
    gpu_hd_textures_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour15);
    int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    hd_invalidate_vertices(3, xs, ys);
    // Cleared by untextured triangles too, so weights set for one triangle cannot leak into a
    // later one.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    hd_invalidate_vertices(3, xs, ys);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    hd_invalidate_vertices(3, xs, ys);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw) {
    int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                       clut_y, texpage, raw);
    hd_invalidate_vertices(3, xs, ys);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    g_b->draw_flat_rect(x, y, w, h, colour15);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    // The far texel corner is passed as start plus size: u = 8 with w = 16 gives 8 and 24.
    hd_observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15) {
    g_b->draw_line(x0, y0, x1, y1, colour15);
    int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    hd_invalidate_vertices(2, xs, ys);
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    hd_invalidate_vertices(2, xs, ys);
}

void gr_vram_write(int x, int y, uint16_t pixel) {
    g_b->vram_write(x, y, pixel);
    if (gpu_hd_textures_active()) hd_note(0, x, y, 1, 1, 0, 0);
}

uint16_t gr_vram_read(int x, int y) {
    return g_b->vram_read(x, y);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    if (gpu_hd_textures_active()) hd_note(1, x, y, w, h, 0, 0);
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    g_b->vram_transfer_out(x, y, w, h, dst);
}

// Opens an upload that gr_vram_upload_commit closes; gr_vram_upload_set_open(0) also closes it on
// the renderer side. The rectangle is announced before its pixels arrive.
void gr_vram_upload_begin(int x, int y, int w, int h) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (gpu_hd_textures_active()) hd_note(2, x, y, w, h, 0, 0);
}

// Nonzero only during the transfer call inside gr_vram_upload_commit, so a renderer can ask in
// that call whether the pixels come from there or from gr_vram_transfer_in.
static int s_upload_from_core = 0;

int gr_vram_upload_from_core(void) {
    return s_upload_from_core;
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
    s_upload_from_core = 1;
    g_b->vram_transfer_in(x, y, w, h, pixels);
    s_upload_from_core = 0;
    if (gpu_hd_textures_active()) hd_note(1, x, y, w, h, 0, 0);
    // Closed last, after the pixels are in and the upload has been noted.
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}

int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    return g_b->render_display(out, pitch, x, y, w, h);
}

int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, pitch, x, y, w, h);
}

// The display slot stands for the whole wide group; the other wide calls still test their own
// slots and do nothing when one is null.
int gr_wide_supported(void) {
    return g_b->render_wide_display ? 1 : 0;
}

void gr_wide_configure(int width, int offset) {
    if (g_b->wide_configure) g_b->wide_configure(width, offset);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

void gr_wide_set_target(int key) {
    if (g_b->wide_set_target) g_b->wide_set_target(key);
}

void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int key, int y, int h, uint16_t colour15) {
    if (g_b->wide_clear) g_b->wide_clear(key, y, h, colour15);
}

void gr_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(key, y, h, colour15, flags);
}

int gr_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, key, y, h) : 0;
}

// Without the slot the result is 0 and neither the buffer nor the two size outputs are written, so
// check the result before using them.
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, out_width, out_height, key) : 0;
}

}  // extern "C"
