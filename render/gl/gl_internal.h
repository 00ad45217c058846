// Inner pieces of the OpenGL renderer that its unit tests reach directly:
// the upload queue, the line quad, the blend constants, the flush-site
// table, the scale plan of context creation and the window tiles. Only the
// renderer and tests/gl include this.
#pragma once
#include <cstdint>

namespace glr {

struct Rect {
    int32_t x0, y0, x1, y1;  // inclusive VRAM pixels
    int32_t valid;
};

// Upload queue (CPU copy to GPU): at most 16 merged rectangles.
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
int up_count();
Rect up_rect(int i);
void up_clear();

// Line to one-pixel-thick quad: in = two vertices of 6 floats, out = 6 vertices.
void line_to_quad(const float in[12], float out[36]);

// Blend constants of the console's modes 0 (half) and 3 (quarter).
void blend_constants(int accurate, float* half, float* quarter);

// Flush-site table: table 0 textured, 1 flat.
void site_note(int table, int code);
void sites_reset();

// Scale plan of context creation from the request, the GPU limit (0 none),
// the budget in bytes (0 none) and the window switch (-1 forbid, 0 allow, 1 force).
struct ScalePlan {
    int32_t hr_scale, out_scale, hiw, clamp_reason;
};
ScalePlan plan_scale(int req, int max_dim, uint64_t budget, int window_switch, char* line, int line_size);

// Window tiles (only while the renderer runs in window mode).
struct Tile {
    int32_t x0, x1;  // VRAM columns [x0, x1)
    uint32_t tex, fbo, rb;
};
const Tile* hiw_ensure(int x0, int x1);
int hiw_tile_count();
// Tests: replaces how GL entry points are looked up (null restores SDL's).
using ProcLoader = void* (*)(const char* name);
void set_proc_loader(ProcLoader loader);

}  // namespace glr

struct SDL_Window;

namespace glr {

// What the presenter (gl_present.cpp, gl_swap.cpp) reads from the pipeline.
struct PresentEnv {
    SDL_Window* win;
    int has_ctx, ready;
    uint32_t hr_tex, hr_fbo;
    int out_scale, hr_scale, alloc_scale, max_dim, hiw;
    uint32_t prog, vao;
    int u_tex, u_uv_rect, u_tex_size, u_sharp_scale, u_sharp, u_gamma, u_chroma, u_scanline, u_scan_strength,
        u_scan_lines, u_scan_scale;
};
PresentEnv present_env();
void present_flush(int flat_code, int tex_code);  // both batches, window queue and uploads
uint64_t* present_dirty_map();                    // 32 rows of 64 cells
int* present_last_path();
uint64_t* present_dirty_marks();
void present_coh_event(int x0, int y0, int x1, int y1);  // the present event of the coherence ring
void* gl_proc(const char* name);
// Called by the pipeline: releases the presenter's GL objects (context current).
void present_release();

// Presenter pieces the tests reach directly.
struct FitRect {
    int32_t x, y, w, h;
};
FitRect fit_picture(int W, int H, int num, int den);
// 1 when a supersampled source resolves by area into the destination.
int present_area_resolve(int supersample, float src_w, float src_h, float dst_w, float dst_h);
// Wide fitting arithmetic at a known scale and GPU limit (0 unknown).
int fit_wide_aspect_at(int scale, int max_dim, int width, int* num, int* den);
// Tests: the screenshot environment is read again at the next present.
void shot_settings_reset();

}  // namespace glr
