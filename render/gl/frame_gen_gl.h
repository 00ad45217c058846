/* Frame generation on the GL side: the generator's surface, the held real
 * frame's present, framebuffer copies, the last-scene images and the
 * reprojection passes (frame_gen_gl.cpp); the recording hooks of the
 * executor, the plan at a real present, the idle tick that draws and shows
 * the generated frames, and the control entry points (frame_gen_tick.cpp).
 * Render thread only unless an entry point says otherwise. Only the
 * renderer's files and tests/gl include this. */
#pragma once
#include <cstdint>
#include <vector>

#include "render/gl/frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_ring.h"

namespace glr {

// What frame generation reads and borrows of the pipeline; gl_renderer_env.cpp
// fills it. Pointers are the pipeline's own state.
struct FgEnv {
    int has_ctx;
    int *raster_ok, *hr_scale, *out_scale, *hr_alloc, *hiw, *hiw_n, *fg_drawing, *fg_broken;
    uint32_t *hr_tex, *hr_fbo, *hr_rb;
    // Raster state a list snapshots and a replay restores.
    int *semi_en, *semi_mode, *mask_set, *mask_check;
    int *tw_mask_x, *tw_mask_y, *tw_off_x, *tw_off_y;
    int *mod_r, *mod_g, *mod_b, *mod_raw;
    int *area_x1, *area_y1, *area_x2, *area_y2, *off_x, *off_y;
    // Per-triangle inputs a replay clears.
    int *pc_valid, *pq_valid, *pz_valid, *projected_uv_valid;
    // State a generated frame must leave as it found it.
    int *depth_need_clear, *depth_need_reason, *depth_used, *gpu_dirty, *stencil_valid;
    Rect *pack_dirty, *cpu_dirty, *stencil_stale;
    uint64_t* present_dirty;  // 32 rows
    uint32_t empty_vao;
    void (*flush_all)();  // both batches, the window queue and the uploads
    uint32_t (*build_program)(const char* vs, const char* fs);
    int (*make_fbo)(uint32_t* fbo, uint32_t colour, uint32_t depth_stencil);
};
FgEnv fg_env();

/* The warp's cells from its cell map: cw x ch texels of four bytes (kind:
 * 0 none warps, 1 all warp, 2 mixed; then the 16-bit mask of a mixed
 * block's pixel cells that warp, bit 4 * row + column) over a w x h
 * picture. Six grid-point indices a cell go to `idx`: the smooth cells
 * first, on the block-corner grid (cw + 1 points a row), then the mixed
 * blocks' cells on the pixel-corner grid (w + 1 a row). Returns the number
 * of smooth cells; `used` is scratch. May throw std::bad_alloc. */
int rp_warp_cells(const uint8_t* map, int cw, int ch, int w, int h, std::vector<uint32_t>* idx,
                  std::vector<uint8_t>* used);

}  // namespace glr

extern "C" {

/* ---- frame_gen_gl.cpp ---------------------------------------------------- */

/* The generator's high-resolution surface at the pipeline's scale and
 * allocated size (recreated on a change), and with `wide` its native-wide
 * surface at the current wide width; 0 when one cannot be made. */
int fg_surfaces_ensure(int wide);
void fg_surface_warm(uint32_t fbo);
void fg_surface_get(uint32_t* tex, uint32_t* fbo, uint32_t* rb);
void fg_wide_surface_get(uint32_t* tex, uint32_t* fbo, uint32_t* rb, int* width);
/* Nearest colour copy between framebuffers with the scissor off. */
void fg_blit2(uint32_t src_fbo, uint32_t dst_fbo, int sx, int sy, int dx, int dy, int w, int h);
/* Frees the surface, the last-scene images and the reprojection resources. */
void fg_gl_free(void);

/* Last-scene images (two): the real frame's picture of list `li` at flip
 * `flips`, copied from a rectangle (native pixels, scale S) of `src_fbo`
 * (a native-wide surface), or of the pipeline's surface when it is 0. */
int rp_save_scene(int li, uint32_t src_fbo, int x, int y, int w, int h, int S, uint64_t flips);
int rp_resources(void); /* 0 when a program cannot be built */
void rp_free(void);
/* 1 when a primitive of the marked list moves on its own, beyond what the
 * camera explains. */
int rp_is_car(const FgPrimList* prims, const FgMark* marks, const FgCamFit* fit, uint32_t index);

typedef struct FgReprojectIn {
    const FgList* src;   /* the newer list (the fit's second list) */
    const FgList* other; /* the older list */
    int src_index, other_index;
    const FgCamFit* fit;
    const FgMark* marks;
    double t;
    uint32_t target_fbo;
    int x, y, w, h; /* target rectangle, native pixels */
    float x_origin;
    int S;
    uint64_t flips; /* real flips so far: keys the depth-class buffer */
    int dbg, noprev;
} FgReprojectIn;

typedef struct FgReprojectStats {
    uint64_t frames, fallback;
    uint64_t builds, prepared; /* depth-class buffers made; of them, at a real frame's keep */
    uint32_t zn;
    double t_z_ms, t_w_ms;
} FgReprojectStats;

/* Makes the depth-class buffer of a kept real frame ahead of its generated
 * frames (t and the target are not used); 0 when it cannot (each generated
 * frame then tries again). Leaves the GL state as it found it. */
int rp_prepare(const FgReprojectIn* in);
int fg_reproject(const FgReprojectIn* in);
const FgReprojectStats* rp_stats(void);

/* ---- frame_gen_tick.cpp -------------------------------------------------- */

/* Executor hooks while frame generation is on. fg_exec_record returns 1
 * when the record is consumed (op 38). fg_exec_present returns 1 when the
 * present was shown or held, 0 when it was skipped as stale, -1 when it was
 * dropped as a duplicate during a plan. */
int fg_exec_record(const RtRecordHeader* h, const void* payload);
int fg_exec_present(int op, const void* payload, uint32_t bytes, int behind);
/* The render thread gives up its context: a running plan ends. */
void fg_context_leaving(void);
/* The ring's idle tick. */
uint64_t fg_tick(void* user, uint64_t now_ns);
/* The producer's frame boundary: the pacing clock that reports a late
 * guest frame. */
void fg_frame_boundary_note(void);
/* 1 while a generated frame is being swapped (screenshots tell it apart). */
int fg_presenting(void);
/* Guest flips frame generation has counted (screenshot bursts tag their
 * frames with it). */
uint64_t fg_flip_count(void);
/* The display rectangle (x, y, w, h) the last generated frame showed; 0
 * before any. */
int fg_last_generated_rect(int out[4]);

/* Tests: the generator surface's pixels of a VRAM rectangle (0xAARRGGBB
 * rows, top row first, native pixels at the surface's scale), read on the
 * thread holding the context; 0 when no generated frame exists. */
int fg_read_generated(int x, int y, int w, int h, uint32_t* out, int* scale);
/* Tests: rows y .. y + h of the native-wide generator surface, its whole
 * width (written to *width, wide pixels) at its scale. */
int fg_read_generated_wide(int y, int h, uint32_t* out, int* width, int* scale);
/* The context goes: the timer queries of generated frames are deleted and
 * a running plan is dropped (its held frame with it). */
void fg_tick_release_gl(void);
/* Tests: forgets every list, plan and counter. */
void fg_reset_for_tests(void);

}  // extern "C"
