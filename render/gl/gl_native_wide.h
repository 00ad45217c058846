// Native-wide surfaces of the OpenGL renderer (gl_native_wide.cpp) and what
// they read and call in the renderer (gl_renderer_env.cpp fills WideEnv).
// Only the renderer's files and tests/gl include this.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

extern "C" {
extern int g_ws_bd_phase_mode;    // backdrop classes come from the widescreen layer's packet classes
extern int g_ws_bd_phase_thresh;  // pixels of tolerance around the 4:3 centre
}

namespace glr {

// Wide geometry: surface width and margin in VRAM pixels (0 = off), the
// framebuffer draws go to (0 = none) and its frame-buffer key.
extern int g_wide_w, g_wide_off, g_wide_cur, g_wide_cur_base;

// Four surface slots; a free slot has framebuffer 0 and base -1.
struct WideSlots {
    uint32_t tex[4], fbo[4], rb[4];
    int32_t base[4];                                     // frame-buffer key (VRAM x)
    int32_t as[4];                                       // scale at allocation
    int32_t dyn_y0[4], dyn_y1[4];                        // rows [y0, y1) presented since it was made
    int32_t wst_x0[4], wst_y0[4], wst_x1[4], wst_y1[4];  // stencil-touched [x0, x1) x [y0, y1), VRAM pixels
};
WideSlots& wide_slots();
// The live slot of the surface keyed by key, or -1.
int wide_find_slot(int key);
struct WideCounters {
    uint64_t wst_rebuilds, wst_deferred, wst_px;
    uint32_t cfgs, sets, clears, fbo_creates;
    double ms;  // spent in the wide operations
};
WideCounters& wide_counters();
// The current view (zeros when not enabled).
struct WideView {
    int32_t enabled, shift, pad_left, pad_right;
};
WideView wide_view();

struct WideEnv {
    int has_ctx;
    int *raster_ok, *out_scale, *hr_scale, *alloc_scale, *gl_max_dim, *accurate_blend, *ws_ablate, *wide_fast;
    int *hiw, *mask_check;
    int area_y1, area_y2;
    uint32_t hr_fbo;
    float shift_hi, shift_hr;
    const Tile* tiles;
    int ntiles;
    void (*flush_flat)(int code);
    void (*flush_tex)(int code);
    void (*flush_line)();     // the flat batch when it holds lines
    void (*flush_uploads)();  // with the pipeline ready and rectangles pending
    void (*flush_queue)();
    int (*make_fbo)(uint32_t* fbo, uint32_t colour, uint32_t depth_stencil);
    void (*bind_fb)(unsigned target, uint32_t fb);
    void (*rebuild_whole)(uint32_t fbo, int w, int h);
    void (*rebuild_tiled)(uint32_t fbo, int tw, int th, int x, int y, int w, int h);
    const Tile* (*hiw_ensure)(int x0, int x1);
};
WideEnv wide_env();

// GL_BACKEND slots 32-39.
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int key);
void glb_wide_disable_target();
void glb_wide_clear(int key, int y, int h, uint16_t colour15);
void glb_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags);
int glb_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int glb_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key);

// Surfaces.
uint32_t wide_fbo_for(int key);
int wide_alloc_surface(int scale, uint32_t* tex, uint32_t* rb, uint32_t* fbo);
void wide_free_all();
int wide_slot_of(uint32_t fbo);  // -1 when not a slot
// The limit test of the lookup: 1 when a surface of width w at factor f
// exceeds the GPU limit (0 = none).
int wide_exceeds_limit(int w, int f, int max_dim);
// Clear colour of a 15-bit value (accurate: component * 8 / 255, else / 31).
void wide_clear_colour(uint16_t c, int accurate, float rgba[4]);

