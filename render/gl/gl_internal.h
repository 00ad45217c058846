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

// n surface pixels (RGBA8, every `step`-th pixel from src) to native 16-bit
// pixels as the pack takes them: top five bits a channel, mask from alpha 128.
void surface_to_native(const uint8_t* src, int step, int n, uint16_t* dst);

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

// Marks where the native image may no longer be the pack of the surface
// outside the pack's dirty rectangle (inclusive VRAM pixels).
void raw_apart_mark(int x0, int y0, int x1, int y1);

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

struct GpuHdTextureImage;

namespace glr {

// The HD step of a textured draw (gl_hd_textures.cpp). texture 0: the draw
// samples the game's own texels. The image is the caller's to release.
struct HdDraw {
    uint32_t texture;
    float source[4];  // x, y, w, h of the replacement in page texels
    int32_t mode;
};
HdDraw hd_draw_lookup(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4], uint32_t twin,
                      int semi, int max_dim, GpuHdTextureImage* image);
void hd_cache_clear(bool delete_textures);
int hd_cache_find(uint64_t key_a, uint64_t key_b, uint32_t* texture, uint32_t* width, uint32_t* height);
// Both batches and the window queue, before a cached texture goes (renderer).
void hd_cache_evict_flush();
// The session's renderer services, while a context exists.
void hd_services_install();
void hd_services_remove();

// Mod texture banks (gl_texture_banks.cpp): the bank's R16UI texture, made
// from its published texels the first time; 0 for bank 0, a bank without
// texels or a failed upload. Release forgets every bank texture.
uint32_t bank_texture(uint16_t bank);
void bank_textures_release(bool delete_textures);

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

#include <cstdio>

namespace glr {

// Precision depth and seams (gl_pgxp_depth.cpp) over the renderer's state,
// which gl_precision_depth.cpp hands over in depth_env().
struct DepthEnv {
    int *pgxp_depth, *pgxp_seam, *out_scale;
    float* threshold;
    int *used, *need_clear, *need_reason;
    uint64_t *tris, *clears, *clear_reason, *seam_tris;  // clear_reason: five counters
    int *pc_valid, *pz_valid;
    float* pz;  // three depths
    int *area_x1, *area_y1, *area_x2, *area_y2;
    int *geo_zbias, *tex_zbias, *tex_semipass;  // uniform locations
    void (*draw_clear)();                       // flushes both batches and draws the clear quad
    float last_avg;                             // mean depth of the previous depth triangle
};
DepthEnv depth_env();

float pgxp_depth_near();
float pgxp_depth_tol();
float pgxp_seam_px();
const char* pgxp_tri_log_path();
void pgxp_env_reset();  // tests: the environment is read again, the log closed
// 1 when the next triangle (semi mode, -1 opaque) is depth-tested.
int pgxp_tri_depth_mode(int semi);
int pgxp_tri_depth_mode_in(const DepthEnv& e, int semi);
// Before each depth-tested triangle: a pending or triggered clear.
void depth_before_tri();
void depth_before_tri_in(DepthEnv& e, const float z[3]);
// A frame was presented: the next depth triangle clears first.
void depth_note_present();
// GL depth state around a batch draw (mode 0 none, 1 test, 2 clear quad);
// mode 1 first draws the batch's `count` vertices into depth alone.
void depth_apply_ex(int mode, int textured, int count);
void depth_restore_ex(int mode, int textured);
float pgxp_seam_width();
float seam_width_at(int seam, int scale, float px);
// Grows the triangle by w; bary gets each new vertex's barycentric
// coordinates in the old triangle (one row per vertex). 1 when grown.
int seam_expand(float x[3], float y[3], float w, float bary[9]);
// Re-interpolates three floats per vertex (vertex i at a0 + i * stride),
// weighted by weights[3] when given.
void seam_attr(const float bary[9], float* a0, int stride, const float* weights);
void seam_sz(const float bary[9], float z[3]);
FILE* pgxp_tri_log();
void pgxp_tri_log_line(char letter, int mode, int semi, int depth_valid, const float* x, const float* y,
                       const float* z, int stride);

}  // namespace glr

namespace glr {

// Mask stencils: the chunks (target pixels) a rectangle is rebuilt in,
// clipped to the target, at most 2048 x 2048 each, rows then columns.
struct StencilChunk {
    int32_t x, y, w, h;
};
int stencil_chunks(int tw, int th, int x, int y, int w, int h, StencilChunk* out, int cap);
// What a native-wide surface's touched columns [x0, x1) rebuild (width w,
// margin m): up to two column ranges, and the centre part left waiting.
struct WideStencilPlan {
    int32_t parts;
    struct {
        int32_t x0, x1;
    } part[2];
    int32_t deferred;          // the centre waits for a full rebuild
    int32_t keep_x0, keep_x1;  // the rectangle's columns afterwards (empty when equal)
};
WideStencilPlan wst_plan(int x0, int x1, int w, int m, int margins_only);
// The shared copy/stencil scratch: grows to at least w x h (1 when it is).
int scratch_grow(int w, int h);
void scratch_size(int* w, int* h);

}  // namespace glr

namespace glr {
// What the render thread's control (gl_rt_control.cpp) reads and switches in
// the pipeline; gl_renderer_env.cpp hands it over in rth_env().
struct RthEnv {
    SDL_Window* win;
    void* ctx;
    int *raster_ok, *cpu_auth_dual, *hd_native_authority, *depth24_skip_up, *pass_active, *a0_open;
    uint16_t** vram;  // the CPU copy the shadow draws into
    int *out_scale, *alloc_scale, *max_dim, *ws_ablate;
    int *area_x1, *area_y1, *area_x2, *area_y2;
    int *wide_w, *wide_off, *wide_cur;
    void (*flush_all)();  // both batches and, with the pipeline ready, the CPU uploads
};
RthEnv rth_env();
}  // namespace glr