// Draw path. The program whose locations are given must be current.
void wide_target_begin(float xoff, int loc_xoff, int loc_xhalf);
void wide_target_end(int loc_xoff, int loc_xhalf);
float wide_xoff();  // translation of a draw into the current surface
void wide_bd_scale(int cls, float* scale, float* centre);
void wide_set_bd_scale(int loc_xscale, int loc_xcenter);
void wide_set_gate(int cls);  // the batch being drawn (s_bd_gate)
int bd_prim_gate(const float* xs, int n);
int mirror_x_center_only(float xmin, float xmax);
int wide_fast_test();
void wide_blit_center(uint32_t fbo, int key);
// In wide-fast mode the centre a present copies in is never drawn: the
// scissor [sx, sx + sw) of a draw spanning columns [a, b] of the current
// surface is cut to the margins it meets, up to two pieces (x, w). -1 outside
// wide-fast mode (draw with the whole scissor), else the number of pieces.
int wide_margin_pieces(int sx, int sw, float a, float b, int px[2], int pw[2]);
// Where a stretched x lands (the vertex programs' mapping).
float wide_stretch_x(float x, float scale, float centre, float xhalf);

// Deferred wide drawing: outside window mode a wide draw is recorded with
// everything it needs (its vertices copied) and replayed into its surface
// when the draw queue is flushed, so the surfaces are bound once per flush
// instead of twice per batch.
struct WideCmd {
    uint8_t kind;  // 1 textured (27 words a vertex), 2 untextured triangles (6 words)
    int8_t semi;   // blend: -1 off, 0..3 modes, 4 dual-source (textured only)
    uint8_t mask_set, mask_check, depth;
    uint8_t near, direct;  // kind 1: the point-sampling twins
    uint32_t prog, vram_tex, palette_tex, hd_tex;
    uint32_t fbo;                 // surface to replay into
    int32_t gate;                 // backdrop class (no enlarged view for a stretched one)
    float xoff, xscale, xcenter;  // translation and backdrop stretch
    int32_t sx, sy, sw, sh;       // scissor, VRAM pixels
    int32_t sx2, sw2;             // a second scissor piece on the same rows (sw2 0: none)
    uint64_t first;               // first vertex word in the queue
    int32_t count;                // vertices
};
// PSX_GL_WIDE_QUEUE, read once: on unless it starts with "0".
int wide_queue_enabled();
// The surface, translation, stretch of `gate` and scissor of a draw now.
void wide_cmd_target(WideCmd* c, int gate);
// 1 when queued; 0 when the queue could not grow (nothing queued).
int wide_queue_push(const WideCmd& c, const float* v, int words);
int wide_queue_size();
// Replays every queued draw in order and empties the queue; leaves
// framebuffer 0 bound. The renderer draws one record (gl_batches.cpp).
void wide_queue_flush();
void wide_cmd_draw(const WideCmd& c, const float* v);

// Stencil-touched rectangles and their rebuilds.
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_rebuild(int slot, int margins_only);
void wide_stencil_ready();
int wide_stencil_full();  // PSX_GL_WIDE_STENCIL_FULL
// The wide part of the rebuild of every target (whole at scales below 2).
void wide_rebuild_mask_stencils(int whole);

// A scale step: every surface rescaled to N, dropped, or banded in place.
// `rescale` draws a VRAM rectangle from a source at scale old into a
// target at scale new (the step's rescale program); `grow` grows the
// shared scratch to w x h (1 when it is). With `reuse` the surface a step
// leaves is kept as its slot's spare when the two scales are within a
// factor of two, and a step to the spare's scale takes it instead of
// allocating (or, when allocation fails, instead of banding or dropping).
struct WideStepIo {
    void (*rescale)(uint32_t src, int sx, int sy, int old_s, uint32_t fbo, int x, int y, int w, int h,
                    int new_s);
    int (*grow)(int w, int h);
    uint32_t scratch_tex, scratch_fbo;
    int reuse;
    uint64_t reallocs;  // out: surfaces reallocated (a spare taken counts)
    uint64_t reused;    // out: of those, spares taken
};
void wide_dyn_step(int old_s, int N, WideStepIo* io);
int wide_spare_scale(int slot);  // 0 when the slot keeps no spare
void wide_spares_drop();

// Context lifetime: objects released (context current) and state cleared.
void wide_release();
void wide_reset();

}  // namespace glr
